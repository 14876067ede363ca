// How a path template is read: literal characters and variables written as
// {NAME}. The one reader of that syntax, shared by the expansion and by the
// making of a template's run-folder names, so that both read every template
// alike:
//   "a{B}c"      -> 'a', name "B", 'c'
//   "a{x{B}c"    -> 'a', name "B", 'c'   (a "{" inside a name starts it afresh)
//   "a}b"        -> 'a', '}', 'b'        (a "}" that closes no name is a literal)
//   "a{B"        -> 'a'                  (a name that no "}" closes is dropped)
// Free of the platform, so that it is built natively and fuzzed.
#pragma once

#include <stddef.h>
#include <wchar.h>

enum class TemplatePieceKind {
    Literal,      // one character, in TemplatePiece::literal
    Name,         // a whole variable name, written into the caller's buffer
    NameTooLong,  // a closed name that did not fit the caller's buffer
    End,          // nothing more
};

struct TemplatePiece {
    TemplatePieceKind kind;
    wchar_t literal;
};

// Reads the next piece from `*cursor` and moves it past what was read. A
// name goes into `name` (capacity in wide characters, terminator included);
// one of capacity - 1 characters or more is reported as NameTooLong and can
// match no variable. Never writes beyond `name_capacity`.
TemplatePiece next_template_piece(const wchar_t** cursor, wchar_t* name, size_t name_capacity);
