// Many launches of one launcher file at the same moment: each must unpack
// into a folder of its own, see only its own arguments, end with its own
// exit code, and leave nothing behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/hardening/hardening_support.h"
#include "tests/support/bundle_writer.h"
#include "tests/support/temp_tree.h"

namespace {

constexpr int kLaunchesAtOnce = 16;
constexpr int kRounds = 4;
// Codes run from 1000 to 1063 over the four rounds, so no two launches share one and none equals 0
// or the launcher's fatal code 2.
constexpr uint32_t kFirstExitCode = 1000;
constexpr size_t kDataFileSize = 300000;

// Both fields stay empty when the output does not have the expected form, so the token comparison
// in the test then fails.
struct TokenReport {
    std::string token;
    std::wstring module;
};

// "token=<text>\nmodule=<path>\n" from the application.
TokenReport parse_token_report(const std::string& out) {
    TokenReport report;
    const size_t token_end = out.find('\n');
    const size_t module_start = out.find("module=");
    if (out.rfind("token=", 0) != 0 || token_end == std::string::npos || module_start == std::string::npos) {
        return report;
    }
    // For "token=round0-launch3\n" the newline is at 20, so 14 characters are taken from offset 6,
    // the length of "token=".
    report.token = out.substr(6, token_end - 6);
    // Without a closing newline this is npos, and the count below is still large enough for substr
    // to take the rest of the text.
    const size_t module_end = out.find('\n', module_start);
    report.module = widen(out.substr(module_start + 7, module_end - module_start - 7));
    return report;
}

}  // namespace

TEST(ConcurrentLaunches, SixteenAtOnceEachRunInItsOwnFolderWithItsOwnCodeAndOutput) {
    const std::wstring base = make_private_folder(L"concurrent");
    ASSERT_FALSE(base.empty());
    const std::wstring temp = base + L"\\temp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    const std::wstring exe = base + L"\\launcher.exe";
    // A data file after the library, so the unpacking takes long enough for
    // the launches to overlap.
    ASSERT_TRUE(make_launcher_with_bundle(exe, make_bundle({{L"hardening_app.dll", hardening_app_library()},
                                                            {L"data\\payload.bin", std::string(kDataFileSize, 'p')}})));

    // Kept across rounds, so a folder name that comes back in a later round also counts as shared.
    std::set<std::wstring> folders_seen;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Sized before any thread starts and not resized afterwards: each thread writes only its
        // own element, so no lock is needed.
        std::vector<ProcessResult> results(kLaunchesAtOnce);
        std::vector<std::string> tokens(kLaunchesAtOnce);
        std::vector<uint32_t> codes(kLaunchesAtOnce);
        // Manual-reset and unsignalled: one SetEvent releases every waiting thread, and one that
        // gets there late passes too. An auto-reset event would let a single thread through and
        // the joins would hang.
        HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kLaunchesAtOnce; ++i) {
            tokens[i] = "round" + std::to_string(round) + "-launch" + std::to_string(i);
            // Set before the thread that reads it exists. Round 2, launch 5 gets 1000 + 2 * 16 + 5
            // = 1037.
            codes[i] = kFirstExitCode + round * kLaunchesAtOnce + i;
            // The index is captured by value because the loop goes on changing it; the rest may be
            // references since the joins come before the end of the round.
            threads.emplace_back([&, i] {
                WaitForSingleObject(start, INFINITE);
                results[i] = launch(exe, {L"token", widen(tokens[i]), std::to_wstring(codes[i])},
                                    with_temp_folder(temp));
            });
        }
        SetEvent(start);
        for (auto& thread : threads) thread.join();
        CloseHandle(start);

        for (int i = 0; i < kLaunchesAtOnce; ++i) {
            SCOPED_TRACE(tokens[i]);
            const ProcessResult& run = results[i];
            ASSERT_TRUE(run.started) << "start error " << run.start_error;
            EXPECT_FALSE(run.timed_out);
            EXPECT_EQ(run.exit_code, codes[i]);
            EXPECT_EQ(run.err, "");
            const TokenReport report = parse_token_report(run.out);
            EXPECT_EQ(report.token, tokens[i]) << run.out;
            // Its own folder, named after its own parent process.
            const std::wstring folder = folder_of(report.module);
            EXPECT_EQ(report.module, folder + L"\\hardening_app.dll");
            EXPECT_EQ(folder_of(folder), temp);
            const std::wstring own_prefix = L"onefile_" + std::to_wstring(run.process_id) + L"_";
            // The + 1 skips the backslash after the temporary folder. The underscore that ends the
            // prefix keeps process 12 from matching a folder of process 123.
            EXPECT_EQ(folder.substr(temp.size() + 1).rfind(own_prefix, 0), 0u) << narrow(folder);
            EXPECT_TRUE(folders_seen.insert(folder).second) << "shared folder " << narrow(folder);
        }
        EXPECT_EQ(names_in(temp), std::vector<std::wstring>{}) << "left behind after the round";
    }
    delete_tree_for_tests(base);
}
