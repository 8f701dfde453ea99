/*
 * Decodes an H.261 bit stream one picture at a time. decodePicture finds start codes and reads
 * either a picture header or a group number, and hands each GOB to decodeGOB, which loops over
 * macroblocks through decodeMacroblockHeader, decodeBlocks and reconstructMacroblock. m_syncState
 * carries over between calls whether a start code has already been consumed, so a GOB that ended
 * at a start code, or a picture header found at the end of the previous picture, is not searched
 * for again. Each picture is built in place in m_picture over the previous one and then copied to
 * m_reference, which is both the prediction source for the next picture and the image getFrame
 * converts to I420. Errors accumulate as bits in m_error.
 */
#include "codec/h261/DecoderH261QZ.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "codec/h261/H261Tables.h"
#include "codec/h261/H261Transform.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

// m_info stays null when the reader is not also a DecoderBitSource; every use of it checks for
// that, so such a stream never reports end of data or timestamps.
DecoderH261QZ::DecoderH261QZ(BitReader* reader, int imageType)
    : DecoderVideo(CodecClass::H261, reader),
      m_reader(reader),
      m_info(dynamic_cast<DecoderBitSource*>(reader)),
      m_fixedType(imageType != 0) {
    // A fixed type builds the components here; reset below then leaves them alone because
    // m_fixedType is set.
    if (m_fixedType) {
        m_imageType = imageType;
        setupImageType(imageType);
    }
    reset();
}

DecoderH261QZ::~DecoderH261QZ() = default;

void DecoderH261QZ::logWarn(const char* format, ...) {
    UniLogger* log = getLogger();
    // Formatting is skipped entirely when there is no logger or warnings are off.
    if (!log || !log->isEnabled(UniLogger::WARN)) return;
    va_list ap;
    va_start(ap, format);
    log->logv(UniLogger::WARN, format, ap);
    va_end(ap);
}

void DecoderH261QZ::reset() {
    CodecH261QZ::reset();
    if (!m_fixedType) {
        // The geometry comes with the next picture header.
        m_picture->dropComponents();
        m_reference->dropComponents();
        m_working->dropComponents();
        m_gobCount = 0;
        // -1 marks the size as unknown until a picture header arrives; getWidth and getHeight
        // report it as it is.
        m_width = m_height = -1;
    }
    m_tr = 1;
    m_trOffset = 0;
    m_endOfPicture = false;
    m_sizeKnown = false;
    m_pictureIntra = false;
    // The first request must search for a start code.
    m_syncState = SYNC_SEARCH;
}

void DecoderH261QZ::setError(int code) {
    // Any error reports the current picture as INTER. Bits are ORed, so one request reports every
    // kind of error it met; decodePicture clears them when it starts.
    m_pictureIntra = false;
    m_error |= code;
    m_errorFlags = uint32_t(m_error);
}

int DecoderH261QZ::getSupportedPixelFormats() { return PixelFormat::I420; }

int64_t DecoderH261QZ::getTimestamp() {
    if (m_info && m_info->hasTimestamp()) return m_info->getTimestamp();
    return int64_t(m_presentationMs);
}

bool DecoderH261QZ::setupImageType(int type) {
    int w = 0, h = 0, gobs = 0;
    // An unknown type leaves every field as it was.
    if (!imageTypeGeometry(type, w, h, gobs)) return false;
    m_imageType = type;
    m_gobCount = gobs;
    m_mbPerGob = kMbPerGob;
    m_width = w;
    m_height = h;
    m_picture->createComponents(type);
    // The working store is the encoder's: a decoder writes into the picture.
    m_reference->createComponents(*m_picture);
    return true;
}

int DecoderH261QZ::syncToStartCode(bool checkOnly) {
    // The first 16 bits are read in one go; after that the window slides one bit at a time until
    // its low 16 bits equal 0x0001. Example: 16 zero bits followed by a 1 reach the start code
    // after one extra bit. With checkOnly, nothing beyond the first 16 bits is read.
    int64_t v = m_reader->readBits(16);
    if (v < 0) {
        getLogger()->debug("Stream error/EOF while syncing to start code.");
        return -1;
    }
    uint32_t last = uint32_t(v);
    while ((last & 0xFFFF) != 0x0001) {
        if (checkOnly) return 1;
        const int b = m_reader->readBit();
        if (b < 0) return -1;
        last = (last << 1) | uint32_t(b);
    }
    return 0;
}

int DecoderH261QZ::readGroupNumber() {
    const int64_t v = m_reader->readBits(4);
    // A reader failure becomes END_OF_FILE, which decodePicture returns as -1 and getFrame then
    // reports as -7.
    if (v < 0) return AbstractByteStream::END_OF_FILE;
    return int(v);
}

int DecoderH261QZ::readPictureHeader() {
    // A failed TR read leaves m_tr at 0.
    const int64_t tr = m_reader->readBits(5);
    if (tr < 0) {
        m_tr = 0;
        return -1;
    }
    m_tr = int(tr);
    const int64_t ptype = m_reader->readBits(6);
    if (ptype < 0) return -1;
    m_ptype = int(ptype);
    m_pei = false;
    // Each PEI bit of 1 is followed by an 8-bit spare byte. Only the last spare is kept, and m_pei
    // tells whether any spare was present.
    for (;;) {
        const int pei = m_reader->readBit();
        if (pei < 0) return -1;
        if (pei == 0) break;
        m_pei = true;
        const int64_t spare = m_reader->readBits(8);
        if (spare < 0) return -1;
        m_pspare = int(spare);
    }
    return 0;
}

int DecoderH261QZ::readGOBHeader() {
    // GQUANT is followed by the same extension chain as the picture header, filling GEI and
    // GSPARE.
    const int64_t gq = m_reader->readBits(5);
    if (gq < 0) return -1;
    m_gquant = int(gq);
    m_gei = false;
    for (;;) {
        const int gei = m_reader->readBit();
        if (gei < 0) return -1;
        if (gei == 0) break;
        m_gei = true;
        const int64_t spare = m_reader->readBits(8);
        if (spare < 0) return -1;
        m_gspare = int(spare);
    }
    return 0;
}

int DecoderH261QZ::imageTypeOfHeader() const {
    // PTYPE bit 4 (of 1..6) is the source format: 1 CIF.
    if ((m_ptype & 0x04) == 0) return TYPE_QCIF;
    // Example: PTYPE 7, which this engine's encoder writes for CIF, has 0x04 set, so the picture
    // is 352x240 when a PSPARE of 140 came with it and CIF otherwise. PTYPE 3 gives QCIF.
    return m_pei && m_pspare == kPspare352x240 ? TYPE_352x240 : TYPE_CIF;
}

int DecoderH261QZ::decodeMacroblockHeader() {
    const H261Tables& t = H261Tables::get();
    int mba;
    // Stuffing codes carry nothing and are skipped before the address is read.
    do {
        mba = t.mba.decode(*m_reader);
    } while (mba == H261Tables::MBA_STUFFING);
    if (mba == H261Tables::MBA_START) return 1;
    if (mba < 0 && mba != H261Vlc::kNoCode) return -1;  // the data ended
    // A code missing from the table (kNoCode), or an address step outside 1..33, counts as a bad
    // code; 33 is the most a GOB can advance.
    if (mba < 1 || mba > 33) {
        setError(ERR_DEC_HUFF_BADCODE);
        return -1;
    }
    m_mbaDiff = mba;

    // The previous type is kept for the vector predictor rule below.
    m_prevMtype = m_mtype;
    const int mtype = t.mtype.decode(*m_reader);
    if (mtype < 0 || mtype >= H261MType::kCount) {
        setError(ERR_DEC_HUFF_BADCODE);
        return -1;
    }
    m_mtype = mtype;
    // A single non-intra macroblock makes the whole picture INTER.
    if (!H261MType::isIntra(mtype)) m_pictureIntra = false;

    // MQUANT is kept in m_mquant; decodeBlocks also makes it the GOB quantizer for the macroblocks
    // that follow.
    if (H261MType::hasMQuant(mtype)) {
        const int64_t q = m_reader->readBits(5);
        if (q < 0) {
            setError(ERR_DEC_UNEXPECTED_DATA);
            return -1;
        }
        m_mquant = int(q);
    }

    if (H261MType::hasMvd(mtype)) {
        // The predictor restarts at the left edge of each GOB row, after a
        // skipped macroblock and after one without a vector.
        const int index = m_lastMb + m_mbaDiff;
        if (index == 0 || index == 11 || index == 22 || m_mbaDiff != 1 || !H261MType::hasMvd(m_prevMtype) ||
            m_lastMb < 0) {
            m_predX = m_predY = 0;
        }
        const int dx = t.mvd.decode(*m_reader);
        // When dx fails, dy takes its value, so the one check below catches both.
        const int dy = dx >= 0 ? t.mvd.decode(*m_reader) : dx;
        if (dx < 0 || dy < 0 || dx > 31 || dy > 31) {
            setError(ERR_DEC_HUFF_BADCODE);
            return -1;
        }
        // Each table index 0..31 maps to -16..15 and is added to the predictor, and the sum is
        // wrapped back into -16..15 by adding or removing 32. Example: predictor 14 with index 5
        // gives 19, which wraps to -13; index 27 with predictor 2 gives -5 + 2 = -3.
        auto wrap = [](int v) { return v > 15 ? v - 32 : (v < -16 ? v + 32 : v); };
        m_mvx = wrap(m_predX + (dx > 15 ? dx - 32 : dx));
        m_mvy = wrap(m_predY + (dy > 15 ? dy - 32 : dy));
        m_predX = m_mvx;
        m_predY = m_mvy;
    } else {
        m_mvx = m_mvy = 0;
        m_predX = m_predY = 0;
    }

    if (H261MType::hasCbp(mtype)) {
        const int cbp = t.cbp.decode(*m_reader);
        if (cbp < 1 || cbp > 63) {
            setError(ERR_DEC_HUFF_BADCODE);
            return -1;
        }
        m_cbp = cbp;
    } else {
        // Without a CBP field, a type that carries coefficients codes all six blocks and any other
        // type codes none.
        m_cbp = H261MType::hasCoeffs(mtype) ? 63 : 0;
    }
    return 0;
}

bool DecoderH261QZ::decodeCoefficients(int16_t* coeffs, bool intra) {
    const H261Tables& t = H261Tables::get();
    // The macroblock's own MQUANT is used when it sent one, else the GOB quantizer.
    const int q = H261MType::hasMQuant(m_mtype) ? m_mquant : m_gquant;
    int k = 0;
    if (intra) {
        // An intra block starts with an 8-bit DC level that lies outside the run/level tables, so
        // the scan then begins at position 1.
        const int64_t dc = m_reader->readBits(8);
        if (dc < 0) {
            setError(ERR_DEC_UNEXPECTED_DATA);
            return false;
        }
        coeffs[0] = int16_t(h261::dequantizeIntraDc(int(dc)));
        k = 1;
    }
    // An inter block's first coefficient has its own table (no EOB there).
    bool first = !intra;
    for (;;) {
        // A key packs the run in the high bits and the level magnitude in the low 8 bits; for
        // example 0x0203 is run 2, level 3.
        const int key = (first ? t.tcoeffFirst : t.tcoeff).decode(*m_reader);
        if (!first && key == H261Tables::TC_EOB) return true;
        if (first && key < 0 && key != H261Vlc::kNoCode) {
            logWarn("ERROR: Bad EOF in CBP block.");
            setError(ERR_DEC_UNEXPECTED_DATA);
            return false;
        }
        // Any code other than EOB that arrives after all 64 positions are filled overflows the
        // block.
        if (k >= 64) {
            if (intra) {
                logWarn("EOB expected, found 0x%x.", key < 0 ? 0 : key);
                setError(ERR_DEC_UNEXPECTED_DATA);
            } else {
                logWarn("EOB expected, found 0x%x at run length k=%d", key < 0 ? 0 : key, k);
                setError(ERR_DEC_HUFF_BADCODE);
            }
            return false;
        }
        int run, level;
        if (key == H261Tables::TC_ESCAPE) {
            const int64_t r = m_reader->readBits(6);
            const int64_t l = m_reader->readBits(8);
            if (r < 0 || l < 0) {
                setError(ERR_DEC_UNEXPECTED_DATA);
                return false;
            }
            run = int(r);
            // The escape level is 8-bit two's complement, so 0xFB reads as -5.
            level = int(int8_t(uint8_t(l)));
        } else if (key >= 0) {
            const int sign = m_reader->readBit();
            if (sign < 0) {
                setError(ERR_DEC_UNEXPECTED_DATA);
                return false;
            }
            run = key >> 8;
            level = sign ? -(key & 0xFF) : (key & 0xFF);
        } else {
            // A code absent from the table is reported as undefined; any other negative result
            // means the data ran out.
            setError(key == H261Vlc::kNoCode ? ERR_DEC_HUFF_UNDEF : ERR_DEC_UNEXPECTED_DATA);
            return false;
        }
        first = false;
        // The run counts the zeros skipped in zigzag order before this level; the level lands at
        // position k, mapped to raster order.
        k += run;
        if (k >= 64) {
            setError(ERR_DEC_HUFF_BADCODE);
            return false;
        }
        coeffs[kH261ZigzagRaster[k]] = int16_t(h261::dequantize(level, q));
        ++m_coeffCount;
        ++k;
    }
}

bool DecoderH261QZ::decodeBlocks() {
    // The address is relative. With m_lastMb at -1 at the start of a GOB, a step of 1 addresses
    // macroblock 0, and a larger step leaves the macroblocks in between unwritten.
    const int index = m_lastMb + m_mbaDiff;
    if (index >= m_mbPerGob) {
        logWarn("ERROR: MDU out of range; MDU=%d, totMDU=%d (curGOB=%d, lastMBA=%d, MBA=%d).", index, m_mbPerGob,
                m_gobIndex, m_lastMb, m_mbaDiff);
        setError(ERR_DEC_ILLEGAL_MDU_NUMBER);
        m_mbIndex = 0;
        return false;
    }
    m_mbIndex = index;
    m_lastMb = index;
    if (H261MType::hasMQuant(m_mtype)) m_gquant = m_mquant;
    m_intraBlocks = H261MType::isIntra(m_mtype);
    // Zeroing every block makes uncoded blocks and unsent coefficients read as 0.
    std::memset(m_blocks, 0, sizeof m_blocks);
    if (!H261MType::hasCoeffs(m_mtype)) return true;
    for (int i = 0; i < 6; ++i) {
        // CBP bit 32 is block 0, the first luma block, and bit 1 is block 5.
        if (!(m_cbp & (32 >> i))) continue;
        if (!decodeCoefficients(m_blocks[i], m_intraBlocks)) return false;
    }
    return true;
}

bool DecoderH261QZ::reconstructMacroblock() {
    // Blocks 0..3 are the luma quadrants at (bx, by) inside the macroblock; block 4 is component 1
    // and block 5 is component 2, each the single block of the chroma macroblock.
    static constexpr int kBx[6] = {0, 1, 0, 1, 0, 0};
    static constexpr int kBy[6] = {0, 0, 1, 1, 0, 0};
    static constexpr int kComp[6] = {0, 0, 0, 0, 1, 2};
    const bool filter = H261MType::hasFilter(m_mtype);
    // Chroma vectors are the luma vector halved toward zero.
    const int cx = m_mvx / 2, cy = m_mvy / 2;
    uint8_t pred[6][64];
    if (!m_intraBlocks) {
        // Every block's prediction must lie inside the reference before
        // anything of the macroblock is written.
        for (int i = 0; i < 6; ++i) {
            ImgComponent* c = m_picture->component(kComp[i]);
            c->setBlock(m_imageType, m_gobIndex, m_mbIndex, kBx[i], kBy[i]);
            const bool luma = i < 4;
            if (!c->prediction(*m_reference->component(kComp[i]), luma ? m_mvx : cx, luma ? m_mvy : cy, filter,
                               pred[i])) {
                setError(ERR_OUT_OF_BOUNDS);
                return false;
            }
        }
    }
    for (int i = 0; i < 6; ++i) {
        ImgComponent* c = m_picture->component(kComp[i]);
        c->setBlock(m_imageType, m_gobIndex, m_mbIndex, kBx[i], kBy[i]);
        int16_t out[64];
        const bool coded = m_cbp & (32 >> i);
        if (coded) h261::inverseDct(m_blocks[i], out);
        else std::memset(out, 0, sizeof out);
        // Inter samples are the residual plus the prediction; intra samples are the inverse
        // transform alone.
        if (!m_intraBlocks)
            for (int k = 0; k < 64; ++k) out[k] = int16_t(out[k] + pred[i][k]);
        c->writeBlock(out);
    }
    return true;
}

int DecoderH261QZ::decodeGOB(int gn) {
    if (readGOBHeader() < 0) {
        setError(ERR_DEC_UNEXPECTED_DATA);
        return -1;
    }
    // QCIF sends the odd group numbers 1, 3 and 5 for GOBs 0, 1 and 2; the other formats send 1..N
    // in order.
    const int g = m_imageType == TYPE_QCIF ? (gn - 1) / 2 : gn - 1;
    int w, h, gobs;
    if (!imageTypeGeometry(m_imageType, w, h, gobs)) {
        logWarn("DECODER ERROR: Unknown Image Type: %d.", m_imageType);
        setError(ERR_UNKNOWN_IMAGE_TYPE);
        return -1;
    }
    // Until a picture header has been read the GOB count is 0, and nothing can be placed.
    if (m_gobCount == 0) {
        logWarn("DECODER ERROR: Cannot decode GOB %d. PIC header not yet received.", gn);
        setError(ERR_UNKNOWN_IMAGE_TYPE);
        return -1;
    }
    if (g >= m_gobCount) {
        logWarn("DECODER ERROR: GOB number too big: curGOB:%d  totGOB:%d", g, m_gobCount);
        setError(ERR_DEC_ILLEGAL_GOB_NUMBER);
        return -1;
    }
    m_gobIndex = g;
    // Per-GOB state starts over: address base -1, vector predictor 0 and the previous type
    // cleared.
    m_lastMb = -1;
    m_predX = m_predY = 0;
    m_mtype = 0;
    for (;;) {
        const int r = decodeMacroblockHeader();
        // Reaching a start code is the only normal end of a GOB; the caller then reads the group
        // number without searching again.
        if (r == 1) return SYNC_AFTER_START;
        if (r < 0 || !decodeBlocks() || !reconstructMacroblock()) {
            m_pictureIntra = false;
            return -1;
        }
    }
}

int DecoderH261QZ::decodePicture() {
    // m_pictureIntra starts out true, and any inter macroblock or error clears it.
    m_error = 0;
    m_errorFlags = 0;
    m_coeffCount = 0;
    m_gn = 0;
    m_pictureIntra = true;
    m_endOfPicture = false;
    int gobs = 0;
    while (!m_endOfPicture) {
        // Once GOB 12 of CIF or GOB 5 of QCIF has been decoded, the picture is complete, and the
        // loop stops without waiting for the next picture's start code.
        if (gobs > 0 && ((m_imageType == TYPE_CIF && m_gn == 12) || (m_imageType == TYPE_QCIF && m_gn == 5))) break;
        int gn;
        // The previous request stopped at this picture's start code, which it had already
        // consumed.
        if (m_syncState == SYNC_PICTURE_HEADER) {
            gn = 0;
        } else {
            // In SYNC_AFTER_START the last GOB has already consumed the start code, so only the
            // group number is read.
            if (m_syncState == SYNC_SEARCH && syncToStartCode(false) < 0) {
                logWarn("DECODER: Stream reader error.");
                setError(ERR_STREAM_READER);
                return 0;
            }
            if (m_info && m_info->isEndOfData()) return 0;
            gn = readGroupNumber();
            if (gn == AbstractByteStream::END_OF_FILE) return -1;
        }
        m_gn = gn;
        if (gn != 0) {
            const int r = decodeGOB(gn);
            ++gobs;
            // A successful GOB returns SYNC_AFTER_START (2), which becomes the next state.
            if (r > 0) {
                m_syncState = r;
            } else {
                logWarn("ERROR SYNCING");
                // A failed GOB is abandoned, and the search resumes at the next start code.
                m_syncState = SYNC_SEARCH;
            }
        } else if (gobs > 0) {
            // The next picture has begun: its header comes with the next request.
            m_syncState = SYNC_PICTURE_HEADER;
            m_endOfPicture = true;
        } else {
            m_syncState = SYNC_SEARCH;
            if (readPictureHeader() < 0) {
                logWarn("DECODER: Failed to read PIC header.");
                setError(ERR_DEC_UNEXPECTED_DATA);
                return -1;
            }
            const int type = imageTypeOfHeader();
            // A new format rebuilds the components and clears the reference, so prediction starts
            // from a blank picture.
            if (!m_fixedType && (type != m_imageType || !m_picture->hasComponents())) {
                setupImageType(type);
                m_reference->clear();
            }
            if (!m_sizeKnown) {
                // The offset of TR from the frame counter is taken from the first header only and
                // kept in 0..31. Example: TR 3 at counter 0 gives 3; TR 0 at counter 5 gives -5 %
                // 32 = -5, then 27.
                m_trOffset = ((m_tr - m_frameCounter) % 32 + 32) % 32;
                m_sizeKnown = true;
            }
            m_headerType = type;
        }
    }
    // The finished picture becomes the reference for the next one and is the image getFrame
    // outputs.
    m_reference->copyFrom(*m_picture);
    return 1;
}

int DecoderH261QZ::getFrame(UniImgBuffer* buffer, int pixelFormat) {
    if (pixelFormat != PixelFormat::I420) return -5;
    const int r = decodePicture();
    // decodePicture's 0 becomes -1 and its -1 becomes -7.
    if (r == 0) return -1;
    if (r < 0) return -7;

    // Presentation time advances by the TR difference mod 32 times the frame interval. Example: TR
    // 30 followed by TR 1 gives -29 + 32 = 3 intervals, about 100.1 ms. The first picture only
    // records its TR.
    m_prevTr = m_lastTr;
    m_lastTr = m_tr;
    if (m_prevTr >= 0) {
        int d = m_lastTr - m_prevTr;
        if (d < 0) d += kTrModulus;
        m_presentationMs += d * kFrameIntervalMs;
    }
    m_lastFrameType = m_pictureIntra ? VideoFrameType::INTRA : VideoFrameType::INTER;

    if (buffer) {
        if (!buffer->setFormat(m_width, m_height, PixelFormat::I420)) return -1;
        // The output comes from m_reference, which holds the copy of the picture just decoded.
        if (m_reference->toI420(buffer->getData(), buffer->getSize()) < 0) return -1;
    }
    return 1;
}
