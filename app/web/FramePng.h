#pragma once

#include <cstdint>
#include <vector>

// A frame of the screen as the web front sends it: the renderer's pixels
// (cairo ARGB32, premultiplied, native byte order) copied out on the main
// thread, turned into PNG on the sender thread.
struct RawFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> pixels;

    // Copies rows of a cairo ARGB32 image; an empty frame for a bad size.
    static RawFrame copyOf(const uint8_t* data, int width, int height, int stride);
};

// PNG of an opaque screen: 8-bit RGB (the renderer draws on opaque black,
// so alpha carries nothing), fastest deflate level, since a frame lives for
// one look. False when the frame is empty or libpng fails; out is replaced.
bool encodeFramePng(const RawFrame& frame, std::vector<uint8_t>& out);
