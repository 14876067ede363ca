// What a parent shows while it unpacks: the windowed launcher a small window
// with the application's icon, a progress bar and Cancel; the console
// launcher one line on standard error. Shown only once an unpack has run
// for a while and has a while to go; before that nothing of it exists, so
// a short unpack makes no thread and loads nothing.
#pragma once

#include <stdint.h>

#include "launcher/flavour.h"

enum class FeedbackKind { None, Window, ConsoleLine };

// The progress window's class, by which a test finds the window of one
// process.
constexpr wchar_t kProgressWindowClass[] = L"QavrinOnefileProgress";

// How long an unpack runs before anything is shown, and how much longer it
// must still be expected to take for the feedback to be worth showing.
constexpr uint64_t kFeedbackDelayMilliseconds = 800;
constexpr uint64_t kFeedbackWorthMilliseconds = 1000;

// What a parent that is about to unpack may show, decided once. None when
// the build turned it off; for the windowed flavour, when the caller asked
// for a hidden start (STARTF_USESHOWWINDOW with SW_HIDE) or the process runs
// in session 0, which has no interactive desktop; for the console flavour,
// when standard error is no console (a pipe or a file) or the variable CI
// is set.
FeedbackKind choose_feedback(LauncherFlavour flavour);

// Before the unpack: notes its start and has the decoder check after each
// block whether the feedback is due. Nothing for None.
void arm_feedback(FeedbackKind kind);

// The rule the decoder's check applies: at least kFeedbackDelayMilliseconds
// have passed, and at the pace so far (compressed bytes `read` of `total`
// in `elapsed` milliseconds) the rest takes at least
// kFeedbackWorthMilliseconds. Nothing read yet counts as a long way to go.
bool feedback_due(uint64_t elapsed, uint64_t read, uint64_t total);

// True once the user has cancelled the run; the decoder has then stopped
// (or stops at its next block) and the caller ends the run as cancelled.
bool run_cancelled();

// Right before the application starts (a child, a program, or this process
// in place): false when a Cancel came first, and the caller ends the run as
// cancelled. True when the start has won: a Cancel is ignored from now on,
// the window is asked to close (it stays until it has been up at least
// kFeedbackLeastShownMilliseconds, on its own thread, without holding up
// the start), and the console line has been erased when this returns.
bool commit_to_start();
constexpr uint64_t kFeedbackLeastShownMilliseconds = 400;
