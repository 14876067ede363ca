// Frames made to order for the bundle reader's tests: Zstandard frames with
// chosen window, checksum and block layout, and hand-made frame headers for
// the cases a compressor never writes. Records, the signature and the
// trailer around them come from tests/support/bundle_writer.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bundle_writer.h"

constexpr size_t kBlockSize = 131072;  // the format's largest block, and the reader's window

struct FrameSettings {
    int level = 3;
    int window_log = 0;      // 0: the compressor's choice for the level
    bool checksum = false;
};

// One frame of `content`, compressed as a stream whose size the compressor is
// not told, so the header states no content size and keeps the window asked for.
std::string compress_frame(const std::string& content, const FrameSettings& settings = {});

// The start of a frame whose blocks end exactly where each of `blocks` ends,
// cut off after the last of them: the frame never ends, as in a damaged
// bundle whose input runs out at a block boundary.
std::string unfinished_frame(const std::vector<std::string>& blocks, const FrameSettings& settings = {});

// A frame written by hand: magic number, the header `descriptor` byte, the
// rest of the header as given, then one last raw block holding `content`.
std::string hand_made_frame(uint8_t descriptor, const std::string& rest_of_header, const std::string& content,
                            uint8_t block_type = 0);

// A skippable frame carrying `payload`.
std::string skippable_frame(const std::string& payload);

// Bytes that do not compress, so frames of them are made of raw blocks.
std::string noise(size_t size, uint32_t seed);
// Bytes that compress well but not to nothing.
std::string text_like(size_t size, uint32_t seed);

// The window size a frame header states; 0 if the header is not readable.
uint64_t frame_window_size(const std::string& frame);
