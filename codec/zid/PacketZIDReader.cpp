/*
 * Reads records one by one. readZID reads the leading word, switches the reader to rtpdump mode
 * for good when that word is "#!rt" and no format code is known yet, then parses an rtpdump record
 * header or a ZID header of version 1, 2 or 3. It checks the length against the limit, builds a
 * PacketZID and reads the payload into it. State carries over between calls: the tag and code of
 * the last full header go to later version 1 records, m_timestamp gives the position, and the
 * codec candidates narrow packet by packet, reset only when an rtpdump payload type changes.
 */
#include "codec/zid/PacketZIDReader.h"

#include <cstring>

#include "codec/zid/ZIDFormat.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtpBytes.h"

using rtpbytes::get16;
using rtpbytes::get32;

// Every candidate starts open; no flags are set yet, so none is removed.
PacketZIDReader::PacketZIDReader(Reader* source) : m_source(uniRetain(source)) { resetCandidates(); }

void PacketZIDReader::resetCandidates() {
    for (bool& c : m_candidates) c = true;
}

void PacketZIDReader::applyGuessFlags() {
    if (m_guessFlags & GUESS_ANNEXC_AUDIO)
        m_candidates[C_2429] = m_candidates[C_H264] = m_candidates[C_G7221_24] = m_candidates[C_G7221_32] = false;
    // Relies on the enum order: C_G7221_24 through C_ANNEXC_48 are the five audio candidates.
    if (m_guessFlags & GUESS_VIDEO)
        for (int c = C_G7221_24; c <= C_ANNEXC_48; ++c) m_candidates[c] = false;
}

// Flags only remove candidates; clearing a flag brings none back until the next reset.
void PacketZIDReader::setGuessFlags(int flags) {
    m_guessFlags = flags;
    applyGuessFlags();
}

bool PacketZIDReader::hasPosition() { return true; }
int64_t PacketZIDReader::getPosition() { return m_timestamp; }

int PacketZIDReader::read(void* buffer, int length) {
    return m_source ? m_source->read(buffer, length) : (m_lastError = INVALID_PARAMS);
}

bool PacketZIDReader::canSeek() { return m_source && m_source->canSeek(); }

int64_t PacketZIDReader::seek(int64_t offset, int whence) { return m_source ? m_source->seek(offset, whence) : -1; }

// Loops over short reads. A zero read counts as end of file even in the middle of a record; for a
// negative read the source's own error is preferred when it is negative.
int PacketZIDReader::readFully(uint8_t* out, int n) {
    int got = 0;
    while (got < n) {
        const int r = m_source->read(out + got, n - got);
        if (r < 0) {
            const int e = m_source->getLastError();
            return m_lastError = (e < 0 ? e : r);
        }
        if (r == 0) return m_lastError = END_OF_FILE;
        got += r;
    }
    return 0;
}

std::unique_ptr<PacketZID> PacketZIDReader::fail(int error) {
    m_lastError = error;
    return nullptr;
}

std::unique_ptr<Packet> PacketZIDReader::readPacket(int maxPayload) { return readZID(maxPayload); }

int PacketZIDReader::readRtpDumpPreamble() {
    // The rest of the text line; "#!rt" has been read.
    for (int lineLength = 4;; ++lineLength) {
        if (lineLength >= MAX_TEXT_LINE) return m_lastError = INVALID_CONTENT;
        uint8_t c;
        const int r = m_source->read(&c, 1);
        if (r <= 0 || c == '\n') break;
    }
    uint8_t header[16];
    if (const int e = readFully(header, sizeof header)) return e;
    // The first word counts seconds and the second microseconds, giving milliseconds: 10 s and
    // 500000 µs make 10500.
    m_startTime = get32(header) * 1000u + get32(header + 4) / 1000u;
    m_recorderTag = ZIDFormat::TAG_RTPDUMP;
    m_rtpDump = true;
    return 0;
}

std::unique_ptr<PacketZID> PacketZIDReader::readZID(int maxPayload) {
    if (!m_source) return fail(INVALID_PARAMS);
    // Capped at MAX_PAYLOAD so the payload always fits the packet's storage.
    const int limit = maxPayload < PacketZID::MAX_PAYLOAD ? maxPayload : PacketZID::MAX_PAYLOAD;

    // An rtpdump record keeps version 3 and code 0, which lets the format guess below run for it.
    uint32_t version = 3, tag = 0, code = 0, timestamp = 0, marker = 0, length = 0;
    bool isRtp = true;
    uint8_t word[12];
    if (!m_rtpDump) {
        if (const int e = readFully(word, 4)) return fail(e);
        if (m_formatCode == 0 && std::memcmp(word, "#!rt", 4) == 0) {
            if (const int e = readRtpDumpPreamble()) return fail(e);
        }
    }
    if (m_rtpDump) {
        if (const int e = readFully(word, 8)) return fail(e);
        const int recordLength = get16(word);
        isRtp = get16(word + 2) != 0;
        // The record length counts its own 8-byte header, so 108 gives a 100-byte payload; values
        // below 8 are taken as they are. A zero second field marks the record as not RTP, which
        // skips the marker and the guess.
        length = recordLength >= 8 ? recordLength - 8 : recordLength;
        timestamp = m_startTime + get32(word + 4);
        m_timestamp = timestamp;
        tag = ZIDFormat::TAG_RTPDUMP;
        if (static_cast<int64_t>(length) > limit) return fail(INVALID_CONTENT);
    } else {
        const uint32_t first = get32(word);
        // Any other first word is the time stamp of a version 1 record.
        if (first == ZIDFormat::MAGIC_ZID2 || first == ZIDFormat::MAGIC_ZID3) {
            version = first == ZIDFormat::MAGIC_ZID2 ? 2 : 3;
            if (const int e = readFully(word, 12)) return fail(e);
            tag = get32(word);
            code = get32(word + 4);
            timestamp = get32(word + 8);
        } else {
            version = 1;
            timestamp = first;
        }
        if (const int e = readFully(word, 8)) return fail(e);
        marker = get32(word);
        length = get32(word + 4);
        m_timestamp = timestamp;
        // Only full headers change the carried tag and code.
        if (version != 1) {
            m_recorderTag = tag;
            m_formatCode = code;
        }
        // Checked before anything is allocated or read, so an oversized length never reaches
        // readFully.
        if (static_cast<int64_t>(length) > limit) return fail(INVALID_CONTENT);
    }

    auto packet = std::make_unique<PacketZID>(timestamp, marker, length, version);
    if (version == 1) {
        // Written directly because the setters refuse version 1.
        packet->m_recorderTag = m_recorderTag;
        packet->m_formatCode = m_formatCode;
    } else {
        packet->setRecorderTag(tag);
        packet->setFormatCode(code);
    }
    uint8_t* payload = packet->getPayload();
    // A cut payload fails with END_OF_FILE and the packet is dropped.
    if (length > 0)
        if (const int e = readFully(payload, static_cast<int>(length))) return fail(e);

    int payloadType = -1;
    if (m_rtpDump && isRtp && length > 2) {
        // The RTP marker is the top bit of the second byte and the payload type its low seven
        // bits.
        packet->setMarker((payload[1] & 0x80) ? 1 : 0);
        payloadType = payload[1] & 0x7F;
    }
    if (code == 0 && version == 3 && isRtp && length > 2) {
        const uint32_t guess = guessFormat(payload, static_cast<int>(length));
        if (guess != 0) {
            packet->setFormatCode(guess);
            m_formatCode = guess;
        }
    }
    if (payloadType >= 0) {
        // The first payload type seen resets nothing; a later change reopens all candidates and
        // applies the flags again.
        if (payloadType != m_lastPayloadType && m_lastPayloadType >= 0) {
            resetCandidates();
            applyGuessFlags();
        }
        m_lastPayloadType = payloadType;
    }
    m_lastError = NO_ERROR;
    return packet;
}

uint32_t PacketZIDReader::guessFormat(const uint8_t* rtp, int length) {
    using namespace ZIDFormat;
    // Static payload types map straight to a format; any other type goes to the size and header
    // tests.
    switch (rtp[1] & 0x7F) {
        case 0: return G711U;
        case 2: return G726;
        case 4: return G723;
        case 8: return G711A;
        case 9: return G722;
        case 15: return G728;
        case 18: return G729;
        case 31: return H261;
        case 33: return H262;
        case 34: return H263;
        default: break;
    }
    bool* c = m_candidates;
    // Payload bytes after the fixed RTP header; over 480 rules out the audio candidates unless the
    // flags say Annex C audio.
    const int n = length - PacketRtp::HEADER_SIZE;
    if (n > 480 && !(m_guessFlags & GUESS_ANNEXC_AUDIO))
        for (int i = C_G7221_24; i <= C_ANNEXC_48; ++i) c[i] = false;
    // Frame sizes of Annex C at 24, 48 and 32 kbit/s, and of G.722.1.
    if (c[C_ANNEXC_24] || c[C_ANNEXC_32] || c[C_ANNEXC_48]) {
        // For n = 180 only the 24 kbit/s candidate stays (180 is a multiple of 60 but not of 120
        // or 80); n = 240 keeps all three.
        if (n % 60 != 0) c[C_ANNEXC_24] = false;
        if (n % 120 != 0) c[C_ANNEXC_48] = false;
        if (n % 80 != 0) c[C_ANNEXC_32] = false;
    }
    if (c[C_G7221_24] || c[C_G7221_32]) {
        if (n % 60 != 0) c[C_G7221_24] = false;
        if (n % 80 != 0) c[C_G7221_32] = false;
    }
    // With both video candidates gone the answer is audio, checked 32, then 48, falling back to 24
    // kbit/s.
    if (!c[C_2429] && !c[C_H264]) return c[C_ANNEXC_32] ? G7221C_32 : c[C_ANNEXC_48] ? G7221C_48 : G7221C_24;
    // The two bytes read next sit at offsets 12 and 13, after the fixed RTP header.
    if (length < 15) return NONE;
    const uint8_t b0 = rtp[12], b1 = rtp[13];
    uint32_t code = NONE;
    // An RFC 2429 header: 5 reserved bits, P, V, 6-bit PLEN, 3-bit PEBIT.
    if (c[C_2429]) {
        // Set reserved bits rule out RFC 2429 until the next reset. With a zero PLEN, a nonzero
        // PEBIT rules it out too; otherwise the packet is RFC 2429. A nonzero PLEN decides nothing
        // and falls through to H.264.
        if (b0 & 0xF8) {
            c[C_2429] = false;
        } else if ((b1 >> 3) == 0 && (b0 & 1) == 0) {
            if (b1 & 7)
                c[C_2429] = false;
            else
                code = H263_2429;
        }
    }
    // The forbidden bit or NAL types 6 and 9 to 12 rule H.264 out for later packets, but this
    // packet still answers H264.
    if (code == NONE) {
        code = H264;
        const int nal = b0 & 0x1F;
        if (c[C_H264] && ((b0 & 0x80) || nal == 6 || (nal >= 9 && nal <= 12))) c[C_H264] = false;
    }
    return code;
}
