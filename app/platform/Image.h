#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A decoded picture: 8-bit RGBA rows, top row first.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    // Where it came from (a bundle name or a URL), for tests and logs.
    std::string source;

    // PNG or JPEG bytes, told apart by their signature; null for anything
    // else or a damaged file. Pictures over kMaxPixels are refused.
    static std::shared_ptr<const Image> decode(const std::string& bytes, const std::string& source = "");
    // A picture of the application's resources ("images/<name>" in the
    // resource folder); null when there is none or the name is not a plain
    // file name. The same name gives the same picture object.
    static std::shared_ptr<const Image> named(const std::string& name);

    static constexpr int64_t kMaxPixels = 16 * 1024 * 1024;
};
