/*
 * Builds sounds in memory in three ways: an empty block sized for a count of frames, a block
 * filled from an AudioProducer and grown as it fills, or a converted copy of another UniWav. The
 * block lives in m_block and is shared out with an added reference through getBuffer. clone and
 * the conversions each return a new UniWav.
 */
#include "codec/audio/UniWav.h"

#include <cstring>

#include "codec/audio/AudioProducer.h"

namespace {

constexpr int kFirstBlock = 65536;
constexpr int kGrowStep = 65535;

}  // namespace

UniWav::UniWav(int sampleCount, int sampleRate, int channels, int bitsPerSample)
    : m_sampleRate(sampleRate), m_channels(channels), m_bits(bitsPerSample) {
    // Frames times channels times bits, then divided into bytes: 8000 frames of 16-bit stereo give
    // 32000 bytes; a result of 0 or one above INT32_MAX leaves no block.
    const int64_t bytes = int64_t(sampleCount) * channels * bitsPerSample / 8;
    if (bytes >= 1 && bytes <= INT32_MAX) {
        auto* b = new UniBuffer(static_cast<int>(bytes));
        // The buffer is kept only when it reports a nonzero size; otherwise its reference is
        // dropped.
        if (b->getSize() > 0) m_block = UniRef<UniBuffer>::adopt(b);
        else b->release();
    }
}

UniWav::UniWav(AudioProducer* producer, int sampleCount) : m_sampleRate(-1), m_channels(-1), m_bits(-1) {
    if (!producer) return;
    m_sampleRate = producer->getSampleRate();
    m_channels = producer->getChannels();
    m_bits = producer->getBitsPerSample();
    int64_t wanted = -1;
    if (sampleCount >= 0) wanted = int64_t(sampleCount) * m_bits * m_channels / 8;
    // A sampleCount of 0 asks for no bytes, so no block is made, but the format is still taken
    // from the producer.
    if (wanted == 0) return;
    auto* b = new UniBuffer(kFirstBlock);
    int filled = 0;
    while (b->getSize() > 0) {
        // A full block grows by 65535 bytes; a failed grow ends reading with what is already held.
        if (filled == b->getSize() && !b->setSize(b->getSize() + kGrowStep)) break;
        int room = b->getSize() - filled;
        // Reads are capped at the bytes still wanted: with 100000 wanted, the read after growing
        // to 131071 asks for 34464.
        if (wanted >= 0 && wanted - filled < room) room = static_cast<int>(wanted - filled);
        const int r = producer->read(b->getData() + filled, room);
        if (r <= 0) break;
        filled += r;
        if (wanted >= 0 && filled >= wanted) break;
    }
    // Trimmed to the bytes read; if nothing was read, there is no block.
    if (filled > 0 && b->setSize(filled)) m_block = UniRef<UniBuffer>::adopt(b);
    else b->release();
}

UniWav::UniWav(int sampleRate, int channels, int bits, UniRef<UniBuffer> block)
    : m_sampleRate(sampleRate), m_channels(channels), m_bits(bits), m_block(std::move(block)) {}

UniWav::~UniWav() = default;

bool UniWav::isValid() const { return m_block && m_channels != -1 && m_bits != -1; }

UniBuffer* UniWav::getBuffer() const {
    if (m_block) m_block->addRef();
    return m_block.get();
}

uint8_t* UniWav::getData() const { return m_block ? m_block->getData() : nullptr; }
int UniWav::getDataSize() const { return m_block ? m_block->getSize() : 0; }

int UniWav::getNumSamples() const {
    if (!m_block || m_channels <= 0 || m_bits <= 0) return 0;
    return static_cast<int>(int64_t(m_block->getSize()) * 8 / m_channels / m_bits);
}

UniWav* UniWav::clone() const {
    UniRef<UniBuffer> copy;
    if (m_block) copy = UniRef<UniBuffer>::adopt(new UniBuffer(m_block->getData(), m_block->getSize()));
    return new UniWav(m_sampleRate, m_channels, m_bits, std::move(copy));
}

UniWav* UniWav::toMono() const {
    if (!isValid()) return nullptr;
    if (m_channels == 1) return clone();
    if (m_channels != 2 || m_bits != 16) return nullptr;
    const int frames = getNumSamples();
    auto* mono = new UniWav(frames, m_sampleRate, 1, 16);
    const auto* in = reinterpret_cast<const int16_t*>(m_block->getData());
    auto* out = reinterpret_cast<int16_t*>(mono->getData());
    // The sum is taken in int, so it cannot overflow, and the division truncates toward zero: -3
    // and 0 give -1; a mono buffer without data leaves out null and skips the loop.
    for (int i = 0; i < frames && out; ++i) out[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) / 2);
    return mono;
}

UniWav* UniWav::to16Bit() const {
    if (!isValid()) return nullptr;
    if (m_bits == 16) return clone();
    if (m_bits != 8) return nullptr;
    const int count = m_block->getSize();
    auto* wide = new UniWav(m_sampleRate, m_channels, 16, UniRef<UniBuffer>::adopt(new UniBuffer(count * 2)));
    const uint8_t* in = m_block->getData();
    auto* out = reinterpret_cast<int16_t*>(wide->getData());
    // Scaling and flipping the sign bit turns unsigned 8-bit into signed 16-bit: 0 gives -32768,
    // 128 gives 0 and 255 gives 32512.
    for (int i = 0; i < count && out; ++i) out[i] = static_cast<int16_t>(static_cast<uint16_t>(in[i] * 256 + 0x8000));
    return wide;
}
