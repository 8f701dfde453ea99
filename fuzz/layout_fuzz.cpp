// Composer layout text: any text applied to a layout that lists a few
// streams; the count never exceeds the blocks a text can hold.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "media/VideoComposerLayout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in = fuzz::text(data, size);
    VideoComposerLayout layout("fuzz");
    for (const char* name : {"A", "B", "VIDEO_DST_LOCAL"}) layout.addStreamLayout(name, InternalRendererVCompLayout());
    const int n = layout.setFromString(in.c_str(), nullptr);
    size_t closes = 0;
    for (char c : in)
        if (c == '}') ++closes;
    fuzz::check(n >= 0 && static_cast<size_t>(n) <= closes, "block count", in);
    fuzz::check(layout.getCount() == 3, "entries added", in);
    return 0;
}
