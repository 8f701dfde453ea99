#pragma once

#include <cstdint>
#include <string>

#include "rtp/PacketRtcp.h"

// Application-defined RTCP packet: sender SSRC and a four-character name
// after the common header, application data behind them. The low five bits
// of byte 0 are the subtype.
class PacketRtcpAPP : public PacketRtcp {
public:
    static constexpr int APP_HEADER_SIZE = 12;

    PacketRtcpAPP(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    // A valid RTCP header of type 204.
    bool isValid() const override;
    // 12, or -3 below 12 bytes.
    int parseHeader() override;
    // 12, -1 not valid, -3 below a capacity of 12. Name characters past the
    // name's end or at 0x80 and above go out as 0.
    int writeHeader() override;

    int subtype = 0;
    uint32_t ssrc = 0;
    std::string name;

protected:
    int getBodySize() const override;
};

// The common 8-byte header of the engine's "KX" control requests and their
// responses. A response repeats the request's type and transaction id, has
// the response bit and no body: 20 bytes.
class PacketRtcpAPP_KX : public PacketRtcpAPP {
public:
    static constexpr int KX_HEADER_SIZE = 20;
    static constexpr int VERSION = 1;
    static constexpr int MAX_REQUEST_TYPE = 20;
    static constexpr int REQ_FEC = 4;
    static constexpr int REQ_PING = 7;
    static constexpr int REQ_LPRTX = 8;

    PacketRtcpAPP_KX(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    // A valid APP packet with a request type of 0 to 20.
    bool isValid() const override;
    // 20, or -3 below 20 bytes.
    int parseHeader() override;
    int writeHeader() override;

    int version = VERSION;
    bool response = false;
    bool ackRequested = false;
    int requestType = 0xFFFF;
    int transactionId = 0;

protected:
    int getBodySize() const override;
};

// FEC control request: hello (version, FEC payload type, window), start or
// stop.
class PacketRtcpAPP_KX_FEC : public PacketRtcpAPP_KX {
public:
    static constexpr int FEC_HELLO = 0;
    static constexpr int FEC_START = 1;
    static constexpr int FEC_STOP = 2;
    static constexpr int FEC_NONE = 3;
    static constexpr int COMMAND_HEADER_SIZE = 24;
    static constexpr int HELLO_DATA_LENGTH = 3;

    PacketRtcpAPP_KX_FEC(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    // START or STOP; or HELLO of version 1, payload type up to 127, window
    // up to 255 and data length 3.
    bool isValid() const override;
    // 24 plus the data length rounded up to whole words; -3 when the packet
    // is shorter than that.
    int parseHeader() override;
    int writeHeader() override;

    // Also sets the data length (3 for a hello) and the RTCP length.
    void setCommand(int command);
    static const char* getCommandName(int command);

    int command = FEC_NONE;
    int dataLength = 0;
    int fecVersion = 1;
    int payloadType = 29;
    int window = 10;

protected:
    int getBodySize() const override;
};

// Loss-recovery retransmission request: first sequence number and count.
class PacketRtcpAPP_KX_LPRTX : public PacketRtcpAPP_KX {
public:
    static constexpr int SIZE = 28;

    PacketRtcpAPP_KX_LPRTX(uint8_t* buffer, int capacity);

    uint32_t getType() const override;
    // A valid KX packet, a first number not negative and a count above 0.
    bool isValid() const override;
    uint8_t* getPayload() const override { return nullptr; }
    int getPayloadLength() const override { return 0; }
    // 28, or -3 below 28 bytes.
    int parseHeader() override;
    int writeHeader() override;

    int32_t firstSequenceNumber = 0;
    int32_t count = 0;

protected:
    int getBodySize() const override;
};
