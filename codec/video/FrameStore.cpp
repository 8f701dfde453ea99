/*
 * Holds H.261 picture planes. ImgMem owns a zeroed byte plane, and ImgComponent addresses 8x8
 * blocks in one plane, reading, writing or predicting them with bounds checks. Frame sizes its
 * planes from an image type's geometry. FrameStore copies that geometry to keep a picture and
 * export it as consecutive planes. setBlock must run before any block call, since those calls use
 * the position it stores.
 */
#include "codec/video/FrameStore.h"

#include <algorithm>
#include <cstring>

#include "codec/h261/CodecH261QZ.h"
#include "codec/h261/H261Transform.h"

// --- ImgMem ---

ImgMem::ImgMem(int width, int height)
    : m_width(width), m_height(height), m_length(width * height), m_data(new uint8_t[size_t(m_length)]()) {}

ImgMem::~ImgMem() = default;

// --- ImgComponent ---

ImgComponent::ImgComponent(int width, int height, int factor)
    : m_factor(factor), m_width(width), m_height(height), m_mem(width, height) {}

ImgComponent::~ImgComponent() = default;

// The factor is the number of blocks per macroblock side: 2 for luma and 1 for chroma, as the
// creators pass it. The block offset is added within the macroblock.
void ImgComponent::setBlock(int imageType, int gobIndex, int mbIndex, int blockX, int blockY) {
    int col = 0, row = 0;
    CodecH261QZ::macroblockPlace(imageType, gobIndex, mbIndex, col, row);
    m_x = col * m_factor + blockX;
    m_y = row * m_factor + blockY;
}

// m_x and m_y are in block units. The block's last byte lies 7 rows and 7 columns past its first.
// For example, on a 176-wide plane of 25344 bytes, block (21, 17) starts at 24104 and ends at
// exactly 25344.
bool ImgComponent::blockFits() const noexcept {
    if (m_x < 0 || m_y < 0) return false;
    const int64_t first = int64_t(8) * m_x + int64_t(8) * m_y * m_width;
    return first + 7 * int64_t(m_width) + 8 <= m_mem.length();
}

bool ImgComponent::readBlock(int16_t out[64]) const {
    if (!blockFits()) return false;
    const uint8_t* p = m_mem.data() + 8 * m_x + 8 * m_y * m_width;
    for (int y = 0; y < 8; ++y, p += m_width)
        for (int x = 0; x < 8; ++x) out[y * 8 + x] = p[x];
    return true;
}

bool ImgComponent::writeBlock(const int16_t in[64]) {
    if (!blockFits()) return false;
    uint8_t* p = m_mem.data() + 8 * m_x + 8 * m_y * m_width;
    for (int y = 0; y < 8; ++y, p += m_width)
        for (int x = 0; x < 8; ++x) {
            const int v = in[y * 8 + x];
            // Values are clamped to 0..255, because the sums from addPrediction can leave that
            // range.
            p[x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    return true;
}

// dx and dy are pixel offsets from this block's top-left corner in the reference plane.
bool ImgComponent::prediction(const ImgComponent& ref, int dx, int dy, bool filter, uint8_t out[64]) const {
    // The whole displaced block must lie inside the reference: a vector from
    // a damaged stream must never reach before or past the plane.
    const int px = 8 * m_x + dx;
    const int py = 8 * m_y + dy;
    if (px < 0 || py < 0 || px + 8 > ref.m_width || py + 8 > ref.m_height) return false;
    const uint8_t* p = ref.m_mem.data() + px + py * ref.m_width;
    uint8_t raw[64];
    uint8_t* dst = filter ? raw : out;
    for (int y = 0; y < 8; ++y, p += ref.m_width) std::memcpy(dst + y * 8, p, 8);
    // When filtering is asked for, the copy goes to a scratch block and the filtered result goes
    // to out.
    if (filter) h261::loopFilter(raw, out);
    return true;
}

bool ImgComponent::addPrediction(int16_t blk[64], const ImgComponent& ref, int dx, int dy, bool filter) const {
    uint8_t pred[64];
    if (!prediction(ref, dx, dy, filter, pred)) return false;
    // The sum is not clamped; writeBlock clamps it when the block is stored.
    for (int i = 0; i < 64; ++i) blk[i] = int16_t(blk[i] + pred[i]);
    return true;
}

bool ImgComponent::subtractPrediction(int16_t blk[64], const ImgComponent& ref, int dx, int dy,
                                      bool filter) const {
    uint8_t pred[64];
    if (!prediction(ref, dx, dy, filter, pred)) return false;
    for (int i = 0; i < 64; ++i) blk[i] = int16_t(blk[i] - pred[i]);
    return true;
}

// --- Frame ---

Frame::Frame() = default;
Frame::~Frame() = default;

// An unknown image type leaves the frame empty and returns false.
bool Frame::createComponents(int imageType) {
    int w = 0, h = 0, gobs = 0;
    if (!CodecH261QZ::imageTypeGeometry(imageType, w, h, gobs)) {
        dropComponents();
        return false;
    }
    for (int i = 0; i < kComponents; ++i) {
        // Component 0 has full size, and every other component has half the width and height.
        m_width[i] = i == 0 ? w : w / 2;
        m_height[i] = i == 0 ? h : h / 2;
        m_comp[i] = std::make_unique<ImgComponent>(m_width[i], m_height[i], i == 0 ? 2 : 1);
    }
    return true;
}

void Frame::dropComponents() {
    for (int i = 0; i < kComponents; ++i) {
        m_comp[i].reset();
        m_width[i] = m_height[i] = 0;
    }
}

// --- FrameStore ---

FrameStore::FrameStore() = default;
FrameStore::~FrameStore() = default;

// A frame without components empties the store too, so the two never disagree on geometry.
bool FrameStore::createComponents(const Frame& geometry) {
    if (!geometry.hasComponents()) {
        dropComponents();
        return false;
    }
    for (int i = 0; i < kComponents; ++i)
        m_comp[i] = std::make_unique<ImgComponent>(geometry.width(i), geometry.height(i), i == 0 ? 2 : 1);
    return true;
}

void FrameStore::dropComponents() {
    for (auto& c : m_comp) c.reset();
}

// Zeroes the planes in place, keeping their sizes.
void FrameStore::clear() {
    for (auto& c : m_comp)
        if (c) std::memset(c->mem().data(), 0, size_t(c->mem().length()));
}

void FrameStore::copyFrom(const Frame& frame) {
    for (int i = 0; i < kComponents; ++i) {
        const ImgComponent* src = frame.component(i);
        if (!m_comp[i] || !src) continue;
        // Only the overlapping bytes are copied, so planes of different sizes never overrun each
        // other.
        const int n = std::min(m_comp[i]->mem().length(), src->mem().length());
        std::memcpy(m_comp[i]->mem().data(), src->mem().data(), size_t(n));
    }
}

// Writes the planes back to back in component order and returns their total size. It returns -1
// with nothing written when there are no components, dst is null, or the total exceeds capacity.
int FrameStore::toI420(uint8_t* dst, int capacity) const {
    if (!hasComponents() || !dst) return -1;
    int total = 0;
    for (const auto& c : m_comp) total += c->mem().length();
    if (total > capacity) return -1;
    int at = 0;
    for (const auto& c : m_comp) {
        std::memcpy(dst + at, c->mem().data(), size_t(c->mem().length()));
        at += c->mem().length();
    }
    return total;
}
