#include "packer/build/bill_of_materials.h"

#include "packer/files/digest.h"
#include "packer/files/json.h"
#include "packer/files/unicode_text.h"
#include "packer/pe/resource_section.h"

namespace packer {

namespace {

constexpr char kPropertyPrefix[] = "onefile:";

// The version block's strings a bill of materials lists, in this order.
constexpr const char16_t* kVersionKeys[] = {u"CompanyName", u"FileDescription", u"FileVersion",
                                            u"ProductName", u"ProductVersion",  u"OriginalFilename"};

std::string text(const std::u16string& wide) {
    return utf16_to_utf8(wide);
}

// The result is finished JSON, ready to be an element of json_array. The value is written as a
// JSON string even when it is a number: a size of 1024 becomes "1024".
std::string property(const std::string& name, const std::string& value) {
    return JsonObject().add("name", json_string(kPropertyPrefix + name)).add("value", json_string(value)).text();
}

std::string dotted(const std::array<uint16_t, 4>& version) {
    return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
           std::to_string(version[3]);
}

// The facts of one file beside its hashes, as name/value pairs: the PE
// kind, the version block's strings, the signer.
std::vector<std::pair<std::string, std::string>> file_facts(const BundledFile& file) {
    std::vector<std::pair<std::string, std::string>> facts;
    facts.emplace_back("size", std::to_string(file.size));
    // Without parsed PE facts the list ends here. A file that merely starts like a PE says so,
    // which tells it apart from plain data, whose only fact is its size.
    if (!file.pe) {
        if (file.starts_like_pe) facts.emplace_back("pe", "not read (larger than the tool reads whole)");
        return facts;
    }
    const PeFacts& pe = *file.pe;
    facts.emplace_back("pe", pe.library ? "library" : "program");
    if (pe.version_block) {
        // The numeric version goes under "version:file", apart from the FileVersion text, which
        // becomes "version:FileVersion". The two are stored separately in a version block and may
        // differ.
        facts.emplace_back("version:file", dotted(pe.version_block->file_version));
        for (const char16_t* key : kVersionKeys) {
            const std::u16string value = version_string(*pe.version_block, key);
            if (!value.empty()) facts.emplace_back("version:" + text(key), text(value));
        }
    }
    // Written only when facts of the signature are there, so a missing "signer" means that none
    // were available for this file.
    if (pe.signature.facts) facts.emplace_back("signer", pe.signature.facts->signer_subject);
    return facts;
}

// Counts from one: index 0 gives "file-1". The component and the dependency list both take their
// reference from here, so the two match, and files of equal name stay distinct.
std::string file_ref(size_t index) {
    return "file-" + std::to_string(index + 1);
}

}  // namespace

// Each file becomes a component, and the launcher stands in the metadata as the thing described,
// with one dependency entry tying it to every file. Values passed to add are already JSON, so
// plain text goes through json_string first and nested objects through text().
std::string cyclonedx_document(const LauncherComponent& launcher, const std::vector<BundledFile>& files) {
    std::vector<std::string> components;
    std::vector<std::string> refs;
    for (size_t i = 0; i < files.size(); ++i) {
        const BundledFile& file = files[i];
        JsonObject component;
        component.add("type", json_string("file")).add("bom-ref", json_string(file_ref(i)));
        component.add("name", json_string(text(file.name)));
        // The version is the numeric one, not the version text. A file without a version block
        // gets neither a version nor a publisher.
        if (file.pe && file.pe->version_block) {
            component.add("version", json_string(dotted(file.pe->version_block->file_version)));
            const std::u16string company = version_string(*file.pe->version_block, u"CompanyName");
            if (!company.empty()) component.add("publisher", json_string(text(company)));
        }
        component.add("hashes", json_array({JsonObject()
                                                .add("alg", json_string("SHA-256"))
                                                .add("content", json_string(file.sha256))
                                                .text()}));
        std::vector<std::string> properties;
        for (const auto& [name, value] : file_facts(file)) properties.push_back(property(name, value));
        component.add("properties", json_array(properties));
        components.push_back(component.text());
        refs.push_back(json_string(file_ref(i)));
    }
    JsonObject own;
    own.add("type", json_string("application")).add("bom-ref", json_string("launcher"));
    own.add("name", json_string(text(launcher.product))).add("version", json_string(text(launcher.version_text)));
    if (!launcher.company.empty()) {
        own.add("supplier", JsonObject().add("name", json_string(text(launcher.company))).text());
        own.add("publisher", json_string(text(launcher.company)));
    }
    own.add("properties", json_array({property("file-name", text(launcher.file_name))}));
    const std::string tool = JsonObject()
                                 .add("type", json_string("application"))
                                 .add("name", json_string("onefile-pack"))
                                 .text();
    JsonObject document;
    document.add("bomFormat", json_string("CycloneDX"))
        .add("specVersion", json_string("1.6"))
        .add("version", json_number(1))
        .add("metadata", JsonObject()
                             .add("tools", JsonObject().add("components", json_array({tool})).text())
                             .add("component", own.text())
                             .text())
        .add("components", json_array(components))
        .add("dependencies", json_array({JsonObject()
                                             .add("ref", json_string("launcher"))
                                             .add("dependsOn", json_array(refs))
                                             .text()}));
    return document.text() + "\n";
}

std::string spdx_document(const LauncherComponent& launcher, const std::vector<BundledFile>& files,
                          const std::string& created) {
    // The namespace must be unique to this document: the product, version
    // and the hashes of what it lists make it so without a random part.
    std::string listed;
    // Joined in list order, so the same files in another order give another namespace.
    for (const BundledFile& file : files) listed += file.sha256;
    // The line breaks keep the parts apart: without them product "App" with version "12" and
    // product "App1" with version "2" would both start as "App12".
    const std::string identity = sha256_hex(text(launcher.product) + "\n" + text(launcher.version_text) + "\n" + listed);
    std::vector<std::string> file_objects;
    // The list starts with the document describing the launcher, so that this link is there even
    // when no files are bundled.
    std::vector<std::string> relationships = {JsonObject()
                                                  .add("spdxElementId", json_string("SPDXRef-DOCUMENT"))
                                                  .add("relationshipType", json_string("DESCRIBES"))
                                                  .add("relatedSpdxElement", json_string("SPDXRef-Launcher"))
                                                  .text()};
    for (size_t i = 0; i < files.size(); ++i) {
        const BundledFile& file = files[i];
        const std::string id = "SPDXRef-File-" + std::to_string(i + 1);
        std::string comment;
        // Gives one line such as "size: 1024; pe: library". The size is always present, so the
        // comment is never empty.
        for (const auto& [name, value] : file_facts(file)) comment += (comment.empty() ? "" : "; ") + name + ": " + value;
        std::string path = text(file.name);
        // "lib\core.dll" ends up as "./lib/core.dll". Working byte by byte on UTF-8 is sound,
        // since every byte of a longer character is above the ASCII range.
        for (char& c : path) c = c == '\\' ? '/' : c;
        file_objects.push_back(
            JsonObject()
                .add("fileName", json_string("./" + path))
                .add("SPDXID", json_string(id))
                .add("checksums", json_array({JsonObject()
                                                  .add("algorithm", json_string("SHA1"))
                                                  .add("checksumValue", json_string(file.sha1))
                                                  .text(),
                                              JsonObject()
                                                  .add("algorithm", json_string("SHA256"))
                                                  .add("checksumValue", json_string(file.sha256))
                                                  .text()}))
                .add("licenseConcluded", json_string("NOASSERTION"))
                .add("copyrightText", json_string("NOASSERTION"))
                .add("comment", json_string(comment))
                .text());
        relationships.push_back(JsonObject()
                                    .add("spdxElementId", json_string("SPDXRef-Launcher"))
                                    .add("relationshipType", json_string("CONTAINS"))
                                    .add("relatedSpdxElement", json_string(id))
                                    .text());
    }
    // The supplier needs its kind in front, as in "Organization: Example"; without a company it is
    // NOASSERTION.
    JsonObject package;
    package.add("name", json_string(text(launcher.product)))
        .add("SPDXID", json_string("SPDXRef-Launcher"))
        .add("versionInfo", json_string(text(launcher.version_text)))
        .add("packageFileName", json_string(text(launcher.file_name)))
        .add("supplier", json_string(launcher.company.empty() ? "NOASSERTION" : "Organization: " + text(launcher.company)))
        .add("downloadLocation", json_string("NOASSERTION"))
        .add("filesAnalyzed", json_bool(false))
        .add("licenseConcluded", json_string("NOASSERTION"))
        .add("licenseDeclared", json_string("NOASSERTION"))
        .add("copyrightText", json_string("NOASSERTION"));
    JsonObject document;
    document.add("spdxVersion", json_string("SPDX-2.3"))
        .add("dataLicense", json_string("CC0-1.0"))
        .add("SPDXID", json_string("SPDXRef-DOCUMENT"))
        .add("name", json_string(text(launcher.product) + " " + text(launcher.version_text)))
        .add("documentNamespace", json_string("https://spdx.org/spdxdocs/onefile-" + identity))
        .add("creationInfo", JsonObject()
                                 .add("created", json_string(created))
                                 .add("creators", json_array({json_string("Tool: onefile-pack")}))
                                 .text())
        .add("packages", json_array({package.text()}))
        .add("files", json_array(file_objects))
        .add("relationships", json_array(relationships));
    return document.text() + "\n";
}

// The view owns no bytes, so whatever holds them must outlive its use.
std::optional<std::string_view> find_bill_of_materials(const PeImage& image, const std::string& what) {
    return find_resource(image, kBillOfMaterialsResourceType, kBillOfMaterialsResourceId, what);
}

}  // namespace packer
