#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniLogLimiter.h"

class H264RBSP_SPS;
class ParserByteStreamH264;
class Reader;
class UniImgBuffer;
class UniLogger;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// The work behind the FFmpeg H.264 decoder: reads NAL units from the source,
// holds slices back until SPS, PPS and an IDR picture have been seen, feeds
// libavcodec and copies each picture out as I420. The library decoder is
// restarted (and the caller told to ask for an intra picture) when the
// stream stops producing pictures or its sequence changes: a peer can
// always bring it back with a new key frame.
class DecoderAVH264_Logic {
public:
    // decode results besides 1 (picture) and 2 (SEI payload).
    static constexpr int NO_DATA = -6;
    static constexpr int RESTARTED = -7;
    static constexpr int START_FAILED = -9;
    static constexpr int BAD_FORMAT = -5;

    static constexpr int kInputSize = 1048576;
    // Restart after this many units (or bytes) fed without a picture.
    static constexpr int kMaxUnitsWithoutPicture = 100;
    static constexpr int kMaxBytesWithoutPicture = 1048576;
    // The receiving stage parses SEI payloads in a buffer of this size.
    static constexpr int kMaxSei = 65536;

    // logger and name (the "%s" of every line) are the owner's.
    DecoderAVH264_Logic(UniLogger* logger, std::string name, Reader* source);
    DecoderAVH264_Logic(const DecoderAVH264_Logic&) = delete;
    DecoderAVH264_Logic& operator=(const DecoderAVH264_Logic&) = delete;
    virtual ~DecoderAVH264_Logic();

    // The last picture's size, -1 before the first.
    virtual int getWidth();
    virtual int getHeight();

    // 1: a picture in buffer (its size set, the block grown to it); 2: an
    // SEI payload (without its header byte) at the start of the buffer's
    // block; 0: a slice dropped; NO_DATA; RESTARTED or START_FAILED (the
    // caller asks the sender for an intra picture); BAD_FORMAT; -1 or -3
    // after a stream error.
    int decode(UniImgBuffer* buffer, int pixelFormat);

    // Drops buffered input.
    void resetInput();
    // 1 intra, 8 inter, 0 before any picture.
    int getLastFrameType();
    // Sample aspect ratio of the last SPS; -1.0 once started and before an
    // SPS, 1.0 while stopped.
    double getAspectRatio();

    // The library's log level for one of ours; levels past DEBUG silence it.
    static int mapLogLevel(int uniLoggerLevel);
    // Set (non-zero) when the library hits an internal assertion instead
    // of ending the process. Stock libavcodec offers no hook for it, so on
    // Linux nothing sets it; the handling stays for a build that does.
    static std::atomic<int> s_abortIndicator;

private:
    bool start();
    void stop();
    bool restart();
    void freeLibrary();
    // Opens the allocated context with the thread count for the stream's
    // size, known from its SPS by the first packet fed; false on failure.
    bool openLibrary();
    int writePicture(UniImgBuffer* buffer, int pixelFormat);
    int handleSps(const uint8_t* unit, int length);
    bool appendToPacket(const uint8_t* unit, int length);
    int feedPacket();

    UniLogger* m_log;
    // What a peer's stream makes the decoder say, at a limited rate.
    UniLogLimiter m_streamFaultLog;
    std::string m_name;
    Reader* m_source;
    std::unique_ptr<ParserByteStreamH264> m_parser;

    AVCodecContext* m_context = nullptr;
    AVFrame* m_picture = nullptr;
    AVPacket* m_packet = nullptr;
    std::vector<uint8_t> m_input;
    std::vector<uint8_t> m_packetData;
    int m_packetLength = 0;
    bool m_packetKey = false;
    std::vector<uint8_t> m_sps;
    std::vector<uint8_t> m_pps;

    bool m_started = false;
    bool m_restartPending = false;
    bool m_synced = false;
    bool m_spsKept = false;
    bool m_ppsKept = false;
    bool m_injected = false;
    bool m_pictureDecoded = false;
    bool m_havePicture = false;
    bool m_lastUnitIdr = false;
    int m_lastUnitType = 0;
    int64_t m_picturesDelivered = 0;
    int m_unitsSincePicture = 0;
    int64_t m_bytesSincePicture = 0;
    int m_spsWidth = 0;
    int m_spsHeight = 0;
    uint32_t m_spsProfile = 0;
    double m_aspect = 1.0;
    int m_pictureWidth = -1;
    int m_pictureHeight = -1;

    std::recursive_mutex m_lock;
};
