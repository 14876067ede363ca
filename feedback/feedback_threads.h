// Inside feedback/: what the decoder's check shares with the thread that
// shows the feedback. Reached from two threads through this one static
// record, because the decoder's check takes no context argument.
#pragma once

#include <windows.h>

struct FeedbackShared {
    // Set by commit_to_start: the window closes, the console line goes.
    volatile bool close_requested;
    // Wakes the console line's thread for its last write (an event), so the
    // start waits for the erasing and not for the next update.
    HANDLE wake;
};

extern FeedbackShared g_feedback;

// The share of the bundle decoded so far, 0 to 100, from the counts the
// decoder publishes. A decoding started again (after a store that could not
// be built) starts from 0: the threads show only a share that has grown.
unsigned feedback_percent();

// The user's Cancel: wins unless the start has been committed. True when it
// won.
bool request_cancel();

// The threads: each returns when its feedback has gone or could not be
// shown. A failure of theirs never fails the launch.
DWORD WINAPI progress_window_thread(void*);
DWORD WINAPI console_line_thread(void*);
