/*
 * Converts H.264 RTP payloads: it copies units out of a STAP-A aggregate, cuts a single-unit RTP
 * packet into FU-A packets, and joins FU-A fragments back into one packet. Each unit written out
 * passes through writeUnit, which can put 00 00 00 01 in front. fragmentFuA builds each piece in
 * m_piece and pushes it into m_out, which it clears on entry, so the queue it returns holds only
 * the latest call's pieces. Reassembly keeps its progress in a caller-owned FuaReassemblyState and
 * needs a start fragment, then fragments with consecutive sequence numbers, one timestamp and one
 * NAL type.
 */
#include "rtp/RtpH264Utils.h"

#include <algorithm>
#include <cstring>

#include "rtp/RtpBytes.h"

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Returns the bytes written, or -4 when output is null or too small; a 100-byte unit with a start
// code needs capacity 104.
int writeUnit(const uint8_t* unit, int size, uint8_t* output, int capacity, bool startCode) {
    const int total = size + (startCode ? 4 : 0);
    if (!output || total > capacity) return -4;
    uint8_t* d = output;
    if (startCode) {
        std::memcpy(d, kStartCode, 4);
        d += 4;
    }
    std::memcpy(d, unit, static_cast<size_t>(size));
    return total;
}

}  // namespace

RtpH264Utils::RtpH264Utils() : m_out(kOutMaxPackets, kOutCapacity, false) {
    std::memset(m_piece, 0, sizeof m_piece);
}

int RtpH264Utils::beginStapA(uint8_t* aggregate, int aggregateCapacity, const uint8_t* payload,
                             int length, uint8_t* output, int outputCapacity, bool startCode) {
    if (!aggregate || !payload || length < 0 || length > aggregateCapacity) return -5;
    if (length < 3) return -4;
    // The first unit's 16-bit size sits at offsets 1-2 and its bytes start at offset 3, so a
    // 10-byte payload holds a first unit of at most 7 bytes.
    const int size = rtpbytes::get16(payload + 1);
    if (3 + size > length) return -4;
    std::memcpy(aggregate, payload, static_cast<size_t>(length));
    return writeUnit(aggregate + 3, size, output, outputCapacity, startCode);
}

int RtpH264Utils::getStapANalUnit(const uint8_t* aggregate, int aggregateLength, int index,
                                  uint8_t* output, int capacity, bool startCode) {
    if (!aggregate || aggregateLength < 4 || index < 0) return -5;
    // Offset 0 is the STAP-A header, then each unit is a 2-byte size and its bytes. For index 1
    // the walk reads size s0 at 1, skips to 3+s0 and reads the next size there; an index past the
    // last unit ends at a bounds check with -5.
    int pos = 1;
    for (int i = 0;; ++i) {
        if (pos + 2 > aggregateLength) return -5;
        const int size = rtpbytes::get16(aggregate + pos);
        pos += 2;
        if (pos + size > aggregateLength) return -5;
        if (i == index) return writeUnit(aggregate + pos, size, output, capacity, startCode);
        pos += size;
    }
}

FifoPacketsQ& RtpH264Utils::fragmentFuA(const uint8_t* packet, int length, int* seq,
                                        int maxPacketLength) {
    m_out.clear();
    if (!packet || length < 12) return m_out;
    uint16_t next = (seq && *seq >= 0) ? static_cast<uint16_t>(*seq) : rtpbytes::get16(packet + 2);
    auto done = [&] {
        if (seq) *seq = next;
    };

    if (length < maxPacketLength) {
        if (length > static_cast<int>(sizeof m_piece)) return m_out;
        std::memcpy(m_piece, packet, static_cast<size_t>(length));
        m_piece[0] = 0x80;
        rtpbytes::put16(m_piece + 2, next++);
        if (!m_out.push(m_piece, length)) m_out.clear();
        done();
        return m_out;
    }
    const int pieceMax = maxPacketLength - kFuHeader;
    if (length < 14 || pieceMax <= 0) return m_out;
    const uint8_t nal = packet[12];
    const uint8_t* data = packet + 13;
    const int total = length - 13;
    const bool marker = packet[1] & 0x80;
    // The bytes after the NAL header are cut into pieces of at most pieceMax: with maxPacketLength
    // 1200 (pieceMax 1186) and length 3000, 2987 bytes become 1186, 1186 and 615. Since total here
    // is always at least pieceMax+1, there are at least two pieces.
    for (int off = 0; off < total; off += pieceMax) {
        const int n = std::min(pieceMax, total - off);
        const bool first = off == 0, last = off + n >= total;
        m_piece[0] = 0x80;
        m_piece[1] = static_cast<uint8_t>((packet[1] & 0x7F) | (last && marker ? 0x80 : 0));
        rtpbytes::put16(m_piece + 2, next++);
        std::memcpy(m_piece + 4, packet + 4, 4);
        std::memset(m_piece + 8, 0, 4);
        m_piece[12] = kFuIndicator;
        m_piece[13] = static_cast<uint8_t>((nal & 0x1F) | (first ? 0x80 : 0) | (last ? 0x40 : 0));
        std::memcpy(m_piece + kFuHeader, data + off, static_cast<size_t>(n));
        if (!m_out.push(m_piece, kFuHeader + n)) {
            m_out.clear();
            break;
        }
    }
    // seq moves past every number used, even when a failed push emptied the queue.
    done();
    return m_out;
}

void RtpH264Utils::initFUAState(FuaReassemblyState& s) {
    s.started = false;
    s.length = 0;
    s.expectedSeq = 0;
    s.timestamp = 0;
    s.nalType = 0;
}

int RtpH264Utils::reassembleFuA(FuaReassemblyState& s, uint8_t* packet, int length, int capacity) {
    auto refuse = [&] {
        initFUAState(s);
        return -3;
    };
    if (!packet || length < 14) return refuse();
    const uint8_t indicator = packet[12], header = packet[13];
    const bool isFuA = (indicator & 0x1F) == kTypeFuA;
    const bool startBit = header & 0x80, endBit = header & 0x40;
    const uint16_t seq = rtpbytes::get16(packet + 2);
    const uint32_t ts = rtpbytes::get32(packet + 4);
    const int type = header & 0x1F;

    if (startBit) {
        if (!isFuA || endBit) return refuse();
        initFUAState(s);
        s.started = true;
        s.ssrc = rtpbytes::get32(packet + 8);
        std::memset(s.buffer, 0, 12);
        std::memcpy(s.buffer, packet, 8);
        s.length = 12;
        s.expectedSeq = seq;
        s.timestamp = ts;
        s.nalType = type;
    } else if (!isFuA || !s.started) {
        return refuse();
    }
    // A gap, a new timestamp or a new NAL type drops the whole unit; expectedSeq wraps from 65535
    // to 0.
    if (seq != s.expectedSeq || ts != s.timestamp || type != s.nalType) return refuse();
    // The NAL header is rebuilt from the indicator's top three bits and the FU header's type.
    if (startBit) s.buffer[s.length++] = static_cast<uint8_t>((indicator & 0xE0) | type);
    if (endBit && (packet[1] & 0x80)) s.buffer[1] |= 0x80;

    const int n = length - 14;
    if (s.length + n >= FuaReassemblyState::kMaxPacket) return refuse();
    std::memcpy(s.buffer + s.length, packet + 14, static_cast<size_t>(n));
    s.length += n;
    s.expectedSeq = static_cast<uint16_t>(s.expectedSeq + 1);
    if (!endBit) return -1;
    if (s.length > capacity) return refuse();
    const int total = s.length;
    std::memcpy(packet, s.buffer, static_cast<size_t>(total));
    initFUAState(s);
    return total;
}
