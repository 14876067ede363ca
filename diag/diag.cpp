#include "diag/diag.h"

#include <windows.h>

#include "diag/messages.h"
#include "diag/std_streams.h"

namespace {

constexpr DWORD kFormatFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER  // 0x100
                               | FORMAT_MESSAGE_IGNORE_INSERTS  // 0x200
                               | FORMAT_MESSAGE_FROM_SYSTEM;    // 0x1000
constexpr DWORD kEnglishUnitedStates = 1033;
constexpr DWORD kStatusFatalAppExit = 0x40000015;  // STATUS_FATAL_APP_EXIT

// The fail-fast interrupt with its code in ECX; mingw's headers do not
// provide the intrinsic.
[[noreturn]] inline void fast_fail(unsigned code) {
    __asm__ volatile("int $0x29" : : "c"(code) : "memory");
    __builtin_unreachable();
}


[[noreturn]] void exit_fatal() {
    // The normal process exit: buffered output is flushed.
    exit_process(kFatalExitCode);
}

}  // namespace

void exit_with_message(const char* text) {
    stream_write_text(StdStream::Output, text);
    stream_write_text(StdStream::Output, "\n");
    // Block-buffered when stdout is a file or pipe (the exit flushes it);
    // written through per message when it is a console.
    stream_end_message(StdStream::Output);
    exit_fatal();
}

void print_system_error(const char* text, int32_t code) {
    char* description = nullptr;
    const DWORD length = FormatMessageA(kFormatFlags,
                                        nullptr,                           // no message source
                                        static_cast<DWORD>(code),          // message id
                                        kEnglishUnitedStates,              // language
                                        reinterpret_cast<LPSTR>(&description),  // system allocates
                                        0,                                 // minimum size
                                        nullptr);                          // no inserts
    if (length == 0 || description == nullptr) description = const_cast<char*>(kNoDescription);
    // "<text> ([Error <code>] <description>)\n". The description keeps its
    // own CR LF, so the closing parenthesis starts the next line. The
    // system's buffer is not released: the process ends.
    stream_write_text(StdStream::Error, text);
    stream_write_text(StdStream::Error, " ([Error ");
    stream_write_decimal(StdStream::Error, code);
    stream_write_text(StdStream::Error, "] ");
    stream_write_text(StdStream::Error, description);
    stream_write_text(StdStream::Error, ")\n");
    stream_end_message(StdStream::Error);
}

void exit_with_system_error(const char* text, int32_t code) {
    print_system_error(text, code);
    exit_fatal();
}

namespace {

// "<before><wide text><after>" as one message on standard error.
void print_path_message(const char* before, const wchar_t* path, const char* after) {
    stream_write_text(StdStream::Error, before);
    stream_write_wide(StdStream::Error, path);
    stream_write_text(StdStream::Error, after);
    stream_end_message(StdStream::Error);
}

}  // namespace

void print_missing_import(const char* name) {
    stream_write_text(StdStream::Error, kMissingImportBefore);
    stream_write_text(StdStream::Error, name);
    stream_write_text(StdStream::Error, kMissingImportAfter);
    stream_end_message(StdStream::Error);
}

void exit_open_failed(const wchar_t* path) {
    print_path_message(kOpenFailedBefore, path, kOpenFailedAfter);
    exit_fatal();
}

void exit_unpack_dir_not_owned(const wchar_t* directory) {
    print_path_message(kNotOwnedBefore, directory, kNotOwnedAfter);
    exit_fatal();
}

void abort_expansion_failed(const wchar_t* template_text) {
    print_path_message(kExpansionFailedBefore, template_text, kExpansionFailedAfter);
    abort_process();
}

void abort_process() {
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
        fast_fail(FAST_FAIL_FATAL_APP_EXIT);  // reported as 0xC0000409
    }
    // No fail-fast: hand a non-continuable fault to the system's error
    // reporting, as the C runtime's abort does, then end with 3.
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = kStatusFatalAppExit;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    CONTEXT context = {};
    RtlCaptureContext(&context);
    EXCEPTION_POINTERS pointers = {&record, &context};
    UnhandledExceptionFilter(&pointers);
    // At once: no handlers, and whatever standard output holds is lost.
    ExitProcess(3);
}
