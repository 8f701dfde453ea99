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
    // A video format request the peer sent (T flag 1: temporal, 0: spatial
    // trade-off). Width, height and frame rate are the peer's values.
    virtual void onVideoFormatRequest(RtpSession* session, int sequenceNumber, int payloadType, int width, int height,
                                      int tFlag, int frameRateNum, int frameRateDen) {
        (void)session; (void)sequenceNumber; (void)payloadType; (void)width; (void)height; (void)tFlag;
        (void)frameRateNum; (void)frameRateDen;
    }
    // The peer's answer to our request.
    virtual void onVideoFormatResponse(RtpSession* session, int sequenceNumber, int payloadType, int match) {
        (void)session; (void)sequenceNumber; (void)payloadType; (void)match;
    }
    virtual void onUdpTimeout(RtpSession* session) { (void)session; }
    // IPv4 address in host order.
    virtual void setReflectiveRtpDestination(RtpSession* session, uint32_t ip, int port) {
        (void)session; (void)ip; (void)port;
    }
    virtual void setReflectiveRtcpDestination(RtpSession* session, uint32_t ip, int port) {
        (void)session; (void)ip; (void)port;
    }
    // From the forward error correction handler, on its thread (the RTCP
    // receive path or the session's timer). Modes: 0 none, 1 KXv1, 2 RFC2733.
    virtual void onRemoteFecModeChanged(int mode) { (void)mode; }
    // mode, window, window, 1.
    virtual void onRequestFecStart(int a, int b, int c, int d) { (void)a; (void)b; (void)c; (void)d; }
    virtual void onRequestFecStop() {}
};
