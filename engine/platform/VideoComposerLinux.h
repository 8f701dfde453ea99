#pragma once

#include "engine/platform/BufferedTexture.h"
#include "media/VideoComposerSW.h"

class VorlixCore;

// The platform composer of the main screen (VCOMP_MAIN): the software
// composer draws its streams into memory, and the three texture rings take
// the local, remote and presentation pictures the video routing hands over
// straight from the capture threads, as a screen would draw them.
class VideoComposerLinux : public VideoComposerSW {
public:
    VideoComposerLinux(const char* name, VorlixCore* core);
    ~VideoComposerLinux() override;

    BufferedTexture& getLocalTextures() { return m_localTextures; }
    BufferedTexture& getRemoteTextures() { return m_remoteTextures; }
    BufferedTexture& getPresentationTextures() { return m_presentationTextures; }

private:
    [[maybe_unused]] VorlixCore* m_core;
    BufferedTexture m_localTextures;
    BufferedTexture m_remoteTextures;
    BufferedTexture m_presentationTextures;
};
