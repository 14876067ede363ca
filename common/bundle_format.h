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
// The trailer: the offset of itself, u64 little-endian, at a multiple of 8.
constexpr size_t kBundleTrailerSize = 8;
constexpr uint64_t kBundleTrailerAlignment = 8;
// Names are read into entry_name: 1023 code units and the terminator.
constexpr size_t kMaxEntryNameUnits = 1023;
// The decoder's default window limit accepts windows up to 2^27 bytes; the
// packing tool never asks for more, nor for less than the smallest window
// the format can state.
constexpr int kMaxWindowLog = 27;
constexpr int kMinWindowLog = 10;
// The launcher learns the resource's size as a 32-bit count.
constexpr uint64_t kMaxBundleSize = UINT32_MAX;
