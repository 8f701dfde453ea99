#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "engine/platform/LinuxAudioDevices.h"
#include "media/Capturer.h"
#include "media/MMEnumerators.h"
#include "media/VideoFormat.h"
#include "codec/picture/UniImgBuffer.h"

class ProductInfo;

// The cameras of a Linux machine without one: test-pattern cameras that
// offer a list of capture formats and deliver a picture on their own
// thread at the frame interval in use. The catalog says which cameras
// exist; the product file may name one, a test adds its own and raises a
// device change so the engine enumerates again.

// One camera of the catalog.
struct LinuxVideoDeviceSpec {
    std::string name;
    std::vector<VideoFormat> formats;
    bool valid = true;      // what isValid answers
    bool creatable = true;  // false: listed, but creating it fails
    bool startable = true;  // false: start fails
};

// Capture formats written as entries separated by ';': "WxH FORMAT NS" or
// "WxH FORMAT SHORTEST-LONGEST" (nanoseconds per frame; the range's
// shortest interval is also the nominal one), for example
// "640x480 I420 33333333-66666666; 1920x1080 MJPG 33333333".
// FORMAT is a pixel format name (I420, YUY2, NV12, MJPG ...). Entries that
// do not parse are left out; sizes are limited to kMaxSide.
std::vector<VideoFormat> parseLinuxVideoFormats(const std::string& text);

class LinuxVideoDeviceCatalog {
public:
    // Product-file keys of the built-in camera.
    static constexpr const char* kFormatsKey = "testCameraFormats";
    static constexpr const char* kNameKey = "testCameraName";
    static constexpr const char* kDefaultName = "Test Pattern Camera";

    static LinuxVideoDeviceCatalog& instance();

    // Replaces an entry of the same name.
    void add(const LinuxVideoDeviceSpec& spec);
    bool remove(const std::string& name);
    // Back to the built-in set: the camera the product file names
    // ("testCameraFormats", "testCameraName"); none without that key.
    void reset();
    void resetFrom(const ProductInfo& product);
    void clear();
    std::vector<LinuxVideoDeviceSpec> list() const;
    bool find(const std::string& name, LinuxVideoDeviceSpec& out) const;

private:
    LinuxVideoDeviceCatalog();
    mutable std::mutex m_mutex;
    std::vector<LinuxVideoDeviceSpec> m_specs;
};

// A camera delivering a test pattern: eight colour bars over the upper
// three quarters and a luminance ramp that moves one step per picture
// below them, in I420, YV12, NV12, NV21, YUY2 or UYVY. Formats it cannot
// draw (MJPG, RGB) deliver nothing.
class LinuxCapturerVideo : public CapturerVideo {
public:
    static constexpr int kMaxSide = 8192;
    // Bars, left to right: white, yellow, cyan, green, magenta, red, blue, black.
    struct Yuv {
        uint8_t y, u, v;
    };
    static const Yuv kBars[8];

    explicit LinuxCapturerVideo(const LinuxVideoDeviceSpec& spec);
    ~LinuxCapturerVideo() override;
    const char* getClassName() const override { return "LinuxCapturerVideo"; }

    bool handle_isValid() override { return m_spec.valid; }
    bool handle_start(int timeoutMs) override;
    bool handle_pause() override { return false; }
    bool handle_stop(int timeoutMs) override;
    int getState() override { return m_loop.isRunning() ? STATE_RUNNING : STATE_STOPPED; }
    // No driver dialogue on Linux.
    int handle_platformQuery(int) override { return 0; }

    int getVideoFormatCount() override { return static_cast<int>(m_spec.formats.size()); }
    VideoFormat getVideoFormat(int index) override;
    // One of the offered sizes and pixel formats; the interval is set apart.
    bool setVideoFormat(const VideoFormat& format) override;
    int getWidth() override;
    int getHeight() override;
    int getPixelFormat() override;
    double getPixelAspect() override { return 1.0; }
    bool setFrameInterval(int32_t nsPerFrame) override;

    // Makes and dispatches the next picture now, on the calling thread.
    void deliverFrame();
    int getFramesDelivered() const { return m_frames.load(); }
    // The picture number frame of a size and pixel format; empty for
    // formats the camera cannot draw.
    static std::vector<uint8_t> makePattern(int width, int height, int pixelFormat, int frame);
    // The same into out, reusing its memory; false (out empty) where
    // makePattern gives nothing.
    static bool drawPattern(std::vector<uint8_t>& out, int width, int height, int pixelFormat, int frame);

private:
    // Bytes of a picture the camera draws; 0 where it draws nothing.
    static int patternSize(int width, int height, int pixelFormat);
    // Draws every byte of a picture of patternSize bytes into data.
    static void drawInto(uint8_t* data, size_t size, int width, int height, int pixelFormat, int frame);

    LinuxVideoDeviceSpec m_spec;
    mutable std::mutex m_formatMutex;
    VideoFormat m_current;
    // Only the delivering thread touches them. I420 pictures of even sizes
    // go in a picture block the video engine may take over, swapping in
    // one of its own that the next picture is drawn into.
    std::vector<uint8_t> m_picture;
    UniRef<UniImgBuffer> m_image;
    std::atomic<int> m_frames{0};
    LinuxPacedLoop m_loop;  // paced by the frame interval in use
};

class LinuxEnumeratorCapturerVideo : public MMEnumeratorCapturerVideo {
public:
    LinuxEnumeratorCapturerVideo() : MMEnumeratorCapturerVideo("LinuxCapturerVideo") {}
    CapturerVideo* createCapturerVideo(int index) override;
    UniStrArray getDeviceNames() override;
    UniStr getDefaultName() override;
};
