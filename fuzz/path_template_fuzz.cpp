// Template text in, path out.
//
// expand_path_template (unpack/path_template.cpp) runs natively against
// stand-ins for the few system calls it makes (path_template_system.cpp), so
// the temporary and shell folders, the program name, the hand-over variables
// and the output capacity are all chosen by the input. Every expansion must
// end in the outcome that a model of the documented expansion predicts:
//   - expanded, with exactly the model's text;
//   - failed (unknown or empty name, a name longer than 1023 characters, no
//     room for a literal, a folder the system does not give);
//   - the abort (a value that does not fit, a hand-over value that is not
//     all digits, no program name);
// and it must leave QAVRIN_ONEFILE_START as the model does. The output is an
// allocation of exactly the capacity, so a write past it is caught.
//
// Input: byte 0 the capacity (below 0xC0: the byte + 1; else 4096 less the
// byte's distance from 0xC0); byte 1 flags (bit 0 no temporary folder, bit 1
// no profile folder, bit 2 no local application-data folder, bit 3
// QAVRIN_ONEFILE_PARENT set, bit 4 QAVRIN_ONEFILE_START set, bit 5 no program
// name); then six texts, each a length byte and that many characters: the
// temporary folder, the profile folder, the local application-data folder,
// the two hand-over values and the program name; the rest is the template.
// A character byte below 0x80 is that ASCII character, 0xFF and the two bytes
// after it give one code unit (in the template only), and other bytes pick
// one of a few characters that matter here. A 0 ends the template; in the
// texts it is skipped.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "fuzz/ended_run.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/template_world.h"
#include "launcher/build_settings.h"
#include "launcher/handover_variables.h"
#include "unpack/path_template.h"

namespace {

constexpr size_t kMaxNameLength = 1023;
constexpr size_t kShellFolderCapacity = 260;
constexpr uint8_t kLargeCapacityStart = 0xC0;
constexpr uint64_t kLargeCapacity = 4096;

constexpr uint8_t kNoTempBit = 0x01;
constexpr uint8_t kNoProfileBit = 0x02;
constexpr uint8_t kNoLocalAppDataBit = 0x04;
constexpr uint8_t kParentSetBit = 0x08;
constexpr uint8_t kStartSetBit = 0x10;
constexpr uint8_t kNoProgramBit = 0x20;

constexpr uint8_t kRawUnit = 0xFF;
constexpr uint8_t kFirstSpecialByte = 0x80;
constexpr wchar_t kSpecialCharacters[] = {L'\\', L'{', L'}', L'0', L'7', L'9', L'/', L'.', L' ',
                                          0x00E9, 0x4E2D, 0xD834, 0xDD1E, 0x0660, L'E', L'x'};
constexpr size_t kSpecialCount = sizeof kSpecialCharacters / sizeof kSpecialCharacters[0];

enum class Ending { Expanded, Failed, Abort };

struct Result {
    Ending ending;
    std::wstring text;
};

Result ended(Ending ending) { return {ending, L""}; }

// ---- The model -----------------------------------------------------------

wchar_t ascii_lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + (L'a' - L'A')) : c; }

bool same_ignoring_ascii_case(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool all_decimal_digits(const std::wstring& text) {
    return text.find_first_not_of(L"0123456789") == std::wstring::npos;
}

class Model {
public:
    explicit Model(std::map<std::string, std::wstring> environment) : environment_(std::move(environment)) {}

    const std::map<std::string, std::wstring>& environment() const { return environment_; }

    Result expand(const std::wstring& template_text, uint64_t capacity) {
        if (capacity == 0) return ended(Ending::Abort);
        std::wstring out;
        uint64_t room = capacity;
        std::wstring name;
        bool collecting = false;
        bool name_too_long = false;
        for (wchar_t c : template_text) {
            if (c == L'{') {
                collecting = true;
                name.clear();
                name_too_long = false;
            } else if (collecting && c == L'}') {
                collecting = false;
                if (name_too_long) return ended(Ending::Failed);
                bool folder = false;
                const Result value = value_of(name, room, folder);
                if (value.ending != Ending::Expanded) return value;
                if (value.text.size() + 1 > room) return ended(Ending::Abort);
                out += value.text;
                room -= value.text.size();
                while (folder && !out.empty() && out.back() == L'\\') {
                    out.pop_back();
                    ++room;
                }
            } else if (collecting) {
                if (name.size() + 1 > kMaxNameLength) {
                    name_too_long = true;
                } else {
                    name += c;
                }
            } else {
                if (room < 2) return ended(Ending::Failed);
                out += c;
                --room;
            }
        }
        return {Ending::Expanded, out};
    }

private:
    const std::wstring* variable(const char* name) const {
        const auto found = environment_.find(name);
        return found == environment_.end() || found->second.empty() ? nullptr : &found->second;
    }

    Result hand_over_number(const char* name, const std::wstring& otherwise) {
        const std::wstring* value = variable(name);
        if (value == nullptr) return {Ending::Expanded, otherwise};
        if (!all_decimal_digits(*value)) return ended(Ending::Abort);
        return {Ending::Expanded, *value};
    }

    static Result shell_folder(bool available, const std::wstring& folder) {
        if (!available || folder.size() + 1 > kShellFolderCapacity) return ended(Ending::Failed);
        return {Ending::Expanded, folder};
    }

    Result value_of(const std::wstring& name, uint64_t room, bool& folder) {
        auto is = [&](const wchar_t* candidate) { return same_ignoring_ascii_case(name, candidate); };
        if (is(L"TEMP")) {
            folder = true;
            if (!g_world.temp_available || g_world.temp.empty()) return ended(Ending::Failed);
            return {Ending::Expanded, g_world.temp};
        }
        if (is(L"PROGRAM")) {
            if (!g_world.has_program) return ended(Ending::Abort);
            return {Ending::Expanded, g_world.program};
        }
        if (is(L"PROGRAM_BASE") || is(L"PROGRAM_DIR")) {
            Result program = expand(L"{PROGRAM}", room);
            if (program.ending != Ending::Expanded) return program;
            std::wstring& text = program.text;
            if (is(L"PROGRAM_BASE")) {
                if (text.size() >= 4 && same_ignoring_ascii_case(text.substr(text.size() - 4), L".exe")) {
                    text.resize(text.size() - 4);
                }
            } else {
                const size_t backslash = text.rfind(L'\\');
                if (backslash != std::wstring::npos) text.resize(backslash);
            }
            return program;
        }
        if (is(L"PID")) return hand_over_number(kParentVariable, kWorldProcessId);
        if (is(L"HOME")) {
            folder = true;
            return shell_folder(g_world.profile_available, g_world.profile);
        }
        if (is(L"CACHE_DIR")) {
            folder = true;
            return shell_folder(g_world.local_app_data_available, g_world.local_app_data);
        }
        if (is(L"COMPANY")) return {Ending::Expanded, company_name()};
        if (is(L"VERSION")) return {Ending::Expanded, product_version()};
        if (is(L"TIME")) {
            if (variable(kStartVariable) != nullptr) return hand_over_number(kStartVariable, L"");
            // Published before it is appended, whether or not it then fits.
            environment_[kStartVariable] = kWorldSystemTimeText;
            return {Ending::Expanded, kWorldSystemTimeText};
        }
        return ended(Ending::Failed);
    }

    std::map<std::string, std::wstring> environment_;
};

// ---- Inputs --------------------------------------------------------------

class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    uint8_t byte() { return empty() ? 0 : data_[position_++]; }

    // One character; 0 for the end of the input.
    wchar_t character(bool raw_allowed) {
        const uint8_t first = byte();
        if (first == kRawUnit && raw_allowed) {
            const uint8_t low = byte();
            return static_cast<wchar_t>(low | (byte() << 8));
        }
        if (first < kFirstSpecialByte) return first;
        return kSpecialCharacters[first % kSpecialCount];
    }

    std::wstring text() {
        std::wstring out;
        for (uint8_t length = byte(); length > 0 && !empty(); --length) {
            const wchar_t c = character(false);
            if (c != 0) out += c;
        }
        return out;
    }

    std::wstring rest_until_zero() {
        std::wstring out;
        while (!empty()) {
            const wchar_t c = character(true);
            if (c == 0) break;
            out += c;
        }
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InputReader input(data, size);
    const uint8_t capacity_byte = input.byte();
    const uint64_t capacity = capacity_byte < kLargeCapacityStart
                                  ? capacity_byte + 1u
                                  : kLargeCapacity - (capacity_byte - kLargeCapacityStart);
    const uint8_t flags = input.byte();

    g_world = TemplateWorld();
    g_world.temp_available = (flags & kNoTempBit) == 0;
    g_world.temp = input.text();
    g_world.profile_available = (flags & kNoProfileBit) == 0;
    g_world.profile = input.text();
    g_world.local_app_data_available = (flags & kNoLocalAppDataBit) == 0;
    g_world.local_app_data = input.text();
    const std::wstring parent = input.text();
    const std::wstring start = input.text();
    if (flags & kParentSetBit) g_world.environment[kParentVariable] = parent;
    if (flags & kStartSetBit) g_world.environment[kStartVariable] = start;
    g_world.has_program = (flags & kNoProgramBit) == 0;
    g_world.program = input.text();
    const std::wstring template_text = input.rest_until_zero();


    Model model(g_world.environment);
    const Result expected = model.expand(template_text, capacity);

    std::unique_ptr<wchar_t[]> output(new wchar_t[capacity]);
    Result actual{Ending::Expanded, L""};
    try {
        if (expand_path_template(output.get(), template_text.c_str(), capacity)) {
            actual.text = output.get();
        } else {
            actual.ending = Ending::Failed;
        }
    } catch (const EndedRun& run) {
        FUZZ_REQUIRE(run.kind == EndedRun::Kind::Abort);
        actual.ending = Ending::Abort;
    }

    FUZZ_REQUIRE(actual.ending == expected.ending);
    FUZZ_REQUIRE(actual.text == expected.text);
    FUZZ_REQUIRE(g_world.environment == model.environment());
    return 0;
}
