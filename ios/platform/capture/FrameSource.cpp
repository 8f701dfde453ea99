/*
 * Implements the frame sources a camera films: a synthetic test pattern drawn at any size, and raw
 * NV12 and Y4M file readers that loop back to the start at end of file. Each render call fills one
 * NV12 picture whose luma and interleaved chroma planes share the luma stride. File sources refuse
 * pictures of any size but their own. The Y4M path parses the stream header once, records where
 * frame data begins, and seeks back there to loop.
 */
#include "ios/platform/capture/FrameSource.h"

#include <cstdlib>
#include <cstring>

namespace {

using Yuv = SyntheticPatternSource::Yuv;

// x, y, w and h even; clipped to the picture.
void fillRect(PixelBuffer& out, int x, int y, int w, int h, Yuv c) {
    // The end is clipped before the start is raised to 0, so negative x or y still bound the span.
    // An empty or off-picture rectangle writes nothing.
    const int x1 = std::min(out.width(), x + w), y1 = std::min(out.height(), y + h);
    x = std::max(0, x), y = std::max(0, y);
    if (x >= x1 || y >= y1) return;
    uint8_t* luma = out.baseAddress(0);
    uint8_t* chroma = out.baseAddress(1);
    const int s = out.bytesPerRow(0);
    for (int r = y; r < y1; ++r) std::memset(luma + static_cast<size_t>(r) * s + x, c.y, static_cast<size_t>(x1 - x));
    // Each chroma row covers two luma rows and each U,V pair covers two columns. That gives rows
    // y/2 to y1/2, and byte offsets stepping by 2 from x, which must be even to land on U.
    for (int r = y / 2; r < y1 / 2; ++r) {
        // Chroma rows use the luma stride.
        uint8_t* p = chroma + static_cast<size_t>(r) * s;
        for (int i = x; i < x1; i += 2) {
            p[i] = c.u;
            p[i + 1] = c.v;
        }
    }
}

}  // namespace

int SyntheticPatternSource::cornerSide(int width, int height) {
    // One eighth of the shorter side, rounded down to even, at least 2: 352x288 gives 288 / 8 =
    // 36.
    return std::max(2, (std::min(width, height) / 8) & ~1);
}

bool SyntheticPatternSource::render(PixelBuffer& out, uint64_t index) {
    const int w = out.width(), h = out.height();
    if (w <= 0 || h <= 0) return false;
    fillRect(out, 0, 0, w, h, kGrey);
    const int c = cornerSide(w, h);
    // The right and bottom squares start at even offsets so chroma stays aligned: 352x288 gives
    // right 316 and bottom 252.
    const int right = (w - c) & ~1, bottom = (h - c) & ~1;
    fillRect(out, 0, 0, c, c, kWhite);
    fillRect(out, right, 0, c, c, kRed);
    fillRect(out, 0, bottom, c, c, kGreen);
    fillRect(out, right, bottom, c, c, kBlue);
    const int k = cellSide(w);
    // The 16 counter cells are centred. For 352x288, k = 10, x0 = (352 - 160) / 2 = 96, and y0 =
    // (288 - 10) / 2 = 139, rounded to 138.
    const int x0 = ((w - kCounterBits * k) / 2) & ~1, y0 = ((h - k) / 2) & ~1;
    for (int b = 0; b < kCounterBits; ++b) {
        // Cell b shows bit 15 - b of index, so only the low 16 bits appear and the counter shows 0
        // again at 65536.
        const bool one = (index >> (kCounterBits - 1 - b)) & 1;
        fillRect(out, x0 + b * k, y0, k, k, one ? kWhite : kBlack);
    }
    return true;
}

bool readLimitedLine(std::FILE* file, std::string& line, size_t limit) {
    line.clear();
    for (;;) {
        const int ch = std::fgetc(file);
        // End of input gives false even after part of a line was read. The newline is not stored.
        // A line of exactly limit bytes passes; one more byte fails.
        if (ch == EOF) return false;
        if (ch == '\n') return true;
        if (line.size() >= limit) return false;
        line.push_back(static_cast<char>(ch));
    }
}

// An odd, non-positive or oversized size leaves the file unopened, so isOpen is false and render
// fails, while nativeSize still reports the given size.
RawNV12FileSource::RawNV12FileSource(const std::string& path, int width, int height)
    : m_file(width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0 && width <= Y4MHeader::kMaxSide &&
                     height <= Y4MHeader::kMaxSide
                 ? std::fopen(path.c_str(), "rb")
                 : nullptr),
      m_width(width),
      m_height(height) {
    // One NV12 frame is w*h luma bytes plus w*h/2 interleaved chroma bytes: 352x288 gives 152064.
    if (m_file) m_frame.resize(static_cast<size_t>(width) * height * 3 / 2);
}

RawNV12FileSource::~RawNV12FileSource() {
    if (m_file) std::fclose(m_file);
}

bool RawNV12FileSource::nativeSize(int& width, int& height) const {
    width = m_width, height = m_height;
    return true;
}

bool RawNV12FileSource::render(PixelBuffer& out, uint64_t) {
    if (!m_file || out.width() != m_width || out.height() != m_height) return false;
    // At end of file the stream is rewound and read once more. A trailing partial frame is
    // skipped, and a file shorter than one frame gives false.
    if (std::fread(m_frame.data(), 1, m_frame.size(), m_file) != m_frame.size()) {
        std::rewind(m_file);
        if (std::fread(m_frame.data(), 1, m_frame.size(), m_file) != m_frame.size()) return false;
    }
    const int s = out.bytesPerRow(0);
    const uint8_t* src = m_frame.data();
    // File rows are packed at m_width bytes. Rows 0 to h-1 go to the luma plane and the next h/2
    // rows to the chroma plane, each at the picture's stride.
    for (int r = 0; r < m_height * 3 / 2; ++r) {
        uint8_t* dst = r < m_height ? out.baseAddress(0) + static_cast<size_t>(r) * s
                                    : out.baseAddress(1) + static_cast<size_t>(r - m_height) * s;
        std::memcpy(dst, src + static_cast<size_t>(r) * m_width, static_cast<size_t>(m_width));
    }
    return true;
}

bool Y4MHeader::parse(const std::string& line, Y4MHeader& out) {
    static const char kMagic[] = "YUV4MPEG2";
    // Overlong lines and lines not starting with the magic are refused before any token is read.
    if (line.size() > kMaxLine || line.compare(0, sizeof kMagic - 1, kMagic) != 0) return false;
    Y4MHeader h;
    size_t pos = sizeof kMagic - 1;
    // Tokens are split on spaces and start with a one-letter tag. Only W, H, F and C are checked;
    // other tags are skipped. "YUV4MPEG2 W352 H288 F30:1 C420jpeg" gives 352x288 at 30/1.
    while (pos < line.size()) {
        if (line[pos] == ' ') {
            ++pos;
            continue;
        }
        const size_t end = std::min(line.find(' ', pos), line.size());
        const std::string tok = line.substr(pos, end - pos);
        pos = end;
        const char tag = tok[0];
        const std::string value = tok.substr(1);
        auto number = [](const std::string& v, int& n) {
            // Only 1 to 6 plain digits count. This keeps atoi within int range and refuses signs.
            if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos) return false;
            n = std::atoi(v.c_str());
            return true;
        };
        if (tag == 'W' && !number(value, h.width)) return false;
        if (tag == 'H' && !number(value, h.height)) return false;
        if (tag == 'F') {
            const size_t colon = value.find(':');
            if (colon == std::string::npos || !number(value.substr(0, colon), h.rateNum) ||
                !number(value.substr(colon + 1), h.rateDen))
                return false;
        }
        if (tag == 'C' && value != "420" && value != "420jpeg" && value != "420paldv" && value != "420mpeg2")
            return false;
    }
    // Width and height are required: a missing tag leaves 0 and fails here. out is written only on
    // success.
    if (h.width <= 0 || h.height <= 0 || h.width > kMaxSide || h.height > kMaxSide || h.width % 2 || h.height % 2)
        return false;
    out = h;
    return true;
}

Y4MFileSource::Y4MFileSource(const std::string& path) : Y4MFileSource(std::fopen(path.c_str(), "rb")) {}

Y4MFileSource::Y4MFileSource(std::FILE* stream) : m_file(stream) {
    std::string line;
    if (!m_file || !readLimitedLine(m_file, line, Y4MHeader::kMaxLine) || !Y4MHeader::parse(line, m_header)) return;
    // Frame data starts right after the header line. Its position is kept for looping, and a
    // failed ftell leaves the source unusable.
    m_dataStart = std::ftell(m_file);
    m_planar.resize(static_cast<size_t>(m_header.width) * m_header.height * 3 / 2);
    m_ok = m_dataStart >= 0;
}

Y4MFileSource::~Y4MFileSource() {
    if (m_file) std::fclose(m_file);
}

bool Y4MFileSource::nativeSize(int& width, int& height) const {
    width = m_header.width, height = m_header.height;
    return m_ok;
}

bool Y4MFileSource::readFrame(bool rewound) {
    std::string line;
    // Each frame is a line starting with FRAME, whose parameters are ignored, followed by the
    // planar picture.
    if (readLimitedLine(m_file, line, Y4MHeader::kMaxLine) && line.compare(0, 5, "FRAME") == 0 &&
        std::fread(m_planar.data(), 1, m_planar.size(), m_file) == m_planar.size())
        return true;
    // At end of file or on a bad frame, the stream seeks once to the first frame and retries. The
    // flag stops a second retry, so a file with no whole frame gives false.
    if (rewound || std::fseek(m_file, m_dataStart, SEEK_SET) != 0) return false;
    return readFrame(true);
}

bool Y4MFileSource::render(PixelBuffer& out, uint64_t) {
    const int w = m_header.width, h = m_header.height;
    if (!m_ok || out.width() != w || out.height() != h || !readFrame(false)) return false;
    const int s = out.bytesPerRow(0);
    const uint8_t* y = m_planar.data();
    // Planar layout: U follows the w*h luma bytes, and V follows w/2*h/2 more. For 352x288, U
    // starts at 101376 and V at 126720.
    const uint8_t* u = y + static_cast<size_t>(w) * h;
    const uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    for (int r = 0; r < h; ++r)
        std::memcpy(out.baseAddress(0) + static_cast<size_t>(r) * s, y + static_cast<size_t>(r) * w, static_cast<size_t>(w));
    for (int r = 0; r < h / 2; ++r) {
        uint8_t* p = out.baseAddress(1) + static_cast<size_t>(r) * s;
        // Interleaves U and V into NV12 chroma rows of w bytes.
        for (int i = 0; i < w / 2; ++i) {
            p[2 * i] = u[static_cast<size_t>(r) * (w / 2) + i];
            p[2 * i + 1] = v[static_cast<size_t>(r) * (w / 2) + i];
        }
    }
    return true;
}

#ifndef VORLIX_V4L2
// Without V4L2 support built in, no device node can be opened.
std::unique_ptr<FrameSource> openV4L2Source(const std::string&, int, int) { return nullptr; }
#endif
