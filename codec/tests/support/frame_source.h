#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>
#include <mutex>
#include <utility>

#include "codec/picture/FrameProducer.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"
#include "h264_streams.h"

namespace h264_test {

// A picture source for encoder tests: moving test pictures of the size it
// reports, a hook before each picture (index from 0) and a limit after
// which it answers -1 and calls onExhausted.
class TestFrameSource : public FrameProducer {
public:
    TestFrameSource(int w, int h) : m_width(w), m_height(h) {}

    int getSupportedPixelFormats() override { return PixelFormat::I420; }
    int getWidth() override { return m_width; }
    int getHeight() override { return m_height; }

    int getFrame(UniImgBuffer* buffer, int format) override {
        if (format != PixelFormat::I420) return -5;
        const int index = m_served;
        if (limit > 0 && index >= limit) {
            if (onExhausted) onExhausted();
            return -1;
        }
        if (beforeFrame) beforeFrame(index);
        const Bytes& pic = pictureFor(m_width, m_height, index);
        if (!buffer->setFormat(m_width, m_height, PixelFormat::I420)) return -1;
        std::memcpy(buffer->getData(), pic.data(), pic.size());
        ++m_served;
        return 1;
    }

    void setSize(int w, int h) {
        m_width = w;
        m_height = h;
    }
    int served() const { return m_served; }

    // The picture the source gives at index for a size (8 distinct ones).
    static const Bytes& pictureFor(int w, int h, int index) {
        static std::mutex mutex;
        static std::map<std::tuple<int, int, int>, Bytes> cache;
        std::lock_guard<std::mutex> g(mutex);
        Bytes& p = cache[{w, h, index % 8}];
        if (p.empty()) p = makeI420(w, h, index % 8);
        return p;
    }

    int limit = 0;
    std::function<void(int)> beforeFrame;
    std::function<void()> onExhausted;

private:
    std::atomic<int> m_width, m_height;
    std::atomic<int> m_served{0};
};

}  // namespace h264_test
