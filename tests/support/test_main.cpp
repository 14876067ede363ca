// Entry of every Windows-side test program: either a helper role (see
// test_roles.h) or the GoogleTest run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <map>
#include <string>

#include "tests/support/test_roles.h"

namespace {
std::map<std::wstring, TestRoleFunction>& roles() {
    static std::map<std::wstring, TestRoleFunction> table;
    return table;
}
}  // namespace

bool register_test_role(const wchar_t* name, TestRoleFunction function) {
    roles()[name] = function;
    return true;
}

int main(int argc, char** argv) {
    // A program that crashes on purpose must end with its exception code, not
    // wait for a debugger. Processes started from here inherit the mode.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    int wide_argc = 0;
    wchar_t** wide_argv = CommandLineToArgvW(GetCommandLineW(), &wide_argc);
    if (wide_argv && wide_argc >= 3 && wcscmp(wide_argv[1], L"--role") == 0) {
        auto found = roles().find(wide_argv[2]);
        if (found == roles().end()) return 250;
        return found->second(wide_argc - 3, wide_argv + 3);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
