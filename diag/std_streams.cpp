#include "diag/std_streams.h"

#include <windows.h>

#include "launcher/decimal_text.h"

namespace {

// The size a C runtime gives a stream's buffer.
constexpr size_t kStreamBufferSize = 4096;

struct StreamBuffer {
    DWORD handle_id;
    size_t count;
    char bytes[kStreamBufferSize];
};

StreamBuffer g_output = {STD_OUTPUT_HANDLE, 0, {}};
StreamBuffer g_error = {STD_ERROR_HANDLE, 0, {}};

StreamBuffer& buffer_of(StdStream stream) { return stream == StdStream::Output ? g_output : g_error; }

void flush(StreamBuffer& buffer) {
    if (buffer.count == 0) return;
    // A launcher started from a desktop shell has no standard streams: the
    // write fails and the text is dropped, as a C runtime drops it.
    const HANDLE handle = GetStdHandle(buffer.handle_id);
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

void put(StreamBuffer& buffer, char byte) {
    if (buffer.count == kStreamBufferSize) flush(buffer);
    buffer.bytes[buffer.count++] = byte;
}

bool is_console(const StreamBuffer& buffer) {
    // Character devices: a console, or the NUL device, as a C runtime's
    // terminal test sees them.
    return GetFileType(GetStdHandle(buffer.handle_id)) == FILE_TYPE_CHAR;
}

}  // namespace

void stream_write(StdStream stream, const char* bytes, size_t count) {
    StreamBuffer& buffer = buffer_of(stream);
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\n') put(buffer, '\r');
        put(buffer, bytes[i]);
    }
}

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
    StreamBuffer& buffer = buffer_of(stream);
    if (stream == StdStream::Error || is_console(buffer)) flush(buffer);
}

void stream_flush_output() { flush(g_output); }

void exit_process(uint32_t code) {
    flush(g_error);
    flush(g_output);
    ExitProcess(code);
}
