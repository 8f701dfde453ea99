#include <gtest/gtest.h>

#include <thread>

#include "base/strings/UniStr.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "ios/platform/gl/CADisplayLink.h"
#include "ios/platform/gl/CAEAGLLayer.h"
#include "ios/platform/gl/tests/support/GLTest.h"

using GLStandIn = GLTest;

TEST_F(GLStandIn, ContextIsMadeCurrentOnlyOnTheMainThread) {
    EXPECT_EQ(EAGLContext::currentContext(), m_context.get());
    bool made = true;
    std::thread other([&] { made = EAGLContext::setCurrentContext(m_context.get()); });
    other.join();
    EXPECT_FALSE(made);
    EXPECT_EQ(EAGLContext::currentContext(), m_context.get());

    // A context that goes away is no longer current.
    auto second = std::make_shared<EAGLContext>();
    ASSERT_TRUE(EAGLContext::setCurrentContext(second.get()));
    second.reset();
    EXPECT_EQ(EAGLContext::currentContext(), nullptr);
    ASSERT_TRUE(EAGLContext::setCurrentContext(m_context.get()));
    EXPECT_NE(glGetString(GL_VERSION), nullptr);
}

// The layer's storage is its size times its scale; a present copies the
// pixels into the layer's image, top row first.
TEST_F(GLStandIn, PresentCopiesTheRenderbufferIntoTheLayer) {
    CAEAGLLayer layer;
    layer.setBounds(CGRect(0, 0, 20.5, 10));
    layer.setContentsScale(2.0);
    EXPECT_EQ(layer.pixelWidth(), 41);
    EXPECT_EQ(layer.pixelHeight(), 20);

    GLuint fb = 0;
    GLuint rb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    EXPECT_FALSE(m_context->presentRenderbuffer(GL_RENDERBUFFER));  // no storage of a layer yet
    ASSERT_TRUE(m_context->renderbufferStorage(GL_RENDERBUFFER, &layer));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    // Bottom half red, top half blue (GL rows count from the bottom).
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 41, 10);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 10, 41, 10);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    ASSERT_TRUE(m_context->presentRenderbuffer(GL_RENDERBUFFER));
    CAEAGLLayer::Image image = layer.image();
    ASSERT_EQ(image.width, 41);
    ASSERT_EQ(image.height, 20);
    EXPECT_EQ(image.presents, 1u);
    auto at = [&](int x, int y) {
        const uint8_t* p = image.rgba.data() + (static_cast<size_t>(y) * 41 + static_cast<size_t>(x)) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 0), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(at(40, 19), (std::array<int, 4>{255, 0, 0, 255}));
    // The caller's framebuffer binding is left as it was.
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    EXPECT_EQ(read, static_cast<GLint>(fb));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    glDeleteFramebuffers(1, &fb);
    glDeleteRenderbuffers(1, &rb);
}

TEST_F(GLStandIn, ALayerGoneBeforeItsRenderbufferIsNotPresented) {
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    {
        CAEAGLLayer layer;
        layer.setBounds(CGRect(0, 0, 4, 4));
        ASSERT_TRUE(m_context->renderbufferStorage(GL_RENDERBUFFER, &layer));
    }
    EXPECT_FALSE(m_context->presentRenderbuffer(GL_RENDERBUFFER));
    glDeleteRenderbuffers(1, &rb);
}

TEST_F(GLStandIn, ALayerMayOutliveTheContextThatGaveItStorage) {
    CAEAGLLayer layer;
    layer.setBounds(CGRect(0, 0, 4, 4));
    {
        auto other = std::make_shared<EAGLContext>();
        ASSERT_TRUE(EAGLContext::setCurrentContext(other.get()));
        GLuint rb = 0;
        glGenRenderbuffers(1, &rb);
        glBindRenderbuffer(GL_RENDERBUFFER, rb);
        ASSERT_TRUE(other->renderbufferStorage(GL_RENDERBUFFER, &layer));
    }
    // The layer, going last, no longer knows the context.
    EXPECT_EQ(EAGLContext::currentContext(), nullptr);
    ASSERT_TRUE(EAGLContext::setCurrentContext(m_context.get()));
}

// The in-call view's display link runs at the device's display interval.
TEST(DisplayLink, FiresEveryFrameIntervalRefreshesUntilInvalidated) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    MainLoop::setMain(&loop);
    struct Case {
        const char* model;
        int interval;
    };
    for (const Case& c : {Case{"iPhone3,1", 4}, Case{"iPhone4,1", 2}, Case{"iPhone5,1", 1}}) {
        SCOPED_TRACE(c.model);
        iOSHardwareCapabilities::setDeviceModel(UniStr(c.model));
        ASSERT_EQ(iOSHardwareCapabilities::getDisplayFrameInterval(), c.interval);
        int calls = 0;
        std::weak_ptr<CADisplayLink> watch;
        {
            auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink&) { ++calls; });
            link->setFrameInterval(iOSHardwareCapabilities::getDisplayFrameInterval());
            link->setFrameInterval(0);  // ignored
            EXPECT_EQ(link->frameInterval(), c.interval);
            link->addToRunLoop(loop);
            watch = link;
        }
        // The loop holds the link; 60 refreshes a second.
        loop.runFor(1000);
        EXPECT_EQ(calls, 60 / c.interval);
        auto link = watch.lock();
        ASSERT_TRUE(link);
        EXPECT_GT(link->timestamp(), 900);

        link->setPaused(true);
        loop.runFor(500);
        EXPECT_EQ(calls, 60 / c.interval);
        link->setPaused(false);
        link->invalidate();
        link.reset();
        EXPECT_TRUE(watch.expired());
        loop.runFor(500);
        EXPECT_EQ(calls, 60 / c.interval);
    }
    iOSHardwareCapabilities::setDeviceModel(UniStr(""));
    MainLoop::setMain(nullptr);
}

TEST(DisplayLink, AnActionMayInvalidateItsOwnLink) {
    MainLoop loop(MainLoop::Clock::VIRTUAL);
    int calls = 0;
    std::weak_ptr<CADisplayLink> watch;
    {
        auto link = CADisplayLink::displayLinkWithTarget([&](CADisplayLink& l) {
            if (++calls == 3) l.invalidate();
        });
        link->addToRunLoop(loop);
        watch = link;
    }
    loop.runFor(1000);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(watch.expired());
}
