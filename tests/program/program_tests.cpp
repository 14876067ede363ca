// Launchers of ordinary programs: the parent unpacks and starts the program
// itself, with the caller's command line, folder, handles and the hand-over
// variables, in the job, and ends with the program's code. Held against
// Debian's zstd CLI started directly (the same bytes out, the same messages,
// the same exit codes), and against small programs of the tests' own for
// what zstd cannot show.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/import_walk.h"
#include "tests/support/app_text.h"
#include "tests/support/bundle_writer.h"
#include "tests/support/process_runner.h"
#include "tests/support/quoting_cases.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"

namespace {

// Starts launchers built beside the test program and checks what their caller can see: exit code,
// output, messages and the folders left behind. Most tests build a quoted command line, run it to
// its end and compare the key=value report of the packed program, read into a map, with what they
// passed in. Tests that act while a launch is running use StartedLaunch and wait for a ready file
// that the program writes. The Ctrl+C test goes through the console_host role, which works in a
// console of its own and reports through a result file. The fixtures collect launcher process ids,
// and TearDown uses them to find run folders that were not removed.
constexpr uint32_t kFatalExit = 2;
constexpr DWORD kLaunchTimeoutMs = 60000;
constexpr char kMissingHelperLine[] =
    "the application needs program_helper.dll, which is not in the bundle and not on this system\r\n";

using Facts = std::map<std::string, std::string>;

// `name` relative to the test program's folder, as a full path without "..".
std::wstring beside_tests(const std::wstring& name) {
    const std::wstring joined = test_program_folder() + L"\\" + name;
    wchar_t full[MAX_PATH];
    // On success the result is the length without the terminator; for a buffer that is too small
    // it is the size needed. A value of MAX_PATH or more therefore means nothing usable was
    // written, and the joined path is returned as it is.
    const DWORD length = GetFullPathNameW(joined.c_str(), MAX_PATH, full, nullptr);
    return length == 0 || length >= MAX_PATH ? joined : std::wstring(full, length);
}

// The executable goes in as argument 0, quoted like the rest, so a path with spaces still splits
// as one argument.
std::wstring command_of(const std::wstring& exe, const std::vector<std::wstring>& arguments) {
    std::wstring command = quote_argument(exe);
    for (const std::wstring& argument : arguments) command += L" " + quote_argument(argument);
    return command;
}

ProcessResult run(const std::wstring& exe, const std::vector<std::wstring>& arguments, ProcessOptions options = {}) {
    return run_process(command_of(exe, arguments), options);
}

// Splits each line at its first '=' only, so "arg1=a=b" gives arg1 the value "a=b". Lines without
// '=' are skipped, a last line without a line feed still counts, and a repeated key keeps its last
// value. Tests read the map with [], so a fact that was not reported compares as an empty string.
Facts facts_of(const std::string& text) {
    Facts facts;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t equals = line.find('=');
        if (equals != std::string::npos) facts[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return facts;
}

// As the test program escapes a fact: one line, backslashes doubled.
std::string escaped(const std::wstring& text) { return narrow(escaped_fact(text)); }

uint16_t pe_subsystem(const std::wstring& path) {
    const std::string bytes = read_whole_file(path);
    if (bytes.size() < 0x40) return 0;
    // The four bytes at 0x3C of the DOS header give the offset of the PE signature. From there 4
    // bytes of signature and 20 of file header lead to the optional header, where the subsystem
    // sits at offset 68 in both 32-bit and 64-bit images. With headers at 0x80 the value is read
    // at 128 + 24 + 68 = 220. A file too short for this gives 0, which matches neither subsystem
    // the tests expect.
    const uint32_t headers = *reinterpret_cast<const uint32_t*>(bytes.data() + 0x3C);
    if (headers + 24 + 70 > bytes.size()) return 0;
    return *reinterpret_cast<const uint16_t*>(bytes.data() + headers + 24 + 68);
}

HANDLE inheritable_file(const std::wstring& path, bool write) {
    // The TRUE marks the handle as inheritable, without which a child process could not use it as
    // a standard stream. The caller owns the handle and closes it.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
}

// Runs `exe` with standard input from the file `in` and standard output into
// the file `out`.
ProcessResult run_through_files(const std::wstring& exe, const std::vector<std::wstring>& arguments,
                                const std::wstring& in, const std::wstring& out) {
    ProcessOptions options;
    options.stdin_handle = inheritable_file(in, false);
    options.stdout_handle = inheritable_file(out, true);
    ProcessResult result = run(exe, arguments, options);
    // Closed before returning, so that the output file is no longer held open for writing here
    // when the test reads it back.
    CloseHandle(options.stdin_handle);
    CloseHandle(options.stdout_handle);
    return result;
}

DWORD process_id_in(const std::wstring& path) {
    const std::string text = read_whole_file(path);
    // 0 means "not yet". The program creates this file without sharing and closes it after
    // writing, so a reader cannot catch half a number.
    return text.empty() ? 0 : static_cast<DWORD>(std::stoul(text));
}

// Polls for up to 600 * 50 ms = 30 seconds. The 0 returned after that makes a following
// OpenProcess fail, so callers notice it as a null handle.
DWORD wait_for_process_id_in(const std::wstring& path) {
    for (int waited = 0; waited < 600; ++waited) {
        if (const DWORD id = process_id_in(path)) return id;
        Sleep(50);
    }
    return 0;
}

// TRUE tells the system the event is dealt with, so the default handler, which would end this
// process, is not reached.
BOOL WINAPI survive_the_event(DWORD) { return TRUE; }

// A launch that runs while the test goes on: its process id is known at
// once (run_process reports it only at the end).
struct StartedLaunch {
    HANDLE process = nullptr;
    DWORD id = 0;

    StartedLaunch(const std::wstring& exe, const std::vector<std::wstring>& arguments) {
        // Must be a modifiable string: CreateProcessW is allowed to write into the command line it
        // is given.
        std::wstring command = command_of(exe, arguments);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        // On failure process stays null and id 0. A constructor cannot use ASSERT, so each test
        // checks process itself.
        if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &info)) {
            return;
        }
        CloseHandle(info.hThread);
        process = info.hProcess;
        id = info.dwProcessId;
    }
    // Ends a launch that is still running, for instance after a failed ASSERT, so that it does not
    // sit waiting for a go file that nobody will write. The object owns the process handle, which
    // is why copying is deleted.
    ~StartedLaunch() {
        if (process == nullptr) return;
        if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) TerminateProcess(process, 0xDEAD);
        CloseHandle(process);
    }
    StartedLaunch(const StartedLaunch&) = delete;
    StartedLaunch& operator=(const StartedLaunch&) = delete;

    // Gives 0xDEAD when the launch does not end in time; the process is then left running for the
    // destructor to kill.
    uint32_t wait() {
        if (WaitForSingleObject(process, kLaunchTimeoutMs) != WAIT_OBJECT_0) return 0xDEAD;
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        return code;
    }
};

}  // namespace

// A process that leaves console events to the system, to compare with.
ONEFILE_TEST_ROLE(await_event) {
    // Normally cut short by the Ctrl+C that console_host sends. If no event arrives, the host
    // gives up on it after 10 seconds and ends it with code 1, so the 96 is not reached there.
    Sleep(kLaunchTimeoutMs);
    return 96;
}

//   --role console_host <result file> <ready file> <launcher> <args...>
// Starts the launcher in this console as a shell does, waits until the
// program has written its process id, sends Ctrl+C to the console and
// writes what became of the launcher, the program and a process that left
// the event to the system.
ONEFILE_TEST_ROLE(console_host) {
    if (argc < 3) return 3;
    const std::wstring result_file = argv[0], ready_file = argv[1];
    // Set before anything is started, because the Ctrl+C sent below reaches this process too.
    // Handler functions are not inherited, so the launcher and the reference process keep their
    // own handling.
    SetConsoleCtrlHandler(survive_the_event, TRUE);
    std::vector<std::wstring> arguments(argv + 3, argv + argc);
    std::wstring command = command_of(argv[2], arguments);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION launcher = {};
    // Creation flags stay 0 so that the launcher shares this console and process group. A new
    // process group would start with Ctrl+C disabled.
    if (!CreateProcessW(argv[2], command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &launcher)) {
        return 4;
    }
    CloseHandle(launcher.hThread);
    Facts facts;
    facts["pid"] = std::to_string(launcher.dwProcessId);
    // Waiting for the ready file also orders the test: in handle-events mode the program installs
    // its handler before it writes its id, so the event cannot arrive too early. The handle is
    // opened while the program lives, which keeps its exit code readable after it has ended.
    HANDLE program = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 wait_for_process_id_in(ready_file));
    facts["program_seen"] = program != nullptr ? "1" : "0";

    std::wstring reference_command = quote_argument(self_path()) + L" --role await_event";
    // Zeroed, so that hProcess is still null below if the reference process could not be started.
    PROCESS_INFORMATION reference = {};
    if (CreateProcessW(nullptr, reference_command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &reference)) {
        CloseHandle(reference.hThread);
        Sleep(500);  // until it has attached to the console
    }
    // Group 0 addresses every process attached to this console: the host, the launcher, the
    // program and the reference.
    facts["delivered"] = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? "1" : "0";

    const bool ended = WaitForSingleObject(launcher.hProcess, kLaunchTimeoutMs) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(launcher.hProcess, 0xDEAD);
    DWORD code = 0;
    // After the forced end above this reads 0xDEAD; the "ended" fact tells that case apart from a
    // real exit code.
    GetExitCodeProcess(launcher.hProcess, &code);
    facts["ended"] = ended ? "1" : "0";
    facts["exit"] = std::to_string(code);
    CloseHandle(launcher.hProcess);
    if (program != nullptr) {
        // A wait of zero only asks whether the program has already ended. It must not outlive the
        // launcher, so no extra time is given.
        facts["program_gone"] = WaitForSingleObject(program, 0) == WAIT_OBJECT_0 ? "1" : "0";
        GetExitCodeProcess(program, &code);
        facts["program_exit"] = std::to_string(code);
        CloseHandle(program);
    }
    if (reference.hProcess != nullptr) {
        if (WaitForSingleObject(reference.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(reference.hProcess, 1);
        GetExitCodeProcess(reference.hProcess, &code);
        facts["reference_exit"] = std::to_string(code);
        CloseHandle(reference.hProcess);
    }
    std::string text;
    for (const auto& [key, value] : facts) text += key + "=" + value + "\n";
    // Written last. If the host gives up earlier, the test finds no facts and fails on
    // "delivered".
    write_file(result_file, text);
    return 0;
}

namespace {

class ProgramLaunch : public testing::Test {
protected:
    // Runs after a failed ASSERT as well. Each id must belong to a launcher that has ended by
    // then, since a running one still has its folder.
    void TearDown() override {
        for (DWORD parent : launches_) EXPECT_FALSE(has_unpack_folder_of(parent)) << "left by launch " << parent;
    }

    // Runs a launcher and remembers it, so that the test checks it left
    // nothing in %TEMP%.
    ProcessResult launch(const std::wstring& exe, const std::vector<std::wstring>& arguments,
                         const ProcessOptions& options = {}) {
        ProcessResult result = run(exe, arguments, options);
        // These are EXPECTs because ASSERT cannot be used in a function that returns a value; the
        // test still gets the result to look at.
        EXPECT_TRUE(result.started) << "error " << result.start_error;
        EXPECT_FALSE(result.timed_out);
        if (result.started) launches_.push_back(result.process_id);
        return result;
    }

    // Tests that start a launcher without launch() have to add its process id here themselves, or
    // its leftovers go unchecked.
    std::vector<DWORD> launches_;
};

// The packed zstd and the plain one side by side, with a scratch folder for each test. Only the
// packed one is recorded in launches_, as the plain one is no launcher.
class ZstdProgram : public ProgramLaunch {
protected:
    void SetUp() override {
        packed_ = beside_tests(L"zstd-packed.exe");
        plain_ = beside_tests(PLAIN_ZSTD);
        // Stops here when a build product is missing, instead of in a comparison further on.
        ASSERT_TRUE(is_file(packed_));
        ASSERT_TRUE(is_file(plain_));
    }

    // Runs the packed CLI and the plain one with the same arguments: the
    // caller sees the same output, messages and exit code from both.
    ProcessResult same_as_plain(const std::vector<std::wstring>& arguments) {
        const ProcessResult packed = launch(packed_, arguments);
        const ProcessResult plain = run(plain_, arguments);
        EXPECT_EQ(packed.exit_code, plain.exit_code);
        EXPECT_EQ(packed.out, plain.out);
        EXPECT_EQ(packed.err, plain.err);
        return packed;
    }

    std::wstring packed_;
    std::wstring plain_;
    ScratchFolder scratch_{L"zstd_program"};
};

}  // namespace

TEST_F(ZstdProgram, CompressesAndDecompressesThroughFilesLikeThePlainProgram) {
    const std::wstring input = scratch_.path() + L"\\input data.bin";
    // 3 MiB of pattern and 1 MiB of a single repeated letter, 4 MiB in all. The space in the file
    // name also makes each command line depend on quoting.
    const std::string bytes = pattern_bytes(3 << 20, 11) + std::string(1 << 20, 'z');
    ASSERT_TRUE(write_file(input, bytes));
    const std::wstring packed_zst = scratch_.path() + L"\\packed.zst", plain_zst = scratch_.path() + L"\\plain.zst";
    ASSERT_EQ(launch(packed_, {L"-q", L"-f", input, L"-o", packed_zst}).exit_code, 0u);
    ASSERT_EQ(run(plain_, {L"-q", L"-f", input, L"-o", plain_zst}).exit_code, 0u);
    EXPECT_EQ(read_whole_file(packed_zst), read_whole_file(plain_zst));

    const std::wstring restored = scratch_.path() + L"\\restored.bin";
    // The packed program decompresses its own output, so together with the comparison above both
    // directions are covered.
    ASSERT_EQ(launch(packed_, {L"-d", L"-q", L"-f", packed_zst, L"-o", restored}).exit_code, 0u);
    EXPECT_TRUE(read_whole_file(restored) == bytes);
}

TEST_F(ZstdProgram, CompressesAndDecompressesThroughStandardInputAndOutput) {
    const std::wstring input = scratch_.path() + L"\\in.bin", compressed = scratch_.path() + L"\\in.zst",
                       restored = scratch_.path() + L"\\out.bin", plain_compressed = scratch_.path() + L"\\plain.zst";
    // Every byte value, line feeds and CR LF pairs included, so a text-mode
    // stream anywhere on the way would show.
    std::string bytes = pattern_bytes(1 << 20, 5);
    // Every third step adds CR LF, the others the low byte of i. As 256 leaves remainder 1 when
    // divided by 3, a value skipped in one round of 256 comes in the next: byte 0 is replaced at i
    // = 0 but added at i = 256. The 16 rounds thus contain all 256 values.
    for (int i = 0; i < 4096; ++i) bytes += i % 3 == 0 ? "\r\n" : std::string(1, static_cast<char>(i));
    ASSERT_TRUE(write_file(input, bytes));

    const ProcessResult packed = run_through_files(packed_, {L"-q", L"-c"}, input, compressed);
    // run_through_files does not go through launch(), so the id is recorded by hand.
    launches_.push_back(packed.process_id);
    ASSERT_EQ(packed.exit_code, 0u) << packed.err;
    ASSERT_EQ(run_through_files(plain_, {L"-q", L"-c"}, input, plain_compressed).exit_code, 0u);
    EXPECT_EQ(read_whole_file(compressed), read_whole_file(plain_compressed));

    const ProcessResult back = run_through_files(packed_, {L"-d", L"-q", L"-c"}, compressed, restored);
    launches_.push_back(back.process_id);
    ASSERT_EQ(back.exit_code, 0u) << back.err;
    EXPECT_TRUE(read_whole_file(restored) == bytes);
}

TEST_F(ZstdProgram, VersionCorruptInputAndQuotedArgumentsMatchThePlainProgram) {
    const ProcessResult version = same_as_plain({L"--version"});
    EXPECT_EQ(version.exit_code, 0u);
    EXPECT_NE(version.out.find("Zstandard CLI"), std::string::npos) << version.out;

    const std::wstring corrupt = scratch_.path() + L"\\corrupt.zst";
    // Begins with the magic number of a zstd frame, so the input is recognised as zstd and the
    // failure comes from what follows it.
    ASSERT_TRUE(write_file(corrupt, "\x28\xB5\x2F\xFD this is no frame at all"));
    const ProcessResult damaged = same_as_plain({L"-d", L"-q", L"-f", corrupt, L"-o", scratch_.path() + L"\\x"});
    // The exact code is left to the comparison inside same_as_plain; this only makes sure that
    // both did not succeed.
    EXPECT_NE(damaged.exit_code, 0u);

    // zstd names each file it cannot open, as its own start-up code split
    // the command line: the same names from both means the same arguments.
    for (const QuotingCase& c : quoting_cases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> arguments = {L"-t"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        same_as_plain(arguments);
    }
}

TEST_F(ZstdProgram, SixteenRunsAtOnceEachCompressTheirOwnInput) {
    constexpr int kRuns = 16;
    std::vector<std::string> inputs(kRuns);
    std::vector<ProcessResult> results(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        // Size and seed differ for each run, so output that ended up with the wrong run would
        // show. Run 3, for example, gets 203000 bytes with seed 103.
        inputs[i] = pattern_bytes(200000 + 1000 * i, 100 + i);
        ASSERT_TRUE(write_file(scratch_.path() + L"\\in" + std::to_wstring(i), inputs[i]));
    }
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            const std::wstring in = scratch_.path() + L"\\in" + std::to_wstring(i);
            ProcessOptions options;
            // Three minutes for each run, because sixteen launches share the machine.
            options.timeout_ms = 180000;
            // Calls run() and not launch(): launch() appends to launches_, which must not happen
            // from several threads at once. Each thread writes only its own element of results,
            // and the ids are added after the join.
            results[i] = run(packed_, {L"-q", L"-f", in, L"-o", in + L".zst"}, options);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(results[i].started);
        launches_.push_back(results[i].process_id);
        EXPECT_EQ(results[i].exit_code, 0u) << results[i].err;
        const std::wstring in = scratch_.path() + L"\\in" + std::to_wstring(i);
        // Decompressed by the plain program, so that an error in the packed one cannot cancel
        // itself out.
        ASSERT_EQ(run(plain_, {L"-d", L"-q", L"-f", in + L".zst", L"-o", in + L".back"}).exit_code, 0u);
        EXPECT_TRUE(read_whole_file(in + L".back") == inputs[i]);
    }
}

TEST_F(ProgramLaunch, TheFlavourFollowsTheProgramUnlessTheBuildOverridesIt) {
    EXPECT_EQ(pe_subsystem(beside_tests(L"program-console.exe")), IMAGE_SUBSYSTEM_WINDOWS_CUI);
    EXPECT_EQ(pe_subsystem(beside_tests(L"program-windowed.exe")), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(pe_subsystem(beside_tests(L"program-forced-windows.exe")), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(pe_subsystem(beside_tests(L"zstd-packed.exe")), IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

TEST_F(ProgramLaunch, TheProgramSeesTheCallersCommandLineFolderAndHandOverVariables) {
    ScratchFolder folder(L"caller folder \u00fc");
    wchar_t short_dir[MAX_PATH];
    const std::wstring launcher_dir = test_program_folder();
    // The launcher hands its folder over in short form, so the expected value is put through the
    // same conversion.
    const DWORD short_length = GetShortPathNameW(launcher_dir.c_str(), short_dir, MAX_PATH);
    for (const wchar_t* name : {L"program-console.exe", L"program-windowed.exe"}) {
        SCOPED_TRACE(narrow(name));
        const std::wstring exe = beside_tests(name);
        // Argument 0 as the caller typed it: not even a path to the file.
        const std::wstring command = L"as-typed report \"two words\" tail\\";
        ProcessOptions options;
        // Argument 0 names no file here, so the executable to start has to be given separately.
        options.application = exe;
        options.current_directory = folder.path();
        const ProcessResult typed = run_process(command, options);
        launches_.push_back(typed.process_id);
        ASSERT_EQ(typed.exit_code, 0u) << typed.err;
        Facts facts = facts_of(typed.out);
        EXPECT_EQ(facts["cmdline"], escaped(command));
        EXPECT_EQ(facts["argc"], "4");
        EXPECT_EQ(facts["arg0"], "as-typed");
        EXPECT_EQ(facts["arg2"], "two words");
        EXPECT_EQ(facts["arg3"], escaped(L"tail\\"));
        EXPECT_EQ(facts["cwd"], escaped(folder.path()));
        EXPECT_EQ(facts["QAVRIN_ONEFILE_PARENT"], std::to_string(typed.process_id));
        EXPECT_EQ(facts["QAVRIN_ORIGINAL_ARGV0"], "as-typed");
        EXPECT_EQ(facts["QAVRIN_ONEFILE_DIRECTORY"], escaped(std::wstring(short_dir, short_length)));
        // The two checks together mean a non-empty string of digits: the first finds a digit, the
        // second finds nothing else.
        EXPECT_NE(facts["QAVRIN_ONEFILE_START"].find_first_of("0123456789"), std::string::npos);
        EXPECT_EQ(facts["QAVRIN_ONEFILE_START"].find_first_not_of("0123456789"), std::string::npos);
        // Started from the run folder of this launch, by its own name.
        const std::string module = facts["module"];
        EXPECT_NE(module.find("onefile_" + std::to_string(typed.process_id) + "_"), std::string::npos) << module;
        // The launcher files are named with a hyphen and the programs inside them with an
        // underscore, so the end of the module path shows which of the two is running.
        const std::string own_name = name == std::wstring(L"program-console.exe") ? "program_console.exe"
                                                                                 : "program_windowed.exe";
        EXPECT_EQ(module.substr(module.size() - own_name.size()), own_name);
    }
}

TEST_F(ProgramLaunch, TheCommandLineReachesTheProgramUnchangedForEveryQuotingCase) {
    const std::wstring exe = beside_tests(L"program-console.exe");
    for (const QuotingCase& c : quoting_cases()) {
        SCOPED_TRACE(c.what);
        const std::wstring command = quote_argument(exe) + L" report" + c.quoted_tail;
        const ProcessResult result = run_process(command);
        launches_.push_back(result.process_id);
        ASSERT_EQ(result.exit_code, 0u) << result.err;
        Facts facts = facts_of(result.out);
        // The raw command line is compared first and the split arguments after it, so a failure
        // shows whether the text was changed or only split differently.
        EXPECT_EQ(facts["cmdline"], escaped(command));
        // Argument 0 and "report" come before the arguments of the case, hence the 2 here and in
        // the index below.
        ASSERT_EQ(facts["argc"], std::to_string(c.arguments.size() + 2));
        for (size_t i = 0; i < c.arguments.size(); ++i) {
            EXPECT_EQ(facts["arg" + std::to_string(i + 2)], escaped(c.arguments[i]));
        }
    }
}

TEST_F(ProgramLaunch, ExitCodesComeBackWithAll32Bits) {
    for (const wchar_t* name : {L"program-console.exe", L"program-windowed.exe"}) {
        // Values where a narrower or signed path would show: 256 would become 0 if cut to 8 bits,
        // and the last four have the top bit set. They are passed in decimal and read back by the
        // program with wcstoul.
        for (const uint32_t code : {0u, 1u, 255u, 256u, 0x80000000u, 0x87654321u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
            SCOPED_TRACE(narrow(name) + " " + std::to_string(code));
            EXPECT_EQ(launch(beside_tests(name), {L"exit", std::to_wstring(code)}).exit_code, code);
        }
    }
}

// A program that runs and then ends with one of the loader's statuses (a
// build driver passing on the code of its own child that lacked a library)
// ends the launch with that code and no message: the launcher blames itself
// only when the walk finds an import nobody provides (the test below).
TEST_F(ProgramLaunch, ALoaderStatusTheProgramEndsWithOfItsOwnAccordIsPassedOnUnchanged) {
    for (const wchar_t* name : {L"program-console.exe", L"program-in-place.exe"}) {
        for (const uint32_t code : {0xC0000135u, 0xC0000139u, 0xC000007Bu, 0xC0000142u}) {
            SCOPED_TRACE(narrow(name) + " " + std::to_string(code));
            const ProcessResult result = launch(beside_tests(name), {L"exit", std::to_wstring(code)});
            EXPECT_EQ(result.exit_code, code);
            EXPECT_EQ(result.err, "");
        }
    }
    wchar_t local[MAX_PATH];
    if (GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH) != 0) {
        // The in-place program leaves a store under LOCALAPPDATA. TearDown looks only for run
        // folders, so the store is removed here.
        delete_tree_for_tests(std::wstring(local) + L"\\onefile\\warm-start\\Qavrin\\Program In Place");
    }
}

TEST_F(ProgramLaunch, AMarkerHandedOnByTheProgramDoesNotMakeALaunchOfAProgramAChild) {
    // A live launch of this very file: its process id is the marker its
    // program hands on, should the program start the launcher again.
    ScratchFolder scratch(L"marker");
    const std::wstring exe = beside_tests(L"program-console.exe");
    const std::wstring ready = scratch.path() + L"\\ready", go = scratch.path() + L"\\go";
    // Declared after the scratch folder and so destroyed before it: a launch still running is
    // ended before its files are deleted.
    StartedLaunch holding(exe, {L"hold", ready, go});
    ASSERT_NE(holding.process, nullptr);
    launches_.push_back(holding.id);
    // Once the id is there, the program is running and its launcher is alive, so the marker set
    // below names a live launch.
    ASSERT_NE(wait_for_process_id_in(ready), 0u);

    ProcessOptions options;
    // Both variables are set as a program would pass them on. The start value is made up, so
    // finding anything else in the report proves that the nested launcher wrote its own.
    options.set_env = {{L"QAVRIN_ONEFILE_PARENT", std::to_wstring(holding.id)}, {L"QAVRIN_ONEFILE_START", L"12345"}};
    const ProcessResult nested = launch(exe, {L"report"}, options);
    Facts facts = facts_of(nested.out);
    EXPECT_EQ(nested.exit_code, 0u) << nested.err;
    EXPECT_EQ(facts["QAVRIN_ONEFILE_PARENT"], std::to_string(nested.process_id));
    EXPECT_NE(facts["QAVRIN_ONEFILE_START"], "12345");
    EXPECT_NE(facts["module"].find("onefile_" + std::to_string(nested.process_id) + "_"), std::string::npos);

    // The file only has to exist; the program then returns 0 and its launcher passes that on.
    write_file(go, "");
    EXPECT_EQ(holding.wait(), 0u);
}

TEST_F(ProgramLaunch, AHardKillOfTheLauncherEndsTheProgramAndTheNextStartSweepsItsFolder) {
    ScratchFolder scratch(L"hard_kill");
    const std::wstring exe = beside_tests(L"program-console.exe");
    const std::wstring ready = scratch.path() + L"\\ready", go = scratch.path() + L"\\go";
    StartedLaunch killed(exe, {L"hold", ready, go});
    ASSERT_NE(killed.process, nullptr);
    // Opened before the kill, so that the handle surely means this program and not a later process
    // with the same id.
    HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, wait_for_process_id_in(ready));
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(has_unpack_folder_of(killed.id));

    // A terminated process runs no clean-up code, so the folder has to stay. For that reason this
    // id is not added to launches_, where TearDown would count the folder as a failure.
    ASSERT_TRUE(TerminateProcess(killed.process, 9));
    // TerminateProcess only starts the ending; the wait makes sure the launcher is gone before the
    // next checks.
    killed.wait();
    // The job ends the program with the launcher, long before it would see
    // its `go` file.
    EXPECT_EQ(WaitForSingleObject(program, 10000), WAIT_OBJECT_0) << "the program outlived its launcher";
    CloseHandle(program);
    EXPECT_TRUE(has_unpack_folder_of(killed.id)) << "nobody was left to remove the folder";

    // Each start sweeps a few ended runs; a prefix shared with other tests
    // may hold more than one start takes.
    for (int start = 0; start < 4 && has_unpack_folder_of(killed.id); ++start) {
        EXPECT_EQ(launch(exe, {L"report"}).exit_code, 0u);
    }
    EXPECT_FALSE(has_unpack_folder_of(killed.id)) << "the killed run's folder was not swept";
}

TEST_F(ProgramLaunch, CtrlCInAConsoleIsTheProgramsToHandle) {
    ScratchFolder scratch(L"ctrl_c");
    const std::wstring exe = beside_tests(L"program-console.exe");
    const struct {
        const char* what;
        std::vector<std::wstring> arguments;
        bool system_default;  // the launcher ends as the system's default handling ends a process
        uint32_t exit_code;   // otherwise this
    } behaviours[] = {
        {"handled, own code", {L"handle-events", L"5"}, false, 5u},
        {"default handling", {L"await-events"}, true, 0u},
    };
    int runs = 0;
    for (const auto& behaviour : behaviours) {
        SCOPED_TRACE(behaviour.what);
        // A number for each run: with a shared name the second host would find the ready file of
        // the first and open the wrong process id.
        const std::wstring ready = scratch.path() + L"\\ready" + std::to_wstring(++runs);
        const std::wstring result_file = scratch.path() + L"\\result" + std::to_wstring(runs);
        std::vector<std::wstring> arguments = {L"--role", L"console_host", result_file, ready, exe};
        arguments.insert(arguments.end(), behaviour.arguments.begin(), behaviour.arguments.end());
        // The ready path goes in twice: once for the host to watch and once, last, for the program
        // to write. For the first row the program receives handle-events 5 <ready>.
        arguments.push_back(ready);
        std::wstring command = command_of(self_path(), arguments);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION host = {};
        // The host needs a console of its own, because its Ctrl+C goes to everything attached to
        // the console and would otherwise reach this test program too.
        ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                                   nullptr, &startup, &host));
        CloseHandle(host.hThread);
        // Two minutes cover the longest waits of the host: 30 s for the ready file, 0.5 s for the
        // reference, 60 s for the launcher and 10 s for the reference to end, 100.5 s together.
        EXPECT_EQ(WaitForSingleObject(host.hProcess, 2 * kLaunchTimeoutMs), WAIT_OBJECT_0);
        CloseHandle(host.hProcess);
        Facts facts = facts_of(read_whole_file(result_file));
        // If the host wrote no result file the map is empty and the test stops here.
        ASSERT_EQ(facts["delivered"], "1");
        ASSERT_EQ(facts["program_seen"], "1");
        if (!facts["pid"].empty()) launches_.push_back(static_cast<DWORD>(std::stoul(facts["pid"])));
        EXPECT_EQ(facts["ended"], "1");
        EXPECT_EQ(facts["program_gone"], "1");
        // Holds for both rows: whatever the program ended with is what the launcher must end with.
        EXPECT_EQ(facts["exit"], facts["program_exit"]);
        if (behaviour.system_default) {
            EXPECT_EQ(facts["exit"], facts["reference_exit"]) << "not the code the system gives a process it ends";
        } else {
            EXPECT_EQ(facts["exit"], std::to_string(behaviour.exit_code));
        }
    }
}

TEST_F(ProgramLaunch, WarmStartRunsTheProgramFromLinksToTheStore) {
    const std::wstring exe = beside_tests(L"program-warm.exe");
    for (int run_number = 0; run_number < 3; ++run_number) {
        SCOPED_TRACE(run_number);
        const ProcessResult result = launch(exe, {L"report", L"warm"});
        ASSERT_EQ(result.exit_code, 0u) << result.err;
        Facts facts = facts_of(result.out);
        EXPECT_EQ(facts["arg2"], "warm");
        // The module path still lies in the run folder of this launch, which is what sets a warm
        // start apart from an in-place one.
        EXPECT_NE(facts["module"].find("onefile_" + std::to_string(result.process_id) + "_"), std::string::npos);
    }
    wchar_t local[MAX_PATH];
    ASSERT_NE(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
    const std::wstring product = std::wstring(local) + L"\\onefile\\warm-start\\Qavrin\\Program Warm";
    // Shows that the runs above had a store to use, as their reports alone would look the same
    // without one.
    EXPECT_FALSE(names_in(product).empty()) << "no store at " << narrow(product);
}

// In place: the store's own copy is the child, and no run folder is made;
// the first start builds the store, the later ones only check it.
TEST_F(ProgramLaunch, InPlaceStartsTheStoresProgramAsTheChildWithNoRunFolder) {
    const std::wstring exe = beside_tests(L"program-in-place.exe");
    wchar_t local[MAX_PATH];
    ASSERT_NE(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
    const std::wstring product = std::wstring(local) + L"\\onefile\\warm-start\\Qavrin\\Program In Place";
    // Removed first, so that run 0 has to build the store even if an earlier test left one.
    delete_tree_for_tests(product);
    for (int run_number = 0; run_number < 3; ++run_number) {
        SCOPED_TRACE(run_number);
        const ProcessResult result = launch(exe, {L"report", L"in place"});
        ASSERT_EQ(result.exit_code, 0u) << result.err;
        Facts facts = facts_of(result.out);
        EXPECT_EQ(facts["arg2"], "in place");
        // A search backwards from position 0 can match only at the start, so this asks whether the
        // module path begins with the store's folder.
        EXPECT_EQ(facts["module"].rfind(escaped(product + L"\\"), 0), 0u) << facts["module"];
        EXPECT_NE(facts["module"].find(escaped(L"\\files\\program_console.exe")), std::string::npos)
            << facts["module"];
        EXPECT_EQ(facts["QAVRIN_ONEFILE_PARENT"], std::to_string(result.process_id));
        EXPECT_EQ(facts["QAVRIN_ORIGINAL_ARGV0"], facts["arg0"]);
        EXPECT_FALSE(has_unpack_folder_of(result.process_id)) << "a run folder or its lock was made";
    }
    // An exit code that looks like a crash must also come through unchanged when the program runs
    // from the store.
    const ProcessResult crash = launch(exe, {L"exit", L"0xC0000005"});
    EXPECT_EQ(crash.exit_code, 0xC0000005u);
    delete_tree_for_tests(product);
}

// Each row fails on the same left-out library, and the messages differ by what the launcher was
// doing: starting a child or loading a library.
TEST_F(ProgramLaunch, AnApplicationThatCannotStartNamesTheLibraryItLacks) {
    const struct {
        const char* what;
        std::wstring launcher;
        std::string message;
    } cases[] = {
        // needs_helper.exe -> program_middle.dll (packed) -> program_helper.dll (left out)
        {"program", L"program-broken.exe", "Error, couldn't launch child ([Error 126] "},
        // the same program started in place, from its store
        {"program in place", L"program-broken-in-place.exe", "Error, couldn't launch child ([Error 126] "},
        // needs_helper.dll (the main library) -> program_helper.dll (left out)
        {"library", L"library-broken.exe", "Error, load DLL. ([Error 126] "},
        // the same library loaded in place, from its store, in the launcher's own process
        {"library in place", L"library-broken-in-place.exe", "Error, load DLL. ([Error 126] "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult result = launch(beside_tests(c.launcher), {L"report"});
        EXPECT_EQ(result.exit_code, kFatalExit);
        // Only the beginning and the end of the message are compared. Between them stands the
        // system's own text for error 126, which depends on the language of the system.
        EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
        // The failure's own line, then the one naming the library.
        const std::string tail = std::string(")\r\n") + kMissingHelperLine;
        // Without this size check the subtraction below would wrap around when the output is
        // shorter than the expected tail.
        ASSERT_GE(result.err.size(), tail.size()) << result.err;
        EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // The in-place rows' stores, which nothing else uses.
    wchar_t local[MAX_PATH];
    if (GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH) != 0) {
        delete_tree_for_tests(std::wstring(local) + L"\\onefile\\warm-start\\Qavrin\\Program Broken In Place");
        delete_tree_for_tests(std::wstring(local) + L"\\onefile\\warm-start\\Qavrin\\Library Broken In Place");
    }
}

// Calls the walk directly on files of the build tree, without a launcher. The rows vary the folder
// list as much as the module, since the same program can be complete or not depending on where the
// walk may look.
TEST(ImportWalk, NamesTheFirstImportThatNeitherTheFoldersNorTheSystemProvide) {
    const std::wstring here = test_program_folder();
    const std::wstring plain = folder_of(beside_tests(PLAIN_ZSTD));
    const struct {
        const char* what;
        std::wstring module;
        std::vector<std::wstring> folders;
        const char* missing;  // null: nothing missing
    } cases[] = {
        {"a program whose libraries are all there", plain + L"\\zstd.exe", {plain}, nullptr},
        {"missing behind a library of the folder", here + L"\\broken_app\\needs_helper.exe", {here + L"\\broken_app"},
         "program_helper.dll"},
        {"missing in the main library's own table", here + L"\\broken_library\\needs_helper.dll",
         {here + L"\\broken_library"}, "program_helper.dll"},
        {"found in the second folder", here + L"\\broken_app\\needs_helper.exe",
         {here + L"\\broken_app", here + L"\\left_out"}, nullptr},
        {"a library of the folder that the first one lacks", here + L"\\broken_app\\needs_helper.exe",
         {here + L"\\left_out"}, "program_middle.dll"},
        {"no image at all", here + L"\\CTestTestfile.cmake", {here}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The walk also answers false for a file that is no image, so a wrong path has to be
        // caught before it can pass as "nothing missing".
        ASSERT_TRUE(is_file(c.module)) << narrow(c.module);
        std::vector<const wchar_t*> folders;
        // These pointers refer to the strings of the case itself, which stay in place for the
        // whole loop body.
        for (const std::wstring& folder : c.folders) folders.push_back(folder.c_str());
        char name[260] = "untouched";
        // The module's own folder counts only if it is listed: with left_out alone,
        // needs_helper.exe is reported as lacking program_middle.dll although that library lies
        // beside it.
        const bool found = find_missing_import(c.module.c_str(), folders.data(), folders.size(), name, sizeof name);
        EXPECT_EQ(found, c.missing != nullptr);
        if (c.missing != nullptr) EXPECT_STREQ(name, c.missing);
    }
}
