/*
 * Judges from the bytes and name of the main entry whether it is a program the launcher can run,
 * and whether its console or windowed kind suits the launcher. classify_main_entry reads the PE
 * headers and either returns a result or throws a ToolError; flavour_warning takes that result and
 * words a mismatch as advice. The name matters because an entry ending in ".exe" is held to being
 * a program, while other names may belong to something else.
 */
#include "packer/main_entry.h"

#include <cstdint>
#include <cstdio>

#include "packer/pe_image.h"
#include "packer/tool_error.h"

namespace packer {

namespace {

constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kFileIsDll = 0x2000;
// Offsets in the file header (after "PE\0\0") and the optional header; the
// subsystem sits at the same offset in PE32 and PE32+.
constexpr size_t kMachineField = 0;
constexpr size_t kCharacteristicsField = 18;
constexpr size_t kSubsystemField = 68;

// Compares the last four characters without regard to ASCII case, so "App.EXE" counts.
bool named_as_program(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return tail == ".exe";
}

// At most six characters and the null are written, as in "0x014C", so eight bytes suffice.
std::string hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

MainEntry classify_main_entry(std::string_view bytes, const std::string& name) {
    const std::string what = "the main entry '" + name + "'";
    const bool meant_as_program = named_as_program(name);
    size_t headers = 0;
    // The order of the tests matters. The size is checked before the header offset is read, and
    // the offset before it is subtracted: with 100 bytes and an offset of 200 the unsigned
    // difference would wrap to a huge number and pass. The length test reaches to the end of the
    // subsystem field, the furthest one read below.
    const bool pe = bytes.size() >= 64 && looks_like_executable(bytes) &&
                    (headers = get32(bytes, kPeOffsetField)) <= bytes.size() &&
                    bytes.size() - headers >= 4 + kFileHeaderSize + kSubsystemField + 2 &&
                    bytes.compare(headers, 4, std::string_view("PE\0\0", 4)) == 0;
    if (!pe) {
        if (meant_as_program) throw ToolError(what + " is not a Windows program (no PE image)");
        return {};
    }
    const size_t file_header = headers + 4;
    const uint16_t characteristics = get16(bytes, file_header + kCharacteristicsField);
    // A library under another name, such as "app.dll", is returned here before its processor is
    // looked at.
    if ((characteristics & kFileIsDll) != 0 && !meant_as_program) return {};
    const uint16_t machine = get16(bytes, file_header + kMachineField);
    // A library that gets this far is named as a program. The processor is checked first, so a
    // 32-bit one is reported as a 32-bit library.
    const char* role = (characteristics & kFileIsDll) != 0 ? "library" : "program";
    if (machine == kMachineI386) {
        throw ToolError(what + " is a 32-bit " + role + "; the launcher runs 64-bit (x86-64) programs only");
    }
    if (machine != kMachineAmd64) {
        throw ToolError(what + " is a " + role + " for another processor (machine " + hex16(machine) +
                        "); the launcher runs x86-64 programs only");
    }
    if ((characteristics & kFileIsDll) != 0) {
        throw ToolError(what + " is a library, not a program; name it as the main library");
    }
    const uint16_t subsystem = get16(bytes, file_header + kFileHeaderSize + kSubsystemField);
    if (subsystem != kSubsystemGui && subsystem != kSubsystemConsole) {
        throw ToolError(what + " is neither a console nor a windowed program (subsystem " + std::to_string(subsystem) +
                        ")");
    }
    return {MainEntryKind::Program, subsystem == kSubsystemConsole};
}

std::optional<std::string> flavour_warning(const MainEntry& entry, const std::string& name, bool console_launcher) {
    if (entry.kind != MainEntryKind::Program || entry.console_program == console_launcher) return std::nullopt;
    // Equal kinds have already returned, so a console program here means a windowed launcher, and
    // the other way round below.
    if (entry.console_program) {
        return "'" + name + "' is a console program, but the launcher is the windowed one: the program gets a " +
               "console window of its own, and a terminal it is started from does not wait for it";
    }
    return "'" + name + "' is a windowed program, but the launcher is the console one: started from the desktop, " +
           "it opens a console window beside the program";
}

}  // namespace packer
