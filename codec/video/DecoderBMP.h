#pragma once

#include <cstdint>

#include "base/containers/UniBuffer.h"
#include "base/core/UniRef.h"
#include "codec/video/DecoderVideo.h"

// Reads one uncompressed Windows bitmap from a Reader and offers it as video
// frames, so a still picture (a slide shown instead of the camera) travels
// like decoded video. Only the plain case: "BM", a 40-byte info header, no
// compression, 16, 24 or 32 bits per pixel, rows bottom-up and padded to 4
// bytes. The header is read at construction; the pixels at the first
// getFrame, once. Sizes come from the file, so width and height are bounded
// and checked before anything is allocated. One thread uses a decoder.
class DecoderBMP : public DecoderVideo {
public:
    // Error flags (FrameProducer error word).
    enum Error : uint32_t {
        ERROR_READER = 1,
        ERROR_FILE_HEADER = 2,
        ERROR_NOT_BMP = 4,
        ERROR_INFO_HEADER = 8,
        ERROR_DIMENSIONS = 16,
        ERROR_COMPRESSION = 32,
        ERROR_COLOR_FORMAT = 64,
        ERROR_END_OF_STREAM = 128,
    };
    static constexpr int kFileHeaderSize = 14;
    static constexpr int kInfoHeaderSize = 40;
    // Largest width and height decoded.
    static constexpr int kMaxDimension = 8192;

    // getFrame results beyond FRAME_PICTURE.
    static constexpr int FRAME_LIMIT_REACHED = -1;
    static constexpr int FRAME_BAD_FORMAT = -5;
    static constexpr int FRAME_NO_PICTURE = -7;

    // frameLimit: frames that may be delivered, 0 (or negative) no limit.
    DecoderBMP(Reader* source, int frameLimit);
    ~DecoderBMP() override;

    int getCodecFlags() override { return 0; }
    const char* getVendor() override { return "Vorlix"; }
    int getCodecVersion() override { return 0; }
    double getMaxFramerate() override { return 60.0; }
    int getMaxFrameSizeMB() override { return 65536; }
    int getMaxMacroblocksPerSecond() override { return 65536 * 60; }
    int getLastFrameType() override { return VideoFrameType::INTRA; }
    int getMaxDecodableFrameSizeMB() override { return 65536; }

    // RGB16, RGB24 or RGB32 by bits per pixel; 0 for anything else.
    int getNativePixelFormat() const;
    double getFramerate() const { return 60.0; }
    // RGB24 | RGB32 | I420 | I420A.
    int getSupportedPixelFormats() override;
    // 1 written (also for a null buffer); -1 the frame limit is reached; -5
    // format not offered or conversion failed; -7 no valid picture.
    int getFrame(UniImgBuffer* buffer, int pixelFormat) override;
    // -1 until a header was read, and after a failed decode.
    int getWidth() override { return m_width; }
    int getHeight() override { return m_height; }
    // Name of one error value ("No error" for 0, "?" for others).
    const char* getErrorName(int flags) override;

    bool readHeader(Reader* source);
    // Into dst, top row first; dst holds the native frame.
    bool decodePixels(Reader* source, uint8_t* dst);

    int getBitsPerPixel() const { return m_bitsPerPixel; }
    int getCompression() const { return static_cast<int>(m_compression); }

private:
    // The checks of decodePixels that need no data; flags and logs.
    bool checkDecodable();
    int convert(const uint8_t* native, UniImgBuffer* buffer, int pixelFormat);

    int m_frameLimit;
    int m_framesDelivered = 0;
    int m_width = -1;
    int m_height = -1;
    int m_bitsPerPixel = 0;
    uint32_t m_compression = 0;
    uint32_t m_imageSize = 0;  // kept, not used
    UniRef<UniBuffer> m_cache;
    bool m_headerRead = false;
    bool m_pending = true;
    int m_decoded = 0;
};
