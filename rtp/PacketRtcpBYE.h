#pragma once

#include <cstdint>
#include <string>

#include "rtp/PacketRtcp.h"

// BYE: up to 31 sources and an optional reason (length byte, text, zero
// padding to whole words). Keeps the generic RTCP type code; the session
// labels received BYEs itself.
class PacketRtcpBYE : public PacketRtcp {
public:
    static constexpr int MAX_SOURCES = 31;
    static constexpr int MAX_REASON = 255;

    // Packet type 203, length field 0.
    PacketRtcpBYE(uint8_t* buffer, int capacity);

    // Bytes consumed; -3 when the sources or the reason run past the packet,
    // -2 when the length field disagrees with sources plus reason.
    int parseHeader() override;
    // Bytes written, -1 not valid, -3 when the capacity cannot hold it all.
    int writeHeader() override;

    // False when 31 are present; else the length grows by one word.
    bool addSource(uint32_t ssrc);
    // Replaces the reason (cut to 255 bytes), keeping the length in step.
    void setReason(const std::string& text);
    const std::string& getReason() const noexcept { return m_reason; }
    int getSourceCount() const noexcept { return sourceCount; }
    // 0 for an index out of range.
    uint32_t getSource(int index) const noexcept;

    // Words a reason of this many bytes takes; 0 for none.
    static int reasonWords(int textLength) noexcept { return textLength > 0 ? (textLength + 4) / 4 : 0; }

protected:
    int getBodySize() const override;

private:
    int sourceCount = 0;
    uint32_t m_sources[MAX_SOURCES] = {};
    std::string m_reason;
};
