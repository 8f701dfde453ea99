#pragma once

#include <cstdint>

#include "base/streams/BitReader.h"
#include "codec/h261/CodecH261QZ.h"
#include "codec/video/DecoderBitReader.h"
#include "codec/video/DecoderVideo.h"

class UniImgBuffer;

// The engine's H.261 decoder: reads a bit stream from any peer (damaged or
// hostile) and offers each decoded picture as I420. Every getFrame decodes
// exactly one picture. Errors never stop it: a damaged GOB is abandoned
// (its macroblocks keep the previous picture) and decoding resumes at the
// next start code. One thread calls every operation.
class DecoderH261QZ : public CodecH261QZ, public DecoderVideo {
public:
    static constexpr double kFrameIntervalMs = 33.366667;
    static constexpr int kTrModulus = 32;

    // imageType 0 takes the format from the stream; 1, 2 or 4 fixes it.
    // The reader should also be a DecoderBitSource (end of data,
    // timestamps); a plain BitReader never reports its end.
    DecoderH261QZ(BitReader* reader, int imageType = 0);
    ~DecoderH261QZ() override;

    // FrameProducer: 1 a picture was decoded (and written when buffer is
    // given; the buffer is resized to the picture), -5 the format is not
    // I420, -1 no start code found or the data ended, -7 a picture header
    // could not be read or the data ended at a group number. A buffer that
    // cannot grow to the picture gets nothing (-1).
    int getFrame(UniImgBuffer* buffer, int pixelFormat) override;
    int getSupportedPixelFormats() override;
    int hasTimestamp() override { return 1; }
    // The reader's timestamp when it carries them, else the presentation
    // time in ms.
    int64_t getTimestamp() override;
    int getWidth() override { return m_width; }
    int getHeight() override { return m_height; }
    // bit: index of a bit of the error flags.
    const char* getErrorName(int bit) override { return bit >= 0 && bit < 31 ? errorName(1 << bit) : "?"; }

    int getLastTemporalReference() const noexcept { return m_lastTr; }
    int getTemporalReferenceModulus() const noexcept { return kTrModulus; }
    double getFramerate() const noexcept { return 29.97003; }
    double getFrameIntervalMs() const noexcept { return kFrameIntervalMs; }
    double getPresentationTime() const noexcept { return m_presentationMs; }
    // Error bits of the last request.
    int getError() const noexcept { return m_error; }

    const char* getVendor() override { return "Vorlix"; }
    int getCodecVersion() override { return 3; }
    int getCodecFlags() override { return 0; }
    double getMaxFramerate() override { return 30.0; }
    int getMaxFrameSizeMB() override { return 396; }
    int getMaxMacroblocksPerSecond() override { return 11880; }
    int getLastFrameType() override { return m_lastFrameType; }
    int getMaxDecodableFrameSizeMB() override { return getMaxFrameSizeMB(); }

    void reset() override;
    virtual void setError(int code);

protected:
    // 0 when a start code (0x0001 in 16 bits) was consumed, 1 when checkOnly
    // and the next 16 bits are not one, -1 when the data failed.
    int syncToStartCode(bool checkOnly);
    int readGroupNumber();
    int readPictureHeader();
    int readGOBHeader();
    // 0 a macroblock header, 1 a start code, -1 an error.
    int decodeMacroblockHeader();
    bool setupImageType(int type);
    // 1 a picture, 0 no start code or end of data, -1 header or group
    // number failure.
    int decodePicture();
    // 2 the GOB ended at a start code, -1 failed.
    int decodeGOB(int gn);
    bool reconstructMacroblock();
    bool decodeBlocks();

private:
    // Sync states.
    static constexpr int SYNC_SEARCH = 0;
    static constexpr int SYNC_AFTER_START = 2;
    static constexpr int SYNC_PICTURE_HEADER = 3;

    int imageTypeOfHeader() const;
    // One block's levels, dequantised into coeffs (raster order).
    bool decodeCoefficients(int16_t* coeffs, bool intra);
    void logWarn(const char* format, ...) __attribute__((format(printf, 2, 3)));

    BitReader* m_reader;
    DecoderBitSource* m_info;
    bool m_fixedType;
    int m_width = -1;
    int m_height = -1;
    bool m_sizeKnown = false;
    int m_syncState = SYNC_SEARCH;
    bool m_endOfPicture = false;
    bool m_pictureIntra = false;
    int m_error = 0;
    int16_t m_blocks[6][64] = {};
    int m_lastTr = -1;
    int m_prevTr = -1;
    double m_presentationMs = 0;
    int m_lastFrameType = 0;
    int m_headerType = 0;
    bool m_intraBlocks = false;
};
