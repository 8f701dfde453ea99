#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A bi-planar 4:2:0 video-range picture (NV12, "420v"): plane 0 is Y, plane
// 1 the interleaved CbCr pairs at half height. Both planes share the
// bytes-per-row, which may exceed the width (row padding, as a camera's
// buffers have). The base address is to be locked while it is read.
class PixelBuffer {
public:
    static constexpr uint32_t kFormat420v = 0x34323076;  // '420v'

    // bytesPerRow below width (or 0) means packed rows. Width and height
    // are made even.
    PixelBuffer(int width, int height, int bytesPerRow = 0);

    int width() const { return m_width; }
    int height() const { return m_height; }
    uint32_t pixelFormat() const { return kFormat420v; }
    int bytesPerRow(int plane) const { return plane == 0 || plane == 1 ? m_stride : 0; }
    int planeHeight(int plane) const { return plane == 0 ? m_height : plane == 1 ? m_height / 2 : 0; }
    // Null for another plane.
    uint8_t* baseAddress(int plane);
    const uint8_t* baseAddress(int plane) const;

    void lockBaseAddress() { ++m_locks; }
    void unlockBaseAddress() { --m_locks; }
    int lockCount() const { return m_locks; }

    // Every byte of both planes, padding included.
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    int m_width;
    int m_height;
    int m_stride;
    int m_locks = 0;
    std::vector<uint8_t> m_bytes;
};
