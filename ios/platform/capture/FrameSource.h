#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ios/platform/capture/PixelBuffer.h"

// What a camera of the capture facility films: each frame is rendered into
// an NV12 picture by the video data output's thread.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The size the source delivers; false when it draws at any size (the
    // session's preset decides).
    virtual bool nativeSize(int& width, int& height) const {
        (void)width, (void)height;
        return false;
    }
    // Draws frame number index into out; false when there is no picture
    // (a file that cannot be read), and the frame is dropped.
    virtual bool render(PixelBuffer& out, uint64_t index) = 0;
};

// A pattern that shows turns and mirrors: four corner squares in four
// colours (top left white, top right red, bottom left green, bottom right
// blue) on grey, and the frame number as 16 bits along the middle row,
// most significant bit on the left (white 1, black 0).
class SyntheticPatternSource : public FrameSource {
public:
    struct Yuv {
        uint8_t y, u, v;
    };
    static constexpr Yuv kGrey{128, 128, 128};
    static constexpr Yuv kWhite{235, 128, 128};
    static constexpr Yuv kRed{81, 90, 240};
    static constexpr Yuv kGreen{145, 54, 34};
    static constexpr Yuv kBlue{41, 240, 110};
    static constexpr Yuv kBlack{16, 128, 128};
    static constexpr int kCounterBits = 16;

    bool render(PixelBuffer& out, uint64_t index) override;
    // The side of the corner squares and of the counter cells for a size.
    static int cornerSide(int width, int height);
    static int cellSide(int width) { return std::max(2, (width / (2 * kCounterBits)) & ~1); }
};

// Raw NV12 frames of a known size, one after the other, read again from the
// start at the end of the file.
class RawNV12FileSource : public FrameSource {
public:
    RawNV12FileSource(const std::string& path, int width, int height);
    ~RawNV12FileSource() override;
    bool isOpen() const { return m_file != nullptr; }
    bool nativeSize(int& width, int& height) const override;
    bool render(PixelBuffer& out, uint64_t index) override;

private:
    std::FILE* m_file;
    int m_width;
    int m_height;
    std::vector<uint8_t> m_frame;
};

// The YUV4MPEG2 stream head: size and rate. Only 4:2:0 colour ("C420",
// "C420jpeg", "C420paldv", "C420mpeg2" or no colour tag) of even sizes
// is taken.
struct Y4MHeader {
    static constexpr int kMaxSide = 8192;
    // A header or frame line longer than this is refused.
    static constexpr size_t kMaxLine = 1024;
    int width = 0;
    int height = 0;
    int rateNum = 0;
    int rateDen = 0;

    // Parses one header line (without its newline); false when malformed,
    // oversized or of another colour space.
    static bool parse(const std::string& line, Y4MHeader& out);
};

// A Y4M file (4:2:0 planar frames converted to NV12), read again from the
// start at its end. Reads from any stdio stream, which it owns.
class Y4MFileSource : public FrameSource {
public:
    explicit Y4MFileSource(const std::string& path);
    // Takes the stream (a memory stream in the fuzzer).
    explicit Y4MFileSource(std::FILE* stream);
    ~Y4MFileSource() override;
    // The head was read and is valid.
    bool isOpen() const { return m_ok; }
    const Y4MHeader& header() const { return m_header; }
    bool nativeSize(int& width, int& height) const override;
    bool render(PixelBuffer& out, uint64_t index) override;

private:
    bool readFrame(bool rewound);
    std::FILE* m_file;
    bool m_ok = false;
    long m_dataStart = 0;
    Y4MHeader m_header;
    std::vector<uint8_t> m_planar;
};

// Reads a line up to '\n' of at most limit bytes; false at end of input or
// when the line is longer.
bool readLimitedLine(std::FILE* file, std::string& line, size_t limit);

// A V4L2 camera (only when built with VORLIX_V4L2): NV12 frames from a
// device node such as /dev/video0. Null when the node cannot be opened or
// gives no NV12.
std::unique_ptr<FrameSource> openV4L2Source(const std::string& node, int width, int height);
