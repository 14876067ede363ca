#include "lifetime/run_folder_names.h"

#include "base/wide_text.h"
#include "common/ascii_case.h"
#include "common/template_syntax.h"
#include "launcher/state.h"
#include "lifetime/run_folder_pattern.h"
#include "unpack/path_template.h"

namespace {

// The longest variable name looked at; longer ones cannot be known names.
constexpr size_t kNameCapacity = 64;
// One expanded variable: it fitted into unpack_dir, so it fits here.
constexpr size_t kValueCapacity = kUnpackDirCapacity;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A separator or search wildcard in a part of a folder name would let the
// pattern reach beyond the one folder it describes.
bool is_unusable_in_name(wchar_t c) { return is_separator(c) || c == L'*' || c == L'?'; }

// Where the template's last component begins: after its last separator
// outside a variable name, read as the expansion reads it.
const wchar_t* last_component(const wchar_t* template_text) {
    const wchar_t* start = template_text;
    wchar_t name[kNameCapacity];
    const wchar_t* cursor = template_text;
    for (;;) {
        const TemplatePiece piece = next_template_piece(&cursor, name, kNameCapacity);
        if (piece.kind == TemplatePieceKind::End) return start;
        if (piece.kind == TemplatePieceKind::Literal && is_separator(piece.literal)) start = cursor;
    }
}

struct PatternWriter {
    wchar_t* out;
    size_t capacity;
    size_t length;
};

bool put(PatternWriter& writer, wchar_t c) {
    if (writer.length + 1 >= writer.capacity) return false;
    writer.out[writer.length++] = c;
    writer.out[writer.length] = L'\0';
    return true;
}

// Appends what the variable `name` gives this launcher, as the expansion of
// unpack_dir gave it.
bool put_expanded(PatternWriter& writer, const wchar_t* name) {
    wchar_t variable[kNameCapacity + 2];
    variable[0] = L'{';
    copy_wide_bounded(variable + 1, name, kNameCapacity);
    append_wide_bounded(variable, L"}", kNameCapacity + 2);
    wchar_t value[kValueCapacity];
    if (!expand_path_template(value, variable, kValueCapacity)) return false;
    for (const wchar_t* c = value; *c != L'\0'; ++c) {
        if (is_unusable_in_name(*c) || !put(writer, *c)) return false;
    }
    return true;
}

}  // namespace

bool make_run_folder_pattern(const wchar_t* template_text, wchar_t* pattern, size_t capacity) {
    if (capacity == 0) return false;
    PatternWriter writer = {pattern, capacity, 0};
    pattern[0] = L'\0';
    int pid_count = 0, time_count = 0;
    wchar_t name[kNameCapacity];
    const wchar_t* cursor = last_component(template_text);
    for (;;) {
        const TemplatePiece piece = next_template_piece(&cursor, name, kNameCapacity);
        if (piece.kind == TemplatePieceKind::End) break;
        if (piece.kind == TemplatePieceKind::NameTooLong) return false;
        if (piece.kind == TemplatePieceKind::Literal) {
            if (is_unusable_in_name(piece.literal) || !put(writer, piece.literal)) return false;
            continue;
        }
        if (same_ignoring_ascii_case(name, L"PID") || same_ignoring_ascii_case(name, L"TIME")) {
            ++(name[0] == L'P' || name[0] == L'p' ? pid_count : time_count);
            if (!put(writer, kDigitRunMark)) return false;
        } else if (!put_expanded(writer, name)) {
            return false;
        }
    }
    // A name that no "}" closed is dropped, as the expansion drops it.
    return pid_count > 0 && time_count > 0 && pid_count + time_count <= kMostDigitRuns;
}
