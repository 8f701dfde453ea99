// The depacketiser of the decoding stage: RTP and payload headers off, one
// elementary stream out. Every length here is the peer's and is checked
// against the packet before use.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "engine/video/VideoDecoder.h"
#include "engine/video/VideoDecoderBitReaderWrap.h"
#include "engine/video/VideoStageOwner.h"
#include "rtp/PacketsQRTP.h"
#include "rtp/RtpBytes.h"
#include "rtp/RtpH264Utils.h"
#include "telephony/capabilities/Capability.h"
#include "telephony/capabilities/CapabilityVideoH263.h"

namespace {

// The four-byte start code prefix put before each H.264 unit; readByte serves it one byte at a
// time while m_pendingStartCode counts down from 4.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
// Fixed RTP header size without CSRCs; CSRC and extension words are added per packet in
// nextPacket.
constexpr int kRtpHeader = 12;

}  // namespace

// Clears the flag atomically, so only one caller sees each change. It also drops the stored error
// and the bit reader's read-ahead, both of which belong to the replaced decoder.
bool VideoDecoder::takeDecoderChange() {
    if (!m_decoderChanged.exchange(false)) return false;
    m_storedError = 0;
    m_bitReader->dropCachedBits();
    return true;
}

// Serves bytes in a fixed order: a lone merged byte, then pending zeros, then the start code, then
// payload. Only when all of these are empty does it fetch a packet. A pending decoder change ends
// the stream without consuming anything, so the held packet waits for the new decoder.
int VideoDecoder::readByte() {
    if (isStopRequested()) return READ_ERROR;
    if (m_storedError != NO_ERROR) {
        const int e = m_storedError;
        m_storedError = NO_ERROR;
        return e;
    }
    for (;;) {
        if (m_decoderChanged.load()) return END_OF_FILE;
        if (m_loneByte >= 0) {
            const int b = m_loneByte;
            m_loneByte = -1;
            return b;
        }
        if (m_pendingZeros > 0) {
            --m_pendingZeros;
            return 0;
        }
        // Post-decrement maps 4, 3, 2, 1 to indexes 0, 1, 2, 3, so the bytes come out in order.
        if (m_pendingStartCode > 0) return kStartCode[4 - m_pendingStartCode--];
        if (m_readPos < m_payloadEnd) return m_packet[static_cast<size_t>(m_readPos++)];
        // nextPacket returns 0 once it has set up a fresh payload, and the loop serves from it.
        const int r = nextPacket();
        if (r < 0) return r;
    }
}

// Returns the count copied, or a negative code only if nothing was copied. A failure after some
// bytes is kept in m_storedError and returned by the next read or readByte.
int VideoDecoder::read(void* buffer, int length) {
    if (m_storedError != NO_ERROR) {
        const int e = m_storedError;
        m_storedError = NO_ERROR;
        return e;
    }
    if (!buffer || length < 1) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int n = 0;
    while (n < length) {
        // Whole runs of payload at once when nothing else is due.
        if (m_readPos < m_payloadEnd && m_loneByte < 0 && m_pendingZeros == 0 && m_pendingStartCode == 0 &&
            !m_decoderChanged.load() && !isStopRequested()) {
            // This path runs only when no prefix byte is due, so it never reorders output. k is
            // bounded by both the room left and the payload left.
            const int k = std::min(length - n, m_payloadEnd - m_readPos);
            std::memcpy(out + n, m_packet.get() + m_readPos, static_cast<size_t>(k));
            m_readPos += k;
            n += k;
            continue;
        }
        const int b = readByte();
        if (b < 0) {
            if (n == 0) return b;
            m_storedError = b;
            return n;
        }
        out[n++] = static_cast<uint8_t>(b);
    }
    return n;
}

// A negative due means no timed packet, so it waits without limit. A due of zero skips the wait.
// It returns false only on stop.
bool VideoDecoder::waitForPacket() {
    // Nothing to do until the owner pushes (and notifies), the stop comes,
    // or a frame's last packet held in the queue reaches its play-out time.
    // A push after the look at the queue sets the signal, so it is not lost.
    const int due = m_queue->msUntilNext();
    std::unique_lock<std::mutex> g(m_waitLock);
    auto woken = [this] { return isStopRequested() || m_packetSignal; };
    if (due < 0)
        m_wait.wait(g, woken);
    else if (due > 0)
        m_wait.wait_for(g, std::chrono::milliseconds(due), woken);
    // The signal is consumed here, so the next wait blocks until a new push.
    m_packetSignal = false;
    return !isStopRequested();
}

// Discards the held packet and any current payload, and asks the owner for a fast update because
// the decoder has lost data.
void VideoDecoder::dropPacket() {
    m_packetHeld = false;
    m_readPos = m_payloadEnd = 0;
    if (m_owner) m_owner->requestFastUpdate();
}

void VideoDecoder::chooseClass(int payloadType) {
    int codecClass = CLASS_UNKNOWN;
    if (payloadType == 31) {
        codecClass = CLASS_H261;
    } else if (payloadType == 34) {
        codecClass = CLASS_H263;
        m_packetisation = PACKETISATION_RFC2190;
    } else {
        UniRef<Capability> cap = m_owner ? m_owner->findInputCapability(payloadType) : nullptr;
        if (cap) {
            m_log->info("Switching to capability %s", cap->getName().c_str());
            codecClass = cap->getClass();
            if (codecClass == CLASS_H263 && m_packetisation == PACKETISATION_RFC2190) {
                auto* h263 = dynamic_cast<CapabilityVideoH263*>(cap.get());
                if (h263 && h263->getLevel() > 1) m_packetisation = PACKETISATION_RFC2429;
            }
        } else {
            m_streamFaultLog.error(m_log, "Cannot find capability for payload type %d", payloadType);
        }
    }
    selectDecoder(codecClass);
}

// Pops packets until one yields payload. It returns 0 on success, END_OF_FILE when draining with
// an empty queue or after a decoder change, and READ_ERROR on stop.
int VideoDecoder::nextPacket() {
    uint8_t* p = m_packet.get();
    for (;;) {
        if (isStopRequested()) return READ_ERROR;
        if (!m_packetHeld) {
            const int n = m_queue->pop(p, kPacketBuffer);
            if (n == 0) {
                if (m_drain.load()) return END_OF_FILE;
                if (!waitForPacket()) return READ_ERROR;
                continue;
            }
            if (n < 0) continue;  // longer than any packet we take: the queue dropped it
            m_packetLength = n;
            m_packetHeld = true;
        }
        // The top two bits of the first byte must hold RTP version 2.
        if (m_packetLength < kRtpHeader || (p[0] >> 6) != 2) {
            dropPacket();
            continue;
        }
        const int payloadType = p[1] & 0x7F;
        const int64_t ssrc = rtpbytes::get32(p + 8);
        // A new payload type or SSRC, or a new-stream request, makes the code choose the decoder
        // again.
        if (payloadType != m_lastPayloadType || ssrc != m_lastSsrc || m_newStream.load()) {
            chooseClass(payloadType);
            m_lastPayloadType = payloadType;
            m_lastSsrc = ssrc;
            m_newStream.store(false);
            // The packet stays in hand for the decoder that takes over.
            if (m_decoderChanged.load()) return END_OF_FILE;
        }
        // This is cleared only after the class check, so a packet that triggered a decoder change
        // is parsed again on the next call.
        m_packetHeld = false;

        // The CSRC count is the low nibble; for example, CC=2 gives a 20-byte header.
        int header = kRtpHeader + 4 * (p[0] & 0x0F);
        if (header > m_packetLength) {
            dropPacket();
            continue;
        }
        if (p[0] & 0x10) {
            if (header + 4 > m_packetLength) {
                dropPacket();
                continue;
            }
            // The extension is a 4-byte head plus its length in 32-bit words; a length of 1 gives
            // 8 bytes. The extension is cut out so the payload directly follows the header.
            const int ext = 4 + 4 * rtpbytes::get16(p + header + 2);
            if (header + ext > m_packetLength) {
                dropPacket();
                continue;
            }
            std::memmove(p + header, p + header + ext, static_cast<size_t>(m_packetLength - header - ext));
            m_packetLength -= ext;
            p[0] &= static_cast<uint8_t>(~0x10);
        }
        if (p[0] & 0x20) {
            // The last byte counts the padding, itself included. For example, a 100-byte packet
            // ending in 3 leaves 97 bytes. A count of 0, or one reaching into the header, drops
            // the packet.
            const int pad = p[m_packetLength - 1];
            if (pad < 1 || header + pad > m_packetLength) {
                dropPacket();
                continue;
            }
            m_packetLength -= pad;
            p[0] &= static_cast<uint8_t>(~0x20);
        }
        // A packet with no payload byte left is dropped.
        if (m_packetLength <= header) {
            dropPacket();
            continue;
        }

        if (m_class == CLASS_UNKNOWN) {
            // If the first payload byte is below 8, H.263 with RFC 2429 is assumed; otherwise
            // H.264 is assumed.
            const bool h263 = p[header] < 8;
            const int guess = h263 ? CLASS_H263 : CLASS_H264;
            if (h263) m_packetisation = PACKETISATION_RFC2429;
            m_log->warn("Heuristics assuming %s", Capability::getClassName(guess));
            selectDecoder(guess);
        }

        const int seq = rtpbytes::get16(p + 2);
        // A sequence gap, computed mod 65536 (65535 expects 0), resets the run of lone partial
        // bytes.
        if (m_lastSeq >= 0 && seq != ((m_lastSeq + 1) & 0xFFFF)) m_partialCount = 0;
        m_lastSeq = seq;

        bool bytes = false;
        switch (m_class.load()) {
            case CLASS_H264: bytes = parseH264(header); break;
            case CLASS_H263: bytes = m_packetisation == PACKETISATION_RFC2429 ? parseRfc2429(header) : parseRfc2190(header); break;
            case CLASS_H261: bytes = parseH261(header); break;
            default: dropPacket(); break;
        }
        if (bytes) return 0;
    }
}

// Non-fragment payloads are served whole after a start code. FU-A fragments go through the
// reassembler: -1 means incomplete, a result of 12 or less means refused, and anything else is the
// new packet length with the whole unit after a 12-byte header.
bool VideoDecoder::parseH264(int header) {
    uint8_t* p = m_packet.get();
    if ((p[header] & 0x1F) == RtpH264Utils::kTypeFuA) {
        if (m_packetLength - header < 2) {
            dropPacket();
            return false;
        }
        // The reassembly reads a plain 12-byte RTP header.
        if (header > kRtpHeader) {
            // This shifts the payload down over the CSRCs and clears CC; a 20-byte header shortens
            // the packet by 8 bytes.
            std::memmove(p + kRtpHeader, p + header, static_cast<size_t>(m_packetLength - header));
            m_packetLength -= header - kRtpHeader;
            p[0] &= 0xF0;
            header = kRtpHeader;
        }
        const int r = RtpH264Utils::reassembleFuA(*m_fua, p, m_packetLength, kPacketBuffer);
        if (r == -1) return false;  // more fragments to come
        if (r <= kRtpHeader) {
            // Refused (the state is reset): the unit is lost.
            if (m_owner) m_owner->requestFastUpdate();
            return false;
        }
        m_packetLength = r;
    }
    m_readPos = header;
    m_payloadEnd = m_packetLength;
    m_pendingStartCode = 4;
    return true;
}

// Skips the 2-byte payload header, the V byte when that bit is set, and PLEN picture-header bytes
// split across b0 and b1. For example, b0=0x06 and b1=0x08 give 2+1+1=4. When the P bit is set,
// two zero bytes restore the start of the picture start code.
bool VideoDecoder::parseRfc2429(int header) {
    const uint8_t* p = m_packet.get();
    const int n = m_packetLength - header;
    if (n < 2) {
        dropPacket();
        return false;
    }
    const uint8_t b0 = p[header], b1 = p[header + 1];
    const int length = 2 + ((b0 >> 1) & 1) + (((b0 & 1) << 5) | (b1 >> 3));
    m_readPos = header;
    m_payloadEnd = m_packetLength;
    // A header that would reach the end is served as data.
    if (length < n) m_readPos += length;
    if (b0 & 0x04) m_pendingZeros = 2;
    return true;
}

bool VideoDecoder::parseRfc2190(int header) {
    const uint8_t* p = m_packet.get();
    const int n = m_packetLength - header;
    const uint8_t b0 = p[header];
    // Mode A is 4 bytes (F clear), mode B is 8 (P clear), and mode C is 12. At least one payload
    // byte must follow.
    const int length = !(b0 & 0x80) ? 4 : !(b0 & 0x40) ? 8 : 12;
    if (length >= n) {
        dropPacket();
        return false;
    }
    m_readPos = header + length;
    m_payloadEnd = m_packetLength;
    // Counts consecutive packets whose payload starts below 8; applyPartialBytes uses this count
    // to switch packetisation.
    if (p[m_readPos] < 8)
        ++m_lowFirstByteRun;
    else
        m_lowFirstByteRun = 0;
    applyPartialBytes((b0 >> 3) & 7, b0 & 7);
    return true;
}

// The payload header is 4 bytes, with SBIT in the top three bits of its first byte and EBIT in the
// next three. At least one payload byte must follow.
bool VideoDecoder::parseH261(int header) {
    const uint8_t b0 = m_packet[static_cast<size_t>(header)];
    if (4 >= m_packetLength - header) {
        dropPacket();
        return false;
    }
    m_readPos = header + 4;
    m_payloadEnd = m_packetLength;
    applyPartialBytes((b0 >> 5) & 7, (b0 >> 2) & 7);
    return true;
}

// Joins a byte split across packets. A previous EBIT held back that packet's last byte, keeping
// its 8-ebit high bits. When this packet's SBIT is set, the held bits are merged into its first
// byte; otherwise they go out alone as a lone byte and are counted.
void VideoDecoder::applyPartialBytes(int sbit, int ebit) {
    uint8_t* p = m_packet.get();
    if (m_partialBits > 0) {
        if (sbit > 0) {
            uint8_t& first = p[m_readPos];
            first = static_cast<uint8_t>((m_partialByte & m_partialMask) | (first & ~m_partialMask & 0xFF));
        } else {
            m_loneByte = m_partialByte & m_partialMask;
            ++m_partialCount;
            // More than eight lone bytes, plus a run of over nine low first bytes, switches RFC
            // 2190 to RFC 2429.
            if (m_class == CLASS_H263 && m_packetisation == PACKETISATION_RFC2190 && m_partialCount > 8 &&
                m_lowFirstByteRun > 9) {
                std::printf("VideoDecoder: HEURISTICAL SWITCH TO RFC-2429.\n");
                std::fflush(stdout);
                m_packetisation = PACKETISATION_RFC2429;
            }
        }
        m_partialBits = 0;
    }
    if (ebit > 0 && m_payloadEnd > m_readPos) {
        m_partialByte = p[--m_payloadEnd];
        // For example, ebit=3 gives mask 0xF8 and keeps 5 bits. The byte is cut from this payload
        // and carried to the next packet.
        m_partialMask = (0xFF << ebit) & 0xFF;
        m_partialBits = 8 - ebit;
    }
}
