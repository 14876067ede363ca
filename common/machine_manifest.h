// The manifest of a machine copy: the bundle identity it was made from, then
// a store manifest of its files (common/store_manifest.h). The identity is
// what a launcher compares with its own before it runs anything from the
// copy; the tool reads the same bytes for `info`. Free of windows.h.
//
//   8 bytes   "QVMACH01"
//   8 bytes   the bundle identity, little-endian
//   ...       the store manifest
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t kMachineManifestHeaderSize = 16;

// The folder beside a launcher "<launcher stem><kMachineCopySuffix>" holds
// one folder per bundle identity (16 lower-case hex digits), each with the
// manifest and a folder "files".
constexpr char kMachineCopySuffix[] = ".onefile";
constexpr char kMachineManifestName[] = "manifest.bin";
constexpr char kMachineFilesName[] = "files";

// Writes the header for `identity` into `header`.
void machine_manifest_header(uint64_t identity, uint8_t header[kMachineManifestHeaderSize]);

// The identity a manifest of `size` bytes names, when it starts with the
// header; false otherwise. The store manifest follows at
// kMachineManifestHeaderSize.
bool machine_manifest_identity(const uint8_t* bytes, size_t size, uint64_t& identity);

// The identity as the copy's folder name: 16 lower-case hex digits and a
// terminator.
void identity_folder_name(uint64_t identity, char name[17]);
