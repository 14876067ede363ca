// The console launcher's feedback: "Unpacking <product>… 37%" on standard
// error, rewritten in place at the cursor, and erased before the
// application starts, so its first line starts clean. Only the console's
// own calls of the kernel library: no window library is loaded for it.
#include <windows.h>

#include "base/wide_text.h"
#include "common/decimal_text.h"
#include "feedback/feedback_threads.h"
#include "launcher/build_settings.h"

namespace {

constexpr DWORD kUpdateMilliseconds = 100;
// "Unpacking ", the product name, "… ", "100%" and the terminator.
constexpr size_t kLineCapacity = kProductNameCapacity + 24;
constexpr size_t kPercentCapacity = 8;

// The line for `percent`, cut to fit within `columns` - 1 characters so it
// never wraps (a wrap at the bottom row would scroll the start away); a
// surrogate pair is never cut in half. Returns its length.
DWORD make_line(wchar_t* line, int percent, SHORT columns) {
    wchar_t digits[kPercentCapacity];
    format_decimal(percent, digits, kPercentCapacity);
    copy_wide_bounded(line, L"Unpacking ", kLineCapacity);
    append_wide_bounded(line, product_name(), kLineCapacity);
    append_wide_bounded(line, L"\u2026 ", kLineCapacity);
    append_wide_bounded(line, digits, kLineCapacity);
    append_wide_bounded(line, L"%", kLineCapacity);
    size_t length = wcslen(line);
    const size_t room = columns > 1 ? static_cast<size_t>(columns) - 1 : 0;
    if (length > room) {
        length = room;
        if (length > 0 && line[length - 1] >= 0xD800 && line[length - 1] <= 0xDBFF) --length;
        line[length] = L'\0';
    }
    return static_cast<DWORD>(length);
}

// Console cells from `from` to `to`, row by row.
DWORD cells_between(COORD from, COORD to, SHORT columns) {
    const LONG cells = (static_cast<LONG>(to.Y) - from.Y) * columns + (static_cast<LONG>(to.X) - from.X);
    return cells > 0 ? static_cast<DWORD>(cells) : 0;
}

}  // namespace

DWORD WINAPI console_line_thread(void*) {
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleScreenBufferInfo(console, &screen)) return 0;
    const COORD start = screen.dwCursorPosition;
    const SHORT columns = screen.dwSize.X;
    wchar_t line[kLineCapacity];
    DWORD written_cells = 0;
    int shown = -1;  // nothing shown yet
    while (!g_feedback.close_requested) {
        const int percent = static_cast<int>(feedback_percent());
        if (percent > shown) {
            const DWORD length = make_line(line, percent, columns);
            DWORD written = 0;
            SetConsoleCursorPosition(console, start);
            WriteConsoleW(console, line, length, &written, nullptr);
            // The cells the line took, whatever width its characters have.
            if (GetConsoleScreenBufferInfo(console, &screen)) {
                const DWORD cells = cells_between(start, screen.dwCursorPosition, columns);
                if (cells > written_cells) written_cells = cells;
            }
            shown = percent;
        }
        WaitForSingleObject(g_feedback.wake, kUpdateMilliseconds);
    }
    // Blanks over every cell the line took, and the cursor back where it
    // found it.
    DWORD blanked = 0;
    FillConsoleOutputCharacterW(console, L' ', written_cells, start, &blanked);
    SetConsoleCursorPosition(console, start);
    return 0;
}
