/*
 * Copies a renderer's 32-bit pixel rows into a tightly packed buffer, and encodes such a buffer as
 * an 8-bit RGB PNG into a byte vector. copyOf is where the stride becomes width*4, so
 * encodeFramePng can step through rows by frame.stride. libpng's output goes through a write
 * callback that appends to the caller's vector. libpng errors come back through setjmp.
 */
#include "app/web/FramePng.h"

#include <png.h>

#include <cstring>

RawFrame RawFrame::copyOf(const uint8_t* data, int width, int height, int stride) {
    RawFrame f;
    // Bad input gives a default frame with zero width, which encodeFramePng then refuses. A stride
    // below width*4 would make source rows overlap.
    if (!data || width <= 0 || height <= 0 || stride < width * 4) return f;
    f.width = width;
    f.height = height;
    f.stride = width * 4;
    f.pixels.resize(static_cast<size_t>(f.stride) * static_cast<size_t>(height));
    // Packed source rows need one copy. Otherwise each row is copied and the source's padding is
    // dropped: width 10 with stride 48 copies 40 of every 48 bytes.
    if (stride == f.stride) {
        std::memcpy(f.pixels.data(), data, f.pixels.size());
    } else {
        for (int y = 0; y < height; ++y)
            std::memcpy(&f.pixels[static_cast<size_t>(y) * f.stride], data + static_cast<size_t>(y) * stride,
                        static_cast<size_t>(f.stride));
    }
    return f;
}

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    // The io pointer is the vector given to png_set_write_fn, so each chunk libpng emits is
    // appended in order.
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing is buffered outside the vector, so a flush has nothing to do.
void noFlush(png_structp) {}

}  // namespace

bool encodeFramePng(const RawFrame& frame, std::vector<uint8_t>& out) {
    out.clear();
    // The size check keeps the row reads below inside pixels.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() < static_cast<size_t>(frame.stride) * static_cast<size_t>(frame.height))
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<uint8_t> row(static_cast<size_t>(frame.width) * 3);
    // libpng reports errors by jumping back here. The partial output is dropped so that a false
    // return never leaves half a PNG in out.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return false;
    }
    out.reserve(static_cast<size_t>(frame.width) * frame.height / 4);
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width), static_cast<png_uint_32>(frame.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    // Screens are flat colour and text: the left neighbour predicts well and
    // costs least to choose.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    for (int y = 0; y < frame.height; ++y) {
        // Each pixel is read as one native-order 32-bit word, so the shifts pick red, green and
        // blue whatever the byte order. The top byte, alpha, is discarded.
        const auto* src = reinterpret_cast<const uint32_t*>(&frame.pixels[static_cast<size_t>(y) * frame.stride]);
        uint8_t* dst = row.data();
        for (int x = 0; x < frame.width; ++x) {
            // Premultiplied over black is the colour itself.
            const uint32_t p = src[x];
            *dst++ = static_cast<uint8_t>(p >> 16);
            *dst++ = static_cast<uint8_t>(p >> 8);
            *dst++ = static_cast<uint8_t>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
