// One test's own corner for whole launches: a new folder under %TEMP%, the
// folder its launches get as their TEMP, and the path its launcher copy goes
// to. Which launcher goes there, with what bundle, is the test's own choice.
#pragma once

#include <string>

struct Workspace {
    std::wstring base;  // "<%TEMP%>\<stem>_<pid>_<n>", new and empty but for the parts below
    std::wstring temp;  // the launches' TEMP
    std::wstring exe;   // where the test puts its launcher
};

struct WorkspaceLayout {
    // `exe` relative to `base`; a folder it names is made.
    std::wstring launcher = L"launcher.exe";
    // The launches' TEMP; empty for "<base>\temp". Made when missing.
    std::wstring temp;
};

// Makes the folders of a new workspace. A `base` that cannot be made fails
// the test, and the workspace then names nothing (every path empty).
Workspace new_workspace(const std::wstring& stem, const WorkspaceLayout& layout = {});
