#pragma once

#include <cstdint>

// Four-character codes of ZID recordings: the payload format of a record and
// the recorder tag. Stored big-endian, so the file shows the characters in
// order.
namespace ZIDFormat {

constexpr uint32_t fourCC(char a, char b, char c, char d) noexcept {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

// Record magic of versions 2 and 3.
constexpr uint32_t MAGIC_ZID2 = fourCC('Z', 'I', 'D', '2');
constexpr uint32_t MAGIC_ZID3 = fourCC('Z', 'I', 'D', '3');

// Recorder tags: this system's recordings, and records read from rtpdump.
constexpr uint32_t TAG_VORL = fourCC('V', 'O', 'R', 'L');
constexpr uint32_t TAG_RTPDUMP = fourCC('r', 't', 'p', 'd');

// Payload formats; 0 when the recorder gave none.
constexpr uint32_t NONE = 0;
constexpr uint32_t G711U = fourCC('G', '7', '1', 'U');
constexpr uint32_t G711A = fourCC('G', '7', '1', 'A');
constexpr uint32_t G722 = fourCC('G', '7', '2', '2');
constexpr uint32_t G723 = fourCC('G', '7', '2', '3');
constexpr uint32_t G726 = fourCC('G', '7', '2', '6');
constexpr uint32_t G728 = fourCC('G', '7', '2', '8');
constexpr uint32_t G729 = fourCC('G', '7', '2', '9');
constexpr uint32_t G729B = fourCC('7', '2', '9', 'B');
constexpr uint32_t G7221_24 = fourCC('S', '7', '2', '4');  // G.722.1 24 kbit/s
constexpr uint32_t G7221_32 = fourCC('S', '7', '3', '2');  // G.722.1 32 kbit/s
constexpr uint32_t G7221C_24 = fourCC('S', '1', '4', '1');  // G.722.1 Annex C 24 kbit/s
constexpr uint32_t G7221C_32 = fourCC('S', '1', '4', '2');  // G.722.1 Annex C 32 kbit/s
constexpr uint32_t G7221C_48 = fourCC('S', '1', '4', '3');  // G.722.1 Annex C 48 kbit/s
constexpr uint32_t OPUS = fourCC('O', 'P', 'U', 'S');
constexpr uint32_t AMR = fourCC('A', 'M', 'R', '\xFF');
constexpr uint32_t H261 = fourCC('H', '2', '6', '1');
constexpr uint32_t H262 = fourCC('H', '2', '6', '2');
constexpr uint32_t H263 = fourCC('H', '2', '6', '3');       // RFC 2190 payload
constexpr uint32_t H263_2429 = fourCC('2', '4', '2', '9');  // RFC 2429 payload header
constexpr uint32_t H264 = fourCC('H', '2', '6', '4');
constexpr uint32_t VP8 = fourCC('V', 'P', '8', '\0');
constexpr uint32_t TEL_EVENT = fourCC('2', '8', '3', '3');  // RFC 2833 telephone events

}  // namespace ZIDFormat
