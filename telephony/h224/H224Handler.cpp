/*
 * Sends and receives H.224 frames carried in RTP payloads. Sending builds one complete segment per
 * call; in HDLC mode it also appends a check sequence and bit-stuffs the frame between flags, then
 * fills the RTP header. In plain mode each received payload is one frame. In HDLC mode payloads
 * are pushed into a FIFO and read through a chain of FIFO, bit and HDLC readers that yields bytes
 * and flag boundaries. Checked segments are joined into m_message across consecutive segment
 * numbers, and each finished message goes to processCme or the H281Handler by client ID.
 */
#include "telephony/h224/H224Handler.h"

#include <cstring>

#include "base/streams/BitReader.h"
#include "base/streams/BitWriter.h"
#include "base/containers/FifoBuffer.h"
#include "base/streams/FifoStream.h"
#include "base/streams/HdlcReader.h"
#include "base/logging/UniLogger.h"
#include "base/system/UniMath.h"
#include "base/time/UniTime.h"
#include "rtp/PacketRtp.h"

namespace {

// handleFrame runs crc16 over a received frame, its two check octets included, and accepts the
// frame only when the result equals this value.
constexpr uint16_t kGoodResidue = 0xF0B8;
// Three flags are written before and after each sent frame. Bit stuffing keeps six ones in a row,
// as in the flag 0x7E, out of the frame bits.
constexpr int kFlags = 3;
constexpr uint8_t kFlag = 0x7E;
// The longest stuffed frame (a zero after every five ones) between three
// flags on each side, rounded up to the bit writer's 32-bit words.
constexpr int kMaxStuffed = ((2 * kFlags * 8 + H224Handler::kMaxFrame * 8 * 6 / 5 + 31) / 32 + 1) * 4;

// The CME's message codes and response codes.
constexpr uint8_t CME_NULL = 0x00;
constexpr uint8_t CME_CLIENT_LIST = 0x01;
constexpr uint8_t CME_EXTRA_CAPS = 0x02;
// The second octet of a CME payload: 0xFF marks a command, such as a request for our client list,
// and 0x00 a message carrying data.
constexpr uint8_t CME_MESSAGE = 0x00;
constexpr uint8_t CME_COMMAND = 0xFF;

}  // namespace

H224Handler::H224Handler(H224Listener* listener, bool hdlcMode)
    : m_listener(listener),
      m_hdlc(hdlcMode),
      m_logger(UniLogger::getLogger("H224")),
      m_h281(new H281Handler(listener)),
      m_segment(std::make_unique<H224Segment>()) {
    // Only HDLC mode needs the FIFO and the reader chain; plain mode copies each payload straight
    // into the segment.
    if (m_hdlc) {
        // Room for a whole payload of the largest accepted size.
        m_fifo = std::make_unique<FifoBufferST>(kMaxPayload + 2);
        resetReaders();
    }
}

// The readers and the H.281 handler are reference-counted, so they are released rather than
// deleted. In plain mode the reader pointers stay null.
H224Handler::~H224Handler() {
    if (m_hdlcReader) m_hdlcReader->release();
    if (m_bits) m_bits->release();
    if (m_fifoReader) m_fifoReader->release();
    m_h281->release();
}

// A new chain drops any bit position, partial byte or unstuffing state the old readers held;
// receiveHdlc clears the FIFO before calling this. The partial segment is dropped and syncing
// starts over.
void H224Handler::resetReaders() {
    if (m_hdlcReader) m_hdlcReader->release();
    if (m_bits) m_bits->release();
    if (m_fifoReader) m_fifoReader->release();
    m_fifoReader = new ReaderWrapFifoBuffer(m_fifo.get());
    m_bits = new BitReaderWrap(m_fifoReader);
    m_hdlcReader = new ReaderHDLC(m_bits);
    m_sync = Sync::SEARCH;
    m_segment->length = 0;
}

// ---- sending ----

bool H224Handler::send(const H224ClientID& clientId, int clockRate, int payloadType, const uint8_t* data, int length,
                       PacketRtp& packet) {
    // The frame has 3 header octets, 4 terminal address octets, the client ID, the segment octet,
    // the data and 2 check octets, which is 8 + n + length + 2. A standard client (n = 1) can
    // therefore send at most 249 data octets. The check octets count even in plain mode, where
    // they are not sent.
    const int n = clientId.getLength();
    if (length < 0 || (length > 0 && !data) || 8 + n + length + 2 > kMaxFrame) return false;
    uint8_t frame[kMaxFrame];
    int f = 0;
    // Address 0x00, then 0x71, which passes hasValidHeader's 0xE3 mask as 0x61 and has bit 0x10
    // set, then control 0x03.
    frame[f++] = 0x00;
    frame[f++] = 0x71;
    frame[f++] = 0x03;
    for (int i = 0; i < 4; ++i) frame[f++] = 0x00;  // terminal addresses
    std::memcpy(frame + f, clientId.getOctets(), n);
    f += n;
    frame[f++] = 0xC0;  // one segment: begins and ends the message
    if (length > 0) std::memcpy(frame + f, data, length);
    f += length;

    // With kMaxFrame 260 the buffer holds 48 flag bits plus 2496 stuffed bits, rounded to 81
    // words: 324 bytes.
    uint8_t stuffed[kMaxStuffed] = {};
    const uint8_t* payload = frame;
    int payloadLength = f;
    if (m_hdlc) {
        // The check sequence is the complement of the CRC, stored low octet first, so the
        // receiver's CRC over the frame and check octets reaches kGoodResidue.
        const uint16_t fcs = static_cast<uint16_t>(~crc16(frame, f));
        frame[f++] = static_cast<uint8_t>(fcs);
        frame[f++] = static_cast<uint8_t>(fcs >> 8);
        BitWriterMem bits(stuffed);
        for (int i = 0; i < kFlags; ++i) bits.writeBits(kFlag, 8);
        int ones = 0;
        // Bits go out least significant first. After five ones in a row a zero is inserted and the
        // count restarts, so a 0xFF byte becomes five ones, a zero, then three ones.
        for (int i = 0; i < f; ++i) {
            for (int b = 0; b < 8; ++b) {
                const int bit = (frame[i] >> b) & 1;
                bits.writeBit(bit);
                ones = bit ? ones + 1 : 0;
                if (ones == 5) {
                    bits.writeBit(0);
                    ones = 0;
                }
            }
        }
        for (int i = 0; i < kFlags; ++i) bits.writeBits(kFlag, 8);
        // The last byte is padded out. receiveHdlc treats such bits after the closing flags as
        // noise until the next flag.
        bits.flushPartial();
        payload = stuffed;
        payloadLength = bits.getByteCount();
    }

    // The buffer must hold the RTP header plus the payload, stuffed or plain.
    if (!packet.buffer || packet.capacity < PacketRtp::HEADER_SIZE + payloadLength) {
        m_logger->error("Unexpected RTP packet size.");
        return false;
    }
    packet.version = 2;
    packet.padding = false;
    packet.extension = false;
    packet.csrcCount = 0;
    packet.payloadType = payloadType;
    // Sequence numbers come from a 16-bit counter that wraps from 65535 to 0.
    packet.sequenceNumber = m_sequence++;
    // The timestamp comes from wall-clock milliseconds kept to 32 bits and scaled to the clock
    // rate; at 90000 Hz each millisecond is 90 ticks. The 64-bit product cannot overflow, and the
    // cast wraps it to the 32-bit RTP field.
    const uint64_t wallMs = (UniTime::currentTimeMicros() / 1000) & 0xFFFFFFFFull;
    packet.timestamp = static_cast<uint32_t>(wallMs * static_cast<uint64_t>(clockRate) / 1000);
    packet.length = PacketRtp::HEADER_SIZE + payloadLength;
    // The payload is copied past the header space first; writeHeader then fills the header in
    // front and returns a negative error code on failure.
    std::memcpy(packet.buffer + PacketRtp::HEADER_SIZE, payload, payloadLength);
    const int r = packet.writeHeader();
    if (r < 0) {
        m_logger->error("Failed to write in the RTP buffer, error: %d %s.", r, Packet::getErrorName(r));
        return false;
    }
    return true;
}

// ---- receiving ----

int H224Handler::receive(const uint8_t* payload, int length) {
    m_logger->debug("IN FRAME size=%d", length);
    // Null or negative input is dropped silently. The size limit also keeps plain mode's copy
    // inside the segment, whose buffer is the same 2048 bytes.
    if (!payload || length < 0) return 0;
    if (length > kMaxPayload) {
        m_receiveLog.error(m_logger, "Discarding incoming frame (%d bytes). Too big.", length);
        return 0;
    }
    return m_hdlc ? receiveHdlc(payload, length) : receivePlain(payload, length);
}

// Takes the payload as one whole frame with no check octets. Adding kFcsSize to the length lets
// the size checks and getDataSize, which subtract two check octets, work as they do for HDLC
// frames.
int H224Handler::receivePlain(const uint8_t* payload, int length) {
    std::memcpy(m_segment->bytes, payload, length);
    m_segment->length = length + H224Segment::kFcsSize;
    return handleFrame();
}

int H224Handler::receiveHdlc(const uint8_t* payload, int length) {
    // When the new payload does not fit, everything buffered is discarded, any partial frame
    // included, and the reader chain is rebuilt to drop its state.
    if (m_fifo->getAvailableSize() < length) {
        m_receiveLog.error(m_logger, "HDLC FIFO saturation. Clearing FIFO.");
        m_fifo->clear();
        resetReaders();
    }
    m_fifo->write(payload, length);
    // Bits left over after the last frame's closing flags are the sender's
    // padding: look for a flag again.
    if (m_sync == Sync::FLAG) m_sync = Sync::SEARCH;

    int processed = 0;
    // Reads until the FIFO runs dry. SEARCH holds before any flag or after an error, FLAG just
    // after a flag, and FRAME while bytes are being collected. An END_OF_RECORD is a flag and
    // closes the segment collected so far. The method returns 1 if any frame in this payload was
    // processed.
    for (;;) {
        const int b = m_hdlcReader->readByte();
        if (b == Reader::END_OF_FILE) break;  // a partial frame waits for the rest
        if (b == Reader::END_OF_RECORD) {
            // Back-to-back flags carry no frame.
            if (m_sync == Sync::FRAME && handleFrame() == 1) processed = 1;
            m_segment->length = 0;
            m_sync = Sync::FLAG;
            continue;
        }
        if (b < 0) {
            if (m_sync == Sync::SEARCH) {
                m_receiveLog.error(m_logger, "Discarding incoming frame while syncing. Reader error: %s.",
                                   Reader::getErrorName(b));
            } else {
                m_receiveLog.error(m_logger, "Discarding incoming frame while reading segment. Reader error: %s.",
                                   Reader::getErrorName(b));
            }
            m_segment->length = 0;
            m_sync = Sync::SEARCH;
            continue;
        }
        if (m_sync == Sync::SEARCH) continue;  // bytes before the first flag
        // An oversized segment is handled like a reader error: it is dropped and syncing restarts
        // at the next flag.
        if (m_segment->length >= H224Segment::kMaxSize) {
            m_receiveLog.error(m_logger, "Discarding incoming frame while reading segment. Reader error: %s.",
                               Reader::getErrorName(Reader::INVALID_CONTENT));
            m_segment->length = 0;
            m_sync = Sync::SEARCH;
            continue;
        }
        m_segment->bytes[m_segment->length++] = static_cast<uint8_t>(b);
        m_sync = Sync::FRAME;
    }
    return processed;
}

int H224Handler::handleFrame() {
    H224Segment& s = *m_segment;
    if (m_hdlc) {
        // An HDLC frame must have more than 8 octets before its CRC is checked. The CRC then runs
        // over every byte, the two check octets included.
        if (s.length <= 8) {
            m_receiveLog.error(m_logger, "Discarding incoming H.224 segment. Invalid size %d.", s.length);
            return 0;
        }
        if (crc16(s.bytes, s.length) != kGoodResidue) {
            m_receiveLog.warn(m_logger, "Incoming H.224 segment fails FCS check.");
            return 0;
        }
    }
    // These two checks apply in both modes; in plain mode they are the only ones.
    if (!s.isComplete()) {
        m_receiveLog.error(m_logger, "Discarding incoming H.224 segment. Invalid size %d.", s.length);
        return 0;
    }
    if (!s.hasValidHeader()) {
        m_receiveLog.error(m_logger, "Discarding incoming H.224 segment as invalid.");
        return 0;
    }
    return processSegment(s);
}

int H224Handler::processSegment(const H224Segment& s) {
    if (m_logger->isDebugEnabled()) m_logger->debug("IN SEG = [%s]", s.toString().c_str());
    // A continuation or end segment must carry the previous number plus one, modulo 16, so 15 is
    // followed by 0; otherwise reassembly is abandoned. A non-begin segment with no message in
    // progress is ignored but still counts as processed.
    const int number = s.getSegmentNumber();
    if (m_lastSegment >= 0 && !s.isBegin() && number != (m_lastSegment + 1) % 16) m_lastSegment = -1;
    if (m_lastSegment < 0 && !s.isBegin()) return 1;
    // A begin segment always restarts the message and drops any unfinished one.
    if (s.isBegin()) m_messageLength = 0;
    // The data size is the length less 7 header octets, the client ID, the segment octet and 2
    // check octets. A message that would pass 1024 octets is dropped whole.
    const int k = s.getDataSize();
    if (m_messageLength + k > kMaxMessage) {
        m_lastSegment = -1;
        m_messageLength = 0;
        return 1;
    }
    std::memcpy(m_message + m_messageLength, s.getData(), k);
    m_messageLength += k;
    if (!s.isEnd()) {
        m_lastSegment = number;
        return 1;
    }
    // The client ID is read from the last segment. Only one-octet IDs are dispatched: client 0 to
    // the CME and client 1 to the H.281 handler. Other standard clients are ignored without a log.
    const uint8_t first = s.bytes[H224Segment::kClientIdOffset];
    const int client = first & 0x7F;
    if (s.getClientIdLength() != 1) {
        m_logger->debug("H.224 segment has non-standard Client ID (%d).", client);
    } else if (client == H224ClientID::CME) {
        processCme(m_message, m_messageLength);
    } else if (client == H224ClientID::H281) {
        m_h281->onDataBlock(m_message, m_messageLength);
    }
    // After an end segment the reassembly state is reset, whatever the client.
    m_lastSegment = -1;
    m_messageLength = 0;
    return 1;
}

// The first octet is the code and the second the response; anything shorter than two octets is
// ignored.
void H224Handler::processCme(const uint8_t* data, int length) {
    if (length < 2) return;
    const uint8_t code = data[0];
    const uint8_t response = data[1];
    if (response == CME_COMMAND) {
        switch (code) {
            case CME_CLIENT_LIST:
                m_logger->info("IN CME_CMD = [Client List]");
                if (m_listener) m_listener->onClientListRequest();
                break;
            case CME_EXTRA_CAPS: m_logger->info("IN CME_CMD = [Extra Capabilities]"); break;
            case CME_NULL: m_logger->info("IN CME_CMD = [Null]"); break;
            default: m_receiveLog.warn(m_logger, "IN CME_CMD = [UNRECOGNIZED COMMAND %02x]", code); break;
        }
        return;
    }
    if (response != CME_MESSAGE) {
        m_receiveLog.warn(m_logger, "IN CME_MSG = [UNRECOGNIZED CME RESPONSE CODE %02x]", response);
        return;
    }
    switch (code) {
        case CME_CLIENT_LIST: {
            // The third octet announces the count, and entries start at the fourth. Each entry is
            // 1, 2 or 6 octets long, as set by its first octet. Reading stops at the announced
            // count, at 16 entries, at the end of the data, or at an entry too short to parse.
            if (length < 3) return;
            const int announced = data[2];
            m_logger->info("IN CME_MSG = [Client List: %d clients]", announced);
            int count = 0;
            int at = 3;
            while (count < announced && count < kMaxClients && at < length) {
                const int n = m_remoteClients[count].parse(data + at, length - at);
                if (n == 0) break;
                if (m_logger->isDebugEnabled()) {
                    m_logger->debug("IN           Client[%d]: %s", count,
                                    m_remoteClients[count].toString().c_str());
                }
                at += n;
                ++count;
            }
            // Only clients actually read count: a longer announced list
            // would expose entries the far end never sent.
            m_remoteCount = count;
            if (m_listener) m_listener->onClientList(count);
            break;
        }
        case CME_EXTRA_CAPS: {
            m_logger->info("IN CME_MSG = [Extra Capabilities]");
            H224ClientID id;
            // The client ID follows the two code octets, and at least one capability octet must
            // follow the ID. Only the capabilities of the standard H.281 client are passed on;
            // others are read and dropped.
            const int n = id.parse(data + 2, length - 2);
            if (n == 0 || 2 + n >= length) {
                m_receiveLog.warn(m_logger, "IN CME_MSG [Extra Capabilities] illegal size");
                break;
            }
            if (id.isStandard() && id.getClient() == H224ClientID::H281) {
                m_h281->onExtraCapabilities(data + 2 + n, length - 2 - n);
            }
            break;
        }
        case CME_NULL: m_logger->info("IN CME_MSG = [Null]"); break;
        default: m_receiveLog.warn(m_logger, "IN CME_MSG = [UNRECOGNIZED MESSAGE %02x]", code); break;
    }
}
