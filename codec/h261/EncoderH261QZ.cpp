/*
 * Encodes pictures pulled from a FrameProducer into an H.261 bit stream and cuts the stream into
 * packets. For each picture, runLoop pulls a source frame and estimates motion against the
 * reference. It then writes the picture header and every GOB and macroblock into m_stream,
 * choosing each macroblock's type with decideType and coding it with codeMacroblock, and
 * closePacket cuts a packet whenever the byte count passes the threshold. Each packet has a
 * 12-byte RTP-style header and a 4-byte H.261 header and goes to the listener, while the raw
 * writer gets the stream's whole bytes. codeMacroblock rebuilds every macroblock into m_working as
 * a decoder would, and the two stores swap after each picture; settings such as bitrate, size,
 * step and intra requests are atomics the loop reads.
 */
#include "codec/h261/EncoderH261QZ.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "codec/h261/H261Tables.h"
#include "codec/h261/H261Transform.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

namespace {

// This is the same block layout as the decoder's: the four luma quadrants, then one block each for
// components 1 and 2.
constexpr int kBx[6] = {0, 1, 0, 1, 0, 0};
constexpr int kBy[6] = {0, 0, 1, 1, 0, 0};
constexpr int kComp[6] = {0, 0, 0, 0, 1, 2};
// A picture's bits: far above what 396 macroblocks of escapes can take.
constexpr size_t kStreamBytes = 1 << 20;

}  // namespace

EncoderH261QZ::EncoderH261QZ(FrameProducer* source, Writer* rawStream, EncoderListener* listener)
    : EncoderVideo(CodecClass::H261, source, nullptr, listener),
      m_raw(uniRetain(rawStream)),
      m_stream(kStreamBytes + 8),
      m_packet(kPacketHeader + 8192) {
    m_imageType = TYPE_CIF;
    reset();
}

EncoderH261QZ::~EncoderH261QZ() = default;

void EncoderH261QZ::applyImageType() {
    // PTYPE 3 and 7 differ in the 0x04 source-format bit that the decoder checks: clear for QCIF,
    // set for CIF and for 352x240, which also adds a PEI with PSPARE 140.
    m_ptype = m_imageType == TYPE_QCIF ? 3 : 7;
    m_pei = m_imageType == TYPE_352x240;
    m_pspare = m_pei ? kPspare352x240 : 0;
}

void EncoderH261QZ::reset() {
    m_error = 0;
    CodecH261QZ::reset();
    m_frameCounter = 0;
    m_firstFrame = 0;
    m_framesToCode = -1;
    m_intraRequested = false;
    m_pictureIntra = true;
    m_seq = 0;
    m_timestamp = 0;
    m_carryBits = 0;
    m_packetStart = 0;
    m_stream[0] = 0;
    m_pktGob = 0;
    m_pktMb = -1;
    m_pktQuant = 5;
    m_pktMvx = m_pktMvy = 0;
    // The requested size takes effect here and whenever runLoop starts.
    m_imageType = m_requestedType.load();
    m_picture = std::make_unique<Frame>();
    m_reference = std::make_unique<FrameStore>();
    m_working = std::make_unique<FrameStore>();
    applyImageType();
}

int EncoderH261QZ::setMotionVectorSearchRange(int range) {
    // Values outside 0..kMaxSearchRange are clamped, and the clamped value is returned.
    m_searchRange = std::clamp(range, 0, kMaxSearchRange);
    return m_searchRange;
}

void EncoderH261QZ::requestIntraFrame() { m_intraRequested = true; }

void EncoderH261QZ::setBitrate(int bitsPerSecond) { m_bitrate = bitsPerSecond < 0 ? 0 : bitsPerSecond; }

double EncoderH261QZ::setFramerate(double fps) {
    // s is the number of 29.97 Hz source ticks per coded picture, rounded. Example: 15 fps gives
    // 30000 / 15015 = 1.998, plus 0.5, so 2; 60 fps gives 0.9995, which is rejected and leaves the
    // old step. The return value is the rate actually in use.
    const int s = int(30000.0 / (1001.0 * fps) + 0.5);
    if (s >= 1) {
        m_minStep = s;
        m_step = s;
    }
    return 30000.0 / (1001.0 * m_minStep.load());
}

bool EncoderH261QZ::setFrameSize(int width, int height) {
    int type;
    // Only the CIF, 352x240 and QCIF sizes are accepted; a change takes effect when runLoop next
    // starts.
    if (width == 352 && height == 288) type = TYPE_CIF;
    else if (width == 352 && height == 240) type = TYPE_352x240;
    else if (width == 176 && height == 144) type = TYPE_QCIF;
    else return false;
    m_requestedType = type;
    return true;
}

bool EncoderH261QZ::getFrameSize(int& width, int& height) {
    int gobs;
    return imageTypeGeometry(m_requestedType.load(), width, height, gobs);
}

int EncoderH261QZ::encodeUntilStopped() {
    bool expected = false;
    // Only one loop runs at a time; a second caller gets 0 at once.
    if (!m_running.compare_exchange_strong(expected, true)) return 0;
    // encodeUntilStopped starts over with counters, sequence number and timestamp reset; run
    // carries on from where the last loop stopped.
    reset();
    m_stopRequested = false;
    return runLoop(-1);
}

int EncoderH261QZ::run(int frameCount) {
    bool expected = false;
    if (!m_running.compare_exchange_strong(expected, true)) return 0;
    return runLoop(frameCount);
}

int EncoderH261QZ::stop() {
    if (!m_running.load()) return 0;
    // The loop tests this flag once per picture.
    m_stopRequested = true;
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // The listener may stop the encoder from inside the loop.
    if (std::this_thread::get_id() != m_runThread) m_stopped.wait(lock, [this] { return !m_running.load(); });
    return 1;
}

// --- the picture loop ---

int EncoderH261QZ::runLoop(int frameCount) {
    {
        // m_runThread lets stop tell a call from the listener, which runs on this thread, from a
        // call made on another thread.
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_runThread = std::this_thread::get_id();
    }
    // Every exit of runLoop goes through finish, which clears the flags under the lock before
    // waking any waiters, so a waiting stop cannot miss the change.
    auto finish = [this](int result) {
        {
            std::lock_guard<std::mutex> lock(m_stopMutex);
            m_stopRequested = false;
            m_running = false;
        }
        m_stopped.notify_all();
        return result;
    };

    // The picture is recreated only for a new format; the stores get new components below in any
    // case.
    if (m_imageType != m_requestedType.load()) {
        // A new size: new picture and stores.
        m_imageType = m_requestedType.load();
        m_picture = std::make_unique<Frame>();
    }
    applyImageType();
    int gobs = 0;
    if (!imageTypeGeometry(m_imageType, m_width, m_height, gobs)) {
        setError(ERR_UNKNOWN_IMAGE_TYPE);
        return finish(-1);
    }
    m_gobCount = gobs;
    m_mbPerGob = kMbPerGob;
    // Macroblock columns: 22 for CIF and 352x240, 11 for QCIF.
    m_mbCols = m_width / 16;
    const int luma = m_width * m_height;
    m_pictureBuffer.reset(new UniImgBuffer(m_width, m_height, PixelFormat::I420));
    if (m_pictureBuffer->getSize() < luma * 3 / 2) {
        setError(ERR_OUT_OF_MEM);
        return finish(-1);
    }
    // Y 16 and chroma 128 make a black picture; luma / 2 covers both quarter-size chroma planes.
    std::memset(m_pictureBuffer->getData(), 16, size_t(luma));
    std::memset(m_pictureBuffer->getData() + luma, 128, size_t(luma / 2));
    // m_refresh is indexed by coding order k, m_motion by raster position row * m_mbCols + col.
    m_refresh.assign(size_t(gobs * kMbPerGob), 0);
    m_motion.assign(size_t(gobs * kMbPerGob), Motion{});
    m_picture->createComponents(m_imageType);
    copyPictureBuffer();  // black until a frame comes
    m_reference->createComponents(*m_picture);
    m_working->createComponents(*m_picture);
    m_reference->clear();
    m_working->clear();

    const int bitrate0 = m_bitrate.load();
    // With a bitrate set, the quantizer starts at its coarsest and rate control lowers it; without
    // one it starts at 5.
    const int q0 = bitrate0 > 0 ? kMaxQuant : 5;
    m_gquant = m_mquant = m_q = q0;
    m_offsetD = 0;
    m_overflow = 0;
    m_runBits = 0;
    m_pictureIntra = true;
    m_writer.resetBitCount();

    bool first = true;
    int step = m_step.load();
    while (!m_stopRequested.load() && (frameCount < 0 || m_frameCounter < frameCount)) {
        const int pulled = pullPicture(step);
        if (pulled != 1) return finish(pulled);

        // The first picture has no reference to search, and decideType codes it intra anyway
        // because m_pictureIntra is true.
        if (!first) analyseMotion();

        // The stream starts again with the unsent partial byte of the last packet.
        restartStream();

        // TR is the source frame counter mod 32, so dropped source frames show up as gaps in TR.
        m_tr = m_frameCounter % 32;
        writePictureHeader();
        std::fill(std::begin(m_typeCount), std::end(m_typeCount), 0);
        const int overflowBefore = m_overflow;
        int k = 0;
        for (int g = 0; g < m_gobCount; ++g) {
            m_gobIndex = g;
            m_gquant = m_q;
            writeGOBHeader(g);
            m_lastMb = -1;
            m_predX = m_predY = 0;
            for (int m = 0; m < kMbPerGob; ++m, ++k) {
                const int B = m_bitrate.load();
                // Buffer check per macroblock: the bits used so far plus the offset, minus the
                // budget share of the (33g + m) macroblocks already started out of 33 * gobCount,
                // for step thirtieths of a second. Each macroblock where this exceeds about 3/16
                // of a second's bits counts as an overflow. Example: B = 64000 gives a limit of
                // 16000 * 6 / 8 = 12000 bits.
                if (B > 0) {
                    const int64_t bits = m_runBits + m_writer.getBitCount();
                    const int64_t f = bits + m_offsetD -
                                      int64_t(B) * step * (33 * g + m) / (int64_t(30) * 33 * m_gobCount);
                    if (f > ((B / 4) * 6) / 8) ++m_overflow;
                }
                int col, row;
                macroblockPlace(m_imageType, g, m, col, row);
                const Motion& mo = m_motion[size_t(row * m_mbCols + col)];
                // decideType also updates the refresh state, so it runs exactly once per
                // macroblock, in coding order.
                const int type = decideType(g, m, k);
                codeMacroblock(g, m, type, mo);
                // The counter grows by one every picture; decideType sets it to 0 when it forces
                // an intra refresh.
                ++m_refresh[size_t(k)];

                // Whole macroblocks per packet, closed once past the threshold.
                const int64_t bytes = (bitPosition() - m_packetStart + 7 + (m_packetStart % 8)) / 8;
                if (bytes >= kPacketThreshold) {
                    closePacket(false, false);
                    // The next packet's H.261 header names the last macroblock sent, with its
                    // quantizer and vector, so a receiver can start decoding there. After a GOB's
                    // last macroblock the next packet begins with a GOB header, so no macroblock
                    // is named (-1).
                    m_pktGob = g;
                    m_pktMb = m == kMbPerGob - 1 ? -1 : m;
                    m_pktQuant = m_gquant;
                    const bool mv = H261MType::hasMvd(m_mtype);
                    m_pktMvx = mv ? m_mvx : 0;
                    m_pktMvy = mv ? m_mvy : 0;
                }
            }
        }
        // The picture's last packet carries the marker bit.
        closePacket(true, false);
        m_pktMb = -1;

        const int64_t pictureBits = m_writer.getBitCount();
        m_runBits += pictureBits;
        rateControl(pictureBits, first, overflowBefore);
        // The reconstruction in m_working becomes the reference for the next picture.
        std::swap(m_reference, m_working);
        step = m_step.load();
        // The counter advances by the step, which covers the source frames pullPicture drops.
        m_frameCounter += step;
        m_timestamp += uint32_t(kTimestampStep * step);
        // A request made during this picture applies to the next one; exchange consumes it.
        m_pictureIntra = m_intraRequested.exchange(false);
        first = false;
    }

    // A closing picture header ends the last picture for the receiver.
    if (m_frameCounter > frameCount + 1) m_frameCounter = frameCount + 1;
    m_tr = ((m_frameCounter % 32) + 32) % 32;
    restartStream();
    writePictureHeader();
    // The closing header goes out as a packet of its own, without the V bit or macroblock fields;
    // the restartStream after it keeps that packet's unfinished byte at the start of the buffer.
    closePacket(false, true);
    restartStream();
    if (m_raw) m_raw->flush();
    return finish(1);
}

int EncoderH261QZ::pullPicture(int step) {
    FrameProducer* src = getSource();
    if (!src) return -1;
    // step - 1 source frames are taken without being written, so only every step-th frame is
    // coded; any result other than 1 ends the loop with that result.
    for (int i = 1; i < step; ++i) {
        const int r = src->getFrame(nullptr, PixelFormat::I420);
        if (r != 1) return r;
    }
    if (src->getWidth() > m_width || src->getHeight() > m_height) {
        // Too large to code: the previous picture is coded again.
        return src->getFrame(nullptr, PixelFormat::I420);
    }
    const int r = src->getFrame(m_pictureBuffer.get(), PixelFormat::I420);
    if (r != 1) return r;
    copyPictureBuffer();
    return 1;
}

void EncoderH261QZ::copyPictureBuffer() {
    const int luma = m_width * m_height;
    // A buffer that did not reach full I420 size leaves the picture as it was.
    if (m_pictureBuffer->getSize() < luma * 3 / 2) return;
    const uint8_t* data = m_pictureBuffer->getData();
    // I420 layout: Y first, then U at luma and V at luma * 5 / 4, each chroma plane being luma /
    // 4.
    const uint8_t* planes[3] = {data, data + luma, data + luma * 5 / 4};
    for (int c = 0; c < 3; ++c) {
        ImgMem& mem = m_picture->component(c)->mem();
        std::memcpy(mem.data(), planes[c], size_t(mem.length()));
    }
}

void EncoderH261QZ::analyseMotion() {
    const ImgMem& cur = m_picture->component(0)->mem();
    const ImgMem& ref = m_reference->component(0)->mem();
    const int w = m_width, h = m_height;
    const int range = m_searchRange.load();
    const int rows = h / 16;
    for (int my = 0; my < rows; ++my)
        for (int mx = 0; mx < m_mbCols; ++mx) {
            const int x0 = mx * 16, y0 = my * 16;
            const uint8_t* c = cur.data() + y0 * w + x0;
            // Sum of absolute differences of the 16x16 luma block at vector (vx, vy), stopping as
            // soon as a row total reaches limit.
            auto sadAt = [&](int vx, int vy, int limit) {
                const uint8_t* r = ref.data() + (y0 + vy) * w + x0 + vx;
                int sad = 0;
                for (int y = 0; y < 16; ++y) {
                    const uint8_t* cr = c + y * w;
                    const uint8_t* rr = r + y * w;
                    for (int x = 0; x < 16; ++x) sad += std::abs(int(cr[x]) - int(rr[x]));
                    if (sad >= limit) return sad;  // no better than the best so far
                }
                return sad;
            };
            Motion& mo = m_motion[size_t(my * m_mbCols + mx)];
            mo.sad0 = sadAt(0, 0, INT32_MAX);
            mo.best = mo.sad0;
            mo.vx = mo.vy = 0;
            // The walk spirals out from the zero vector: round j moves j samples along x and then
            // j along y, in the + direction for odd j and the - direction for even j. Example: j =
            // 1 visits (1,0) and (1,1); j = 2 visits (0,1), (-1,1), (-1,0) and (-1,-1). Positions
            // whose block would leave the picture are skipped, but the walk goes on through them.
            if (range >= 2) {
                int vx = 0, vy = 0;
                for (int j = 1; j < range; ++j) {
                    const int d = (j & 1) ? 1 : -1;
                    for (int axis = 0; axis < 2; ++axis)
                        for (int s = 0; s < j; ++s) {
                            if (axis == 0) vx += d;
                            else vy += d;
                            const int px = x0 + vx, py = y0 + vy;
                            if (px < 0 || py < 0 || px > w - 16 || py > h - 16) continue;
                            const int sad = sadAt(vx, vy, mo.best);
                            // On a tie the earlier, nearer vector is kept.
                            if (sad < mo.best) {
                                mo.best = sad;
                                mo.vx = vx;
                                mo.vy = vy;
                            }
                        }
                }
            }
            // At the chosen vector, predError is the mean squared difference per sample, and
            // variance is that of the reference samples, taken as mean of squares minus squared
            // mean; both use 256 samples and integer division.
            const uint8_t* r = ref.data() + (y0 + mo.vy) * w + x0 + mo.vx;
            int64_t se = 0, sq = 0, sum = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const int rv = r[y * w + x];
                    const int d = rv - int(c[y * w + x]);
                    se += d * d;
                    sq += rv * rv;
                    sum += rv;
                }
            mo.predError = int(se / 256);
            mo.variance = int(sq / 256 - (sum / 256) * (sum / 256));
            mo.sum = int(sum);
        }
}

int EncoderH261QZ::decideType(int g, int m, int k) {
    int col, row;
    macroblockPlace(m_imageType, g, m, col, row);
    const Motion& mo = m_motion[size_t(row * m_mbCols + col)];
    int type;
    // Intra pictures, and the picture at counter 1, code every macroblock as type 0.
    if (m_pictureIntra) {
        type = 0;
    } else if (m_frameCounter == 1) {
        type = 0;
    } else if (mo.predError >= 64 && mo.variance <= mo.predError) {
        type = 0;
    } else {
        // x and y are the mean absolute differences per sample at the zero vector and at the best
        // vector. Type 2 is chosen when x is under 1, when x is under 3 and the search saves less
        // than half, or when the best vector is not 10% better; otherwise a mean squared error
        // above 5 gives type 8 and a smaller one type 5. Example: x = 2.0 and y = 1.2 give 1.2 >
        // 1.0, so type 2.
        const double x = mo.sad0 / 256.0, y = mo.best / 256.0;
        if (x < 1 || (x < 3 && y > 0.5 * x) || y > x / 1.1) type = 2;
        else if (mo.predError > 5) type = 8;
        else type = 5;
    }
    // Staggered start: from the second picture on, one macroblock in 132
    // reaches the refresh threshold per picture.
    if (m_frameCounter == 1) m_refresh[size_t(k)] = uint8_t(kRefreshPeriod - (k % 132));
    // The start value is at most kRefreshPeriod, so the first forced refresh of a macroblock comes
    // only after more increments.
    if (m_refresh[size_t(k)] > kRefreshPeriod) {
        type = 0;
        m_refresh[size_t(k)] = 0;
    }
    return type;
}

void EncoderH261QZ::writeCode(const H261Vlc& vlc, int key, int error) {
    // A failed write is recorded as the given error bit.
    if (!vlc.write(m_writer, key)) setError(error);
}

void EncoderH261QZ::writePictureHeader() {
    // These 20 bits are the 16-bit start code 0x0001 followed by group number 0, which the decoder
    // takes as a picture header.
    m_writer.writeBits(0x00010, 20);
    m_writer.writeBits(uint32_t(m_tr), 5);
    m_writer.writeBits(uint32_t(m_ptype), 6);
    if (m_pei) {
        m_writer.writeBits(1, 1);
        m_writer.writeBits(uint32_t(m_pspare), 8);
    }
    // PEI 0 ends the extension chain.
    m_writer.writeBits(0, 1);
}

void EncoderH261QZ::writeGOBHeader(int g) {
    // The GOB header is the start code, group number, GQUANT and GEI 0.
    m_writer.writeBits(0x0001, 16);
    m_writer.writeBits(uint32_t(gobNumber(m_imageType, g)), 4);
    m_writer.writeBits(uint32_t(m_gquant), 5);
    m_writer.writeBits(0, 1);
}

void EncoderH261QZ::writeBlock(const int16_t* levels, bool intra) {
    const H261Tables& t = H261Tables::get();
    int k = 0;
    if (intra) {
        // levels is in zigzag order; an intra block's DC level goes out as 8 raw bits.
        m_writer.writeBits(uint32_t(levels[0]), 8);
        k = 1;
    }
    bool first = !intra;
    int run = 0;
    for (; k < 64; ++k) {
        const int l = levels[k];
        if (l == 0) {
            ++run;
            continue;
        }
        const int mag = l < 0 ? -l : l;
        const H261Vlc& vlc = first ? t.tcoeffFirst : t.tcoeff;
        // This is the decoder's key layout. Run 3 with level -5, for example, gives key 0x0305
        // followed by sign bit 1.
        const int key = run * 256 + mag;
        // Run 27, level 1 has no code of its own: its key stands for ESCAPE.
        if (key != H261Tables::TC_ESCAPE && vlc.length(key) > 0) {
            vlc.write(m_writer, key);
            m_writer.writeBits(l < 0 ? 1 : 0, 1);
        } else {
            writeCode(vlc, H261Tables::TC_ESCAPE, ERR_ENC_HUFF_UNDEF);
            m_writer.writeBits(uint32_t(run), 6);
            m_writer.writeBits(uint32_t(l) & 0xFF, 8);
        }
        ++m_coeffCount;
        first = false;
        run = 0;
    }
    // Every coded block ends with EOB, taken from the non-first table.
    writeCode(t.tcoeff, H261Tables::TC_EOB, ERR_ENC_HUFF_UNDEF);
}

void EncoderH261QZ::codeMacroblock(int g, int m, int type, const Motion& mo) {
    const H261Tables& t = H261Tables::get();
    const bool intra = H261MType::isIntra(type);
    int vx = H261MType::hasMvd(type) ? mo.vx : 0;
    int vy = H261MType::hasMvd(type) ? mo.vy : 0;
    // No MQUANT is ever sent, so each macroblock uses the GOB quantizer.
    const int q = m_gquant;

    int16_t levels[6][64];
    int cbp = 0;
    uint8_t pred[6][64];
    // Predictions are read from the reference at this macroblock's place, with the chroma vector
    // halved toward zero as in the decoder.
    auto predictAll = [&](int ptype, int px, int py) {
        const bool filter = H261MType::hasFilter(ptype);
        for (int i = 0; i < 6; ++i) {
            ImgComponent* c = m_working->component(kComp[i]);
            c->setBlock(m_imageType, g, m, kBx[i], kBy[i]);
            const bool luma = i < 4;
            c->prediction(*m_reference->component(kComp[i]), luma ? px : px / 2, luma ? py : py / 2, filter,
                          pred[i]);
        }
    };
    if (!intra) predictAll(type, vx, vy);
    for (int i = 0; i < 6; ++i) {
        ImgComponent* src = m_picture->component(kComp[i]);
        src->setBlock(m_imageType, g, m, kBx[i], kBy[i]);
        int16_t blk[64], coeffs[64];
        src->readBlock(blk);
        if (!intra)
            for (int j = 0; j < 64; ++j) blk[j] = int16_t(blk[j] - pred[i][j]);
        // Coefficients are quantised in raster order j and stored at their zigzag position; the
        // intra DC has its own quantiser.
        h261::forwardDct(blk, coeffs);
        int sum = 0;
        for (int j = 0; j < 64; ++j) {
            const int zz = kH261ZigzagIndex[j];
            int l;
            if (intra && j == 0) l = h261::quantizeIntraDc(coeffs[0]);
            else l = h261::quantize(coeffs[j], q);
            levels[i][zz] = int16_t(l);
            if (!(intra && j == 0)) sum += l < 0 ? -l : l;
        }
        // A block with a level or two of 1 costs more than it brings.
        if (intra || sum > 2) cbp |= 32 >> i;
        else std::memset(levels[i], 0, sizeof levels[i]);
    }
    // Nothing left to code: the prediction alone, sent with its vector.
    if (!intra && cbp == 0) type = type >= 7 ? 7 : 4;

    // Header.
    const int prevType = m_mtype;
    // Every macroblock is coded and m_lastMb starts each GOB at -1, so each address step is 1.
    const int mba = m - m_lastMb;
    writeCode(t.mba, mba, ERR_ENC_HUFF_UNDEF);
    writeCode(t.mtype, type, ERR_ENC_HUFF_UNDEF);
    if (H261MType::hasMvd(type)) {
        // The predictor rule matches the decoder's. The difference is sent mod 32: vector -3 with
        // predictor 2 sends -5 & 31 = 27, which the decoder maps back to -5 and adds to 2.
        if (m == 0 || m == 11 || m == 22 || mba != 1 || !H261MType::hasMvd(prevType)) m_predX = m_predY = 0;
        writeCode(t.mvd, (vx - m_predX) & 31, ERR_ENC_HUFF_UNDEF);
        writeCode(t.mvd, (vy - m_predY) & 31, ERR_ENC_HUFF_UNDEF);
        m_predX = vx;
        m_predY = vy;
    } else {
        m_predX = m_predY = 0;
        vx = vy = 0;
    }
    // A CBP missing from its table gets its own error bit.
    if (H261MType::hasCbp(type)) writeCode(t.cbp, cbp, ERR_ENC_HUFF_CBP);
    if (H261MType::hasCoeffs(type))
        for (int i = 0; i < 6; ++i)
            if (cbp & (32 >> i)) writeBlock(levels[i], intra);

    // Reconstruction, exactly as the decoder makes it.
    for (int i = 0; i < 6; ++i) {
        ImgComponent* c = m_working->component(kComp[i]);
        c->setBlock(m_imageType, g, m, kBx[i], kBy[i]);
        int16_t coeffs[64] = {}, out[64];
        // Dequantising the levels that were sent reproduces what the decoder sees, so m_working
        // matches the decoder's picture and both predict from the same reference.
        const bool coded = H261MType::hasCoeffs(type) && (cbp & (32 >> i));
        if (coded) {
            for (int j = 0; j < 64; ++j) {
                const int l = levels[i][kH261ZigzagIndex[j]];
                coeffs[j] = int16_t(intra && j == 0 ? h261::dequantizeIntraDc(l) : h261::dequantize(l, q));
            }
            h261::inverseDct(coeffs, out);
        } else {
            std::memset(out, 0, sizeof out);
        }
        if (!intra)
            for (int j = 0; j < 64; ++j) out[j] = int16_t(out[j] + pred[i][j]);
        c->writeBlock(out);
    }

    // This state feeds the next macroblock's predictor rule and the next packet's header.
    ++m_typeCount[type];
    m_mtype = type;
    m_mvx = vx;
    m_mvy = vy;
    m_cbp = cbp;
    m_lastMb = m;
    m_mbIndex = m;
}

void EncoderH261QZ::restartStream() {
    // The byte holding m_packetStart still has unsent bits; it is read before the writer is
    // re-pointed, because re-pointing stores the word the writer had started.
    const uint8_t carry = m_stream[size_t(m_packetStart / 8)];
    m_writer.setBuffer(m_stream.data(), 31);  // stores a started word first
    // The buffer starts again with the unfinished byte of the last packet.
    m_stream[0] = carry;
    // Example: m_packetStart 8013 keeps 8013 % 8 = 5 bits from byte 1001; writing resumes at bit 5
    // of byte 0, which is also where the next packet starts.
    m_carryBits = int(m_packetStart % 8);
    m_packetStart = m_carryBits;
    m_writer.setBuffer(m_stream.data(), 31 - m_carryBits);
    m_writer.resetBitCount();
}

void EncoderH261QZ::syncWriter() {
    // Re-pointing the writer at its own word stores that word and keeps
    // writing at the same bit.
    const int64_t pos = bitPosition();
    m_writer.setBuffer(m_stream.data() + (pos / 32) * 4, 31 - int(pos % 32));
}

void EncoderH261QZ::closePacket(bool marker, bool finalHeader) {
    syncWriter();
    const int64_t end = bitPosition();
    // Example: start 13 and end 100 give bytes 1..12, a payload of 12, sbit 5 (the previous
    // packet's bits in the first byte) and ebit 4 (the unused bits in the last byte).
    const int64_t firstByte = m_packetStart / 8;
    const int64_t endByte = (end + 7) / 8;
    const int payload = int(endByte - firstByte);
    const int sbit = int(m_packetStart % 8);
    const int ebit = int((8 - end % 8) % 8);
    if (size_t(kPacketHeader + payload) > m_packet.size()) m_packet.resize(size_t(kPacketHeader + payload));
    uint8_t* p = m_packet.data();
    // Bytes 0..11 hold the version byte, the payload type with the marker bit, a 16-bit sequence
    // number, a 32-bit timestamp and four zero bytes, all big-endian.
    p[0] = 0x80;
    p[1] = uint8_t(kPayloadType | (marker ? 0x80 : 0));
    p[2] = uint8_t(m_seq >> 8);
    p[3] = uint8_t(m_seq);
    p[4] = uint8_t(m_timestamp >> 24);
    p[5] = uint8_t(m_timestamp >> 16);
    p[6] = uint8_t(m_timestamp >> 8);
    p[7] = uint8_t(m_timestamp);
    p[8] = p[9] = p[10] = p[11] = 0;
    // H.261 header word: sbit in bits 31..29 and ebit in 28..26; when a macroblock is named, the
    // group number follows in 4 bits and then the address, quantizer and both vector parts in 5
    // bits each.
    uint32_t h = uint32_t(sbit) << 29 | uint32_t(ebit) << 26;
    if (!finalHeader) {
        h |= 1u << 24;  // V: motion vectors may be used
        if (m_pktMb >= 0) {
            h |= uint32_t(gobNumber(m_imageType, m_pktGob)) << 20 | uint32_t(m_pktMb) << 15 |
                 uint32_t(m_pktQuant & 31) << 10 | uint32_t(m_pktMvx & 31) << 5 | uint32_t(m_pktMvy & 31);
        }
    }
    p[12] = uint8_t(h >> 24);
    p[13] = uint8_t(h >> 16);
    p[14] = uint8_t(h >> 8);
    p[15] = uint8_t(h);
    std::memcpy(p + kPacketHeader, m_stream.data() + firstByte, size_t(payload));
    ++m_seq;

    if (m_raw) {
        // The unfinished last byte goes out with the next packet.
        const int whole = int(end / 8 - firstByte);
        if (whole > 0) m_raw->write(m_stream.data() + firstByte, whole);
        m_raw->flush();
    }
    // The next packet starts at the bit where this one ended, so the two share its partial byte.
    m_packetStart = end;
    if (EncoderListener* l = getListener())
        if (l->onEncodedData(p, kPacketHeader + payload) != 0) m_stopRequested = true;
}

void EncoderH261QZ::rateControl(int64_t pictureBits, bool first, int overflowBefore) {
    const int64_t B = m_bitrate.load();
    int step = m_step.load();
    if (B > 0) {
        // target is one picture's share of the bitrate for step source ticks; the quantizer moves
        // one step toward it per picture.
        const int64_t target = B * step / kBaseRate;
        if (pictureBits < target) --m_q;
        else if (pictureBits > target) ++m_q;
        m_q = std::clamp(m_q, kMinQuant, kMaxQuant);
        // On the first picture the offset is set to an eighth of a second of bits, plus one
        // picture's budget scaled by (gobCount + 1) / gobCount, minus the bits already sent. Each
        // picture then takes one picture's budget off it, and the result feeds the per-macroblock
        // overflow test.
        if (first) m_offsetD = B / 8 + (B * step * 33 * (m_gobCount + 1)) / (990 * m_gobCount) - m_runBits;
        m_offsetD -= B * step / kBaseRate;
    }
    // Any overflow in this picture adds two source frames to the step; otherwise the step falls
    // back by one toward the minimum.
    if (m_overflow > overflowBefore) step += 2;
    else if (step > m_minStep.load()) step -= 1;
    m_step = step;
}
