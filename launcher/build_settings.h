// Values fixed when a launcher is made for one application. They live in the
// build settings block (common/settings_block.h), which the packing tool
// writes into each launcher it makes, so the launcher's code is compiled
// once per flavour and shared by every application.
#pragma once

#include <wchar.h>

#include "common/settings_block.h"

struct BuildSettingsBlock {
    uint8_t marker[kSettingsMarkerSize];
    wchar_t company_name[kCompanyNameCapacity];
    wchar_t product_version[kProductVersionCapacity];
    wchar_t unpack_dir_template[kUnpackTemplateCapacity];
    wchar_t product_name[kProductNameCapacity];
    uint32_t warm_start_mode;
    uint32_t main_entry_kind;
    uint8_t bundle_identity[8];
    uint32_t dll_search;
    uint32_t progress_feedback;
};

// The block itself: defined with the default values by the launcher image
// (launcher/settings_defaults.cpp) and with values of their own by test
// programs that link the launcher's parts.
extern const BuildSettingsBlock g_build_settings;

// The template that names the unpack directory.
const wchar_t* unpack_dir_template();
// What {COMPANY} and {VERSION} expand to; also shown in the version block.
const wchar_t* company_name();
const wchar_t* product_version();
// With the company name, names the warm-start store's folder.
const wchar_t* product_name();
// Off unless the launcher was made with warm start; an unknown value counts
// as off.
WarmStartMode warm_start_mode();
// True when a warm-start launcher runs its application in place, from the
// store with no run folder: a library in the launcher's own process, a
// program as the launcher's child.
bool warm_start_in_place();
// Library unless the launcher was made for a program; an unknown value counts
// as a library, as in every launcher made before the field had a meaning.
MainEntryKind main_entry_kind();
// Restricted unless the launcher was made with the classic search.
DllSearch dll_search();
// Shown unless the launcher was made with --no-progress.
ProgressFeedback progress_feedback();
// The bundle's content hash, computed by the tool: the store's name.
uint64_t bundle_identity();
