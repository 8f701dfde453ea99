/*
 * Parses capture-format text, keeps the process-wide catalog of test cameras, and implements the
 * test-pattern camera and its enumerator. The catalog is a mutex-guarded list seeded from the
 * installed product file. The enumerator lists cameras from it and creates them by name, and each
 * camera copies its spec. A started camera's paced loop calls deliverFrame at the current frame
 * interval. deliverFrame reads the current format under m_formatMutex, draws the next pattern into
 * a reused buffer, dispatches it and counts it.
 */
#include "engine/platform/LinuxVideoDevices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "engine/platform/ProductInfo.h"
#include "codec/picture/PixelFormat.h"

// ---- format text

namespace {

// Compares the name with PixelFormat::getName of each listed format; 0 means unknown, which
// parseEntry rejects.
int pixelFormatByName(const std::string& name) {
    static const int all[] = {PixelFormat::RGB15, PixelFormat::RGB16, PixelFormat::RGB24, PixelFormat::RGB32,
                              PixelFormat::I420,  PixelFormat::I420A, PixelFormat::YUY2,  PixelFormat::UYVY,
                              PixelFormat::HDYC,  PixelFormat::YV12,  PixelFormat::MONO,  PixelFormat::NV21,
                              PixelFormat::NV12,  PixelFormat::MJPG};
    for (int f : all)
        if (name == PixelFormat::getName(f)) return f;
    return 0;
}

// A whole decimal number in [1, max]; false otherwise.
bool parseNumber(const std::string& text, long long max, long long& out) {
    // More than 12 digits is refused before accumulating, so v cannot overflow a long long;
    // leading zeros count toward that limit, and a sign or space fails.
    if (text.empty() || text.size() > 12) return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > max) return false;
    out = v;
    return true;
}

bool parseEntry(const std::string& entry, VideoFormat& out) {
    std::istringstream in(entry);
    std::string size, format, interval, extra;
    // An entry needs exactly three whitespace-separated fields; a fourth makes it fail.
    if (!(in >> size >> format >> interval) || (in >> extra)) return false;
    // Only the first 'x' splits the size, so "640x480x2" fails on the height text "480x2".
    const size_t x = size.find('x');
    long long w = 0, h = 0, shortest = 0, longest = 0;
    if (x == std::string::npos || !parseNumber(size.substr(0, x), LinuxCapturerVideo::kMaxSide, w) ||
        !parseNumber(size.substr(x + 1), LinuxCapturerVideo::kMaxSide, h))
        return false;
    const int pf = pixelFormatByName(format);
    if (pf == 0) return false;
    const size_t dash = interval.find('-');
    // Intervals are limited to two seconds per frame, which also keeps them within int32_t for the
    // casts below.
    const long long kMaxNs = 2000000000;
    if (dash == std::string::npos) {
        if (!parseNumber(interval, kMaxNs, shortest)) return false;
        longest = shortest;
    } else if (!parseNumber(interval.substr(0, dash), kMaxNs, shortest) ||
               !parseNumber(interval.substr(dash + 1), kMaxNs, longest) || longest < shortest) {
        return false;
    }
    // Reset first, so every field not set below takes VideoFormat's default.
    out = VideoFormat();
    out.width = static_cast<int32_t>(w);
    out.height = static_cast<int32_t>(h);
    out.pixelFormat = pf;
    out.pixelAspect = 1.0;
    out.shortestFrameInterval = static_cast<int32_t>(shortest);
    out.longestFrameInterval = static_cast<int32_t>(longest);
    // Example: "640x480 I420 33333333-66666666" gives shortest and nominal 33333333 and longest
    // 66666666.
    out.nominalFrameInterval = static_cast<int32_t>(shortest);
    return true;
}

}  // namespace

std::vector<VideoFormat> parseLinuxVideoFormats(const std::string& text) {
    std::vector<VideoFormat> out;
    size_t start = 0;
    // The <= still visits a trailing empty piece, and empty pieces fail to parse. Example: "a;b"
    // visits pieces at 0 and 2, then start becomes 4 and the loop ends; empty text visits one
    // empty piece.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        VideoFormat f;
        if (parseEntry(text.substr(start, end - start), f)) out.push_back(f);
        start = end + 1;
    }
    return out;
}

// ---- catalog

LinuxVideoDeviceCatalog& LinuxVideoDeviceCatalog::instance() {
    // A function-local static, built on first use; its constructor runs reset and so reads the
    // product file at that point.
    static LinuxVideoDeviceCatalog catalog;
    return catalog;
}

LinuxVideoDeviceCatalog::LinuxVideoDeviceCatalog() { reset(); }

void LinuxVideoDeviceCatalog::add(const LinuxVideoDeviceSpec& spec) {
    std::lock_guard<std::mutex> g(m_mutex);
    for (auto& s : m_specs) {
        // Names stay unique: an existing entry is overwritten in place and keeps its position in
        // the list.
        if (s.name == spec.name) {
            s = spec;
            return;
        }
    }
    m_specs.push_back(spec);
}

bool LinuxVideoDeviceCatalog::remove(const std::string& name) {
    std::lock_guard<std::mutex> g(m_mutex);
    for (auto it = m_specs.begin(); it != m_specs.end(); ++it) {
        if (it->name == name) {
            m_specs.erase(it);
            return true;
        }
    }
    return false;
}

void LinuxVideoDeviceCatalog::reset() { resetFrom(ProductInfo::loadInstalled()); }

void LinuxVideoDeviceCatalog::resetFrom(const ProductInfo& product) {
    LinuxVideoDeviceSpec spec;
    // Formats are parsed before the lock is taken; an absent key gives empty text, no formats and
    // so no camera.
    spec.formats = parseLinuxVideoFormats(product.getValue(kFormatsKey, "").c_str());
    spec.name = product.getValue(kNameKey, kDefaultName).c_str();
    std::lock_guard<std::mutex> g(m_mutex);
    m_specs.clear();
    // A product file that sets the name to an empty string also leaves the catalog empty.
    if (!spec.formats.empty() && !spec.name.empty()) m_specs.push_back(spec);
}

void LinuxVideoDeviceCatalog::clear() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_specs.clear();
}

std::vector<LinuxVideoDeviceSpec> LinuxVideoDeviceCatalog::list() const {
    std::lock_guard<std::mutex> g(m_mutex);
    // Returns a copy, so callers iterate without holding the lock.
    return m_specs;
}

bool LinuxVideoDeviceCatalog::find(const std::string& name, LinuxVideoDeviceSpec& out) const {
    std::lock_guard<std::mutex> g(m_mutex);
    for (const auto& s : m_specs) {
        if (s.name == name) {
            out = s;
            return true;
        }
    }
    return false;
}

// ---- the camera

const LinuxCapturerVideo::Yuv LinuxCapturerVideo::kBars[8] = {
    {235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
    {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128},
};

LinuxCapturerVideo::LinuxCapturerVideo(const LinuxVideoDeviceSpec& spec)
    : CapturerVideo(spec.name.c_str(), 0),
      m_spec(spec),
      m_loop("LinuxCamera", [this] { return int64_t{getFrameInterval() > 0 ? getFrameInterval() : 33333333}; },
             [this] { deliverFrame(); }) {
    // The first offered format is current at first; with no formats, m_current stays default and
    // the base interval is untouched.
    if (!m_spec.formats.empty()) {
        m_current = m_spec.formats.front();
        CapturerVideo::setFrameInterval(m_current.nominalFrameInterval);
    }
}

LinuxCapturerVideo::~LinuxCapturerVideo() { m_loop.stop(); }

VideoFormat LinuxCapturerVideo::getVideoFormat(int index) {
    // Out-of-range indexes give a default VideoFormat.
    if (index < 0 || index >= getVideoFormatCount()) return VideoFormat();
    return m_spec.formats[static_cast<size_t>(index)];
}

bool LinuxCapturerVideo::setVideoFormat(const VideoFormat& format) {
    for (const VideoFormat& f : m_spec.formats) {
        // Matches on size and pixel format only; the catalog's entry, with its own interval range,
        // becomes current, but the interval in use is not changed here.
        if (f.width == format.width && f.height == format.height && f.pixelFormat == format.pixelFormat) {
            std::lock_guard<std::mutex> g(m_formatMutex);
            m_current = f;
            return true;
        }
    }
    return false;
}

int LinuxCapturerVideo::getWidth() {
    std::lock_guard<std::mutex> g(m_formatMutex);
    return m_current.width;
}

int LinuxCapturerVideo::getHeight() {
    std::lock_guard<std::mutex> g(m_formatMutex);
    return m_current.height;
}

int LinuxCapturerVideo::getPixelFormat() {
    std::lock_guard<std::mutex> g(m_formatMutex);
    return m_current.pixelFormat;
}

bool LinuxCapturerVideo::setFrameInterval(int32_t nsPerFrame) {
    {
        std::lock_guard<std::mutex> g(m_formatMutex);
        // Clamped to the current format's range under the format lock, then handed to the base
        // class outside it.
        nsPerFrame = m_current.clampFrameInterval(nsPerFrame);
    }
    // The next cycle keeps the new pace.
    return CapturerVideo::setFrameInterval(nsPerFrame);
}

bool LinuxCapturerVideo::handle_start(int) {
    // A spec marked not startable makes start fail without running the loop.
    if (!m_spec.startable) return false;
    m_loop.start();
    return true;
}

bool LinuxCapturerVideo::handle_stop(int) {
    m_loop.stop();
    return true;
}

void LinuxCapturerVideo::deliverFrame() {
    int w, h, pf;
    {
        std::lock_guard<std::mutex> g(m_formatMutex);
        w = m_current.width;
        h = m_current.height;
        pf = m_current.pixelFormat;
    }
    // The picture number is counted only once a picture is dispatched, so a skipped cycle draws
    // the same number again.
    const int frame = m_frames.load();
    // Only I420 with even width and height takes the picture-block path; other drawable formats go
    // through the byte vector.
    if (pf == PixelFormat::I420 && !((w | h) & 1) && patternSize(w, h, pf) > 0) {
        // Created on the first such picture and reused afterwards.
        if (!m_image) m_image = UniRef<UniImgBuffer>::adopt(new UniImgBuffer(0));
        // A failed format change, or a block smaller than the picture, skips this cycle without
        // counting a frame.
        if (!m_image->setFormat(w, h, PixelFormat::I420) || m_image->getSize() < m_image->getLength()) return;
        drawInto(m_image->getData(), static_cast<size_t>(m_image->getLength()), w, h, pf, frame);
        m_frames.fetch_add(1);
        dispatchPicture(m_image.get());
        return;
    }
    if (!drawPattern(m_picture, w, h, pf, frame)) return;
    m_frames.fetch_add(1);
    dispatch(m_picture.data(), static_cast<int>(m_picture.size()));
}

std::vector<uint8_t> LinuxCapturerVideo::makePattern(int width, int height, int pixelFormat, int frame) {
    std::vector<uint8_t> out;
    drawPattern(out, width, height, pixelFormat, frame);
    return out;
}

int LinuxCapturerVideo::patternSize(int width, int height, int pixelFormat) {
    // Each side must be from 2 to kMaxSide. Formats other than the four planar and two packed YUV
    // ones give 0, as does a non-positive size from getFrameBufferSize.
    if (width < 2 || height < 2 || width > kMaxSide || height > kMaxSide) return 0;
    const bool planar = pixelFormat == PixelFormat::I420 || pixelFormat == PixelFormat::YV12 ||
                        pixelFormat == PixelFormat::NV12 || pixelFormat == PixelFormat::NV21;
    const bool packed = pixelFormat == PixelFormat::YUY2 || pixelFormat == PixelFormat::UYVY;
    const int size = getFrameBufferSize(pixelFormat, width, height);
    return size > 0 && (planar || packed) ? size : 0;
}

bool LinuxCapturerVideo::drawPattern(std::vector<uint8_t>& out, int width, int height, int pixelFormat, int frame) {
    const int size = patternSize(width, height, pixelFormat);
    if (size <= 0) {
        out.clear();
        return false;
    }
    // The capacity stays from picture to picture: no page faults per frame.
    out.resize(static_cast<size_t>(size));
    drawInto(out.data(), out.size(), width, height, pixelFormat, frame);
    return true;
}

void LinuxCapturerVideo::drawInto(uint8_t* data, size_t size, int width, int height, int pixelFormat, int frame) {
    const bool planar = pixelFormat == PixelFormat::I420 || pixelFormat == PixelFormat::YV12 ||
                        pixelFormat == PixelFormat::NV12 || pixelFormat == PixelFormat::NV21;
    // Every byte is drawn below, so the old picture is not cleared first.
    // Odd sizes leave bytes no row covers; they stay 0.
    if ((width | height) & 1) std::memset(data, 0, size);
    // Example: height 480 puts bars on rows 0 to 359 and the ramp on rows 360 to 479.
    const int barsBottom = height * 3 / 4;
    // Every row of the bars is the same, and so is every row of the ramp:
    // each kind is drawn once and copied down.
    auto pixel = [&](int x, bool bars) -> Yuv {
        // x * 8 / width maps the row onto the eight bars: at width 640 each bar is 80 pixels wide.
        if (bars) return kBars[x * 8 / width];
        // Ramp luma spans 16 to 235, repeats every 256 pixels and shifts four pixels left per
        // picture: at frame 1, x 0 takes the value x 4 had at frame 0.
        return Yuv{static_cast<uint8_t>(16 + ((x + frame * 4) & 0xFF) * 219 / 255), 128, 128};
    };
    // Draws only row from, then copies its first rowBytes bytes into each later row, stride apart;
    // an empty range draws nothing.
    auto fillRows = [](uint8_t* base, size_t stride, size_t rowBytes, int from, int to, auto&& draw) {
        if (from >= to) return;
        uint8_t* first = base + static_cast<size_t>(from) * stride;
        draw(first);
        for (int y = from + 1; y < to; ++y) std::memcpy(base + static_cast<size_t>(y) * stride, first, rowBytes);
    };
    const size_t w = static_cast<size_t>(width);
    if (planar) {
        const int cw = width / 2, ch = height / 2;
        uint8_t* yp = data;
        // The first chroma plane starts right after the w*height luma bytes.
        uint8_t* p1 = yp + w * height;
        for (const bool bars : {true, false}) {
            fillRows(yp, w, w, bars ? 0 : barsBottom, bars ? barsBottom : height, [&](uint8_t* row) {
                for (int x = 0; x < width; ++x) row[x] = pixel(x, bars).y;
            });
        }
        // Chroma row y samples luma row 2y.
        const int chromaBars = std::min(ch, (barsBottom + 1) / 2);
        const size_t cq = static_cast<size_t>(cw) * ch;
        for (const bool bars : {true, false}) {
            const int from = bars ? 0 : chromaBars, to = bars ? chromaBars : ch;
            switch (pixelFormat) {
                case PixelFormat::I420:
                case PixelFormat::YV12: {
                    const bool swap = pixelFormat == PixelFormat::YV12;
                    fillRows(p1, static_cast<size_t>(cw), static_cast<size_t>(cw), from, to, [&](uint8_t* row) {
                        for (int x = 0; x < cw; ++x) {
                            // Each chroma sample takes the colour of the even luma column it sits
                            // over.
                            const Yuv c = pixel(2 * x, bars);
                            row[x] = swap ? c.v : c.u;
                            // The second plane's sample is written in the same pass, one
                            // quarter-size plane (cq bytes) further on; YV12 puts V first.
                            row[cq + static_cast<size_t>(x)] = swap ? c.u : c.v;
                        }
                    });
                    // fillRows copied the first plane's rows only.
                    uint8_t* p2 = p1 + cq;
                    for (int y = from + 1; y < to; ++y)
                        std::memcpy(p2 + static_cast<size_t>(y) * cw, p2 + static_cast<size_t>(from) * cw,
                                    static_cast<size_t>(cw));
                    break;
                }
                default: {  // NV12, NV21
                    const bool swap = pixelFormat == PixelFormat::NV21;
                    // NV12 and NV21 keep one interleaved chroma plane with luma's stride and two
                    // bytes per sample; NV21 puts V first.
                    fillRows(p1, w, static_cast<size_t>(2 * cw), from, to, [&](uint8_t* row) {
                        for (int x = 0; x < cw; ++x) {
                            const Yuv c = pixel(2 * x, bars);
                            row[2 * x] = swap ? c.v : c.u;
                            row[2 * x + 1] = swap ? c.u : c.v;
                        }
                    });
                    break;
                }
            }
        }
        return;
    }
    const bool yuy2 = pixelFormat == PixelFormat::YUY2;
    for (const bool bars : {true, false}) {
        // Packed rows take two bytes per pixel, and each pair of pixels shares the left pixel's U
        // and V.
        fillRows(data, w * 2, w * 2, bars ? 0 : barsBottom, bars ? barsBottom : height, [&](uint8_t* row) {
            for (int x = 0; x + 1 < width; x += 2) {
                const Yuv a = pixel(x, bars), b = pixel(x + 1, bars);
                uint8_t* q = row + x * 2;
                if (yuy2) {
                    // YUY2 orders a pair as Y0 U Y1 V, UYVY as U Y0 V Y1.
                    q[0] = a.y, q[1] = a.u, q[2] = b.y, q[3] = a.v;
                } else {
                    q[0] = a.u, q[1] = a.y, q[2] = a.v, q[3] = b.y;
                }
            }
        });
    }
}

// ---- enumerator

CapturerVideo* LinuxEnumeratorCapturerVideo::createCapturerVideo(int index) {
    LinuxVideoDeviceSpec spec;
    // The camera is looked up by its current name, so an entry that has left the catalog, or is
    // not creatable, gives null.
    if (!LinuxVideoDeviceCatalog::instance().find(getDeviceName(index).c_str(), spec) || !spec.creatable)
        return nullptr;
    return new LinuxCapturerVideo(spec);
}

UniStrArray LinuxEnumeratorCapturerVideo::getDeviceNames() {
    UniStrArray names;
    for (const auto& s : LinuxVideoDeviceCatalog::instance().list()) names.add(s.name.c_str());
    return names;
}

UniStr LinuxEnumeratorCapturerVideo::getDefaultName() {
    const UniStrArray n = getDeviceNames();
    // The first listed camera, or an empty name when there is none.
    return n.size() > 0 ? n.get(0) : UniStr("");
}
