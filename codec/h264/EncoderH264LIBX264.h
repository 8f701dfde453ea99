#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/streams/ByteStream.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "codec/h264/EncoderVideoH264.h"
#include "codec/video/EncoderVideoParams.h"
#include "codec/h264/X264Coder.h"

class H264RtpPacketizer;
class UniImgBuffer;
class UniLogger;

// The engine's H.264 encoder over x264: low-latency baseline coding of the
// I420 pictures it pulls from its source, sent as RTP packets through an
// H264RtpPacketizer. Bit rate and frame rate change on the running encoder;
// a size change reopens it at the next picture; pictures whose size is not
// the coding size are dropped before they reach the library. Pictures are
// stamped from the wall clock in whole milliseconds, each at least one
// later than the one before.
class EncoderH264LIBX264 : public EncoderVideoH264 {
public:
    // Sizes a peer may ask for; anything else is refused by setFrameSize.
    static constexpr int kMinSide = 16;
    static constexpr int kMaxWidth = 1920;
    static constexpr int kMaxHeight = 1088;
    // Between two looks at a source that had no picture.
    static constexpr int kSourceRetryMs = 5;
    static constexpr int kOutputBufferSize = 262144;

    // rawWriter is held but never written by this encoder.
    EncoderH264LIBX264(const EncoderVideoParamsH264& params, FrameProducer* source, Writer* rawWriter,
                       EncoderListener* listener);
    ~EncoderH264LIBX264() override;

    // Whether the device is newer than an iPhone 4 (the stage sizes its
    // parameters by it).
    static bool isDeviceAboveiPhone4();

    const char* getVendor() override { return "Vorlix_OMX"; }
    int getCodecVersion() override { return 3; }
    double getMaxFramerate() override { return 30.0; }
    int getMaxFrameSizeMB() override { return 396; }
    int getMaxMacroblocksPerSecond() override { return 11880; }
    int getLastFrameType() override { return 0; }

    // Encodes until stop(); frameCount > 0 ends the loop after that many
    // pictures produced output. 0.
    int run(int frameCount) override;
    // Ends the loop, waits for it (unless called from inside it, by the
    // source) and closes the library encoder. 1.
    int stop() override;
    // Lets run() encode again after a stop (a stop before run() started
    // still ends it at once).
    void rearm();
    void requestIntraFrame() override;
    void setBitrate(int bitsPerSecond) override;
    double setFramerate(double framesPerSecond) override;
    // False for odd sizes, sides below 16 or above 1920 x 1088.
    bool setFrameSize(int width, int height) override;
    bool getFrameSize(int& width, int& height) override;

    // A copy of the parameter record as the encoder now has it.
    EncoderVideoParamsH264 getParams();
    // The library encoder's current parameters; false when not open.
    bool getLibraryParameters(x264_param_t& params);
    bool isOpen();

private:
    bool openLocked();
    X264Coder::Settings settingsLocked() const;
    bool pictureFits(int codingWidth, int codingHeight);

    UniLogger* m_log;
    EncoderVideoParamsH264 m_params;
    UniRef<Writer> m_rawWriter;

    std::mutex m_stateLock;
    std::condition_variable m_wake;
    UniMutex m_runLock;

    X264Coder m_coder;
    std::vector<uint8_t> m_output;
    std::unique_ptr<H264RtpPacketizer> m_packetizer;
    UniRef<UniImgBuffer> m_picture;

    bool m_haveReference = false;
    uint32_t m_referenceMs = 0;
    bool m_haveTimestamp = false;
    uint32_t m_lastTimestamp = 0;  // of the last picture sent
    bool m_stopRequested = false;
    bool m_intraRequested = false;
    bool m_sizeChangePending = false;
    int m_pendingWidth = 0;
    int m_pendingHeight = 0;
};
