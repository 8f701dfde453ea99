#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/streams/ByteStream.h"
#include "base/threads/Runnable.h"
#include "base/logging/UniLogLimiter.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"

class CapturerVideoDecoder;
class DecoderVideo;
class PacketsQRTP;
class UniImgBuffer;
class UniLogger;
class UniThread;
class VideoDecoderBitReaderWrap;
class VideoStageOwner;
class VorlixCore;
struct FuaReassemblyState;

// The receiving half of a video call: turns the RTP packets in the owner's
// decoder queue into pictures. As a Reader it strips the RTP and payload
// headers and serves the codec decoders one continuous bitstream, byte by
// byte; its own thread drives the current codec decoder and hands each
// picture to the line's remote video source.
//
// Every byte of a packet is the peer's: each length and header is checked
// against the packet before use, and a packet whose header does not fit is
// dropped with a fast-update request. A hostile stream costs pictures only.
//
// Threads: readByte, read and the packet state belong to the decoding
// thread (or, for a stage without a line, to the one caller that reads).
// The owner's threads may call setNewStream, setActive, setOptions,
// showBlackFrame, notifyPacketQueued and stopThread.
class VideoDecoder : public Reader, public Runnable {
public:
    // Capability classes the stage decodes.
    static constexpr int CLASS_UNKNOWN = 0;
    static constexpr int CLASS_H261 = 4096;
    static constexpr int CLASS_H263 = 8192;
    static constexpr int CLASS_H264 = 0x4000;
    // H.263 packetisations.
    static constexpr int PACKETISATION_RFC2190 = 0;
    static constexpr int PACKETISATION_RFC2429 = 2429;

    static constexpr int kPacketBuffer = 65536;
    // I420 at 3840 x 2176.
    static constexpr int kFrameBuffer = 12533760;
    static constexpr int kNoDataSleepMs = 2;
    static constexpr int kFailureSleepMs = 3;
    static constexpr int kBlackWidth = 352;
    static constexpr int kBlackHeight = 288;
    // Display option bits.
    static constexpr int OPTION_MB_TYPES = 1;
    static constexpr int OPTION_MOTION_VECTORS = 2;

    // Takes a reference on queue; owner must outlive the stage. Selects
    // H.263 and starts the decoding thread.
    VideoDecoder(PacketsQRTP* queue, VideoStageOwner* owner);
    ~VideoDecoder() override;

    // Reader: the next byte of the elementary stream, -1 on a stop request,
    // END_OF_FILE (-900) while a newly selected decoder waits to take over,
    // or a stored error once.
    int readByte() override;
    // Up to length bytes; a code met after some bytes is kept for the next
    // call.
    int read(void* buffer, int length) override;

    UniStr getName() const;
    // Stores value and sets the current decoder's overlays from bits 0 and 1
    // (applied on the decoding thread before its next picture).
    int setOptions(int value);
    int getOptions() const { return m_options.load(); }
    DecoderVideo* getCurrentDecoder() const { return m_current.load(); }
    void setPacketisation(int mode) { m_packetisation = mode; }
    int getPacketisation() const { return m_packetisation; }
    bool isLastFrameIntra();
    // 1 for a known class (0x4000, 8192, 4096); 0 and heuristics otherwise.
    // A different existing decoder becomes current and ends the running
    // decoder's frame through END_OF_FILE.
    int selectDecoder(int codecClass);
    int getCurrentClass() const { return m_class; }

    // Decoding thread body.
    void run() override;
    void setStopRequested(bool stop) override;

    // Reception (re)starts: the next packet chooses the decoder again.
    void setNewStream() { m_newStream.store(true); }
    void setActive(bool active) { m_active.store(active); }
    bool isActive() const { return m_active.load(); }
    // Wakes the decoding thread when it waits for a packet (owner's push).
    void notifyPacketQueued();
    // Blanks the line's remote picture (reception stopped, destruction).
    void showBlackFrame();
    // Starts the decoding thread: once the stage and its owner are whole.
    void startThread();
    // Blocking stop of the decoding thread.
    void stopThread();

    CapturerVideoDecoder* getCapturer() const { return m_capturer.get(); }
    int getLastWidth() const { return m_lastWidth.load(); }
    int getLastHeight() const { return m_lastHeight.load(); }
    int getIntraFrameCount() const { return m_intraFrames.load(); }

    // For tools and tests that feed a finished set of packets: an empty
    // queue then ends reading with END_OF_FILE instead of waiting.
    void setDrainMode(bool drain) { m_drain.store(drain); }
    // The decoding loop's step after each frame: clears a pending decoder
    // change (and the stored error); true when there was one. Readers
    // without the thread call it after END_OF_FILE.
    bool takeDecoderChange();

private:
    // Fetches and depacketises packets until one gives bytes; 0, or a
    // negative code to hand to the reader.
    int nextPacket();
    // Waits for a packet to push or for the held one's play-out time; false
    // on a stop request.
    bool waitForPacket();
    // Chooses the class from a new payload type or SSRC.
    void chooseClass(int payloadType);
    // Drops the packet in hand and asks the peer for an intra picture.
    void dropPacket();
    // Payload headers; false when the packet was dropped or gave no bytes.
    bool parseH264(int headerLength);
    bool parseRfc2429(int header);
    bool parseRfc2190(int header);
    bool parseH261(int header);
    void applyPartialBytes(int sbit, int ebit);
    void connectRemoteSource(bool connect);
    void deliverFrame(const uint8_t* data, int width, int height, double fps);
    // The decoded picture in m_frame, which a listener may swap out.
    void deliverPicture(double fps);
    void sleepInterruptible(int ms);
    double decoderFrameRate();

    UniRef<PacketsQRTP> m_queue;
    VideoStageOwner* m_owner;
    VorlixCore* m_core;
    bool m_presentation;
    int m_line;
    UniLogger* m_log;
    // What the peer's stream makes the decoder say, at a limited rate.
    UniLogLimiter m_streamFaultLog;

    UniRef<VideoDecoderBitReaderWrap> m_bitReader;
    UniRef<DecoderVideo> m_h261;
    UniRef<DecoderVideo> m_h263;
    UniRef<DecoderVideo> m_h264;
    std::atomic<DecoderVideo*> m_current{nullptr};
    std::atomic<int> m_class{CLASS_H263};

    std::atomic<bool> m_decoderChanged{false};
    std::atomic<bool> m_newStream{true};
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_drain{false};
    int m_storedError = 0;

    // Depacketising state (decoding thread).
    std::unique_ptr<uint8_t[]> m_packet;
    int m_packetLength = 0;
    bool m_packetHeld = false;  // fetched, not yet taken (a decoder change waits)
    int m_readPos = 0;
    int m_payloadEnd = 0;
    int m_lastPayloadType = -1;
    int64_t m_lastSsrc = -1;
    std::atomic<int> m_packetisation{PACKETISATION_RFC2190};
    int m_pendingZeros = 0;
    int m_pendingStartCode = 0;
    int m_loneByte = -1;  // a partial byte to serve on its own
    int m_partialByte = 0;
    int m_partialMask = 0;
    int m_partialBits = 0;  // 0: none pending
    int m_lastSeq = -1;
    int m_partialCount = 0;
    int m_lowFirstByteRun = 0;
    std::unique_ptr<FuaReassemblyState> m_fua;

    UniRef<UniImgBuffer> m_frame;
    std::atomic<int> m_lastWidth{0};
    std::atomic<int> m_lastHeight{0};
    std::atomic<int> m_intraFrames{0};
    std::atomic<int> m_options{0};
    std::atomic<bool> m_optionsDirty{false};

    UniRef<CapturerVideoDecoder> m_capturer;

    std::mutex m_waitLock;
    std::condition_variable m_wait;
    bool m_packetSignal = false;  // under m_waitLock
    std::unique_ptr<UniThread> m_thread;
};
