/*
 * A UIView whose layer is a CAEAGLLayer, holding a GL context and two framebuffers: a 4-sample one
 * that is drawn into, and one whose colour renderbuffer takes its storage from the layer.
 * setFramebuffer makes the context current, builds both buffers on first use at the layer's pixel
 * size and binds the multisample one. presentFramebuffer then blits it into the layer's buffer and
 * presents it. A new context, a layout pass or destruction deletes the buffers and zeroes their
 * names, so the next setFramebuffer builds them again.
 */
#include "ios/video/EAGLView.h"

#include <cstdio>

#include "ios/platform/Application.h"
#include "ios/platform/gl/SystemLog.h"

// The layer is made here as a CAEAGLLayer, which is what the static_cast in eaglLayer relies on.
EAGLView::EAGLView(const CGRect& frame) : UIView(frame, "EAGLView", std::make_shared<CAEAGLLayer>()) {
    eaglLayer().setOpaque(true);
    eaglLayer().setDrawableProperties(EAGLDrawableProperties{false, kEAGLColorFormatRGBA8});
    // The screen's scale, taken as a float.
    const double scale = static_cast<float>(Application::shared().screenScale());
    // The renderbuffer that takes its storage from the layer gets the layer's pixel size: a 16x8
    // view at scale 2 gives 32x16.
    eaglLayer().setContentsScale(scale);
    setContentScaleFactor(scale);
}

EAGLView::~EAGLView() {
    // Deleted while the context is still held, because deleteFramebuffer returns at once without
    // one.
    deleteFramebuffer();
    m_context.reset();
}

void EAGLView::setContext(std::shared_ptr<EAGLContext> context) {
    // The same context keeps its buffers as they are.
    if (context == m_context) return;
    // Runs before the swap: the GL names belong to the old context, which deleteFramebuffer makes
    // current.
    deleteFramebuffer();
    m_context = std::move(context);
    // No context is left current; the next setFramebuffer makes the new one current.
    EAGLContext::setCurrentContext(nullptr);
}

void EAGLView::createFramebuffer() {
    // Returns without a context or when buffers already exist, so a second call does not make a
    // second set of names.
    if (!m_context || m_defaultFramebuffer != 0) return;
    EAGLContext::setCurrentContext(m_context.get());

    glGenFramebuffers(1, &m_defaultFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_defaultFramebuffer);
    glGenRenderbuffers(1, &m_colorRenderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, m_colorRenderbuffer);
    // The layer supplies this storage; the width and height read back next are what the
    // multisample storage, viewport and blit all use.
    m_context->renderbufferStorage(GL_RENDERBUFFER, &eaglLayer());
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &m_framebufferWidth);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &m_framebufferHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colorRenderbuffer);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // A failed status is only logged; the multisample buffers below are still made.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        char text[80];
        std::snprintf(text, sizeof text, "Failed to make complete framebuffer object %x", status);
        systemLog(text);
    }

    glGenFramebuffers(1, &m_msaaFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_msaaFramebuffer);
    glGenRenderbuffers(1, &m_msaaRenderBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, m_msaaRenderBuffer);
    // The same size as the layer's buffer, because presentFramebuffer blits the same rectangle
    // from one into the other.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, kSamples, GL_RGBA8, m_framebufferWidth, m_framebufferHeight);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_msaaRenderBuffer);
    // The viewport is set only here, when the buffers are made, so it follows each new size.
    glViewport(0, 0, m_framebufferWidth, m_framebufferHeight);
}

void EAGLView::deleteFramebuffer() {
    if (!m_context) return;
    EAGLContext::setCurrentContext(m_context.get());
    // Only non-zero names are deleted, then all are zeroed; a zero default framebuffer is what
    // makes setFramebuffer build again.
    if (m_msaaFramebuffer) glDeleteFramebuffers(1, &m_msaaFramebuffer);
    if (m_msaaRenderBuffer) glDeleteRenderbuffers(1, &m_msaaRenderBuffer);
    if (m_defaultFramebuffer) glDeleteFramebuffers(1, &m_defaultFramebuffer);
    if (m_colorRenderbuffer) glDeleteRenderbuffers(1, &m_colorRenderbuffer);
    m_msaaFramebuffer = 0;
    m_msaaRenderBuffer = 0;
    m_defaultFramebuffer = 0;
    m_colorRenderbuffer = 0;
}

void EAGLView::setFramebuffer() {
    if (!m_context) return;
    EAGLContext::setCurrentContext(m_context.get());
    // Built here on first use, or on the first frame after a layout or a context change.
    if (m_defaultFramebuffer == 0) createFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, m_msaaFramebuffer);
}

bool EAGLView::presentFramebuffer() {
    if (!m_context) return false;
    EAGLContext::setCurrentContext(m_context.get());
    // Reading from the multisample buffer and drawing into the layer's buffer resolves each
    // pixel's samples into one value.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_msaaFramebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_defaultFramebuffer);
    glBlitFramebuffer(0, 0, m_framebufferWidth, m_framebufferHeight, 0, 0, m_framebufferWidth, m_framebufferHeight,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    const GLenum discard = GL_COLOR_ATTACHMENT0;
    // Tells the GL the multisample contents are no longer needed once resolved.
    glInvalidateFramebuffer(GL_READ_FRAMEBUFFER, 1, &discard);
    // The colour renderbuffer is bound again because presentRenderbuffer presents the renderbuffer
    // bound to that target.
    glBindRenderbuffer(GL_RENDERBUFFER, m_colorRenderbuffer);
    return m_context->presentRenderbuffer(GL_RENDERBUFFER);
}

// A new size reaches the buffers only through this: setFrame alone leaves them as they are.
void EAGLView::layoutSubviews() { deleteFramebuffer(); }
