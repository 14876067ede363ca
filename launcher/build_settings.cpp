/*
 * Turns the raw fields of the settings block in the image into the values the launcher works with.
 * The accessors go through settings_block() and keep no copy, so the text ones return pointers
 * into the block itself, which callers must neither change nor release. The ones that return an
 * enumerator map a number they do not know to a fixed fallback instead of failing. Where wchar_t
 * has 16 bits, compile-time checks tie the struct to the offsets the tool writes at.
 */
#include "launcher/build_settings.h"

#include <stddef.h>

// The tool writes the block at these offsets.
#if WCHAR_MAX == 0xFFFF
static_assert(offsetof(BuildSettingsBlock, company_name) == kCompanyNameOffset, "settings layout");
static_assert(offsetof(BuildSettingsBlock, product_version) == kProductVersionOffset, "settings layout");
static_assert(offsetof(BuildSettingsBlock, unpack_dir_template) == kUnpackTemplateOffset, "settings layout");
static_assert(offsetof(BuildSettingsBlock, product_name) == kProductNameOffset, "settings layout");
static_assert(offsetof(BuildSettingsBlock, warm_start_mode) == kWarmStartModeOffset, "settings layout");
static_assert(offsetof(BuildSettingsBlock, main_entry_kind) == kMainEntryKindOffset, "settings layout");
static_assert(offsetof(BuildSettingsBlock, dll_search) == kDllSearchOffset, "settings layout");
static_assert(offsetof(BuildSettingsBlock, progress_feedback) == kProgressFeedbackOffset, "settings layout");
static_assert(offsetof(BuildSettingsBlock, bundle_identity) == kBundleIdentityOffset, "settings layout");
// Catches a field added at the end or trailing padding, which the offset checks above would not
// notice.
static_assert(sizeof(BuildSettingsBlock) == kSettingsBlockSize, "settings layout");
#endif

// The compiler sees the block's initial values and would fold them into the
// code; the values that count are the ones the packing tool wrote into the
// image afterwards. Passing the address through an empty assembler statement
// hides where it points, so every read goes to the block in the image.
static const BuildSettingsBlock* settings_block() {
    const BuildSettingsBlock* block = &g_build_settings;
#if defined(__GNUC__)
    __asm__ volatile("" : "+r"(block));
#else
    // Reading a volatile pointer back has the same effect: the compiler may not assume it still
    // holds the address just stored.
    const BuildSettingsBlock* volatile opaque = block;
    block = opaque;
#endif
    return block;
}

const wchar_t* unpack_dir_template() {
    return settings_block()->unpack_dir_template;
}

const wchar_t* company_name() {
    return settings_block()->company_name;
}

const wchar_t* product_version() {
    return settings_block()->product_version;
}

const wchar_t* product_name() {
    return settings_block()->product_name;
}

WarmStartMode warm_start_mode() {
    // The field also carries kWarmStartInPlaceFlag, so only the mode bits are compared.
    const uint32_t mode = settings_block()->warm_start_mode & kWarmStartModeMask;
    if (mode == static_cast<uint32_t>(WarmStartMode::On)) return WarmStartMode::On;
    if (mode == static_cast<uint32_t>(WarmStartMode::Verify)) return WarmStartMode::Verify;
    return WarmStartMode::Off;
}

MainEntryKind main_entry_kind() {
    const uint32_t kind = settings_block()->main_entry_kind;
    return kind == static_cast<uint32_t>(MainEntryKind::Program) ? MainEntryKind::Program : MainEntryKind::Library;
}

DllSearch dll_search() {
    return settings_block()->dll_search == static_cast<uint32_t>(DllSearch::Classic) ? DllSearch::Classic
                                                                                       : DllSearch::Restricted;
}

ProgressFeedback progress_feedback() {
    return settings_block()->progress_feedback == static_cast<uint32_t>(ProgressFeedback::Off) ? ProgressFeedback::Off
                                                                                                : ProgressFeedback::Shown;
}

uint64_t bundle_identity() {
    uint64_t identity = 0;
    // Byte 0 is the least significant, whatever the machine's byte order: bytes 01 02 followed by
    // six zeros give 0x0201.
    for (int i = 7; i >= 0; --i) identity = (identity << 8) | settings_block()->bundle_identity[i];
    return identity;
}

bool warm_start_in_place() {
    // The flag is tested on the raw field and counts only with a known mode other than Off.
    return warm_start_mode() != WarmStartMode::Off && (settings_block()->warm_start_mode & kWarmStartInPlaceFlag) != 0;
}
