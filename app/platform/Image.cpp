/*
 * Turns PNG and JPEG bytes into RGBA Image objects and loads named pictures from the resource
 * folder. decode chooses the decoder by the leading signature bytes. PNG goes through libpng's
 * simplified in-memory reader. JPEG goes through libjpeg with an error handler that longjmps back,
 * so a library error ends as a false result. Both decoders refuse a picture over kMaxPixels before
 * its pixel buffer is allocated. named reads a file from the images folder, decodes it and keeps
 * each success in a process-wide cache under a mutex.
 */
#include "app/platform/Image.h"

#include <png.h>
#include <setjmp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
// jpeglib needs size_t and FILE declared first.
#include <jpeglib.h>

#include "base/platform/OsInfo.h"

namespace {

std::shared_ptr<const Image> decodePNG(const std::string& bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return nullptr;
    // The product is taken in 64 bits so large sides cannot wrap: 4096 by 4096 is exactly
    // kMaxPixels and passes, 4097 by 4096 is refused, and so is a zero side.
    if (int64_t(png.width) * png.height > Image::kMaxPixels || png.width == 0 || png.height == 0) {
        png_image_free(&png);
        return nullptr;
    }
    // Setting the format after the header is read makes libpng convert every colour type to four
    // bytes a pixel, which is the size PNG_IMAGE_SIZE then reserves.
    png.format = PNG_FORMAT_RGBA;
    auto img = std::make_shared<Image>();
    img->width = static_cast<int>(png.width);
    img->height = static_cast<int>(png.height);
    img->rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, img->rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return nullptr;
    }
    return img;
}

struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// error_exit must not return to the library, so it jumps to the setjmp in decodeJPEGInto; the cast
// holds because the error manager is JpegError's first member.
void jpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr, int) {}

// Holds no object with a destructor of its own between setjmp and a
// longjmp from the library: the picture and the row buffer are the caller's.
bool decodeJPEGInto(const std::string& bytes, Image& img, std::vector<uint8_t>& row) {
    jpeg_decompress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegQuiet;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    if (int64_t(info.image_width) * info.image_height > Image::kMaxPixels) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Asks for three bytes a pixel whatever the file holds; the loop below widens each triple to
    // RGBA with alpha 255.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    img.width = static_cast<int>(info.output_width);
    img.height = static_cast<int>(info.output_height);
    img.rgba.resize(size_t(img.width) * img.height * 4);
    row.resize(size_t(img.width) * 3);
    while (info.output_scanline < info.output_height) {
        // Taken before the read, since jpeg_read_scanlines advances output_scanline.
        unsigned y = info.output_scanline;
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&info, &r, 1);
        uint8_t* out = img.rgba.data() + size_t(y) * img.width * 4;
        for (int x = 0; x < img.width; ++x) {
            out[4 * x] = row[3 * x];
            out[4 * x + 1] = row[3 * x + 1];
            out[4 * x + 2] = row[3 * x + 2];
            out[4 * x + 3] = 255;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

std::shared_ptr<const Image> decodeJPEG(const std::string& bytes) {
    auto img = std::make_shared<Image>();
    std::vector<uint8_t> row;
    if (!decodeJPEGInto(bytes, *img, row)) return nullptr;
    return img;
}

}  // namespace

std::shared_ptr<const Image> Image::decode(const std::string& bytes, const std::string& source) {
    std::shared_ptr<const Image> img;
    if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0)
        img = decodePNG(bytes);
    else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xff\xd8\xff") == 0)
        img = decodeJPEG(bytes);
    if (!img) return nullptr;
    auto out = std::const_pointer_cast<Image>(img);
    out->source = source;
    return img;
}

std::shared_ptr<const Image> Image::named(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return nullptr;
    const std::string path = OsInfo::resourceFolder() + "/images/" + name;
    // Kept once read, as the platform's named images are: screens ask for
    // the same placeholders again and again.
    static std::mutex mutex;
    // Failures are not cached, so a missing file is looked for again on each call; the lock spans
    // reading and decoding, so concurrent callers of one name get one object.
    static std::map<std::string, std::shared_ptr<const Image>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(path);
    if (it != cache.end()) return it->second;
    std::ifstream f(path, std::ios::binary);
    if (!f) return nullptr;
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto img = decode(bytes, name);
    if (img) cache[path] = img;
    return img;
}
