// The ground every end-to-end test stands on: a work folder of its own beside
// the test program (work\<test name>_<pid>_<n>), the test application's main
// library as bytes, copies of a launcher built without a bundle carrying
// bundles the test makes, and a check at the end that no launch the test
// recorded left its unpack folder in %TEMP%.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/bundle_writer.h"

class LaunchTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A copy of `base` (a launcher the build put beside the test program) at
    // work_\<relative_path>, its folder made, carrying `entries` unless
    // `bundle` is false.
    std::wstring copy_launcher(const std::wstring& base, const std::wstring& relative_path,
                               const std::vector<BundleEntry>& entries, bool bundle = true);

    std::wstring work_;
    std::string app_;             // apps\e2e_app.dll
    std::vector<DWORD> parents_;  // launches whose unpack folder must be gone at the end
};
