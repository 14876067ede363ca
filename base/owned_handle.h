// A handle closed in exactly one place: where its owner goes out of scope.
// Move-only; release() hands the handle on to an owner that keeps it longer
// (a field of the state record, another thread). Both "no handle" values of
// the system (null from most calls, INVALID_HANDLE_VALUE from CreateFileW)
// count as empty.
#pragma once

#include <windows.h>

struct OwnedHandle {
    HANDLE handle = nullptr;

    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE owned) : handle(owned) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& other) : handle(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) {
        if (this != &other) {
            close();
            handle = other.release();
        }
        return *this;
    }
    ~OwnedHandle() { close(); }

    bool valid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle; }
    HANDLE release() {
        const HANDLE given = handle;
        handle = nullptr;
        return given;
    }
    void close() {
        if (valid()) CloseHandle(handle);
        handle = nullptr;
    }
};
