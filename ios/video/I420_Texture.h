#pragma once

#include <array>
#include <atomic>

#include "ios/video/GLES_Texture.h"
#include "ios/video/Vector2f.h"

class UniImgBuffer;
class UniLogger;

// One slot of a texture ring: the Y, U and V planes of an I420 picture as
// three luminance textures larger than the picture, the picture last given
// and the texture coordinates that cut it out of the planes. The producer
// sets the picture on its thread; the upload runs on the main thread under
// the picture's lock. The picture's pointer and size ratios are atomics so
// that both sides may read them at any time.
class I420_Texture {
public:
    enum Plane { Y = 0, U = 1, V = 2 };

    I420_Texture();
    I420_Texture(const I420_Texture&) = delete;
    I420_Texture& operator=(const I420_Texture&) = delete;
    // Deletes V, U, then Y.
    virtual ~I420_Texture();

    // Planes of width x height (chroma half of each) showing black. True
    // only when all three were made; false at once for a negative size.
    bool allocate(int width, int height);
    // Forgets the picture and deletes the planes.
    void releaseTextures();
    // Producer side: the picture to show (not owned; it must outlive its
    // use here) and its texture coordinates.
    void setImage(UniImgBuffer* image);
    // A picture of at least 1 x 1 is set.
    bool hasImage() const;
    // Width over height, times the picture's pixel aspect when positive.
    float getAspectRatio() const;
    // Binds the planes to texture units 0, 1, 2, uploading a new picture.
    void bindForDraw();
    // Uploads a new picture on the active unit (binds only when none).
    void uploadPending();

    // Top-left, bottom-left, bottom-right, top-right.
    std::array<Vector2f, 4> texCoords() const;
    UniImgBuffer* image() const { return m_image.load(std::memory_order_acquire); }
    bool hasNewImage() const { return m_newImage.load(std::memory_order_acquire); }
    const GLES_Texture& plane(Plane p) const { return m_planes[p]; }

private:
    // Locks the picture and replaces the planes' regions with its bytes;
    // units selects texture units 0 to 2 for the three planes.
    void upload(bool units);

    std::atomic<UniImgBuffer*> m_image{nullptr};
    std::atomic<bool> m_newImage{false};
    GLES_Texture m_planes[3];
    std::atomic<float> m_wr{0.0f};
    std::atomic<float> m_hr{0.0f};
    UniImgBuffer* m_lockedImage = nullptr;  // main thread, during an upload
    int m_warnedWidth = 0;   // last too-large size warned about
    int m_warnedHeight = 0;
    UniLogger* m_logger;
};
