// The bundle as it sits in the executable: resource RT_RCDATA 27 holding
// "K", "A", "Y", one or more Zstandard frames, zero padding to a multiple of 8
// and a trailer (its own offset, u64 little-endian). The decoded stream is a
// sequence of entry records (UTF-16LE name, a 0 code unit, u64 LE size, the
// bytes) closed by a lone 0 code unit. Nothing in it is aligned.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint16_t kBundleResourceType = 10;  // RT_RCDATA
constexpr uint16_t kBundleResourceId = 27;
constexpr uint8_t kBundleSignature[3] = {'K', 'A', 'Y'};
constexpr size_t kBundleSignatureSize = 3;
// Names are read into entry_name: 1023 code units and the terminator.
constexpr size_t kMaxEntryNameUnits = 1023;
// The decoder's default window limit accepts windows up to 2^27 bytes.
constexpr unsigned kMaxWindowLog = 27;
