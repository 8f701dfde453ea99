#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/streams/BitWriter.h"
#include "base/streams/ByteStream.h"
#include "base/events/EvEventListener.h"
#include "base/core/UniRef.h"
#include "codec/h261/CodecH261QZ.h"
#include "codec/video/EncoderVideo.h"

class UniImgBuffer;

// The engine's H.261 encoder: pulls I420 pictures from its source, codes
// them with a per-picture motion analysis, a bit-budget rate control and a
// forced intra refresh of every macroblock at least once in 132 pictures,
// and hands RTP packets with the RFC 4587 payload header to its listener
// (payload type 31, SSRC 0; the stage rewrites both). Packets hold whole
// macroblocks and are closed once they reach 1000 payload bytes, so one may
// exceed that by a macroblock.
//
// run() works on the caller's thread; stop, requestIntraFrame, setBitrate
// and setFramerate may come from any thread: they only store values the
// loop reads between pictures or macroblocks. The listener is called on the
// run thread with no encoder lock held, so it may call those four too; a
// non-zero answer asks the loop to stop after the current picture. The
// other getters are for the run thread.
class EncoderH261QZ : public CodecH261QZ, public EncoderVideo, public EvEventListener {
public:
    static constexpr int kRtpHeader = 12;
    static constexpr int kPacketHeader = 16;  // RTP header and the H.261 payload header
    static constexpr int kPacketThreshold = 1000;
    static constexpr int kPayloadType = 31;
    static constexpr int kTimestampStep = 3000;  // one 29.97 Hz frame at 90 kHz
    static constexpr int kRefreshPeriod = 131;
    static constexpr int kMinQuant = 3;
    static constexpr int kMaxQuant = 12;
    static constexpr int kDefaultBitrate = 320000;
    static constexpr int kMaxSearchRange = 15;

    // rawStream (may be null) gets the bare bit stream as well.
    EncoderH261QZ(FrameProducer* source, Writer* rawStream, EncoderListener* listener);
    ~EncoderH261QZ() override;

    // Codes pictures until stop(), until the frame counter reaches
    // frameCount (-1: no limit) or until the source fails: 1 after an
    // orderly end (a closing picture header is sent), else the source's
    // result. 0 when already running.
    int run(int frameCount) override;
    // reset() then run(-1); 0 when already running.
    int encodeUntilStopped();
    // Asks the loop to end after the picture in progress and, from another
    // thread, waits until it has; 1 when it was running.
    int stop() override;
    void requestIntraFrame() override;
    // Bits per second; 0 (or less) switches rate control off.
    void setBitrate(int bitsPerSecond) override;
    // The picture step from the rate (1 at 30 fps, 2 at 15 ...); returns the
    // rate in effect. Rates giving a step below 1 change nothing.
    double setFramerate(double framesPerSecond) override;
    // 352x288, 352x240 or 176x144; applied at the next run.
    bool setFrameSize(int width, int height) override;
    bool getFrameSize(int& width, int& height) override;
    int setMotionVectorSearchRange(int range) override;
    int getMotionVectorSearchRange() override { return m_searchRange.load(); }
    int getMaxMotionVectorSearchRange() override { return kMaxSearchRange; }
    bool setQuantizer(int, int, int) override { return false; }

    const char* getVendor() override { return "Vorlix"; }
    int getCodecVersion() override { return 3; }
    int getCodecFlags() override { return 0; }
    double getMaxFramerate() override { return 30.0; }
    int getMaxFrameSizeMB() override { return 396; }
    int getMaxMacroblocksPerSecond() override { return 11880; }
    int getLastFrameType() override {
        return m_pictureIntra ? VideoFrameType::INTRA : VideoFrameType::INTER;
    }

    // The encoder subscribes to nothing.
    void onEvent(EvEvent*) override {}

    void reset() override;
    virtual void setError(int code) { m_error.fetch_or(code); }
    int getError() const noexcept { return m_error.load(); }

    // Rate-control and refresh state, for the stage's statistics and tests.
    int getPictureStep() const noexcept { return m_step.load(); }
    int getMinPictureStep() const noexcept { return m_minStep.load(); }
    int getQuantizer() const noexcept { return m_q; }
    int getFrameCounter() const noexcept { return m_frameCounter; }
    int getBitrate() const noexcept { return m_bitrate.load(); }
    bool isRunning() const noexcept { return m_running.load(); }

protected:
    // Per-macroblock results of the motion analysis, in raster order.
    struct Motion {
        int vx, vy;
        int sad0, best;
        int predError, variance, sum;
    };

    int runLoop(int frameCount);
    // Pulls the next picture; 1 or the source's result.
    int pullPicture(int step);
    // The I420 picture buffer into the picture's components.
    void copyPictureBuffer();
    void analyseMotion();
    int decideType(int g, int m, int k);
    void codeMacroblock(int g, int m, int type, const Motion& mo);
    void writePictureHeader();
    void writeGOBHeader(int g);
    void writeBlock(const int16_t* levels, bool intra);
    void writeCode(const class H261Vlc& vlc, int key, int error);
    // Bit position in the stream buffer (its first byte may carry bits of
    // the previous picture).
    int64_t bitPosition() { return m_carryBits + m_writer.getBitCount(); }
    // Moves the unfinished byte of the last packet to the buffer's start and
    // writes on from there.
    void restartStream();
    // Stores the writer's started word so the buffer holds every bit.
    void syncWriter();
    // Sends bits [packet start, end) as one packet.
    void closePacket(bool marker, bool finalHeader);
    void rateControl(int64_t pictureBits, bool first, int overflowBefore);

private:
    void applyImageType();

    UniRef<Writer> m_raw;

    std::atomic<int> m_error{0};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_intraRequested{false};
    bool m_pictureIntra = true;
    std::atomic<int> m_bitrate{kDefaultBitrate};
    std::atomic<int> m_step{1};
    std::atomic<int> m_minStep{1};
    static constexpr int kBaseRate = 30;
    std::atomic<int> m_searchRange{7};
    std::atomic<int> m_requestedType{TYPE_CIF};
    std::thread::id m_runThread;
    std::mutex m_stopMutex;
    std::condition_variable m_stopped;

    int m_width = 0;
    int m_height = 0;
    UniRef<UniImgBuffer> m_pictureBuffer;
    std::vector<uint8_t> m_refresh;
    std::vector<Motion> m_motion;
    int m_mbCols = 0;

    // Rate control.
    int m_q = 5;
    int64_t m_offsetD = 0;
    int m_overflow = 0;
    int64_t m_runBits = 0;  // bits of the finished pictures of this run

    // Bit stream and packets.
    std::vector<uint8_t> m_stream;
    BitWriterMem m_writer{nullptr};
    int m_carryBits = 0;
    int64_t m_packetStart = 0;  // bit position of the packet's first bit
    uint16_t m_seq = 0;
    uint32_t m_timestamp = 0;
    int m_pktGob = 0;
    int m_pktMb = -1;
    int m_pktQuant = 5;
    int m_pktMvx = 0;
    int m_pktMvy = 0;
    std::vector<uint8_t> m_packet;

protected:
    // Macroblocks of each MTYPE in the picture being coded.
    int m_typeCount[10] = {};
};
