// Where things are in a PE file (a Windows executable or library): the one
// place the packing tool and the launcher write down the offsets of the
// headers' fields. Offsets in a header are counted from that header's start.
// Platform-free: the tool reads images on any system.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The DOS header: "MZ", and where the PE header starts.
constexpr size_t kDosHeaderSize = 64;
constexpr uint16_t kDosSignatureValue = 0x5A4D;  // "MZ" read as a little-endian 16-bit value
constexpr size_t kPeOffsetField = 0x3C;

// The PE header: "PE\0\0", then the file header.
constexpr char kPeSignature[] = "PE\0\0";
constexpr size_t kPeSignatureSize = 4;
constexpr uint32_t kPeSignatureValue = 0x00004550;  // "PE\0\0" read as a little-endian 32-bit value
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kMachineField = 0;
constexpr size_t kSectionCountField = 2;
constexpr size_t kOptionalHeaderSizeField = 16;
constexpr size_t kFileCharacteristicsField = 18;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kFileIsDll = 0x2000;  // IMAGE_FILE_DLL

// The optional header, PE32 (32-bit) and PE32+ (64-bit). The fields up to
// the subsystem sit at the same offsets in both forms.
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr size_t kSizeOfInitializedDataField = 8;
constexpr size_t kSectionAlignmentField = 32;
constexpr size_t kFileAlignmentField = 36;
constexpr size_t kSizeOfImageField = 56;
constexpr size_t kSizeOfHeadersField = 60;
constexpr size_t kCheckSumField = 64;
constexpr size_t kSubsystemField = 68;
// The data directories follow the directory count, later in PE32+, whose
// stack and heap sizes are 64-bit.
constexpr size_t kPe32DirectoriesField = 96;
constexpr size_t kPe32PlusDirectoriesField = 112;
constexpr size_t kPe32DirectoryCountField = kPe32DirectoriesField - 4;
constexpr size_t kPe32PlusDirectoryCountField = kPe32PlusDirectoriesField - 4;
constexpr size_t kDirectorySize = 8;  // rva, size

constexpr uint16_t kSubsystemGui = 2;
constexpr uint16_t kSubsystemConsole = 3;

// Data directory slots used here.
constexpr int kExportDirectory = 0;
constexpr int kImportDirectory = 1;
constexpr int kResourceDirectory = 2;
constexpr int kCertificateDirectory = 4;
constexpr int kBaseRelocationDirectory = 5;

// A section header.
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSectionNameSize = 8;
constexpr size_t kSectionVirtualSizeField = 8;
constexpr size_t kSectionVirtualAddressField = 12;
constexpr size_t kSectionRawSizeField = 16;
constexpr size_t kSectionRawOffsetField = 20;
constexpr size_t kSectionCharacteristicsField = 36;
constexpr uint32_t kSectionInitializedData = 0x00000040u;
// Initialised data, readable: what a resource section is.
constexpr uint32_t kResourceSectionCharacteristics = 0x40000040u;

// The resource directory's records.
constexpr size_t kResourceDirectorySize = 16;
constexpr size_t kResourceNamedCountField = 12;
constexpr size_t kResourceNumberedCountField = 14;
constexpr size_t kResourceEntrySize = 8;
constexpr size_t kResourceDataEntrySize = 16;
constexpr uint32_t kResourceSubdirectoryFlag = 0x80000000u;
constexpr uint32_t kResourceNameFlag = 0x80000000u;

// The import table's descriptors, the last one all zero.
constexpr size_t kImportDescriptorSize = 20;
constexpr size_t kImportNameField = 12;

// The export directory.
constexpr size_t kExportDirectorySize = 40;
constexpr size_t kExportNameCountField = 24;
constexpr size_t kExportNamesField = 32;

// The certificate table's records: length, revision, type, then the data.
constexpr size_t kCertificateHeaderSize = 8;
constexpr uint32_t kCertificateAlignment = 8;
