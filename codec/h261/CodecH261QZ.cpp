/*
 * Holds the state of an H.261 coder and the picture buffers it works on, with static helpers for
 * error names, picture geometry and macroblock placement. The constructor creates one picture and
 * two frame stores. reset returns the picture, group and macroblock state to its start values.
 */
#include "codec/h261/CodecH261QZ.h"

#include "codec/h261/H261Tables.h"

CodecH261QZ::CodecH261QZ()
    : m_picture(std::make_unique<Frame>()),
      m_reference(std::make_unique<FrameStore>()),
      m_working(std::make_unique<FrameStore>()) {}

CodecH261QZ::~CodecH261QZ() = default;

void CodecH261QZ::reset() {
    H261Tables::get();
    m_ptype = m_mtype = 0;
    m_mvx = m_mvy = 0;
    m_predError = m_variance = m_sampleSum = 0;
    m_predX = m_predY = 0;
    m_pei = m_gei = false;
    m_pspare = m_gspare = 0;
    m_gn = 0;
    m_mbaDiff = 0;
    m_lastMb = -1;
    m_prevMtype = 0;
    // The quantisers restart at 8, and the block pattern restarts at 63, which has all six low
    // bits set.
    m_gquant = m_mquant = 8;
    m_cbp = 63;
}

const char* CodecH261QZ::errorName(int code) noexcept {
    switch (code) {
        case NO_ERROR: return "NO_ERROR";
        case ERR_OUT_OF_MEM: return "ERR_OUT_OF_MEM";
        case ERR_OUT_OF_BOUNDS: return "ERR_OUT_OF_BOUNDS";
        case ERR_UNKNOWN_IMAGE_TYPE: return "ERR_UNKNOWN_IMAGE_TYPE";
        case ERR_STREAM_READER: return "ERR_STREAM_READER";
        case ERR_DEC_HUFF_BADCODE: return "ERR_DEC_HUFF_BADCODE";
        case ERR_DEC_HUFF_UNDEF: return "ERR_DEC_HUFF_UNDEF";
        case ERR_DEC_MARKER: return "ERR_DEC_MARKER";
        case ERR_DEC_PARITY: return "ERR_DEC_PARITY";
        case ERR_DEC_ILLEGAL_GOB_NUMBER: return "ERR_DEC_ILLEGAL_GOB_NUMBER";
        case ERR_DEC_ILLEGAL_MDU_NUMBER: return "ERR_DEC_ILLEGAL_MDU_NUMBER";
        case ERR_DEC_UNEXPECTED_DATA: return "ERR_DEC_UNEXPECTED_DATA";
        case ERR_ENC_HUFF_UNDEF: return "ERR_ENC_HUFF_UNDEF";
        case ERR_ENC_HUFF_CBP: return "ERR_ENC_HUFF_CBP";
        // Codes without a name map to "?".
        default: return "?";
    }
}

bool CodecH261QZ::imageTypeGeometry(int type, int& width, int& height, int& gobs) noexcept {
    switch (type) {
        case TYPE_352x240: width = 352; height = 240; gobs = 10; return true;
        case TYPE_CIF: width = 352; height = 288; gobs = 12; return true;
        case TYPE_QCIF: width = 176; height = 144; gobs = 3; return true;
        // Unknown types answer false and leave the outputs unset.
        default: return false;
    }
}

// A group holds 33 macroblocks in 3 rows of 11. QCIF stacks its groups in one column; the other
// types use two columns, with odd groups on the right: g=3 and mb=25 give col 14 and row 5.
void CodecH261QZ::macroblockPlace(int type, int g, int mb, int& col, int& row) noexcept {
    if (type == TYPE_QCIF) {
        col = mb % 11;
        row = 3 * g + mb / 11;
    } else {
        col = 11 * (g % 2) + mb % 11;
        row = 3 * (g / 2) + mb / 11;
    }
}
