#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "ios/platform/MainLoop.h"
#include "ios/platform/gl/EAGLContext.h"

// The test thread as the main thread of a virtual-clock loop, with a GL
// context current on it. Skips when the machine has no EGL/GL ES.
class GLTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_loop = std::make_unique<MainLoop>(MainLoop::Clock::VIRTUAL);
        MainLoop::setMain(m_loop.get());
        m_context = std::make_shared<EAGLContext>();
        if (!m_context->isValid()) GTEST_SKIP() << "no EGL display or GL ES context on this machine";
        ASSERT_TRUE(EAGLContext::setCurrentContext(m_context.get()));
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        if (m_context && m_context->isValid()) EAGLContext::setCurrentContext(nullptr);
        m_context.reset();
        MainLoop::setMain(nullptr);
        m_loop.reset();
    }

    // RGBA of one pixel of the framebuffer bound for reading (GL rows: y=0
    // at the bottom).
    static std::array<int, 4> readPixel(int x, int y) {
        uint8_t p[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2], p[3]};
    }

    std::unique_ptr<MainLoop> m_loop;
    std::shared_ptr<EAGLContext> m_context;
};
