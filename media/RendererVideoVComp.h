#pragma once

#include <cstdint>

#include "base/threads/UniMutex.h"
#include "media/Renderer.h"
#include "media/VideoComposerLayout.h"

class VideoComposer;

// A named stream of a video composer: the composer creates it and the video
// engine hands it pictures. Its name is the device's instance name; its
// layout record says where and whether it is drawn. The layout is read and
// written under the composer's mutex; the picture a subclass keeps is
// guarded by the stream's own mutex.
class RendererVideoVComp : public RendererVideo {
public:
    RendererVideoVComp(VideoComposer* composer, const char* name, const char* deviceName, int32_t implKind);
    ~RendererVideoVComp() override;

    int getPixelFormat() override;
    // Takes format when the composer can draw it.
    int setPixelFormat(int format) override;

    int getPriority() const { return m_layout.priority; }
    const InternalRendererVCompLayout& getLayout() const { return m_layout; }
    // Copies the placement, priority and enabled flag and merges the flags
    // of record's mask; a software composer stream is started or stopped by
    // the enabled flag. True when the drawing order may change (priority, or
    // the started state against the enabled flag).
    bool applyLayout(const InternalRendererVCompLayout& record);
    // Geometry of setStreamGeometry: placed, enabled, priority 10, keeping
    // its aspect ratio, with a border.
    void setGeometry(double x, double y, double scale, double scaleY);

    // The owner, or null once the composer has let the stream go.
    VideoComposer* getComposer();
    void detachComposer();

protected:
    UniMutex m_streamMutex;  // guards the subclass's picture

private:
    VideoComposer* m_composer;  // not referenced; cleared when the composer lets go
    int32_t m_pixelFormat = 0;
    InternalRendererVCompLayout m_layout;
};
