// The screens' own pictures drawn by the build: present under their
// names, of their sizes at both scales, and of the colours the screens
// and their tests rely on.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// jpeglib needs FILE and size_t declared first.
#include <jpeglib.h>

#include "ios/platform/ui/UIImage.h"

namespace {

// Ends in a slash, so each test appends a bare file name.
const std::string kImages = std::string(VORLIX_PROJECT_APPDATA) + "/images/";

// Width and height in pixels; rgb holds three bytes per pixel, rows top to bottom with no padding.
// It stays zero-sized when the file cannot be opened.
struct Jpeg {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// Decodes a whole JPEG into RGB. A missing file returns an empty Jpeg rather than failing.
// Decoding errors go to libjpeg's standard error handler, not back to the caller.
Jpeg readJpeg(const std::string& path) {
    Jpeg out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    // Must be set between reading the header and starting decompression, so every scanline is
    // three bytes per pixel, as the buffer size below assumes.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.width = info.output_width;
    out.height = info.output_height;
    out.rgb.resize(size_t(out.width) * out.height * 3);
    // Reads one scanline per call straight into its row. For example, row 10 of a 768-wide page
    // starts at byte 10 * 768 * 3 = 23040.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.rgb.data() + size_t(info.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return out;
}

// Both the 1x and @2x files must open. Only the 1x image's point size is checked against the case.
TEST(ScreenImagesTest, PngsExistAtBothScalesWithTheirSizes) {
    struct Case {
        const char* name;
        double size;
    };
    const Case cases[] = {{"bkd", 64},           {"ipad-bkd-white", 64}, {"btn-green", 40},     {"btn-blue", 40},
                          {"btn-black", 40},     {"icon-keypad", 30},    {"icon-home", 30},     {"icon-settings", 30},
                          {"icon-help", 30},     {"icon-audio", 25},     {"icon-video", 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* suffix : {".png", "@2x.png"}) {
            FILE* f = std::fopen((kImages + c.name + suffix).c_str(), "rb");
            // The ASSERT ends the whole test at the first missing file; the trace names the image
            // and the message names the suffix.
            ASSERT_TRUE(f) << suffix;
            std::fclose(f);
        }
        auto image = UIImage::imageWithContentsOfFile(kImages + c.name + ".png");
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size().width, c.size);
        EXPECT_EQ(image->size().height, c.size);
    }
    // The placeholders of the branding images are there too.
    for (const char* name : {"img-placeholder-iphone.png", "img-placeholder-ipad-left.png", "img_halvern_copyright_iphone.png",
                             "main_main_logo_ipad.png"})
        EXPECT_TRUE(UIImage::imageWithContentsOfFile(kImages + name)) << name;
}

TEST(ScreenImagesTest, ButtonBackgroundsStretchAroundFifteenPointCaps) {
    // The middle, which stretches, is one flat colour per row; the
    // rounded corners lie inside the caps.
    struct Case {
        const char* name;
        uint32_t middle;  // RGB at the centre
    };
    for (const auto& c : {Case{"btn-green", 0xa5ca57}, Case{"btn-blue", 0x276397}, Case{"btn-black", 0x1a1a1a}}) {
        SCOPED_TRACE(c.name);
        auto image = UIImage::imageWithContentsOfFile(kImages + c.name + ".png");
        ASSERT_TRUE(image);
        // Probes are given in points and multiplied by k. At scale 2, point (20, 20) is pixel (40,
        // 40).
        const int k = static_cast<int>(image->scale());  // pixels per point
        // Dropping the alpha byte leaves 0xRRGGBB, the form of middle.
        const uint32_t mid = image->pixelRGBA(20 * k, 20 * k) >> 8;
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(int((mid >> shift) & 0xff), int((c.middle >> shift) & 0xff), 6);
        // Points 15 and 25 sit either side of the centre on the same row and must match exactly.
        EXPECT_EQ(image->pixelRGBA(15 * k, 20 * k), image->pixelRGBA(25 * k, 20 * k)) << "flat across the stretched part";
        // The low byte is alpha, so the top-left pixel must be fully transparent.
        EXPECT_EQ(image->pixelRGBA(0, 0) & 0xff, 0u) << "a transparent rounded corner";
    }
}

TEST(ScreenImagesTest, InstructionPagesByPageAndOrientation) {
    struct Case {
        const char* name;
        int width, height;
        uint32_t page;
    };
    const Case cases[] = {{"Halvern-Instructions-Back-iOS7.jpg", 768, 1024, 0x276397},
                          {"Halvern-Instructions-Back-iOS7-landscape.jpg", 1024, 768, 0x276397},
                          {"Halvern-Instructions.jpg", 768, 1024, 0x3b7a2a},
                          {"Halvern-Instructions-landscape.jpg", 1024, 768, 0x3b7a2a}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Jpeg j = readJpeg(kImages + c.name);
        // These ASSERTs keep the index below inside rgb. A missing file has width 0 and stops
        // here.
        ASSERT_EQ(j.width, c.width);
        ASSERT_EQ(j.height, c.height);
        // Pixel (5, 5). On a 768-wide page its offset is (5 * 768 + 5) * 3 = 11535.
        const unsigned char* px = &j.rgb[(size_t(5) * j.width + 5) * 3];
        EXPECT_NEAR(px[0], int((c.page >> 16) & 0xff), 6);
        EXPECT_NEAR(px[1], int((c.page >> 8) & 0xff), 6);
        EXPECT_NEAR(px[2], int(c.page & 0xff), 6);
    }
}

}  // namespace
