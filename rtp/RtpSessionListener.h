#pragma once

#include <cstdint>

class RtpSession;
class PacketRtp;
class PacketRtcp;

// What a session tells its medium. Every call is made with the session's
// listener mutex held and never with its session mutex; unless noted, on the
// session's delivery worker, in the order the packets arrived. Operations a
// listener does not override do nothing.
class RtpSessionListener {
public:
    virtual ~RtpSessionListener() = default;

    // arrivalMs: the monotonic millisecond clock at arrival.
    virtual void onRtpReceived(RtpSession* session, PacketRtp* packet, uint32_t arrivalMs) = 0;
    virtual void onRtcpReceived(RtpSession* session, PacketRtcp* packet, uint32_t arrivalMs) {
        (void)session; (void)packet; (void)arrivalMs;
    }
    // A DTLS record (first byte 20..63) on the RTP port; receive worker.
    virtual void onDtlsReceived(RtpSession* session, const uint8_t* data, int length, uint32_t arrivalMs) {
        (void)session; (void)data; (void)length; (void)arrivalMs;
    }
    // kind 2 FIR, 1 PLI.
    virtual void onRequestFastUpdateRTCP(RtpSession* session, int kind) { (void)session; (void)kind; }
    // bitrate in bit/s, overhead in bits per packet.
    virtual void onRequestChangeBitrateRTCP(RtpSession* session, int64_t bitrate, int overhead) {
        (void)session; (void)bitrate; (void)overhead;
    }
    virtual void onVideoFormatRequest(RtpSession* session, int width, int height, int frameRate, int flags) {
        (void)session; (void)width; (void)height; (void)frameRate; (void)flags;
    }
    virtual void onVideoFormatResponse(RtpSession* session, int width, int height, int frameRate, int flags) {
        (void)session; (void)width; (void)height; (void)frameRate; (void)flags;
    }
    virtual void onUdpTimeout(RtpSession* session) { (void)session; }
    // IPv4 address in host order.
    virtual void setReflectiveRtpDestination(RtpSession* session, uint32_t ip, int port) {
        (void)session; (void)ip; (void)port;
    }
    virtual void setReflectiveRtcpDestination(RtpSession* session, uint32_t ip, int port) {
        (void)session; (void)ip; (void)port;
    }
    // From the forward error correction handler, on its thread.
    virtual void onRemoteFecModeChanged(int mode) { (void)mode; }
    virtual void onRequestFecStart(int a, int b, int c, int d) { (void)a; (void)b; (void)c; (void)d; }
    virtual void onRequestFecStop() {}
};
