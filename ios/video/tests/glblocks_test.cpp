/*
 * GL tests run on a real context given by GLTest as m_context. They cover program build, failure
 * and release, the draining and logging of GL errors, and texture creation and partial updates,
 * read back through PlaneProbe. They also cover EAGLView's framebuffer life: creation on first use
 * at the layer's pixel size, resolving four samples on present, and deletion on a layout pass and
 * on a new context. Log checks capture the video layer's logger and match lines of the form
 * "ERROR|message".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "ios/platform/gl/tests/support/GLTest.h"
#include "ios/video/EAGLView.h"
#include "ios/video/GLES_ProgramShader.h"
#include "ios/video/GLES_Texture.h"
#include "ios/video/GLError.h"
#include "ios/video/tests/support/PlaneProbe.h"

namespace {

// Both attributes feed the output, which is what lets the test expect a location of zero or more
// for each.
const char* kVertex =
    "attribute vec4 vPosition;\n"
    "attribute vec2 tCoord;\n"
    "varying vec2 vCoord;\n"
    "void main() { gl_Position = vPosition; vCoord = tCoord; }\n";
// The sampler "image" is the uniform that setSamplerUnit is tested on.
const char* kFragment =
    "precision mediump float;\n"
    "varying vec2 vCoord;\n"
    "uniform sampler2D image;\n"
    "void main() { gl_FragColor = texture2D(image, vCoord); }\n";

// A pending GL error that a GL check would read.
void raiseInvalidEnum() { glEnable(0xFFFF); }

}  // namespace

using GLBlocks = GLTest;

TEST_F(GLBlocks, ProgramBuildsUsesAndReleases) {
    GLES_ProgramShader program;
    ASSERT_TRUE(program.build(kVertex, kFragment));
    const GLuint id = program.programId();
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(glIsProgram(id));
    program.use();
    EXPECT_GE(program.getAttribLocation("vPosition"), 0);
    EXPECT_GE(program.getAttribLocation("tCoord"), 0);
    // A name the program does not have gives -1.
    EXPECT_EQ(program.getAttribLocation("absent"), -1);
    program.setSamplerUnit("image", 2);
    GLint unit = -1;
    // Reads the uniform back from the program to confirm that unit 2 was stored.
    glGetUniformiv(id, glGetUniformLocation(id, "image"), &unit);
    EXPECT_EQ(unit, 2);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A second build replaces the first program.
    ASSERT_TRUE(program.build(kVertex, kFragment));
    EXPECT_NE(program.programId(), id);
    // The first program was current when the second build deleted it, so the GL frees it only once
    // no program is in use.
    glUseProgram(0);
    EXPECT_FALSE(glIsProgram(id));
    // release returns the check's result, so false here means the deletion raised no GL error.
    EXPECT_FALSE(program.release());  // deleted without a GL error
    EXPECT_EQ(program.programId(), 0u);
}

TEST_F(GLBlocks, ABrokenShaderOrLinkLeavesNoProgram) {
    struct Case {
        const char* name;
        const char* vertex;
        const char* fragment;
        const char* log;
    };
    // Each case reaches one failing path: a vertex compile error, a fragment that assigns a float
    // to a vec4, and a fragment varying the vertex shader never writes, which fails only at link.
    const Case cases[] = {
        {"vertex does not compile", "void main() { nonsense; }", kFragment, "Failed to compile a shader \""},
        {"fragment does not compile", kVertex, "precision mediump float; void main() { gl_FragColor = 1; }",
         "Failed to compile a shader \""},
        {"varying missing at link", "attribute vec4 p; void main() { gl_Position = p; }",
         "precision mediump float; varying vec2 missing; void main() { gl_FragColor = vec4(missing, 0.0, 1.0); }",
         "Could not link program:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("zerevedivuzevor.VideoComposer_iOS");
        GLES_ProgramShader program;
        // A working program is built first, so the failing build must also drop it.
        ASSERT_TRUE(program.build(kVertex, kFragment));
        EXPECT_FALSE(program.build(c.vertex, c.fragment));
        EXPECT_EQ(program.programId(), 0u);
        EXPECT_TRUE(log.appender().contains(std::string("ERROR|") + c.log));
        EXPECT_FALSE(program.release());
    }
}

TEST_F(GLBlocks, EmptyReleasesMakeNoGLCall) {
    // A GL call would be followed by a check that reads the pending error.
    GLES_ProgramShader program;
    raiseInvalidEnum();
    EXPECT_FALSE(program.release());
    GLES_Texture texture;
    texture.destroy();
    // Still pending, which shows that neither empty call read errors.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
}

TEST_F(GLBlocks, CheckGLErrorLogsEveryPendingError) {
    LogCapture log("zerevedivuzevor.VideoComposer_iOS");
    // With nothing pending, the check returns false and logs nothing.
    EXPECT_FALSE(checkGLError("nothing"));
    // Mesa keeps the first error until it is read.
    glLineWidth(-1.0f);
    raiseInvalidEnum();
    EXPECT_TRUE(checkGLError("glSomething"));
    const std::vector<std::string> lines = log.appender().lines();
    // glLineWidth with a negative width raises GL_INVALID_VALUE (0x501); the later enum error is
    // not kept, so exactly one line is logged.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ERROR|GL ERROR after glSomething: 0x501");
    // The first check drained everything, so nothing is left.
    EXPECT_FALSE(checkGLError("again"));

    logGLError("Failed to compile a shader \"%s\"", "0:1: oops");
    EXPECT_EQ(log.appender().lines().back(), "ERROR|Failed to compile a shader \"0:1: oops\"");
}

// Odd widths are packed rows; an update replaces only its region.
TEST_F(GLBlocks, TextureIsCreatedUpdatedAndDestroyed) {
    // Rows 7 bytes wide are not a multiple of 4, so they test the packed unpack alignment. The
    // byte at (x, y) is 10*y + x.
    const int w = 7;
    const int h = 5;
    std::vector<uint8_t> bytes(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bytes[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>(10 * y + x);
    GLES_Texture planes[3];
    glActiveTexture(GL_TEXTURE0);
    ASSERT_TRUE(planes[0].create(w, h, bytes.data()));
    EXPECT_EQ(planes[0].width, 7u);
    EXPECT_EQ(planes[0].height, 5u);
    const std::vector<uint8_t> grey(w * h, 128);
    glActiveTexture(GL_TEXTURE1);
    ASSERT_TRUE(planes[1].create(w, h, grey.data()));
    glActiveTexture(GL_TEXTURE2);
    ASSERT_TRUE(planes[2].create(w, h, grey.data()));

    PlaneProbe probe;
    // The first channel of the probe's sample at the texel for column x and row row of a 7x5
    // plane.
    auto y = [&](int x, int row) {
        return probe.sample(PlaneProbe::texel(x, w), PlaneProbe::texel(row, h))[0];
    };
    // 46 is 10*4 + 6, the last byte of the last row.
    EXPECT_EQ(y(6, 4), 46);
    EXPECT_EQ(y(0, 1), 10);

    const uint8_t patch[] = {200, 201, 202, 203};
    glActiveTexture(GL_TEXTURE0);
    // A 2x2 patch at (5, 3) covers columns 5 and 6 of rows 3 and 4: 200 lands at (5, 3) and 203 at
    // (6, 4), while (4, 4) keeps 44.
    planes[0].update(5, 3, 2, 2, patch, false);
    EXPECT_EQ(y(5, 3), 200);
    EXPECT_EQ(y(6, 4), 203);
    EXPECT_EQ(y(4, 4), 44);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const GLuint id = planes[0].id;
    planes[0].destroy();
    EXPECT_EQ(planes[0].id, 0u);
    // The name no longer refers to a texture once destroyed.
    EXPECT_FALSE(glIsTexture(id));
}

TEST_F(GLBlocks, ATextureTheGLRefusesReportsFailure) {
    LogCapture log("zerevedivuzevor.VideoComposer_iOS");
    GLint max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    GLES_Texture texture;
    // One texel wider than the GL's maximum, so glTexImage2D raises GL_INVALID_VALUE and create
    // returns false.
    EXPECT_FALSE(texture.create(static_cast<uint32_t>(max) + 1, 1, nullptr));
    EXPECT_TRUE(log.appender().contains("ERROR|GL ERROR after glTexImage2D: 0x501"));
}

namespace {

// Draws one triangle over the lower-left half of the framebuffer in red.
void drawLowerLeftHalf() {
    static const char* vertex = "attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }";
    static const char* fragment = "precision mediump float; void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }";
    GLES_ProgramShader program;
    ASSERT_TRUE(program.build(vertex, fragment));
    program.use();
    // The corners (-1,-1), (1,-1) and (-1,1) cover the half below the line from top left to bottom
    // right.
    static const GLfloat triangle[] = {-1, -1, 1, -1, -1, 1};
    const GLint p = program.getAttribLocation("p");
    glVertexAttribPointer(static_cast<GLuint>(p), 2, GL_FLOAT, GL_FALSE, 0, triangle);
    glEnableVertexAttribArray(static_cast<GLuint>(p));
    // Cleared to blue first, so pixels outside the triangle have red 0.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

}  // namespace

// The multisample buffer resolves into the layer's pixels: along the
// triangle's edge the pixels are blends, which only more than one sample
// per pixel gives.
TEST_F(GLBlocks, ViewResolvesItsMultisampleBufferIntoTheLayer) {
    // 16x8 points at a layer scale of 2 make a 32x16 pixel buffer.
    auto view = std::make_shared<EAGLView>(CGRect(0, 0, 16, 8));
    view->eaglLayer().setContentsScale(2.0);
    EXPECT_TRUE(view->eaglLayer().isOpaque());
    EXPECT_FALSE(view->eaglLayer().drawableProperties().retainedBacking);
    EXPECT_STREQ(view->eaglLayer().drawableProperties().colorFormat.c_str(), kEAGLColorFormatRGBA8);
    // Without a context, present returns false before any GL call.
    EXPECT_FALSE(view->presentFramebuffer());  // no context yet

    view->setContext(m_context);
    EXPECT_EQ(EAGLContext::currentContext(), nullptr);  // setContext leaves none current
    view->setFramebuffer();
    EXPECT_EQ(EAGLContext::currentContext(), m_context.get());
    ASSERT_EQ(view->framebufferWidth(), 32);
    ASSERT_EQ(view->framebufferHeight(), 16);
    GLint samples = 0;
    glBindRenderbuffer(GL_RENDERBUFFER, view->msaaRenderBuffer());
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    EXPECT_EQ(samples, EAGLView::kSamples);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // After setFramebuffer, drawing goes into the multisample buffer and not the layer's.
    EXPECT_EQ(static_cast<GLuint>(bound), view->msaaFramebuffer());

    drawLowerLeftHalf();
    ASSERT_TRUE(view->presentFramebuffer());
    const CAEAGLLayer::Image image = view->eaglLayer().image();
    ASSERT_EQ(image.width, 32);
    ASSERT_EQ(image.height, 16);
    // The image is stored row after row, 4 bytes per pixel, with red first; row 15 is the bottom.
    auto red = [&](int x, int y) { return image.rgba[(static_cast<size_t>(y) * 32 + static_cast<size_t>(x)) * 4]; };
    EXPECT_EQ(red(0, 15), 255);  // bottom left
    EXPECT_EQ(red(31, 0), 0);    // top right
    int blends = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            if (red(x, y) > 0 && red(x, y) < 255) ++blends;
    EXPECT_GT(blends, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLBlocks, LayoutDropsTheBuffersAndTheNextFrameMakesThemAtTheNewSize) {
    auto view = std::make_shared<EAGLView>(CGRect(0, 0, 16, 8));
    view->eaglLayer().setContentsScale(2.0);
    view->setContext(m_context);
    view->setFramebuffer();
    ASSERT_NE(view->defaultFramebuffer(), 0u);
    const GLuint before = view->msaaRenderBuffer();

    view->setContext(m_context);  // the same context: nothing happens
    // Giving the same context again keeps the same names.
    EXPECT_EQ(view->msaaRenderBuffer(), before);

    // The device turns: a new size, then the layout pass.
    view->setFrame(CGRect(0, 0, 8, 16));
    // setFrame alone keeps the buffers; only the layout pass below drops them.
    EXPECT_NE(view->defaultFramebuffer(), 0u);
    view->layoutIfNeeded();
    EXPECT_EQ(view->defaultFramebuffer(), 0u);
    EXPECT_EQ(view->colorRenderbuffer(), 0u);
    EXPECT_EQ(view->msaaFramebuffer(), 0u);
    EXPECT_EQ(view->msaaRenderBuffer(), 0u);

    view->setFramebuffer();
    // 8x16 points at scale 2 make 16x32 pixels, and the viewport follows.
    EXPECT_EQ(view->framebufferWidth(), 16);
    EXPECT_EQ(view->framebufferHeight(), 32);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 16);
    EXPECT_EQ(viewport[3], 32);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(view->presentFramebuffer());
    const CAEAGLLayer::Image image = view->eaglLayer().image();
    EXPECT_EQ(image.width, 16);
    EXPECT_EQ(image.height, 32);
    // Byte 1 is the green of the first pixel after the green clear.
    EXPECT_EQ(image.rgba[1], 255);

    // Another context drops the buffers made with the old one.
    auto other = std::make_shared<EAGLContext>();
    // A different context deletes the buffers with the old context current before it is swapped
    // in.
    view->setContext(other);
    EXPECT_EQ(view->defaultFramebuffer(), 0u);
    EXPECT_EQ(view->context(), other);
}
