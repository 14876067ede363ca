// `onefile-pack build`, `info` and `extract`, run as a program on the real
// ready launcher of the build: what a built launcher carries, what stays
// byte for byte, the round trip back to the folder, and every refusal with
// its one-line message and no output left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/content_hash.h"
#include "common/machine_manifest.h"
#include "common/store_manifest.h"
#include "common/settings_block.h"
#include "packer/build/launcher_resources.h"
#include "packer/bundle/bundle_records.h"
#include "packer/cli/commands.h"
#include "packer/cli/output.h"
#include "packer/files/new_tree.h"
#include "packer/files/private_files.h"
#include "packer/files/tool_error.h"
#include "packer/files/unicode_text.h"
#include "packer/pe/pe_image.h"
#include "packer/pe/resource_section.h"

#include "tests/packer/native_support.h"
#include "tests/packer/pe_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The head of a PNG file: signature and header chunk (the tool reads no
// further), then filler that stands for the image data.
std::string png(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, uint32_t seed) {
    std::string header = be32(width) + be32(height) + std::string{static_cast<char>(depth), static_cast<char>(colour),
                                                                  0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + header + be32(0) + noise(300, seed);
}

// An .ico file holding `images` (PNG or bitmap bytes) with their sizes.
std::string ico(const std::vector<std::tuple<int, int, int, std::string>>& images) {
    std::string out("\0\0\1\0", 4);
    out += static_cast<char>(images.size());
    out += '\0';
    size_t offset = 6 + 16 * images.size();
    std::string data;
    for (const auto& [width, height, bits, bytes] : images) {
        out += static_cast<char>(width == 256 ? 0 : width);
        out += static_cast<char>(height == 256 ? 0 : height);
        out += std::string("\0\0\1\0", 4);
        out += static_cast<char>(bits);
        out += '\0';
        for (uint32_t v : {static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(offset + data.size())}) {
            for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
        }
        data += bytes;
    }
    return out + data;
}

std::string utf16le(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

class BuildTest : public testing::Test {
public:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::path(ONEFILE_TEST_SCRATCH) / (std::string(info->test_suite_name()) + "_" + info->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "out");
        ready_ = read_file(ONEFILE_READY_LAUNCHER);
        ASSERT_GT(ready_.size(), 4096u) << "the ready launcher is missing: " << ONEFILE_READY_LAUNCHER;
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(root_);
    }

    fs::path app() const { return root_ / "app"; }
    fs::path out(const std::string& name = "app.exe") const { return root_ / "out" / name; }

    void make_app() {
        write_file(app() / "bin" / "main.dll", make_main_library() + noise(90000, 1));
        write_file(app() / "data" / "caf\xC3\xA9.txt", "unicode name\n");
        write_file(app() / "data" / "empty.bin", "");
        write_file(app() / "lib" / "big.bin", noise(300000, 2) + std::string(200000, 'z'));
    }

    ToolRun tool(const std::vector<std::string>& args) {
        std::string command = shell_quote(ONEFILE_PACK_PATH);
        for (const std::string& arg : args) command += " " + shell_quote(arg);
        const fs::path out_file = root_ / "tool.out";
        const fs::path err_file = root_ / "tool.err";
        command += " >" + shell_quote(out_file.string()) + " 2>" + shell_quote(err_file.string()) + " </dev/null";
        ToolRun run;
        const int status = std::system(command.c_str());
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = read_file(out_file);
        run.err = read_file(err_file);
        fs::remove(out_file);
        fs::remove(err_file);
        return run;
    }

    ToolRun build(const std::vector<std::string>& options, const std::string& output = "app.exe") {
        std::vector<std::string> args = {"build", app().string(), "bin/main.dll", "-o", out(output).string(),
                                         "--launcher", ONEFILE_READY_LAUNCHER, "--fast", "--quiet"};
        args.insert(args.end(), options.begin(), options.end());
        return tool(args);
    }

    std::vector<std::string> output_listing() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(root_ / "out")) names.push_back(item.path().filename().string());
        return names;
    }

    fs::path root_;
    std::string ready_;
};

uint64_t read_folder_size(const fs::path& folder) {
    uint64_t total = 0;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) total += item.file_size();
    }
    return total;
}

void expect_same_tree(const fs::path& a, const fs::path& b) {
    std::vector<std::string> names_a, names_b;
    for (const auto& item : fs::recursive_directory_iterator(a)) names_a.push_back(fs::relative(item.path(), a).string());
    for (const auto& item : fs::recursive_directory_iterator(b)) names_b.push_back(fs::relative(item.path(), b).string());
    std::sort(names_a.begin(), names_a.end());
    std::sort(names_b.begin(), names_b.end());
    ASSERT_EQ(names_a, names_b);
    for (const std::string& name : names_a) {
        if (fs::is_regular_file(a / name)) EXPECT_TRUE(read_file(a / name) == read_file(b / name)) << name;
    }
}

}  // namespace

TEST_F(BuildTest, BuiltLauncherCarriesSettingsResourcesAndBundle) {
    make_app();
    const std::string company = "Probe \"W\xC3\xB6rks\" \xE6\x96\x87\xF0\x9F\x98\x80";  // quotes, umlaut, CJK, astral
    const std::string icon = png(256, 256, 8, 6, 7);
    write_file(root_ / "icon.png", icon);
    const ToolRun run = build({"--company", company, "--version", "3.14.15.9265", "--product", "Image Pr\xC3\xB6" "be",
                               "--unpack-template", "{TEMP}\\probe_{COMPANY}_{PID}_{TIME}", "--icon",
                               (root_ / "icon.png").string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const std::string built = read_file(out());

    // The settings block holds the new texts, zero-filled to its end.
    const std::string marker(reinterpret_cast<const char*>(kSettingsMarker), kSettingsMarkerSize);
    const size_t block = built.find(marker);
    ASSERT_NE(block, std::string::npos);
    EXPECT_EQ(built.find(marker, block + 1), std::string::npos);
    const std::string company16 = utf16le(packer::utf8_to_utf16(company).value());
    EXPECT_EQ(built.substr(block + kCompanyNameOffset, company16.size() + 2), company16 + std::string(2, '\0'));
    EXPECT_EQ(built.substr(block + kCompanyNameOffset + company16.size(),
                           2 * kCompanyNameCapacity - company16.size()),
              std::string(2 * kCompanyNameCapacity - company16.size(), '\0'));
    EXPECT_EQ(built.substr(block + kProductVersionOffset, 26), utf16le(u"3.14.15.9265") + std::string(2, '\0'));
    const std::string template16 = utf16le(u"{TEMP}\\probe_{COMPANY}_{PID}_{TIME}");
    EXPECT_EQ(built.substr(block + kUnpackTemplateOffset, template16.size() + 2), template16 + std::string(2, '\0'));

    // Every byte of the ready launcher up to its resources is the same, the
    // header fields the new section changes and the settings block apart.
    const packer::PeImage ready = packer::read_pe_image(ready_, "ready");
    const packer::PeImage image = packer::read_pe_image(built, "built");
    const size_t resources = *packer::resource_section_index(ready);
    const uint32_t code_start = ready.size_of_headers;
    const uint32_t code_end = ready.sections[resources].raw_offset;
    std::string expected = ready_.substr(code_start, code_end - code_start);
    std::string actual = built.substr(code_start, code_end - code_start);
    actual.replace(block - code_start, kSettingsBlockSize, kSettingsBlockSize, '\0');
    expected.replace(block - code_start, kSettingsBlockSize, kSettingsBlockSize, '\0');
    EXPECT_TRUE(actual == expected);
    EXPECT_EQ(image.sections[resources].raw_offset % 4096, 0u);
    EXPECT_EQ(image.subsystem, kSubsystemGui);

    EXPECT_EQ(packer::find_resource(image, 3, 1, "built").value(), icon);

    // info shows the settings, the version block and the bundle.
    const ToolRun info = tool({"info", out().string()});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    for (const std::string& line :
         {std::string("flavour:          GUI\n"), "company:          " + company + "\n", std::string("version text:     3.14.15.9265\n"),
          std::string("unpack template:  {TEMP}\\probe_{COMPANY}_{PID}_{TIME}\n"),
          std::string("version block:    file 3.14.15.9265, product 3.14.15.9265\n"),
          "  CompanyName:      " + company + "\n", std::string("  OriginalFilename: app.exe\n"),
          std::string("  ProductName:      Image Pr\xC3\xB6" "be\n"),
          std::string("manifest name:    ProbeWrks.ImagePrbe\n"), std::string("icon:             yes\n"),
          std::string("bundle:           "), std::string(" 4 entries, checksummed (verified)\n"),
          std::string("main library:     bin\\main.dll\n")}) {
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\nin:\n" << info.out;
    }

    // list and verify read the launcher's bundle.
    const ToolRun list = tool({"list", out().string()});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_NE(list.out.find("bin\\main.dll"), std::string::npos);
    EXPECT_NE(list.out.find("4 entries, " + packer::with_separators(read_folder_size(app())) + " bytes"),
              std::string::npos)
        << list.out;
    const ToolRun verify = tool({"verify", out().string(), app().string()});
    EXPECT_EQ(verify.exit_code, 0) << verify.err;

    // extract gives the folder back byte for byte.
    const ToolRun extract = tool({"extract", out().string(), (root_ / "back").string()});
    ASSERT_EQ(extract.exit_code, 0) << extract.err;
    expect_same_tree(app(), root_ / "back");

    // The same input gives the same launcher (written under the same name,
    // which the version block carries as OriginalFilename).
    fs::create_directories(out("again"));
    ASSERT_EQ(build({"--company", company, "--version", "3.14.15.9265", "--product", "Image Pr\xC3\xB6" "be",
                     "--unpack-template", "{TEMP}\\probe_{COMPANY}_{PID}_{TIME}", "--icon",
                     (root_ / "icon.png").string()},
                    "again/app.exe")
                  .exit_code,
              0);
    EXPECT_TRUE(read_file(out("again/app.exe")) == built);
}

TEST_F(BuildTest, WarmStartStampsTheModeTheProductAndTheBundlesHash) {
    make_app();
    const std::string marker(reinterpret_cast<const char*>(kSettingsMarker), kSettingsMarkerSize);
    auto u32_at = [](const std::string& bytes, size_t at, size_t width) {
        uint64_t value = 0;
        for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
        return value;
    };
    struct Case {
        std::vector<std::string> options;
        uint32_t mode;
        const char* shown;
    };
    const Case cases[] = {{{}, 0, "warm start:       off"},
                          {{"--warm-start"}, 1, "warm start:       on"},
                          {{"--warm-start=verify", "--product", "Warm Pr\xC3\xB6" "be"}, 2, "warm start:       verify"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string name = "warm" + std::to_string(n++) + ".exe";
        const ToolRun run = build(c.options, name);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // Without --product the product (and so the store) is named after
        // the output, and a warm-start build says so, whatever --quiet says.
        const std::string product = c.mode == 2 ? "Warm Pr\xC3\xB6" "be" : name.substr(0, name.size() - 4);
        if (c.mode == 1) {
            EXPECT_EQ(run.err, "onefile-pack: note: no --product given: the warm-start store is named after the "
                               "output, %LOCALAPPDATA%\\onefile\\warm-start\\Qavrin\\warm1\\ (a start removes the "
                               "product's other bundles there); give --product to choose the name\n");
        } else {
            EXPECT_EQ(run.err, "");
        }
        const std::string built = read_file(out(name));
        const size_t block = built.find(marker);
        ASSERT_NE(block, std::string::npos);
        EXPECT_EQ(u32_at(built, block + kWarmStartModeOffset, 4), c.mode);
        const packer::PeImage image = packer::read_pe_image(built, "built");
        const std::string bundle(packer::find_resource(image, 10, 27, "built").value());
        const uint64_t identity = content_hash_of(reinterpret_cast<const uint8_t*>(bundle.data()), bundle.size());
        EXPECT_EQ(u32_at(built, block + kBundleIdentityOffset, 8), identity);
        const std::string product16 = utf16le(packer::utf8_to_utf16(product).value());
        EXPECT_EQ(built.substr(block + kProductNameOffset, product16.size() + 2), product16 + std::string(2, '\0'));
        const ToolRun info = tool({"info", out(name).string()});
        EXPECT_NE(info.out.find(c.shown), std::string::npos) << info.out;
    }
    EXPECT_NE(build({"--warm-start=sometimes"}, "bad.exe").exit_code, 0);
}

TEST_F(BuildTest, DefaultsAreTheReadyLaunchersAndABuiltLauncherCanBeRebuilt) {
    make_app();
    ASSERT_EQ(build({}).exit_code, 0);
    const ToolRun info = tool({"info", out().string()});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    for (const char* line : {"company:          Qavrin\n", "version text:     1.0.0.0\n",
                             "unpack template:  {TEMP}\\onefile_{PID}_{TIME}\n",
                             "product:          app\n", "  ProductName:      app\n", "manifest name:    Qavrin.app\n"}) {
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\nin:\n" << info.out;
    }
    // The ready launcher's own icon is kept.
    const packer::PeImage ready = packer::read_pe_image(ready_, "ready");
    const packer::PeImage built = packer::read_pe_image(read_file(out()), "built");
    EXPECT_EQ(packer::find_resource(built, 3, 1, "built").value(), packer::find_resource(ready, 3, 1, "ready").value());

    // A built launcher serves as the launcher of another build: its bundle
    // is replaced, not found twice, and its settings block is found once
    // even when the new bundle carries a launcher (marker and all).
    write_file(app() / "tools" / "inner.exe", read_file(out()));
    const ToolRun again = tool({"build", app().string(), "bin/main.dll", "-o", out("second.exe").string(),
                                "--launcher", out().string(), "--fast", "--quiet", "--company", "Second"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    const ToolRun second = tool({"info", out("second.exe").string()});
    EXPECT_NE(second.out.find("company:          Second\n"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find(" 5 entries,"), std::string::npos) << second.out;
}

TEST_F(BuildTest, BundleFileAndNoBundle) {
    make_app();
    ASSERT_EQ(tool({"pack", app().string(), "bin/main.dll", "-o", out("app.bundle").string(), "--fast", "--quiet"})
                  .exit_code,
              0);
    ASSERT_EQ(tool({"build", "--bundle", out("app.bundle").string(), "-o", out().string(), "--launcher",
                    ONEFILE_READY_LAUNCHER, "--quiet"})
                  .exit_code,
              0);
    const packer::PeImage built = packer::read_pe_image(read_file(out()), "built");
    EXPECT_TRUE(packer::find_resource(built, 10, 27, "built").value() == read_file(out("app.bundle")));

    ASSERT_EQ(tool({"build", "--no-bundle", "-o", out("empty.exe").string(), "--launcher", ONEFILE_READY_LAUNCHER,
                    "--quiet"})
                  .exit_code,
              0);
    // Variable names in any letter case, as the launcher reads them.
    const ToolRun lower_case = tool({"build", "--no-bundle", "-o", out("lower.exe").string(), "--launcher",
                                     ONEFILE_READY_LAUNCHER, "--unpack-template", "{temp}\\app_{pid}\\{Time}"});
    EXPECT_EQ(lower_case.exit_code, 0) << lower_case.err;
    const ToolRun info = tool({"info", out("empty.exe").string()});
    EXPECT_NE(info.out.find("bundle:           none\n"), std::string::npos) << info.out;
    const ToolRun list = tool({"list", out("empty.exe").string()});
    EXPECT_EQ(list.exit_code, 1);
    EXPECT_EQ(list.err, "onefile-pack: error: '" + out("empty.exe").string() + "' is a launcher without a bundle\n");
}

TEST_F(BuildTest, EachRefusalIsOneLineNamingTheSettingOrFileAndLeavesNoOutput) {
    make_app();
    const std::string long_company(256, 'c');  // one more than the block holds
    write_file(root_ / "small.png", png(48, 48, 8, 6, 1));
    write_file(root_ / "grey.png", png(256, 256, 8, 0, 1));
    write_file(root_ / "small.ico", ico({{48, 48, 32, png(48, 48, 8, 6, 2)}, {32, 32, 32, noise(4264, 3)}}));
    write_file(root_ / "text.ico", "not an icon at all");
    // A signed copy of the ready launcher: a certificate table entry.
    std::string signed_launcher = ready_;
    const packer::PeImage ready = packer::read_pe_image(ready_, "ready");
    const size_t certificate_entry = ready.optional_offset + 112 + 8 * kCertificateDirectory;
    signed_launcher[certificate_entry + 4] = 8;
    write_file(root_ / "signed.exe", signed_launcher);
    // An executable of the right kind that is not a launcher: no settings block.
    std::string foreign = ready_;
    const std::string marker(reinterpret_cast<const char*>(kSettingsMarker), kSettingsMarkerSize);
    foreign[foreign.find(marker)] = 'X';
    write_file(root_ / "foreign.exe", foreign);
    write_file(root_ / "elf", read_file(ONEFILE_PACK_PATH));

    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string message;
        std::string output = "app.exe";
    };
    const std::string launcher_option = "--launcher";
    const std::vector<Case> cases = {
        {"company beyond capacity", {"--company", long_company},
         "--company '" + long_company + "' is 256 UTF-16 code units long; the launcher holds at most 255"},
        {"three-part version", {"--version", "1.2.3"}, "--version '1.2.3' is not four dot-separated numbers"},
        {"version part beyond 16 bits", {"--version", "1.2.3.65536"}, "--version '1.2.3.65536' is not four"},
        {"version with a leading zero", {"--version", "1.02.3.4"}, "--version '1.02.3.4' is not four"},
        {"template without {PID}", {"--unpack-template", "{TEMP}\\x_{TIME}"},
         "--unpack-template '{TEMP}\\x_{TIME}' lacks {PID}"},
        {"template naming the program", {"--unpack-template", "{PROGRAM_DIR}\\x_{PID}_{TIME}"},
         "--unpack-template '{PROGRAM_DIR}\\x_{PID}_{TIME}' names {PROGRAM_DIR}"},
        {"template naming the program in lower case", {"--unpack-template", "{TEMP}\\{program}_{PID}_{TIME}"},
         "names {PROGRAM}:"},
        {"template whose {TIME} is not there", {"--unpack-template", "{TEMP}\\x_{pid}"}, "lacks {TIME}"},
        {"empty template", {"--unpack-template", ""}, "--unpack-template '' is empty"},
        {"product that cannot name a file", {"--product", "a/b"}, "--product 'a/b' cannot name a file"},
        {"manifest name with a quote", {"--manifest-name", "a\"b"}, "--manifest-name 'a\"b' may hold only"},
        {"company with a line break", {"--company", "a\nb"}, "--company 'a\\x0Ab' holds a control character"},
        {"small PNG icon", {"--icon", (root_ / "small.png").string()},
         "icon '" + (root_ / "small.png").string() + "' is a 48 x 48, 32-bit PNG image"},
        {"grey PNG icon", {"--icon", (root_ / "grey.png").string()}, "is a 256 x 256, 8-bit PNG image"},
        {"icon file without the large image", {"--icon", (root_ / "small.ico").string()},
         "icon '" + (root_ / "small.ico").string() +
             "' holds no 256 x 256, 32-bit PNG image (it holds: 48 x 48, 32-bit PNG; 32 x 32, 32-bit bitmap)"},
        {"icon that is neither", {"--icon", (root_ / "text.ico").string()}, "is neither a PNG image nor an .ico file"},
        {"signed launcher", {launcher_option, (root_ / "signed.exe").string()},
         "launcher '" + (root_ / "signed.exe").string() + "' is signed; building on it would break the signature"},
        {"launcher without a settings block", {launcher_option, (root_ / "foreign.exe").string()},
         "launcher '" + (root_ / "foreign.exe").string() + "' is not a launcher this tool can build on"},
        {"launcher that is no Windows program", {launcher_option, (root_ / "elf").string()},
         "launcher '" + (root_ / "elf").string() + "' is not a Windows executable"},
        {"console flavour asked of the GUI launcher", {"--console"}, "is a GUI launcher, not the console one"},
        {"output is the launcher", {launcher_option, (root_ / "out" / "ready.exe").string()},
         "the output '" + (root_ / "out" / "ready.exe").string() + "' is also an input", "ready.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        write_file(root_ / "out" / "ready.exe", ready_);
        // A later --launcher wins over the one build() passes.
        const ToolRun run = build(c.options, c.output);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err.rfind("onefile-pack: error: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        if (c.output == "ready.exe") {
            EXPECT_TRUE(read_file(out("ready.exe")) == ready_);
            EXPECT_EQ(output_listing(), std::vector<std::string>{"ready.exe"});
        } else {
            EXPECT_EQ(output_listing(), std::vector<std::string>{"ready.exe"});
        }
    }
}

TEST_F(BuildTest, IconFileWithSeveralSizesGivesItsLargeImage) {
    make_app();
    const std::string large = png(256, 256, 8, 6, 9);
    write_file(root_ / "many.ico",
               ico({{16, 16, 32, noise(1128, 4)}, {256, 256, 32, large}, {48, 48, 32, png(48, 48, 8, 6, 5)}}));
    ASSERT_EQ(build({"--icon", (root_ / "many.ico").string()}).exit_code, 0);
    const packer::PeImage built = packer::read_pe_image(read_file(out()), "built");
    EXPECT_EQ(packer::find_resource(built, 3, 1, "built").value(), large);
    // The group names that one image, 256 x 256 at 32 bits, as number 1.
    const std::string_view group = packer::find_resource(built, 14, 1, "built").value();
    ASSERT_EQ(group.size(), 20u);
    EXPECT_EQ(group.substr(0, 6), std::string_view("\0\0\1\0\1\0", 6));
    EXPECT_EQ(group.substr(6, 4), std::string_view("\0\0\0\0", 4));
    EXPECT_EQ(static_cast<uint8_t>(group[12]), 32);
    EXPECT_EQ(static_cast<uint8_t>(group[14]) | static_cast<uint8_t>(group[15]) << 8, static_cast<int>(large.size()));
    EXPECT_EQ(static_cast<uint8_t>(group[18]), 1);
}

TEST_F(BuildTest, ExtractRefusesEscapingNamesAndFoldersThatAreNotEmpty) {
    make_app();
    ASSERT_EQ(build({}).exit_code, 0);
    // The folder is made new: one that is there already, empty or not, or
    // a link to one, could hold (or get) links that send a file elsewhere.
    write_file(root_ / "full" / "keep.txt", "keep");
    fs::create_directories(root_ / "empty");
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "link");
    for (const char* name : {"full", "empty", "link"}) {
        SCOPED_TRACE(name);
        const ToolRun run = tool({"extract", out().string(), (root_ / name).string()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "onefile-pack: error: cannot create '" + (root_ / name).string() +
                               "': something is already at that name (left alone); extract makes its folder and files "
                               "new\n");
    }
    EXPECT_EQ(read_file(root_ / "full" / "keep.txt"), "keep");
    EXPECT_TRUE(fs::is_empty(root_ / "empty"));
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));

    // Bundles with names the launcher refuses, made record by record.
    for (const std::u16string& name : {std::u16string(u"..\\escape.txt"), std::u16string(u"C:\\rooted.txt"),
                                       std::u16string(u"sub\\NUL.txt"), std::u16string(u"sub\\COM1")}) {
        SCOPED_TRACE(packer::utf16_to_utf8(name));
        std::string stream;
        packer::append_entry_head(stream, u"main.dll", 3);
        stream += "abc";
        packer::append_entry_head(stream, name, 2);
        stream += "xy";
        packer::append_end_of_list(stream);
        std::string frame(ZSTD_compressBound(stream.size()), '\0');
        frame.resize(ZSTD_compress(frame.data(), frame.size(), stream.data(), stream.size(), 3));
        write_file(out("bad.bundle"), "KAY" + frame + packer::bundle_tail(3 + frame.size()));
        const ToolRun run = tool({"extract", out("bad.bundle").string(), (root_ / "bad").string()});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find("which the launcher would refuse"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(root_ / "bad"));
        EXPECT_FALSE(fs::exists(root_ / "escape.txt"));
    }
}

// Inside the folder it made, extract enters no link: one put at a folder's
// or a file's name while it writes is refused, nothing is written where it
// points, and what was made goes again.
TEST_F(BuildTest, TheExtractedTreeEntersNoLinkPutInsideItAndRemovesWhatItMade) {
    write_file(root_ / "elsewhere" / "victim.txt", "not the tool's");
    const fs::path made = root_ / "made";
    {
        packer::NewTree tree(made);
        tree.begin_file("a/first.txt");
        tree.write("1", 1);
        tree.end_file();
        EXPECT_EQ(read_file(made / "a" / "first.txt"), "1");
        fs::create_directory_symlink(root_ / "elsewhere", made / "sub");
        EXPECT_THROW(tree.begin_file("sub/x.txt"), packer::ToolError);
        fs::create_symlink(root_ / "elsewhere" / "victim.txt", made / "a" / "second.txt");
        EXPECT_THROW(tree.begin_file("a/second.txt"), packer::ToolError);
        fs::create_symlink(root_ / "elsewhere" / "new.txt", made / "a" / "third.txt");
        EXPECT_THROW(tree.begin_file("a/third.txt"), packer::ToolError);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(made))) << "what the tree made was left";
    EXPECT_EQ(read_file(root_ / "elsewhere" / "victim.txt"), "not the tool's");
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "x.txt"));
    EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "new.txt"));
}

// The main library must be what the launcher loads: each other kind of file
// is one refusal line naming it, exit status 1, and no output.
TEST_F(BuildTest, MainLibraryThatIsNotA64BitDllExportingRunCodeIsRefused) {
    make_app();
    PeFixture thirty_two;
    thirty_two.is_64_bit = false;
    thirty_two.exports = {"run_code"};
    PeFixture other_export;
    other_export.exports = {"run", "main"};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {noise(5000, 3), "the main library 'bin/main.dll' is not a Windows program or library (not a PE file)"},
        {make_pe_fixture(thirty_two), "the main library 'bin/main.dll' is a 32-bit image"},
        {make_pe_fixture(other_export), "the main library 'bin/main.dll' is a library that does not export run_code"},
    };
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(message);
        write_file(app() / "bin" / "main.dll", bytes);
        const ToolRun run = build({});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err.find("onefile-pack: error: " + message), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(output_listing().empty()) << testing::PrintToString(output_listing());
    }
}

// Imports found neither in the folder nor among the system's DLLs are named,
// one warning line each; the build goes on.
TEST_F(BuildTest, ImportsMissingFromTheFolderAreWarnedAbout) {
    make_app();
    PeFixture main;
    main.exports = {"run_code"};
    main.imports = {"KERNEL32.dll", "api-ms-win-crt-runtime-l1-1-0.dll", "libmissing.dll", "HELPER.dll", "beside.dll"};
    write_file(app() / "bin" / "main.dll", make_pe_fixture(main));
    PeFixture helper;
    helper.imports = {"user32.dll", "ucrtbase.dll", "libgone.dll"};
    write_file(app() / "helper.dll", make_pe_fixture(helper));  // at the top, where the loader looks
    write_file(app() / "bin" / "Beside.dll", make_pe_fixture(PeFixture{}));  // beside its importer
    const ToolRun run = build({});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err,
              "onefile-pack: warning: 'bin\\main.dll' imports 'libmissing.dll', which is neither in the folder nor a "
              "system DLL\n"
              "onefile-pack: warning: 'helper.dll' imports 'libgone.dll', which is neither in the folder nor a system "
              "DLL\n");
    EXPECT_EQ(output_listing(), std::vector<std::string>{"app.exe"});
}

// A Makefile dependency file: "<output>: <input> ...", spaces escaped.
std::vector<std::string> depfile_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '#')) {
            word += text[++i];
        } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        } else if (c == '$' && i + 1 < text.size() && text[i + 1] == '$') {
            word += text[++i];
        } else if (c == ' ' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

TEST_F(BuildTest, DepfileListsEveryFileAndFolderOfTheTreeAndTheOtherInputs) {
    make_app();
    write_file(app() / "data" / "with space $1.txt", "spaced\n");
    fs::create_directories(app() / "empty dir");
    const std::string png_bytes = png(256, 256, 8, 6, 4);
    write_file(root_ / "icon.png", png_bytes);
    const fs::path depfile = root_ / "deps dir" / "app.d";
    fs::create_directories(depfile.parent_path());
    ASSERT_EQ(build({"--depfile", depfile.string(), "--icon", (root_ / "icon.png").string()}).exit_code, 0);
    const std::vector<std::string> words = depfile_words(read_file(depfile));
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], out().string() + ":");
    std::vector<std::string> expected = {app().string(), (app() / "bin").string(), (app() / "data").string(),
                                         (app() / "empty dir").string(), (app() / "lib").string(),
                                         ONEFILE_READY_LAUNCHER, (root_ / "icon.png").string()};
    for (const auto& item : fs::recursive_directory_iterator(app())) {
        if (item.is_regular_file()) expected.push_back(item.path().string());
    }
    std::vector<std::string> deps(words.begin() + 1, words.end());
    std::sort(deps.begin(), deps.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(deps, expected);

    // pack writes one as well, for its bundle.
    const fs::path pack_depfile = root_ / "pack.d";
    ASSERT_EQ(tool({"pack", app().string(), "bin/main.dll", "-o", out("app.bundle").string(), "--fast", "--quiet",
                    "--depfile", pack_depfile.string()})
                  .exit_code,
              0);
    const std::vector<std::string> pack_words = depfile_words(read_file(pack_depfile));
    ASSERT_FALSE(pack_words.empty());
    EXPECT_EQ(pack_words[0], out("app.bundle").string() + ":");
    EXPECT_EQ(pack_words.size(), expected.size() - 1);  // the tree, without launcher and icon
}

// The dependency file is made as the output is (never written through a
// link at its name), and a name it cannot hold is refused before anything
// is written.
TEST_F(BuildTest, TheDepfileIsNotWrittenThroughALinkAndAControlCharacterInAnyNameIsRefused) {
    make_app();
    write_file(root_ / "elsewhere" / "victim.d", "not the tool's");
    fs::create_symlink(root_ / "elsewhere" / "victim.d", root_ / "app.d");
    ASSERT_EQ(build({"--depfile", (root_ / "app.d").string()}).exit_code, 0);
    EXPECT_EQ(read_file(root_ / "elsewhere" / "victim.d"), "not the tool's");
    EXPECT_FALSE(fs::is_symlink(root_ / "app.d"));
    ASSERT_FALSE(depfile_words(read_file(root_ / "app.d")).empty());
    EXPECT_EQ(depfile_words(read_file(root_ / "app.d"))[0], out().string() + ":");
    fs::remove(out());

    // A line break in a folder's name would end the rule and make the rest
    // of the name rules of its own; so would any other control character.
    const struct {
        std::string folder;
        std::string shown;
    } cases[] = {{"line\nbreak", "line\\x0Abreak"}, {"tab\there", "tab\\x09here"}, {"del\x7F", "del\\x7F"},
                 {"next\xC2\x85line", "next\\xC2\\x85line"}};
    const fs::path depfile = root_ / "odd.d";
    for (const auto& c : cases) {
        const fs::path odd = root_ / c.folder / "app";
        write_file(odd / "main.dll", make_main_library());
        for (const char* command : {"build", "pack"}) {
            SCOPED_TRACE(c.shown + " " + command);
            std::vector<std::string> args = {command, odd.string(), "main.dll", "--quiet", "--depfile",
                                             depfile.string()};
            if (std::string(command) == "build") {
                args.insert(args.end(), {"-o", out().string(), "--launcher", ONEFILE_READY_LAUNCHER});
            } else {
                args.insert(args.end(), {"-o", out("app.bundle").string()});
            }
            const ToolRun run = tool(args);
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.err.find("onefile-pack: error: the dependency file cannot name '" + (root_ / c.shown).string()),
                      0u)
                << run.err;
            EXPECT_NE(run.err.find("': it holds a control character"), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_TRUE(output_listing().empty()) << testing::PrintToString(output_listing());
            EXPECT_FALSE(fs::exists(fs::symlink_status(depfile)));
        }
    }
}

// The manifest resource as the built launcher carries it.
std::string manifest_of(const std::string& launcher) {
    const packer::PeImage image = packer::read_pe_image(launcher, "built");
    return std::string(packer::find_resource(image, 24, 1, "built").value());
}

TEST_F(BuildTest, CodePageUtf8GoesIntoTheManifestAndAManifestOfTheUsersIsTakenWhole) {
    make_app();
    const std::string setting =
        "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>";
    ASSERT_EQ(build({}).exit_code, 0);
    EXPECT_EQ(manifest_of(read_file(out())).find("activeCodePage"), std::string::npos);
    ASSERT_EQ(build({"--code-page", "utf-8"}, "utf8.exe").exit_code, 0);
    const std::string manifest = manifest_of(read_file(out("utf8.exe")));
    const size_t at = manifest.find(setting);
    ASSERT_NE(at, std::string::npos) << manifest;
    EXPECT_LT(manifest.find("<windowsSettings>"), at);
    EXPECT_GT(manifest.find("</windowsSettings>"), at);

    const std::string own = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
                            "  <!-- a comment <with> markup -->\n"
                            "  <assemblyIdentity type=\"win32\" name=\"Mine.App\" version=\"2.0.0.0\"/>\n"
                            "</assembly>\n";
    write_file(root_ / "own.manifest", own);
    ASSERT_EQ(build({"--manifest", (root_ / "own.manifest").string()}, "own.exe").exit_code, 0);
    EXPECT_EQ(manifest_of(read_file(out("own.exe"))), own);
    const ToolRun info = tool({"info", out("own.exe").string()});
    EXPECT_NE(info.out.find("manifest name:    Mine.App\n"), std::string::npos) << info.out;
}

TEST_F(BuildTest, CodePageAndManifestRefusals) {
    make_app();
    write_file(root_ / "good.manifest", "<assembly><assemblyIdentity name=\"a\"/></assembly>");
    const std::vector<std::tuple<std::string, std::string, int, std::string>> cases = {
        {"latin", "", 1, "--code-page 'latin1' is not a code page a manifest can declare (only utf-8)"},
        {"both", "good", 2, "give --code-page or --manifest, not both"},
        {"unclosed", "<assembly><assemblyIdentity name=\"a\"/>", 1, "is not XML: its element <assembly> is not closed"},
        {"crossed", "<assembly><a><assemblyIdentity/></assembly></a>", 1,
         "is not XML: its end tag </assembly> does not close <a>"},
        {"text", "just text", 1, "is not XML: it has text outside its root element"},
        {"identity", "<assembly><dependency/></assembly>", 1, "has no assemblyIdentity element"},
        {"binary", std::string("<assembly>\xFF</assembly>"), 1, "is not UTF-8 text"},
    };
    for (const auto& [name, manifest, status, message] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::string> options;
        if (name == "latin") {
            options = {"--code-page", "latin1"};
        } else if (name == "both") {
            options = {"--code-page", "utf-8", "--manifest", (root_ / "good.manifest").string()};
        } else {
            write_file(root_ / (name + ".manifest"), manifest);
            options = {"--manifest", (root_ / (name + ".manifest")).string()};
        }
        const ToolRun run = build(options);
        EXPECT_EQ(run.exit_code, status);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_TRUE(output_listing().empty()) << testing::PrintToString(output_listing());
    }
}

// Runs python3's JSON parser over `json` and returns what `expression`
// (over the parsed value `d`) prints.
std::string python_json(const fs::path& scratch, const std::string& json, const std::string& expression) {
    write_file(scratch / "doc.json", json);
    const std::string command = "python3 -c " +
                                shell_quote("import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8')); "
                                            "sys.stdout.buffer.write(str(" + expression + ").encode('utf-8'))") +
                                " " + shell_quote((scratch / "doc.json").string()) + " > " +
                                shell_quote((scratch / "python.out").string()) + " 2>&1";
    const int status = std::system(command.c_str());
    const std::string printed = read_file(scratch / "python.out");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? printed : "python3 failed: " + printed;
}

TEST_F(BuildTest, JsonOutputOfInfoListAndVerifyIsOneObjectAJsonParserReads) {
    make_app();
    const std::string company = "Quote \" back\\slash W\xC3\xB6rks \xE6\x96\x87";
    ASSERT_EQ(build({"--company", company}).exit_code, 0);
    const ToolRun info = tool({"info", "--json", out().string()});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(std::count(info.out.begin(), info.out.end(), '\n'), 1) << info.out;
    EXPECT_EQ(python_json(root_, info.out, "d['company']"), company);
    EXPECT_EQ(python_json(root_, info.out, "[d['flavour'], d['bundle']['entries'], d['bundle']['main_library']]"),
              "['gui', 4, 'bin\\\\main.dll']");
    EXPECT_EQ(python_json(root_, info.out, "d['version_block']['strings']['OriginalFilename']"), "app.exe");

    const ToolRun list = tool({"list", out().string(), "--json"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(python_json(root_, list.out, "[e['name'] for e in d['entries']]"),
              "['bin\\\\main.dll', 'data\\\\caf\xC3\xA9.txt', 'data\\\\empty.bin', 'lib\\\\big.bin']");
    EXPECT_EQ(python_json(root_, list.out, "[d['checksummed'], d['frames'], d['entries'][2]['size']]"),
              "[True, 1, 0]");

    const ToolRun verify = tool({"verify", "--json", out().string(), app().string()});
    ASSERT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_EQ(python_json(root_, verify.out, "[d['ok'], d['signature'], d['folder']['matches'], d['bundle']['entries']]"),
              "[True, None, True, 4]");
    write_file(app() / "data" / "extra.txt", "not packed");
    const ToolRun differs = tool({"verify", "--json", out().string(), app().string()});
    EXPECT_EQ(differs.exit_code, 1);
    EXPECT_EQ(python_json(root_, differs.out, "[d['ok'], d['folder']['differences']]"),
              "[False, [\"'data\\\\extra.txt' is in the folder but not in the bundle\"]]");
}

TEST_F(BuildTest, VersionAndTheExitStatusClasses) {
    const ToolRun version = tool({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("onefile-pack ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.find_first_not_of("0123456789.", 13), version.out.size() - 1) << version.out;

    make_app();
    // 2: the command line; 3: the environment (no ready launcher beside the
    // tool in the build tree, an output folder that does not exist).
    EXPECT_EQ(tool({"build", app().string(), "bin/main.dll", "-o", out().string(), "--bogus"}).exit_code, 2);
    EXPECT_EQ(tool({"frob"}).exit_code, 2);
    const ToolRun no_launcher = tool({"build", app().string(), "bin/main.dll", "-o", out().string()});
    EXPECT_EQ(no_launcher.exit_code, 3) << no_launcher.err;
    EXPECT_NE(no_launcher.err.find("no ready launcher"), std::string::npos) << no_launcher.err;
    const ToolRun unwritable = build({}, "missing/app.exe");
    EXPECT_EQ(unwritable.exit_code, 3) << unwritable.err;
    EXPECT_NE(unwritable.err.find("cannot create"), std::string::npos) << unwritable.err;
    // 1: the input (a refused setting).
    EXPECT_EQ(build({"--version", "1.2"}).exit_code, 1);
}

// A PE fixture of a program (or, with `dll`, a library) for `machine` and
// `subsystem`.
std::string program_image(uint16_t machine, uint16_t subsystem, bool dll = false) {
    PeFixture fixture;
    fixture.machine = machine;
    fixture.is_64_bit = machine != 0x14C;
    fixture.is_dll = dll;
    fixture.subsystem = subsystem;
    fixture.imports = {"KERNEL32.dll"};
    if (dll) fixture.exports = {"run_code"};
    return make_pe_fixture(fixture);
}

constexpr uint16_t kAmd64 = 0x8664;
constexpr uint16_t kI386 = 0x14C;
constexpr uint16_t kArm64 = 0xAA64;
constexpr uint16_t kConsole = kSubsystemConsole;
constexpr uint16_t kGui = kSubsystemGui;

TEST_F(BuildTest, AProgramAsMainEntryIsStampedAndPicksTheFlavourOfItsSubsystem) {
    const std::string launchers = fs::path(ONEFILE_READY_LAUNCHER).parent_path().string();
    const std::string console_warning = "warning: 'app.exe' is a console program, but the launcher is the windowed one";
    const std::string windowed_warning = "warning: 'app.exe' is a windowed program, but the launcher is the console one";
    const struct {
        const char* what;
        std::string main;
        std::string main_bytes;
        std::vector<std::string> options;
        const char* flavour;
        const char* kind;
        std::string warning;  // empty: none
    } cases[] = {
        {"console program", "app.exe", program_image(kAmd64, kConsole), {}, "console", "program", ""},
        {"windowed program", "app.exe", program_image(kAmd64, kGui), {}, "GUI", "program", ""},
        {"console program made windowed", "app.exe", program_image(kAmd64, kConsole), {"--windows"},
         "GUI", "program", console_warning},
        {"windowed program made console", "app.exe", program_image(kAmd64, kGui), {"--console"},
         "console", "program", windowed_warning},
        {"a program whatever its name", "tool.bin", program_image(kAmd64, kGui), {}, "GUI", "program",
         ""},
        {"a 64-bit library", "main.dll", program_image(kAmd64, kGui, true), {}, "GUI", "library", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app());
        write_file(app() / c.main, c.main_bytes);
        write_file(app() / "libfoo.dll", noise(2000, 5));
        std::vector<std::string> args = {"build", app().string(), c.main, "-o", out().string(), "--launcher-dir",
                                         launchers, "--fast", "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun built = tool(args);
        ASSERT_EQ(built.exit_code, 0) << built.err;
        if (c.warning.empty()) {
            EXPECT_EQ(built.err, "");
        } else {
            EXPECT_EQ(built.err.find("onefile-pack: " + c.warning), 0u) << built.err;
            EXPECT_EQ(std::count(built.err.begin(), built.err.end(), '\n'), 1) << built.err;
        }
        const ToolRun info = tool({"info", out().string()});
        ASSERT_EQ(info.exit_code, 0) << info.err;
        EXPECT_NE(info.out.find(std::string("flavour:          ") + c.flavour + "\n"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(std::string("main entry:       ") + c.kind), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(std::string("main ") + c.kind + ":     " + c.main + "\n"), std::string::npos)
            << info.out;
        const ToolRun json = tool({"info", "--json", out().string()});
        EXPECT_NE(json.out.find(std::string("\"main_entry\":\"") + c.kind + "\""), std::string::npos) << json.out;
        // The settings block carries the kind where the launcher reads it.
        const std::string launcher = read_file(out());
        const size_t block = launcher.find(std::string(reinterpret_cast<const char*>(kSettingsMarker),
                                                       kSettingsMarkerSize));
        ASSERT_NE(block, std::string::npos);
        EXPECT_EQ(static_cast<uint8_t>(launcher[block + kMainEntryKindOffset]),
                  std::string(c.kind) == "program" ? 1 : 0);
    }

    // A bundle made earlier carries its main entry first: the build reads
    // the kind (and so the flavour) from there, as CMake's build step does.
    fs::remove_all(app());
    write_file(app() / "app.exe", program_image(kAmd64, kConsole));
    ASSERT_EQ(tool({"pack", app().string(), "app.exe", "-o", out("app.bundle").string(), "--fast", "--quiet"})
                  .exit_code,
              0);
    ASSERT_EQ(tool({"build", "--bundle", out("app.bundle").string(), "-o", out("from_bundle.exe").string(),
                    "--launcher-dir", launchers, "--quiet"})
                  .exit_code,
              0);
    const ToolRun info = tool({"info", out("from_bundle.exe").string()});
    EXPECT_NE(info.out.find("flavour:          console\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("main entry:       program"), std::string::npos) << info.out;
}

TEST_F(BuildTest, AMainProgramTheLauncherCannotRunIsRefusedInOneLine) {
    const struct {
        const char* what;
        std::string main;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"32-bit program", "app.exe", program_image(kI386, kConsole),
         "the main program 'app.exe' is a 32-bit program; the launcher runs only 64-bit (x86-64) programs"},
        {"another processor", "app.exe", program_image(kArm64, kGui),
         "the main program 'app.exe' is not an x86-64 image (machine 0xAA64); the launcher runs only 64-bit (x86-64) "
         "programs"},
        {"no PE image", "app.exe", "#!/bin/sh\necho not a Windows program\n",
         "the main program 'app.exe' is not a Windows program or library (not a PE file)"},
        {"a driver", "app.exe", program_image(kAmd64, 1),
         "the main program 'app.exe' is neither a console nor a windowed program (subsystem 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(app());
        write_file(app() / c.main, c.bytes);
        const ToolRun built = tool({"build", app().string(), c.main, "-o", out().string(), "--launcher",
                                    ONEFILE_READY_LAUNCHER, "--fast", "--quiet"});
        EXPECT_EQ(built.exit_code, 1);
        EXPECT_EQ(built.err, "onefile-pack: error: " + c.message + "\n");
        EXPECT_TRUE(output_listing().empty());
    }
}
// What a program's own process decides (its code page, its library search)
// is refused for a program in one line saying what to do instead; info shows
// what decides the code page for every launcher.
TEST_F(BuildTest, SettingsThatCannotActOnAProgramAreRefusedAndInfoShowsWhatDecidesTheCodePage) {
    const std::string code_page_refusal =
        "onefile-pack: error: --code-page does nothing for the program 'app.exe': a program's code page is set by its "
        "own manifest, not the launcher's; add <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
        "WindowsSettings\">UTF-8</activeCodePage> to the program's manifest and build without --code-page\n";
    const std::string search_refusal =
        "onefile-pack: error: --dll-search does nothing for the program 'app.exe': a program's library search is its "
        "own (SetDefaultDllDirectories at its start); set it there and build without --dll-search\n";
    fs::remove_all(app());
    write_file(app() / "app.exe", program_image(kAmd64, kConsole));
    ASSERT_EQ(tool({"pack", app().string(), "app.exe", "-o", (root_ / "app.bundle").string(), "--quiet"}).exit_code, 0);
    const struct {
        std::vector<std::string> options;
        const std::string& refusal;
    } refused[] = {
        {{"--code-page", "utf-8"}, code_page_refusal},
        {{"--dll-search", "classic"}, search_refusal},
        {{"--dll-search", "restricted"}, search_refusal},
        // A bundle made earlier names its program first: refused the same.
        {{"--bundle", (root_ / "app.bundle").string(), "--code-page", "utf-8"}, code_page_refusal},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.options[0] + " " + c.options.back());
        std::vector<std::string> args = {"build", "-o", out().string(), "--launcher", ONEFILE_READY_LAUNCHER, "--quiet"};
        if (c.options[0] != "--bundle") args.insert(args.begin() + 1, {app().string(), "app.exe"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun built = tool(args);
        EXPECT_EQ(built.exit_code, 1);
        EXPECT_EQ(built.err, c.refusal);
        EXPECT_TRUE(output_listing().empty()) << testing::PrintToString(output_listing());
    }

    const ToolRun program = tool({"build", app().string(), "app.exe", "-o", out("program.exe").string(), "--launcher",
                                  ONEFILE_READY_LAUNCHER, "--quiet"});
    ASSERT_EQ(program.exit_code, 0) << program.err;
    make_app();
    ASSERT_EQ(build({}, "ansi.exe").exit_code, 0);
    ASSERT_EQ(build({"--code-page", "utf-8", "--dll-search", "classic"}, "utf8.exe").exit_code, 0);
    const struct {
        const char* launcher;
        const char* code_page_line;
        const char* search_line;
        const char* json_search;
        const char* json_code_page;
    } shown[] = {
        {"ansi.exe", "code page:        the system's ANSI code page\n", "library search:   restricted\n",
         "\"dll_search\":\"restricted\"", "\"code_page\":\"ansi\""},
        {"utf8.exe", "code page:        utf-8 (the launcher's manifest declares it)\n", "library search:   classic\n",
         "\"dll_search\":\"classic\"", "\"code_page\":\"utf-8\""},
        {"program.exe", "code page:        the program's own (its own manifest decides)\n",
         "library search:   the program's own (set by the program, not by the launcher)\n",
         "\"dll_search\":\"program\"", "\"code_page\":\"program\""},
    };
    for (const auto& c : shown) {
        SCOPED_TRACE(c.launcher);
        const ToolRun info = tool({"info", out(c.launcher).string()});
        EXPECT_NE(info.out.find(c.code_page_line), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(c.search_line), std::string::npos) << info.out;
        const ToolRun json = tool({"info", "--json", out(c.launcher).string()});
        EXPECT_NE(json.out.find(c.json_search), std::string::npos) << json.out;
        EXPECT_NE(json.out.find(c.json_code_page), std::string::npos) << json.out;
    }
}

// verify and the JSON name the main entry by its kind; the old field stays
// for readers made before programs could be packed; one file is "1 file".
TEST_F(BuildTest, VerifyInfoAndTheirJsonNameTheMainEntryByItsKind) {
    fs::remove_all(app());
    write_file(app() / "app.exe", program_image(kAmd64, kConsole));
    const ToolRun built = tool({"build", app().string(), "app.exe", "-o", out().string(), "--launcher",
                                ONEFILE_READY_LAUNCHER, "--fast"});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    EXPECT_NE(built.out.find(" bytes (1 file, "), std::string::npos) << built.out;
    ASSERT_EQ(tool({"pack", app().string(), "app.exe", "-o", (root_ / "app.bundle").string(), "--fast"}).exit_code, 0);

    const ToolRun verify = tool({"verify", out().string(), app().string()});
    EXPECT_EQ(verify.exit_code, 0) << verify.err;
    EXPECT_NE(verify.out.find("matches '" + app().string() + "': 1 file, main program 'app.exe'\n"),
              std::string::npos)
        << verify.out;
    const ToolRun bundle = tool({"verify", (root_ / "app.bundle").string(), app().string()});
    EXPECT_NE(bundle.out.find("1 file, main entry 'app.exe'\n"), std::string::npos) << bundle.out;

    const std::string program_entry = "\"main_entry\":{\"name\":\"app.exe\",\"kind\":\"program\"}";
    EXPECT_NE(tool({"verify", "--json", out().string()}).out.find(program_entry), std::string::npos);
    EXPECT_NE(tool({"verify", "--json", (root_ / "app.bundle").string()})
                  .out.find("\"main_entry\":{\"name\":\"app.exe\",\"kind\":null}"),
              std::string::npos);
    const ToolRun info = tool({"info", "--json", out().string()});
    EXPECT_NE(info.out.find("\"main_library\":\"app.exe\"," + program_entry), std::string::npos) << info.out;

    make_app();
    ASSERT_EQ(build({}, "library.exe").exit_code, 0);
    EXPECT_NE(tool({"verify", out("library.exe").string(), app().string()}).out.find("main library 'bin\\main.dll'"),
              std::string::npos);
    EXPECT_NE(tool({"info", "--json", out("library.exe").string()})
                  .out.find("\"main_entry\":{\"name\":\"bin\\\\main.dll\",\"kind\":\"library\"}"),
              std::string::npos);
}

TEST_F(BuildTest, SettingsAtTheirCapacityFitAndOneUnitMoreIsRefused) {
    make_app();
    // Each text at its capacity less the terminator, the product in
    // two-byte UTF-8 letters (units, not bytes, are counted).
    std::string product;
    for (int i = 0; i < 255; ++i) product += "\xC3\xA9";
    const std::string company(255, 'c');
    const std::string long_template = "{TEMP}\\" + std::string(1023 - 20, 't') + "_{PID}_{TIME}";
    ASSERT_EQ(packer::utf8_to_utf16(long_template)->size(), 1023u);
    const ToolRun full = build({"--company", company, "--product", product, "--unpack-template", long_template,
                                "--version", "65535.65535.65535.65535"});
    ASSERT_EQ(full.exit_code, 0) << full.err;
    const ToolRun info = tool({"info", out().string()});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    for (const std::string& line : {"product:          " + product + "\n", "company:          " + company + "\n",
                                    "unpack template:  " + long_template + "\n", "  ProductName:      " + product + "\n",
                                    std::string("version text:     65535.65535.65535.65535\n")}) {
        EXPECT_NE(info.out.find(line), std::string::npos) << line;
    }

    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string message;
    };
    const std::string long_product(256, 'p');
    const std::string huge_product(10000, 'p');  // once a corrupt version block, reported as success
    const std::string over_template = "{TEMP}\\" + std::string(1024 - 20, 't') + "_{PID}_{TIME}";
    const Case cases[] = {
        {"product one unit over", {"--product", long_product},
         "--product '" + long_product + "' is 256 UTF-16 code units long; the launcher holds at most 255"},
        {"product in two-byte letters one unit over", {"--product", product + "x"},
         "is 256 UTF-16 code units long; the launcher holds at most 255"},
        {"product far over", {"--product", huge_product}, "is 10000 UTF-16 code units long; the launcher holds at most 255"},
        {"template one unit over", {"--unpack-template", over_template},
         "is 1024 UTF-16 code units long; the launcher holds at most 1023"},
        {"company one unit over", {"--company", company + "c"}, "is 256 UTF-16 code units long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "out");
        fs::create_directories(root_ / "out");
        const ToolRun run = build(c.options);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err.substr(0, 300);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
        EXPECT_TRUE(output_listing().empty()) << testing::PrintToString(output_listing());
    }
}

TEST(VersionBlock, LengthsBeyondSixteenBitsAreRefusedNamingTheSetting) {
    packer::LauncherSettings settings;
    settings.company = std::u16string(255, u'c');
    settings.version_text = u"65535.65535.65535.65535";
    settings.version = {65535, 65535, 65535, 65535};
    settings.product = std::u16string(255, u'p');
    // Everything the settings allow, and a file name as long as file systems
    // allow, stays far inside the 16-bit lengths.
    const std::string block = packer::make_version_block(settings, std::u16string(255, u'f'));
    EXPECT_LT(block.size(), 8192u);
    const std::optional<packer::VersionBlockText> read = packer::read_version_block(block);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->strings.back().second, settings.product);

    // Past the lengths the writer refuses rather than cut a length short:
    // the product stands three times in the block, so about 10,900 units
    // already overflow it.
    settings.product = std::u16string(10900, u'p');
    try {
        packer::make_version_block(settings, u"app.exe");
        ADD_FAILURE() << "accepted";
    } catch (const packer::ToolError& error) {
        EXPECT_NE(std::string(error.what()).find("--product is too long for the version block"), std::string::npos)
            << error.what();
    }
    settings.product = u"p";
    EXPECT_THROW(packer::make_version_block(settings, std::u16string(40000, u'f')), packer::ToolError);
}

TEST_F(BuildTest, LibrarySearchIsWrittenIntoTheSettingsBlockAndShown) {
    make_app();
    const std::string marker(reinterpret_cast<const char*>(kSettingsMarker), kSettingsMarkerSize);
    struct Case {
        std::vector<std::string> options;
        uint8_t field;
        const char* shown;
    };
    const Case cases[] = {{{}, 0, "library search:   restricted\n"},
                          {{"--dll-search", "classic"}, 1, "library search:   classic\n"},
                          {{"--dll-search=restricted"}, 0, "library search:   restricted\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_EQ(build(c.options).exit_code, 0);
        const std::string built = read_file(out());
        const size_t block = built.find(marker);
        ASSERT_NE(block, std::string::npos);
        EXPECT_EQ(built.substr(block + kDllSearchOffset, 4), std::string({static_cast<char>(c.field), 0, 0, 0}));
        const ToolRun info = tool({"info", out().string()});
        EXPECT_NE(info.out.find(c.shown), std::string::npos) << info.out;
    }
    fs::remove(out());
    const ToolRun wrong = build({"--dll-search", "path"});
    EXPECT_EQ(wrong.exit_code, 2);
    EXPECT_NE(wrong.err.find("--dll-search takes restricted or classic, not 'path'"), std::string::npos) << wrong.err;
    EXPECT_TRUE(output_listing().empty());
}

TEST_F(BuildTest, NoProgressIsWrittenIntoTheSettingsBlockAndShown) {
    make_app();
    const std::string marker(reinterpret_cast<const char*>(kSettingsMarker), kSettingsMarkerSize);
    struct Case {
        std::vector<std::string> options;
        uint8_t field;
        const char* shown;
        const char* json;
    };
    const Case cases[] = {{{}, 0, "progress:         shown while a long unpack runs\n", "True"},
                          {{"--no-progress"}, 1, "progress:         off\n", "False"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_EQ(build(c.options).exit_code, 0);
        const std::string built = read_file(out());
        const size_t block = built.find(marker);
        ASSERT_NE(block, std::string::npos);
        EXPECT_EQ(built.substr(block + kProgressFeedbackOffset, 4), std::string({static_cast<char>(c.field), 0, 0, 0}));
        // The field beside it is left as it was.
        EXPECT_EQ(built.substr(block + kDllSearchOffset, 4), std::string(4, '\0'));
        EXPECT_NE(tool({"info", out().string()}).out.find(c.shown), std::string::npos);
        EXPECT_EQ(python_json(root_, tool({"info", "--json", out().string()}).out, "d['progress']"), c.json);
    }
}

namespace {

// What a folder holds, links as their targets, files with their bytes,
// recursively: to show that a refused run changed nothing.
// TMPDIR for the tool while this lives, put back after.
class ScopedTemporaryFolder {
public:
    explicit ScopedTemporaryFolder(const fs::path& folder) {
        if (const char* before = std::getenv("TMPDIR")) before_ = before;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~ScopedTemporaryFolder() {
        if (before_) {
            setenv("TMPDIR", before_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

private:
    std::optional<std::string> before_;
};

std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) {
            seen[name] = "link to " + fs::read_symlink(it->path()).string();
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            seen[name] = "file " + read_file(it->path());
        } else {
            seen[name] = "folder";
        }
    }
    return seen;
}

}  // namespace

TEST_F(BuildTest, WhatNeighboursPlantAtTheToolsOwnNamesIsRefusedNeverFollowedNorDeleted) {
    make_app();
    // The names are random; the seam makes them known so something can be
    // planted there first, as an attacker who could guess them would.
    packer::use_fixed_private_names_for_tests("fixed");
    // The staging folder goes into the user's own temporary folder.
    fs::create_directories(root_ / "tmp");
    fs::permissions(root_ / "tmp", fs::perms::owner_all);
    const ScopedTemporaryFolder temporary(root_ / "tmp");
    struct Case {
        const char* what;
        const char* planted;  // beside the output, in out/ (the staging folder's in tmp/)
        enum { Folder, LinkToFile, LinkToNothing, LinkToFolder, File } kind;
        bool pack = false;
        bool sign = false;
    };
    const Case cases[] = {
        {"folder at the temporary output's name", "app.exe.partial-fixed", Case::Folder},
        {"link at the temporary output's name to a file elsewhere", "app.exe.partial-fixed", Case::LinkToFile},
        {"link at the temporary output's name to nothing yet", "app.exe.partial-fixed", Case::LinkToNothing},
        {"someone's file at the temporary output's name", "app.exe.partial-fixed", Case::File},
        {"folder at the staging folder's name", "onefile-pack.signing-fixed", Case::Folder, false, true},
        {"link at the staging folder's name to a folder elsewhere", "onefile-pack.signing-fixed", Case::LinkToFolder, false,
         true},
        {"link at the temporary bundle's name to a file elsewhere", "app.exe.partial-fixed", Case::LinkToFile, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "out");
        fs::remove_all(root_ / "elsewhere");
        fs::create_directories(root_ / "out");
        fs::remove_all(root_ / "tmp" / "onefile-pack.signing-fixed");
        write_file(root_ / "elsewhere" / "victim.exe", "not the tool's to write");
        write_file(root_ / "elsewhere" / "folder" / "canary.txt", "not the tool's to delete");
        const fs::path planted = c.sign ? root_ / "tmp" / c.planted : out(c.planted);
        switch (c.kind) {
            case Case::Folder: write_file(planted / "canary.txt", "someone's"); break;
            case Case::LinkToFile: fs::create_symlink(root_ / "elsewhere" / "victim.exe", planted); break;
            case Case::LinkToNothing: fs::create_symlink(root_ / "elsewhere" / "new.exe", planted); break;
            case Case::LinkToFolder: fs::create_directory_symlink(root_ / "elsewhere" / "folder", planted); break;
            case Case::File: write_file(planted, "someone's"); break;
        }
        const auto out_before = snapshot(root_ / "out");
        const auto temporary_before = snapshot(root_ / "tmp");
        const auto elsewhere_before = snapshot(root_ / "elsewhere");

        // The command as main() runs it: parsed, run, its error reported.
        std::vector<std::string> args = {app().string(), "bin/main.dll", "-o", out(c.pack ? "app.exe" : "app.exe").string(),
                                         "--fast", "--quiet"};
        if (!c.pack) args.insert(args.end(), {"--launcher", ONEFILE_READY_LAUNCHER});
        if (c.sign) args.insert(args.end(), {"--sign-command", "cp {in} {out}"});
        testing::internal::CaptureStderr();
        const int status = packer::run_reporting_errors([&] { return c.pack ? packer::run_pack(args) : packer::run_build(args); });
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(status, packer::kExitFailure) << err;
        EXPECT_NE(err.find("cannot create the " + std::string(c.sign ? "staging folder" : "temporary file") + " '" +
                           planted.string() + "': something is already at that name (left alone)"),
                  std::string::npos)
            << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(snapshot(root_ / "out"), out_before) << "nothing written beside the output, nothing deleted";
        EXPECT_EQ(snapshot(root_ / "tmp"), temporary_before) << "nothing written or deleted in the temporary folder";
        EXPECT_EQ(snapshot(root_ / "elsewhere"), elsewhere_before) << "nothing written or deleted through a link";
    }
    packer::use_fixed_private_names_for_tests("");
}

// The staged copies go into the user's own temporary folder, never beside
// the output: an output folder others can write (without the sticky bit)
// would let them rename the staging folder away and put their own DLL where
// the signing command signs.
TEST_F(BuildTest, StagingFolderIsPrivateUnguessableNewForEveryRunAndInTheUsersOwnTemporaryFolder) {
    make_app();
    fs::create_directories(root_ / "tmp");
    fs::permissions(root_ / "tmp", fs::perms::owner_all);
    const ScopedTemporaryFolder temporary(root_ / "tmp");
    // A signing command that notes where it was given its file and what
    // lies beside the output meanwhile, and fails.
    const fs::path log = root_ / "seen.txt";
    write_file(root_ / "note.sh", "d=$(dirname \"$1\"); while [ \"$(basename \"$d\")\" != unsigned ]; do d=$(dirname \"$d\"); done\n"
                                  "s=$(dirname \"$d\"); stat -c '%a %n' \"$s\" >> " + shell_quote(log.string()) + "\n"
                                  "stat -c '%a' \"$s/sign-command-output.txt\" >> " + shell_quote(log.string()) + "\n"
                                  "ls -A " + shell_quote((root_ / "out").string()) + " | wc -l >> " +
                                  shell_quote(log.string()) + "\n"
                                  "exit 9\n");
    const std::string sign = "sh " + shell_quote((root_ / "note.sh").string()) + " {in} {out}";
    for (int run = 0; run < 2; ++run) {
        const ToolRun built = build({"--sign-command", sign});
        EXPECT_EQ(built.exit_code, 3) << built.err;  // the command's failure
        EXPECT_TRUE(output_listing().empty()) << "left beside the output: " << testing::PrintToString(output_listing());
        EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "staging folder left";
    }
    std::ifstream in(log);
    std::string folder_mode, folder, log_mode, beside, second_mode, second, second_log_mode, second_beside;
    in >> folder_mode >> folder >> log_mode >> beside >> second_mode >> second >> second_log_mode >> second_beside;
    EXPECT_EQ(folder_mode, "700");
    EXPECT_EQ(log_mode, "600");
    EXPECT_EQ(beside, "0") << "something lay beside the output while the command signed";
    EXPECT_EQ(second_mode, "700");
    const std::string prefix = (root_ / "tmp" / "onefile-pack.signing-").string();
    ASSERT_EQ(folder.rfind(prefix, 0), 0u) << folder;
    const std::string random = folder.substr(prefix.size());
    EXPECT_EQ(random.size(), 32u) << folder;
    EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos) << folder;
    EXPECT_NE(second, folder) << "a staging folder's name is never reused";

    // A temporary folder that others may write into without the sticky bit
    // is refused before anything is made; with the sticky bit (as /tmp has
    // it) nobody but its owner renames a name in it.
    for (const bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "sticky" : "shared");
        const fs::path shared = root_ / (sticky ? "sticky" : "shared");
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all | (sticky ? fs::perms::sticky_bit : fs::perms::none));
        const ScopedTemporaryFolder in_shared(shared);
        fs::remove(log);
        const ToolRun built = build({"--sign-command", sign});
        EXPECT_EQ(built.exit_code, 3) << built.err;
        if (sticky) {
            EXPECT_TRUE(fs::exists(log)) << "the signing command did not run: " << built.err;
        } else {
            EXPECT_EQ(built.err, "onefile-pack: error: the temporary folder '" + shared.string() +
                                     "' can be written by others and has no sticky bit, so what the tool keeps there "
                                     "could be swapped; set TMPDIR to a folder of your own\n");
            EXPECT_FALSE(fs::exists(log));
        }
        EXPECT_TRUE(fs::is_empty(shared));
        EXPECT_TRUE(output_listing().empty());
    }
}

namespace {

// A machine copy of the app folder's files beside `launcher`, as a
// provisioning run lays it out, for the bundle `identity` (its manifest may
// name another one).
fs::path make_machine_copy(const fs::path& app, const fs::path& launcher, uint64_t folder_identity,
                           uint64_t named_identity) {
    char name[17];
    identity_folder_name(folder_identity, name);
    const fs::path copy = launcher.parent_path() / (launcher.stem().string() + ".onefile") / name;
    ManifestWriter manifest;
    manifest_begin(manifest);
    for (const auto& item : fs::recursive_directory_iterator(app)) {
        if (!item.is_regular_file()) continue;
        const std::string relative = fs::relative(item.path(), app).generic_string();
        const std::string bytes = read_file(item.path());
        write_file(copy / "files" / fs::u8path(relative), bytes);
        std::u16string units = packer::utf8_to_utf16(relative).value();
        std::wstring wide;
        for (char16_t unit : units) wide.push_back(unit == u'/' ? L'\\' : static_cast<wchar_t>(unit));
        manifest_add(manifest, wide.c_str(), bytes.size(),
                     content_hash_of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 1);
    }
    EXPECT_TRUE(manifest_finish(manifest));
    uint8_t header[kMachineManifestHeaderSize];
    machine_manifest_header(named_identity, header);
    write_file(copy / "manifest.bin", std::string(reinterpret_cast<const char*>(header), sizeof header) +
                                          std::string(reinterpret_cast<const char*>(manifest.bytes), manifest.size));
    manifest_release(manifest);
    return copy;
}

}  // namespace

TEST_F(BuildTest, InfoSaysWhetherAMachineCopyBesideTheLauncherWouldBeUsed) {
    make_app();
    ASSERT_EQ(build({}).exit_code, 0);
    const std::string shown = tool({"info", out().string()}).out;
    const size_t at = shown.find("bundle identity ");
    ASSERT_NE(at, std::string::npos) << shown;
    const uint64_t identity = std::stoull(shown.substr(at + 16, 16), nullptr, 16);
    char name[17];
    identity_folder_name(identity, name);
    const fs::path root = root_ / "out" / "app.onefile";
    const fs::path copy = root / name;
    auto info_line = [&] {
        const std::string text = tool({"info", out().string()}).out;
        const size_t line = text.find("machine copy:     ");
        return line == std::string::npos ? text : text.substr(line + 18, text.find('\n', line) - line - 18);
    };
    auto json = [&] { return tool({"info", "--json", out().string()}).out; };

    EXPECT_EQ(info_line(), "none (" + root.string() + ")");
    EXPECT_NE(json().find("\"machine_copy\":null"), std::string::npos) << json();

    make_machine_copy(app(), out(), identity, identity);
    EXPECT_EQ(info_line(), copy.string() + ", whole, used where it and its folders are administrators' alone");
    EXPECT_NE(json().find("\"state\":\"whole\",\"used\":true,\"problem\":null"), std::string::npos) << json();

    // The same size, other contents.
    write_file(copy / "files" / "data" / "empty.bin", "");
    write_file(copy / "files" / "lib" / "big.bin", noise(300000, 3) + std::string(200000, 'z'));
    EXPECT_EQ(info_line(), copy.string() + " is damaged ('" + (copy / "files" / "lib" / "big.bin").string() +
                               "' has other contents), not used");
    EXPECT_NE(json().find("\"state\":\"damaged\",\"used\":false"), std::string::npos) << json();

    fs::remove_all(root);
    make_machine_copy(app(), out(), identity, identity ^ 1);
    EXPECT_EQ(info_line(), copy.string() + " is damaged (its manifest names another bundle), not used");

    fs::remove_all(root);
    make_machine_copy(app(), out(), identity ^ 0xF, identity ^ 0xF);
    char other[17];
    identity_folder_name(identity ^ 0xF, other);
    EXPECT_EQ(info_line(), root.string() + " holds another bundle's (" + other + "), not used");
    EXPECT_NE(json().find("\"state\":\"another_bundle\",\"used\":false"), std::string::npos) << json();
}
