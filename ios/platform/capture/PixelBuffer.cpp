/*
 * Lays one NV12 picture out in a single vector: the Y plane of stride times height bytes, then the
 * CbCr plane of half as many bytes. For example, 352x288 at stride 384 takes 165888 bytes.
 * baseAddress finds each plane by its offset from the start, and the const overload reuses it.
 */
#include "ios/platform/capture/PixelBuffer.h"

#include <algorithm>

PixelBuffer::PixelBuffer(int width, int height, int bytesPerRow)
    : m_width(width > 0 ? width & ~1 : 0),
      m_height(height > 0 ? height & ~1 : 0),
      m_stride(bytesPerRow > m_width ? bytesPerRow : m_width),
      m_bytes(static_cast<size_t>(m_stride) * m_height * 3 / 2) {
    // Padding reads as black, never as stale memory.
    const size_t luma = static_cast<size_t>(m_stride) * m_height;
    // 16 is video-range black luma and 128 is neutral chroma, for both the picture and its
    // padding.
    std::fill(m_bytes.begin(), m_bytes.begin() + static_cast<ptrdiff_t>(luma), 16);
    std::fill(m_bytes.begin() + static_cast<ptrdiff_t>(luma), m_bytes.end(), 128);
}

uint8_t* PixelBuffer::baseAddress(int plane) {
    if (plane == 0) return m_bytes.data();
    if (plane == 1) return m_bytes.data() + static_cast<size_t>(m_stride) * m_height;
    return nullptr;
}

const uint8_t* PixelBuffer::baseAddress(int plane) const {
    return const_cast<PixelBuffer*>(this)->baseAddress(plane);
}
