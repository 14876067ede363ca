// A test program can run itself again with a helper role, so a test gets a
// real second process without another binary:
//
//   ONEFILE_TEST_ROLE(sleep_a_second) { Sleep(1000); return 0; }
//   ... run_self_role(L"sleep_a_second") ...
//
// The role receives the arguments after its name and its return value is the
// process exit code.
#pragma once

#include <wchar.h>

using TestRoleFunction = int (*)(int argc, wchar_t** argv);

bool register_test_role(const wchar_t* name, TestRoleFunction function);

#define ONEFILE_TEST_ROLE(name)                                                        \
    static int test_role_##name(int argc, wchar_t** argv);                              \
    static const bool test_role_registered_##name =                                     \
        register_test_role(L## #name, test_role_##name);                                \
    static int test_role_##name([[maybe_unused]] int argc, [[maybe_unused]] wchar_t** argv)
