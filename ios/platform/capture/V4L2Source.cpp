// A real camera through V4L2, built only with VORLIX_V4L2 (CI has no camera).
#ifdef VORLIX_V4L2

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ios/platform/capture/FrameSource.h"

namespace {

// Buffers asked of the driver; it may grant another count, and fewer than 2 makes open fail.
constexpr int kBuffers = 4;
// How long render waits for a filled buffer before it gives up on the frame.
constexpr int kFrameWaitMs = 1000;

// Retries an ioctl that a signal interrupted (EINTR), so only a real failure returns below 0.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

class V4L2Source : public FrameSource {
public:
    // Stops streaming before unmapping, then closes the fd; this also cleans up after a failed
    // open, since every attempted map is recorded and a failed one is stored as MAP_FAILED and
    // skipped.
    ~V4L2Source() override {
        if (m_streaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(m_fd, VIDIOC_STREAMOFF, &type);
        }
        for (auto& b : m_maps)
            if (b.start != MAP_FAILED) munmap(b.start, b.length);
        if (m_fd >= 0) close(m_fd);
    }

    // Opens the node non-blocking, checks that it can capture and stream, asks for NV12 at the
    // given size, maps and queues each buffer the driver grants, then starts streaming; any
    // failure returns false and leaves cleanup to the destructor.
    bool open(const std::string& node, int width, int height) {
        m_fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) return false;
        v4l2_capability cap{};
        if (xioctl(m_fd, VIDIOC_QUERYCAP, &cap) < 0 || !(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE) ||
            !(cap.capabilities & V4L2_CAP_STREAMING))
            return false;
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = static_cast<uint32_t>(width);
        fmt.fmt.pix.height = static_cast<uint32_t>(height);
        fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_NV12;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        // The driver may pick another size; another pixel format is refused.
        if (xioctl(m_fd, VIDIOC_S_FMT, &fmt) < 0 || fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_NV12) return false;
        m_width = static_cast<int>(fmt.fmt.pix.width);
        m_height = static_cast<int>(fmt.fmt.pix.height);
        // A bytesperline of 0 means packed rows, so the stride is then the width.
        m_stride = static_cast<int>(fmt.fmt.pix.bytesperline ? fmt.fmt.pix.bytesperline : fmt.fmt.pix.width);
        if (m_width <= 0 || m_height <= 0 || m_width > Y4MHeader::kMaxSide || m_height > Y4MHeader::kMaxSide ||
            m_stride < m_width)
            return false;
        v4l2_requestbuffers req{};
        req.count = kBuffers;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_fd, VIDIOC_REQBUFS, &req) < 0 || req.count < 2) return false;
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (xioctl(m_fd, VIDIOC_QUERYBUF, &buf) < 0) return false;
            void* p = mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, buf.m.offset);
            // Recorded before the check so the destructor unmaps every map that did succeed.
            m_maps.push_back({p, buf.length});
            if (p == MAP_FAILED || xioctl(m_fd, VIDIOC_QBUF, &buf) < 0) return false;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        m_streaming = xioctl(m_fd, VIDIOC_STREAMON, &type) == 0;
        return m_streaming;
    }

    bool nativeSize(int& width, int& height) const override {
        width = m_width, height = m_height;
        return true;
    }

    // Waits up to kFrameWaitMs for a filled buffer, dequeues it, copies both planes row by row at
    // out's own stride, and requeues the buffer; the time argument is unused.
    bool render(PixelBuffer& out, uint64_t) override {
        // There is no scaling: out must have exactly the negotiated size.
        if (out.width() != m_width || out.height() != m_height) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, kFrameWaitMs) <= 0) return false;
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_fd, VIDIOC_DQBUF, &buf) < 0) return false;
        bool ok = false;
        // For example, 640x480 at stride 640 needs 460800 bytes: 480 Y rows, then 240 CbCr rows.
        const size_t need = static_cast<size_t>(m_stride) * m_height * 3 / 2;
        // A short buffer (a driver's error) is dropped, never read past.
        if (buf.index < m_maps.size() && buf.bytesused >= need && m_maps[buf.index].length >= need) {
            const auto* src = static_cast<const uint8_t*>(m_maps[buf.index].start);
            const int s = out.bytesPerRow(0);
            for (int r = 0; r < m_height; ++r)
                std::memcpy(out.baseAddress(0) + static_cast<size_t>(r) * s, src + static_cast<size_t>(r) * m_stride,
                            static_cast<size_t>(m_width));
            src += static_cast<size_t>(m_stride) * m_height;
            // CbCr rows are half as many as Y rows, but each one holds width bytes of interleaved
            // pairs.
            for (int r = 0; r < m_height / 2; ++r)
                std::memcpy(out.baseAddress(1) + static_cast<size_t>(r) * s, src + static_cast<size_t>(r) * m_stride,
                            static_cast<size_t>(m_width));
            ok = true;
        }
        // Requeued even when the frame was dropped, so the driver never runs short of buffers to
        // fill.
        xioctl(m_fd, VIDIOC_QBUF, &buf);
        return ok;
    }

private:
    struct Map {
        void* start;
        size_t length;
    };
    int m_fd = -1;
    int m_width = 0, m_height = 0, m_stride = 0;
    bool m_streaming = false;
    std::vector<Map> m_maps;
};

}  // namespace

// Returns null when any step of open fails; the partly set-up source is destroyed on return, which
// closes whatever it opened.
std::unique_ptr<FrameSource> openV4L2Source(const std::string& node, int width, int height) {
    auto source = std::make_unique<V4L2Source>();
    if (!source->open(node, width, height)) return nullptr;
    return source;
}

#endif
