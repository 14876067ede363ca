// The windowed launcher's feedback: a small window with the application's
// icon, "Starting <product>…", a progress bar with its percentage, and
// Cancel. Plain window and drawing calls, bound at run time from System32
// on the window's own thread, so the image imports nothing new and the
// decoder never waits for a paint.
#include <windows.h>

#include "base/late_bound.h"
#include "base/wide_text.h"
#include "common/decimal_text.h"
#include "feedback/feedback.h"
#include "feedback/feedback_threads.h"
#include "launcher/build_settings.h"

namespace {

// Layout in pixels at 96 dots per inch, scaled to the window's own.
constexpr int kBaseDpi = 96;
constexpr int kClientWidth = 380;
constexpr int kClientHeight = 124;
constexpr int kMargin = 16;
constexpr int kIconSize = 32;
// 16 + 32 + 14 = 62: the label and the bar share this left edge, to the right of the icon.
constexpr int kTextLeft = kMargin + kIconSize + 14;
constexpr int kTextHeight = 22;
constexpr int kBarTop = 46;
constexpr int kBarHeight = 18;
constexpr int kPercentWidth = 44;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 28;
// The timer is how the window learns of progress and of the close request: the main thread only
// sets shared values and posts nothing, so either is noticed at the next tick.
constexpr UINT kTimerMilliseconds = 50;
constexpr UINT_PTR kTimerId = 1;
// Must differ from IDCANCEL, the button's id, because lay_out finds both controls by their ids.
constexpr int kStaticId = 100;
constexpr size_t kTextCapacity = kProductNameCapacity + 16;
constexpr size_t kPercentCapacity = 8;
// The icon resource the build writes (RT_GROUP_ICON 1).
constexpr WORD kIconResource = 1;

// Bound once, on the window's thread, before the window exists; the window
// procedure only reads it.
struct WindowApi {
    // decltype takes only the type and calling convention of each function. Its operand is never
    // evaluated, so naming the function here adds no import.
    decltype(&RegisterClassExW) register_class;
    decltype(&CreateWindowExW) create_window;
    decltype(&DestroyWindow) destroy_window;
    decltype(&ShowWindow) show_window;
    decltype(&GetMessageW) get_message;
    decltype(&IsDialogMessageW) is_dialog_message;
    decltype(&TranslateMessage) translate_message;
    decltype(&DispatchMessageW) dispatch_message;
    decltype(&DefWindowProcW) default_procedure;
    decltype(&PostQuitMessage) post_quit_message;
    decltype(&SetTimer) set_timer;
    decltype(&InvalidateRect) invalidate_rect;
    decltype(&BeginPaint) begin_paint;
    decltype(&EndPaint) end_paint;
    decltype(&FillRect) fill_rect;
    decltype(&FrameRect) frame_rect;
    decltype(&DrawTextW) draw_text;
    decltype(&DrawIconEx) draw_icon;
    decltype(&LoadImageW) load_image;
    decltype(&GetSysColorBrush) system_brush;
    decltype(&GetSystemMetrics) system_metrics;
    decltype(&SendMessageW) send_message;
    decltype(&SetWindowPos) set_window_pos;
    decltype(&MoveWindow) move_window;
    decltype(&GetDlgItem) dialog_item;
    decltype(&AdjustWindowRectEx) adjust_window_rect;
    decltype(&SystemParametersInfoW) system_parameters;
    decltype(&CreateFontIndirectW) create_font;
    decltype(&SelectObject) select_object;
    decltype(&DeleteObject) delete_object;
    decltype(&SetBkMode) set_background_mode;
    decltype(&SetTextColor) set_text_color;
    decltype(&GetSysColor) system_color;
    // Newer systems only; without them the window is laid out at 96 dpi.
    decltype(&SetThreadDpiAwarenessContext) set_thread_dpi_awareness;
    decltype(&GetDpiForWindow) dpi_for_window;
};

// The window's own state, touched on the window's thread only.
struct ProgressWindow {
    HWND window;
    HICON icon;
    HFONT font;
    // Every scaled() call reads this, so it is set before the first window is made; at 0 all sizes
    // would come out as 0.
    int dpi;
    // The share drawn last. After the start only tick changes it, and only upwards.
    unsigned percent;
    ULONGLONG shown_at;
};

// Both records are static because the window procedure is handed no pointer to them. They start as
// zeros, so the font and the icon count as absent until they are made.
WindowApi g_api;
ProgressWindow g_window;

// False as soon as a library or a required function is missing; the thread then returns without a
// window and the unpack goes on unseen.
bool load_window_api(WindowApi& api) {
    const HMODULE user = load_system_library(L"user32.dll");
    const HMODULE gdi = load_system_library(L"gdi32.dll");
    if (user == nullptr || gdi == nullptr) return false;
    // The results of these two lookups are ignored on purpose: the functions are optional, and the
    // thread tests each pointer before it calls through it.
    look_up(user, "SetThreadDpiAwarenessContext", &api.set_thread_dpi_awareness);
    look_up(user, "GetDpiForWindow", &api.dpi_for_window);
    return look_up(user, "RegisterClassExW", &api.register_class) &&
           look_up(user, "CreateWindowExW", &api.create_window) &&
           look_up(user, "DestroyWindow", &api.destroy_window) && look_up(user, "ShowWindow", &api.show_window) &&
           look_up(user, "GetMessageW", &api.get_message) &&
           look_up(user, "IsDialogMessageW", &api.is_dialog_message) &&
           look_up(user, "TranslateMessage", &api.translate_message) &&
           look_up(user, "DispatchMessageW", &api.dispatch_message) &&
           look_up(user, "DefWindowProcW", &api.default_procedure) &&
           look_up(user, "PostQuitMessage", &api.post_quit_message) && look_up(user, "SetTimer", &api.set_timer) &&
           look_up(user, "InvalidateRect", &api.invalidate_rect) && look_up(user, "BeginPaint", &api.begin_paint) &&
           look_up(user, "EndPaint", &api.end_paint) && look_up(user, "FillRect", &api.fill_rect) &&
           look_up(user, "FrameRect", &api.frame_rect) && look_up(user, "DrawTextW", &api.draw_text) &&
           look_up(user, "DrawIconEx", &api.draw_icon) && look_up(user, "LoadImageW", &api.load_image) &&
           look_up(user, "GetSysColorBrush", &api.system_brush) &&
           look_up(user, "GetSystemMetrics", &api.system_metrics) &&
           look_up(user, "SendMessageW", &api.send_message) && look_up(user, "SetWindowPos", &api.set_window_pos) &&
           look_up(user, "MoveWindow", &api.move_window) && look_up(user, "GetDlgItem", &api.dialog_item) &&
           look_up(user, "AdjustWindowRectEx", &api.adjust_window_rect) &&
           look_up(user, "SystemParametersInfoW", &api.system_parameters) &&
           look_up(user, "GetSysColor", &api.system_color) && look_up(gdi, "CreateFontIndirectW", &api.create_font) &&
           look_up(gdi, "SelectObject", &api.select_object) && look_up(gdi, "DeleteObject", &api.delete_object) &&
           look_up(gdi, "SetBkMode", &api.set_background_mode) && look_up(gdi, "SetTextColor", &api.set_text_color);
}

// MulDiv rounds to the nearest pixel: 380 at 144 dpi gives 570, and 62 at 120 dpi (77.5) gives 78.
int scaled(int pixels) {
    return MulDiv(pixels, g_window.dpi, kBaseDpi);
}

// Scales the edges, not the width, so that neighbours still meet after rounding. At 120 dpi the
// bar's right edge is scaled(320) = 400, just where the percentage begins; scaling left and width
// apart would give 78 + 323 = 401, an overlap of one pixel.
RECT scaled_rect(int left, int top, int width, int height) {
    return {scaled(left), scaled(top), scaled(left + width), scaled(top + height)};
}

// From 62 to 320 at 96 dpi, 258 wide: what the margin, the text's left edge and the percentage
// leave over.
RECT bar_rect() {
    return scaled_rect(kTextLeft, kBarTop, kClientWidth - kMargin - kTextLeft - kPercentWidth, kBarHeight);
}

RECT percent_rect() {
    return scaled_rect(kClientWidth - kMargin - kPercentWidth, kBarTop, kPercentWidth, kBarHeight);
}

// The dialog font of the system at the window's dpi (the metrics come at the
// system's; a thread aware of its own dpi scales them itself).
void make_font() {
    // A change of dpi comes through here again, so the font made for the old dpi is released
    // first.
    if (g_window.font != nullptr) g_api.delete_object(g_window.font);
    g_window.font = nullptr;
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    // On failure the font stays null: the controls then fall back to the system font, and paint
    // keeps the one already in the device context.
    if (!g_api.system_parameters(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return;
    metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, g_window.dpi, kBaseDpi);
    g_window.font = g_api.create_font(&metrics.lfMessageFont);
}

// Places the two controls and sets the window's size for its dpi.
void lay_out(HWND window, bool resize) {
    make_font();
    const HWND text = g_api.dialog_item(window, kStaticId);
    const HWND button = g_api.dialog_item(window, IDCANCEL);
    const WPARAM font = reinterpret_cast<WPARAM>(g_window.font);
    g_api.send_message(text, WM_SETFONT, font, TRUE);
    g_api.send_message(button, WM_SETFONT, font, TRUE);
    const RECT line = scaled_rect(kTextLeft, kMargin, kClientWidth - kMargin - kTextLeft, kTextHeight);
    g_api.move_window(text, line.left, line.top, line.right - line.left, line.bottom - line.top, TRUE);
    const RECT cancel = scaled_rect(kClientWidth - kMargin - kButtonWidth, kClientHeight - kMargin - kButtonHeight,
                                    kButtonWidth, kButtonHeight);
    g_api.move_window(button, cancel.left, cancel.top, cancel.right - cancel.left, cancel.bottom - cancel.top, TRUE);
    // False on a change of dpi, where the window has just been given the rectangle the system
    // suggested; sizing and centring it again would move it away from there.
    if (!resize) return;
    RECT frame = {0, 0, scaled(kClientWidth), scaled(kClientHeight)};
    // The same style create_progress_window uses. The frame is computed from it, so if the two
    // differ the client area no longer has the intended size.
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    g_api.adjust_window_rect(&frame, style, FALSE, 0);
    // The adjusted rectangle starts at negative coordinates, as the frame grows outwards from the
    // client area, so the size is the difference of the edges.
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // In the middle of the primary monitor's work area.
    RECT work = {0, 0, g_api.system_metrics(SM_CXSCREEN), g_api.system_metrics(SM_CYSCREEN)};
    // If this fails, the whole screen set above remains as the area to centre in.
    g_api.system_parameters(SPI_GETWORKAREA, 0, &work, 0);
    g_api.set_window_pos(window, nullptr, work.left + (work.right - work.left - width) / 2,
                         work.top + (work.bottom - work.top - height) / 2, width, height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
}

// Draws the icon, the bar and the percentage from g_window alone; the label and the button are
// child windows and paint themselves.
void paint(HWND window) {
    PAINTSTRUCT painting;
    const HDC dc = g_api.begin_paint(window, &painting);
    if (dc == nullptr) return;
    if (g_window.icon != nullptr) {
        g_api.draw_icon(dc, scaled(kMargin), scaled(kMargin), g_window.icon, scaled(kIconSize), scaled(kIconSize), 0,
                        nullptr, DI_NORMAL);
    }
    const RECT bar = bar_rect();
    g_api.frame_rect(dc, &bar, g_api.system_brush(COLOR_BTNSHADOW));
    RECT inside = {bar.left + 1, bar.top + 1, bar.right - 1, bar.bottom - 1};
    // At 96 dpi the inside runs from 63 to 319, 256 wide. 37 percent of it is 94.72, rounded to
    // 95, so the filled part ends at 158 and the rest starts there: the two fills meet without a
    // gap, and at 0 or 100 one of them is empty.
    const int filled = inside.left + MulDiv(inside.right - inside.left, static_cast<int>(g_window.percent), 100);
    RECT done = {inside.left, inside.top, filled, inside.bottom};
    RECT rest = {filled, inside.top, inside.right, inside.bottom};
    g_api.fill_rect(dc, &done, g_api.system_brush(COLOR_HIGHLIGHT));
    g_api.fill_rect(dc, &rest, g_api.system_brush(COLOR_WINDOW));
    wchar_t text[kPercentCapacity];
    // One place is held back for the percent sign appended next; "100%" with its terminator takes
    // 5 of the 8.
    format_decimal(g_window.percent, text, kPercentCapacity - 1);
    append_wide_bounded(text, L"%", kPercentCapacity);
    RECT place = percent_rect();
    const HGDIOBJ old_font = g_window.font != nullptr ? g_api.select_object(dc, g_window.font) : nullptr;
    g_api.set_background_mode(dc, TRANSPARENT);
    g_api.set_text_color(dc, g_api.system_color(COLOR_BTNTEXT));
    g_api.draw_text(dc, text, -1, &place, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The old font goes back before painting ends, because a font still selected into a device
    // context cannot be deleted, and make_font deletes this one when the dpi changes.
    if (old_font != nullptr) g_api.select_object(dc, old_font);
    g_api.end_paint(window, &painting);
}

// Cancel, the close box and Esc alike. Once the application's start has
// won, the window is closing anyway and the click is ignored.
void cancel(HWND window) {
    // request_cancel succeeds only while the run is still open. Destroying the window then ends
    // the message loop and this thread, while the decoder's side learns of the Cancel from the
    // shared course value.
    if (request_cancel()) g_api.destroy_window(window);
}

// Runs on every timer message. A close request waits until the window has had its least time on
// screen: shown at 1000 and asked to close at 1100, it goes at the first tick from 1400 on.
void tick(HWND window) {
    if (g_feedback.close_requested && GetTickCount64() - g_window.shown_at >= kFeedbackLeastShownMilliseconds) {
        g_api.destroy_window(window);
        return;
    }
    const unsigned percent = feedback_percent();
    // A decoding started again counts from 0, so the bar holds its place until the new share
    // passes the old one.
    if (percent <= g_window.percent) return;
    g_window.percent = percent;
    const RECT bar = bar_rect();
    const RECT place = percent_rect();
    // Bar and percentage share top and height, so one rectangle covers both and the icon is left
    // alone. The background is erased with it, because the digits are drawn transparently and
    // would otherwise pile up on the old ones.
    const RECT both = {bar.left, bar.top, place.right, place.bottom};
    g_api.invalidate_rect(window, &both, TRUE);
}

// Some messages arrive while the window is still being created, before g_window.window is set, so
// the handlers use the handle they are passed.
LRESULT CALLBACK progress_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_PAINT:
            paint(window);
            return 0;
        case WM_TIMER:
            tick(window);
            return 0;
        case WM_COMMAND:
            if (LOWORD(wparam) == IDCANCEL) cancel(window);
            return 0;
        // Not left to the default procedure, which would destroy the window even when the Cancel
        // had lost to the start.
        case WM_CLOSE:
            cancel(window);
            return 0;
        case WM_DPICHANGED: {
            // Comes before lay_out, which takes every size and the font's height from it.
            g_window.dpi = HIWORD(wparam);
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            g_api.set_window_pos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                                 suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            lay_out(window, false);
            g_api.invalidate_rect(window, nullptr, TRUE);
            return 0;
        }
        case WM_DESTROY:
            // Makes get_message return 0, which ends the loop and with it the thread. Cancel and
            // the close after the start both end this way.
            g_api.post_quit_message(0);
            return 0;
        default:
            return g_api.default_procedure(window, message, wparam, lparam);
    }
}

// Null when the icon cannot be loaded: the class then shows the system's default icon, and paint
// leaves the place empty.
HICON load_icon(HINSTANCE instance, int size) {
    return static_cast<HICON>(
        g_api.load_image(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

// Makes the window hidden and its controls without a size; lay_out places them once the real dpi
// is known. Null on any failure.
HWND create_progress_window(HINSTANCE instance) {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = progress_window_procedure;
    window_class.hInstance = instance;
    window_class.hIcon = load_icon(instance, g_api.system_metrics(SM_CXICON));
    window_class.hIconSm = load_icon(instance, g_api.system_metrics(SM_CXSMICON));
    window_class.hCursor = nullptr;
    // A system colour stands in for a brush here only with 1 added, so that colour number 0 is not
    // taken for no brush.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kProgressWindowClass;
    if (g_api.register_class(&window_class) == 0) return nullptr;
    const HWND window = g_api.create_window(0,                                        // extended style: not topmost
                                            kProgressWindowClass,                     // class
                                            product_name(),                           // title
                                            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,  // not visible yet
                                            CW_USEDEFAULT, CW_USEDEFAULT,             // placed by lay_out
                                            scaled(kClientWidth), scaled(kClientHeight),
                                            nullptr,   // no owner: a window of its own
                                            nullptr,   // no menu
                                            instance,  // this executable
                                            nullptr);  // no creation data
    if (window == nullptr) return nullptr;
    wchar_t text[kTextCapacity];
    copy_wide_bounded(text, L"Starting ", kTextCapacity);
    append_wide_bounded(text, product_name(), kTextCapacity);
    append_wide_bounded(text, L"\u2026", kTextCapacity);
    // SS_NOPREFIX shows an ampersand in the product name as it is, instead of underlining the next
    // letter; SS_ENDELLIPSIS shortens a name too long for the label.
    const HWND label = g_api.create_window(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | SS_NOPREFIX | SS_ENDELLIPSIS,
                                           0, 0, 0, 0, window, reinterpret_cast<HMENU>(kStaticId), instance, nullptr);
    const HWND button =
        g_api.create_window(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0,
                            0, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDCANCEL)), instance, nullptr);
    if (label == nullptr || button == nullptr) {
        // Destroying the parent takes along whichever control was made.
        g_api.destroy_window(window);
        return nullptr;
    }
    return window;
}

}  // namespace

// The order matters: functions are bound before any call, the dpi awareness is set before the
// window it applies to, and the window is laid out before it is shown. Each early return ends only
// this thread, never the launch.
DWORD WINAPI progress_window_thread(void*) {
    WindowApi& api = g_api;
    if (!load_window_api(api)) return 0;
    // This thread's windows only: the application, which may share this
    // process (in place), keeps the awareness its own manifest gives it.
    if (api.set_thread_dpi_awareness != nullptr &&
        api.set_thread_dpi_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) == nullptr) {
        // Null from the first call means the system did not accept the newer context, so the older
        // per-monitor one is tried.
        api.set_thread_dpi_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
    }
    // A provisional value for creating the window; its real dpi can be asked for only once it
    // exists.
    g_window.dpi = kBaseDpi;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const HWND window = create_progress_window(instance);
    if (window == nullptr) return 0;
    g_window.window = window;
    if (api.dpi_for_window != nullptr) {
        const UINT dpi = api.dpi_for_window(window);
        if (dpi != 0) g_window.dpi = static_cast<int>(dpi);
    }
    g_window.icon = load_icon(instance, scaled(kIconSize));
    // Taken before the first paint, so the bar opens at the share already reached and not at 0.
    g_window.percent = feedback_percent();
    lay_out(window, true);
    // Without the timer the window would never see progress or the request to close, so it is
    // given up before it is shown.
    if (api.set_timer(window, kTimerId, kTimerMilliseconds, nullptr) == 0) {
        api.destroy_window(window);
        return 0;
    }
    // SW_SHOWNORMAL: the first window of a process takes the caller's show
    // state instead (a start asked to be minimised stays minimised).
    api.show_window(window, SW_SHOWNORMAL);
    // Set before the loop starts, and timer messages are delivered only from the loop, so tick
    // never reads an unset time.
    g_window.shown_at = GetTickCount64();
    MSG message;
    // Above 0 also leaves the loop on -1, the call's error value, which a plain test for nonzero
    // would take for a message.
    while (api.get_message(&message, nullptr, 0, 0) > 0) {
        // Esc and Enter reach Cancel as in a dialog.
        if (api.is_dialog_message(window, &message)) continue;
        api.translate_message(&message);
        api.dispatch_message(&message);
    }
    return 0;
}
