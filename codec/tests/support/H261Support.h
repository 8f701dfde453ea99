/*
 * Helpers for the H.261 tests. They cover whole-file I/O, PSNR, and decoding an entire stream
 * through DecoderH261QZ into I420 frames. TestSource is a FrameProducer that synthesises pictures
 * and keeps a copy of each one it hands out, so that decoded output can be compared against it.
 * PacketSink collects an encoder's packets under a mutex. headerOf and reassemble read the RFC
 * 4587 payload headers and join the payload bits back into one bit stream. StreamBuilder writes
 * H.261 syntax element by element into a fixed 64 KiB buffer.
 */
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "codec/video/DecoderBitReader.h"
#include "codec/h261/DecoderH261QZ.h"
#include "codec/h261/EncoderH261QZ.h"
#include "codec/video/EncoderListener.h"
#include "codec/h261/H261Tables.h"
#include "base/streams/BitWriter.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

// Helpers of the H.261 tests: files, PSNR and decoding a whole stream.
namespace h261_test {

using Bytes = std::vector<uint8_t>;

// Returns an empty vector when the file cannot be opened, and reads in 64 KiB chunks otherwise.
inline Bytes readAll(const std::string& path) {
    Bytes b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
        std::fclose(f);
    }
    return b;
}

inline bool writeAll(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // The file is closed even after a short write; the result is true only if every byte was
    // written and fclose succeeded.
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    // Identical inputs would give an infinite PSNR, so 99 is returned instead. With n = 1 and a
    // difference of 1, the result is 10·log10(65025) ≈ 48.1 dB.
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Every picture our decoder makes of the stream, as I420 frames.
// trs (when given) gets each picture's temporal reference.
inline std::vector<Bytes> decodeAll(const Bytes& stream, int imageType = 0, int* width = nullptr,
                                    int* height = nullptr, std::vector<int>* trs = nullptr) {
    UniRef<DecoderBitReaderMem> reader(new DecoderBitReaderMem(stream.data(), int(stream.size())));
    UniRef<DecoderH261QZ> dec(new DecoderH261QZ(reader.get(), imageType));
    UniRef<UniImgBuffer> buf(new UniImgBuffer(0));
    std::vector<Bytes> out;
    // The guard bounds the loop when the decoder keeps returning non-frame results without the
    // reader reaching its end.
    for (int guard = 0; guard < 10000; ++guard) {
        const int r = dec->getFrame(buf.get(), PixelFormat::I420);
        if (r == -1 && reader->isEndOfData()) break;
        // Results other than 1 (no picture this call) are skipped without ending the loop.
        if (r != 1) continue;
        out.emplace_back(buf->getData(), buf->getData() + buf->getLength());
        if (trs) trs->push_back(dec->getLastTemporalReference());
    }
    // Width and height are read after decoding, so they describe the last picture header seen.
    if (width) *width = dec->getWidth();
    if (height) *height = dec->getHeight();
    return out;
}

// A picture source of a fixed size: a textured pattern that moves by
// (dx, dy) pixels per frame, or whatever fill() makes. After `frames`
// pictures it answers END_OF_FILE.
class TestSource : public FrameProducer {
public:
    using Fill = std::function<void(int index, uint8_t* i420, int w, int h)>;

    // By default the source produces 2^30 frames and moves the pattern one pixel right per frame.
    TestSource(int w, int h, int frames = 1 << 30, int dx = 1, int dy = 0) : m_w(w), m_h(h), m_frames(frames) {
        m_fill = [dx, dy](int t, uint8_t* p, int w, int h) { pattern(t * dx, t * dy, p, w, h); };
    }
    void setFill(Fill f) { m_fill = std::move(f); }

    static void pattern(int ox, int oy, uint8_t* p, int w, int h) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double X = x + ox, Y = y + oy;
                // Luma stays within 128 ± 80, so the uint8_t cast never wraps.
                const double v = 128 + 50 * std::sin(X / 9.0) * std::cos(Y / 7.0) + 30 * std::sin((X + Y) / 23.0);
                p[y * w + x] = uint8_t(v);
            }
        // Each chroma plane is a quarter of the luma size and follows it in I420 order. The
        // offsets are halved because chroma is at half resolution.
        uint8_t* u = p + w * h;
        uint8_t* v = u + w * h / 4;
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                u[y * w / 2 + x] = uint8_t(128 + 40 * std::sin((x + ox / 2) / 6.0));
                v[y * w / 2 + x] = uint8_t(128 + 40 * std::cos((y + oy / 2) / 5.0));
            }
    }

    int getSupportedPixelFormats() override { return PixelFormat::I420; }
    int getFrame(UniImgBuffer* buf, int format) override {
        // Returns -5 for a format other than I420 and -900 once all frames are used. A null buf
        // still consumes and records a frame.
        if (format != PixelFormat::I420) return -5;
        if (m_index >= m_frames) return -900;
        const int t = m_index++;
        Bytes pic(size_t(m_w * m_h * 3 / 2));
        m_fill(t, pic.data(), m_w, m_h);
        std::lock_guard<std::mutex> g(m_mutex);
        m_sent.push_back(pic);
        if (buf) {
            buf->setFormat(m_w, m_h, PixelFormat::I420);
            std::memcpy(buf->getData(), pic.data(), pic.size());
        }
        return 1;
    }
    int getWidth() override { return m_w; }
    int getHeight() override { return m_h; }
    Bytes sent(size_t i) {
        std::lock_guard<std::mutex> g(m_mutex);
        // at() throws when frame i has not been produced yet.
        return m_sent.at(i);
    }

private:
    int m_w, m_h, m_frames;
    int m_index = 0;
    Fill m_fill;
    std::mutex m_mutex;
    std::vector<Bytes> m_sent;
};

// Keeps every packet; onPacket (if set) sees each and decides the answer.
class PacketSink : public EncoderListener {
public:
    int onEncodedData(uint8_t* packet, int length) override {
        std::lock_guard<std::mutex> g(m_mutex);
        packets.emplace_back(packet, packet + length);
        // The callback runs while the mutex is held and sees the stored copy. Without a callback
        // the answer is 0.
        return onPacket ? onPacket(packets.back()) : 0;
    }
    std::vector<Bytes> packets;
    std::function<int(const Bytes&)> onPacket;
    std::mutex m_mutex;
};

// The fields of one RFC 4587 payload header.
struct H261Header {
    int sbit, ebit, i, v, gobn, mbap, quant, hmvd, vmvd;
};

inline H261Header headerOf(const Bytes& pkt) {
    // Reads the four header bytes after a 12-byte RTP header. Their bit widths are 3, 3, 1, 1, 4,
    // 5, 5, 5, 5 from the top, 32 in total.
    const uint32_t h = uint32_t(pkt[12]) << 24 | uint32_t(pkt[13]) << 16 | uint32_t(pkt[14]) << 8 | pkt[15];
    return {int(h >> 29), int(h >> 26 & 7), int(h >> 25 & 1), int(h >> 24 & 1), int(h >> 20 & 15),
            int(h >> 15 & 31), int(h >> 10 & 31), int(h >> 5 & 31), int(h & 31)};
}

// The bit stream the packets carry, their SBIT and EBIT bits merged away.
inline Bytes reassemble(const std::vector<Bytes>& packets) {
    Bytes out;
    int bits = 0;  // bits used in out's last byte (0 = none open)
    for (const auto& p : packets) {
        const H261Header h = headerOf(p);
        const int n = int(p.size()) - 16;
        for (int i = 0; i < n; ++i) {
            const int first = i == 0 ? h.sbit : 0;
            // The first payload byte drops its top SBIT bits and the last drops its low EBIT bits.
            // For example, a packet with EBIT 5 leaves 3 bits open, and a following packet with
            // SBIT 3 fills the remaining 5 bits of the same output byte.
            const int last = i == n - 1 ? 8 - h.ebit : 8;
            for (int b = first; b < last; ++b) {
                const int bit = p[size_t(16 + i)] >> (7 - b) & 1;
                if (bits == 0) out.push_back(0);
                out.back() = uint8_t(out.back() | bit << (7 - bits));
                // bits wraps from 7 to 0, so the next bit opens a new output byte.
                bits = (bits + 1) % 8;
            }
        }
    }
    return out;
}

// Writes H.261 syntax by hand, for streams no encoder would make.
class StreamBuilder {
public:
    StreamBuilder() : m_buf(1 << 16), m_w(m_buf.data()) {}

    StreamBuilder& bits(uint32_t v, int n) {
        m_w.writeBits(v, n);
        return *this;
    }
    StreamBuilder& code(const H261Vlc& vlc, int key) {
        vlc.write(m_w, key);
        return *this;
    }
    // type 1 (352x240), 2 (CIF) or 4 (QCIF).
    StreamBuilder& picture(int tr, int type) {
        // Writes a 20-bit start code, a 5-bit TR and 6 PTYPE bits (3 for QCIF, otherwise 7). Type
        // 1 adds a set bit and an 8-bit field, and every picture ends with a zero bit.
        bits(0x10, 20).bits(uint32_t(tr), 5).bits(type == 4 ? 3 : 7, 6);
        if (type == 1) bits(1, 1).bits(140, 8);
        return bits(0, 1);
    }
    // Writes a 16-bit start code, a 4-bit group number and a 5-bit quantiser, followed by a zero
    // bit.
    StreamBuilder& gob(int gn, int quant = 8) { return bits(1, 16).bits(uint32_t(gn), 4).bits(uint32_t(quant), 5).bits(0, 1); }
    // An intra macroblock whose six blocks are flat at dc * 8 (dc 1..254).
    StreamBuilder& intraMb(int mba, int dc) {
        const H261Tables& t = H261Tables::get();
        code(t.mba, mba).code(t.mtype, 0);
        // Each of the six blocks gets only an 8-bit DC value followed by end of block.
        for (int i = 0; i < 6; ++i) bits(uint32_t(dc), 8).code(t.tcoeff, H261Tables::TC_EOB);
        return *this;
    }
    // A motion-compensated macroblock without coefficients (MTYPE 4).
    StreamBuilder& mcMb(int mba, int mvdx, int mvdy) {
        const H261Tables& t = H261Tables::get();
        // Vector differences are masked to 5 bits to form table keys, so -1 is written with key
        // 31.
        return code(t.mba, mba).code(t.mtype, 4).code(t.mvd, mvdx & 31).code(t.mvd, mvdy & 31);
    }
    Bytes finish() {
        m_w.flushPartial();
        // flushPartial pads the open byte, and the byte count is rounded up to include it.
        const int n = (m_w.getBitCount() + 7) / 8;
        return Bytes(m_buf.begin(), m_buf.begin() + n);
    }

private:
    Bytes m_buf;
    BitWriterMem m_w;
};

}  // namespace h261_test
