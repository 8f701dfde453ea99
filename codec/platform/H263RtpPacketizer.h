#pragma once

#include <cstdint>
#include <vector>

// The kit encoder's RTP layer: cuts one coded H.263 picture into RTP
// packets, each a 12-byte header (payload type 34, SSRC 0, 90 kHz time
// stamp, marker on the picture's last packet) and a payload of one of the
// two H.263 payload formats:
// - RFC 2190: mode A packets start at GOB (or picture) start codes; a GOB
//   longer than a packet is cut at a macroblock the coder described in its
//   macroblock records, and the packet that starts there is mode B. Without
//   a record in range the GOB goes out whole, over the size limit.
// - RFC 4629: packets start at start codes (P bit set, the two zero bytes
//   left out) where possible, else are cut anywhere with P clear.
class H263RtpPacketizer {
public:
    enum class Format { Rfc2190, Rfc4629 };

    static constexpr int kRtpHeaderSize = 12;
    static constexpr int kPayloadType = 34;
    static constexpr int kModeAHeader = 4;
    static constexpr int kModeBHeader = 8;
    static constexpr int kRfc4629Header = 2;
    // Size of one macroblock record in the coder's side data.
    static constexpr int kMacroblockRecord = 12;

    // Answers 0 when handled; the packet stays the packetiser's.
    using Deliver = int (*)(void* user, uint8_t* packet, int length);

    // maxPacketSize counts the RTP header and the payload header.
    H263RtpPacketizer(Format format, int maxPacketSize, Deliver deliver, void* user);

    // One picture; records are the coder's macroblock records (RFC 2190
    // only; may be empty).
    void packetize(const uint8_t* picture, int length, uint32_t timestamp, const uint8_t* records,
                   int recordsLength);

    Format getFormat() const noexcept { return m_format; }
    // Payload bytes a packet of this format may carry besides its headers.
    int payloadBudget(int payloadHeader) const noexcept;

private:
    struct PictureInfo {
        int src = 0;
        bool inter = false, umv = false, sac = false, ap = false;
    };
    static PictureInfo readPictureInfo(const uint8_t* picture, int length);

    void rfc2190(const uint8_t* picture, int length, const uint8_t* records, int recordsLength);
    void rfc4629(const uint8_t* picture, int length);
    void send(const uint8_t* header, int headerLength, const uint8_t* payload, int payloadLength,
              bool last);

    Format m_format;
    int m_maxPacketSize;
    Deliver m_deliver;
    void* m_user;
    uint16_t m_sequence = 0;
    uint32_t m_timestamp = 0;
    PictureInfo m_info;
    std::vector<uint8_t> m_packet;
};
