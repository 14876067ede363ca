#include "tests/unpack/unpack_test_support.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <zstd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "launcher/build_settings.h"
#include "launcher/state.h"
#include "payload/payload.h"

// The settings a launcher gets from its build; the tests are built without
// one, so they bring their own.
const wchar_t kUnpackDirTemplate[] = L"{TEMP}\\onefile_{PID}_{TIME}";
const wchar_t kCompanyName[] = L"Test Company";
const wchar_t kProductVersion[] = L"9.8.7.6";

namespace {

void append_code_unit(std::string& out, wchar_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>((unit >> 8) & 0xFF));
}

}  // namespace

std::string make_bundle(const std::vector<BundleEntry>& entries, bool close_list) {
    std::string stream;
    for (const BundleEntry& entry : entries) {
        for (wchar_t unit : entry.name) append_code_unit(stream, unit);
        append_code_unit(stream, 0);
        uint64_t size = entry.content.size();
        for (int i = 0; i < 8; ++i) stream.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
        stream += entry.content;
    }
    if (close_list) append_code_unit(stream, 0);
    return make_raw_bundle(stream);
}

std::string make_raw_bundle(const std::string& stream) {
    std::string frame(ZSTD_compressBound(stream.size()), '\0');
    const size_t length = ZSTD_compress(frame.data(), frame.size(), stream.data(), stream.size(), 1);
    EXPECT_FALSE(ZSTD_isError(length));
    frame.resize(ZSTD_isError(length) ? 0 : length);
    return "KAY" + frame;
}

std::string pattern_bytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

void start_decoding(const std::string& bundle) {
    g_state.payload_cursor = reinterpret_cast<const uint8_t*>(bundle.data());
    g_state.payload_size = bundle.size();
    payload_check_header();
    payload_begin_decoding();
}

std::wstring temp_folder() {
    wchar_t buffer[MAX_PATH + 1];
    std::wstring folder(buffer, GetTempPathW(MAX_PATH + 1, buffer));
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

ScratchFolder::ScratchFolder() {
    static int counter = 0;
    path_ = temp_folder() + L"\\unpack_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(++counter);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    EXPECT_TRUE(CreateDirectoryW(path_.c_str(), nullptr));
}

ScratchFolder::~ScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    EXPECT_FALSE(error) << "could not remove the scratch folder";
}

bool file_exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool directory_exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string read_file(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::wstring> files_below(const std::wstring& folder) {
    std::vector<std::wstring> names;
    if (!directory_exists(folder)) return names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (!item.is_regular_file()) continue;
        std::wstring name = item.path().lexically_relative(folder).wstring();
        std::replace(name.begin(), name.end(), L'/', L'\\');
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::wstring> entries_in(const std::wstring& folder) {
    std::vector<std::wstring> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        names.push_back(item.path().filename().wstring());
    }
    std::sort(names.begin(), names.end());
    return names;
}
