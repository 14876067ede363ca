// The layout of the build settings block: the values fixed when a launcher
// is made for one application (company name, product version text, unpack
// directory template), kept as UTF-16 texts of fixed capacity in the
// launcher's read-only data behind a marker. The launcher reads them as
// constants; the packing tool finds the marker in a ready launcher and writes
// the values of one application into a copy of it. Platform-free: the tool
// builds on any machine.
//
//   offset  size  field
//        0    16  marker, kSettingsMarker
//       16   512  company name, 256 UTF-16 code units, NUL-terminated, zero-filled
//      528    48  product version text, 24 code units, likewise
//      576  2048  unpack directory template, 1024 code units, likewise
//     2624   512  product name, 256 code units, likewise (names the warm-start store)
//     3136     4  warm-start mode, little-endian: 0 off, 1 on, 2 on with content checks,
//                 and bit 8 (kWarmStartInPlaceFlag) runs the application in place
//     3140     4  main entry kind, little-endian: 0 a library exporting run_code, 1 a program
//     3144     8  bundle identity, little-endian: the content hash of the bundle
//     3152     4  library search, little-endian: 0 restricted (the default), 1 classic
//     3156     4  progress feedback, little-endian: 0 shown while a long unpack runs
//                 (the default), 1 never (--no-progress)
//     3160        end of the block
#pragma once

#include <stddef.h>
#include <stdint.h>

// The marker: found exactly once in a launcher image, outside its resources.
// The last byte numbers the layout, so a tool meets only layouts it knows.
constexpr size_t kSettingsMarkerSize = 16;
constexpr uint8_t kSettingsMarker[kSettingsMarkerSize] = {'Q', 'A', 'V', 'R', 'I', 'N', ' ', 'S',
                                                          'E', 'T', 'T', 'I', 'N', 'G', 'S', 3};

// Capacities in UTF-16 code units, terminator included: a setting holds at
// most capacity - 1 code units of text.
constexpr size_t kCompanyNameCapacity = 256;
constexpr size_t kProductVersionCapacity = 24;  // "65535.65535.65535.65535" and the terminator
constexpr size_t kUnpackTemplateCapacity = 1024;
constexpr size_t kProductNameCapacity = 256;

constexpr size_t kCompanyNameOffset = kSettingsMarkerSize;
constexpr size_t kProductVersionOffset = kCompanyNameOffset + 2 * kCompanyNameCapacity;
constexpr size_t kUnpackTemplateOffset = kProductVersionOffset + 2 * kProductVersionCapacity;
constexpr size_t kProductNameOffset = kUnpackTemplateOffset + 2 * kUnpackTemplateCapacity;
constexpr size_t kWarmStartModeOffset = kProductNameOffset + 2 * kProductNameCapacity;
constexpr size_t kMainEntryKindOffset = kWarmStartModeOffset + 4;
constexpr size_t kBundleIdentityOffset = kMainEntryKindOffset + 4;
constexpr size_t kDllSearchOffset = kBundleIdentityOffset + 8;
constexpr size_t kProgressFeedbackOffset = kDllSearchOffset + 4;
constexpr size_t kSettingsBlockSize = kProgressFeedbackOffset + 4;

// Whether and how a launch reuses the files of an earlier one (the
// warm-start store) instead of decoding the bundle again.
enum class WarmStartMode : uint32_t {
    Off = 0,
    On = 1,      // the store's files checked by presence and size
    Verify = 2,  // and by the hash of their contents, at every start
};
// The mode is the field's low byte; above it, flags. With a mode and a
// library main entry, kWarmStartInPlaceFlag loads the application from the
// store itself and runs it in the launcher's process (no run folder, no
// second process). A launcher that predates the flag reads a field with it
// as an unknown mode, which counts as off: it unpacks as usual.
constexpr uint32_t kWarmStartModeMask = 0xFF;
constexpr uint32_t kWarmStartInPlaceFlag = 0x100;

// What the bundle's first entry is, and so how a run ends: a library the
// child loads and whose run_code it calls, or a program the parent starts
// in place of the child. The field was zero in every launcher made before
// programs could be packed, so those read as Library.
enum class MainEntryKind : uint32_t {
    Library = 0,
    Program = 1,
};

// Where the application's libraries are searched for once it runs. Zero,
// the default, is the restricted search; a launcher whose field holds 1
// (`onefile-pack build --dll-search classic`) keeps the classic search; any
// value but 1 reads as restricted. The field came with layout 3.
enum class DllSearch : uint32_t {
    // The unpack folder (and the main library's own folder) as user
    // directories, then System32: never the launcher's folder, the current
    // folder or PATH. A bare-name LoadLibrary of the application finds the
    // bundled copy.
    Restricted = 0,
    // The system's standard search order, with the unpack folder added: the
    // launcher's folder (the application folder of the process) first, then
    // System32, the Windows folder, the current folder and PATH. For
    // applications that rely on libraries found on PATH.
    Classic = 1,
};

// Whether a parent shows its progress while a long unpack runs (a window
// with Cancel, or a line on a console). The field was zero in every launcher
// made before it had a meaning, so those show it; any value but 1 does.
enum class ProgressFeedback : uint32_t {
    Shown = 0,
    Off = 1,  // `onefile-pack build --no-progress`
};

// The values of a launcher made without settings of its own (ASCII, so the
// launcher and the tool spell them from the same text).
#define ONEFILE_DEFAULT_COMPANY_NAME "Qavrin"
#define ONEFILE_DEFAULT_PRODUCT_VERSION "1.0.0.0"
#define ONEFILE_DEFAULT_UNPACK_TEMPLATE "{TEMP}\\onefile_{PID}_{TIME}"
#define ONEFILE_DEFAULT_PRODUCT_NAME "Onefile Application"
