// Signing as a step of `build` and `pack`, with Debian's osslsigncode and a
// throw-away self-signed certificate made here: what gets signed, what the
// signed launcher and `verify` show, how a damaged or extended file is
// reported, every way a signing command can fail, and launchers that are the
// same bytes however often and wherever they are built.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/bundle_format.h"
#include "packer/build/signing.h"
#include "packer/files/platform.h"
#include "packer/pe/pe_image.h"
#include "packer/pe/resource_section.h"
#include "packer/pe/signature.h"

#include "tests/packer/native_support.h"
#include "tests/packer/pe_fixture.h"

namespace fs = std::filesystem;

namespace {

// Shared by the whole suite: the key, the certificate and the caught output lie directly in it,
// and each test has a folder of its own below it.
fs::path scratch() { return fs::path(ONEFILE_TEST_SCRATCH); }

// Runs a shell command line with both streams caught.
ToolRun shell(const std::string& command) {
    // The same two files serve every call and are overwritten by the next one, so their content is
    // copied into the result before returning.
    const fs::path out_file = scratch() / "run.out";
    const fs::path err_file = scratch() / "run.err";
    // The parentheses make the redirections cover the whole line, also when it is made of several
    // commands. Standard input is empty, so a command that asks a question gets an end of file and
    // does not hang the test.
    const int status = std::system(("(" + command + ") >" + shell_quote(out_file.string()) + " 2>" +
                                    shell_quote(err_file.string()) + " </dev/null")
                                       .c_str());
    ToolRun run;
    // A shell ended by a signal has no exit status; -1 keeps it apart from every real one, which
    // lies in 0 to 255.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(out_file);
    run.err = read_file(err_file);
    return run;
}

// Runs the packing tool. Each argument is quoted by itself, so a signing template with spaces,
// quotes and semicolons reaches the tool as one argument and is not acted on by this outer shell.
ToolRun tool(const std::vector<std::string>& args) {
    std::string command = shell_quote(ONEFILE_PACK_PATH);
    for (const std::string& arg : args) command += " " + shell_quote(arg);
    return shell(command);
}

fs::path certificate() { return scratch() / "cert.pem"; }
fs::path key() { return scratch() / "key.pem"; }

// The osslsigncode command of the tests, as a user would write it.
std::string osslsigncode_template() {
    // The certificate and key paths are quoted here because they are part of the template's own
    // text. The placeholders stay bare, since the tool puts quoted paths in their place.
    return "osslsigncode sign -certs " + shell_quote(certificate().string()) + " -key " + shell_quote(key().string()) +
           " -n 'Signing Probe' -in {in} -out {out}";
}

// The certificate is self-signed, so it serves as its own authority here; exit code 0 means that
// the file's signature holds against it.
ToolRun osslsigncode_verify(const fs::path& file) {
    return shell("osslsigncode verify -CAfile " + shell_quote(certificate().string()) + " -in " +
                 shell_quote(file.string()));
}

// An empty result and a result whose present flag is false are two different answers, so callers
// that need a signature check both.
std::optional<packer::PeSignature> signature_of(const std::string& bytes) {
    return packer::read_pe_signature(bytes, bytes.size());
}

// Reads the link time from the file header. Only the low two bytes of the header offset are used,
// so the PE header has to start below 65536. The stamp lies 8 bytes in: 4 for the PE mark, 2 for
// the machine and 2 for the section count.
uint32_t time_stamp_of(const std::string& image) {
    const uint32_t nt = static_cast<uint8_t>(image[0x3C]) | static_cast<uint8_t>(image[0x3D]) << 8;
    uint32_t stamp = 0;
    for (int i = 3; i >= 0; --i) stamp = stamp << 8 | static_cast<uint8_t>(image[nt + 8 + i]);
    return stamp;
}

// File offset of the launcher's bundle resource and the end of its frame.
struct BundlePlace {
    size_t offset = 0;
    // Counted from the start of the resource, not of the file; add offset to get a place in the
    // file.
    size_t frame_end = 0;
};

BundlePlace bundle_place(const std::string& launcher) {
    // The bundle is a view into this image's bytes, so the image has to live until the offset has
    // been taken from the two pointers.
    const packer::PeImage image = packer::read_pe_image(launcher, "launcher");
    const std::string_view bundle = packer::find_resource(image, kBundleResourceType, kBundleResourceId, "launcher").value();
    BundlePlace place;
    place.offset = static_cast<size_t>(bundle.data() - image.bytes.data());
    // The zstd frame starts 3 bytes into the resource. A frame of 500 bytes gives 503, one past
    // its last byte, whatever follows it in the resource.
    place.frame_end = 3 + ZSTD_findFrameCompressedSize(bundle.data() + 3, bundle.size() - 3);
    return place;
}

// Gives each test a clean folder with an application in app and the tool's results in out. A test
// that needs the application calls make_app first, then runs the tool through build or tool and
// compares the folder with originals_ to see that the tool left it alone.
class SigningTest : public testing::Test {
public:
    // One key pair is made for all the tests, as making it takes a while. The key has no
    // passphrase (-nodes), so signing never stops to ask for one.
    static void SetUpTestSuite() {
        fs::create_directories(scratch());
        const ToolRun made = shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Onefile Throw-away' "
                               "-keyout " + shell_quote(key().string()) + " -out " +
                               shell_quote(certificate().string()));
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }

    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        root_ = scratch() / info->name();
        // A failed run leaves its folder behind, so what is left of an earlier run has to go
        // before this one starts.
        fs::remove_all(root_);
        fs::create_directories(root_ / "out");
        ready_ = read_file(ONEFILE_READY_LAUNCHER);
        // Stops here if the launcher is empty or a stub; the tests also use these bytes as a
        // library and change single bytes deep inside them.
        ASSERT_GT(ready_.size(), 4096u);
    }
    void TearDown() override {
        // After a failure the folder stays, so that the files can be looked at.
        if (!HasFailure()) fs::remove_all(root_);
    }

    fs::path app() const { return root_ / "app"; }
    // Results have a folder of their own, so that output_listing shows just what the tool left
    // there, staged copies included.
    fs::path out(const std::string& name) const { return root_ / "out" / name; }

    // An application whose libraries are real PE files (a main library
    // exporting run_code, copies of the ready launcher): two unsigned, one
    // that comes signed by its publisher, and data that is not a PE file at
    // all.
    void make_app() {
        // The main library has to export run_code; the ready launcher's bytes do for the other
        // libraries, whose exports do not matter here.
        write_file(app() / "bin" / "main.dll", make_main_library());
        write_file(app() / "lib" / "helper.dll", ready_);
        // Kept beside the application folder, not in it, so that the unsigned source is not packed
        // as a further library.
        write_file(root_ / "vendor-unsigned.dll", ready_);
        ASSERT_EQ(shell(osslsigncode_template_for(root_ / "vendor-unsigned.dll", app() / "lib" / "vendor.dll"))
                      .exit_code,
                  0);
        // The text starts with the two letters of a DOS header, so a tool that went by these alone
        // would try to sign it and count a fourth PE file.
        write_file(app() / "data" / "notes.txt", "MZ but not a PE file\n");
        // Taken last, when all the files are in place; the tests compare later states of the
        // folder with this one.
        originals_ = folder_bytes(app());
    }

    // Fills in the placeholders the way the tool does, for signing a file outside it. The 4 and 5
    // are the lengths of the two placeholders, and the template has to hold each of them, as a
    // failed search would make replace throw.
    std::string osslsigncode_template_for(const fs::path& in, const fs::path& to) const {
        std::string command = osslsigncode_template();
        command.replace(command.find("{in}"), 4, shell_quote(in.string()));
        command.replace(command.find("{out}"), 5, shell_quote(to.string()));
        return command;
    }

    // Maps each file's path relative to the folder to its content, so two folders in different
    // places compare equal when names and bytes agree. Empty folders do not show up.
    static std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(folder)) {
            if (item.is_regular_file()) files[fs::relative(item.path(), folder).string()] = read_file(item.path());
        }
        return files;
    }

    // The template is the value of --sign-command and has to come right after it; further options
    // are added behind it.
    ToolRun build(const std::string& output, const std::string& sign_template, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"build", app().string(), "bin/main.dll", "-o", out(output).string(),
                                         "--launcher", ONEFILE_READY_LAUNCHER, "--fast", "--sign-command",
                                         sign_template};
        args.insert(args.end(), more.begin(), more.end());
        return tool(args);
    }

    std::vector<std::string> output_listing() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(root_ / "out")) names.push_back(item.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted to compare with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    // The ready launcher's bytes, used as the content of libraries and, in one test, of a program.
    std::string ready_;
    std::map<std::string, std::string> originals_;
};

}  // namespace

TEST_F(SigningTest, SignedLauncherAndTheLibrariesInsideItPassAndVerifyReportsThem) {
    make_app();
    const std::string name = "signed it's here.exe";  // the shell sees a space and a quote
    const ToolRun built = build(name, osslsigncode_template());
    ASSERT_EQ(built.exit_code, 0) << built.err;
    // Of the three PE files main.dll and helper.dll are signed by this build; vendor.dll came
    // signed and is packed as it is, and notes.txt is not counted.
    EXPECT_NE(built.out.find("signed 2 PE files (1 packed with the signature they came with) and the launcher"),
              std::string::npos)
        << built.out;
    EXPECT_EQ(output_listing(), std::vector<std::string>{name}) << "staged copies left behind";
    // Signing has to work on copies: the user's own files keep their bytes.
    EXPECT_EQ(folder_bytes(app()), originals_) << "the application folder was changed";

    const ToolRun checked = osslsigncode_verify(out(name));
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;

    const ToolRun verify = tool({"verify", out(name).string(), app().string()});
    // The folder's libraries are unsigned and the bundle's are their signed
    // copies: that matches, and verify says so.
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
    // Pieces of the report, looked for one by one so that the wording between them can change.
    // Paths inside the bundle are shown with backslashes, whatever system the tool runs on.
    for (const char* line : {"signature:  present: a certificate table of ", "1 record (PKCS#7 signed data)",
                             "coverage:   the whole file (no bytes after the certificate table)\n",
                             "trust:      not judged here", "its checksum holds\n",
                             "inside:     3 of 3 PE files carry a signature\n", "  signed      bin\\main.dll\n",
                             "  signed      lib\\helper.dll\n", "  signed      lib\\vendor.dll\n"}) {
        EXPECT_NE(verify.out.find(line), std::string::npos) << line << "\nin:\n" << verify.out;
    }
    for (const char* copy : {"signed copy of bin\\main.dll", "signed copy of lib\\helper.dll"}) {
        EXPECT_NE(verify.out.find(copy), std::string::npos) << copy << "\nin:\n" << verify.out;
    }
    // The vendor's library is the same in the folder and in the bundle, signature included, so it
    // must not be listed as a signed copy.
    EXPECT_EQ(verify.out.find("signed copy of lib\\vendor.dll"), std::string::npos) << verify.out;
    EXPECT_EQ(verify.err, "");
    const ToolRun alone = tool({"verify", out(name).string()});
    EXPECT_EQ(alone.exit_code, 0) << alone.err;
    // Naming the folder may only add to the report: the output without it must be the exact
    // beginning of the output with it.
    EXPECT_EQ(verify.out.compare(0, alone.out.size(), alone.out), 0) << alone.out << "\nagainst\n" << verify.out;

    // A real difference beside the signature still fails, named as the
    // changed content it is (not as the sizes that signing made differ):
    // one byte of the folder's helper changed.
    std::string helper = read_file(app() / "lib" / "helper.dll");
    // One bit changes and the length stays the same, so the only thing to report is the content.
    // For a helper of 100000 bytes the message has to name byte 50000.
    helper[helper.size() / 2] ^= 0x20;
    write_file(app() / "lib" / "helper.dll", helper);
    const ToolRun changed = tool({"verify", out(name).string(), app().string()});
    EXPECT_EQ(changed.exit_code, 1);
    EXPECT_NE(changed.err.find("'lib\\helper.dll' is signed, but its content differs from the folder's file at byte " +
                               std::to_string(helper.size() / 2) + " (its signature aside)\n"),
              std::string::npos)
        << changed.err;
    EXPECT_NE(changed.out.find("signed copy of bin\\main.dll"), std::string::npos) << changed.out;
    // Put back before the later steps, since the unsigned build below packs this folder again.
    write_file(app() / "lib" / "helper.dll", ready_);

    // Unpacked, the libraries carry their signatures; the one that came
    // signed is the publisher's file unchanged, the data file is untouched.
    ASSERT_EQ(tool({"extract", out(name).string(), (root_ / "back").string()}).exit_code, 0);
    const auto back = folder_bytes(root_ / "back");
    // With equal counts and each original found by name below, no file is missing and none was
    // added.
    ASSERT_EQ(back.size(), originals_.size());
    for (const char* library : {"bin/main.dll", "lib/helper.dll"}) {
        const auto signature = signature_of(back.at(library));
        ASSERT_TRUE(signature && signature->present) << library;
        EXPECT_FALSE(packer::signature_coverage_problem(*signature)) << library;
        EXPECT_EQ(osslsigncode_verify(root_ / "back" / library).exit_code, 0) << library;
    }
    // Compared inside EXPECT_TRUE so that a failure does not print whole binary files.
    EXPECT_TRUE(back.at("lib/vendor.dll") == originals_.at("lib/vendor.dll"));
    EXPECT_EQ(back.at("data/notes.txt"), originals_.at("data/notes.txt"));

    // The launcher is the unsigned build with only the signature added.
    ASSERT_EQ(tool({"build", app().string(), "bin/main.dll", "-o", out("plain.exe").string(), "--launcher",
                    ONEFILE_READY_LAUNCHER, "--fast", "--quiet"})
                  .exit_code,
              0);
    const std::string plain = read_file(out("plain.exe"));
    const std::string signed_launcher = read_file(out(name));
    const auto signature = signature_of(signed_launcher);
    ASSERT_TRUE(signature && signature->present);
    // The certificate table starts at the next multiple of 8: a plain size of 1001 gives 1001 + 7
    // = 1008. The outer remainder makes the padding 0, not 8, when the size is a multiple already.
    EXPECT_EQ(signature->table_offset, plain.size() + (8 - plain.size() % 8) % 8);
    // The table reaches exactly to the end of the file, so nothing lies behind it.
    EXPECT_EQ(signature->table_offset + signature->table_size, signed_launcher.size());
}

TEST_F(SigningTest, AFlippedBundleByteOrAnAppendedByteIsReported) {
    make_app();
    ASSERT_EQ(build("app.exe", osslsigncode_template(), {"--quiet"}).exit_code, 0);
    const std::string good = read_file(out("app.exe"));

    // The last byte of the frame is part of its content checksum.
    std::string flipped = good;
    const BundlePlace place = bundle_place(good);
    // frame_end is one past the frame, hence the -1: a resource at 5000 with frame_end 300 has its
    // byte 5299 changed.
    flipped[place.offset + place.frame_end - 1] ^= 0x01;
    write_file(out("flipped.exe"), flipped);
    const ToolRun checked = osslsigncode_verify(out("flipped.exe"));
    EXPECT_NE(checked.exit_code, 0) << checked.out;
    ToolRun verify = tool({"verify", out("flipped.exe").string()});
    EXPECT_EQ(verify.exit_code, 1);
    // The damage is in the content, not in the layout, so the coverage line still reports the
    // whole file while the bundle line reports the damage.
    EXPECT_NE(verify.out.find("coverage:   the whole file"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find("bundle:     DAMAGED"), std::string::npos) << verify.out;
    EXPECT_NE(verify.err.find("doesn't match checksum"), std::string::npos) << verify.err;

    // The signature itself is left as it was; what has to be noticed is the byte that lies behind
    // it.
    write_file(out("appended.exe"), good + "!");
    verify = tool({"verify", out("appended.exe").string()});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_NE(verify.out.find("coverage:   NOT the whole file: 1 byte after the certificate table"), std::string::npos)
        << verify.out;
    EXPECT_NE(verify.err.find("'" + out("appended.exe").string() + "': 1 byte after the certificate table"),
              std::string::npos)
        << verify.err;

    // A certificate table that starts inside the image's data: the
    // signature cannot cover the resources.
    std::string inside = good;
    const packer::PeImage image = packer::read_pe_image(good, "launcher");
    // The directory entries start 112 bytes into the 64-bit optional header and take 8 bytes each,
    // a place and then a size. The certificate entry differs from the others in holding a file
    // offset, not an RVA, so the bundle's offset can be written as it is.
    const size_t entry = image.optional_offset + 112 + 8 * kCertificateDirectory;
    const uint32_t moved = static_cast<uint32_t>(place.offset);
    for (int i = 0; i < 4; ++i) inside[entry + i] = static_cast<char>(moved >> (8 * i));
    // The size is chosen so that the table still ends at the end of the file; its start inside the
    // sections is then the only thing wrong with it.
    for (int i = 0; i < 4; ++i) {
        inside[entry + 4 + i] = static_cast<char>(static_cast<uint32_t>(good.size() - moved) >> (8 * i));
    }
    write_file(out("inside.exe"), inside);
    verify = tool({"verify", out("inside.exe").string()});
    EXPECT_EQ(verify.exit_code, 1);
    EXPECT_NE(verify.err.find("inside the sections' data"), std::string::npos) << verify.err;

    // Unsigned launchers verify as such.
    verify = tool({"verify", ONEFILE_READY_LAUNCHER});
    // A launcher with neither signature nor bundle is a valid file, so verify succeeds and says
    // that both are absent.
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_NE(verify.out.find("signature:  none\nbundle:     none\n"), std::string::npos) << verify.out;
}

TEST_F(SigningTest, ACommandThatSignsInPlaceAndPackSigningTheLibrariesOnly) {
    make_app();
    // {in} only: the signer writes over its input, as signtool does.
    const std::string in_place = "osslsigncode sign -certs " + shell_quote(certificate().string()) + " -key " +
                                 shell_quote(key().string()) + " -in {in} -out {in}.new && mv {in}.new {in}";
    // The template names {in} three times and {out} not at all, so the tool has to fill in every
    // {in} and take the signed file from the input's own path.
    ASSERT_EQ(build("app.exe", in_place, {"--quiet"}).exit_code, 0);
    EXPECT_EQ(osslsigncode_verify(out("app.exe")).exit_code, 0);
    EXPECT_EQ(folder_bytes(app()), originals_);

    // A bundle packed by itself has no launcher to sign; the signing command is used for the
    // libraries alone.
    const ToolRun packed = tool({"pack", app().string(), "bin/main.dll", "-o", out("bundle.bin").string(), "--fast",
                             "--sign-command", osslsigncode_template()});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    EXPECT_NE(packed.out.find("2 PE files signed, 1 packed with the signature they came with"), std::string::npos)
        << packed.out;
    const ToolRun verify = tool({"verify", out("bundle.bin").string()});
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_EQ(verify.out.find("signature:"), std::string::npos) << "a bundle file has no signature of its own";
    EXPECT_NE(verify.out.find("inside:     3 of 3 PE files carry a signature"), std::string::npos) << verify.out;
}

TEST_F(SigningTest, AFailingCommandStopsTheBuildNamingTheFileAndLeavesNothing) {
    make_app();
    const std::string sign = osslsigncode_template();
    struct Case {
        const char* what;
        std::string sign_template;
        std::vector<std::string> in_error;
    };
    // The first four commands fail on the first library they are given, bin\main.dll. The last two
    // act only on a path ending in .exe, so the libraries get signed and the launcher is what
    // fails. The killed command holds {in} in a shell comment, as a template without it is
    // refused. In the last case dd overwrites byte 1000 of the launcher in place before it is
    // signed, so the signature is good but the content is not the one that was built.
    const std::vector<Case> cases = {
        {"fails", "echo 'no key for' {in} >&2; exit 3",
         {"no key for ", "error: signing 'bin\\main.dll' failed: the signing command exited with status 3: echo"}},
        {"is killed", "kill -9 $$ # {in}", {"signing 'bin\\main.dll' failed: the signing command was ended by signal 9"}},
        {"writes nothing", "true {in} {out}", {"signing 'bin\\main.dll' failed: the signing command wrote no output"}},
        {"copies without signing", "cp {in} {out}", {"signing 'bin\\main.dll' failed: the signing command left",
                                                      "without a signature"}},
        {"fails on the launcher", "case {in} in *.exe) echo launcher refused; exit 4;; esac; " + sign,
         {"launcher refused", "signing the launcher 'app.exe' failed: the signing command exited with status 4"}},
        {"changes the launcher",
         "case {in} in *.exe) printf X | dd of={in} bs=1 seek=1000 conv=notrunc 2>/dev/null;; esac; " + sign,
         {"signing the launcher 'app.exe' failed: the signing command changed byte 1000 of the launcher"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = build("app.exe", c.sign_template, {"--quiet"});
        EXPECT_EQ(run.exit_code, 3);  // the signing command's failure: the environment's class
        for (const std::string& text : c.in_error) EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
        // Neither a finished launcher nor a staged copy may be left, also when the failure comes
        // as late as the launcher's own signing.
        EXPECT_TRUE(output_listing().empty()) << testing::PrintToString(output_listing());
        EXPECT_EQ(folder_bytes(app()), originals_);
    }

    // Without {in} the tool cannot tell the command what to sign. This is an error in the command
    // line, with exit code 2, not a failure of the signing command, which is 3.
    const ToolRun no_in = build("app.exe", "signtool sign /a app.exe");
    EXPECT_EQ(no_in.exit_code, 2);
    EXPECT_NE(no_in.err.find("must name the file to sign as {in}"), std::string::npos) << no_in.err;
}

TEST_F(SigningTest, LaunchersAreTheSameBytesWhereverAndHoweverOftenTheyAreBuilt) {
    // The ready launcher carries no link time.
    EXPECT_EQ(time_stamp_of(ready_), 0u);
    make_app();
    // The same folder in two places, built into two clean folders under one
    // name (the version block carries it as OriginalFilename).
    fs::create_directories(root_ / "elsewhere");
    // The second place differs in its path and in the folder's own name, which also holds spaces;
    // neither may show in the result.
    fs::copy(app(), root_ / "elsewhere" / "copy of app", fs::copy_options::recursive);
    for (const auto& [folder, output] : {std::pair{app(), root_ / "first" / "app.exe"},
                                         std::pair{root_ / "elsewhere" / "copy of app", root_ / "second" / "app.exe"}}) {
        fs::create_directories(output.parent_path());
        // No signing command is given, so the comparison is of the tool's own output alone.
        const ToolRun run = tool({"build", folder.string(), "bin/main.dll", "-o", output.string(), "--launcher",
                              ONEFILE_READY_LAUNCHER, "--quiet"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    const std::string first = read_file(root_ / "first" / "app.exe");
    EXPECT_TRUE(first == read_file(root_ / "second" / "app.exe"));
    EXPECT_EQ(time_stamp_of(first), 0u);
}

TEST_F(SigningTest, AProgramAsMainEntryIsSignedLikeTheLibraries) {
    // The ready launcher is an ordinary x86-64 program of the GUI subsystem.
    write_file(app() / "bin" / "app.exe", ready_);
    // A library beside the program, so that the count of 2 below covers one of each.
    write_file(app() / "bin" / "helper.dll", ready_);
    // Here the tool is given the folder of launchers instead of one launcher file.
    const ToolRun built = tool({"build", app().string(), "bin/app.exe", "-o", out("program.exe").string(),
                                "--launcher-dir", fs::path(ONEFILE_READY_LAUNCHER).parent_path().string(), "--fast",
                                "--sign-command", osslsigncode_template()});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    // Nothing came signed this time, so the part in parentheses about packed signatures is missing
    // from the message.
    EXPECT_NE(built.out.find("signed 2 PE files and the launcher"), std::string::npos) << built.out;
    const ToolRun info = tool({"info", out("program.exe").string()});
    EXPECT_NE(info.out.find("main entry:       program"), std::string::npos) << info.out;
    const ToolRun verify = tool({"verify", out("program.exe").string()});
    EXPECT_NE(verify.out.find("  signed      bin\\app.exe\n"), std::string::npos) << verify.out;
    ASSERT_EQ(tool({"extract", out("program.exe").string(), (root_ / "back").string()}).exit_code, 0);
    EXPECT_EQ(osslsigncode_verify(root_ / "back" / "bin" / "app.exe").exit_code, 0);
}

TEST_F(SigningTest, QuotedPlaceholdersAreRefusedAndAnAmpersandInANameStaysInsideTheQuotes) {
    make_app();
    const std::string refusal = "puts quotes around {in}; write {in} and {out} bare, the tool quotes the paths itself";
    const std::string refusal_out = "puts quotes around {out}; write {in} and {out} bare";
    struct Case {
        const char* what;
        std::string sign_template;
        std::string message;
    };
    const std::string sign = osslsigncode_template();
    // The placeholder counts as quoted wherever the quotes open, right before it or many words
    // earlier. In the third case {in} is bare, so the message has to name {out}.
    const Case cases[] = {
        {"double quotes", "osslsigncode sign -in \"{in}\" -out {out}", refusal},
        {"single quotes", "cp '{in}' {out}", refusal},
        {"only {out} quoted", "cp {in} \"{out}\"", refusal_out},
        {"a quoted folder around the placeholder", "signtool sign \"C:\\signed\\{in}\"", refusal},
        {"quotes opened far before", "sh -c \"cp {in} {out}\"", refusal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = build("app.exe", c.sign_template, {"--quiet"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // One line break means that the whole error is a single line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(output_listing().empty()) << testing::PrintToString(output_listing());
    }
    // Quotes of the template's own that close before a placeholder are fine.
    EXPECT_EQ(packer::quoted_placeholder_problem("signtool sign /d \"My App\" /f 'key.pfx' {in}"), std::nullopt);

    // A library named as if to run a command: the shell gets it in single
    // quotes, so it is signed like any other and nothing runs.
    write_file(app() / "lib" / "a&calc&.dll", ready_);
    // Were the name not quoted, the shell would run touch and leave a file called pwned in the
    // working directory, which is what the last check looks for.
    write_file(app() / "lib" / "a;touch pwned;.dll", ready_);
    const ToolRun built = build("app.exe", sign, {"--quiet"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    const ToolRun verify = tool({"verify", out("app.exe").string()});
    EXPECT_NE(verify.out.find("  signed      lib\\a&calc&.dll\n"), std::string::npos) << verify.out;
    // The three PE files of make_app and the two added here.
    EXPECT_NE(verify.out.find("inside:     5 of 5 PE files carry a signature"), std::string::npos) << verify.out;
    EXPECT_FALSE(fs::exists("pwned"));
}

// The Windows build of the tool hands paths to the command processor inside
// double quotes, where these characters can still act; a name holding one
// is refused (the Windows tool's own test runs one under Wine).
TEST(CommandProcessorHazard, CharactersCmdMayActOnInsideQuotesAreNamed) {
    // Each path holds one kind of refused character, so the expected text is clear. Control
    // characters are named by their hexadecimal code, which also keeps a line break out of the
    // message.
    const std::pair<const char*, const char*> refused[] = {
        {"C:\\build\\a&calc&.dll", "'&'"}, {"a|b.dll", "'|'"},       {"a<b", "'<'"},
        {"a>b", "'>'"},                    {"50%OFF%.dll", "'%'"},   {"wow!path!.dll", "'!'"},
        {"a^b.dll", "'^'"},                {"say\"hi\".dll", "'\"'"}, {"line\nbreak.dll", "a control character (0x0A)"},
        {"tab\there", "a control character (0x09)"},
    };
    for (const auto& [path, shown] : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(packer::command_processor_hazard(path), std::optional<std::string>(shown));
    }
    // Characters that look suspicious but mean nothing inside double quotes have to pass, or
    // ordinary folders such as Program Files (x86) would be refused. The second name holds bytes
    // above 0x7F, which are negative where char is signed and must not be taken for control
    // characters.
    for (const char* fine : {"C:\\Program Files (x86)\\My App\\it's, fine; really = 1+1 @home #2 $x ~y.dll",
                             "caf\xC3\xA9.dll"}) {
        EXPECT_EQ(packer::command_processor_hazard(fine), std::nullopt) << fine;
    }
}
