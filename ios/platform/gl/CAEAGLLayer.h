#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ios/platform/ui/CALayer.h"

class EAGLContext;

// The colour format names of a drawable.
inline constexpr const char* kEAGLColorFormatRGBA8 = "kEAGLColorFormatRGBA8";
inline constexpr const char* kEAGLColorFormatRGB565 = "kEAGLColorFormatRGB565";

struct EAGLDrawableProperties {
    bool retainedBacking = false;
    std::string colorFormat = kEAGLColorFormatRGBA8;
};

// The layer a GL view draws into: a context gives a renderbuffer storage of
// the layer's size in pixels, and every present copies the renderbuffer's
// pixels here, where the screen's renderer reads them (any thread). The
// storage is the layer's bounds times its contents scale, in pixels.
class CAEAGLLayer : public CALayer {
public:
    // The pixels of the last present: RGBA, rows top first.
    struct Image {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> rgba;
        uint64_t presents = 0;  // presents so far
    };

    CAEAGLLayer();
    CAEAGLLayer(const CAEAGLLayer&) = delete;
    CAEAGLLayer& operator=(const CAEAGLLayer&) = delete;
    ~CAEAGLLayer() override;

    void setDrawableProperties(const EAGLDrawableProperties& p) { m_properties = p; }
    const EAGLDrawableProperties& drawableProperties() const { return m_properties; }

    // A copy of the last presented picture.
    Image image() const;
    uint64_t presentCount() const;

    // The last present, for the screen's renderer.
    bool visitContents(const ContentsVisitor& visit) const override;

    // Called by the context.
    void attachStorage(EAGLContext* context);
    void storePixels(int width, int height, const uint8_t* bottomUpRgba);

private:
    EAGLDrawableProperties m_properties;
    EAGLContext* m_storageContext = nullptr;  // main thread only
    mutable std::mutex m_imageLock;
    Image m_image;
};
