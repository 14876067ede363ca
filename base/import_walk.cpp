// The walk reads each image through a read-only mapping of its file and
// takes the names from the import directory by hand: loading a module, even
// as an image resource, would run into the very failure being explained.
// Every offset is checked against the file's size, so a damaged file ends
// its part of the walk rather than the process.
#include "base/import_walk.h"

#include <stdint.h>
#include <stdlib.h>
#include <windows.h>

#include "common/pe_layout.h"

namespace {

// A folder of up to 4096 characters, a backslash and a name.
constexpr size_t kCandidateCapacity = 4096 + 1 + 256;
// Longer import names are not names any loader finds.
constexpr size_t kImportNameCapacity = 256;
// Libraries deeper than this are counted as found without walking them: the
// walk's own frames must not outgrow the stack on a strange bundle.
constexpr int kDepthLimit = 64;
// Names remembered as walked; past this the walk gives up.
constexpr size_t kSeenCapacity = 4096;


struct MappedImage {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
};

struct WalkState {
    const wchar_t* const* folders;
    size_t folder_count;
    char** seen;
    size_t seen_count;
    char* missing;
    size_t missing_capacity;
    bool found;
    bool gave_up;
};

uint16_t read_u16(const MappedImage& image, uint64_t at) {
    return static_cast<uint16_t>(image.bytes[at] | image.bytes[at + 1] << 8);
}

uint32_t read_u32(const MappedImage& image, uint64_t at) {
    return static_cast<uint32_t>(read_u16(image, at)) | static_cast<uint32_t>(read_u16(image, at + 2)) << 16;
}

bool fits(const MappedImage& image, uint64_t at, uint64_t count) {
    return at <= image.size && count <= image.size - at;
}

bool map_image(const wchar_t* path, MappedImage& image) {
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size = {};
    HANDLE mapping = nullptr;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    }
    // The view keeps the mapping and the file alive on its own.
    CloseHandle(file);
    if (mapping == nullptr) return false;
    image.bytes = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    CloseHandle(mapping);
    image.size = static_cast<uint64_t>(size.QuadPart);
    return image.bytes != nullptr;
}

// The file offset of `rva` through the section table, or false when no
// section's raw data holds it.
bool offset_of(const MappedImage& image, uint64_t sections, uint16_t section_count, uint32_t rva, uint64_t& offset) {
    for (uint16_t i = 0; i < section_count; ++i) {
        const uint64_t header = sections + i * kSectionHeaderSize;
        if (!fits(image, header, kSectionHeaderSize)) return false;
        const uint32_t address = read_u32(image, header + kSectionVirtualAddressField);
        const uint32_t raw_size = read_u32(image, header + kSectionRawSizeField);
        const uint32_t raw_offset = read_u32(image, header + kSectionRawOffsetField);
        if (rva >= address && rva - address < raw_size) {
            offset = static_cast<uint64_t>(raw_offset) + (rva - address);
            return offset < image.size;
        }
    }
    return false;
}

// The imported names of the image, in table order, each followed by a zero
// byte, the list ended by an empty name; allocated, or null when the file is
// no image this walk can read.
char* imported_names(const MappedImage& image) {
    if (!fits(image, 0, kDosHeaderSize) || read_u16(image, 0) != kDosSignatureValue) return nullptr;
    const uint64_t headers = read_u32(image, kPeOffsetField);
    const uint64_t file_header = headers + kPeSignatureSize;
    if (!fits(image, headers, kPeSignatureSize + kFileHeaderSize) || read_u32(image, headers) != kPeSignatureValue) {
        return nullptr;
    }
    const uint16_t section_count = read_u16(image, file_header + kSectionCountField);
    const uint16_t optional_size = read_u16(image, file_header + kOptionalHeaderSizeField);
    const uint64_t optional = file_header + kFileHeaderSize;
    if (!fits(image, optional, 2)) return nullptr;
    const uint16_t magic = read_u16(image, optional);
    if (magic != kPe32Magic && magic != kPe32PlusMagic) return nullptr;
    const uint64_t directory_count_at =
        optional + (magic == kPe32PlusMagic ? kPe32PlusDirectoryCountField : kPe32DirectoryCountField);
    const uint64_t directories = directory_count_at + 4;
    if (!fits(image, directory_count_at, 4)) return nullptr;

    char* names = static_cast<char*>(malloc(1));
    if (names == nullptr) return nullptr;
    size_t length = 0;
    names[0] = '\0';
    if (read_u32(image, directory_count_at) <= kImportDirectory ||
        !fits(image, directories + kDirectorySize * kImportDirectory, kDirectorySize)) {
        return names;
    }
    const uint32_t table_rva = read_u32(image, directories + kDirectorySize * kImportDirectory);
    uint64_t table = 0;
    if (table_rva == 0 || !offset_of(image, optional + optional_size, section_count, table_rva, table)) return names;

    for (uint64_t entry = table; fits(image, entry, kImportDescriptorSize); entry += kImportDescriptorSize) {
        const uint32_t name_rva = read_u32(image, entry + kImportNameField);
        if (name_rva == 0) break;  // the table's closing entry
        uint64_t name = 0;
        if (!offset_of(image, optional + optional_size, section_count, name_rva, name)) continue;
        size_t name_length = 0;
        while (name + name_length < image.size && image.bytes[name + name_length] != 0 &&
               name_length < kImportNameCapacity) {
            ++name_length;
        }
        if (name_length == 0 || name_length == kImportNameCapacity) continue;
        char* grown = static_cast<char*>(realloc(names, length + name_length + 2));
        if (grown == nullptr) break;
        names = grown;
        for (size_t i = 0; i < name_length; ++i) names[length + i] = static_cast<char>(image.bytes[name + i]);
        names[length + name_length] = '\0';
        length += name_length + 1;
        names[length] = '\0';
    }
    return names;
}

char lower_ascii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(const char* a, const char* b) {
    for (; *a != '\0' && lower_ascii(*a) == lower_ascii(*b); ++a, ++b) {
    }
    return lower_ascii(*a) == lower_ascii(*b);
}

bool starts_with(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (lower_ascii(*text) != *prefix) return false;
    }
    return true;
}

// True the first time a name is met; it is remembered from then on.
bool first_meeting(WalkState& walk, const char* name) {
    for (size_t i = 0; i < walk.seen_count; ++i) {
        if (same_name(walk.seen[i], name)) return false;
    }
    if (walk.seen_count == kSeenCapacity) {
        walk.gave_up = true;
        return false;
    }
    walk.seen[walk.seen_count++] = const_cast<char*>(name);
    return true;
}

bool is_file(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// `folder`\`name` into `path`; false when it does not fit or the name does
// not convert.
bool join_candidate(wchar_t* path, const wchar_t* folder, const char* name) {
    size_t length = wcslen(folder);
    if (length + 2 >= kCandidateCapacity) return false;
    for (size_t i = 0; i < length; ++i) path[i] = folder[i];
    path[length++] = L'\\';
    // As the loader reads an import's name: in the ANSI code page.
    const int converted = MultiByteToWideChar(CP_ACP, 0, name, -1, path + length,
                                              static_cast<int>(kCandidateCapacity - length));
    return converted > 0;
}

bool loadable_from_system(const char* name) {
    wchar_t wide[kImportNameCapacity + 1];
    if (MultiByteToWideChar(CP_ACP, 0, name, -1, wide, kImportNameCapacity + 1) <= 0) return false;
    // As data only: nothing of it runs, and nothing it imports is loaded.
    const HMODULE module = LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return false;
    FreeLibrary(module);
    return true;
}

void walk_module(WalkState& walk, const wchar_t* path, int depth);

// One imported name: a library of the folders (walked in turn), one of the
// system, or the missing one.
void visit_name(WalkState& walk, const char* name, int depth) {
    if (!first_meeting(walk, name)) return;
    // Resolved by the loader through the system's table of API sets, never
    // as files of these names.
    if (starts_with(name, "api-ms-") || starts_with(name, "ext-ms-")) return;
    wchar_t* candidate = static_cast<wchar_t*>(malloc(kCandidateCapacity * sizeof(wchar_t)));
    if (candidate == nullptr) {
        walk.gave_up = true;
        return;
    }
    for (size_t i = 0; i < walk.folder_count; ++i) {
        if (join_candidate(candidate, walk.folders[i], name) && is_file(candidate)) {
            if (depth < kDepthLimit) walk_module(walk, candidate, depth + 1);
            free(candidate);
            return;
        }
    }
    free(candidate);
    if (loadable_from_system(name)) return;
    size_t length = 0;
    while (name[length] != '\0' && length + 1 < walk.missing_capacity) {
        walk.missing[length] = name[length];
        ++length;
    }
    walk.missing[length] = '\0';
    walk.found = true;
}

void walk_module(WalkState& walk, const wchar_t* path, int depth) {
    MappedImage image;
    if (!map_image(path, image)) return;
    char* names = imported_names(image);
    UnmapViewOfFile(image.bytes);
    if (names == nullptr) return;
    // The seen list points into these lists, so they stay until the walk ends
    // (a few kilobytes, once, on a failing launch).
    for (const char* name = names; *name != '\0' && !walk.found && !walk.gave_up; name += strlen(name) + 1) {
        visit_name(walk, name, depth);
    }
}

}  // namespace

bool find_missing_import(const wchar_t* module, const wchar_t* const* folders, size_t folder_count, char* name,
                         size_t capacity) {
    if (capacity == 0) return false;
    WalkState walk = {};
    walk.folders = folders;
    walk.folder_count = folder_count;
    walk.seen = static_cast<char**>(malloc(kSeenCapacity * sizeof(char*)));
    walk.missing = name;
    walk.missing_capacity = capacity;
    if (walk.seen == nullptr) return false;
    walk_module(walk, module, 0);
    free(walk.seen);
    return walk.found;
}
