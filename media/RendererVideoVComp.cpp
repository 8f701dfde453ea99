/*
 * Base of a composer's stream: holds the composer pointer, the accepted pixel format and the
 * stream's layout record. The pixel format and the composer pointer are read and changed under the
 * stream mutex. The layout is changed by applyLayout, which setLayout calls, or by setGeometry,
 * which setStreamGeometry calls.
 */
#include "media/RendererVideoVComp.h"

#include "media/VideoComposer.h"
#include "codec/picture/PixelFormat.h"

RendererVideoVComp::RendererVideoVComp(VideoComposer* composer, const char* name, const char* deviceName,
                                       int32_t implKind)
    : RendererVideo(deviceName, implKind), m_composer(composer) {
    setInstanceName(UniStr(name));
    // I420 is preferred; when the composer cannot draw it, RGB32 is tried, and if neither is
    // supported the format stays 0.
    if (setPixelFormat(PixelFormat::I420) != PixelFormat::I420) setPixelFormat(PixelFormat::RGB32);
}

RendererVideoVComp::~RendererVideoVComp() = default;

int RendererVideoVComp::getPixelFormat() { return m_pixelFormat; }

int RendererVideoVComp::setPixelFormat(int format) {
    UniMutexLock lock(m_streamMutex);
    // The supported formats form a bit mask, and a format is taken when it shares any bit with it;
    // a detached composer accepts nothing, and the current format is returned either way.
    if (m_composer && (m_composer->getSupportedPixelFormats() & format) != 0) m_pixelFormat = format;
    return m_pixelFormat;
}

bool RendererVideoVComp::applyLayout(const InternalRendererVCompLayout& record) {
    // This is computed before the copy, from the old priority and from the current started state
    // against the new enabled flag.
    const bool changed = record.priority != m_layout.priority ||
                         isStarted() != (record.enabled != 0);
    m_layout.x = record.x;
    m_layout.y = record.y;
    m_layout.scale = record.scale;
    m_layout.scaleY = record.scaleY;
    m_layout.priority = record.priority;
    m_layout.enabled = record.enabled;
    m_layout.reserved = record.reserved;
    // Only the bits in record.mask come from record; for example, flags 0110, mask 0011 and record
    // flags 0001 give 0101. The mask keeps every bit ever set.
    m_layout.flags = (m_layout.flags & ~record.mask) | (record.flags & record.mask);
    m_layout.mask |= record.mask;
    // Only the software stream has its started state driven by the layout.
    if (getImplKind() == DEVICE_IMPL_COMPOSER_SW) handle_setStarted(record.enabled != 0, 0);
    return changed;
}

void RendererVideoVComp::setGeometry(double x, double y, double scale, double scaleY) {
    using L = InternalRendererVCompLayout;
    constexpr int32_t kPlacement = L::HALIGN_MASK | L::VALIGN_MASK | L::KEEP_ASPECT_RATIO;
    m_layout.x = x;
    m_layout.y = y;
    m_layout.scale = scale;
    m_layout.scaleY = scaleY;
    m_layout.enabled = 1;
    m_layout.priority = 10;
    // Both alignment fields and BORDER are cleared, then keep-aspect-ratio and BORDER are set; the
    // mask gains the placement bits but not BORDER.
    m_layout.flags = (m_layout.flags & ~(kPlacement | L::BORDER)) | L::KEEP_ASPECT_RATIO | L::BORDER;
    m_layout.mask |= kPlacement;
}

VideoComposer* RendererVideoVComp::getComposer() {
    UniMutexLock lock(m_streamMutex);
    return m_composer;
}

void RendererVideoVComp::detachComposer() {
    UniMutexLock lock(m_streamMutex);
    m_composer = nullptr;
}
