// Floor "unpack-floor": the unavoidable data work of a launch, in one
// process. It decodes the bundle that it carries (the same resource as the
// launcher's) with the zstd streaming decoder, writes the same files in
// chunks of the same size into a fresh folder under the temporary folder,
// then removes that folder with the shell, as the launcher does.
//
// It does no more than that: the decoder writes each chunk straight into the
// buffer that is written to the file, names and sizes are decoded in place,
// and each folder is created once.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "bench/programs/trace.h"

namespace {

constexpr WORD kBundleResourceId = 27;
constexpr size_t kSignatureSize = 3;
// The launcher's chunk size; the benchmark also builds a variant with larger
// chunks to show what the chunk size costs.
#ifdef BENCH_CHUNK_SIZE
constexpr size_t kChunkSize = BENCH_CHUNK_SIZE;
#else
constexpr size_t kChunkSize = 32768;
#endif
constexpr size_t kNameCapacity = 1024;
constexpr DWORD kPathCapacity = 4096;
constexpr FILEOP_FLAGS kRemovalFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
constexpr int kFailureExitCode = 2;

struct Decoder {
    ZSTD_DCtx* context;
    ZSTD_inBuffer input;
};

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "unpack-floor: %s\n", what);
    ExitProcess(kFailureExitCode);
}

// Decodes exactly `count` bytes into `destination`.
void decode_exact(Decoder& decoder, void* destination, size_t count) {
    const int64_t start = trace_now();
    if (g_trace.first_decode == 0) g_trace.first_decode = start;
    ZSTD_outBuffer output = {destination, count, 0};
    while (output.pos < output.size) {
        const size_t input_before = decoder.input.pos;
        const size_t output_before = output.pos;
        const size_t result = ZSTD_decompressStream(decoder.context, &output, &decoder.input);
        ++g_trace.decode_calls;
        if (ZSTD_isError(result)) fail("the bundle does not decode");
        if (output.pos == output_before && decoder.input.pos == input_before) fail("the bundle ends early");
    }
    g_trace.decode_total += trace_now() - start;
}

void ensure_folders(std::vector<std::wstring>& made, const std::wstring& path, size_t root_length) {
    for (size_t at = path.find(L'\\', root_length + 1); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        std::wstring folder = path.substr(0, at);
        bool known = false;
        for (const std::wstring& existing : made) known = known || existing == folder;
        if (known) continue;
        CreateDirectoryW(folder.c_str(), nullptr);
        made.push_back(folder);
    }
}

void unpack(Decoder& decoder, const std::wstring& root) {
    static uint8_t chunk[kChunkSize];
    std::vector<std::wstring> made_folders;
    wchar_t name[kNameCapacity];
    for (;;) {
        size_t length = 0;
        for (;;) {
            uint16_t unit = 0;
            decode_exact(decoder, &unit, sizeof(unit));
            if (length + 1 >= kNameCapacity) fail("a name is too long");
            name[length] = static_cast<wchar_t>(unit);
            if (unit == 0) break;
            ++length;
        }
        if (length == 0) break;
        uint64_t remaining = 0;
        decode_exact(decoder, &remaining, sizeof(remaining));

        const int64_t start = trace_now();
        std::wstring path = root + L"\\" + name;
        ensure_folders(made_folders, path, root.size());
        HANDLE file = CreateFileW(path.c_str(),
                                  GENERIC_WRITE,     // desired access
                                  FILE_SHARE_WRITE,  // share mode
                                  nullptr,           // security attributes
                                  CREATE_ALWAYS,     // creation disposition
                                  0,                 // flags and attributes
                                  nullptr);          // template file
        if (file == INVALID_HANDLE_VALUE) fail("a file cannot be created");
        g_trace.write_total += trace_now() - start;
        while (remaining > 0) {
            const size_t count = remaining < kChunkSize ? static_cast<size_t>(remaining) : kChunkSize;
            decode_exact(decoder, chunk, count);
            const int64_t write_start = trace_now();
            DWORD written = 0;
            if (!WriteFile(file, chunk, static_cast<DWORD>(count), &written, nullptr)) fail("a write failed");
            ++g_trace.write_calls;
            g_trace.write_total += trace_now() - write_start;
            remaining -= count;
        }
        const int64_t close_start = trace_now();
        CloseHandle(file);
        g_trace.write_total += trace_now() - close_start;
    }
    g_trace.unpack_end = trace_now();
}

void remove_folder(const std::wstring& root) {
    g_trace.removal_begin = trace_now();
    std::wstring from = root;
    from.push_back(L'\0');  // the list of names ends with a second NUL
    SHFILEOPSTRUCTW request = {};
    request.hwnd = nullptr;
    request.wFunc = FO_DELETE;
    request.pFrom = from.c_str();
    request.pTo = L"";
    request.fFlags = kRemovalFlags;
    request.lpszProgressTitle = L"";
    SHFileOperationW(&request);
    g_trace.removal_end = trace_now();
    g_trace.removal_total = g_trace.removal_end - g_trace.removal_begin;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    g_trace.entry = trace_now();
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(kBundleResourceId), MAKEINTRESOURCEW(10));
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const uint8_t* bundle = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
    const DWORD bundle_size = found ? SizeofResource(nullptr, found) : 0;
    if (bundle == nullptr || bundle_size < kSignatureSize) fail("no bundle attached");

    wchar_t temp[kPathCapacity];
    const DWORD temp_length = GetTempPathW(kPathCapacity, temp);
    if (temp_length == 0 || temp_length >= kPathCapacity) fail("no temporary folder");
    wchar_t suffix[64];
    swprintf(suffix, 64, L"unpack_floor_%lu_%llu", GetCurrentProcessId(),
             static_cast<unsigned long long>(GetTickCount64()));
    const std::wstring root = std::wstring(temp) + suffix;
    if (!CreateDirectoryW(root.c_str(), nullptr)) fail("the folder cannot be created");

    Decoder decoder = {ZSTD_createDCtx(), {bundle + kSignatureSize, bundle_size - kSignatureSize, 0}};
    if (decoder.context == nullptr) fail("no decoder");
    unpack(decoder, root);
    ZSTD_freeDCtx(decoder.context);
    remove_folder(root);
    g_trace.exit = trace_now();
    trace_write("unpack-floor");
    return 0;
}
