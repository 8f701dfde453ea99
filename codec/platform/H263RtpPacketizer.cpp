/*
 * Cuts one coded H.263 picture into RTP packets. The start-code offsets are found once; rfc2190 or
 * rfc4629 then walks the picture choosing cut points that keep each payload within payloadBudget,
 * and builds each payload header. send prefixes the 12-byte RTP header, advances the shared
 * sequence number and delivers the packet. packetize must store the time stamp before either
 * routine runs, because send reads it for every packet. m_packet is reused, so a delivered packet
 * is overwritten by the next send.
 */
#include "codec/platform/H263RtpPacketizer.h"

#include <algorithm>
#include <cstring>

#include "rtp/RtpBytes.h"

namespace {

// A byte-aligned picture, GOB or slice start code: 16 zero bits and a one.
bool startCodeAt(const uint8_t* data, int length, int pos) {
    // The high bit of the third byte is the bit after the 16 zeros, so 00 00 80 matches and 00 00
    // 7F does not; only byte-aligned start codes are found.
    return pos + 2 < length && data[pos] == 0 && data[pos + 1] == 0 && (data[pos + 2] & 0x80);
}

// Offsets come out ascending, which the upper_bound searches below rely on.
std::vector<int> startCodes(const uint8_t* data, int length) {
    std::vector<int> out;
    for (int i = 0; i + 2 < length; ++i)
        if (startCodeAt(data, length, i)) out.push_back(i);
    return out;
}

// The last start code in (from, to], or -1.
int lastStartIn(const std::vector<int>& starts, int from, int to) {
    // upper_bound finds the first start after to; stepping back gives the last at or before it. A
    // start at from itself is rejected, so a packet is never cut at its own beginning: with starts
    // {0,400,900}, (0,700] gives 400 and (400,800] gives -1.
    auto it = std::upper_bound(starts.begin(), starts.end(), to);
    if (it == starts.begin()) return -1;
    --it;
    return *it > from ? *it : -1;
}

// The first start after from, or length: where the GOB holding from ends.
int nextStartAfter(const std::vector<int>& starts, int from, int length) {
    auto it = std::upper_bound(starts.begin(), starts.end(), from);
    return it == starts.end() ? length : *it;
}

// Packs fields most significant bit first into one 64-bit word. write emits whole bytes only, so
// the fields must add up to 32 bits (mode A) or 64 bits (mode B).
class FieldWriter {
public:
    void put(uint64_t value, int bits) {
        m_value = (m_value << bits) | (value & ((uint64_t(1) << bits) - 1));
        m_bits += bits;
    }
    int write(uint8_t* out) const {
        const int bytes = m_bits / 8;
        for (int i = 0; i < bytes; ++i) out[i] = uint8_t(m_value >> (8 * (bytes - 1 - i)));
        return bytes;
    }

private:
    uint64_t m_value = 0;
    int m_bits = 0;
};

struct MacroblockRecord {
    uint32_t bit;
    uint8_t quant, gobn;
    uint16_t mba;
    uint8_t hmv1, vmv1, hmv2, vmv2;
};

// Each 12-byte record is little-endian: bytes 0-3 are the bit offset, 6-7 are mba, and the other
// bytes are single fields.
MacroblockRecord recordAt(const uint8_t* r) {
    return {uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16 | uint32_t(r[3]) << 24,
            r[4], r[5], uint16_t(r[6] | r[7] << 8), r[8], r[9], r[10], r[11]};
}

}  // namespace

H263RtpPacketizer::H263RtpPacketizer(Format format, int maxPacketSize, Deliver deliver, void* user)
    : m_format(format), m_maxPacketSize(maxPacketSize), m_deliver(deliver), m_user(user) {}

// With a 1400-byte limit, a mode A packet gets 1400 - 12 - 4 = 1384 bytes.
int H263RtpPacketizer::payloadBudget(int payloadHeader) const noexcept {
    // A packet always carries something, however small the limit.
    return std::max(16, m_maxPacketSize - kRtpHeaderSize - payloadHeader);
}

// Bits past the end read as 0. Reading starts after the 22-bit start code, the 8-bit TR and the
// first 5 PTYPE bits.
H263RtpPacketizer::PictureInfo H263RtpPacketizer::readPictureInfo(const uint8_t* p, int length) {
    PictureInfo info;
    int pos = 0;
    auto bits = [&](int n) {
        int v = 0;
        for (int i = 0; i < n; ++i, ++pos)
            v = (v << 1) | (pos / 8 < length ? (p[pos / 8] >> (7 - pos % 8)) & 1 : 0);
        return v;
    };
    pos = 22 + 8 + 2 + 3;  // start code, TR, PTYPE's first bits
    info.src = bits(3);
    if (info.src != 7) {
        info.inter = bits(1);
        info.umv = bits(1);
        info.sac = bits(1);
        info.ap = bits(1);
        return info;
    }
    // Annex flags are read only when UFEP is 1; otherwise they stay false. A zero picture coding
    // type marks an intra picture.
    const int ufep = bits(3);
    if (ufep == 1) {
        bits(3);  // source format of the extended type
        bits(1);  // custom clock
        info.umv = bits(1);
        info.sac = bits(1);
        info.ap = bits(1);
        bits(11);
    }
    info.inter = bits(3) != 0;
    return info;
}

void H263RtpPacketizer::packetize(const uint8_t* picture, int length, uint32_t timestamp,
                                  const uint8_t* records, int recordsLength) {
    if (!picture || length <= 0) return;
    // Stored here because send stamps every packet of the picture from it.
    m_timestamp = timestamp;
    if (m_format == Format::Rfc2190)
        rfc2190(picture, length, records, records ? recordsLength : 0);
    else
        rfc4629(picture, length);
}

void H263RtpPacketizer::send(const uint8_t* header, int headerLength, const uint8_t* payload,
                             int payloadLength, bool last) {
    m_packet.resize(size_t(kRtpHeaderSize + headerLength + payloadLength));
    uint8_t* p = m_packet.data();
    // 0x80 is RTP version 2 with no padding, extension or CSRC.
    p[0] = 0x80;
    p[1] = uint8_t((last ? 0x80 : 0) | kPayloadType);
    rtpbytes::put16(p + 2, m_sequence++);
    rtpbytes::put32(p + 4, m_timestamp);
    rtpbytes::put32(p + 8, 0);
    std::memcpy(p + kRtpHeaderSize, header, size_t(headerLength));
    std::memcpy(p + kRtpHeaderSize + headerLength, payload, size_t(payloadLength));
    if (m_deliver) m_deliver(m_user, p, int(m_packet.size()));
}

void H263RtpPacketizer::rfc2190(const uint8_t* data, int length, const uint8_t* records, int recordsLength) {
    m_info = readPictureInfo(data, length);
    const std::vector<int> starts = startCodes(data, length);
    std::vector<MacroblockRecord> mbs;
    for (int i = 0; i + kMacroblockRecord <= recordsLength; i += kMacroblockRecord)
        mbs.push_back(recordAt(records + i));

    // pos and sbit locate the next payload to the bit; at holds the record where a mode B packet
    // starts.
    int pos = 0, sbit = 0;
    bool modeB = false;
    MacroblockRecord at{};
    while (pos < length) {
        const int budget = payloadBudget(modeB ? kModeBHeader : kModeAHeader);
        int end = length, ebit = 0;
        bool nextB = false;
        MacroblockRecord next{};
        if (length - pos > budget) {
            const int sc = lastStartIn(starts, pos, pos + budget);
            if (sc > 0) {
                end = sc;
            } else {
                // Inside a GOB longer than a packet: the last described
                // macroblock in reach, before the next start code.
                const int gobEnd = nextStartAfter(starts, pos, length);
                // Records at or before the current start are skipped, so each cut moves forward.
                // Records past the GOB's end are skipped too.
                const int64_t first = int64_t(pos) * 8 + sbit;
                const MacroblockRecord* cut = nullptr;
                for (const MacroblockRecord& mb : mbs) {
                    if (int64_t(mb.bit) <= first || int64_t(mb.bit) >= int64_t(gobEnd) * 8) continue;
                    if ((int64_t(mb.bit) + 7) / 8 - pos > budget) break;
                    cut = &mb;
                }
                if (cut) {
                    // For a record at bit 8003, end is 1001 and ebit is 5. The next packet starts
                    // at byte 1000 with sbit 3, so byte 1000 goes out in both packets with
                    // complementary bit masks.
                    end = int((cut->bit + 7) / 8);
                    ebit = int((8 - cut->bit % 8) % 8);
                    nextB = true;
                    next = *cut;
                } else {
                    // With no record in reach, the whole GOB goes out even though it exceeds the
                    // limit.
                    end = gobEnd;
                }
            }
        }
        FieldWriter h;
        h.put(modeB ? 1 : 0, 1);  // F
        h.put(0, 1);              // P
        h.put(uint64_t(sbit), 3);
        h.put(uint64_t(ebit), 3);
        h.put(uint64_t(m_info.src), 3);
        if (!modeB) {
            h.put(m_info.inter, 1);
            h.put(m_info.umv, 1);
            h.put(m_info.sac, 1);
            h.put(m_info.ap, 1);
            h.put(0, 4 + 2 + 3 + 8);  // R, DBQ, TRB, TR (no PB frames)
        } else {
            h.put(at.quant, 5);
            h.put(at.gobn, 5);
            h.put(at.mba, 9);
            h.put(0, 2);
            h.put(m_info.inter, 1);
            h.put(m_info.umv, 1);
            h.put(m_info.sac, 1);
            h.put(m_info.ap, 1);
            h.put(at.hmv1, 7);
            h.put(at.vmv1, 7);
            h.put(at.hmv2, 7);
            h.put(at.vmv2, 7);
        }
        // The buffer is sized for mode B; write fills 4 or 8 bytes.
        uint8_t header[kModeBHeader];
        const int headerLength = h.write(header);
        send(header, headerLength, data + pos, end - pos, end >= length);
        if (nextB) {
            pos = int(next.bit / 8);
            sbit = int(next.bit % 8);
            at = next;
        } else {
            pos = end;
            sbit = 0;
        }
        // Set only after the header is built, since this packet's header depends on the old mode.
        modeB = nextB;
    }
}

void H263RtpPacketizer::rfc4629(const uint8_t* data, int length) {
    const std::vector<int> starts = startCodes(data, length);
    const int budget = payloadBudget(kRfc4629Header);
    int pos = 0;
    while (pos < length) {
        // When P is set, the two zero bytes are left out of the payload. With no start code in
        // reach, the cut falls exactly budget bytes on, and the next packet starts with P clear.
        const bool p = startCodeAt(data, length, pos);
        const int from = p ? pos + 2 : pos;
        int end = length;
        if (length - from > budget) {
            const int sc = lastStartIn(starts, pos, from + budget);
            end = sc > 0 ? sc : from + budget;
        }
        // RR 0, P, no VRC, no extra picture header, PEBIT 0.
        const uint8_t header[kRfc4629Header] = {uint8_t(p ? 0x04 : 0), 0};
        send(header, kRfc4629Header, data + from, end - from, end >= length);
        pos = end;
    }
}
