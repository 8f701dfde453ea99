/*
 * Helpers for NTLM test vectors. They convert bytes to and from hex, read and write little-endian
 * fields at given offsets, encode ASCII as UTF-16LE and decode Base64 tokens.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/strings/Base64.h"
#include "base/strings/UniStr.h"

// Helpers for the NTLM tests and those of its digests: bytes as lower-case
// hex and back, little-endian fields of NTLM messages, ASCII as UTF-16LE,
// and Base64 tokens as bytes.
namespace ntlm_test {

using Bytes = std::vector<uint8_t>;

// The high nibble comes first, so {0xAB, 0x05} gives "ab05".
inline std::string hex(const uint8_t* p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s.push_back(d[p[i] >> 4]);
        s.push_back(d[p[i] & 15]);
    }
    return s;
}

inline std::string hex(const Bytes& v) { return hex(v.data(), v.size()); }

// Digits are read in pairs, and a trailing odd digit is dropped: "abc" gives {0xab}.
inline Bytes unhex(const std::string& h) {
    Bytes v;
    for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return v;
}

// Right only for ASCII: each character is followed by a zero byte, so "Hi" gives 48 00 69 00.
inline Bytes utf16(const std::string& ascii) {
    Bytes v;
    for (char c : ascii) {
        v.push_back(static_cast<uint8_t>(c));
        v.push_back(0);
    }
    return v;
}

// v must already hold at + 2 bytes. Only the low 16 bits of x are written.
inline void putLe16(Bytes& v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

inline void putLe32(Bytes& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

inline uint32_t le16(const Bytes& v, size_t at) { return v[at] | (v[at + 1] << 8); }

// The top byte is widened to uint32_t first, so shifting a byte of 0x80 or more by 24 does not
// overflow int.
inline uint32_t le32(const Bytes& v, size_t at) {
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}

inline Bytes unbase64(const UniStr& text) {
    DecoderBase64 decoder;
    UniStr raw = decoder.decode(text);
    return Bytes(raw.data(), raw.data() + raw.length());
}

}  // namespace ntlm_test
