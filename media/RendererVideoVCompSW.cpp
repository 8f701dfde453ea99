/*
 * Stores the latest picture of a software composer stream and a rescaled copy for the composer.
 * Deliveries through setImage and setFrameData run under the stream mutex, raise a generation
 * counter and set the new-picture flag. The composer calls takePicture, which records the
 * generation it saw, then getScaledImage, which reuses the copy while that generation and the size
 * hold. getScaledImage clears the flag once a rescale has caught the latest delivery.
 */
#include "media/RendererVideoVCompSW.h"

#include <cstring>

#include "media/VideoComposerSW.h"
#include "codec/picture/FrameRescaler.h"

RendererVideoVCompSW::RendererVideoVCompSW(VideoComposerSW* composer, const char* name, int32_t value)
    : RendererVideoVComp(composer, name, kDeviceName, DEVICE_IMPL_COMPOSER_SW), m_value(value) {}

RendererVideoVCompSW::~RendererVideoVCompSW() = default;

bool RendererVideoVCompSW::handle_isValid() {
    UniMutexLock lock(m_streamMutex);
    return static_cast<bool>(m_picture);
}

bool RendererVideoVCompSW::handle_setStarted(bool on, int) {
    // flags is ignored; only the atomic flag that isStarted reads is changed.
    m_started = on;
    return true;
}

bool RendererVideoVCompSW::setImage(UniImgBuffer* picture, int) {
    UniMutexLock lock(m_streamMutex);
    m_newPicture = true;
    // The counter rises even when the same buffer is delivered again, since its contents may have
    // been rewritten.
    ++m_generation;
    // A new reference is taken only for a different buffer; the assignment lets the old one go.
    if (picture != m_picture.get()) m_picture = UniRef<UniImgBuffer>::retain(picture);
    return true;
}

bool RendererVideoVCompSW::setFrameData(const uint8_t* bytes, int width, int height) {
    UniMutexLock lock(m_streamMutex);
    m_newPicture = true;
    ++m_generation;
    const int format = getPixelFormat();
    if (m_picture) {
        // An existing buffer is reshaped in place under its own lock and overwritten with exactly
        // getLength bytes; with null bytes it is only reshaped.
        UniLockGuard<UniImgBuffer> pictureLock(m_picture.get());
        if (!m_picture->setFormat(width, height, format)) return false;
        if (bytes && m_picture->getLength() > 0) std::memcpy(m_picture->getData(), bytes, m_picture->getLength());
        return true;
    }
    UniRef<UniImgBuffer> p(new UniImgBuffer(width, height, format));
    // A new buffer is kept only if it has pixels and room for them; otherwise the stream stays
    // without a picture.
    if (p->getLength() <= 0 || p->getSize() < p->getLength()) return false;
    if (bytes) std::memcpy(p->getData(), bytes, p->getLength());
    m_picture = std::move(p);
    return true;
}

bool RendererVideoVCompSW::clearImage() {
    {
        UniMutexLock lock(m_streamMutex);
        m_picture = nullptr;
    }
    // The composer is marked dirty after the stream mutex is released; a detached stream tells no
    // composer.
    if (auto* c = static_cast<VideoComposerSW*>(getComposer())) c->markDirty();
    return true;
}

UniRef<UniImgBuffer> RendererVideoVCompSW::takePicture() {
    UniMutexLock lock(m_streamMutex);
    m_takenGeneration = m_generation;
    return m_picture;
}

bool RendererVideoVCompSW::hasNoPicture() {
    UniMutexLock lock(m_streamMutex);
    return !m_picture;
}

int RendererVideoVCompSW::getPictureWidth() {
    UniMutexLock lock(m_streamMutex);
    return m_picture ? m_picture->getWidth() : 0;
}

int RendererVideoVCompSW::getPictureHeight() {
    UniMutexLock lock(m_streamMutex);
    return m_picture ? m_picture->getHeight() : 0;
}

const uint8_t* RendererVideoVCompSW::getScaledImage(UniImgBuffer* picture, int width, int height, int quality) {
    if (!picture || width <= 0 || height <= 0) return nullptr;
    // At the asked size the picture's own bytes are used, and both the kept copy and the
    // new-picture flag are left alone.
    if (picture->getWidth() == width && picture->getHeight() == height) return picture->getData();
    // The copy is reused only if its size and format match and it was made from the generation
    // last taken.
    if (m_scaled && m_scaled->getWidth() == width && m_scaled->getHeight() == height &&
        m_scaled->getFormat() == picture->getFormat() && m_scaledGeneration == m_takenGeneration)
        return m_scaled->getData();
    if (!m_scaled) m_scaled = UniRef<UniImgBuffer>(new UniImgBuffer());
    if (!m_scaled->setFormat(width, height, picture->getFormat()) || m_scaled->getLength() <= 0) {
        m_scaled = nullptr;
        return nullptr;
    }
    m_scaled->setScale(picture->getScale());
    if (!FrameRescaler::rescaleAccelerated(picture->getData(), picture->getFormat(), picture->getWidth(),
                                           picture->getHeight(), m_scaled->getData(), width, height, quality)) {
        // Never show what a failed rescale left in the copy.
        m_scaled = nullptr;
        return nullptr;
    }
    m_scaledGeneration = m_takenGeneration;
    {
        UniMutexLock lock(m_streamMutex);
        // The flag drops only if no delivery came since takePicture: taken at generation 5, a
        // delivery during the rescale makes it 6, so the flag stays up and the next pass rescales
        // again.
        if (m_generation == m_takenGeneration) m_newPicture = false;
    }
    return m_scaled->getData();
}
