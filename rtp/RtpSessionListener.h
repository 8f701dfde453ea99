#pragma once

#include <cstdint>

class RtpSession;
class PacketRtp;
class PacketRtcp;

// What a session tells its medium. Every call is made with the session's
// listener mutex held and never with its session mutex; unless noted, on the
// session's delivery worker, in the order the packets arrived.
class RtpSessionListener {
public:
    virtual ~RtpSessionListener() = default;

    // arrivalMs: the monotonic millisecond clock at arrival.
    virtual void onRtpReceived(RtpSession* session, PacketRtp* packet, uint32_t arrivalMs) = 0;
    virtual void onRtcpReceived(RtpSession* session, PacketRtcp* packet, uint32_t arrivalMs) = 0;
    // A DTLS record (first byte 20..63) on the RTP port; receive worker.
    virtual void onDtlsReceived(RtpSession* session, const uint8_t* data, int length, uint32_t arrivalMs) = 0;
    // kind 2 FIR, 1 PLI.
    virtual void onRequestFastUpdateRTCP(RtpSession* session, int kind) = 0;
    // bitrate in bit/s, overhead in bits per packet.
    virtual void onRequestChangeBitrateRTCP(RtpSession* session, int64_t bitrate, int overhead) = 0;
    virtual void onVideoFormatRequest(RtpSession* session, int width, int height, int frameRate, int flags) {
        (void)session; (void)width; (void)height; (void)frameRate; (void)flags;
    }
    virtual void onVideoFormatResponse(RtpSession* session, int width, int height, int frameRate, int flags) {
        (void)session; (void)width; (void)height; (void)frameRate; (void)flags;
    }
    virtual void onUdpTimeout(RtpSession* session) = 0;
    // IPv4 address in host order.
    virtual void setReflectiveRtpDestination(RtpSession* session, uint32_t ip, int port) = 0;
    virtual void setReflectiveRtcpDestination(RtpSession* session, uint32_t ip, int port) = 0;
    // From the forward error correction handler, on its thread.
    virtual void onRemoteFecModeChanged(int mode) { (void)mode; }
    virtual void onRequestFecStart(int a, int b, int c, int d) { (void)a; (void)b; (void)c; (void)d; }
    virtual void onRequestFecStop() {}
};
