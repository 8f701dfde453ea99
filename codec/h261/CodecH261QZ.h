#pragma once

#include <cstdint>
#include <memory>

#include "codec/video/FrameStore.h"

// State and layout shared by the engine's H.261 encoder and decoder. The
// image type picks the picture format; besides the standard's CIF and QCIF
// the engine has a 352x240 format, sent as CIF with the picture header's
// spare byte set to 140.
class CodecH261QZ {
public:
    // Image types.
    static constexpr int TYPE_352x240 = 1;
    static constexpr int TYPE_CIF = 2;
    static constexpr int TYPE_QCIF = 4;
    static constexpr int kPspare352x240 = 140;
    static constexpr int kMbPerGob = 33;

    // Error bits.
    static constexpr int NO_ERROR = 0;
    static constexpr int ERR_OUT_OF_MEM = 1;
    static constexpr int ERR_OUT_OF_BOUNDS = 2;
    static constexpr int ERR_UNKNOWN_IMAGE_TYPE = 4;
    static constexpr int ERR_STREAM_READER = 8;
    static constexpr int ERR_DEC_HUFF_BADCODE = 256;
    static constexpr int ERR_DEC_HUFF_UNDEF = 512;
    static constexpr int ERR_DEC_MARKER = 1024;
    static constexpr int ERR_DEC_PARITY = 2048;
    static constexpr int ERR_DEC_ILLEGAL_GOB_NUMBER = 4096;
    static constexpr int ERR_DEC_ILLEGAL_MDU_NUMBER = 8192;
    static constexpr int ERR_DEC_UNEXPECTED_DATA = 16384;
    static constexpr int ERR_ENC_HUFF_UNDEF = 1048576;
    static constexpr int ERR_ENC_HUFF_CBP = 2097152;

    CodecH261QZ();
    virtual ~CodecH261QZ();
    CodecH261QZ(const CodecH261QZ&) = delete;
    CodecH261QZ& operator=(const CodecH261QZ&) = delete;

    // Back to the start values of a stream; builds the code tables once.
    virtual void reset();

    // "NO_ERROR", "ERR_OUT_OF_BOUNDS" ... for one code, "?" for others.
    static const char* errorName(int code) noexcept;
    // Luma size and GOB count of an image type; false for unknown types.
    static bool imageTypeGeometry(int type, int& width, int& height, int& gobs) noexcept;
    // Column and row (in macroblocks) of macroblock mb of GOB g.
    static void macroblockPlace(int type, int g, int mb, int& col, int& row) noexcept;
    // GN written for GOB index g.
    static int gobNumber(int type, int g) noexcept { return type == TYPE_QCIF ? 2 * g + 1 : g + 1; }

    int getImageType() const noexcept { return m_imageType; }

protected:
    int m_imageType = TYPE_CIF;
    int m_firstFrame = 0;
    int m_framesToCode = -1;
    int m_frameCounter = 0;
    int m_quant = 8;
    std::unique_ptr<Frame> m_picture;
    int m_component = 0;
    std::unique_ptr<FrameStore> m_reference;
    std::unique_ptr<FrameStore> m_working;
    int m_tr = 1;
    int m_trOffset = 0;
    int m_mbPerGob = kMbPerGob;
    int m_mbIndex = 0;
    int m_gobCount = 0;
    int m_gobIndex = 0;
    int m_coeffCount = 0;
    int m_ptype = 0;
    int m_mtype = 0;
    int m_gquant = 8;
    int m_mquant = 8;
    int m_mvx = 0;
    int m_mvy = 0;
    int m_predError = 0;
    int m_variance = 0;
    int m_sampleSum = 0;
    int m_predY = 0;
    int m_predX = 0;
    int m_cbp = 63;
    bool m_pei = false;
    bool m_gei = false;
    int m_pspare = 0;
    int m_gspare = 0;
    int m_gn = 0;
    int m_mbaDiff = 0;
    int m_lastMb = -1;
    int m_prevMtype = 0;
};
