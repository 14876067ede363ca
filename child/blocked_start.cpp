// Naming a refusal by the system. Reached only after a load or a start has
// failed, so it may read files (the count of unsigned ones) and look up the
// window library without slowing any run that works.
#include "child/blocked_start.h"

#include <windows.h>

#include "base/late_bound.h"
#include "base/wide_text.h"
#include "common/decimal_text.h"
#include "common/pe_layout.h"
#include "diag/diag.h"
#include "diag/messages.h"
#include "diag/std_streams.h"
#include "launcher/build_settings.h"

namespace {

// Codes the headers of the build's compiler do not all name.
constexpr uint32_t kErrorVirusInfected = 225;                    // ERROR_VIRUS_INFECTED
constexpr uint32_t kErrorVirusDeleted = 226;                     // ERROR_VIRUS_DELETED
constexpr uint32_t kErrorDisabledByPolicy = 1260;                // ERROR_ACCESS_DISABLED_BY_POLICY
constexpr uint32_t kErrorIntegrityPolicyViolation = 4551;        // ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION
constexpr uint32_t kErrorReputationMalicious = 4556;             // ..._REPUTATION_MALICIOUS
constexpr uint32_t kErrorReputationOffline = 4559;               // ..._PUA, _DANGEROUS_EXT, _OFFLINE between
constexpr uint32_t kErrorReputationUnfriendlyFile = 4580;        // ..._REPUTATION_UNFRIENDLY_FILE
constexpr uint32_t kErrorReputationExplicitDenyFile = 4582;      // ..._UNATTAINABLE, _EXPLICIT_DENY_FILE

struct BlockedStatus {
    uint32_t status;
    uint32_t error;
};
// How the loader ends a program whose image or library was refused.
constexpr BlockedStatus kBlockedStatuses[] = {
    {0xC0000361, kErrorDisabledByPolicy},          // STATUS_ACCESS_DISABLED_BY_POLICY_DEFAULT
    {0xC0000362, kErrorDisabledByPolicy},          // ..._PATH
    {0xC0000363, kErrorDisabledByPolicy},          // ..._PUBLISHER
    {0xC0000364, kErrorDisabledByPolicy},          // ..._OTHER
    {0xC0E90002, kErrorIntegrityPolicyViolation},  // STATUS_SYSTEM_INTEGRITY_POLICY_VIOLATION
    {0xC0000906, kErrorVirusInfected},             // STATUS_VIRUS_INFECTED
    {0xC0000907, kErrorVirusDeleted},              // STATUS_VIRUS_DELETED
};

// The message box's text: two lines of a path each, and the system's text.
constexpr size_t kBoxTextCapacity = 16384;
constexpr size_t kPathCapacity = 4096;
// The headers up to the certificate directory lie well inside this.
constexpr DWORD kHeaderBytes = 4096;
// A bundle deeper or larger than this is not walked further.
constexpr int kCountDepthLimit = 32;
constexpr uint32_t kCountFileLimit = 100000;

void show_message_box(const wchar_t* text, const wchar_t* caption) {
    using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    MessageBoxWFunction message_box = nullptr;
    if (!look_up_system_function(L"user32.dll", "MessageBoxW", &message_box)) return;
    message_box(nullptr, text, caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

uint16_t read_u16(const uint8_t* bytes, DWORD at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
uint32_t read_u32(const uint8_t* bytes, DWORD at) {
    return static_cast<uint32_t>(read_u16(bytes, at)) | static_cast<uint32_t>(read_u16(bytes, at + 2)) << 16;
}

enum class ImageSigning { NotAnImage, Signed, Unsigned };

// Whether the file at `path` is a PE image and whether its certificate
// directory holds anything: a structural look, not a check of trust.
ImageSigning image_signing(const wchar_t* path) {
    const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ImageSigning::NotAnImage;
    static uint8_t bytes[kHeaderBytes];
    DWORD read = 0;
    const bool got = ReadFile(file, bytes, kHeaderBytes, &read, nullptr) != FALSE;
    CloseHandle(file);
    if (!got || read < kDosHeaderSize || read_u16(bytes, 0) != kDosSignatureValue) return ImageSigning::NotAnImage;
    const uint32_t pe = read_u32(bytes, kPeOffsetField);
    const uint64_t optional = static_cast<uint64_t>(pe) + kPeSignatureSize + kFileHeaderSize;
    if (optional + 2 > read || read_u32(bytes, pe) != kPeSignatureValue) return ImageSigning::NotAnImage;
    const uint16_t magic = read_u16(bytes, static_cast<DWORD>(optional));
    size_t directories = 0;
    if (magic == kPe32PlusMagic) {
        directories = kPe32PlusDirectoriesField;
    } else if (magic == kPe32Magic) {
        directories = kPe32DirectoriesField;
    } else {
        return ImageSigning::NotAnImage;
    }
    const uint64_t count_at = optional + directories - 4;
    const uint64_t certificate = optional + directories + kCertificateDirectory * kDirectorySize;
    if (certificate + kDirectorySize > read) return ImageSigning::Unsigned;
    if (read_u32(bytes, static_cast<DWORD>(count_at)) <= kCertificateDirectory) return ImageSigning::Unsigned;
    return read_u32(bytes, static_cast<DWORD>(certificate + 4)) != 0 ? ImageSigning::Signed : ImageSigning::Unsigned;
}

struct SigningCount {
    uint32_t images;
    uint32_t unsigned_images;
};

// Every PE file below `folder`, links not entered.
void count_images(wchar_t* folder, int depth, SigningCount& count) {
    if (depth > kCountDepthLimit) return;
    const size_t length = wcslen(folder);
    if (!append_wide_if_fits(folder, L"\\*", kPathCapacity)) return;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(folder, &found);
    folder[length] = L'\0';
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
        if (!append_wide_if_fits(folder, L"\\", kPathCapacity) ||
            !append_wide_if_fits(folder, found.cFileName, kPathCapacity)) {
            folder[length] = L'\0';
            continue;
        }
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            count_images(folder, depth + 1, count);
        } else if (count.images < kCountFileLimit) {
            const ImageSigning signing = image_signing(folder);
            if (signing != ImageSigning::NotAnImage) ++count.images;
            if (signing == ImageSigning::Unsigned) ++count.unsigned_images;
        }
        folder[length] = L'\0';
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Wide text built up for the box; what does not fit is left out (the box
// only repeats what standard error already got).
struct BoxText {
    wchar_t text[kBoxTextCapacity];
};

void box_add(BoxText& box, const wchar_t* text) { append_wide_if_fits(box.text, text, kBoxTextCapacity); }
void box_add(BoxText& box, const char* text) {
    wchar_t wide[2] = {0, 0};
    for (; *text != '\0'; ++text) {
        wide[0] = static_cast<unsigned char>(*text);
        box_add(box, wide);
    }
}
void box_add(BoxText& box, int64_t value) {
    char digits[24];
    digits[format_decimal(value, digits, sizeof digits)] = '\0';
    box_add(box, digits);
}

// Writes a piece of the block line on standard error and into the box.
struct BlockLine {
    BoxText& box;
    void text(const char* piece) {
        stream_write_text(StdStream::Error, piece);
        box_add(box, piece);
    }
    void wide(const wchar_t* piece) {
        stream_write_wide(StdStream::Error, piece);
        box_add(box, piece);
    }
    void number(int64_t value) {
        stream_write_decimal(StdStream::Error, value);
        box_add(box, value);
    }
};

void write_unsigned_count(BlockLine& line, const wchar_t* bundle_folder) {
    SigningCount count = {0, 0};
    static wchar_t folder[kPathCapacity];
    folder[0] = L'\0';
    if (bundle_folder != nullptr && append_wide_if_fits(folder, bundle_folder, kPathCapacity)) {
        count_images(folder, 0, count);
    }
    if (count.images == 0) {
        line.text(kUnsignedNotCounted);
        return;
    }
    line.number(count.unsigned_images);
    line.text(kUnsignedCountOf);
    line.number(count.images);
    line.text(kUnsignedCountAfter);
}

// The design's own line again, for the box: the same words as on standard
// error, with the system's text in English.
void box_add_system_error(BoxText& box, const char* text, uint32_t error) {
    box_add(box, text);
    box_add(box, " ([Error ");
    box_add(box, static_cast<int64_t>(static_cast<int32_t>(error)));
    box_add(box, "] ");
    wchar_t* description = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                            FORMAT_MESSAGE_FROM_SYSTEM,
                                        nullptr, error, 1033, reinterpret_cast<LPWSTR>(&description), 0, nullptr);
    if (length != 0 && description != nullptr) {
        box_add(box, description);
    } else {
        box_add(box, kNoDescription);
    }
    // The box needs no line break inside the line, only after it.
    size_t end = wcslen(box.text);
    while (end > 0 && (box.text[end - 1] == L'\n' || box.text[end - 1] == L'\r')) box.text[--end] = L'\0';
    box_add(box, ")\r\n");
}

HMODULE load_main_library(const wchar_t* path, DWORD flags) {
    return LoadLibraryExW(path,      // file name
                          nullptr,   // reserved file handle
                          flags);    // where its imports come from
}

}  // namespace

MessageBoxCall g_show_message_box;
LibraryLoadCall g_load_main_library;
ProcessStartCall g_create_process;

HMODULE load_application_library(const wchar_t* path, DWORD flags) {
    return (g_load_main_library != nullptr ? g_load_main_library : load_main_library)(path, flags);
}

BOOL start_application_process(const wchar_t* image, wchar_t* command_line, DWORD creation_flags,
                               STARTUPINFOW* startup, PROCESS_INFORMATION* started) {
    return (g_create_process != nullptr ? g_create_process : CreateProcessW)(image,           // application name
                                                                            command_line,    // writable
                                                                            nullptr,         // process security
                                                                            nullptr,         // thread security
                                                                            TRUE,            // inherit handles
                                                                            creation_flags,  // creation flags
                                                                            nullptr,         // this environment
                                                                            nullptr,         // this current folder
                                                                            startup,         // standard handles
                                                                            started);        // receives the handles
}

StartBlocker start_blocker_of(uint32_t error) {
    if (error == kErrorDisabledByPolicy) return StartBlocker::Policy;
    if (error == kErrorIntegrityPolicyViolation) return StartBlocker::AppControl;
    if (error == kErrorVirusInfected || error == kErrorVirusDeleted) return StartBlocker::Antivirus;
    if ((error >= kErrorReputationMalicious && error <= kErrorReputationOffline) ||
        (error >= kErrorReputationUnfriendlyFile && error <= kErrorReputationExplicitDenyFile)) {
        return StartBlocker::Reputation;
    }
    return StartBlocker::None;
}

uint32_t blocked_status_error(uint32_t status) {
    for (const BlockedStatus& known : kBlockedStatuses) {
        if (known.status == status) return known.error;
    }
    return 0;
}

bool error_stream_goes_nowhere() {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return true;
    SetLastError(NO_ERROR);
    // FILE_TYPE_UNKNOWN with an error: a handle value that leads nowhere.
    return GetFileType(error) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
}

void print_start_failure(const char* text, uint32_t error, const wchar_t* file, const wchar_t* bundle_folder,
                         LauncherFlavour flavour) {
    print_system_error(text, static_cast<int32_t>(error));
    const StartBlocker blocker = start_blocker_of(error);
    if (blocker == StartBlocker::None) return;

    static BoxText box;
    box.text[0] = L'\0';
    box_add_system_error(box, text, error);
    BlockLine line{box};
    static wchar_t folder[kPathCapacity];
    folder[0] = L'\0';
    append_wide_if_fits(folder, file, kPathCapacity);
    wchar_t* last = wcsrchr(folder, L'\\');
    const wchar_t* name = file;
    if (last != nullptr) {
        name = file + (last - folder) + 1;
        *last = L'\0';
    }
    if (bundle_folder == nullptr) bundle_folder = folder;
    line.text(kBlockedBefore);
    line.wide(name);
    line.text(kBlockedIn);
    line.wide(folder);
    line.text(kBlockedAfter);
    switch (blocker) {
        case StartBlocker::Policy:
            line.text(kBlockedByPolicy);
            break;
        case StartBlocker::AppControl:
            line.text(kBlockedByAppControl);
            write_unsigned_count(line, bundle_folder);
            break;
        case StartBlocker::Antivirus:
            line.text(kBlockedByAntivirus);
            break;
        case StartBlocker::Reputation:
            line.text(kBlockedByReputation);
            write_unsigned_count(line, bundle_folder);
            break;
        case StartBlocker::None:
            break;
    }
    stream_write_text(StdStream::Error, "\n");
    stream_end_message(StdStream::Error);
    // Started from the desktop nobody sees standard error; a redirected or
    // scripted run must never wait on a box.
    if (flavour == LauncherFlavour::Windowed && error_stream_goes_nowhere()) {
        (g_show_message_box != nullptr ? g_show_message_box : show_message_box)(box.text, product_name());
    }
}
