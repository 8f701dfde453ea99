/*
 * Decodes G.722.1 Annex C frames in two ways: from packets through decode, or by pulling them from
 * the held Reader through read. Both paths end in decodeFrame, which may swap byte pairs, packs
 * the bytes into big-endian 16-bit words and passes them to the core. decode adds byte-order
 * detection and concealment for each frame. read keeps one decoded frame in m_pcm and hands it out
 * across calls using m_pcmOffset and m_pcmLength.
 */
#include "codec/audio/DecoderG7221C.h"

#include <algorithm>
#include <cstring>

#include "base/logging/UniLogger.h"

DecoderG7221C::DecoderG7221C(Reader* source, int bitRate, int byteSwap)
    : DecoderG7221C(source, bitRate, byteSwap, G7221FrameCore::create(kFrameSamples)) {}

DecoderG7221C::DecoderG7221C(Reader* source, int bitRate, int byteSwap, std::unique_ptr<G7221FrameCore> core)
    : CodecG7221C(bitRate, byteSwap),
      DecoderAudioByteOrderDependent(CodecClass::G7221C),
      m_source(UniRef<Reader>::retain(source)),
      m_core(std::move(core)) {}

DecoderG7221C::~DecoderG7221C() = default;

int DecoderG7221C::getInputFrameSize(const uint8_t*) { return getFrameBytes(); }

int DecoderG7221C::decodeFrame(const uint8_t* in, uint8_t* out, int flags) {
    const int n = getFrameBytes();
    const uint8_t* frame = in;
    // With swapping on, the pairs go into m_scratch, so the caller's buffer is left as it is; the
    // length is clamped to the scratch size, and an oversized n is refused just below.
    if (m_byteSwap && in && n > 0) {
        swapPairs(in, m_scratch, std::min(n, kScratchBytes));
        frame = m_scratch;
    }
    // A null frame is fed to the core as all 0xFF bytes; the core hears that it is erased only
    // through flags.
    if (!in) {
        std::memset(m_scratch, 0xFF, sizeof m_scratch);
        frame = m_scratch;
    }
    if (n < 1 || n > kScratchBytes || !m_core || !out) return ERROR_BAD_FRAME;

    int16_t words[G7221FrameCore::kMaxWords];
    // Pairs become big-endian words: bytes 0x12 and 0x34 give 0x1234, and 120 bytes give 60 words
    // and 960 bits.
    for (int i = 0; i < n / 2; ++i) words[i] = static_cast<int16_t>(frame[2 * i] << 8 | frame[2 * i + 1]);
    int16_t pcm[kFrameSamples];
    const bool clean = m_core->decode(words, n * 8, G7221FrameCore::kRegions14k, flags != 0, pcm);
    // A frame the core does not call clean is refused unless it was marked lost, and out stays
    // unwritten; with flags set, the samples are copied whatever the core answers.
    if (!clean && flags == 0) return ERROR_BAD_FRAME;
    std::memcpy(out, pcm, sizeof pcm);
    return kOutputBytes;
}

int DecoderG7221C::decode(const uint8_t* in, int inLength, uint8_t* out, int outCapacity) {
    if (!in || !out) return ERROR_NULL_BUFFER;
    int written = 0;  // bytes
    int consumed = 0;
    // Stops at the end of the packet or when out lacks 1280 bytes of room; with 120-byte frames,
    // 240 bytes in and 2560 of room give two frames and 2560 bytes.
    while (consumed < inLength && outCapacity - written >= kOutputBytes) {
        // A frame size the bit rate does not give, or a frame running past
        // the packet, ends it.
        const int n = getInputFrameSize(in + consumed);
        if (n < 1 || n > inLength - consumed) break;
        uint8_t* frameOut = out + written;
        bool frameError = false;
        if (decodeWithByteOrderDetection(in + consumed, frameOut, &frameError))
            m_logger->warn("Heuristics detected incorrect G.722.1C byte-order. Switching dec+enc to: %s.",
                           getByteSwap() ? "SWAPPED" : "STANDARD");
        // When the detection left none of this frame's samples in out, a concealed frame takes its
        // place, and silence if concealment fails, so every counted frame is filled.
        if (!lastPacketWrittenToOut() && decodeFrame(nullptr, frameOut, FLAG_CONCEAL) != kOutputBytes)
            std::memset(frameOut, 0, kOutputBytes);
        consumed += n;
        written += kOutputBytes;
    }
    return written;
}

bool DecoderG7221C::fetchFrame() {
    const int n = getFrameBytes();
    if (n < 1 || n > kScratchBytes) {
        m_lastError = INVALID_CONTENT;
        return false;
    }
    uint8_t frame[kScratchBytes];
    int got = 0;
    while (got < n) {
        const int r = m_source->read(frame + got, n - got);
        if (r <= 0) {
            const int e = m_source->getLastError();
            // A negative read is passed on as it is; a 0 read takes the source's error, or
            // END_OF_FILE when the source has none.
            m_lastError = r < 0 ? r : e != NO_ERROR ? e : END_OF_FILE;
            return false;
        }
        got += r;
    }
    if (decodeFrame(frame, m_pcm, 0) != kOutputBytes) {
        m_lastError = INVALID_CONTENT;
        return false;
    }
    ++m_framesDecoded;
    m_pcmOffset = 0;
    m_pcmLength = kOutputBytes;
    return true;
}

int DecoderG7221C::read(void* buffer, int length) {
    if (!buffer || length < 0) return ERROR_NULL_BUFFER;
    if (!m_source) return -1;
    auto* dst = static_cast<uint8_t*>(buffer);
    int produced = 0;
    while (produced < length) {
        if (m_pcmOffset >= m_pcmLength && !fetchFrame()) break;
        const int take = std::min(length - produced, m_pcmLength - m_pcmOffset);
        std::memcpy(dst + produced, m_pcm + m_pcmOffset, static_cast<size_t>(take));
        produced += take;
        m_pcmOffset += take;
    }
    // Bytes already copied win over an error; a request of 0 answers 0.
    return produced > 0 || length == 0 ? produced : m_lastError;
}

int64_t DecoderG7221C::getPosition() {
    if (m_source && m_source->hasPosition()) return m_source->getPosition();
    // Without a source position, counts 20 ms per frame from the start of the last frame: after 3
    // frames, 40.
    return m_framesDecoded > 0 ? static_cast<int64_t>(m_framesDecoded - 1) * 20 : 0;
}

bool DecoderG7221C::readSample(int16_t* sample) {
    int16_t s = 0;
    if (read(&s, 2) < 2) return false;
    if (sample) *sample = s;
    return true;
}
