#pragma once

#include <gtest/gtest.h>

#include <array>

#include "ios/platform/gl/GLES.h"
#include "ios/video/GLES_ProgramShader.h"

// Reads the Y, U and V planes bound to texture units 0, 1, 2 at one texture
// coordinate: a full-screen triangle into a 1 x 1 RGBA framebuffer whose
// red, green and blue are the three samples.
class PlaneProbe {
public:
    PlaneProbe() {
        static const char* vertex =
            "attribute vec2 vPosition;\n"
            "void main() { gl_Position = vec4(vPosition, 0.0, 1.0); }\n";
        static const char* fragment =
            "precision mediump float;\n"
            "uniform sampler2D sy;\nuniform sampler2D su;\nuniform sampler2D sv;\nuniform vec2 at;\n"
            "void main() { gl_FragColor = vec4(texture2D(sy, at).r, texture2D(su, at).r, texture2D(sv, at).r, 1.0); }\n";
        EXPECT_TRUE(m_program.build(vertex, fragment));
        glGenFramebuffers(1, &m_fb);
        glGenRenderbuffers(1, &m_rb);
        glBindRenderbuffer(GL_RENDERBUFFER, m_rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1, 1);
        glBindFramebuffer(GL_FRAMEBUFFER, m_fb);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_rb);
        m_program.use();
        m_program.setSamplerUnit("sy", 0);
        m_program.setSamplerUnit("su", 1);
        m_program.setSamplerUnit("sv", 2);
    }
    ~PlaneProbe() {
        glDeleteFramebuffers(1, &m_fb);
        glDeleteRenderbuffers(1, &m_rb);
    }

    // Samples at (s, t) of the bound planes: {Y, U, V}.
    std::array<int, 3> sample(float s, float t) {
        static const GLfloat triangle[] = {-1, -1, 3, -1, -1, 3};
        glBindFramebuffer(GL_FRAMEBUFFER, m_fb);
        glViewport(0, 0, 1, 1);
        m_program.use();
        glUniform2f(glGetUniformLocation(m_program.programId(), "at"), s, t);
        const GLint position = m_program.getAttribLocation("vPosition");
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 0, triangle);
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glDrawArrays(GL_TRIANGLES, 0, 3);
        uint8_t p[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    // The centre of texel (x, y) of a plane of side size.
    static float texel(int i, int size) { return (static_cast<float>(i) + 0.5f) / static_cast<float>(size); }

private:
    GLES_ProgramShader m_program;
    GLuint m_fb = 0;
    GLuint m_rb = 0;
};
