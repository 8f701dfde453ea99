/*
 * One ring slot holding an I420 picture as three luminance textures: Y at full size and U and V at
 * half width and half height. allocate makes the planes once, larger than the pictures they will
 * hold. On the producer thread, setImage stores the picture pointer, the fraction of the planes it
 * covers and a new-picture flag. On the main thread, bindForDraw or uploadPending clears the flag,
 * locks the picture, copies its three planes into the textures' top-left corners and unlocks it.
 * texCoords returns those fractions, so drawing samples only the picture's part of each plane.
 */
#include "ios/video/I420_Texture.h"

#include <cstring>
#include <vector>

#include "base/logging/UniLogger.h"
#include "codec/picture/UniImgBuffer.h"

I420_Texture::I420_Texture() : m_logger(UniLogger::getLogger("zerevedivuzevor.VideoComposer_iOS")) {}

I420_Texture::~I420_Texture() {
    m_planes[V].destroy();
    m_planes[U].destroy();
    m_planes[Y].destroy();
}

bool I420_Texture::allocate(int width, int height) {
    // Rejected before the conversion to size_t, where a negative size would wrap to a huge count.
    if (width < 0 || height < 0) return false;
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> bytes(size, 0);
    bool ok = m_planes[Y].create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), bytes.data());
    // Neutral chroma: a new slot shows black.
    std::memset(bytes.data(), 128, size / 2);
    const auto cw = static_cast<uint32_t>(width / 2);
    const auto ch = static_cast<uint32_t>(height / 2);
    // U and V are made only after the plane before succeeded, so a failed Y leaves both unmade.
    if (ok) ok = m_planes[U].create(cw, ch, bytes.data());
    if (ok) ok = m_planes[V].create(cw, ch, bytes.data());
    return ok;
}

void I420_Texture::releaseTextures() {
    // The pointer is cleared first, so hasImage reports false while the planes are being deleted.
    m_image.store(nullptr, std::memory_order_release);
    m_newImage.store(false, std::memory_order_release);
    m_planes[Y].destroy();
    m_planes[U].destroy();
    m_planes[V].destroy();
}

void I420_Texture::setImage(UniImgBuffer* image) {
    float hr = 0.0f;
    float wr = 0.0f;
    // Planes not made yet have no size to cut from.
    if (image && m_planes[Y].width > 0 && m_planes[Y].height > 0) {
        // The share of each plane the picture fills: a 640x360 picture in 1280x720 planes gives wr
        // = hr = 0.5. With no picture or no planes both stay 0, which shrinks the coordinates to
        // one corner.
        hr = static_cast<float>(image->getHeight()) / static_cast<float>(m_planes[Y].height);
        wr = static_cast<float>(image->getWidth()) / static_cast<float>(m_planes[Y].width);
    }
    m_hr.store(hr, std::memory_order_relaxed);
    m_wr.store(wr, std::memory_order_relaxed);
    // The ratios are written before the release stores of the pointer and the flag.
    m_image.store(image, std::memory_order_release);
    // The flag is set even for a null picture; the upload then finds no picture and only binds.
    m_newImage.store(true, std::memory_order_release);
}

bool I420_Texture::hasImage() const {
    const UniImgBuffer* image = m_image.load(std::memory_order_acquire);
    // A picture of zero width or height counts as none, and BufferedTexture uses this to decide
    // whether to move on.
    return image && image->getWidth() >= 1 && image->getHeight() >= 1;
}

float I420_Texture::getAspectRatio() const {
    const UniImgBuffer* image = m_image.load(std::memory_order_acquire);
    if (!image || image->getHeight() == 0) return 0.0f;
    float ratio = static_cast<float>(image->getWidth()) / static_cast<float>(image->getHeight());
    // The pixel aspect is applied only when positive: 640x480 gives 1.333, and a scale of 1.5
    // makes it 2.0.
    if (image->getScale() > 0.0) ratio *= static_cast<float>(image->getScale());
    return ratio;
}

std::array<Vector2f, 4> I420_Texture::texCoords() const {
    const float wr = m_wr.load(std::memory_order_relaxed);
    const float hr = m_hr.load(std::memory_order_relaxed);
    return {Vector2f{0.0f, 0.0f}, Vector2f{0.0f, hr}, Vector2f{wr, hr}, Vector2f{wr, 0.0f}};
}

void I420_Texture::bindForDraw() { upload(true); }

// Without units, all three planes are bound on whichever unit is active, so only V stays bound
// there.
void I420_Texture::uploadPending() { upload(false); }

void I420_Texture::upload(bool units) {
    // Taken before the pointer: a picture set during the upload stays pending.
    const bool fresh = m_newImage.exchange(false, std::memory_order_acq_rel);
    UniImgBuffer* image = m_image.load(std::memory_order_acquire);
    int width = 0;
    int height = 0;
    if (fresh && image) {
        // Locked before the size is read, and held through all three texture updates until the
        // unlock at the end.
        image->lock();
        width = image->getWidth();
        height = image->getHeight();
        // A picture of zero width or height is unlocked at once; then nothing is written and the
        // planes are only bound.
        if (width >= 1 && height >= 1) {
            m_lockedImage = image;
        } else {
            image->unlock();
        }
    }
    // If the picture is too large it is unlocked and skipped, so the planes keep the previous
    // picture.
    if (m_lockedImage && (static_cast<uint32_t>(width) > m_planes[Y].width ||
                          static_cast<uint32_t>(height) > m_planes[Y].height)) {
        // Larger than the planes: writing it would overrun them.
        if (width != m_warnedWidth || height != m_warnedHeight) {
            m_warnedWidth = width;
            m_warnedHeight = height;
            m_logger->warn("Picture %dx%d is larger than the texture %ux%u: not drawn", width, height,
                           m_planes[Y].width, m_planes[Y].height);
        }
        m_lockedImage->unlock();
        m_lockedImage = nullptr;
    }
    const bool write = m_lockedImage != nullptr;
    const uint8_t* data = write ? m_lockedImage->getData() : nullptr;
    // U starts right after the Y bytes and V a quarter of that later: for 640x480, U is at 307200
    // and V at 384000, each 320x240.
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);

    if (units) glActiveTexture(GL_TEXTURE0);
    if (write)
        m_planes[Y].update(0, 0, width, height, data, false);
    else
        m_planes[Y].bind();
    if (units) glActiveTexture(GL_TEXTURE1);
    if (write)
        m_planes[U].update(0, 0, width >> 1, height >> 1, data + luma, false);
    else
        m_planes[U].bind();
    if (units) glActiveTexture(GL_TEXTURE2);
    if (write)
        m_planes[V].update(0, 0, width >> 1, height >> 1, data + luma + (luma >> 2), false);
    else
        m_planes[V].bind();
    // Unlocked only after all three planes are written, so the producer cannot change the bytes
    // midway.
    if (m_lockedImage) {
        m_lockedImage->unlock();
        m_lockedImage = nullptr;
    }
}
