#pragma once

#include <atomic>
#include <cstdint>

#include "base/core/UniRef.h"
#include "media/RendererVideoVComp.h"
#include "codec/picture/UniImgBuffer.h"

class VideoComposerSW;

// A stream of the software composer: keeps the last picture handed to it
// and a copy rescaled to the size the composer last asked for, so an
// unchanged picture is scaled only once.
class RendererVideoVCompSW : public RendererVideoVComp {
public:
    static constexpr const char* kDeviceName = "SW";

    RendererVideoVCompSW(VideoComposerSW* composer, const char* name, int32_t value = 0);
    ~RendererVideoVCompSW() override;

    const char* getClassName() const override { return "RendererVideoVCompSW"; }
    // True while it has a picture.
    bool handle_isValid() override;
    bool isStarted() override { return m_started.load(); }
    bool handle_setStarted(bool on, int flags) override;
    bool clearImage() override;
    bool setFrameData(const uint8_t* bytes, int width, int height) override;
    bool setImage(UniImgBuffer* picture, int flags) override;

    // The current picture with a reference, or null (taken under the
    // stream's mutex).
    UniRef<UniImgBuffer> takePicture();
    // picture's bytes at width x height: the picture itself at its own size,
    // else the kept copy, rescaled when a new picture arrived or the size
    // changed. Null for an empty size or a failed rescale. Called by the
    // composer, with picture locked.
    const uint8_t* getScaledImage(UniImgBuffer* picture, int width, int height, int quality);
    bool hasNewPicture() const { return m_newPicture.load(); }
    bool hasNoPicture();
    int getPictureWidth();
    int getPictureHeight();

private:
    [[maybe_unused]] int32_t m_value;  // given at construction, not used
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_newPicture{false};
    UniRef<UniImgBuffer> m_picture;
    UniRef<UniImgBuffer> m_scaled;  // touched by the composer only
    // Deliveries counted, so the composer can tell whether the picture it
    // took is still the latest one (a delivery may rewrite the same buffer).
    uint64_t m_generation = 0;       // under the stream's mutex
    uint64_t m_takenGeneration = 0;  // composer only, set by takePicture
    uint64_t m_scaledGeneration = 0; // composer only
};
