#pragma once

#include <memory>

#include "ios/platform/gl/CAEAGLLayer.h"
#include "ios/platform/gl/EAGLContext.h"
#include "ios/platform/gl/GLES.h"
#include "ios/platform/ui/UIView.h"

// The view the in-call screen draws into. Drawing goes into a 4-sample
// framebuffer that each present resolves into the layer's colour buffer;
// the buffers are made at the first setFramebuffer and dropped on every
// layout (a new size), so the next frame makes them at the new size.
// Main thread only.
class EAGLView : public UIView {
public:
    static constexpr int kSamples = 4;

    // An opaque layer, RGBA8 without retained backing, at the screen's scale.
    explicit EAGLView(const CGRect& frame);
    ~EAGLView() override;

    const std::shared_ptr<EAGLContext>& context() const { return m_context; }
    // A different context drops the buffers of the old one.
    void setContext(std::shared_ptr<EAGLContext> context);

    void createFramebuffer();
    void deleteFramebuffer();
    // Makes the context current and binds the multisample framebuffer.
    void setFramebuffer();
    // Resolves into the layer's buffer and presents it; false without a
    // context or when the present failed.
    bool presentFramebuffer();
    // Drops the buffers: the next setFramebuffer makes them at the new size.
    void layoutSubviews() override;

    CAEAGLLayer& eaglLayer() const { return static_cast<CAEAGLLayer&>(layer()); }
    int framebufferWidth() const { return m_framebufferWidth; }
    int framebufferHeight() const { return m_framebufferHeight; }
    GLuint defaultFramebuffer() const { return m_defaultFramebuffer; }
    GLuint colorRenderbuffer() const { return m_colorRenderbuffer; }
    GLuint msaaFramebuffer() const { return m_msaaFramebuffer; }
    GLuint msaaRenderBuffer() const { return m_msaaRenderBuffer; }

private:
    std::shared_ptr<EAGLContext> m_context;
    int m_framebufferWidth = 0;
    int m_framebufferHeight = 0;
    GLuint m_defaultFramebuffer = 0;
    GLuint m_colorRenderbuffer = 0;
    GLuint m_msaaFramebuffer = 0;
    GLuint m_msaaRenderBuffer = 0;
};
