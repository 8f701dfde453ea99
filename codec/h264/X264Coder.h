#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <x264.h>
}

class UniLogger;

// The x264 library behind the H.264 encoder: low-latency baseline settings
// and the NAL units a receiver needs. The library reads each picture from
// the caller's packed I420 block (and copies it before encode returns), so
// the caller's buffer of known capacity is the only picture memory. Not
// thread-safe: the encoder serialises every call.
class X264Coder {
public:
    struct Settings {
        double frameRate = 30.0;
        int width = 352;
        int height = 288;
        int bitrate = 0;  // bit/s
        int maxPacketSize = 1300;
    };

    X264Coder() = default;
    X264Coder(const X264Coder&) = delete;
    X264Coder& operator=(const X264Coder&) = delete;
    ~X264Coder();

    // The library's thread count for a coding size (codecthreads::forSize).
    static int threadsForSize(int width, int height);

    // The encoder's parameter set for these settings, in the order the
    // engine applies them; logs the starting bit rate on log at INFO.
    static void fillParams(x264_param_t& params, const Settings& settings, UniLogger* log);

    // Opens the library encoder for the coding size; false leaves it closed.
    bool open(const Settings& settings, UniLogger* log);
    void close();
    bool isOpen() const noexcept { return m_encoder != nullptr; }
    int getWidth() const noexcept { return m_width; }
    int getHeight() const noexcept { return m_height; }

    // Changes the running encoder; false when closed or refused.
    bool reconfigureBitrate(int bitrate);
    bool reconfigureFramerate(double frameRate);
    // The running encoder's parameters (a reconfiguration shows after the
    // next picture); false when closed.
    bool getParameters(x264_param_t& params);

    // Codes one packed I420 picture of the coding size: the caller has made
    // sure i420 holds width × height × 3 / 2 bytes. Appends the slices and parameter sets (start
    // codes included) to out; returns the bytes appended, 0 when nothing
    // came out, -1 on an error.
    int encode(const uint8_t* i420, bool keyFrame, std::vector<uint8_t>& out);

    // NAL unit types worth sending: slices and parameter sets.
    static bool isKeptNalType(int type) noexcept { return type == 1 || type == 5 || type == 7 || type == 8; }

private:
    x264_t* m_encoder = nullptr;
    // What the encoder was last given: x264 applies a reconfiguration only
    // at the next picture, so reading its parameters back in between would
    // undo a change made just before.
    x264_param_t m_params{};
    x264_picture_t m_picture{};
    int m_width = 0;
    int m_height = 0;
};
