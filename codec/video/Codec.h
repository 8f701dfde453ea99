#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"

class UniLogger;

// Who a coder is: encoder or decoder.
struct CodecDirection {
    static constexpr int ENCODER = 1;
    static constexpr int DECODER = 2;

    // "Encoder", "Decoder", or "UNKNOWN_DIR" for any other value.
    static const char* getName(int direction);
};

// The coding standard a coder implements.
struct CodecClass {
    static constexpr int H261 = 1;
    static constexpr int H262 = 2;
    static constexpr int H263 = 3;
    static constexpr int H264 = 4;
    static constexpr int VP8 = 5;
    static constexpr int JPEG = 6;
    static constexpr int BMP = 7;
    static constexpr int G711A = 8;
    static constexpr int G711U = 9;
    static constexpr int G722 = 10;
    static constexpr int G7221 = 11;
    static constexpr int G7221C = 12;
    static constexpr int G7231 = 13;
    static constexpr int G726 = 14;
    static constexpr int G728 = 15;
    static constexpr int G729 = 16;
    static constexpr int Opus = 17;
    static constexpr int AMR = 18;
    static constexpr int AMRWB = 19;
    static constexpr int GSM = 20;
    static constexpr int WAV = 21;

    // "H261" … "WAV", or "UNKNOWN_CLASS" outside 1 to 21.
    static const char* getName(int codecClass);
};

// Root of every audio and video coder: a fixed description (media kind,
// direction, class) and a logger named after it ("Decoder.H264"). Values
// outside the tables are kept and named "UNKNOWN_DIR" / "UNKNOWN_CLASS", so a
// coder never fails to construct. Not reference counted itself: decoders and
// encoders are, through their other bases.
class Codec {
public:
    static constexpr int MEDIA_AUDIO = 2;
    static constexpr int MEDIA_VIDEO = 4;

    Codec(int mediaKind, int direction, int codecClass);
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;
    virtual ~Codec();

    // Coder-specific flag word; -1 unless a coder has one.
    virtual int getCodecFlags();
    // Direction, class and vendor joined by "_" (Decoder_H264_Vorlix_AVCodec).
    virtual UniStr getName();
    virtual const char* getVendor() = 0;
    virtual int getCodecVersion() = 0;

    int getMediaKind() const noexcept { return m_mediaKind; }
    int getDirection() const noexcept { return m_direction; }
    int getCodecClass() const noexcept { return m_codecClass; }
    // The category "<direction>.<class>", looked up once at construction.
    UniLogger* getLogger() const noexcept { return m_logger; }

protected:
    const int m_mediaKind;
    const int m_direction;
    const int m_codecClass;
    UniLogger* const m_logger;
};
