// Status slides from a resource: any bytes as a bitmap and as a raw RGBA
// picture, for a slide, an overlay and an icon source. Bitmaps past a
// million pixels are only read to the header, so a run stays fast.
#include <cstdint>

#include "base/streams/ArcHandler.h"
#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/video/DecoderBMP.h"
#include "engine/video/EngineVideo.h"

namespace {

// One resource in memory under every name.
class OneResource : public ArcHandler {
public:
    OneResource(const uint8_t* data, size_t size) : ArcHandler(KIND_FILE_SYSTEM), m_data(data), m_size(size) {}
    Reader* open(const char*) override { return new ReaderMem(m_data, static_cast<int>(m_size)); }
    bool exists(const char*) override { return true; }
    int64_t getSize(const char*) override { return static_cast<int64_t>(m_size); }
    int64_t getStoredSize(const char*) override { return static_cast<int64_t>(m_size); }
    bool list(UniStrArray&) override { return false; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        UniRef<ReaderMem> reader(new ReaderMem(data, static_cast<int>(size)));
        UniRef<DecoderBMP> header(new DecoderBMP(reader.get(), 1));
        if (static_cast<int64_t>(header->getWidth()) * header->getHeight() > (1 << 20)) return 0;
    }
    static EngineVideo* video = new EngineVideo(nullptr, nullptr, 2);
    UniRef<OneResource> archive(new OneResource(data, size));
    for (int source : {VIDEO_SRC_SLIDE_PRIVACY_MODE, VIDEO_SRC_RECORDING_OVERLAY, VIDEO_SRC_ICON_CPU_SATURATION}) {
        video->loadSlide(source, "slide.bmp", archive.get());
        video->loadSlide(source, "slide.RGBA", archive.get());
    }
    return 0;
}
