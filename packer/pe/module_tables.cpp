/*
 * Walks the import and export tables of a PE file and uses its headers to judge whether it can be
 * a main entry. Table addresses are relative to the loaded image, so each is turned into a file
 * offset through file_offset_of_rva before its bytes are read. The import and export readers take
 * headers already parsed from the same image, while check_main_entry parses them itself and
 * searches the exports only for a DLL.
 */
#include "packer/pe/module_tables.h"

#include <cstdio>

#include "packer/pe/little_endian.h"
#include "common/pe_layout.h"

namespace packer {

namespace {

// Bounds on what a damaged table can make the readers walk.
constexpr size_t kMaxImportDescriptors = 4096;
// The terminator must lie within this many bytes, so the longest name accepted has 511 characters.
constexpr size_t kMaxNameLength = 512;
constexpr char kEntryFunction[] = "run_code";

// The zero-terminated name at `rva`, or nothing.
std::optional<std::string> name_at(std::string_view image, const PeHeaders& headers, uint32_t rva) {
    // Only the first byte has to map into a section; how far the name may run is bounded by
    // kMaxNameLength and the end of the file.
    const std::optional<uint64_t> at = file_offset_of_rva(headers, image.size(), rva, 1);
    if (!at) return std::nullopt;
    const std::string_view rest = image.substr(*at, kMaxNameLength);
    const size_t end = rest.find('\0');
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    return std::string(rest.substr(0, end));
}

}  // namespace

std::vector<std::string> imported_dll_names(std::string_view image, const PeHeaders& headers) {
    std::vector<std::string> names;
    const PeDirectory* imports = set_directory(headers, kImportDirectory);
    if (!imports) return names;
    for (size_t i = 0; i < kMaxImportDescriptors; ++i) {
        const std::optional<uint64_t> at = file_offset_of_rva(
            headers, image.size(), static_cast<uint32_t>(imports->rva + i * kImportDescriptorSize),
            kImportDescriptorSize);
        // A descriptor without file bytes ends the walk, and the names found so far are kept. An
        // unreadable name, by contrast, is skipped and the walk goes on.
        if (!at) break;
        const std::string_view descriptor = image.substr(*at, kImportDescriptorSize);
        if (descriptor.find_first_not_of('\0') == std::string_view::npos) break;  // the closing descriptor
        if (std::optional<std::string> name = name_at(image, headers, get32(descriptor, kImportNameField))) {
            names.push_back(*name);
        }
    }
    return names;
}

bool exports_function(std::string_view image, const PeHeaders& headers, std::string_view function) {
    const PeDirectory* exports = set_directory(headers, kExportDirectory);
    if (!exports) return false;
    const std::optional<uint64_t> at = file_offset_of_rva(headers, image.size(), exports->rva, kExportDirectorySize);
    if (!at) return false;
    const uint32_t count = get32(image, *at + kExportNameCountField);
    const uint32_t names = get32(image, *at + kExportNamesField);
    // `count` comes from the file and may exceed the real table; the search then ends at the first
    // pointer that has no file bytes. Names are compared exactly, case included, and an unreadable
    // name equals no function.
    for (uint32_t i = 0; i < count; ++i) {
        const std::optional<uint64_t> pointer = file_offset_of_rva(headers, image.size(), names + 4 * i, 4);
        if (!pointer) return false;
        if (name_at(image, headers, get32(image, *pointer)) == std::optional<std::string>(std::string(function))) {
            return true;
        }
    }
    return false;
}

MainEntryCheck check_main_entry(std::string_view image) {
    MainEntryCheck check;
    const std::optional<PeHeaders> headers = read_pe_headers(image);
    if (!headers) {
        check.problem = "is not a Windows program or library (not a PE file)";
        return check;
    }
    // Set before any refusal below, since the messages and the caller need to know program or DLL
    // even when `kind` stays empty.
    check.program_image = (headers->file_characteristics & kFileIsDll) == 0;
    const char* what_runs = check.program_image ? "runs only 64-bit (x86-64) programs" : "loads only 64-bit (x86-64) libraries";
    // Both fields must agree: the machine names the processor, the magic the form of the optional
    // header. A PE32 magic is reported as 32-bit whatever the machine; any other mismatch is
    // reported with the machine number, so an ARM64 image reads "machine 0xAA64".
    if (headers->machine != kMachineAmd64 || headers->magic != kPe32PlusMagic) {
        char machine[8];
        std::snprintf(machine, sizeof machine, "0x%04X", headers->machine);
        if (headers->magic == kPe32Magic) {
            check.problem = std::string("is a 32-bit ") + (check.program_image ? "program" : "image") + "; the launcher " +
                            what_runs;
        } else {
            check.problem = std::string("is not an x86-64 image (machine ") + machine + "); the launcher " + what_runs;
        }
        return check;
    }
    if (check.program_image) {
        const uint16_t subsystem = headers->subsystem;
        if (subsystem != kSubsystemGui && subsystem != kSubsystemConsole) {
            check.problem = "is neither a console nor a windowed program (subsystem " + std::to_string(subsystem) + ")";
            return check;
        }
        check.kind = MainEntryKind::Program;
        check.console_program = subsystem == kSubsystemConsole;
        return check;
    }
    if (!exports_function(image, *headers, kEntryFunction)) {
        check.problem = "is a library that does not export run_code";
        return check;
    }
    check.kind = MainEntryKind::Library;
    return check;
}

}  // namespace packer
