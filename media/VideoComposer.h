#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniColor.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniVector.h"
#include "media/VideoComposerLayout.h"

class RendererVideoVComp;

// Arranges named video streams in one picture. Streams are kept in creation
// order and drawn in order of priority (lowest first, so the highest ends
// on top; equal priorities in creation order). Every operation runs under
// the composer's recursive mutex, which the composition holds too, so a
// layout change never interleaves with drawing.
class VideoComposer : public virtual ReferencedObject {
public:
    enum Kind : int32_t {
        KIND_SOFTWARE = 1,
        KIND_OPENGL = 2,
        KIND_DIRECT3D = 4,
        KIND_PLATFORM_GL = 16,  // what the platform's GL composer reports
    };

    // "Software", "OpenGL", "Direct3D"; "[Unknown]" otherwise.
    static const char* getTypeName(int kind);

    VideoComposer(int32_t kind, const char* name, int32_t supportedPixelFormats);
    // Lets every listed stream go (released once, detached).
    ~VideoComposer() override;

    virtual bool isValid() = 0;
    // Corners stored in the order c1, c2, c4, c3 as red, green, blue / 255.
    virtual void setBackgroundColors(const UniColor& c1, const UniColor& c2, const UniColor& c3,
                                     const UniColor& c4);
    // A new listed stream with a reference for the caller; null when none
    // could be made.
    virtual RendererVideoVComp* addStream(const char* name);
    // Referenced; null when no stream has the exact name.
    virtual RendererVideoVComp* findStream(const char* name);
    // Referenced; index in creation order.
    virtual RendererVideoVComp* getStream(int index);
    // Both forms take over the caller's reference (the one addStream gave):
    // the stream is released once per listed occurrence and once more.
    virtual bool removeStream(const char* name);
    virtual bool removeStream(RendererVideoVComp* stream);
    virtual void sortStreams();
    // The composed picture with the composer locked (also when null); the
    // caller ends with unlock.
    virtual uint8_t* lockComposedFrame(int& width, int& height, int& pixelFormat) = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
    virtual void setInterpolation(int quality) = 0;
    virtual bool show(bool visible) = 0;
    virtual bool setOutputSize(int width, int height) = 0;
    virtual void resetOutput() = 0;
    // One entry per stream, in creation order.
    virtual bool getLayout(VideoComposerLayout& layout);
    // Applies the entries of the streams the layout names.
    virtual bool setLayout(VideoComposerLayout& layout);
    // Creates the stream when absent (true) or else answers false; with
    // scale > 0 places it (see RendererVideoVComp::setGeometry).
    virtual bool setStreamGeometry(const char* name, double x, double y, double scale, double scaleY);

    int32_t getKind() const { return m_kind; }
    const UniStr& getName() const { return m_name; }
    int32_t getSupportedPixelFormats() const { return m_supportedFormats; }
    int getStreamCount();
    // Stream at a position of the drawing order, not referenced; call with
    // the composer locked.
    RendererVideoVComp* getDrawingStream(int index) const;
    int getDrawingCount() const { return m_drawingOrder.size(); }
    // Corner i (0..3), component 0..2.
    float getBackground(int corner, int component) const { return m_background[corner][component]; }

protected:
    virtual RendererVideoVComp* createStream(const char* name) = 0;

    UniMutex m_mutex;

private:
    int32_t m_kind;
    UniStr m_name;
    int32_t m_supportedFormats;
    UniVector m_streams;       // creation order, one reference each
    UniVector m_drawingOrder;  // by priority, no references
    float m_background[4][3] = {};
};
