/*
 * Turns the user's setting texts into checked values, and finds, fills and reads the settings
 * block inside a launcher's bytes. check_settings runs each text, given or default, through
 * conversion, length and content checks, and the first failure leaves through refuse as a
 * ToolError. find_settings_block gives the offset that write_settings_block and
 * read_settings_block work from. Those two must agree on every field's offset, width and capacity,
 * since the block carries no field descriptions of its own.
 */
#include "packer/build/launcher_settings.h"

#include <cstdio>

#include "common/ascii_case.h"
#include "packer/files/tool_error.h"
#include "packer/files/unicode_text.h"
#include "packer/pe/little_endian.h"
#include "packer/pe/resource_section.h"

namespace packer {

namespace {

// Control characters in a value are shown escaped, so the message stays one line.
[[noreturn]] void refuse(const std::string& setting, const std::string& value, const std::string& why) {
    std::string shown;
    for (char c : value) {
        // The cast matters where char is signed: bytes of a multi-byte UTF-8 character would count
        // as negative, fall below 0x20 and be escaped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
            shown += escape;
        } else {
            shown += c;
        }
    }
    throw ToolError(setting + " '" + shown + "' " + why);
}

// Refusing control characters also keeps out zero, which would end the text early when read_text
// reads it back. An empty value passes; callers that need some text check for that themselves.
std::u16string checked_utf16(const std::string& setting, const std::string& value) {
    std::optional<std::u16string> wide = utf8_to_utf16(value);
    if (!wide) refuse(setting, value, "is not UTF-8 text");
    for (char16_t unit : *wide) {
        if (unit < 0x20 || unit == 0x7F) refuse(setting, value, "holds a control character");
    }
    return *wide;
}

void check_capacity(const std::string& setting, const std::string& value, const std::u16string& wide,
                    size_t capacity) {
    // A text as long as the capacity is refused too, because one unit is needed for the closing
    // zero: a capacity of 64 would admit 63 units. Characters outside the Basic Multilingual Plane
    // count as two.
    if (wide.size() >= capacity) {
        refuse(setting, value, "is " + std::to_string(wide.size()) + " UTF-16 code units long; the launcher holds at most " +
                                   std::to_string(capacity - 1));
    }
}

// Reads one number per pass and returns only when the fourth ends exactly at the end of the text.
// "1.2.3" fails for want of a dot after the 3, "1.2.3.4.5" because text is left over, and "1..2.3"
// because a part has no digits. Every failure breaks out to the single refusal at the end.
std::array<uint16_t, 4> parse_version(const std::string& text) {
    std::array<uint16_t, 4> parts{};
    size_t part = 0;
    size_t at = 0;
    for (;;) {
        size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        const size_t digits = end - at;
        // Leading zeros would make two spellings of one version.
        if (digits == 0 || digits > 5 || (digits > 1 && text[at] == '0')) break;
        // At most five digits get this far, so stoul sees no more than 99999 and cannot overflow;
        // the 16-bit limit is tested next.
        const unsigned long value = std::stoul(text.substr(at, digits));
        if (value > 0xFFFF) break;
        parts[part++] = static_cast<uint16_t>(value);
        if (part == 4) {
            if (end == text.size()) return parts;
            break;
        }
        if (end >= text.size() || text[end] != '.') break;
        at = end + 1;
    }
    refuse("--version", text, "is not four dot-separated numbers from 0 to 65535 (such as 1.2.3.4)");
}

// Overwrites the whole field, with zeros after the text. The text must be shorter than `capacity`,
// as check_capacity demands, or no closing zero is left.
void write_text(std::string& bytes, size_t at, const std::u16string& text, size_t capacity) {
    for (size_t i = 0; i < capacity; ++i) put16(bytes, at + 2 * i, i < text.size() ? text[i] : u'\0');
}

std::u16string read_text(std::string_view bytes, size_t at, size_t capacity) {
    std::u16string text;
    // Reads at most capacity - 1 units, so a field without a zero still ends inside its own space.
    for (size_t i = 0; i + 1 < capacity; ++i) {
        const char16_t unit = get16(bytes, at + 2 * i);
        if (unit == 0) break;
        text += unit;
    }
    return text;
}

}  // namespace

// Returns a predicate that check_settings puts after the setting and its value. "app_{pid}_{time}"
// is accepted, while "app_{pid}" is refused for lacking {TIME}.
std::optional<std::string> unpack_template_problem(std::u16string_view unpack_template) {
    if (unpack_template.empty()) return "is empty";
    // The launcher reads variable names without regard to ASCII case.
    const std::u16string folded = fold_case(unpack_template);
    // Each name is listed with its closing brace, so "{PROGRAM}" does not match "{PROGRAM_BASE}"
    // and every variant needs its own entry.
    for (const char* program : {"{PROGRAM}", "{PROGRAM_BASE}", "{PROGRAM_DIR}"}) {
        if (folded.find(fold_case(ascii16(program))) != std::u16string::npos) {
            return std::string("names ") + program +
                   ": started by a relative name, parent and child would compute different folders";
        }
    }
    for (const char* needed : {"{PID}", "{TIME}"}) {
        if (folded.find(fold_case(ascii16(needed))) == std::u16string::npos) {
            return std::string("lacks ") + needed +
                   ": two launches could share one folder, and the first to end would delete it under the other";
        }
    }
    return std::nullopt;
}

LauncherSettings check_settings(const SettingTexts& texts) {
    LauncherSettings settings;
    // The default applies only when the option is absent. An option given as an empty text stays
    // empty, which is accepted for the company and refused for the product.
    const std::string company = texts.company.value_or(ONEFILE_DEFAULT_COMPANY_NAME);
    settings.company = checked_utf16("--company", company);
    check_capacity("--company", company, settings.company, kCompanyNameCapacity);

    const std::string version = texts.version.value_or(ONEFILE_DEFAULT_PRODUCT_VERSION);
    settings.version = parse_version(version);
    // A plain ASCII widening is enough, because parse_version has just refused everything but
    // digits and dots. The longest text it accepts is 23 units: four five-digit numbers and three
    // dots.
    settings.version_text = ascii16(version.c_str());
    check_capacity("--version", version, settings.version_text, kProductVersionCapacity);

    const std::string product = texts.product.value_or(kDefaultProductName);
    settings.product = checked_utf16("--product", product);
    check_capacity("--product", product, settings.product, kProductNameCapacity);
    if (settings.product.empty() || settings.product.find_first_of(u"\\/:*?\"<>|") != std::u16string::npos) {
        refuse("--product", product, "cannot name a file (it gives the original file name, with .exe)");
    }

    if (texts.manifest_name) {
        settings.manifest_name = *texts.manifest_name;
        if (settings.manifest_name.empty() ||
            settings.manifest_name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
                std::string::npos) {
            refuse("--manifest-name", settings.manifest_name,
                   "may hold only letters, digits, '.', '_' and '-' (an assembly name)");
        }
    } else {
        // Company and product, with everything but ASCII letters, digits and
        // dots left out.
        for (char c : company + "." + product) {
            // This works on bytes: every byte of a non-ASCII character is 0x80 or above and drops
            // out. "Acme Ltd" and "My App 2" give "AcmeLtd.MyApp2". The joining dot always stays,
            // so the name is never empty.
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.') {
                settings.manifest_name += c;
            }
        }
    }

    if (texts.code_page) {
        // Only UTF-8 can be declared: the other code pages are the system's.
        if (!same_ignoring_ascii_case(texts.code_page->c_str(), "utf-8")) refuse("--code-page", *texts.code_page, "is not a code page a manifest can declare (only utf-8)");
        settings.utf8_code_page = true;
    }

    const std::string unpack_template = texts.unpack_template.value_or(ONEFILE_DEFAULT_UNPACK_TEMPLATE);
    settings.unpack_template = checked_utf16("--unpack-template", unpack_template);
    check_capacity("--unpack-template", unpack_template, settings.unpack_template, kUnpackTemplateCapacity);
    // Tested after the conversion, since unpack_template_problem works on UTF-16.
    if (std::optional<std::string> problem = unpack_template_problem(settings.unpack_template)) {
        refuse("--unpack-template", unpack_template, *problem);
    }
    return settings;
}

size_t find_settings_block(const PeImage& image, const std::string& what) {
    const std::optional<size_t> resources = resource_section_index(image);
    const std::string_view marker(reinterpret_cast<const char*>(kSettingsMarker), kSettingsMarkerSize);
    std::optional<size_t> found;
    for (size_t i = 0; i < image.sections.size(); ++i) {
        const PeSection& section = image.sections[i];
        if (resources && i == *resources) continue;
        const std::string_view data = std::string_view(image.bytes).substr(section.raw_offset, section.raw_size);
        // The search goes on after a match, because a second marker has to be noticed. Stepping by
        // one byte also finds a marker that overlaps the previous one.
        for (size_t at = data.find(marker); at != std::string_view::npos; at = data.find(marker, at + 1)) {
            if (found) throw ToolError(what + " holds more than one settings block");
            // Measured against this section's data, so a block may not run on into the next
            // section.
            if (at + kSettingsBlockSize > data.size()) throw ToolError(what + " has a settings block cut short");
            // Turns the position within the section into a file offset: 0x120 in a section stored
            // at 0x400 gives 0x520.
            found = section.raw_offset + at;
        }
    }
    if (!found) {
        // The marker's last byte is shown as the layout number. As it is part of the search, a
        // block whose marker ends in another number is not found.
        throw ToolError(what + " is not a launcher this tool can build on: it has no settings block (layout " +
                        std::to_string(kSettingsMarker[kSettingsMarkerSize - 1]) + ")");
    }
    return *found;
}

// Changes only the fields it names and leaves the marker alone, so the block can be found again
// afterwards. Lengths are not checked here; the texts must already fit their capacities.
void write_settings_block(std::string& bytes, size_t block, const SettingsBlockValues& values) {
    write_text(bytes, block + kCompanyNameOffset, values.company, kCompanyNameCapacity);
    write_text(bytes, block + kProductVersionOffset, values.version_text, kProductVersionCapacity);
    write_text(bytes, block + kUnpackTemplateOffset, values.unpack_template, kUnpackTemplateCapacity);
    write_text(bytes, block + kProductNameOffset, values.product, kProductNameCapacity);
    // The mode and the in-place flag share one 32-bit field; read_settings_block separates them
    // again with kWarmStartModeMask and kWarmStartInPlaceFlag.
    put32(bytes, block + kWarmStartModeOffset,
          static_cast<uint32_t>(values.warm_start) | (values.in_place ? kWarmStartInPlaceFlag : 0));
    put32(bytes, block + kMainEntryKindOffset, static_cast<uint32_t>(values.main_entry));
    put32(bytes, block + kDllSearchOffset, static_cast<uint32_t>(values.dll_search));
    put32(bytes, block + kProgressFeedbackOffset, static_cast<uint32_t>(values.progress));
    put64(bytes, block + kBundleIdentityOffset, values.bundle_identity);
}

// Does not look for the marker, so `block` must already be the offset of a complete block.
SettingsBlockValues read_settings_block(std::string_view bytes, size_t block) {
    SettingsBlockValues values;
    values.company = read_text(bytes, block + kCompanyNameOffset, kCompanyNameCapacity);
    values.version_text = read_text(bytes, block + kProductVersionOffset, kProductVersionCapacity);
    values.unpack_template = read_text(bytes, block + kUnpackTemplateOffset, kUnpackTemplateCapacity);
    values.product = read_text(bytes, block + kProductNameOffset, kProductNameCapacity);
    const uint32_t warm_start = get32(bytes, block + kWarmStartModeOffset);
    values.warm_start = static_cast<WarmStartMode>(warm_start & kWarmStartModeMask);
    values.in_place = (warm_start & kWarmStartInPlaceFlag) != 0;
    // Taken as stored, without the fallback value that the next two fields have.
    values.main_entry = static_cast<MainEntryKind>(get32(bytes, block + kMainEntryKindOffset));
    // As the launcher reads it: anything but the classic value is restricted.
    values.dll_search = get32(bytes, block + kDllSearchOffset) == static_cast<uint32_t>(DllSearch::Classic)
                            ? DllSearch::Classic
                            : DllSearch::Restricted;
    // As the launcher reads it: anything but the off value shows progress.
    values.progress = get32(bytes, block + kProgressFeedbackOffset) == static_cast<uint32_t>(ProgressFeedback::Off)
                          ? ProgressFeedback::Off
                          : ProgressFeedback::Shown;
    values.bundle_identity = get64(bytes, block + kBundleIdentityOffset);
    return values;
}

}  // namespace packer
