/*
 * Draws the main screen by copying each ring's newest picture into the stream of its area, then
 * letting the software composer render the frame.
 */
#include "engine/platform/VideoComposerLinux.h"

#include "media/RendererVideoVComp.h"

namespace {
// The stream each ring draws into.
constexpr const char* kRingStreams[] = {"VIDEO_DST_LOCAL", "VIDEO_DST_MAIN_REMOTE", "VIDEO_DST_REMOTE_H239"};
}  // namespace

VideoComposerLinux::VideoComposerLinux(const char* name, VorlixCore* core)
    : VideoComposerSW(name), m_core(core) {
    setOutputSize(kScreenWidth, kScreenHeight);
}

VideoComposerLinux::~VideoComposerLinux() = default;

uint8_t* VideoComposerLinux::lockComposedFrame(int& width, int& height, int& pixelFormat) {
    // m_drawnCount is only read and written under this lock.
    UniMutexLock g(m_mutex);
    for (int r = 0; r < kRingCount; ++r) {
        LinuxBufferedTexture& ring = m_rings[static_cast<size_t>(r)];
        const int count = ring.getSetCount();
        UniRef<UniImgBuffer> picture = ring.bind();
        // A set count equal to the one last drawn means no new picture was set, so the stream
        // keeps its image; ring r maps to kRingStreams[r] in the order local, remote,
        // presentation.
        if (!picture || count == m_drawnCount[static_cast<size_t>(r)]) continue;
        m_drawnCount[static_cast<size_t>(r)] = count;
        UniRef<RendererVideoVComp> stream(findStream(kRingStreams[r]));
        if (stream) stream->setImage(picture.get(), 0);
    }
    return VideoComposerSW::lockComposedFrame(width, height, pixelFormat);
}
