#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ios/platform/gl/GLES.h"

class CAEAGLLayer;

enum class EAGLRenderingAPI { OpenGLES2 = 2 };

// A GL ES context of the in-call view, over Mesa's surfaceless EGL display:
// there is no window, the layer's colour storage is a renderbuffer and a
// present copies its pixels into the layer's image. A context is made
// current only on the main loop's thread, where every GL call of the video
// layer runs; held by shared_ptr (the view and its controller retain it).
class EAGLContext {
public:
    explicit EAGLContext(EAGLRenderingAPI api = EAGLRenderingAPI::OpenGLES2);
    EAGLContext(const EAGLContext&) = delete;
    EAGLContext& operator=(const EAGLContext&) = delete;
    // A current context is made not current first.
    ~EAGLContext();

    // False when EGL gave no display or context (no GL on this machine).
    bool isValid() const;
    EAGLRenderingAPI API() const { return m_api; }

    // Makes context current (null: none). False off the main loop's thread
    // or when EGL refuses; the current context is then unchanged.
    static bool setCurrentContext(EAGLContext* context);
    static EAGLContext* currentContext();

    // Gives the renderbuffer bound to target RGBA8 storage of the layer's
    // bounds times its contents scale, and makes it the layer's colour
    // storage. This context must be current. False on a GL error.
    bool renderbufferStorage(GLenum target, CAEAGLLayer* layer);
    // Copies the pixels of the renderbuffer bound to target into its
    // layer's image. False when that renderbuffer is no layer's storage or
    // reading failed. This context must be current.
    bool presentRenderbuffer(GLenum target);

    // Called by a layer going away, so a late present cannot reach it.
    void forgetLayer(CAEAGLLayer* layer);

private:
    struct Egl;
    EAGLRenderingAPI m_api;
    std::unique_ptr<Egl> m_egl;
    GLuint m_readFramebuffer = 0;  // made on the first present
    GLuint m_readAttached = 0;     // renderbuffer attached to it (0: none)
    std::vector<uint8_t> m_pixels; // kept: a present allocates nothing
    std::map<GLuint, CAEAGLLayer*> m_storage;  // renderbuffer -> layer
};
