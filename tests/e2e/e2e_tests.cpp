// Whole launches: a launcher carrying a bundle the test made (or the one the
// build packed), run as a caller would run it, seen through the full exit
// code and the raw bytes of both standard streams.
#include <gtest/gtest.h>
#include <windows.h>
#include <zstd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/bundle_writer.h"
#include "tests/support/launch_test.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_roles.h"

namespace {

using Report = std::map<std::string, std::string>;

// Splits the test application's output into its reports ("pid=" starts one).
std::vector<Report> parse_reports(const std::string& out) {
    std::vector<Report> reports;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        if (key == "pid") reports.emplace_back();
        if (!reports.empty()) reports.back()[key] = line.substr(equals + 1);
    }
    return reports;
}

// The application escapes backslashes and line feeds to keep facts on one line.
std::string escaped(const std::wstring& text) {
    std::string out;
    for (char c : narrow(text)) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

std::string file_bytes(const std::wstring& name) {
    return read_whole_file(test_program_folder() + L"\\apps\\" + name);
}

// What the launcher publishes as its folder: the short form where the
// volume has short names.
std::wstring short_form(const std::wstring& path) {
    wchar_t buffer[32768];
    const DWORD length = GetShortPathNameW(path.c_str(), buffer, 32768);
    return length > 0 && length < 32768 ? std::wstring(buffer, length) : path;
}

class Launch : public LaunchTest {
protected:
    // A copy of the launcher built without a bundle, carrying `entries`.
    std::wstring make_launcher(const std::wstring& relative_path, const std::vector<BundleEntry>& entries) {
        return copy_launcher(L"e2e-base.exe", relative_path, entries);
    }

    ProcessResult launch(const std::wstring& exe, const std::vector<std::wstring>& arguments,
                         ProcessOptions options = {}, const std::wstring& typed_name = L"") {
        std::wstring command = typed_name.empty() ? quote_argument(exe) : typed_name;
        for (const auto& argument : arguments) command += L" " + quote_argument(argument);
        options.application = exe;
        ProcessResult run = run_process(command, options);
        EXPECT_TRUE(run.started) << "error " << run.start_error;
        EXPECT_FALSE(run.timed_out);
        parents_.push_back(run.process_id);
        return run;
    }
};

}  // namespace

TEST_F(Launch, ChildSeesTheCallersArgumentsEnvironmentAndDirectory) {
    const std::wstring exe = make_launcher(L"launcher.exe", {{L"e2e_app.dll", app_}});
    const std::wstring caller_dir = work_ + L"\\caller dir";
    ASSERT_TRUE(CreateDirectoryW(caller_dir.c_str(), nullptr));
    const std::vector<std::wstring> arguments = {L"report", L"two words", L"gr\u00fc\u00dfe \u65e5\u672c",
                                                 L"-x=1"};
    ProcessOptions options;
    options.current_directory = caller_dir;
    // The caller types a bare name; the child still gets the full path.
    ProcessResult run = launch(exe, arguments, options, L"launcher");
    EXPECT_EQ(run.exit_code, 0u) << run.err;
    EXPECT_EQ(run.err, "");
    const auto reports = parse_reports(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out;
    Report child = reports[0];

    EXPECT_EQ(child["argc"], std::to_string(arguments.size() + 1));
    EXPECT_EQ(child["arg0"], escaped(exe));
    for (size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(child["arg" + std::to_string(i + 1)], escaped(arguments[i]));
    }
    EXPECT_EQ(child["QAVRIN_ORIGINAL_ARGV0"], "launcher");

    // The parent's id, plain digits, and the folder the library came from.
    const std::string parent = child["QAVRIN_ONEFILE_PARENT"];
    EXPECT_EQ(parent, std::to_string(run.process_id));
    EXPECT_NE(child["pid"], parent) << "the application runs in a second process";
    const std::string folder = "onefile_" + parent + "_" + child["QAVRIN_ONEFILE_START"];
    EXPECT_EQ(child["module"], escaped(temp_folder() + L"\\" + widen(folder) + L"\\e2e_app.dll"));
    for (char c : child["QAVRIN_ONEFILE_START"]) EXPECT_TRUE(isdigit(static_cast<unsigned char>(c)));

    EXPECT_EQ(child["QAVRIN_ONEFILE_DIRECTORY"], escaped(short_form(work_)));
    EXPECT_NE(child["QAVRIN_ONEFILE_DIRECTORY"].back(), '\\');
    EXPECT_EQ(child["cwd"], escaped(caller_dir));
}

TEST_F(Launch, AnEmptyCommandLineMakesTheLaunchersPathArgumentZero) {
    // A caller may pass no command line at all, only the program to start.
    // The standard start-up takes the module path as argument 0 then; the
    // launcher must do the same, or the application gets an empty one.
    const std::wstring exe = make_launcher(L"launcher.exe", {{L"e2e_app.dll", app_}});
    ProcessOptions options;
    options.application = exe;
    ProcessResult run = run_process(L"", options);
    ASSERT_TRUE(run.started) << "error " << run.start_error;
    parents_.push_back(run.process_id);
    EXPECT_EQ(run.exit_code, 0u) << run.err;
    const auto reports = parse_reports(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out;
    Report child = reports[0];
    EXPECT_EQ(child["argc"], "1");
    EXPECT_EQ(child["arg0"], escaped(exe));
    EXPECT_EQ(child["QAVRIN_ORIGINAL_ARGV0"], escaped(exe));
}

TEST_F(Launch, ALinkPlantedAtTheUnpackFoldersNameIsRefused) {
    // The probe launcher unpacks into "{TEMP}\link"; the build's fixture has a
    // host symbolic link of that name pointing at a folder of the user's own.
    // The launcher creates the folder ("already exists" counts), then must see
    // that what it holds is a link and refuse before writing through it.
    const std::wstring fixture = test_program_folder() + L"\\link_fixture";
    const std::wstring link = fixture + L"\\tree\\link";
    const DWORD attributes = GetFileAttributesW(link.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the build's link fixture is missing";
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) GTEST_SKIP() << "this system shows no host links";

    const std::wstring exe = work_ + L"\\link-probe.exe";
    ASSERT_TRUE(CopyFileW((test_program_folder() + L"\\e2e-link-probe.exe").c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(attach_bundle(exe, make_bundle({{L"e2e_app.dll", app_}})));
    ProcessOptions options;
    options.set_env = {{L"TMP", fixture + L"\\tree"}, {L"TEMP", fixture + L"\\tree"}};
    ProcessResult run = launch(exe, {L"report"}, options);

    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error, unpack directory '" + narrow(link) +
                           "' already exists and is not owned by the current user.\r\n");
    EXPECT_FALSE(exists(fixture + L"\\outside\\e2e_app.dll")) << "written through the link";
    EXPECT_TRUE(exists(fixture + L"\\outside\\must_survive.txt"));
}

TEST_F(Launch, ArgumentsSurviveTheChildsCommandLine) {
    // In a folder with a blank, so argument 0 itself needs quotes.
    const std::wstring exe = make_launcher(L"with blank\\launcher.exe", {{L"e2e_app.dll", app_}});
    const std::vector<std::vector<std::wstring>> cases = {
        {},  // no arguments at all: argv[0] alone
        {L"report", L"C:\\my dir\\", L"C:\\plain\\", L"\\\\server\\share"},
        {L"report", L"say \"hi\"", L"a\\\\\"b", L"a\\b c\\\\d", L""},
        {L"report", L"tab\there", L"line\nfeed", L"vertical\vtab", L"", L"last"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(narrow(arguments.empty() ? L"(none)" : arguments[1]));
        ProcessResult run = launch(exe, arguments);
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        const auto reports = parse_reports(run.out);
        ASSERT_EQ(reports.size(), 1u) << run.out;
        Report child = reports[0];
        EXPECT_EQ(child["argc"], std::to_string(arguments.size() + 1));
        EXPECT_EQ(child["arg0"], escaped(exe));
        for (size_t i = 0; i < arguments.size(); ++i) {
            EXPECT_EQ(child["arg" + std::to_string(i + 1)], escaped(arguments[i])) << "argument " << i + 1;
        }
    }
}

TEST_F(Launch, ExitCodesPassThroughUnchanged) {
    const std::wstring exe = make_launcher(L"launcher.exe", {{L"e2e_app.dll", app_}});
    const struct {
        std::vector<std::wstring> arguments;
        uint32_t expected;
    } cases[] = {
        {{L"exit", L"0"}, 0u},
        {{L"exit", L"7"}, 7u},
        {{L"exit", L"-1"}, 0xFFFFFFFFu},
        {{L"exit-process", L"0xC0000005"}, 0xC0000005u},  // the application ends the process itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.arguments[1]));
        ProcessResult run = launch(exe, c.arguments);
        EXPECT_EQ(run.exit_code, c.expected);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(Launch, RedirectedStandardOutputReachesTheSameFileFromTheChild) {
    const std::wstring exe = make_launcher(L"launcher.exe", {{L"e2e_app.dll", app_}});
    const std::wstring output = work_ + L"\\out.txt";
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS, 0,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, "before\n", 7, &written, nullptr);
    ProcessOptions options;
    options.stdout_handle = file;
    ProcessResult run = launch(exe, {L"report", L"into a file"}, options);
    CloseHandle(file);
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(run.out, "");
    const std::string written_text = read_whole_file(output);
    ASSERT_EQ(written_text.rfind("before\npid=", 0), 0u) << written_text;
    const auto reports = parse_reports(written_text);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].at("arg2"), "into a file");
}

TEST_F(Launch, FailuresInTheChildEndWithTheirMessageAndCode2) {
    const std::string no_entry = file_bytes(L"no_entry_app.dll");
    ASSERT_FALSE(no_entry.empty());
    const struct {
        const char* what;
        std::vector<BundleEntry> entries;
        std::string out;
        std::string err_start;
    } cases[] = {
        {"first entry is not a library", {{L"notes.txt", "just text"}, {L"e2e_app.dll", app_}}, "",
         "Error, load DLL. ([Error 193] "},
        {"library without run_code", {{L"lib\\no_entry.dll", no_entry}}, "Error, DLL entry point not found.\r\n",
         ""},
        {"bundle without entries", {}, "Error, attached data holds no application to run.\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring exe = make_launcher(widen(std::string(c.what)) + L".exe", c.entries);
        ProcessResult run = launch(exe, {L"report"});
        EXPECT_EQ(run.exit_code, 2u);
        EXPECT_EQ(run.out, c.out);
        if (c.err_start.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
            EXPECT_EQ(run.err.substr(run.err.size() - 3), ")\r\n");
        }
    }
}

TEST_F(Launch, LauncherStartedByTheApplicationIsAChildOfThatLaunch) {
    const std::wstring exe = make_launcher(L"launcher.exe", {{L"e2e_app.dll", app_}});
    ProcessResult run = launch(exe, {L"nested", L"inner"});
    EXPECT_EQ(run.exit_code, 40u) << run.err;  // 40 + the nested launch's 0
    const auto reports = parse_reports(run.out);
    ASSERT_EQ(reports.size(), 2u) << run.out;
    Report inner = reports[0];  // the nested launch finishes first
    Report outer = reports[1];
    EXPECT_EQ(inner["arg2"], "inner");
    EXPECT_NE(inner["pid"], outer["pid"]);
    // Same parent, same folder, same library: it did not unpack a bundle of its own.
    EXPECT_EQ(inner["QAVRIN_ONEFILE_PARENT"], std::to_string(run.process_id));
    EXPECT_EQ(inner["module"], outer["module"]);
}

TEST_F(Launch, DeepNamesAreUnpackedAndRemovedWithoutHarmingTheCallersFolder) {
    std::wstring deep = L"deep";
    for (wchar_t letter : {L'a', L'b', L'c'}) deep += L"\\" + std::wstring(100, letter);
    const std::vector<BundleEntry> entries = {
        {L"e2e_app.dll", app_},
        {deep + L"\\file.bin", std::string(5000, 'x')},
        {deep + L"\\" + std::wstring(100, L'd') + L"\\another.txt", "deeper"},
        {L"shallow.txt", "near the top"},
    };
    ASSERT_GT(temp_folder().size() + 40 + deep.size(), 300u);
    const std::wstring exe = make_launcher(L"launcher.exe", entries);

    // Run from a folder whose contents must survive whatever the removal does.
    const std::wstring caller_dir = work_ + L"\\caller";
    ASSERT_TRUE(write_file(caller_dir + L"\\must_stay.txt", "stay"));
    ASSERT_TRUE(write_file(caller_dir + L"\\sub\\must_stay_too.txt", "stay"));
    ProcessOptions options;
    options.current_directory = caller_dir;
    ProcessResult run = launch(exe, {L"report"}, options);
    EXPECT_EQ(run.exit_code, 0u) << run.err;
    const auto reports = parse_reports(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out;
    EXPECT_TRUE(exists(caller_dir + L"\\must_stay.txt"));
    EXPECT_TRUE(exists(caller_dir + L"\\sub\\must_stay_too.txt"));
    // TearDown checks that the deep folder is gone.
}

TEST_F(Launch, LauncherPackedByTheBuildRuns) {
    // Built by add_onefile_launcher from the apps folder with the packing tool.
    const std::wstring exe = work_ + L"\\packed.exe";
    ASSERT_TRUE(CopyFileW((test_program_folder() + L"\\e2e-packed.exe").c_str(), exe.c_str(), FALSE));
    ProcessResult run = launch(exe, {L"report", L"packed"});
    EXPECT_EQ(run.exit_code, 0u) << run.err;
    const auto reports = parse_reports(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out;
    EXPECT_EQ(reports[0].at("arg2"), "packed");
    const std::string module = reports[0].at("module");
    EXPECT_EQ(module.substr(module.size() - 11), "e2e_app.dll");
}

TEST_F(Launch, SettingsGivenToTheToolDecideTheFolderAndTheCodePassesThrough) {
    // Built by add_onefile_launcher with company, version and template of
    // its own: "{TEMP}\tool_{COMPANY}_{VERSION}_{PID}_{TIME}".
    const std::wstring exe = work_ + L"\\settings.exe";
    ASSERT_TRUE(CopyFileW((test_program_folder() + L"\\e2e-settings.exe").c_str(), exe.c_str(), FALSE));
    ProcessResult run = launch(exe, {L"report", L"two words"});
    EXPECT_EQ(run.exit_code, 0u) << run.err;
    const auto reports = parse_reports(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out;
    Report child = reports[0];
    EXPECT_EQ(child["arg2"], "two words");
    const std::wstring folder = temp_folder() + L"\\tool_Tool W\u00f6rks_4.3.2.1_" + std::to_wstring(run.process_id) +
                                L"_" + widen(child["QAVRIN_ONEFILE_START"]);
    EXPECT_EQ(child["module"], escaped(folder + L"\\e2e_app.dll"));
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "the folder outlived the run";

    run = launch(exe, {L"exit", L"0x7FFFFFFE"});
    EXPECT_EQ(run.exit_code, 0x7FFFFFFEu) << run.err;
}

TEST_F(Launch, WindowsBuildOfTheToolMakesALauncherThatRuns) {
    // The path a Windows user takes: the tool finds its ready launcher
    // beside itself and packs the folder.
    const std::wstring exe = work_ + L"\\made on windows.exe";
    const std::wstring tool = test_program_folder() + L"\\" + WINDOWS_TOOL;
    const std::wstring apps = test_program_folder() + L"\\apps";
    const ProcessResult built =
        run_process(quote_argument(tool) + L" build " + quote_argument(apps) + L" e2e_app.dll -o " + quote_argument(exe) +
                    L" --fast --company " + quote_argument(L"Made On Windows"));
    ASSERT_TRUE(built.started) << built.start_error;
    ASSERT_EQ(built.exit_code, 0u) << built.out << built.err;
    EXPECT_NE(built.out.find("built"), std::string::npos) << built.out;

    ProcessResult run = launch(exe, {L"report", L"from the windows tool"});
    EXPECT_EQ(run.exit_code, 0u) << run.err;
    const auto reports = parse_reports(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out;
    EXPECT_EQ(reports[0].at("arg2"), "from the windows tool");

    const ProcessResult info = run_process(quote_argument(tool) + L" info " + quote_argument(exe));
    EXPECT_EQ(info.exit_code, 0u) << info.err;
    EXPECT_NE(info.out.find("company:          Made On Windows"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("checksummed (verified)"), std::string::npos) << info.out;
}

namespace {

// Whether the PE file `bytes` carries a certificate table (directory 4).
bool carries_certificate_table(const std::string& bytes) {
    if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) return false;
    auto get32 = [&](size_t at) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
        return value;
    };
    const size_t optional = get32(0x3C) + 24;
    const size_t entry = optional + (bytes[optional + 1] == 0x02 ? 112 : 96) + 4 * 8;
    return entry + 8 <= bytes.size() && get32(entry + 4) != 0;
}

}  // namespace

TEST_F(Launch, SignedLauncherRunsAndItsApplicationSeesTheSignedLibraries) {
    // Built by add_onefile_launcher with a signing command: the libraries
    // were signed before packing, the launcher last.
    const std::wstring exe = work_ + L"\\signed.exe";
    ASSERT_TRUE(CopyFileW((test_program_folder() + L"\\e2e-signed.exe").c_str(), exe.c_str(), FALSE));
    const std::string signed_launcher = read_whole_file(exe);
    ASSERT_TRUE(carries_certificate_table(signed_launcher));
    ProcessResult run = launch(exe, {L"copy-unpacked", work_ + L"\\seen"});
    ASSERT_EQ(run.exit_code, 0u) << run.out << run.err;

    // What the application saw is, byte for byte, what the bundle holds.
    const std::wstring tool = test_program_folder() + L"\\" + WINDOWS_TOOL;
    const ProcessResult extracted =
        run_process(quote_argument(tool) + L" extract " + quote_argument(exe) + L" " + quote_argument(work_ + L"\\bundle"));
    ASSERT_EQ(extracted.exit_code, 0u) << extracted.err;
    const FileTree seen = read_tree(work_ + L"\\seen");
    EXPECT_EQ(seen, read_tree(work_ + L"\\bundle"));
    ASSERT_EQ(files_below(work_ + L"\\seen"), (std::vector<std::wstring>{L"e2e_app.dll", L"no_entry_app.dll"}));
    for (const auto& [name, bytes] : seen) {
        EXPECT_TRUE(carries_certificate_table(bytes)) << narrow(name);
        EXPECT_FALSE(carries_certificate_table(file_bytes(name))) << narrow(name) << ": the build folder's copy";
        EXPECT_GT(bytes.size(), file_bytes(name).size()) << narrow(name);
    }

    // One byte of the bundle's checksum flipped: the launcher refuses it.
    const std::string kay("KAY\x28\xB5\x2F\xFD", 7);
    const size_t bundle = signed_launcher.find(kay);
    ASSERT_NE(bundle, std::string::npos);
    const size_t frame = ZSTD_findFrameCompressedSize(signed_launcher.data() + bundle + 3,
                                                      signed_launcher.size() - bundle - 3);
    ASSERT_FALSE(ZSTD_isError(frame));
    std::string flipped = signed_launcher;
    flipped[bundle + 3 + frame - 1] ^= 0x01;
    const std::wstring damaged = work_ + L"\\damaged.exe";
    ASSERT_TRUE(write_file(damaged, flipped));
    ProcessOptions options;
    options.application = damaged;
    run = run_process(quote_argument(damaged) + L" report", options);
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.out, "Error, couldn't decode attached data.\r\n") << run.err;
    // A failed unpack leaves its folder, as every failure path does; the
    // checksum is checked at the frame's end, after the files are written.
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(
        (temp_folder() + L"\\onefile_" + std::to_wstring(run.process_id) + L"_*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << "no unpack folder of the damaged launch";
    FindClose(search);
    delete_tree_for_tests(temp_folder() + L"\\" + found.cFileName);
    const ProcessResult verify = run_process(quote_argument(tool) + L" verify " + quote_argument(damaged));
    EXPECT_EQ(verify.exit_code, 1u);
    EXPECT_NE(verify.out.find("bundle:     DAMAGED"), std::string::npos) << verify.out;
    EXPECT_NE(verify.err.find("doesn't match checksum"), std::string::npos) << verify.err;
}

TEST_F(Launch, WindowsBuildOfTheToolWritesTheSameBytesAsTheBuildMachinesTool) {
    // e2e-packed.exe: the apps folder packed by the build machine's tool with
    // the defaults. The Windows tool, twice, into two clean folders.
    const std::wstring tool = test_program_folder() + L"\\" + WINDOWS_TOOL;
    const std::wstring apps = test_program_folder() + L"\\apps";
    const std::string expected = read_whole_file(test_program_folder() + L"\\e2e-packed.exe");
    ASSERT_FALSE(expected.empty());
    for (const wchar_t* folder : {L"\\first", L"\\second build"}) {
        const std::wstring exe = work_ + folder + L"\\e2e-packed.exe";
        CreateDirectoryW((work_ + folder).c_str(), nullptr);
        const ProcessResult built = run_process(quote_argument(tool) + L" build " + quote_argument(apps) +
                                                L" e2e_app.dll --quiet -o " + quote_argument(exe));
        ASSERT_EQ(built.exit_code, 0u) << built.out << built.err;
        EXPECT_TRUE(read_whole_file(exe) == expected) << narrow(folder);
    }
}

// A stand-in signer for the Windows tool's signing command (no signing tool
// runs under Wine here): copies `in` to `out` (or onto itself) with a
// certificate table added the way a signer adds one: the file padded to a
// multiple of 8, one PKCS#7 record appended, the certificate directory
// entry pointing at it. The record's bytes are no real signature.
//   --role stand_in_signer <in> [<out>]
ONEFILE_TEST_ROLE(stand_in_signer) {
    if (argc < 1) return 3;
    std::string image = read_whole_file(argv[0]);
    if (image.size() < 0x40) return 4;
    image.resize((image.size() + 7) / 8 * 8, '\0');
    auto put32 = [](std::string& bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    const std::string body(200, '\x5A');
    std::string record(8, '\0');
    put32(record, 0, static_cast<uint32_t>(8 + body.size()));
    record[4] = 0x00;
    record[5] = 0x02;  // revision 2.0
    record[6] = 0x02;  // PKCS#7 signed data
    record += body;
    uint32_t nt = 0;
    for (int i = 3; i >= 0; --i) nt = nt << 8 | static_cast<uint8_t>(image[0x3C + i]);
    const size_t entry = nt + 24 + 112 + 4 * 8;
    put32(image, entry, static_cast<uint32_t>(image.size()));
    put32(image, entry + 4, static_cast<uint32_t>(record.size()));
    return write_file(argc > 1 ? argv[1] : argv[0], image + record) ? 0 : 5;
}

TEST_F(Launch, WindowsBuildOfTheToolSignsThroughTheCommandProcessor) {
    const std::wstring tool = test_program_folder() + L"\\" + WINDOWS_TOOL;
    const std::wstring apps = test_program_folder() + L"\\apps";
    const std::wstring exe = work_ + L"\\signed on windows.exe";
    const std::wstring build = quote_argument(tool) + L" build " + quote_argument(apps) + L" e2e_app.dll --fast -o " +
                               quote_argument(exe) + L" --sign-command ";
    const std::wstring signer = quote_argument(self_path()) + L" --role stand_in_signer";

    // Both forms: a new file as {out}, and in place.
    for (const std::wstring& sign_template : {signer + L" {in} {out}", signer + L" {in}"}) {
        SCOPED_TRACE(narrow(sign_template));
        DeleteFileW(exe.c_str());
        const ProcessResult built = run_process(build + quote_argument(sign_template));
        ASSERT_EQ(built.exit_code, 0u) << built.out << built.err;
        EXPECT_NE(built.out.find("signed 2 PE files and the launcher"), std::string::npos) << built.out;
        const ProcessResult verify = run_process(quote_argument(tool) + L" verify " + quote_argument(exe));
        EXPECT_EQ(verify.exit_code, 0u) << verify.err;
        for (const char* line : {"1 record (PKCS#7 signed data)", "coverage:   the whole file",
                                 "inside:     2 of 2 PE files carry a signature"}) {
            EXPECT_NE(verify.out.find(line), std::string::npos) << line << "\n" << verify.out;
        }
        ProcessResult run = launch(exe, {L"report", L"signed"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_EQ(parse_reports(run.out).size(), 1u) << run.out;
    }

    // A failing command: its output and status, and no launcher.
    DeleteFileW(exe.c_str());
    const ProcessResult failed = run_process(build + quote_argument(L"echo no token for {in}& exit 5"));
    EXPECT_EQ(failed.exit_code, 3u);  // a failing signing command: the environment's class
    EXPECT_NE(failed.err.find("no token for \""), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("signing 'e2e_app.dll' failed: the signing command exited with status 5"),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(names_in(work_), std::vector<std::wstring>{}) << "left behind";

    // A placeholder in quotes of the template's own: the tool's quotes would
    // turn inside out. Refused before anything runs.
    const ProcessResult quoted = run_process(build + quote_argument(signer + L" \"{in}\" {out}"));
    EXPECT_EQ(quoted.exit_code, 1u);
    EXPECT_NE(quoted.err.find("puts quotes around {in}; write {in} and {out} bare"), std::string::npos) << quoted.err;
    EXPECT_EQ(names_in(work_), std::vector<std::wstring>{}) << "left behind";

    // A library whose name would run a command in the command processor,
    // quotes or not: refused, naming it, and nothing left.
    const std::wstring hostile = work_ + L"\\hostile";
    const std::wstring output = work_ + L"\\out";
    ASSERT_TRUE(CreateDirectoryW(hostile.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(output.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW((apps + L"\\e2e_app.dll").c_str(), (hostile + L"\\e2e_app.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((apps + L"\\no_entry_app.dll").c_str(), (hostile + L"\\a&calc&.dll").c_str(), FALSE));
    const ProcessResult named = run_process(quote_argument(tool) + L" build " + quote_argument(hostile) +
                                            L" e2e_app.dll --fast -o " + quote_argument(output + L"\\app.exe") +
                                            L" --sign-command " + quote_argument(signer + L" {in} {out}"));
    EXPECT_EQ(named.exit_code, 1u) << named.out << named.err;
    EXPECT_NE(named.err.find("a&calc&.dll' to the signing command: the command processor would act on its '&'"),
              std::string::npos)
        << named.err;
    EXPECT_EQ(names_in(output), std::vector<std::wstring>{}) << "left behind";
}

TEST_F(Launch, AnUnpackBaseTakesTheTemporaryFoldersPlaceForTheRunFolderAndTheSweep) {
    const std::wstring exe = make_launcher(L"based.exe", {{L"e2e_app.dll", app_}});
    const std::wstring base = work_ + L"\\unpack base";
    ASSERT_TRUE(CreateDirectoryW(base.c_str(), nullptr));
    // What a killed run left there: its folder and its lock, which nobody holds.
    ASSERT_TRUE(write_file(base + L"\\onefile_1_2\\e2e_app.dll", "left behind"));
    ASSERT_TRUE(write_file(base + L"\\onefile_1_2.lock", ""));
    ProcessOptions options;
    options.set_env.push_back({L"ONEFILE_UNPACK_BASE", base});
    ProcessResult run = launch(exe, {L"report"}, options);
    EXPECT_EQ(run.exit_code, 0u) << run.err;
    const auto reports = parse_reports(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out;
    Report child = reports[0];
    const std::string folder = "onefile_" + child["QAVRIN_ONEFILE_PARENT"] + "_" + child["QAVRIN_ONEFILE_START"];
    EXPECT_EQ(child["module"], escaped(base + L"\\" + widen(folder) + L"\\e2e_app.dll"));
    EXPECT_TRUE(names_in(base).empty()) << "the run's folder and the ended run's are gone";

    options.set_env = {{L"ONEFILE_UNPACK_BASE", L"unpack base"}};
    ProcessResult refused = launch(exe, {L"report"}, options);
    EXPECT_EQ(refused.exit_code, 2u);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "Error, unpack base refused: the environment variable ONEFILE_UNPACK_BASE is not a full path on a "
              "drive (X:\\...): 'unpack base'.\r\n");
}

TEST_F(Launch, AProvisioningRequestOfAnUnelevatedRunIsRefusedAndTheApplicationDoesNotRun) {
    const std::wstring exe = make_launcher(L"provisioned\\tool.exe", {{L"e2e_app.dll", app_}});
    ProcessOptions options;
    options.set_env.push_back({L"ONEFILE_PROVISION", L"machine"});
    // Under Wine every run counts as unelevated.
    ProcessResult run = launch(exe, {L"report"}, options);
    EXPECT_EQ(run.exit_code, 2u);
    EXPECT_EQ(run.out, "Error, ONEFILE_PROVISION needs an elevated run (an administrator's); nothing was changed.\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(names_in(work_ + L"\\provisioned"), std::vector<std::wstring>{L"tool.exe"});
}
