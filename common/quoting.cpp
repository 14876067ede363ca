// The quoting half of the child's command line, kept free of the platform so
// that it can be built and checked natively against a splitter that follows
// the documented command-line rules.
//
// The standard splitting reads, inside or outside double quotes:
//   2n backslashes before a double quote   -> n backslashes, the quote toggles quoting
//   2n+1 backslashes before a double quote -> n backslashes and a literal quote
//   backslashes before anything else       -> copied as they are
// so the inverse below doubles exactly the backslashes that stand before a
// double quote (our own closing one included) and leaves all others alone.
#include "common/quoting.h"

namespace {

constexpr wchar_t kBlank = L' ';
constexpr wchar_t kTab = L'\t';
constexpr wchar_t kLineFeed = L'\n';
constexpr wchar_t kVerticalTab = L'\v';
constexpr wchar_t kDoubleQuote = L'"';
constexpr wchar_t kBackslash = L'\\';

// Appends to a bounded buffer; `failed` sticks once something did not fit, so
// the caller needs one check at the end and nothing is ever written past the
// capacity (the last slot always stays free for the terminator).
struct BoundedWriter {
    wchar_t* output;
    size_t capacity;
    size_t length;
    bool failed;
};

void put(BoundedWriter& writer, wchar_t character) {
    if (writer.failed || writer.length + 2 > writer.capacity) {
        writer.failed = true;
        return;
    }
    writer.output[writer.length++] = character;
}

void put_repeated(BoundedWriter& writer, wchar_t character, size_t count) {
    for (size_t i = 0; i < count && !writer.failed; ++i) put(writer, character);
}

bool needs_quotes(const wchar_t* argument) {
    if (argument[0] == L'\0') return true;  // an empty argument must stay an argument
    for (const wchar_t* p = argument; *p != L'\0'; ++p) {
        if (*p == kBlank || *p == kTab || *p == kLineFeed || *p == kVerticalTab || *p == kDoubleQuote) {
            return true;
        }
    }
    return false;
}

void put_quoted(BoundedWriter& writer, const wchar_t* argument) {
    put(writer, kDoubleQuote);
    const wchar_t* p = argument;
    for (;;) {
        size_t backslashes = 0;
        while (*p == kBackslash) {
            ++backslashes;
            ++p;
        }
        if (*p == L'\0') {
            // They stand before our closing quote: each must read as a literal one.
            put_repeated(writer, kBackslash, 2 * backslashes);
            put(writer, kDoubleQuote);
            return;
        }
        if (*p == kDoubleQuote) {
            put_repeated(writer, kBackslash, 2 * backslashes + 1);
        } else {
            put_repeated(writer, kBackslash, backslashes);
        }
        put(writer, *p);
        ++p;
    }
}

}  // namespace

bool join_quoted_arguments(const wchar_t* const* arguments, size_t count, wchar_t* output,
                           size_t capacity) {
    if (capacity == 0) return false;
    BoundedWriter writer = {output, capacity, 0, false};
    for (size_t i = 0; i < count && !writer.failed; ++i) {
        if (i >= 1) put(writer, kBlank);
        const wchar_t* argument = arguments[i];
        if (needs_quotes(argument)) {
            put_quoted(writer, argument);
        } else {
            for (const wchar_t* p = argument; *p != L'\0'; ++p) put(writer, *p);
        }
    }
    // Nothing partial is handed out: on failure the buffer holds the empty text.
    output[writer.failed ? 0 : writer.length] = L'\0';
    return !writer.failed;
}
