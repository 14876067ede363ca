// Expansion of path templates such as "{TEMP}\onefile_{PID}_{TIME}".
//
// The output keeps two running values: `end`, where its terminator stands,
// and `room`, the wide characters (terminator included) still free from there
// to the end of the buffer. Literals that find no room make the expansion
// fail; values that find no room abort, because a value that does not fit
// means the buffer is too small for this machine, not that the template is
// wrong.
#include "unpack/path_template.h"

#include <wchar.h>
#include <windows.h>
#include <shlobj.h>

#include "base/shell_calls.h"
#include "base/wide_text.h"
#include "common/ascii_case.h"
#include "common/decimal_text.h"
#include "common/template_syntax.h"
#include "diag/diag.h"
#include "launcher/build_settings.h"
#include "launcher/environment.h"
#include "launcher/handover_variables.h"
#include "launcher/startup_arguments.h"
#include "launcher/state.h"

namespace {

// The longest variable name the expansion collects, plus its terminator.
constexpr size_t kNameCapacity = 1024;
// Far more than the 20 digits of a 64-bit count.
constexpr size_t kTimeTextCapacity = 1024;
// SHGetFolderPathW writes into a buffer of MAX_PATH characters.
constexpr size_t kShellFolderCapacity = MAX_PATH;

constexpr wchar_t kProgramTemplate[] = L"{PROGRAM}";
constexpr wchar_t kExeSuffix[] = L".exe";
constexpr size_t kExeSuffixLength = 4;
// A literal needs room for itself and the terminator after it.
constexpr uint64_t kRoomForOneCharacter = 2;

enum class Variable {
    Temp,
    Program,
    ProgramBase,
    ProgramDir,
    Pid,
    Home,
    CacheDir,
    Company,
    Version,
    Time,
    Unknown,
};

struct VariableName {
    const wchar_t* name;
    Variable variable;
};

// Compared in this order.
constexpr VariableName kVariables[] = {
    {L"TEMP", Variable::Temp},
    {L"PROGRAM", Variable::Program},
    {L"PROGRAM_BASE", Variable::ProgramBase},
    {L"PROGRAM_DIR", Variable::ProgramDir},
    {L"PID", Variable::Pid},
    {L"HOME", Variable::Home},
    {L"CACHE_DIR", Variable::CacheDir},
    {L"COMPANY", Variable::Company},
    {L"VERSION", Variable::Version},
    {L"TIME", Variable::Time},
};

Variable find_variable(const wchar_t* name) {
    for (const VariableName& entry : kVariables) {
        if (same_ignoring_ascii_case(name, entry.name)) return entry.variable;
    }
    return Variable::Unknown;
}

bool is_folder_variable(Variable variable) {
    return variable == Variable::Temp || variable == Variable::Home || variable == Variable::CacheDir;
}

// The standard wide-character digit test: the ASCII digits, and beyond ASCII
// whatever the system's character classes call a digit.
bool is_digit(wchar_t c) {
    if (c < 0x80) return c >= L'0' && c <= L'9';
    WORD type = 0;
    return GetStringTypeW(CT_CTYPE1, &c, 1, &type) && (type & C1_DIGIT) != 0;
}

bool all_decimal_digits(const wchar_t* text) {
    for (; *text != L'\0'; ++text) {
        if (!is_digit(*text)) return false;
    }
    return true;
}

// The value of a hand-over variable that the parent published, or null when
// it is not set (absent or empty). A value that is set must be digits only:
// anything else means the hand-over was tampered with, and a directory name
// built from it could point anywhere.
const wchar_t* inherited_number(const char* variable_name) {
    const wchar_t* value = env_get(variable_name);
    if (value == nullptr) return nullptr;
    if (!all_decimal_digits(value)) abort_process();
    // Read again for the value that is appended; it cannot have gone away on
    // this single thread, and if it did the run is broken.
    value = env_get(variable_name);
    if (value == nullptr) abort_process();
    return value;
}

// The base an administrator chose, or else GetTempPathW, which writes
// straight at the output end. A folder that cannot be
// had fails the expansion instead of leaving the directory at a drive root;
// one that does not fit aborts like every other value.
bool append_temp_folder(wchar_t* end, uint64_t room) {
    if (g_state.unpack_base[0] != L'\0') {
        copy_wide_bounded(end, g_state.unpack_base, room);
        return true;
    }
    const DWORD buffer_size = room > MAXDWORD ? MAXDWORD : static_cast<DWORD>(room);
    const DWORD length = GetTempPathW(buffer_size,  // buffer size, terminator included
                                      end);         // buffer
    if (length == 0) return false;
    // On success the length excludes the terminator; a buffer that is too
    // small gets the size it would need, terminator included.
    if (length >= buffer_size) abort_process();
    return true;
}

const wchar_t* program_argument() {
    const StartupArguments arguments = startup_arguments();
    if (arguments.count < 1 || arguments.values[0] == nullptr) abort_process();
    return arguments.values[0];
}

// Appends the shell folder `csidl` (SHGetFolderPathW) to the text in
// `output`. False, output untouched, when the system gives no folder, or the
// console image cannot have the shell; aborts when it does not fit.
bool append_shell_folder(wchar_t* output, int32_t csidl, uint64_t capacity) {
    wchar_t folder[kShellFolderCapacity];
    if (g_shell_calls.shell_folder(csidl, folder) != S_OK) return false;
    append_wide_bounded(output, folder, capacity);
    return true;
}

void append_start_time(wchar_t* end, uint64_t room) {
    const wchar_t* inherited = inherited_number(kStartVariable);
    if (inherited != nullptr) {
        copy_wide_bounded(end, inherited, room);
        return;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const long long intervals =
        static_cast<long long>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    wchar_t digits[kTimeTextCapacity];
    if (format_decimal(intervals, digits, kTimeTextCapacity) == 0) abort_process();
    // Published first, so every later expansion in this process and in the
    // child that inherits the environment yields the same digits.
    env_set(kStartVariable, digits);
    copy_wide_bounded(end, digits, room);
}

void append_process_id(wchar_t* end, uint64_t room) {
    const wchar_t* inherited = inherited_number(kParentVariable);
    if (inherited != nullptr) {
        copy_wide_bounded(end, inherited, room);
        return;
    }
    wchar_t digits[kProcessIdTextCapacity];
    format_process_id(digits);
    copy_wide_bounded(end, digits, room);
}

void remove_exe_suffix(wchar_t* text) {
    const size_t length = wcslen(text);
    if (length >= kExeSuffixLength && same_ignoring_ascii_case(text + length - kExeSuffixLength, kExeSuffix)) {
        text[length - kExeSuffixLength] = L'\0';
    }
}

void cut_at_last_backslash(wchar_t* text) {
    wchar_t* last = wcsrchr(text, L'\\');
    if (last != nullptr) *last = L'\0';
}

// Appends the value of `variable` at `end`. False when the expansion fails;
// aborts when the value does not fit in `room`.
bool append_variable(Variable variable, wchar_t* end, uint64_t room) {
    switch (variable) {
        case Variable::Temp:
            return append_temp_folder(end, room);
        case Variable::Program:
            copy_wide_bounded(end, program_argument(), room);
            return true;
        case Variable::ProgramBase:
            if (!expand_path_template(end, kProgramTemplate, room)) return false;
            remove_exe_suffix(end);
            return true;
        case Variable::ProgramDir:
            if (!expand_path_template(end, kProgramTemplate, room)) return false;
            cut_at_last_backslash(end);
            return true;
        case Variable::Pid:
            append_process_id(end, room);
            return true;
        case Variable::Home:
            return append_shell_folder(end, CSIDL_PROFILE, room);
        case Variable::CacheDir:
            return append_shell_folder(end, CSIDL_LOCAL_APPDATA, room);
        case Variable::Company:
            copy_wide_bounded(end, company_name(), room);
            return true;
        case Variable::Version:
            copy_wide_bounded(end, product_version(), room);
            return true;
        case Variable::Time:
            append_start_time(end, room);
            return true;
        case Variable::Unknown:
            break;
    }
    return false;
}

// The name pattern of the run folders, written beside the expansion: the
// last component (what follows the last literal separator), with a digit-run
// mark where {PID} or {TIME} stands and every other value as expanded. A
// component that cannot be a pattern (a wildcard or separator inside a
// value, a pattern too long) spoils only itself: a later separator starts
// afresh.
struct PatternWriter {
    wchar_t* out;
    size_t capacity;
    size_t length;
    bool spoiled;
    int pid_count;
    int time_count;
};

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A separator or search wildcard in a part of a folder name would let the
// pattern reach beyond the one folder it describes.
bool is_unusable_in_name(wchar_t c) { return is_separator(c) || c == L'*' || c == L'?'; }

void start_component(PatternWriter& pattern) {
    pattern.length = 0;
    pattern.out[0] = L'\0';
    pattern.spoiled = false;
    pattern.pid_count = 0;
    pattern.time_count = 0;
}

void put_pattern(PatternWriter& pattern, wchar_t c) {
    if (pattern.spoiled) return;
    if (pattern.length + 1 >= pattern.capacity) {
        pattern.spoiled = true;
        return;
    }
    pattern.out[pattern.length++] = c;
    pattern.out[pattern.length] = L'\0';
}

void put_pattern_value(PatternWriter& pattern, Variable variable, const wchar_t* value) {
    if (variable == Variable::Pid || variable == Variable::Time) {
        ++(variable == Variable::Pid ? pattern.pid_count : pattern.time_count);
        put_pattern(pattern, kDigitRunMark);
        return;
    }
    for (const wchar_t* c = value; *c != L'\0'; ++c) {
        if (is_unusable_in_name(*c)) pattern.spoiled = true;
        put_pattern(pattern, *c);
    }
}

bool finish_pattern(PatternWriter& pattern) {
    const bool usable = !pattern.spoiled && pattern.pid_count > 0 && pattern.time_count > 0 &&
                        pattern.pid_count + pattern.time_count <= kMostDigitRuns;
    if (!usable) pattern.out[0] = L'\0';
    return usable;
}

bool expand(wchar_t* output, const wchar_t* template_text, uint64_t capacity, PatternWriter* pattern) {
    if (capacity == 0) abort_process();  // not even room for the empty text
    wchar_t* end = output;
    uint64_t room = capacity;
    *end = L'\0';
    if (pattern != nullptr) start_component(*pattern);

    wchar_t name[kNameCapacity];
    const wchar_t* cursor = template_text;
    for (;;) {
        const TemplatePiece piece = next_template_piece(&cursor, name, kNameCapacity);
        if (piece.kind == TemplatePieceKind::End) break;
        // A name longer than the buffer can match no variable, so it fails
        // like any unknown name.
        if (piece.kind == TemplatePieceKind::NameTooLong) return false;
        if (piece.kind == TemplatePieceKind::Name) {
            const Variable variable = find_variable(name);
            if (variable == Variable::Unknown) return false;
            if (!append_variable(variable, end, room)) return false;
            const wchar_t* value = end;
            const size_t added = wcslen(end);
            end += added;
            room -= added;
            if (is_folder_variable(variable)) {
                // Folders come with a trailing backslash (GetTempPathW always,
                // a drive root too); the template supplies its own separator.
                while (end > output && end[-1] == L'\\') {
                    --end;
                    *end = L'\0';
                    ++room;
                }
            }
            if (pattern != nullptr) put_pattern_value(*pattern, variable, value);
            continue;
        }
        // A literal, including a "}" that closes no name: the templates are
        // fixed at build time, so a stray brace is taken as it stands.
        if (room < kRoomForOneCharacter) return false;
        *end++ = piece.literal;
        *end = L'\0';
        --room;
        if (pattern != nullptr) {
            if (is_separator(piece.literal)) {
                start_component(*pattern);
            } else {
                if (piece.literal == L'*' || piece.literal == L'?') pattern->spoiled = true;
                put_pattern(*pattern, piece.literal);
            }
        }
    }
    // A name that no "}" closed is dropped.
    return true;
}

}  // namespace

bool expand_path_template(wchar_t* output, const wchar_t* template_text, uint64_t capacity) {
    return expand(output, template_text, capacity, nullptr);
}

bool expand_run_folder_template(wchar_t* output, const wchar_t* template_text, uint64_t capacity, wchar_t* pattern,
                                size_t pattern_capacity) {
    if (pattern_capacity == 0) abort_process();
    PatternWriter writer = {pattern, pattern_capacity, 0, false, 0, 0};
    const bool expanded = expand(output, template_text, capacity, &writer);
    if (!expanded || !finish_pattern(writer)) pattern[0] = L'\0';
    return expanded;
}
