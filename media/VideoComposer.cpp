/*
 * Keeps a composer's streams by name, together with their drawing order. m_streams holds one
 * reference per stream; m_drawingOrder holds the same pointers sorted by priority and is rebuilt
 * by sortStreams after adds, removals and layout changes that may reorder. addStream, findStream
 * and getStream hand out a fresh reference that the caller releases. Layouts and geometry are
 * applied to streams under m_mutex.
 */
#include "media/VideoComposer.h"

#include "media/RendererVideoVComp.h"

const char* VideoComposer::getTypeName(int kind) {
    switch (kind) {
        case KIND_SOFTWARE: return "Software";
        case KIND_OPENGL: return "OpenGL";
        case KIND_DIRECT3D: return "Direct3D";
        default: return "[Unknown]";
    }
}

VideoComposer::VideoComposer(int32_t kind, const char* name, int32_t supportedPixelFormats)
    : m_kind(kind), m_name(name), m_supportedFormats(supportedPixelFormats), m_streams(false, 32),
      m_drawingOrder(false, 32) {}

VideoComposer::~VideoComposer() {
    // The streams are moved out under the lock, then detached and released after it, so stream
    // destructors run without the composer's mutex held.
    UniVector taken(false, 32);
    {
        UniMutexLock lock(m_mutex);
        for (int i = 0; i < m_streams.size(); ++i) taken.addElement(m_streams.elementAt(i));
        m_streams.removeAllElements();
        m_drawingOrder.removeAllElements();
    }
    for (int i = 0; i < taken.size(); ++i) {
        auto* s = static_cast<RendererVideoVComp*>(taken.elementAt(i));
        s->detachComposer();
        s->release();
    }
}

void VideoComposer::setBackgroundColors(const UniColor& c1, const UniColor& c2, const UniColor& c3,
                                        const UniColor& c4) {
    // The fourth and third arguments are stored swapped: rows 0 to 3 hold c1, c2, c4 and c3.
    const UniColor* corners[4] = {&c1, &c2, &c4, &c3};
    UniMutexLock lock(m_mutex);
    for (int i = 0; i < 4; ++i) {
        UniColor c(*corners[i]);
        int rgb[3];
        c.getRGB(rgb[0], rgb[1], rgb[2]);
        // Each channel maps 0..255 to 0..1; for example, 128 becomes about 0.502.
        for (int k = 0; k < 3; ++k) m_background[i][k] = static_cast<float>((rgb[k] & 0xFF) / 255.0);
    }
}

RendererVideoVComp* VideoComposer::addStream(const char* name) {
    UniMutexLock lock(m_mutex);
    RendererVideoVComp* s = createStream(name);
    if (!s) return nullptr;
    m_streams.addElement(s);  // the creation reference stays with the list
    // This second reference is the one returned to the caller.
    s->addRef();
    sortStreams();
    return s;
}

RendererVideoVComp* VideoComposer::findStream(const char* name) {
    const std::string_view n = name ? std::string_view(name) : std::string_view();
    UniMutexLock lock(m_mutex);
    for (int i = 0; i < m_streams.size(); ++i) {
        auto* s = static_cast<RendererVideoVComp*>(m_streams.elementAt(i));
        // The first stream in list order with that instance name wins, and the caller gets a
        // reference to it.
        if (s->getInstanceName().view() == n) {
            s->addRef();
            return s;
        }
    }
    return nullptr;
}

RendererVideoVComp* VideoComposer::getStream(int index) {
    UniMutexLock lock(m_mutex);
    // A null from elementAt is passed back without a reference.
    auto* s = static_cast<RendererVideoVComp*>(m_streams.elementAt(index));
    if (s) s->addRef();
    return s;
}

int VideoComposer::getStreamCount() {
    UniMutexLock lock(m_mutex);
    return m_streams.size();
}

RendererVideoVComp* VideoComposer::getDrawingStream(int index) const {
    // Takes no lock and no reference; the pointer is only good while the drawing order is
    // unchanged.
    return static_cast<RendererVideoVComp*>(m_drawingOrder.elementAt(index));
}

bool VideoComposer::removeStream(RendererVideoVComp* stream) {
    if (!stream) return false;
    int removed;
    {
        UniMutexLock lock(m_mutex);
        // removed counts the list entries dropped; each of them held one reference, released below
        // once the lock is gone.
        removed = m_streams.removeElement(stream);
        if (removed > 0) stream->detachComposer();
        sortStreams();
    }
    for (int i = 0; i < removed; ++i) stream->release();
    // The caller's own reference is dropped too, so the pointer must not be used afterwards.
    stream->release();
    return true;
}

bool VideoComposer::removeStream(const char* name) {
    RendererVideoVComp* s;
    int removed = 0;
    {
        // One hold of the lock, so no other thread removes it in between.
        UniMutexLock lock(m_mutex);
        s = findStream(name);
        if (!s) return false;
        removed = m_streams.removeElement(s);
        if (removed > 0) {
            s->detachComposer();
            sortStreams();
        }
    }
    s->release();  // findStream's own
    // One release for each list entry removed.
    for (int i = 0; i < removed; ++i) s->release();
    s->release();
    return true;
}

void VideoComposer::sortStreams() {
    UniMutexLock lock(m_mutex);
    m_drawingOrder.removeAllElements();
    for (int i = 0; i < m_streams.size(); ++i) {
        auto* s = static_cast<RendererVideoVComp*>(m_streams.elementAt(i));
        int at = m_drawingOrder.size();
        for (int k = 0; k < m_drawingOrder.size(); ++k) {
            // A stream goes before the first one with strictly higher priority, so lower
            // priorities draw first and equal ones keep list order: priorities 10, 5, 10 give 5,
            // then the first 10, then the second.
            if (static_cast<RendererVideoVComp*>(m_drawingOrder.elementAt(k))->getPriority() > s->getPriority()) {
                at = k;
                break;
            }
        }
        m_drawingOrder.insertElementAt(at, s);
    }
}

bool VideoComposer::getLayout(VideoComposerLayout& layout) {
    UniMutexLock lock(m_mutex);
    layout.clear();
    for (int i = 0; i < m_streams.size(); ++i) {
        auto* s = static_cast<RendererVideoVComp*>(m_streams.elementAt(i));
        layout.addStreamLayout(s->getInstanceName().c_str(), s->getLayout());
    }
    return true;
}

bool VideoComposer::setLayout(VideoComposerLayout& layout) {
    UniMutexLock lock(m_mutex);
    bool changed = false;
    for (int i = 0; i < m_streams.size(); ++i) {
        auto* s = static_cast<RendererVideoVComp*>(m_streams.elementAt(i));
        InternalRendererVCompLayout record;
        // Streams with no record under their name are left as they are; the order is rebuilt only
        // when some apply reported a change.
        if (layout.getStreamLayout(s->getInstanceName().c_str(), record) && s->applyLayout(record))
            changed = true;
    }
    if (changed) sortStreams();
    return true;
}

bool VideoComposer::setStreamGeometry(const char* name, double x, double y, double scale, double scaleY) {
    UniMutexLock lock(m_mutex);
    RendererVideoVComp* s = findStream(name);
    bool result = false;
    if (!s) {
        // result is true only when the stream had to be created; a failed creation also answers
        // true.
        result = true;
        s = addStream(name);
        if (!s) return true;
    }
    // A scale of zero or less leaves the geometry untouched, though a missing stream is still
    // created.
    if (scale > 0) s->setGeometry(x, y, scale, scaleY);
    // Drops the reference from findStream or addStream; the list keeps its own.
    s->release();
    return result;
}
