#include "base/wide_text.h"

#include <stdlib.h>

#include "diag/diag.h"

wchar_t* duplicate_wide(const wchar_t* text) {
    size_t length = 0;
    while (text[length] != L'\0') ++length;
    wchar_t* copy = static_cast<wchar_t*>(malloc((length + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return nullptr;
    for (size_t i = 0; i <= length; ++i) copy[i] = text[i];
    return copy;
}

void copy_wide_bounded(wchar_t* destination, const wchar_t* source, uint64_t capacity) {
    uint64_t written = 0;
    // Forward, one character at a time: the source may lie further along in
    // the same buffer (a shift towards its start).
    for (; source[written] != L'\0'; ++written) {
        if (written + 2 > capacity) abort_process();  // the character and a terminator
        destination[written] = source[written];
    }
    if (written + 1 > capacity) abort_process();
    destination[written] = L'\0';
}

void append_wide_bounded(wchar_t* destination, const wchar_t* source, uint64_t capacity) {
    uint64_t length = 0;
    while (length < capacity && destination[length] != L'\0') ++length;
    if (length >= capacity) abort_process();  // no terminator inside the buffer
    copy_wide_bounded(destination + length, source, capacity - length);
}

bool append_wide_if_fits(wchar_t* destination, const wchar_t* source, uint64_t capacity) {
    const size_t used = wcslen(destination), more = wcslen(source);
    if (used + more + 1 > capacity) return false;
    for (size_t i = 0; i <= more; ++i) destination[used + i] = source[i];
    return true;
}
