#include "common/template_syntax.h"

TemplatePiece next_template_piece(const wchar_t** cursor, wchar_t* name, size_t name_capacity) {
    bool in_name = false;
    bool too_long = false;
    size_t length = 0;
    while (**cursor != L'\0') {
        const wchar_t c = *(*cursor)++;
        if (c == L'{') {
            in_name = true;
            length = 0;
            too_long = false;
            continue;
        }
        if (in_name && c == L'}') {
            if (too_long || name_capacity == 0) return {TemplatePieceKind::NameTooLong, L'\0'};
            name[length] = L'\0';
            return {TemplatePieceKind::Name, L'\0'};
        }
        if (in_name) {
            // A name that no longer fits is still read to its end, so that
            // the rest of the template is read as it stands.
            if (length + 1 >= name_capacity) {
                too_long = true;
            } else {
                name[length++] = c;
            }
            continue;
        }
        return {TemplatePieceKind::Literal, c};
    }
    return {TemplatePieceKind::End, L'\0'};
}
