#include "base/file_facts.h"

bool nothing_at(const wchar_t* path) { return GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; }

HANDLE find_first_entry(const wchar_t* mask, WIN32_FIND_DATAW& found) {
    return FindFirstFileExW(mask,                   // folder and mask
                            FindExInfoBasic,        // no short names
                            &found,                 // first entry
                            FindExSearchNameMatch,  // names only
                            nullptr,                // no filter
                            FIND_FIRST_EX_LARGE_FETCH);
}

HANDLE open_lock_file(const wchar_t* path, DWORD access, DWORD sharing, SECURITY_ATTRIBUTES* security,
                      DWORD disposition) {
    const HANDLE lock = CreateFileW(path,                              // file
                                    access,                            // access
                                    sharing,                           // share mode
                                    security,                          // not inherited
                                    disposition,                       // how to open
                                    FILE_ATTRIBUTE_NORMAL |            // attributes
                                        FILE_FLAG_OPEN_REPARSE_POINT,  // a link as the link
                                    nullptr);                          // no template file
    return lock == INVALID_HANDLE_VALUE ? nullptr : lock;
}
