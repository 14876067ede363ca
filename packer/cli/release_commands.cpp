// sbom and manifests: what a release hands to supply-chain reviews and to
// package managers, read out of a launcher. sbom writes nothing; manifests
// writes only the files it names.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/build/bill_of_materials.h"
#include "packer/build/build.h"
#include "packer/build/launcher_resources.h"
#include "packer/build/release_facts.h"
#include "packer/cli/commands.h"
#include "packer/cli/option_reader.h"
#include "packer/cli/output.h"
#include "packer/files/digest.h"
#include "packer/files/file_io.h"
#include "packer/files/json.h"
#include "packer/files/private_files.h"
#include "packer/files/tool_error.h"
#include "packer/files/unicode_text.h"
#include "packer/pe/resource_section.h"

namespace fs = std::filesystem;

namespace packer {

namespace {

// SPDX requires a creation time: SOURCE_DATE_EPOCH when it is set (a
// reproducible release), else now.
std::string creation_time() {
    // Starts from the current time, so an unset or rejected SOURCE_DATE_EPOCH leaves a usable
    // value in place.
    std::time_t now = std::time(nullptr);
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        const long long value = std::strtoll(epoch, &end, 10);
        // The whole variable must be a decimal number of zero or more: an empty string fails the
        // first test, "12x" the second and "-5" the third, and each falls back to now. A value of
        // 86400 ends up as 1970-01-02T00:00:00Z.
        if (end != epoch && *end == '\0' && value >= 0) now = static_cast<std::time_t>(value);
    }
    std::tm utc{};
#ifdef _WIN32
    // The Windows function takes the result first and the time second, the reverse of the POSIX
    // call below.
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// What the manifests say of the program, from its version block.
struct ProgramFacts {
    std::string publisher;
    std::string name;
    std::string version;
    std::string description;
    std::string file_name;  // the program's own file name
};

// Reads the executable at `path` and turns its version block into UTF-8 facts, or throws. `where`
// is the text that names the file in errors, already quoted by the caller. On return publisher,
// name, version and description are all non-empty, so make_manifests uses them without checking
// again.
ProgramFacts program_facts(const fs::path& path, const std::string& where) {
    std::optional<PeImage> image = read_any_pe(read_file_bytes(path));
    if (!image) throw ToolError(where + " is not a Windows executable");
    const std::optional<std::string_view> block = find_resource(*image, kVersionType, kResourceId, where);
    // A missing version resource and one that read_version_block cannot read both end as an empty
    // `version`, so one error below covers the two cases.
    const std::optional<VersionBlockText> version = block ? read_version_block(*block) : std::nullopt;
    if (!version) throw ToolError(where + " has no version block, which the manifests are made from");
    ProgramFacts facts;
    facts.publisher = utf16_to_utf8(version_string(*version, u"CompanyName"));
    facts.name = utf16_to_utf8(version_string(*version, u"ProductName"));
    facts.version = utf16_to_utf8(version_string(*version, u"FileVersion"));
    facts.description = utf16_to_utf8(version_string(*version, u"FileDescription"));
    facts.file_name = display_path(path.filename());
    // Gathers every absent key before throwing, so one run reports them all, for instance
    // "CompanyName, FileVersion".
    std::vector<std::string> missing;
    if (facts.publisher.empty()) missing.push_back("CompanyName");
    if (facts.name.empty()) missing.push_back("ProductName");
    if (facts.version.empty()) missing.push_back("FileVersion");
    if (!missing.empty()) {
        std::string list;
        for (const std::string& key : missing) list += (list.empty() ? "" : ", ") + key;
        throw ToolError(where + ": its version block lacks " + list + ", which the manifests need");
    }
    // The description is the one text that may be absent; the product name stands in, so
    // ShortDescription is not written empty.
    if (facts.description.empty()) facts.description = facts.name;
    return facts;
}

// Letters, digits and '-' of `text`: one part of a winget identifier.
std::string identifier_part(const std::string& text) {
    // Works byte by byte on UTF-8, so a character outside ASCII disappears whole, as do spaces and
    // dots: "Contoso, Ltd." becomes "ContosoLtd". Since dots go too, an identifier built from two
    // parts has exactly one. The result is cut to 32 characters and may be empty, which
    // make_manifests checks for.
    std::string out;
    for (char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out += c;
    }
    return out.substr(0, 32);
}

// Changes ASCII letters only and ignores the locale, so the bytes of other UTF-8 characters pass
// through intact.
std::string lower(std::string text) {
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

std::string upper(std::string text) {
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

// A YAML scalar in single quotes, where nothing but the quote itself needs
// escaping (doubled).
std::string yaml(const std::string& text) {
    // "it's" becomes 'it''s'. The quotes also keep a version such as 1.0 a string, where a bare
    // scalar would be read as a number.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The last part of the URL's path, without query or fragment.
std::string url_file_name(const std::string& url) {
    const std::string path = url.substr(0, url.find_first_of("?#"));
    return path.substr(path.rfind('/') + 1);
}

// The size test has to come first: with a text shorter than the tail the subtraction would wrap
// around to a huge position.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// `url` with every occurrence of `version` turned into scoop's $version.
std::string with_version_variable(std::string url, const std::string& version) {
    // An empty version is found at every position, so without the test for it the loop would keep
    // inserting text.
    for (size_t at = url.find(version); !version.empty() && at != std::string::npos; at = url.find(version, at)) {
        url.replace(at, version.size(), "$version");
        // Steps over the eight characters of "$version" just written; otherwise a version made of
        // letters in that word, such as "v", would match inside the replacement again and again.
        at += 8;
    }
    return url;
}

// Puts a backslash before each character with a special meaning in a regular expression, so the
// result matches the text literally: "1.0" becomes "1\.0".
std::string regex_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// JSON text laid out one member to a line, two spaces a level, as package
// manifests are kept.
std::string indented(const std::string& compact) {
    // Expects well-formed JSON without whitespace between its tokens. The brackets must balance,
    // since `depth` is cast to an unsigned size for the indent and must not fall below zero.
    std::string out;
    int depth = 0;
    bool in_string = false;
    auto newline = [&] { out += "\n" + std::string(static_cast<size_t>(depth) * 2, ' '); };
    for (size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (in_string) {
            out += c;
            // The character after a backslash is copied along with it, so an escaped quote does
            // not end the string and a bracket or comma later in that string is not taken for
            // structure.
            if (c == '\\') {
                out += compact[++i];
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if ((c == '{' || c == '[') && i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
            out += c;
            out += compact[++i];  // an empty object or array stays on its line
        } else if (c == '{' || c == '[') {
            out += c;
            ++depth;
            newline();
        } else if (c == '}' || c == ']') {
            // The level drops before the line break, so the closing bracket lines up with the line
            // that opened it.
            --depth;
            newline();
            out += c;
        } else if (c == ',') {
            out += c;
            newline();
        } else if (c == ':') {
            out += ": ";
        } else {
            out += c;
        }
    }
    return out + "\n";
}

// The options of one manifests call, filled in by run_manifests and only read by make_manifests.
// The initial values are the defaults that hold when an option is not given.
struct ManifestRequest {
    fs::path program;
    std::string program_name;  // as given, for messages
    std::string url;
    std::optional<fs::path> download;  // the file the URL serves, when it is not the program
    // Has an effect only for a zip URL; without it the program's own file name is used, which
    // means the program sits at the top of the archive.
    std::optional<std::string> nested;  // the program's path inside a zip download
    std::optional<std::string> identifier;
    std::string license = "Proprietary";
    bool winget = false;
    bool scoop = false;
    fs::path folder = ".";
    bool force = false;
};

// A manifest held in memory, with the place it is to be written to.
struct ManifestFile {
    fs::path path;
    std::string text;
};

// Builds the text of every requested manifest and writes nothing itself, so an error here comes
// before any file on disk has changed. The version facts always come from the program, while the
// hash comes from whatever the URL serves.
std::vector<ManifestFile> make_manifests(const ManifestRequest& request) {
    const ProgramFacts facts = program_facts(request.program, "'" + request.program_name + "'");
    // The URL's file name alone decides between zip and plain program, in any letter case:
    // "MyApp-1.0.ZIP" counts as a zip. The contents of the download are not looked at.
    const bool zip = ends_with(lower(url_file_name(request.url)), ".zip");
    if (zip && !request.download) {
        throw UsageError{"the URL names a zip archive: give the archive itself with --download, so its hash can be written"};
    }
    const fs::path download = request.download ? *request.download : request.program;
    // Package managers compare this hash with the bytes they fetch, so it has to be taken from the
    // downloaded file, not from the program inside an archive.
    const std::string sha256 = sha256_hex(read_file_bytes(download));
    const std::string nested = request.nested ? *request.nested : facts.file_name;
    // MyApp.exe gives "myapp", which serves as winget's command name and as the name of the scoop
    // manifest file.
    std::string alias = lower(fs::path(facts.file_name).stem().string());
    const std::string id = request.identifier ? *request.identifier
                                              : identifier_part(facts.publisher) + "." + identifier_part(facts.name);
    // The shortest form accepted is like "A.B". A company name with no usable characters gives
    // ".MyApp" and a product name with none gives "Contoso.", and the dot tests catch both. An
    // identifier given with --id passes through the same test, and a run for scoop alone does too.
    if (id.size() < 3 || id.front() == '.' || id.back() == '.') {
        throw ToolError("no package identifier can be made from the version block's CompanyName and ProductName: "
                        "give one with --id Publisher.Name");
    }
    std::vector<ManifestFile> files;
    if (request.winget) {
        // All three winget files begin with this same identifier and version, which ties them
        // together as one set.
        const std::string head = "PackageIdentifier: " + yaml(id) + "\nPackageVersion: " + yaml(facts.version) + "\n";
        // The number here also appears in the schema line of each of the three files, so a move to
        // another manifest version has to change all four places.
        const std::string tail = "ManifestVersion: 1.6.0\n";
        std::string installer = "# yaml-language-server: $schema=https://aka.ms/winget-manifest.installer.1.6.0.schema.json\n" + head;
        // A zip needs the nested program's path and its alias together, while a plain download is
        // itself the portable program and needs only the command name.
        if (zip) {
            installer += "InstallerType: zip\nNestedInstallerType: portable\nNestedInstallerFiles:\n- RelativeFilePath: " +
                         yaml(nested) + "\n  PortableCommandAlias: " + yaml(alias) + "\n";
        } else {
            installer += "InstallerType: portable\nCommands:\n- " + yaml(alias) + "\n";
        }
        installer += "Installers:\n- Architecture: x64\n  InstallerUrl: " + yaml(request.url) +
                     "\n  InstallerSha256: " + upper(sha256) + "\nManifestType: installer\n" + tail;
        files.push_back({request.folder / (id + ".installer.yaml"), installer});
        files.push_back({request.folder / (id + ".locale.en-US.yaml"),
                         "# yaml-language-server: $schema=https://aka.ms/winget-manifest.defaultLocale.1.6.0.schema.json\n" +
                             head + "PackageLocale: en-US\nPublisher: " + yaml(facts.publisher) +
                             "\nPackageName: " + yaml(facts.name) + "\nLicense: " + yaml(request.license) +
                             "\nShortDescription: " + yaml(facts.description) + "\nManifestType: defaultLocale\n" + tail});
        // The version file points to the locale file through DefaultLocale, so en-US must stay the
        // same here, in the other file's PackageLocale and in that file's name.
        files.push_back({request.folder / (id + ".yaml"),
                         "# yaml-language-server: $schema=https://aka.ms/winget-manifest.version.1.6.0.schema.json\n" +
                             head + "DefaultLocale: en-US\nManifestType: version\n" + tail});
    }
    if (request.scoop) {
        const std::string file = url_file_name(request.url);
        const std::string pattern = regex_escaped(file);
        // Both sides are escaped before the search, as the version would not be found in the
        // escaped file name otherwise. With version 1.0, MyApp-1.0.zip is escaped to
        // MyApp-1\.0\.zip and becomes MyApp-$version\.zip.
        const std::string version_pattern = with_version_variable(pattern, regex_escaped(facts.version));
        JsonObject checkver;
        const std::string directory = request.url.substr(0, request.url.size() - request.url.substr(request.url.rfind('/') + 1).size());
        checkver.add("url", json_string(directory));
        std::string regex = version_pattern;
        // Turns the placeholder into a group that captures digits and dots, so MyApp-$version\.zip
        // becomes MyApp-([\d.]+)\.zip. The search may resume at the same position because the
        // group does not contain the placeholder.
        for (size_t at = regex.find("$version"); at != std::string::npos; at = regex.find("$version", at)) {
            regex.replace(at, 8, "([\\d.]+)");
        }
        checkver.add("regex", json_string(regex));
        JsonObject manifest;
        // add takes a value that is already JSON, so texts go through json_string while the nested
        // objects are passed as their own text. The autoupdate URL uses the plain version, not the
        // escaped one, since it is a URL and not a pattern.
        manifest.add("version", json_string(facts.version))
            .add("description", json_string(facts.description))
            .add("license", json_string(request.license))
            .add("url", json_string(request.url))
            .add("hash", json_string(sha256))
            .add("bin", json_string(zip ? nested : facts.file_name))
            .add("checkver", checkver.text())
            .add("autoupdate", JsonObject().add("url", json_string(with_version_variable(request.url, facts.version))).text());
        files.push_back({request.folder / (alias + ".json"), indented(manifest.text())});
    }
    return files;
}

}  // namespace

// Checks the command line, then the launcher, then its bill of materials against the bundle, and
// prints only when all of that has passed, so a refused launcher leaves standard output empty.
int run_sbom(const CommandWords& args) {
    std::string format = "cyclonedx";
    std::vector<std::string> names;
    // Known options are tried first, because is_option would also accept them and refuse_unknown
    // would then reject a valid command line. Words that are not options count as launcher names.
    for (OptionReader in(args); !in.done(); in.next()) {
        if (std::optional<std::string> value = in.value_of("--format")) {
            format = *value;
        } else if (in.is_option()) {
            in.refuse_unknown();
        } else {
            names.push_back(in.word());
        }
    }
    if (names.size() != 1) throw UsageError{"sbom takes one launcher"};
    if (format != "cyclonedx" && format != "spdx") {
        throw UsageError{"--format takes cyclonedx or spdx, not '" + format + "'"};
    }
    const std::string where = "'" + names[0] + "'";
    const LauncherInfo info = read_launcher_info(path_argument(names[0]));
    if (!info.bundle) throw ToolError(where + " is a launcher without a bundle");
    const BillOfMaterialsCheck check = check_bill_of_materials(info, "the bundle of " + where);
    if (!check.problem.empty()) throw ToolError(where + ": " + check.problem);
    const std::string document =
        format == "spdx" ? spdx_document(launcher_component(info), check.files, creation_time()) : *info.bill_of_materials;
    // Writes by length and adds no line break, so the output holds exactly the document's bytes.
    std::fwrite(document.data(), 1, document.size(), stdout);
    return kExitSuccess;
}

// Reads the options into one request, has make_manifests produce all the texts, and only then
// touches the output folder: first the folder test, then the test for existing files, then the
// writing.
int run_manifests(const CommandWords& args) {
    ManifestRequest request;
    std::vector<std::string> names;
    // Kept apart from the request as an optional, so a --url that was not given can be told from
    // one given empty; each gets its own message.
    std::optional<std::string> url;
    for (OptionReader in(args); !in.done(); in.next()) {
        if (std::optional<std::string> value = in.value_of("--url")) {
            url = *value;
        } else if (std::optional<std::string> value = in.value_of("--output", "-o")) {
            request.folder = path_argument(*value);
        } else if (std::optional<std::string> value = in.value_of("--download")) {
            request.download = path_argument(*value);
        } else if (std::optional<std::string> value = in.value_of("--nested")) {
            request.nested = *value;
        } else if (std::optional<std::string> value = in.value_of("--id")) {
            request.identifier = *value;
        } else if (std::optional<std::string> value = in.value_of("--license")) {
            request.license = *value;
        } else if (in.flag("--winget")) {
            request.winget = true;
        } else if (in.flag("--scoop")) {
            request.scoop = true;
        } else if (in.flag("--force")) {
            request.force = true;
        } else if (in.is_option()) {
            in.refuse_unknown();
        } else {
            names.push_back(in.word());
        }
    }
    if (names.size() != 1) throw UsageError{"manifests takes one program"};
    if (!url) throw UsageError{"manifests needs --url, where the release is downloaded from"};
    if (url->find("://") == std::string::npos || url_file_name(*url).empty()) {
        throw UsageError{"--url must name a file to download, such as https://example.com/MyApp-1.0.zip"};
    }
    for (char c : *url) {
        // The cast matters where char is signed: a byte of 0x80 or more would be negative there
        // and pass for a control character.
        if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == '\'' || c == '"') {
            throw UsageError{"--url holds a space, a quote or a control character; write it %-encoded"};
        }
    }
    request.url = *url;
    request.program_name = names[0];
    request.program = path_argument(names[0]);
    // Naming neither package manager means both; naming one leaves the other out.
    if (!request.winget && !request.scoop) request.winget = request.scoop = true;
    const std::vector<ManifestFile> files = make_manifests(request);
    if (!fs::is_directory(request.folder)) throw ToolError(quoted(request.folder) + " is not a folder");
    // Every target is looked at before the first is written, so one existing file stops the run
    // without leaving part of a new set behind.
    if (!request.force) {
        for (const ManifestFile& file : files) {
            std::error_code error;
            // symlink_status looks at the link itself, so a link whose target is gone still counts
            // as an existing file and is not replaced without --force.
            if (fs::exists(fs::symlink_status(file.path, error))) {
                throw ToolError(quoted(file.path) + " exists; give --force to replace it");
            }
        }
    }
    // Each text goes to a temporary file first and takes its final name on commit, and the message
    // is printed only after that. The files are committed one at a time, not as a set.
    for (const ManifestFile& file : files) {
        PrivateFile temporary(file.path, "partial");
        temporary.write(file.text.data(), file.text.size());
        temporary.commit(file.path, fs::path());
        std::printf("%s: wrote %s\n", kToolName, quoted(file.path).c_str());
    }
    return kExitSuccess;
}

}  // namespace packer
