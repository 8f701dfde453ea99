/*
 * Parses a RIFF/WAVE header from a Reader at construction, then serves the data chunk's bytes
 * through read and seek. parseHeader walks the chunks with readFully and skip, which advance
 * m_offset, the decoder's own count of source bytes. It records m_dataStart and m_dataEnd and
 * leaves the source at the start of the data. Later calls check m_source, which fail clears, so a
 * decoder whose header failed reads nothing.
 */
#include "codec/audio/DecoderWAV.h"

#include <cstring>

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

DecoderWAV::DecoderWAV(Reader* source) : DecoderAudio(CodecClass::WAV) {
    // With no source, only the error is set; the format stays -1 and m_source stays empty.
    if (!source) {
        m_lastError = OPEN_ERROR;
        return;
    }
    m_source = UniRef<Reader>::retain(source);
    if (source->getLastError() < 0) {
        fail(source->getLastError());
        return;
    }
    const int r = parseHeader();
    if (r < 0) fail(r);
}

DecoderWAV::~DecoderWAV() = default;

void DecoderWAV::fail(int code) {
    m_lastError = code;
    // Resets the format to unknown and empties the data range, so getSize answers 0 and
    // hasPosition answers false.
    m_channels = m_bits = -1;
    m_sampleRate = -1;
    m_dataStart = m_position = 0;
    m_dataEnd = -1;
    m_source.reset();
}

int DecoderWAV::readFully(void* buffer, int n) {
    int got = 0;
    while (got < n) {
        const int r = m_source->read(static_cast<uint8_t*>(buffer) + got, n - got);
        // A 0 read counts as the end; m_offset moves only once all n bytes have arrived.
        if (r == 0 || r == END_OF_FILE) return END_OF_FILE;
        if (r < 0) return r;
        got += r;
    }
    m_offset += n;
    return n;
}

int64_t DecoderWAV::remaining() {
    const int64_t size = m_source->getSize();
    return size < 0 ? -1 : size - m_offset;
}

int DecoderWAV::skip(int64_t n) {
    if (n <= 0) return 0;
    if (m_source->canSeek()) {
        // Seeks to an absolute source offset computed from m_offset, which the decoder tracks
        // itself.
        const int64_t r = m_source->seek(m_offset + n, 0);
        if (r < 0) return static_cast<int>(r);
        m_offset += n;
        return 0;
    }
    uint8_t scratch[512];
    while (n > 0) {
        const int step = n > int64_t(sizeof scratch) ? int(sizeof scratch) : int(n);
        const int r = readFully(scratch, step);
        if (r < 0) return r;
        n -= step;
    }
    return 0;
}

int DecoderWAV::parseHeader() {
    uint8_t b[16];
    int r = readFully(b, 4);
    if (r < 0) return r;
    if (std::memcmp(b, "RIFF", 4) != 0) return INVALID_CONTENT;
    if ((r = readFully(b, 8)) < 0) return r;
    if (std::memcmp(b + 4, "WAVE", 4) != 0) return INVALID_CONTENT;
    // The RIFF size counts from byte 8, so a size of 36 gives riffEnd 44.
    const int64_t riffEnd = 8 + int64_t(le32(b));

    bool haveFmt = false, haveData = false;
    // The walk stops once both chunks are known, so when fmt comes first the data chunk is not
    // skipped and the source sits at its first byte.
    while (!(haveFmt && haveData) && m_offset < riffEnd) {
        if ((r = readFully(b, 8)) < 0) break;  // the walk ends with the source
        const int64_t length = le32(b + 4);
        // A chunk claiming more than the source holds is not a WAVE file we
        // can trust (an unknown size is checked by the reads themselves).
        const int64_t left = remaining();
        if (left >= 0 && length > left) return INVALID_CONTENT;
        if (std::memcmp(b, "fmt ", 4) == 0) {
            if (haveFmt || length < 16) return INVALID_CONTENT;
            haveFmt = true;
            uint8_t f[16];
            if ((r = readFully(f, 16)) < 0) return r;
            // Fields of the 16-byte fmt body: format tag at 0, channels at 2, sample rate at 4,
            // bits per sample at 14.
            if (le16(f) != 1) return INVALID_CONTENT;  // PCM only
            m_channels = static_cast<int16_t>(le16(f + 2));
            m_sampleRate = static_cast<int32_t>(le32(f + 4));
            m_bits = static_cast<int16_t>(le16(f + 14));
            // Skips the rest of a longer fmt chunk plus its pad: a length of 18 skips 2, and a
            // length of 17 also skips 2.
            if ((r = skip(length - 16 + (length & 1))) < 0) return r;
        } else if (std::memcmp(b, "data", 4) == 0) {
            if (haveData) return INVALID_CONTENT;
            haveData = true;
            m_dataStart = m_position = m_offset;
            m_dataEnd = m_dataStart + length;
            if (!haveFmt) {
                // The format comes later: only a seekable source can come back.
                if (!m_source->canSeek()) return INVALID_CONTENT;
                if ((r = skip(length + (length & 1))) < 0) return r;
            }
        } else {
            // RIFF pads odd chunks to a whole word.
            if ((r = skip(length + (length & 1))) < 0) return r;
        }
    }
    // A source error other than END_OF_FILE takes priority over a missing chunk.
    if (m_source->getLastError() < 0 && m_source->getLastError() != END_OF_FILE) return m_source->getLastError();
    if (!haveFmt || !haveData) return INVALID_CONTENT;
    // Brings a seekable source back to the samples, which is needed when data came before fmt.
    if (m_source->canSeek()) {
        const int64_t s = m_source->seek(m_dataStart, 0);
        if (s < 0) return static_cast<int>(s);
    }
    return 0;
}

int DecoderWAV::getInputFrameSize(const uint8_t*) { return -1; }
int DecoderWAV::getOutputFrameSize() { return -1; }
int DecoderWAV::decode(const uint8_t*, int, uint8_t*, int) { return -1; }

int DecoderWAV::decodeFrame(const uint8_t* in, uint8_t* out, int) {
    if (in && out) std::memcpy(out, in, 16);
    return 16;
}

bool DecoderWAV::canSeek() { return m_source && m_source->canSeek(); }

int64_t DecoderWAV::seek(int64_t offset, int whence) {
    if (!m_source || !m_source->canSeek()) return -1;
    int64_t target;
    switch (whence) {
        // whence 0, 1 and 2 count from the data start, the current position and the data end; with
        // data at 44 to 1044, seek(-100, 2) moves to 944 and answers 900.
        case 0: target = m_dataStart + offset; break;
        case 1: target = m_position + offset; break;
        case 2: target = m_dataEnd + offset; break;
        default: return -1;
    }
    // Targets outside the data chunk are refused before the source moves; the data end itself is
    // allowed.
    if (target < m_dataStart || target > m_dataEnd) return -1;
    const int64_t r = m_source->seek(target, 0);
    if (r < 0) {
        m_lastError = m_source->getLastError() < 0 ? m_source->getLastError() : static_cast<int>(r);
        return m_lastError;
    }
    m_position = target;
    return m_position - m_dataStart;
}

int DecoderWAV::read(void* buffer, int length) {
    if (!m_source) return -1;
    if (m_position >= m_dataEnd) {
        m_lastError = END_OF_FILE;
        return END_OF_FILE;
    }
    // This check comes after the end test, so END_OF_FILE is reported at the end even for an empty
    // request.
    if (length <= 0 || !buffer) return 0;
    const int64_t left = m_dataEnd - m_position;
    // Clamped to the bytes left in the data chunk; the source may still return fewer.
    if (length > left) length = static_cast<int>(left);
    const int r = m_source->read(buffer, length);
    if (r < 0) {
        m_lastError = r;
        return r;
    }
    m_position += r;
    return r;
}

int64_t DecoderWAV::getSize() { return m_dataEnd < 0 ? 0 : m_dataEnd - m_dataStart; }

int64_t DecoderWAV::getPosition() {
    // Bytes per frame round bits up to whole bytes: 2 channels of 16 bits give 4, so 176400 bytes
    // at 44100 Hz come to 1000 ms.
    const int frameBytes = m_channels > 0 && m_bits > 0 ? m_channels * ((m_bits + 7) / 8) : 0;
    if (m_sampleRate <= 0 || frameBytes == 0) return 0;
    return (m_position - m_dataStart) / frameBytes * 1000 / m_sampleRate;
}
