// Windows' access check, played in a test program under Wine. While an
// AccessModelScope lives, every file open, creation, link, rename, deletion,
// attribute change and listing this program makes (the launcher's code
// linked into it included) is first judged by tests/support/access_model.h
// against the list its object would have on Windows, and refused with
// ERROR_ACCESS_DENIED (STATUS_ACCESS_DENIED for NtCreateFile) where Windows
// would refuse it. Wine itself keeps no lists, so without the scope an open
// that asks for more than a list grants succeeds here.
//
// The lists are the ones objects got when they were made under the scope:
// the descriptor passed to the call, else what the folder passes on. An
// object the scope did not see made is taken to have inherited from its
// folder, and a folder above everything the scope knows is taken for a
// profile folder (tests/support/access_model.h). Objects are known by their
// file id, so every hard link of a file shares its list, as on Windows.
//
// What the system's own calls open on their way is modelled where the
// system opens more than the caller asked for: CreateHardLinkW opens the
// existing file for attribute writing (as the system's kernel library is
// known to), MoveFileExW and DeleteFileW open for deletion. A change made
// through a handle (attributes, a rename, a deletion) needs the handle to
// have been opened for it, which Wine does not check for attributes, so the
// model does. Only one scope at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

class ImportPatch;

class AccessModelScope {
public:
    // `elevated`: the token is an elevated administrator's (Administrators
    // enabled, high level); pair it with the launcher's own elevation seam.
    explicit AccessModelScope(bool elevated = false);
    ~AccessModelScope();
    AccessModelScope(const AccessModelScope&) = delete;
    AccessModelScope& operator=(const AccessModelScope&) = delete;

    // False when a call the model needs is not imported by this program:
    // the scope would check nothing there.
    bool active() const { return active_; }

    // While one lives, nothing is judged: for what a test does in the place
    // of someone Windows would let do it (an administrator damaging a
    // store, a tidy-up).
    class Unchecked {
    public:
        Unchecked();
        ~Unchecked();
        Unchecked(const Unchecked&) = delete;
        Unchecked& operator=(const Unchecked&) = delete;
    };

    // Every refusal so far, one line each: the call, the path and the
    // access it asked for.
    std::vector<std::wstring> denials() const;

private:
    std::vector<std::unique_ptr<ImportPatch>> patches_;
    bool active_ = false;
};

// The denials joined for a failure message.
std::string describe_denials(const AccessModelScope& scope);
