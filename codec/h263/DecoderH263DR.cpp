/*
 * Decodes H.263 through the codec kit, which pulls bytes one at a time from the source Reader
 * through readByte. The kit's decoder and its frame pool are created together and live as long as
 * this object; decoded frames come from the pool and go back to it. lookAhead decodes the first
 * picture early, so that size and rate are known, and parks that frame and its result for the next
 * decode to hand out. decode keeps the last good frame as m_current, passes it to the kit on each
 * call, copies it out as packed I420 and advances the presentation clock from the temporal
 * references.
 */
#include "codec/h263/DecoderH263DR.h"

#include <cstring>
#include <iterator>

#include "base/logging/UniLogger.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

namespace {

// Entry i names the flag 1 << i; errorName matches only flags with exactly one bit set.
constexpr const char* kErrorNames[] = {
    "ERR_NO_PSC", "ERR_HDR",       "ERR_IMB",       "ERR_PMB",         "ERR_GROUP",     "ERR_GQUANT",
    "ERR_INTERNAL", "ERR_EOF",     "ERR_MBA",       "ERR_MBNUM",       "ERR_MTYPE",     "ERR_MQUANT",
    "ERR_MVD",    "ERR_CBP",       "ERR_IB",        "ERR_PB",          "ERR_MVD_RANGE", "ERR_MCBPC",
    "ERR_4V",     "ERR_MCBPC_INTRA", "ERR_CBPY",    "ERR_SAC_FIFO",    "ERR_STREAM",    "ERR_SKIP4GOB",
    "ERR_QUANT_RANGE", "ERR_ANNEX_COMB", "ERR_REF_FRAME", "ERR_MBYTE", "ERR_GOB_LOST",
};

// Packs rows of width bytes from a strided source into a contiguous destination.
void copyRows(uint8_t* dst, int width, int rows, const uint8_t* src, int stride) {
    for (int r = 0; r < rows; ++r) std::memcpy(dst + static_cast<size_t>(r) * width, src + static_cast<size_t>(r) * stride, static_cast<size_t>(width));
}

}  // namespace

// Kit options and error recovery are set only when the decoder was created; with a null m_kit
// every kitDecode reports H263P_ERR_FAILED.
DecoderH263DR::DecoderH263DR(Reader* source) : DecoderVideoH263(source) {
    UniLogScope scope(getLogger(), UniLogger::DEBUG, "DecoderH263DR");
    H263P_Initialize(1);
    m_pool = H263P_CreateFramePool(kPoolFrames);
    m_kit = H263P_CreateDecoder(m_pool, &DecoderH263DR::readByte, this);
    if (m_kit) {
        H263P_SetDecoderOptions(m_kit);
        H263P_ResetDecoderState(m_kit);
        H263P_SetErrorRecoveryMode(m_kit, 1);
    }
}

// A look-ahead frame that was never handed out is released first, and the pool is destroyed last
// because the frames belong to it.
DecoderH263DR::~DecoderH263DR() {
    UniLogScope scope(getLogger(), UniLogger::DEBUG, "~DecoderH263DR");
    if (m_haveBuffered) H263P_ReleaseFrame(m_pool, m_buffered);
    H263P_ReleaseFrame(m_pool, m_current);
    H263P_DestroyDecoder(m_kit);
    H263P_DestroyFramePool(m_pool);
}

// Returns the byte as 0 .. 255, or -1 when there is no source or the read does not yield exactly
// one byte.
int DecoderH263DR::readByte(void* user) {
    Reader* source = static_cast<DecoderH263DR*>(user)->getSource();
    if (!source) return -1;
    uint8_t b = 0;
    return source->read(&b, 1) == 1 ? b : -1;
}

// The output slot is cleared first, so a caller never sees a stale frame after a failure.
int DecoderH263DR::kitDecode(H263PFrame** frame) {
    *frame = nullptr;
    if (!m_kit) return H263P_ERR_FAILED;
    return H263P_DecodeFrame(m_kit, frame, m_current);
}

// Runs at most once per parked result: decode must consume the parked frame before another
// look-ahead can run. m_started is set only on success, so after a failed look-ahead is consumed,
// the next size query decodes ahead again.
void DecoderH263DR::lookAhead() {
    if (m_started || m_haveBuffered) return;
    Reader* source = getSource();
    if (source && source->hasAuxValue()) m_readerTimestamp = source->getAuxValue();
    H263PFrame* frame = nullptr;
    int r = kitDecode(&frame);
    // Pictures that fail are skipped until one decodes or the data ends.
    while (r < 0 && r != H263P_ERR_NO_DATA && r != H263P_ERR_NO_FRAME) r = kitDecode(&frame);
    m_buffered = frame;
    m_bufferedResult = r;
    m_haveBuffered = true;
    H263PPicture picture;
    if (r >= 0 && frame && H263P_GetPicture(frame, &picture)) {
        m_started = true;
        m_width = picture.width;
        m_height = picture.height;
        int num = 0, den = 0;
        H263P_GetPictureClock(m_kit, frame, &num, &den);
        // The stored rate changes only for a positive clock, so kDefaultFramerate stays otherwise.
        if (num > 0 && den > 0) m_framerate = static_cast<double>(num) / den;
    } else {
        getLogger()->error("%s: Error buffering first frame.", getName().c_str());
        m_width = kDefaultWidth;
        m_height = kDefaultHeight;
    }
}

int DecoderH263DR::decode(UniImgBuffer* buffer, int pixelFormat) {
    // Cleared first so that a failed decode reports no error flags.
    m_errorFlags = 0;
    H263PFrame* frame = nullptr;
    int r;
    if (m_haveBuffered) {
        frame = m_buffered;
        r = m_bufferedResult;
        m_buffered = nullptr;
        m_haveBuffered = false;
    } else {
        m_started = true;
        Reader* source = getSource();
        if (source && source->hasAuxValue()) m_readerTimestamp = source->getAuxValue();
        r = kitDecode(&frame);
    }
    if (r < 0) {
        // A null frame type makes getLastFrameType return 0 after a failure.
        m_frameType = nullptr;
        if (r == H263P_ERR_FAILED) return -2;
        if (r == H263P_ERR_NO_DATA) return -1;
        return -7;
    }
    // Counted before the null check, so a successful result with no frame still counts as decoded.
    ++m_framesDecoded;
    if (!frame) return -7;
    m_errorFlags = H263P_GetErrorFlags(frame);
    m_frameType = H263P_GetFrameType(frame);
    m_annex = H263P_GetAnnexWord(m_kit, frame);
    if (m_switchA || m_switchB) H263P_DrawDiagnostics(frame, m_current, m_switchB, m_switchA);

    H263PPicture picture;
    // With no picture, the frame goes back to the pool and m_current stays the previous picture,
    // yet the result is still 1.
    if (!H263P_GetPicture(frame, &picture)) {
        H263P_ReleaseFrame(m_pool, frame);
        return 1;
    }
    m_width = picture.width;
    m_height = picture.height;
    // The old current frame goes back to the pool only now. The new one is held until the next
    // picture or the destructor.
    H263P_ReleaseFrame(m_pool, m_current);
    m_current = frame;
    m_picture = picture;
    m_havePicture = true;
    if (buffer) writePicture(buffer, pixelFormat);

    m_previousTR = m_lastTR;
    m_lastTR = picture.temporalReference;
    // The first picture only records its TR. After that the wrapped difference is added: with
    // modulus 256, TR 250 then 4 gives d = -246 + 256 = 10, which is about 333.7 ms at a 33.37 ms
    // interval.
    if (m_previousTR >= 0) {
        int d = m_lastTR - m_previousTR;
        if (d < 0) d += getTemporalReferenceModulus();
        m_presentationMs += d * getFrameInterval();
    }
    return 1;
}

int DecoderH263DR::writePicture(UniImgBuffer* buffer, int pixelFormat) {
    if (!buffer || pixelFormat != PixelFormat::I420 || !m_havePicture) return 0;
    const int w = m_picture.width;
    const int h = m_picture.height;
    // The peer chooses the size: the buffer grows to it, and nothing is
    // written unless the whole picture fits.
    if (w <= 0 || h <= 0 || !buffer->setFormat(w, h, PixelFormat::I420) || buffer->getLength() <= 0 ||
        buffer->getSize() < buffer->getLength() || !buffer->getData())
        return 0;
    // The planes are laid out back to back: for 352 x 288, U starts at 101376 and V at 101376 +
    // 25344 = 126720.
    uint8_t* y = buffer->getData();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    copyRows(y, w, h, m_picture.y, m_picture.lumaStride);
    copyRows(u, w / 2, h / 2, m_picture.u, m_picture.chromaStride);
    copyRows(v, w / 2, h / 2, m_picture.v, m_picture.chromaStride);
    return 1;
}

int DecoderH263DR::getSupportedPixelFormats() {
    return PixelFormat::RGB15 | PixelFormat::RGB16 | PixelFormat::RGB24 | PixelFormat::RGB32 | PixelFormat::I420;
}

// Before the first picture this triggers the look-ahead decode, so the size comes from the stream
// rather than the defaults.
int DecoderH263DR::getWidth() {
    if (!m_started) lookAhead();
    return m_width;
}

int DecoderH263DR::getHeight() {
    if (!m_started) lookAhead();
    return m_height;
}

int DecoderH263DR::hasTimestamp() { return 1; }

int64_t DecoderH263DR::getTimestamp() {
    Reader* source = getSource();
    // The reader's value is the one captured just before the last decode or look-ahead, not one
    // read now.
    if (source && source->hasAuxValue()) return m_readerTimestamp;
    return static_cast<int64_t>(m_presentationMs);
}

int DecoderH263DR::getTemporalReferenceModulus() { return H263P_GetTRModulus(m_current); }

// The look-ahead runs only while nothing has been decoded. The current frame's clock wins when its
// denominator is positive.
double DecoderH263DR::getFramerate() {
    if (m_framesDecoded == 0) lookAhead();
    if (!m_current) return m_framerate;
    int num = 0, den = 0;
    H263P_GetPictureClock(m_kit, m_current, &num, &den);
    return den > 0 ? static_cast<double>(num) / den : m_framerate;
}

double DecoderH263DR::getFrameInterval() {
    // The interval in ms is den * 1000 / num: 30000 / 1001 gives 33.3667 ms, the same value as the
    // fallback.
    if (!m_current) return 33.366667;
    int num = 0, den = 0;
    H263P_GetPictureClock(m_kit, m_current, &num, &den);
    return num > 0 ? den * 1000.0 / num : 33.366667;
}

int DecoderH263DR::getLastFrameType() { return frameTypeOf(m_frameType); }

int DecoderH263DR::frameTypeOf(const char* letter) {
    // Only one-letter strings map to a type; null, empty or longer strings give 0.
    if (!letter || !letter[0] || letter[1]) return 0;
    switch (letter[0]) {
        case 'i': return 1;
        case 'p': return 8;
        case 'b': return 16;
        case 'I': return 2;
        case 'P': return 32;
        case 'B': return 128;
        default: return 0;
    }
}

const char* DecoderH263DR::errorName(uint32_t flag) {
    if (flag == 0) return "OK";
    for (size_t i = 0; i < std::size(kErrorNames); ++i)
        if (flag == (1u << i)) return kErrorNames[i];
    return "?";
}

const char* DecoderH263DR::getErrorName(int bit) {
    // Bits outside 0 .. 31 give "?", and so do bits past the end of the name table, through
    // errorName.
    if (bit < 0 || bit > 31) return "?";
    return errorName(1u << bit);
}
