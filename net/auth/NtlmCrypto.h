#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The legacy primitives NTLM still needs (MD4, single-block DES) and its text
// conversions. OpenSSL 3 keeps MD4 and DES in its legacy provider, so they
// live here, used by NTLM only.
class NtlmCrypto {
public:
    // MD4 (RFC 1320).
    static void md4(const void* data, size_t length, uint8_t out[16]);

    // DES (FIPS 46) encryption of one 8-byte block with an 8-byte key (parity
    // bits ignored).
    static void desEncryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);

    // UTF-8 to UTF-16LE. A byte that does not start a valid UTF-8 sequence is
    // taken as the Latin-1 character of that value.
    static std::vector<uint8_t> toUtf16le(std::string_view utf8);
    // The same, with letters turned to upper case (ASCII, Latin-1, Latin
    // Extended-A, Greek and Cyrillic, as Windows upper-cases names).
    static std::vector<uint8_t> toUtf16leUpper(std::string_view utf8);
    static uint16_t toUpper(uint16_t c);

    // Overwrites memory the compiler may not elide.
    static void wipe(void* p, size_t n);
    static void wipe(std::vector<uint8_t>& v) { wipe(v.data(), v.size()); }
    static void wipe(std::string& s) { wipe(s.data(), s.size()); }
};
