// Each reporting operation, run in a real second process: the exact bytes on
// the exact stream and the full exit code.
#include <gtest/gtest.h>
#include <stdio.h>
#include <windows.h>

#include "diag/diag.h"
#include "diag/std_streams.h"
#include "launcher/state.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_roles.h"

ONEFILE_TEST_ROLE(exit_with_message) {
    stream_write_text(StdStream::Output, "buffered before ");  // flushed by the normal exit
    exit_with_message("Error, couldn't find attached data header.");
}
ONEFILE_TEST_ROLE(exit_with_system_error) {
    exit_with_system_error("Error, couldn't launch child", static_cast<int32_t>(_wtoi(argv[0])));
}
// argv: the path of the file that could not be opened.
ONEFILE_TEST_ROLE(exit_open_failed) {
    exit_open_failed(argv[0]);
}
ONEFILE_TEST_ROLE(abort_expansion_failed) {
    abort_expansion_failed(L"{TEMP}\\onefile_{PID}_{TIME}");
}
ONEFILE_TEST_ROLE(abort_process) {
    stream_write_text(StdStream::Output, "never flushed");
    stream_write_text(StdStream::Error, "before ");
    stream_end_message(StdStream::Error);
    abort_process();
}
ONEFILE_TEST_ROLE(crash) {
    volatile int* nothing = nullptr;
    return *nothing;
}

namespace {

std::string system_description(DWORD code) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                                 FORMAT_MESSAGE_FROM_SYSTEM,
                             nullptr, code, 1033, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = n ? std::string(text, n) : std::string();
    LocalFree(text);
    return result;
}

// What text mode does to the bytes a program writes.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

TEST(Diagnostics, PlainMessageGoesToStdoutWithOneLineBreakAndExitCode2) {
    ProcessResult run = run_self_role(L"exit_with_message");
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.out, "buffered before Error, couldn't find attached data header.\r\n");
    EXPECT_EQ(run.err, "");
}

TEST(Diagnostics, SystemErrorLineKeepsTheDescriptionsOwnLineBreak) {
    for (DWORD code : {2ul, 5ul, 193ul}) {
        SCOPED_TRACE(code);
        std::string description = system_description(code);
        ASSERT_FALSE(description.empty());
        ProcessResult run = run_self_role(L"exit_with_system_error", {std::to_wstring(code)});
        EXPECT_EQ(run.exit_code, 2u);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, crlf("Error, couldn't launch child ([Error " + std::to_string(code) + "] " +
                                description + ")\n"));
        // The closing parenthesis starts the line after the description.
        EXPECT_EQ(run.err.substr(run.err.size() - 3), ")\r\n");
    }
}

TEST(Diagnostics, SystemErrorWithoutDescriptionStillHasTheLinesShape) {
    const DWORD unknown = 0x2345FEDC;
    ASSERT_TRUE(system_description(unknown).empty());
    ProcessResult run = run_self_role(L"exit_with_system_error", {std::to_wstring(unknown)});
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.err, crlf("Error, couldn't launch child ([Error " + std::to_string(static_cast<long>(unknown)) +
                            "] No description is available for this error code.\r\n)\n"));
}

TEST(Diagnostics, OpenFailureNamesTheFullPathOnStderr) {
    ProcessResult run = run_self_role(L"exit_open_failed", {L"C:\\unpack\\sub dir\\file.dll"});
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error, failed to open 'C:\\unpack\\sub dir\\file.dll' for writing.\r\n");

    // Narrowed as the default locale does: code units up to 0xFF keep their
    // value as one byte, any other becomes '?'; the line stays whole.
    run = run_self_role(L"exit_open_failed", {L"C:\\u\\caf\u00E9\\\u6587\U0001F600.dll"});
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.err, "Error, failed to open 'C:\\u\\caf\xE9\\???.dll' for writing.\r\n");
}

TEST(Diagnostics, ExpansionFailureNamesTheTemplateThenAborts) {
    ProcessResult run = run_self_role(L"abort_expansion_failed");
    EXPECT_EQ(run.exit_code, 0xC0000409u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME}'.\r\n");
}

TEST(Diagnostics, AbortEndsWithFailFastStatusAndFlushesNothing) {
    ProcessResult run = run_self_role(L"abort_process");
    EXPECT_EQ(run.exit_code, 0xC0000409u);
    EXPECT_EQ(run.out, "");          // buffered standard output is lost
    EXPECT_EQ(run.err, "before ");   // and writes nothing of its own
}

TEST(TestPrefix, CrashingProgramEndsWithItsExceptionCode) {
    ProcessResult run = run_self_role(L"crash");
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0xC0000005u);
}

TEST(TestPrefix, NoDriveReachesTheHostRoot) {
    // Every drive letter that exists must not be the host's "/": Wine shows
    // the host root as a drive whose root holds the host's own top folders.
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        wchar_t root[] = {letter, L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) continue;
        SCOPED_TRACE(narrow(root));
        std::wstring probe = std::wstring(root) + L"proc\\self";
        std::wstring probe2 = std::wstring(root) + L"etc\\passwd";
        std::wstring probe3 = std::wstring(root) + L"usr\\bin";
        int hits = (GetFileAttributesW(probe.c_str()) != INVALID_FILE_ATTRIBUTES) +
                   (GetFileAttributesW(probe2.c_str()) != INVALID_FILE_ATTRIBUTES) +
                   (GetFileAttributesW(probe3.c_str()) != INVALID_FILE_ATTRIBUTES);
        EXPECT_LT(hits, 2) << "drive maps the host root";
    }
}
