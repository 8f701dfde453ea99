/*
 * Runs GL ES on one process-wide surfaceless EGL display, with no window. renderbufferStorage
 * gives the bound renderbuffer storage sized to a layer and records the renderbuffer-to-layer pair
 * in m_storage. presentRenderbuffer reads that renderbuffer back through a read framebuffer made
 * on first use and hands the pixels to the layer. g_current mirrors EGL's current context and is
 * touched only on the main thread. Layers and contexts unlink each other through attachStorage and
 * forgetLayer so neither calls into a destroyed peer.
 */
#include "ios/platform/gl/EAGLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <mutex>
#include <vector>

#include "base/logging/UniLogger.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/gl/CAEAGLLayer.h"

namespace {

UniLogger* logger() {
    static UniLogger* l = UniLogger::getLogger("vorlios.EAGLContext");
    return l;
}

// One display for the process, made at the first context and kept: Mesa's
// surfaceless platform needs no window system.
EGLDisplay display() {
    // Built once by the static's initialisation; a failure is cached as well, so every later
    // context is invalid with no retry.
    static EGLDisplay d = [] {
        EGLDisplay dpy = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (dpy == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
        EGLint major = 0;
        EGLint minor = 0;
        if (!eglInitialize(dpy, &major, &minor)) return EGL_NO_DISPLAY;
        return dpy;
    }();
    return d;
}

EAGLContext* g_current = nullptr;  // main thread only

}  // namespace

struct EAGLContext::Egl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

EAGLContext::EAGLContext(EAGLRenderingAPI api) : m_api(api), m_egl(std::make_unique<Egl>()) {
    m_egl->display = display();
    if (m_egl->display == EGL_NO_DISPLAY) {
        logger()->error("No EGL display: 0x%x", static_cast<unsigned>(eglGetError()));
        return;
    }
    // Without an ES binding the context stays EGL_NO_CONTEXT, so isValid reports false.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return;
    // Version 3 for the multisample resolve; Mesa answers any ES 2 request
    // with its newest ES anyway.
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    // No config is passed because the context never renders to a surface.
    m_egl->context = eglCreateContext(m_egl->display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    if (m_egl->context == EGL_NO_CONTEXT)
        logger()->error("No GL ES context: 0x%x", static_cast<unsigned>(eglGetError()));
}

EAGLContext::~EAGLContext() {
    // Layers that outlive the context must not call back into it.
    const std::map<GLuint, CAEAGLLayer*> storage = std::move(m_storage);
    m_storage.clear();
    for (const auto& [rb, layer] : storage) layer->attachStorage(nullptr);
    if (m_egl->context == EGL_NO_CONTEXT) return;
    // Deleting the framebuffer needs this context current: another current context is swapped out
    // and then restored, and if this one cannot be made current the delete is skipped.
    if (g_current != this) {
        // Its own names go with it, but the read framebuffer is deleted while
        // current so nothing of it outlives the context on the GL side.
        EAGLContext* previous = g_current;
        if (setCurrentContext(this)) {
            if (m_readFramebuffer) glDeleteFramebuffers(1, &m_readFramebuffer);
            setCurrentContext(previous);
        }
    } else {
        if (m_readFramebuffer) glDeleteFramebuffers(1, &m_readFramebuffer);
        // This context was current, so after the delete nothing is current.
        setCurrentContext(nullptr);
    }
    eglDestroyContext(m_egl->display, m_egl->context);
}

bool EAGLContext::isValid() const { return m_egl->context != EGL_NO_CONTEXT; }

bool EAGLContext::setCurrentContext(EAGLContext* context) {
    // EGL current-ness is per thread and g_current has no lock, so calls from other threads are
    // refused.
    if (!MainLoop::main().isMainThread()) {
        logger()->error("setCurrentContext off the main thread refused");
        return false;
    }
    if (context && !context->isValid()) return false;
    EGLDisplay dpy = display();
    // Without a display nothing can be current, so only a null request reports success.
    if (dpy == EGL_NO_DISPLAY) return context == nullptr;
    EGLContext egl = context ? context->m_egl->context : EGL_NO_CONTEXT;
    if (!eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, egl)) return false;
    g_current = context;
    return true;
}

EAGLContext* EAGLContext::currentContext() { return g_current; }

bool EAGLContext::renderbufferStorage(GLenum target, CAEAGLLayer* layer) {
    if (g_current != this || !layer) return false;
    // Drains old errors so that the check after the storage call sees only its own.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    // Renderbuffer 0 means nothing is bound to give storage to.
    if (bound == 0) return false;
    glRenderbufferStorage(target, GL_RGBA8, layer->pixelWidth(), layer->pixelHeight());
    if (glGetError() != GL_NO_ERROR) return false;
    // A renderbuffer name may come back after a delete: the newest layer wins.
    for (auto it = m_storage.begin(); it != m_storage.end();) {
        if (it->second == layer && it->first != static_cast<GLuint>(bound))
            it = m_storage.erase(it);
        else
            ++it;
    }
    m_storage[static_cast<GLuint>(bound)] = layer;
    // New storage (perhaps under a reused name): attach it afresh.
    m_readAttached = 0;
    layer->attachStorage(this);
    return true;
}

// Reads back whichever renderbuffer is bound, whatever target is passed.
bool EAGLContext::presentRenderbuffer(GLenum target) {
    (void)target;
    if (g_current != this) return false;
    GLint bound = 0;
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &bound);
    auto it = m_storage.find(static_cast<GLuint>(bound));
    if (bound == 0 || it == m_storage.end()) return false;
    CAEAGLLayer* layer = it->second;
    GLint width = 0;
    GLint height = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    // Sized before the read, for example 640x480 needs 1228800 bytes; the vector keeps its
    // capacity across presents.
    m_pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (width > 0 && height > 0) {
        GLint previous = 0;
        // The caller's read framebuffer binding is saved here and restored after the read.
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        if (m_readFramebuffer == 0) glGenFramebuffers(1, &m_readFramebuffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFramebuffer);
        // Reattaches only when the bound renderbuffer changed, which saves a GL call per frame.
        if (m_readAttached != static_cast<GLuint>(bound)) {
            glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      static_cast<GLuint>(bound));
            m_readAttached = static_cast<GLuint>(bound);
        }
        // Alignment 1 packs rows of any width with no padding, so each row is exactly width*4
        // bytes, as storePixels expects.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels.data());
        const bool failed = glGetError() != GL_NO_ERROR;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
        if (failed) return false;
    }
    // A zero size still reaches the layer, which counts the present but then shows nothing.
    layer->storePixels(width, height, m_pixels.data());
    return true;
}

// Erases every entry naming this layer; the layer calls it from its destructor and when it moves
// to another context.
void EAGLContext::forgetLayer(CAEAGLLayer* layer) {
    for (auto it = m_storage.begin(); it != m_storage.end();) {
        if (it->second == layer)
            it = m_storage.erase(it);
        else
            ++it;
    }
}
