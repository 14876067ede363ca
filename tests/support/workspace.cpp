/*
 * Lays out the folders for one test's launches and returns their paths; nothing here removes them
 * again.
 */
#include "tests/support/workspace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"

Workspace new_workspace(const std::wstring& stem, const WorkspaceLayout& layout) {
    Workspace workspace;
    workspace.base = make_fresh_folder(temp_folder(), stem);
    if (workspace.base.empty()) {
        ADD_FAILURE() << "cannot make a workspace folder for " << narrow(stem) << " in %TEMP% (error " << GetLastError()
                      << ")";
        return {};
    }
    workspace.temp = layout.temp.empty() ? workspace.base + L"\\temp" : layout.temp;
    // A failure is not reported here.
    CreateDirectoryW(workspace.temp.c_str(), nullptr);  // a given TEMP may exist already
    workspace.exe = workspace.base + L"\\" + layout.launcher;
    // A launcher of apps\a.exe gets <base>\apps made, while a bare file name has no backslash and
    // needs no folder. CreateDirectoryW makes one level per call.
    const size_t folder_end = layout.launcher.rfind(L'\\');
    if (folder_end != std::wstring::npos) {
        const std::wstring launcher_folder = workspace.base + L"\\" + layout.launcher.substr(0, folder_end);
        CreateDirectoryW(launcher_folder.c_str(), nullptr);
    }
    return workspace;
}
