// The few C library functions the launcher's code and its zstd decoder call,
// for the launcher image alone (the test programs keep their C runtime). The
// heap is the process heap; copies use the string instructions, which current
// processors run at full speed for large blocks.
//
// Built without the compiler's builtins, so that none of these loops is
// turned back into a call of the function it implements.
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

namespace {

// Copies of 1 to 16 bytes without the string instruction's start-up cost:
// two loads and two stores of one width, overlapping in the middle. The
// decoder makes many such short copies of varying length.
template <typename Word>
inline void copy_ends(unsigned char* to, const unsigned char* from, size_t count) {
    Word head;
    Word tail;
    __builtin_memcpy(&head, from, sizeof(Word));
    __builtin_memcpy(&tail, from + count - sizeof(Word), sizeof(Word));
    __builtin_memcpy(to, &head, sizeof(Word));
    __builtin_memcpy(to + count - sizeof(Word), &tail, sizeof(Word));
}

inline void copy_short(unsigned char* to, const unsigned char* from, size_t count) {
    if (count >= 8) {
        copy_ends<uint64_t>(to, from, count);
    } else if (count >= 4) {
        copy_ends<uint32_t>(to, from, count);
    } else if (count >= 2) {
        copy_ends<uint16_t>(to, from, count);
    } else if (count == 1) {
        *to = *from;
    }
}

constexpr size_t kShortCopy = 16;

}  // namespace

extern "C" {

void* malloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void* calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, count * size);
}

void* realloc(void* block, size_t size) {
    if (block == nullptr) return malloc(size);
    if (size == 0) {
        HeapFree(GetProcessHeap(), 0, block);
        return nullptr;
    }
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void free(void* block) {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

void* memcpy(void* destination, const void* source, size_t count) {
    void* result = destination;
    if (count <= kShortCopy) {
        copy_short(static_cast<unsigned char*>(destination), static_cast<const unsigned char*>(source), count);
        return result;
    }
    __asm__ volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(count) : : "memory");
    return result;
}

void* memmove(void* destination, const void* source, size_t count) {
    unsigned char* to = static_cast<unsigned char*>(destination);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    // All loads of a short copy happen before its stores, so it may overlap.
    if (count <= kShortCopy) {
        copy_short(to, from, count);
        return destination;
    }
    if (to <= from || to >= from + count) return memcpy(destination, source, count);
    // Overlapping with the destination above the source: from the end.
    while (count != 0) {
        --count;
        to[count] = from[count];
    }
    return destination;
}

void* memset(void* destination, int value, size_t count) {
    void* result = destination;
    __asm__ volatile("rep stosb" : "+D"(destination), "+c"(count) : "a"(value) : "memory");
    return result;
}

int memcmp(const void* left, const void* right, size_t count) {
    const unsigned char* a = static_cast<const unsigned char*>(left);
    const unsigned char* b = static_cast<const unsigned char*>(right);
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

size_t strlen(const char* text) {
    size_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

size_t wcslen(const wchar_t* text) {
    size_t length = 0;
    while (text[length] != L'\0') ++length;
    return length;
}

wchar_t* wcschr(const wchar_t* text, wchar_t wanted) {
    for (;; ++text) {
        if (*text == wanted) return const_cast<wchar_t*>(text);
        if (*text == L'\0') return nullptr;
    }
}

wchar_t* wcsrchr(const wchar_t* text, wchar_t wanted) {
    const wchar_t* found = nullptr;
    for (;; ++text) {
        if (*text == wanted) found = text;
        if (*text == L'\0') return const_cast<wchar_t*>(found);
    }
}

int wcsncmp(const wchar_t* left, const wchar_t* right, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
        if (left[i] == L'\0') return 0;
    }
    return 0;
}

int wcscmp(const wchar_t* left, const wchar_t* right) { return wcsncmp(left, right, SIZE_MAX); }

}  // extern "C"
