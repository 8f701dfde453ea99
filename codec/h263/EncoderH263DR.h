#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/streams/ByteStream.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "codec/h263/EncoderVideoH263.h"
#include "codec/video/EncoderVideoParams.h"
#include "codec/platform/H263KitEncoder.h"

class UniImgBuffer;

// The codec kit's configuration record, filled from the stage's parameters.
struct H263EncConfig {
    static constexpr int kNoPacketization = 2;

    // Of the record's three (switch, quantiser) pairs, a value counts when
    // its switch is on: the intra quantiser, the quantiser (the lowest one
    // under rate control) and the highest quantiser.
    static H263EncConfig fromParams(const EncoderVideoParamsH263& params);

    uint8_t realTime = 0;
    int32_t width = 352;
    int32_t height = 288;
    int32_t bitrate = 320000;  // 0: fixed quantisers
    int32_t frameRate = 15;
    int32_t maxFrameSkip = 30;
    char annexes[128] = {};
    int32_t intraInterval = 0;
    int32_t forcedIntra = 1;
    int32_t rateControl = 1;
    int32_t quantLowest = 4;
    int32_t quantHighest = 11;
    int32_t intraQuant = 11;
    int32_t interQuant = 11;
    int32_t searchRange = 16;
    int32_t motionSelector = 1;
    int32_t maxAge = 132;
    int32_t syncInterval = 0;
    uint8_t rtype = 1;
    int32_t packetization = 0;  // 0 RFC 2190, 1 RFC 2429, 2 raw stream
    int32_t rtpFlags = 1;
    int32_t maxPacketSize = 1300;
    uint8_t timestampCheck = 0;
};

// The engine's H.263 (version 2) encoder over the codec kit's encoder
// library: the kit codes the pictures, runs rate control and cuts RTP
// packets; this wrapper configures it, feeds it pictures from the source
// through the kit's grabber callback and forwards the packets to the
// listener (or, without packetisation, the raw stream to the writer).
// With the real-time flag the grabber paces on the kit clock; without it
// the kit's frame skip decides how many source frames each picture advances.
class EncoderH263DR : public EncoderVideoH263 {
public:
    static constexpr int kMaxWidth = H263E_MAX_WIDTH;
    static constexpr int kMaxHeight = H263E_MAX_HEIGHT;
    static constexpr int kDefaultSourceWidth = 704;
    static constexpr int kDefaultSourceHeight = 576;
    // A clock this many ticks past the last picture restarts the time line.
    static constexpr uint32_t kMaxTickGap = 2001;
    static constexpr int kPacingStepMs = 5;

    EncoderH263DR(FrameProducer* source, Writer* rawWriter, EncoderListener* listener,
                  const EncoderVideoParamsH263& params);
    ~EncoderH263DR() override;

    const char* getVendor() override { return "Vorlix_DR"; }
    int getCodecVersion() override { return H263E_ENCODER_VERSION; }
    // The annex mask: bit (letter - 1) mod 32 per annex letter.
    int getCodecFlags() override { return int(m_annexMask); }
    double getMaxFramerate() override { return 30.0; }
    int getMaxFrameSizeMB() override { return 8160; }
    int getMaxMacroblocksPerSecond() override { return 244800; }
    int getLastFrameType() override { return 0; }

    // Codes until frameCount pictures (0: until stop or the source's end);
    // the number of pictures grabbed.
    int run(int frameCount) override;
    int stop() override;
    void requestIntraFrame() override;
    void setBitrate(int bitsPerSecond) override;
    double setFramerate(double framesPerSecond) override;
    // False above 1920 x 1088 and for sizes the coder cannot take (below
    // 16, not multiples of 4); the size reaches the kit with an intra
    // picture at the next packet.
    bool setFrameSize(int width, int height) override;
    bool getFrameSize(int& width, int& height) override;
    int setMotionVectorSearchRange(int range) override;
    int getMotionVectorSearchRange() override { return m_motionRange; }
    int getMaxMotionVectorSearchRange() override;
    bool setQuantizer(int kind, int value, int value2) override;

    H263EncConfig getConfig();

private:
    static int grabberCallback(void* user, int framesToAdvance, H263EFrame* frame, uint32_t* timestamp);
    static int packetCallback(void* user, uint8_t* packet, int length);
    static int writerCallback(void* user, const uint8_t* bytes, int length);

    void configure();
    int grab(int framesToAdvance, H263EFrame* frame, uint32_t* timestamp);
    // Asks the source for one frame into the picture buffer; its answer.
    int takeFrame();
    void copyPicture(H263EFrame* frame);
    int onPacket(uint8_t* packet, int length);
    void requestStop();

    H263EncConfig m_config;
    UniRef<Writer> m_rawWriter;
    UniRef<UniImgBuffer> m_picture;
    UniRef<UniImgBuffer> m_scaled;
    H263EEncoder* m_kit = nullptr;
    H263EStream* m_stream = nullptr;

    int m_framesGrabbed = 0;
    uint32_t m_lastTimestamp = 0;
    int m_framesToSkip = 1;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_motionRange{0};
    std::atomic<int> m_forcedIntra{0};
    bool m_sourceEnded = false;
    bool m_stopAfterMarker = false;
    bool m_sizePending = false;
    int m_pendingWidth = 0;
    int m_pendingHeight = 0;
    uint32_t m_annexMask = 0;

    UniMutex m_runLock;
    std::mutex m_sizeLock;
    // Guards the quantisers and bit rate that control calls change.
    std::mutex m_configLock;
    std::mutex m_waitLock;
    std::condition_variable m_wake;
};
