#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/UniRef.h"
#include "codec/DecoderBitReader.h"
#include "codec/DecoderH261QZ.h"
#include "media/picture/PixelFormat.h"
#include "media/picture/UniImgBuffer.h"

// Helpers of the H.261 tests: files, PSNR and decoding a whole stream.
namespace h261_test {

using Bytes = std::vector<uint8_t>;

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
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Every picture our decoder makes of the stream, as I420 frames.
inline std::vector<Bytes> decodeAll(const Bytes& stream, int imageType = 0, int* width = nullptr,
                                    int* height = nullptr) {
    UniRef<DecoderBitReaderMem> reader(new DecoderBitReaderMem(stream.data(), int(stream.size())));
    UniRef<DecoderH261QZ> dec(new DecoderH261QZ(reader.get(), imageType));
    UniRef<UniImgBuffer> buf(new UniImgBuffer(0));
    std::vector<Bytes> out;
    for (int guard = 0; guard < 10000; ++guard) {
        const int r = dec->getFrame(buf.get(), PixelFormat::I420);
        if (r == -1 && reader->isEndOfData()) break;
        if (r != 1) continue;
        out.emplace_back(buf->getData(), buf->getData() + buf->getLength());
    }
    if (width) *width = dec->getWidth();
    if (height) *height = dec->getHeight();
    return out;
}

}  // namespace h261_test
