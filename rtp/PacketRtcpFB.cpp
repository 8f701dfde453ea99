/*
 * Parses and builds RTCP feedback messages: a shared 12-byte header holding FMT, sender SSRC and
 * media SSRC, then each subclass's FIR, NACK, PLI or TMMBR content. A subclass's parseHeader first
 * runs the shared header parse, then checks the length field and reads entries into a fixed array
 * of 32. Its writeHeader writes the shared header, then appends the entries. Adding an entry grows
 * the length field by that entry's words, which keeps the stored length, getFciSize and the bytes
 * written in step.
 */
#include "rtp/PacketRtcpFB.h"

#include <algorithm>

#include "rtp/RtpBytes.h"

using namespace rtpbytes;

namespace {
// Entry count of a FIR or TMMBR with this length field (8-byte entries).
int eightByteEntries(int lengthWords) { return (4 * lengthWords - 8) / 8; }
// Highest length field whose entries still fit the list.
constexpr int kMaxEightByteLength = 2 + 2 * PacketRtcpFB::MAX_ENTRIES + 1;  // 67
// Length field 34 leaves 34 - 2 = 32 one-word NACK entries.
constexpr int kMaxNackLength = 2 + PacketRtcpFB::MAX_ENTRIES;              // 34
}  // namespace

PacketRtcpFB::PacketRtcpFB(uint8_t* buf, int cap) : PacketRtcp(buf, cap) {}

PacketRtcpFB::PacketRtcpFB(uint8_t* buf, int cap, uint8_t type, int format) : PacketRtcp(buf, cap) {
    packetType = type;
    fmt = format;
    // The 12-byte feedback header is three words, so the length field starts at 2 and entries add
    // to it.
    rtcpLength = 2;
}

uint32_t PacketRtcpFB::getType() const { return TYPE_RTCP_FB; }

int PacketRtcpFB::getFciSize() const { return 0; }

// The 8 bytes are the sender SSRC and media SSRC words; the entries follow them.
int PacketRtcpFB::getBodySize() const { return 8 + getFciSize(); }

int PacketRtcpFB::parseHeader() {
    const int r = PacketRtcp::parseHeader();
    if (r < 0) return r;
    if (length < FB_HEADER_SIZE) return ERR_BUF_TOO_SMALL;
    // FMT sits in the low five bits of byte 0, where other RTCP types keep a count.
    fmt = buffer[0] & 0x1F;
    senderSsrc = get32(buffer + 4);
    mediaSsrc = get32(buffer + 8);
    return FB_HEADER_SIZE;
}

int PacketRtcpFB::writeHeader() {
    if (!isValid()) return ERR_INVALID;
    if (!buffer || capacity < FB_HEADER_SIZE) return ERR_BUF_TOO_SMALL;
    // This runs before the common header is written, so byte 0 carries FMT in its count bits.
    setCountBits(fmt);
    const int r = PacketRtcp::writeHeader();
    if (r < 0) return r;
    put32(buffer + 4, senderSsrc);
    put32(buffer + 8, mediaSsrc);
    return FB_HEADER_SIZE;
}

// --- FIR ---

PacketRtcpFB_FIR::PacketRtcpFB_FIR(uint8_t* buf, int cap) : PacketRtcpFB(buf, cap, PT_PSFB, FMT_FIR) {}

uint32_t PacketRtcpFB_FIR::getType() const { return TYPE_RTCP_FB_FIR; }

bool PacketRtcpFB_FIR::isValid() const {
    return PacketRtcp::isValid() && packetType == PT_PSFB && fmt == FMT_FIR;
}

int PacketRtcpFB_FIR::getFciSize() const { return 8 * m_count; }

int PacketRtcpFB_FIR::parseHeader() {
    const int r = PacketRtcpFB::parseHeader();
    if (r < 0) return r;
    if (length < getDeclaredSize()) return ERR_BUF_TOO_SMALL;
    // An even length field of at least 4 leaves whole 8-byte entries: 4 gives (16-8)/8 = 1 entry,
    // and 66 gives 32.
    if (rtcpLength < 3 || (rtcpLength & 1)) return ERR_MALFORMED;
    if (rtcpLength > kMaxEightByteLength) return ERR_TOO_MANY_ENTRIES;
    m_count = eightByteEntries(rtcpLength);
    int pos = FB_HEADER_SIZE;
    // The sequence number is the top byte of the entry's second word; the other three bytes of
    // that word are not kept.
    for (int i = 0; i < m_count; ++i, pos += 8) m_entries[i] = {get32(buffer + pos), buffer[pos + 4]};
    return pos;
}

int PacketRtcpFB_FIR::writeHeader() {
    int pos = PacketRtcpFB::writeHeader();
    if (pos < 0) return pos;
    if (capacity - pos < 8 * m_count) return ERR_BUF_TOO_SMALL;
    for (int i = 0; i < m_count; ++i, pos += 8) {
        put32(buffer + pos, m_entries[i].ssrc);
        // The lower three bytes of the second word are written as zero.
        put32(buffer + pos + 4, uint32_t(m_entries[i].seq) << 24);
    }
    return pos;
}

bool PacketRtcpFB_FIR::addEntry(uint32_t ssrc, uint8_t sequenceNumber) {
    if (m_count >= MAX_ENTRIES) return false;
    m_entries[m_count++] = {ssrc, sequenceNumber};
    rtcpLength = static_cast<uint16_t>(rtcpLength + 2);
    return true;
}

uint32_t PacketRtcpFB_FIR::getSsrc(int index) const noexcept {
    return (index < 0 || index >= m_count) ? 0 : m_entries[index].ssrc;
}

int PacketRtcpFB_FIR::getSequenceNumber(int index) const noexcept {
    return (index < 0 || index >= m_count) ? 255 : m_entries[index].seq;
}

// --- NACK ---

PacketRtcpFB_NACK::PacketRtcpFB_NACK(uint8_t* buf, int cap) : PacketRtcpFB(buf, cap, PT_RTPFB, FMT_NACK) {}

uint32_t PacketRtcpFB_NACK::getType() const { return TYPE_RTCP_FB_NACK; }

bool PacketRtcpFB_NACK::isValid() const { return PacketRtcp::isValid() && fmt == FMT_NACK; }

int PacketRtcpFB_NACK::getFciSize() const { return 4 * m_count; }

int PacketRtcpFB_NACK::parseHeader() {
    const int r = PacketRtcpFB::parseHeader();
    if (r < 0) return r;
    if (rtcpLength < 3) return ERR_MALFORMED;
    if (rtcpLength > kMaxNackLength) return ERR_TOO_MANY_ENTRIES;
    if (length < getDeclaredSize()) return ERR_BUF_TOO_SMALL;
    // Length field 3 means one entry: each word after the two SSRC words is one entry, holding a
    // 16-bit packet id and a 16-bit mask.
    m_count = rtcpLength - 2;
    int pos = FB_HEADER_SIZE;
    for (int i = 0; i < m_count; ++i, pos += 4) m_entries[i] = {get16(buffer + pos), get16(buffer + pos + 2)};
    return pos;
}

int PacketRtcpFB_NACK::writeHeader() {
    int pos = PacketRtcpFB::writeHeader();
    if (pos < 0) return pos;
    if (capacity - pos < 4 * m_count) return ERR_BUF_TOO_SMALL;
    for (int i = 0; i < m_count; ++i, pos += 4) {
        put16(buffer + pos, m_entries[i].pid);
        put16(buffer + pos + 2, m_entries[i].blp);
    }
    return pos;
}

int PacketRtcpFB_NACK::addRange(uint16_t first, uint16_t last) {
    // The count wraps across 65536: first 65530 and last 5 give 5 - 65530 + 1 + 65536 = 12
    // numbers.
    int remaining = int(last) - int(first) + 1;
    if (last < first) remaining += 65536;
    if (remaining < 1) return -1;
    uint16_t next = first;
    bool placed = false;
    // BLP bit i stands for PID + i + 1.
    for (int slot = 0; slot < MAX_ENTRIES && remaining > 0; ++slot) {
        // Each pass either extends an existing entry or opens the next free slot. The walk stops
        // when the range is used up or all 32 slots have been visited.
        int bit;
        if (slot < m_count) {
            const uint16_t pid = m_entries[slot].pid;
            // A number below this entry's id cannot go in its mask, so the walk moves on. The
            // comparison is plain integer order and does not wrap.
            if (next < pid) continue;
            if (next == pid) {
                ++next;
                --remaining;
                placed = true;
                bit = 0;
            } else {
                // This is next's position in the entry's mask. Past 15 it is out of reach, and the
                // check below skips the slot.
                bit = next - pid - 1;
            }
        } else {
            // A new entry takes next as its id and grows the length field by one word.
            m_entries[m_count++] = {next, 0};
            rtcpLength = static_cast<uint16_t>(rtcpLength + 1);
            ++next;
            --remaining;
            placed = true;
            bit = 0;
        }
        if (bit > 15) continue;
        // Trace for an empty list and the range 100..120: slot 0 gets id 100 with bits 0..15
        // (101..116), and slot 1 gets id 117 with bits 0..2 (118..120). The call returns 120.
        const int n = std::min(16 - bit, remaining);
        for (int i = 0; i < n; ++i) m_entries[slot].blp = static_cast<uint16_t>(m_entries[slot].blp | (1u << (bit + i)));
        next = static_cast<uint16_t>(next + n);
        remaining -= n;
        placed = placed || n > 0;
    }
    if (!placed) return -1;
    // When the slots run out, remaining counts the numbers left over, so last minus remaining,
    // taken as 16 bits, is the last number placed.
    return static_cast<uint16_t>(last - remaining);
}

int PacketRtcpFB_NACK::getPid(int index) const noexcept {
    return (index < 0 || index >= m_count) ? 0xFFFF : m_entries[index].pid;
}

int PacketRtcpFB_NACK::getBlp(int index) const noexcept {
    return (index < 0 || index >= m_count) ? 0xFFFF : m_entries[index].blp;
}

// --- PLI ---

PacketRtcpFB_PLI::PacketRtcpFB_PLI(uint8_t* buf, int cap) : PacketRtcpFB(buf, cap, PT_PSFB, FMT_PLI) {}

uint32_t PacketRtcpFB_PLI::getType() const { return TYPE_RTCP_FB_PLI; }

bool PacketRtcpFB_PLI::isValid() const { return PacketRtcp::isValid() && fmt == FMT_PLI; }

int PacketRtcpFB_PLI::getFciSize() const { return static_cast<int>(m_extra.size()); }

int PacketRtcpFB_PLI::writeHeader() {
    int pos = PacketRtcpFB::writeHeader();
    if (pos < 0) return pos;
    if (capacity - pos < static_cast<int>(m_extra.size())) return ERR_BUF_TOO_SMALL;
    std::copy(m_extra.begin(), m_extra.end(), buffer + pos);
    return pos + static_cast<int>(m_extra.size());
}

void PacketRtcpFB_PLI::setExtra(const uint8_t* bytes, int size) {
    const int oldWords = static_cast<int>(m_extra.size()) / 4;
    m_extra.clear();
    // A null pointer or fewer than 4 bytes leaves no extra; a size of 10 keeps 8 bytes.
    if (bytes && size >= 4) m_extra.assign(bytes, bytes + (size & ~3));
    // The length field changes by the new words minus the old words.
    rtcpLength = static_cast<uint16_t>(rtcpLength - oldWords + static_cast<int>(m_extra.size()) / 4);
}

// --- TMMBR ---

PacketRtcpFB_TMMBR::PacketRtcpFB_TMMBR(uint8_t* buf, int cap) : PacketRtcpFB(buf, cap, PT_RTPFB, FMT_TMMBR) {}

uint32_t PacketRtcpFB_TMMBR::getType() const { return TYPE_RTCP_FB_TMMBR; }

bool PacketRtcpFB_TMMBR::isValid() const {
    return PacketRtcp::isValid() && packetType == PT_RTPFB && fmt == FMT_TMMBR;
}

int PacketRtcpFB_TMMBR::getFciSize() const { return 8 * m_count; }

int PacketRtcpFB_TMMBR::parseHeader() {
    const int r = PacketRtcpFB::parseHeader();
    if (r < 0) return r;
    if (rtcpLength < 3 || (rtcpLength & 1)) return ERR_MALFORMED;
    if (rtcpLength > kMaxEightByteLength) return ERR_TOO_MANY_ENTRIES;
    if (length < getDeclaredSize()) return ERR_BUF_TOO_SMALL;
    m_count = eightByteEntries(rtcpLength);
    int pos = FB_HEADER_SIZE;
    for (int i = 0; i < m_count; ++i, pos += 8) {
        const uint8_t* p = buffer + pos;
        Entry& e = m_entries[i];
        e.ssrc = get32(p);
        // Byte 4 holds the exponent in its top six bits and mantissa bits 16..15 in its low two.
        // Byte 5 holds mantissa bits 14..7. Byte 6 holds mantissa bits 6..0, then overhead bit 8.
        // Byte 7 holds overhead bits 7..0.
        e.exponent = p[4] >> 2;
        e.mantissa = (uint32_t(p[4] & 3) << 15) | (uint32_t(p[5]) << 7) | (p[6] >> 1);
        e.overhead = static_cast<uint16_t>(((p[6] & 1) << 8) | p[7]);
    }
    return pos;
}

int PacketRtcpFB_TMMBR::writeHeader() {
    int pos = PacketRtcpFB::writeHeader();
    if (pos < 0) return pos;
    if (capacity - pos < 8 * m_count) return ERR_BUF_TOO_SMALL;
    for (int i = 0; i < m_count; ++i, pos += 8) {
        uint8_t* p = buffer + pos;
        const Entry& e = m_entries[i];
        put32(p, e.ssrc);
        // This is the inverse of the parse layout; the 17-bit mantissa is split into 2, 8 and 7
        // bits.
        p[4] = static_cast<uint8_t>((e.exponent << 2) | ((e.mantissa >> 15) & 3));
        p[5] = static_cast<uint8_t>(e.mantissa >> 7);
        p[6] = static_cast<uint8_t>(((e.mantissa & 0x7F) << 1) | ((e.overhead >> 8) & 1));
        p[7] = static_cast<uint8_t>(e.overhead);
    }
    return pos;
}

bool PacketRtcpFB_TMMBR::addEntry(uint32_t ssrc, uint64_t bitrate, int overhead) {
    if (m_count >= MAX_ENTRIES) return false;
    uint8_t exponent = 0;
    // Example: 1,000,000 halves three times to 125,000 with exponent 3 and reads back as
    // 1,000,000. Odd low bits shifted out are lost, so 1,000,001 also reads back as 1,000,000.
    while (bitrate > MAX_MANTISSA) {
        bitrate >>= 1;
        ++exponent;
    }
    m_entries[m_count++] = {ssrc, exponent, static_cast<uint32_t>(bitrate), static_cast<uint16_t>(overhead & 0x1FF)};
    rtcpLength = static_cast<uint16_t>(rtcpLength + 2);
    return true;
}

uint32_t PacketRtcpFB_TMMBR::getSsrc(int index) const noexcept {
    return (index < 0 || index >= m_count) ? 0 : m_entries[index].ssrc;
}

int64_t PacketRtcpFB_TMMBR::getBitrate(int index) const noexcept {
    if (index < 0 || index >= m_count) return -1;
    // A hostile exponent of up to 63 must not shift past 64 bits.
    const Entry& e = m_entries[index];
    // A 17-bit mantissa shifted by 46 reaches at most bit 62, which still fits in int64; larger
    // exponents saturate instead.
    if (e.exponent > 46) return INT64_MAX;
    return int64_t(e.mantissa) << e.exponent;
}

int PacketRtcpFB_TMMBR::getExponent(int index) const noexcept {
    return (index < 0 || index >= m_count) ? -1 : m_entries[index].exponent;
}

int PacketRtcpFB_TMMBR::getMantissa(int index) const noexcept {
    return (index < 0 || index >= m_count) ? -1 : int(m_entries[index].mantissa);
}

int PacketRtcpFB_TMMBR::getOverhead(int index) const noexcept {
    return (index < 0 || index >= m_count) ? -1 : m_entries[index].overhead;
}
