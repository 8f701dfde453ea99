#include "ios/composer/RendererVideoVComp_iOS.h"

#include <cstring>

#include "ios/composer/VideoComposer_iOS.h"
#include "media/DeviceImplKind.h"
#include "codec/picture/PixelFormat.h"

RendererVideoVComp_iOS::RendererVideoVComp_iOS(VideoComposer_iOS* composer, const char* name)
    : RendererVideoVComp(composer, name, kTypeName, DEVICE_IMPL_PLATFORM_VIDEO), m_iosComposer(composer) {
    // The composer draws I420 only.
    setPixelFormat(PixelFormat::I420);
}

RendererVideoVComp_iOS::~RendererVideoVComp_iOS() {
    // A frame being stored finishes before the picture goes.
    UniMutexLock lock(m_streamMutex);
    m_image = nullptr;
}

bool RendererVideoVComp_iOS::handle_setStarted(bool on, int) {
    m_started = on;
    return true;
}

bool RendererVideoVComp_iOS::clearImage() {
    m_cleared = true;
    return true;
}

bool RendererVideoVComp_iOS::setFrameData(const uint8_t* bytes, int width, int height) {
    if (!bytes || width < 1 || height < 1) return false;
    UniRef<UniImgBuffer> image;
    {
        UniMutexLock lock(m_streamMutex);
        if (!m_image) m_image = UniRef<UniImgBuffer>(new UniImgBuffer(width, height, PixelFormat::I420));
        image = m_image;
        UniLockGuard<UniImgBuffer> pictureLock(image.get());
        // A block that cannot grow to the new size takes no copy (it
        // would be written past its end).
        if (!image->setFormat(width, height, PixelFormat::I420) || image->getLength() <= 0 ||
            image->getSize() < image->getLength())
            return false;
    }
    {
        UniLockGuard<UniImgBuffer> pictureLock(image.get());
        // Another frame may have resized it since: copy what it holds now.
        if (image->getWidth() == width && image->getHeight() == height)
            std::memcpy(image->getData(), bytes, static_cast<size_t>(image->getLength()));
    }
    if (m_iosComposer && getComposer()) m_iosComposer->onStreamFrame(this);
    return true;
}

bool RendererVideoVComp_iOS::setImage(UniImgBuffer* picture, int) {
    if (!picture) return false;
    UniLockGuard<UniImgBuffer> pictureLock(picture);
    return setFrameData(picture->getData(), picture->getWidth(), picture->getHeight());
}

UniRef<UniImgBuffer> RendererVideoVComp_iOS::takeImage() {
    UniMutexLock lock(m_streamMutex);
    return m_image;
}
