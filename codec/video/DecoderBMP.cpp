/*
 * Decodes one uncompressed bitmap from a Reader into a video frame. The constructor parses the
 * headers, and the first getFrame checks the sizes and format. It then decodes the rows once,
 * either straight into the caller's buffer or into a cached native buffer. Later calls copy or
 * colour-convert that native picture, counted against the frame limit. Any failure sets width and
 * height to -1, so every later call answers FRAME_NO_PICTURE. Failures also set error flags that
 * getErrorName names one at a time.
 */
#include "codec/video/DecoderBMP.h"

#include <cstring>

#include "base/logging/UniLogger.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/PixelFormatConverter.h"
#include "codec/picture/UniImgBuffer.h"

namespace {

// Formats getFrame may be asked for; RGB16 is decoded natively but never handed out.
constexpr int kOffered = PixelFormat::RGB24 | PixelFormat::RGB32 | PixelFormat::I420 | PixelFormat::I420A;

// Little-endian, as every multi-byte BMP header field is stored.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
int le16(const uint8_t* p) { return p[0] | p[1] << 8; }

// Reads until length bytes came or the source has no more; bytes read.
int64_t readFully(Reader* source, void* buffer, int64_t length) {
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    while (got < length) {
        // The request is split into chunks of at most 2^30 bytes, so the int count passed to
        // Reader::read cannot overflow.
        const int64_t want = std::min<int64_t>(length - got, 1 << 30);
        const int n = source->read(p ? p + got : nullptr, static_cast<int>(want));
        // A failed or empty read ends the loop, so callers see a short count rather than an error.
        if (n <= 0) break;
        got += n;
    }
    return got;
}

}  // namespace

// A header failure does not stop construction: it leaves the error flags set and the width at -1
// for getFrame to see.
DecoderBMP::DecoderBMP(Reader* source, int frameLimit)
    : DecoderVideo(CodecClass::BMP, source), m_frameLimit(frameLimit < 0 ? 0 : frameLimit) {
    readHeader(source);
}

DecoderBMP::~DecoderBMP() = default;

int DecoderBMP::getNativePixelFormat() const {
    switch (m_bitsPerPixel) {
        case 16: return PixelFormat::RGB16;
        case 24: return PixelFormat::RGB24;
        case 32: return PixelFormat::RGB32;
        default: return 0;
    }
}

int DecoderBMP::getSupportedPixelFormats() { return kOffered; }

const char* DecoderBMP::getErrorName(int flags) {
    switch (flags) {
        case 0: return "No error";
        case ERROR_READER: return "Reader error";
        case ERROR_FILE_HEADER: return "Invalid BMP file header";
        case ERROR_NOT_BMP: return "Not a BMP image";
        case ERROR_INFO_HEADER: return "Invalid BMP info header";
        case ERROR_DIMENSIONS: return "Invalid width or height";
        case ERROR_COMPRESSION: return "Unsupported compression format";
        case ERROR_COLOR_FORMAT: return "Unsupported color format";
        case ERROR_END_OF_STREAM: return "Unexpected end of stream";
        default: return "?";
    }
}

// The checks run in file order: reader state, the 14-byte file header with its "BM" mark, then the
// 40-byte info header. The first failure sets its flag, logs and stops.
bool DecoderBMP::readHeader(Reader* source) {
    if (!source || source->getLastError() != 0) {
        m_errorFlags |= ERROR_READER;
        m_logger->error("Cannot read BMP data.");
        return false;
    }
    uint8_t file[kFileHeaderSize];
    if (readFully(source, file, sizeof file) < kFileHeaderSize) {
        m_errorFlags |= ERROR_FILE_HEADER;
        m_logger->error("Invalid file header size.");
        return false;
    }
    if (file[0] != 'B' || file[1] != 'M') {
        m_errorFlags |= ERROR_NOT_BMP;
        m_logger->error("Not a BMP image.");
        return false;
    }
    uint8_t info[kInfoHeaderSize];
    if (readFully(source, info, sizeof info) < kInfoHeaderSize) {
        m_errorFlags |= ERROR_INFO_HEADER;
        m_logger->error("Invalid info header size.");
        return false;
    }
    // The info header starts with its own size, and only the 40-byte form is read.
    if (le32(info) != kInfoHeaderSize) {
        m_errorFlags |= ERROR_INFO_HEADER;
        m_logger->error("Invalid info header.");
        return false;
    }
    // The fields sit at byte offsets 4, 8, 14, 16 and 20 of the info header. The sizes are cast to
    // signed, so a stored negative height comes out negative.
    m_width = static_cast<int32_t>(le32(info + 4));
    m_height = static_cast<int32_t>(le32(info + 8));
    m_bitsPerPixel = le16(info + 14);
    m_compression = le32(info + 16);
    m_imageSize = le32(info + 20);
    m_headerRead = true;
    return true;
}

// Zero sizes pass this check; only negative sizes and sizes above 8192 are refused.
bool DecoderBMP::checkDecodable() {
    if (m_width < 0 || m_height < 0 || m_width > kMaxDimension || m_height > kMaxDimension) {
        m_errorFlags |= ERROR_DIMENSIONS;
        m_logger->error("Cannot decode: Invalid image dimensions.");
        return false;
    }
    if (m_compression != 0) {
        m_errorFlags |= ERROR_COMPRESSION;
        m_logger->error("Cannot decode: Unsupported compression format.");
        return false;
    }
    if (m_bitsPerPixel != 16 && m_bitsPerPixel != 24 && m_bitsPerPixel != 32) {
        m_errorFlags |= ERROR_COLOR_FORMAT;
        m_logger->error("Cannot decode: Unsupported color format.");
        return false;
    }
    return true;
}

bool DecoderBMP::decodePixels(Reader* source, uint8_t* dst) {
    if (!checkDecodable()) return false;
    if (!source || (!dst && m_width > 0 && m_height > 0)) return false;
    // For example, 3 pixels at 24 bits make 9 bytes, padded by 3 to 12 bytes per stored row.
    const int64_t rowBytes = static_cast<int64_t>(m_width) * (m_bitsPerPixel / 8);
    const int64_t padding = (4 - rowBytes % 4) % 4;
    // A zero-width picture has no row data to read.
    if (rowBytes == 0) return true;
    for (int i = 0; i < m_height; ++i) {
        // The file stores the bottom row first, so file row i goes to picture row height-1-i.
        uint8_t* row = dst + rowBytes * (m_height - 1 - i);
        if (readFully(source, row, rowBytes) < rowBytes) {
            m_errorFlags |= ERROR_END_OF_STREAM;
            m_logger->warn("Decode error: Unexpected end of stream.");
            // A short file still counts as decoded: rows already read are kept, and the rest stay
            // as the caller left them.
            return true;
        }
        uint8_t pad[3];
        // Padding is read only to skip it.
        readFully(source, pad, padding);
    }
    return true;
}

// The steps are ordered: validity, null buffer, frame limit, format, then the one-time decode,
// then delivery.
int DecoderBMP::getFrame(UniImgBuffer* buffer, int pixelFormat) {
    // A width of -1 means no header was read or an earlier decode failed.
    if (m_width < 0 || m_height < 0) {
        // A header that was read but names a top-down (negative) size is
        // reported once, like any other picture that cannot be decoded.
        if (m_pending && m_headerRead) checkDecodable();
        m_pending = false;
        m_width = m_height = -1;
        return FRAME_NO_PICTURE;
    }
    // A null buffer only asks whether a picture is available; nothing is decoded or counted.
    if (!buffer) return FRAME_PICTURE;
    if (m_frameLimit > 0 && m_framesDelivered >= m_frameLimit) return FRAME_LIMIT_REACHED;
    // The format must be exactly one offered flag. RGB24|I420 fails the power-of-two test, and
    // RGB16 fails the offered test.
    if ((pixelFormat & kOffered) == 0 || (pixelFormat & (pixelFormat - 1)) != 0) return FRAME_BAD_FORMAT;
    const int native = getNativePixelFormat();
    if (native == 0) return FRAME_NO_PICTURE;

    // Nothing is allocated for a picture that cannot be decoded.
    if (m_pending && !checkDecodable()) {
        m_pending = false;
        m_width = m_height = -1;
        return FRAME_NO_PICTURE;
    }
    const int nativeSize = getFrameBufferSize(native, m_width, m_height);
    uint8_t* target;
    // With a limit of 1 and no conversion, the pixels are needed only once, so they go straight
    // into the caller's buffer. Otherwise the cache keeps them for later frames.
    const bool direct = m_frameLimit == 1 && pixelFormat == native;
    if (direct) {
        if (!buffer->setFormat(m_width, m_height, native)) return FRAME_BAD_FORMAT;
        target = buffer->getData();
    } else {
        if (!m_cache) m_cache = UniRef<UniBuffer>(new UniBuffer(nativeSize));
        if (m_cache->getSize() < nativeSize) return FRAME_NO_PICTURE;
        target = m_cache->getData();
    }
    // The pixels are read from the source only on the first successful call; m_decoded records
    // that.
    if (m_pending) {
        m_pending = false;
        // Rows a short file leaves out stay black instead of stale memory.
        if (nativeSize > 0) std::memset(target, 0, static_cast<size_t>(nativeSize));
        if (!decodePixels(getSource(), target)) {
            m_width = m_height = -1;
            return FRAME_NO_PICTURE;
        }
        m_decoded = 1;
    }
    if (!m_decoded) return FRAME_NO_PICTURE;
    // In the direct case the pixels are already in the caller's buffer; otherwise they are copied
    // from the cache.
    if (pixelFormat == native) {
        if (!direct) {
            if (!buffer->setFormat(m_width, m_height, native)) return FRAME_BAD_FORMAT;
            if (nativeSize > 0) std::memcpy(buffer->getData(), target, static_cast<size_t>(nativeSize));
        }
        ++m_framesDelivered;
        return FRAME_PICTURE;
    }
    // Only a successful conversion counts toward the frame limit.
    const int result = convert(target, buffer, pixelFormat);
    if (result == FRAME_PICTURE) ++m_framesDelivered;
    return result;
}

// The buffer is sized for the target format first, and the converter then writes into it.
int DecoderBMP::convert(const uint8_t* native, UniImgBuffer* buffer, int pixelFormat) {
    const int from = getNativePixelFormat();
    const int w = m_width, h = m_height;
    bool ok = buffer->setFormat(w, h, pixelFormat);
    uint8_t* out = buffer->getData();
    // With no pixels nothing is converted. This succeeds only from RGB24, or from RGB32 to any
    // target except I420A.
    if (ok && (w == 0 || h == 0)) {
        ok = from == PixelFormat::RGB24 || (from == PixelFormat::RGB32 && pixelFormat != PixelFormat::I420A);
    } else if (ok) {
        if (from == PixelFormat::RGB32 && pixelFormat == PixelFormat::RGB24) {
            ok = PixelFormatConverter::rgb32ToRgb24(native, out, w, h) == 1;
        } else if (from == PixelFormat::RGB32 && pixelFormat == PixelFormat::I420) {
            // The converter's answer is not checked here, so ok keeps the result of setFormat.
            PixelFormatConverter::rgb32ToI420(native, out, w, h, false);  // answers 0 by design
        } else if (from == PixelFormat::RGB24 && pixelFormat == PixelFormat::RGB32) {
            ok = PixelFormatConverter::rgb24ToRgb32(native, out, w, h, 255, 1) == 1;
        } else if (from == PixelFormat::RGB24 && pixelFormat == PixelFormat::I420) {
            ok = PixelFormatConverter::rgb24ToI420(native, out, w, h) == 1;
        } else if (from == PixelFormat::RGB24 && pixelFormat == PixelFormat::I420A) {
            ok = PixelFormatConverter::rgb24ToI420(native, out, w, h) == 1;
            const int i420 = getFrameBufferSize(PixelFormat::I420, w, h);
            const int all = getFrameBufferSize(PixelFormat::I420A, w, h);
            // The part past the I420 planes is the alpha plane, filled with 255 (opaque) because a
            // bitmap has no alpha.
            if (ok && all > i420) std::memset(out + i420, 255, static_cast<size_t>(all - i420));
        } else {
            // Other pairs fail, such as every RGB16 source and RGB32 to I420A.
            ok = false;
        }
    }
    if (ok) return FRAME_PICTURE;
    m_logger->error("Color space conversion from %s to %s failed", PixelFormat::getName(from),
                    PixelFormat::getName(pixelFormat));
    return FRAME_BAD_FORMAT;
}
