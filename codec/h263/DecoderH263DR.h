#pragma once

#include <cstdint>

#include "codec/h263/DecoderVideoH263.h"
#include "codec/platform/H263KitDecoder.h"

// The engine's H.263 (version 2) decoder over the codec kit's decoder
// library. The kit pulls the stream byte by byte from the source Reader; one
// picture is decoded per getFrame and handed out as I420. Asking for the
// size or rate before the first getFrame decodes the first picture ahead;
// the next getFrame hands that picture out without decoding again.
// One thread (the decoding stage's) uses a decoder.
class DecoderH263DR : public DecoderVideoH263 {
public:
    static constexpr int kPoolFrames = 8;
    static constexpr int kDefaultWidth = 704;
    static constexpr int kDefaultHeight = 576;
    static constexpr double kDefaultFramerate = 29.97003;

    explicit DecoderH263DR(Reader* source);
    ~DecoderH263DR() override;

    const char* getVendor() override { return "Vorlix_DR"; }
    int getCodecVersion() override { return H263P_DECODER_VERSION; }
    // The lower 31 bits of the stream's annex word.
    int getCodecFlags() override { return static_cast<int>(m_annex & 0x7FFFFFFFu); }
    double getMaxFramerate() override { return 30.0; }
    int getMaxFrameSizeMB() override { return 8160; }
    int getMaxMacroblocksPerSecond() override { return 244800; }
    // 1 intra, 8 inter (and the kit's other letters), 0 before a picture.
    int getLastFrameType() override;
    void setSwitchA(int value) override { m_switchA = value; }
    void setSwitchB(int value) override { m_switchB = value; }
    int getMaxDecodableFrameSizeMB() override { return getMaxFrameSizeMB(); }

    // 1 picture decoded (also when the kit gave no picture; nothing is
    // written unless the format is I420), -1 no more data, -2 kit failure,
    // -7 any other failure.
    int getFrame(UniImgBuffer* buffer, int pixelFormat) override { return decode(buffer, pixelFormat); }
    int getSupportedPixelFormats() override;
    int getWidth() override;
    int getHeight() override;
    int hasTimestamp() override;
    // The reader's timestamp at the last decode when it carries them, else
    // the presentation time in ms from the temporal references.
    int64_t getTimestamp() override;
    const char* getErrorName(int bit) override;

    virtual int decode(UniImgBuffer* buffer, int pixelFormat);
    // 1 when the current picture was written (I420 into a buffer that
    // holds it), else 0.
    virtual int writePicture(UniImgBuffer* buffer, int pixelFormat);
    virtual int getLastTemporalReference() { return m_lastTR; }
    virtual int getTemporalReferenceModulus();
    virtual double getFramerate();
    virtual double getFrameInterval();
    virtual int getAnnexTopBit() { return static_cast<int>(m_annex >> 31); }

    // Name of one error flag, "?" for anything else.
    static const char* errorName(uint32_t flag);
    // The decoder's frame-type value of a kit letter.
    static int frameTypeOf(const char* letter);

private:
    static int readByte(void* user);
    void lookAhead();
    int kitDecode(H263PFrame** frame);

    H263PFramePool* m_pool = nullptr;
    H263PDecoder* m_kit = nullptr;
    H263PFrame* m_buffered = nullptr;
    int m_bufferedResult = 0;
    bool m_haveBuffered = false;
    H263PFrame* m_current = nullptr;
    H263PPicture m_picture;
    bool m_havePicture = false;
    int m_framesDecoded = 0;
    const char* m_frameType = nullptr;
    uint32_t m_annex = 0;
    int m_width = kDefaultWidth;
    int m_height = kDefaultHeight;
    double m_framerate = kDefaultFramerate;
    int64_t m_readerTimestamp = 0;
    int m_previousTR = -1;
    int m_lastTR = -1;
    double m_presentationMs = 0.0;
    bool m_started = false;
    int m_switchA = 0;
    int m_switchB = 0;
};
