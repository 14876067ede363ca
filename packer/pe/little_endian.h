// Little-endian fields in a byte string, the one way the tool reads and
// writes them: PE headers and resources, the settings block, the bundle's
// records and trailer. The caller has checked that the field lies within.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace packer {

inline uint64_t get_le(std::string_view bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

inline uint16_t get16(std::string_view bytes, size_t at) { return static_cast<uint16_t>(get_le(bytes, at, 2)); }
inline uint32_t get32(std::string_view bytes, size_t at) { return static_cast<uint32_t>(get_le(bytes, at, 4)); }
inline uint64_t get64(std::string_view bytes, size_t at) { return get_le(bytes, at, 8); }

inline void put_le(std::string& bytes, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline void put16(std::string& bytes, size_t at, uint16_t value) { put_le(bytes, at, value, 2); }
inline void put32(std::string& bytes, size_t at, uint32_t value) { put_le(bytes, at, value, 4); }
inline void put64(std::string& bytes, size_t at, uint64_t value) { put_le(bytes, at, value, 8); }

inline void append_le(std::string& out, uint64_t value, size_t width) {
    out.append(width, '\0');
    put_le(out, out.size() - width, value, width);
}

inline void append16(std::string& out, uint16_t value) { append_le(out, value, 2); }
inline void append32(std::string& out, uint32_t value) { append_le(out, value, 4); }
inline void append64(std::string& out, uint64_t value) { append_le(out, value, 8); }

}  // namespace packer
