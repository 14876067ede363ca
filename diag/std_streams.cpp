#include "diag/std_streams.h"

#include <windows.h>

#include "common/decimal_text.h"

namespace {

// The size a C runtime gives a stream's buffer.
constexpr size_t kStreamBufferSize = 4096;

struct StreamBuffer {
    size_t count;
    char bytes[kStreamBufferSize];
};

// All zero at the start, so the buffers take no room in the file.
StreamBuffer g_output;
StreamBuffer g_error;

StreamBuffer& buffer_of(StdStream stream) { return stream == StdStream::Output ? g_output : g_error; }

// Set once by stream_keep_error_handle, possibly on another thread than the
// one that writes: read and written whole, as a pointer.
void* volatile g_kept_error = nullptr;

HANDLE handle_of(StdStream stream) {
    if (stream == StdStream::Error) {
        const HANDLE kept = InterlockedCompareExchangePointer(&g_kept_error, nullptr, nullptr);
        if (kept != nullptr) return kept;
    }
    return GetStdHandle(stream == StdStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

void flush(StdStream stream) {
    StreamBuffer& buffer = buffer_of(stream);
    if (buffer.count == 0) return;
    // A launcher started from a desktop shell has no standard streams: the
    // write fails and the text is dropped, as a C runtime drops it.
    const HANDLE handle = handle_of(stream);
    size_t done = 0;
    while (done < buffer.count) {
        DWORD written = 0;
        if (!WriteFile(handle, buffer.bytes + done, static_cast<DWORD>(buffer.count - done), &written, nullptr) ||
            written == 0) {
            break;
        }
        done += written;
    }
    buffer.count = 0;
}

void put(StdStream stream, char byte) {
    StreamBuffer& buffer = buffer_of(stream);
    if (buffer.count == kStreamBufferSize) flush(stream);
    buffer.bytes[buffer.count++] = byte;
}

bool is_console(StdStream stream) {
    // Character devices: a console, or the NUL device, as a C runtime's
    // terminal test sees them.
    return GetFileType(handle_of(stream)) == FILE_TYPE_CHAR;
}

// Appends bytes of a message; each line feed becomes CR LF.
void stream_write(StdStream stream, const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\n') put(stream, '\r');
        put(stream, bytes[i]);
    }
}

}  // namespace

void stream_write_text(StdStream stream, const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    stream_write(stream, text, length);
}

void stream_write_wide(StdStream stream, const wchar_t* text) {
    for (; *text != L'\0'; ++text) {
        const char byte = *text <= 0xFF ? static_cast<char>(*text) : '?';
        stream_write(stream, &byte, 1);
    }
}

void stream_write_decimal(StdStream stream, int64_t value) {
    char digits[24];
    stream_write(stream, digits, format_decimal(value, digits, sizeof digits));
}

void stream_end_message(StdStream stream) {
    if (stream == StdStream::Error || is_console(stream)) flush(stream);
}

void stream_flush_output() { flush(StdStream::Output); }

void stream_keep_error_handle() {
    InterlockedExchangePointer(&g_kept_error, GetStdHandle(STD_ERROR_HANDLE));
}

void exit_process(uint32_t code) {
    flush(StdStream::Error);
    flush(StdStream::Output);
    ExitProcess(code);
}
