// Deciding what a run may show, the decoder's check whether it is due, and
// the race between the user's Cancel and the application's start.
#include "feedback/feedback.h"

#include <windows.h>

#include "feedback/feedback_threads.h"
#include "launcher/build_settings.h"
#include "launcher/environment.h"
#include "launcher/state.h"

FeedbackShared g_feedback;

namespace {

// How long the start waits for the console line to be erased. A console in
// the middle of a selection holds every write; the application is not held
// up for it for long.
constexpr DWORD kEraseWaitMilliseconds = 1000;

// The decoder's check, read on the main thread only.
struct FeedbackClock {
    FeedbackKind kind;
    ULONGLONG started;
    // The thread that shows it, once there is one; never closed, as it may
    // outlive the start (a window that has not been up long enough).
    HANDLE thread;
};

FeedbackClock g_clock;

bool hidden_start() {
    STARTUPINFOW startup;
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 && startup.wShowWindow == SW_HIDE;
}

bool in_session_zero() {
    DWORD session = 0;
    // Services run there, with no desktop a user could see.
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
}

bool error_stream_is_console() {
    DWORD mode = 0;
    // Fails for a pipe, a file and a missing handle alike.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

// Called after every decode call while nothing is shown yet.
void check_feedback_due() {
    const UnpackProgress& progress = g_state.progress;
    if (!feedback_due(GetTickCount64() - g_clock.started, progress.compressed_read, progress.compressed_total)) {
        return;
    }
    // Checked no more, whatever follows: a thread that cannot be made means
    // the unpack goes on without feedback.
    g_state.progress.after_block = nullptr;
    if (g_clock.kind == FeedbackKind::ConsoleLine) {
        g_feedback.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (g_feedback.wake == nullptr) return;
    }
    g_clock.thread = CreateThread(nullptr,  // not inherited
                                  0,        // the image's stack size
                                  g_clock.kind == FeedbackKind::Window ? progress_window_thread : console_line_thread,
                                  nullptr,   // no argument: g_feedback
                                  0,         // runs at once
                                  nullptr);  // id not needed
}

}  // namespace

FeedbackKind choose_feedback(LauncherFlavour flavour) {
    if (progress_feedback() == ProgressFeedback::Off) return FeedbackKind::None;
    if (flavour == LauncherFlavour::Windowed) {
        return hidden_start() || in_session_zero() ? FeedbackKind::None : FeedbackKind::Window;
    }
    // A line rewritten in place is noise in a log.
    if (!error_stream_is_console() || env_get("CI") != nullptr) return FeedbackKind::None;
    return FeedbackKind::ConsoleLine;
}

void arm_feedback(FeedbackKind kind) {
    if (kind == FeedbackKind::None) return;
    g_clock.kind = kind;
    g_clock.started = GetTickCount64();
    g_state.progress.after_block = check_feedback_due;
}

bool feedback_due(uint64_t elapsed, uint64_t read, uint64_t total) {
    if (elapsed < kFeedbackDelayMilliseconds) return false;
    if (read == 0) return true;
    if (read >= total) return false;
    // The rest at the pace so far: elapsed * (total - read) / read, compared
    // without dividing. Far from overflowing: hours of milliseconds times a
    // 4 GiB resource.
    return elapsed * (total - read) >= kFeedbackWorthMilliseconds * read;
}

unsigned feedback_percent() {
    const uint64_t total = g_state.progress.compressed_total;
    const uint64_t read = g_state.progress.compressed_read;
    if (total == 0) return 0;
    return static_cast<unsigned>((read >= total ? total : read) * 100 / total);
}

bool request_cancel() {
    return InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&g_state.progress.course),
                                      static_cast<LONG>(RunCourse::Cancelled),
                                      static_cast<LONG>(RunCourse::Open)) == static_cast<LONG>(RunCourse::Open);
}

bool run_cancelled() {
    return g_state.progress.course == static_cast<int32_t>(RunCourse::Cancelled);
}

bool commit_to_start() {
    g_state.progress.after_block = nullptr;
    const LONG before =
        InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&g_state.progress.course),
                                   static_cast<LONG>(RunCourse::Committed), static_cast<LONG>(RunCourse::Open));
    if (before == static_cast<LONG>(RunCourse::Cancelled)) return false;
    if (g_clock.thread == nullptr) return true;
    g_feedback.close_requested = true;
    if (g_clock.kind == FeedbackKind::ConsoleLine) {
        SetEvent(g_feedback.wake);
        // The application's first line starts on a clean line.
        WaitForSingleObject(g_clock.thread, kEraseWaitMilliseconds);
    }
    return true;
}
