// The current process token's user or owner, as a copy the test can keep.
#pragma once

#include <windows.h>

struct Sid {
    BYTE bytes[SECURITY_MAX_SID_SIZE];
    PSID get() const { return const_cast<BYTE*>(bytes); }
};

// `kind` is TokenUser or TokenOwner.
inline Sid token_sid(TOKEN_INFORMATION_CLASS kind) {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[512];
    DWORD size = 0;
    GetTokenInformation(token, kind, buffer, sizeof buffer, &size);
    CloseHandle(token);
    PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner;
    Sid copy;
    CopySid(sizeof copy.bytes, copy.get(), sid);
    return copy;
}
