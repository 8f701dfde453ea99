/*
 * Holds the last presented frame under m_imageLock, so the renderer can read it from any thread
 * while the context writes it on the main thread. storePixels flips GL's bottom-up rows and counts
 * the present. The layer and its storage context unlink each other when either leaves.
 */
#include "ios/platform/gl/CAEAGLLayer.h"

#include <cstring>

#include "ios/platform/gl/EAGLContext.h"

CAEAGLLayer::CAEAGLLayer() : CALayer("CAEAGLLayer") {}

CAEAGLLayer::~CAEAGLLayer() {
    if (m_storageContext) m_storageContext->forgetLayer(this);
}

CAEAGLLayer::Image CAEAGLLayer::image() const {
    std::lock_guard<std::mutex> g(m_imageLock);
    return m_image;
}

uint64_t CAEAGLLayer::presentCount() const {
    std::lock_guard<std::mutex> g(m_imageLock);
    return m_image.presents;
}

void CAEAGLLayer::attachStorage(EAGLContext* context) {
    // Moving to another context, or to none, tells the old context to drop its entries for this
    // layer.
    if (m_storageContext && m_storageContext != context) m_storageContext->forgetLayer(this);
    m_storageContext = context;
}

void CAEAGLLayer::storePixels(int width, int height, const uint8_t* bottomUpRgba) {
    const size_t row = static_cast<size_t>(width) * 4;
    std::lock_guard<std::mutex> g(m_imageLock);
    m_image.width = width;
    m_image.height = height;
    m_image.rgba.resize(row * static_cast<size_t>(height));
    // GL rows start at the bottom; the image's at the top.
    for (int y = 0; y < height; ++y)
        std::memcpy(m_image.rgba.data() + row * static_cast<size_t>(y),
                    bottomUpRgba + row * static_cast<size_t>(height - 1 - y), row);
    ++m_image.presents;
    noteChange();
}

bool CAEAGLLayer::visitContents(const ContentsVisitor& visit) const {
    std::lock_guard<std::mutex> g(m_imageLock);
    // Nothing is shown before the first present or after a present of zero size.
    if (m_image.presents == 0 || m_image.width <= 0 || m_image.height <= 0) return false;
    visit(m_image.width, m_image.height, m_image.rgba.data());
    return true;
}
