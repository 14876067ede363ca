#include "common/command_line_split.h"

namespace {

constexpr wchar_t kBlank = L' ';
constexpr wchar_t kTab = L'\t';
constexpr wchar_t kDoubleQuote = L'"';
constexpr wchar_t kBackslash = L'\\';
// A literal quote for every third quote of a run.
constexpr unsigned kQuotesPerLiteral = 3;

bool is_separator(wchar_t c) { return c == kBlank || c == kTab; }

// One walk serves both the measure and the split: with null outputs it only
// counts. `quote_count` is the number of quotes seen since quoting last
// changed, modulo three: 0 outside quotes, 1 inside, 2 for a run that has
// just closed them unless a third follows.
struct SplitWriter {
    wchar_t** arguments;
    wchar_t* text;
    size_t count;
    size_t units;

    void begin_argument() {
        if (arguments != nullptr) arguments[count] = text + units;
        ++count;
    }
    void put(wchar_t c) {
        if (text != nullptr) text[units] = c;
        ++units;
    }
    // Takes back characters already put (the backslashes that a quote halves).
    void take_back(size_t n) { units -= n; }
    void end_argument() { put(L'\0'); }
};

void walk(const wchar_t* s, SplitWriter& out) {
    // Argument 0: up to the next quote when quoted, else up to a separator.
    out.begin_argument();
    if (*s == kDoubleQuote) {
        ++s;
        while (*s != L'\0' && *s != kDoubleQuote) out.put(*s++);
        if (*s == kDoubleQuote) ++s;
    } else {
        while (*s != L'\0' && !is_separator(*s)) out.put(*s++);
    }
    out.end_argument();

    while (is_separator(*s)) ++s;
    if (*s == L'\0') return;
    out.begin_argument();
    unsigned quote_count = 0;
    size_t backslashes = 0;
    while (*s != L'\0') {
        if (is_separator(*s) && quote_count == 0) {
            out.end_argument();
            while (is_separator(*s)) ++s;
            if (*s != L'\0') out.begin_argument();
            backslashes = 0;
            continue;
        }
        if (*s == kBackslash) {
            out.put(*s++);
            ++backslashes;
            continue;
        }
        if (*s != kDoubleQuote) {
            out.put(*s++);
            backslashes = 0;
            continue;
        }
        if (backslashes % 2 == 0) {
            out.take_back(backslashes / 2);  // a quote that opens or closes
            ++quote_count;
        } else {
            out.take_back(backslashes / 2 + 1);  // an escaped quote
            out.put(kDoubleQuote);
        }
        ++s;
        backslashes = 0;
        for (; *s == kDoubleQuote; ++s) {
            if (++quote_count == kQuotesPerLiteral) {
                out.put(kDoubleQuote);
                quote_count = 0;
            }
        }
        if (quote_count == 2) quote_count = 0;
    }
    out.end_argument();
}

}  // namespace

CommandLineSplitSize measure_command_line(const wchar_t* line) {
    SplitWriter out = {nullptr, nullptr, 0, 0};
    walk(line, out);
    return {out.count, out.units};
}

void split_command_line(const wchar_t* line, wchar_t** arguments, wchar_t* text) {
    SplitWriter out = {arguments, text, 0, 0};
    walk(line, out);
}
