// Pictures from the image host and the avatar service: PNG and JPEG bytes
// of any shape must decode or be refused, never read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/platform/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto img = Image::decode(std::string(reinterpret_cast<const char*>(data), size));
    if (img && img->rgba.size() != size_t(img->width) * img->height * 4) __builtin_trap();
    return 0;
}
