#pragma once

#include <array>

#include "engine/platform/LinuxBufferedTexture.h"
#include "engine/platform/PictureRings.h"
#include "media/VideoComposerSW.h"

class VorlixCore;

// The platform composer of the main screen (VCOMP_MAIN). The video routing
// hands the local, remote and presentation pictures straight to its three
// texture rings from the capture threads; drawing takes each ring's current
// picture into the stream of its area (the local, main remote and
// presentation streams) and lets the software composer draw the whole
// screen in memory. Other streams show what the routing pushes.
class VideoComposerLinux : public VideoComposerSW, public PictureRings {
public:
    // The screen's size until setOutputSize changes it.
    static constexpr int kScreenWidth = 640;
    static constexpr int kScreenHeight = 480;

    VideoComposerLinux(const char* name, VorlixCore* core);
    ~VideoComposerLinux() override;

    // Draws: the rings' pictures, then the streams.
    uint8_t* lockComposedFrame(int& width, int& height, int& pixelFormat) override;

    void setRingImage(Ring ring, UniImgBuffer* image) override { m_rings[ring].setImgBuffer(image); }

    LinuxBufferedTexture& getLocalTextures() { return m_rings[kLocal]; }
    LinuxBufferedTexture& getRemoteTextures() { return m_rings[kRemote]; }
    LinuxBufferedTexture& getPresentationTextures() { return m_rings[kPresentation]; }

private:
    static constexpr int kRingCount = 3;

    [[maybe_unused]] VorlixCore* m_core;
    std::array<LinuxBufferedTexture, kRingCount> m_rings;
    std::array<int, kRingCount> m_drawnCount{};  // composer lock
};
