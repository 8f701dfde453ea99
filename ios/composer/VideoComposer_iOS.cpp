/*
 * Draws the call's remote, presentation and local pictures with OpenGL ES on the main loop, and
 * pushes or pops the in-call screen that shows them. Engine threads hand frames to the texture
 * rings through setRingImage. setupGraphics allocates the textures and builds the two shader
 * programs. draw paints the background, asks the screen which pictures it shows, and draws each
 * shown ring with a rectangle from composer_geometry. show only posts showVideoComposer to the
 * main loop. The destructor detaches the composer from the shared link and sends the release of GL
 * objects and screens to the main loop.
 */
#include "ios/composer/VideoComposer_iOS.h"

#include <array>
#include <string>

#include "base/logging/UniLogger.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "ios/incall/InCallVideoController.h"
#include "ios/composer/RendererVideoVComp_iOS.h"
#include "ios/composer/VideoStreamPositions.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UserInterface.h"
#include "ios/video/BufferedTexture.h"
#include "ios/video/GLES_ProgramShader.h"
#include "ios/video/GLError.h"
#include "ios/video/I420_Texture.h"
#include "codec/picture/PixelFormat.h"

using composer_geometry::Point;
using composer_geometry::Quad;
using composer_geometry::StreamRect;

namespace {

using Ring3 = BufferedTexture<I420_Texture, 3>;

// Maps 0..1 positions to clip space -1..1 and passes each vertex's colour through unchanged.
constexpr const char* kSimpleVertex =
    "attribute vec2 position;attribute vec4 color;varying vec4 colorVarying;void main() {  gl_Position = vec4( "
    "vec2(-1.0,-1.0) + 2.0 * position, 0.0, 1.0);  colorVarying = color;}";
constexpr const char* kSimpleFragment = "varying lowp vec4 colorVarying;void main() {  gl_FragColor = colorVarying;}";
constexpr const char* kTextureVertex =
    "attribute vec2 vPosition;attribute vec2 tCoord;varying vec2 ftexCoord;void main() {  gl_Position = vec4( "
    "vec2(-1.0,-1.0) + 2.0 * vPosition, 0.0, 1.0);  ftexCoord = tCoord;}";
// Samples three single-channel planes bound to units 0, 1 and 2 at the same coordinate and
// combines them into RGB with fixed multipliers and biases.
constexpr const char* kTextureFragment =
    "precision mediump float;uniform sampler2D tex0;uniform sampler2D tex1;uniform sampler2D tex2;varying vec2 "
    "ftexCoord;const vec3 y_mult = vec3(1.164, 1.164, 1.164);const float y_bias = -0.073;const vec3 uv_mult_1 = "
    "vec3(0.0, -0.391, 2.018);const vec3 uv_mult_2 = vec3(1.596, -0.813, 0.0);const float uv_bias = -0.5;void "
    "main() {       vec3 color_y = (texture2D(tex0, ftexCoord).r + y_bias) * y_mult;       vec3 color_u = "
    "(texture2D(tex1, ftexCoord).r + uv_bias) * uv_mult_1;       vec3 color_v = (texture2D(tex2, ftexCoord).r + "
    "uv_bias) * uv_mult_2;       gl_FragColor = vec4( vec3(color_y + color_u + color_v), 1.0);}";

// The PiP's frame: opaque white once blending is off.
constexpr uint8_t kFrameColour[4] = {255, 255, 255, 128};

// GL reads client arrays at the draw call: one set, main loop only,
// rewritten for every quad.
GLfloat g_vertices[8];
GLfloat g_texCoords[8];
GLubyte g_colours[16];

// Flattens the corners into x,y pairs in quad order, the order the fan draws them.
void putQuad(GLfloat* out, const Quad& q) {
    for (size_t i = 0; i < 4; ++i) {
        out[2 * i] = q[i].x;
        out[2 * i + 1] = q[i].y;
    }
}

// One attribute array of a quad.
struct Attribute {
    GLint location;
    GLint size;
    GLenum type;
    const void* data;
};

// Each drawing enables its own arrays: the two programs' locations may
// differ, and an array left disabled would read a constant instead.
void drawFan(const Attribute& a, const Attribute& b) {
    // Byte arrays are normalised, so colours 0..255 reach the shader as 0..1; float arrays pass as
    // they are.
    for (const Attribute* at : {&a, &b}) {
        const auto index = static_cast<GLuint>(at->location);
        glEnableVertexAttribArray(index);
        glVertexAttribPointer(index, at->size, at->type, at->type == GL_UNSIGNED_BYTE ? GL_TRUE : GL_FALSE, 0,
                              at->data);
    }
    // Four vertices drawn as a fan make two triangles that cover the quad.
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

}  // namespace

// Everything that lives on the main loop: the rings (filled from engine
// threads through their own protocol), the programs and the in-call screen.
struct VideoComposer_iOS::Graphics {
    std::array<Ring3, 3> rings;  // by PictureRings::Ring
    GLES_ProgramShader simpleProgram;
    GLint positionLocation = 0;
    GLint colorLocation = 0;
    GLES_ProgramShader textureProgram;
    GLint vPositionLocation = 0;
    GLint tCoordLocation = 0;
    // Set when showVideoComposer pushes a screen or finds one on top of the navigation stack;
    // askScreen queries it at every draw.
    std::shared_ptr<InCallVideoController> viewController;
    // The last screen popped: its pop transition (or its owner) may keep it
    // past this composer, which must then be forgotten by it.
    std::weak_ptr<InCallVideoController> popped;

    Ring3& ring(Ring r) { return rings[static_cast<size_t>(r)]; }

    // Releases both programs and every slot's textures in all three rings, and zeroes the
    // attribute locations. setupGraphics calls it before rebuilding, and the destructor calls it
    // on the main loop.
    void deleteAll() {
        simpleProgram.release();
        textureProgram.release();
        checkGLError("errors deleting programs2");
        positionLocation = colorLocation = vPositionLocation = tCoordLocation = 0;
        for (Ring r : {kLocal, kRemote, kPresentation})
            for (int i = 0; i < Ring3::kSlots; ++i) ring(r).slot(i).releaseTextures();
        checkGLError("errors deleting textures");
    }
};

VideoComposer_iOS::VideoComposer_iOS(const char* name, VorlixCore* core)
    : VideoComposer(KIND_PLATFORM_GL, name, PixelFormat::I420),
      m_logger(UniLogger::getLogger(kLogCategory)),
      m_core(core),
      m_gfx(std::make_unique<Graphics>()),
      m_link(std::make_shared<InCallVideoController::ComposerLink>()) {
    // In-call screens reach this composer through the link until the destructor nulls the pointer
    // under the link's mutex.
    m_link->composer = this;
    m_logger->logf(UniLogger::DEBUG, "VideoComposer_iOS created");
    // These stay default-constructed when there is no core or no config.
    UniColor topLeft, topRight, bottomRight, bottomLeft;  // black unless configured
    if (core && core->getCfg()) {
        const VorlixCfgParams p = core->getCfg()->getParams();
        topLeft = p.videoComposerBackgroundTopLeftColor;
        topRight = p.videoComposerBackgroundTopRightColor;
        bottomRight = p.videoComposerBackgroundBottomRightColor;
        bottomLeft = p.videoComposerBackgroundBottomLeftColor;
    }
    setBackgroundColors(topLeft, topRight, bottomRight, bottomLeft);
}

VideoComposer_iOS::~VideoComposer_iOS() {
    {
        // No screen reaches the composer from here on; a use under way ends
        // first.
        std::lock_guard<std::recursive_mutex> g(m_link->mutex);
        m_link->composer = nullptr;
    }
    // GL objects and the in-call screen belong to the main loop: let them go
    // there when the last reference dropped elsewhere.
    auto finish = [gfx = std::shared_ptr<Graphics>(std::move(m_gfx))] {
        // A popped screen may still be alive in its pop transition, so it must drop its composer
        // pointer too.
        if (auto popped = gfx->popped.lock()) popped->forgetComposer();
        if (gfx->viewController) {
            gfx->viewController->forgetComposer();
            // The header requires forgetComposer to come before stopAnimation.
            gfx->viewController->stopAnimation();
            gfx->viewController.reset();
        }
        gfx->deleteAll();
    };
    MainLoop& loop = MainLoop::main();
    // GL objects must be released on the main loop: run now if already there, otherwise post the
    // work.
    if (loop.isMainThread())
        finish();
    else
        loop.async(std::move(finish));
}

void VideoComposer_iOS::setBackgroundColors(const UniColor& topLeft, const UniColor& topRight,
                                            const UniColor& bottomRight, const UniColor& bottomLeft) {
    VideoComposer::setBackgroundColors(topLeft, topRight, bottomRight, bottomLeft);
    // True only when all four corners match; drawBackground then uses a plain glClear instead of a
    // gradient quad.
    m_uniformBackground.store(topLeft == bottomLeft && bottomLeft == topRight && topRight == bottomRight,
                              std::memory_order_relaxed);
}

// Leaves m_mutex locked and gives no pixel buffer, so a matching unlock must follow.
uint8_t* VideoComposer_iOS::lockComposedFrame(int&, int&, int&) {
    m_mutex.lock();
    return nullptr;
}

void VideoComposer_iOS::lock() { m_mutex.lock(); }
void VideoComposer_iOS::unlock() { m_mutex.unlock(); }

bool VideoComposer_iOS::show(bool visible) {
    // The retained reference keeps the composer alive until the posted call has run.
    UniRef<VideoComposer_iOS> self = UniRef<VideoComposer_iOS>::retain(this);
    MainLoop::main().async([self, visible] { self->showVideoComposer(visible); });
    return true;
}

bool VideoComposer_iOS::setOutputSize(int width, int height) {
    if (width > 0 && height > 0) {
        // Locking and unlocking only waits for any current holder of m_mutex. The size is not
        // kept, and the result is false for every input.
        m_mutex.lock();
        m_mutex.unlock();
    }
    return false;
}

void VideoComposer_iOS::setRingImage(Ring ring, UniImgBuffer* image) { m_gfx->ring(ring).setImgBuffer(image); }

RendererVideoVComp* VideoComposer_iOS::createStream(const char* name) {
    // The stream keeps a raw pointer back to this composer.
    auto* stream = new RendererVideoVComp_iOS(this, name);
    m_logger->logf(UniLogger::DEBUG, "Created render %s.", name);
    return stream;
}

std::shared_ptr<InCallVideoController> VideoComposer_iOS::getViewController() const { return m_gfx->viewController; }

// ---- graphics, main loop

void VideoComposer_iOS::setupGraphics(int width, int height) {
    // Deleting first makes a repeated setup start from no programs and no textures.
    deleteGraphics();
    auto glString = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        // glGetString can return null, so an empty string is passed to logf instead.
        return s ? reinterpret_cast<const char*>(s) : "";
    };
    m_logger->logf(UniLogger::INFO, "OpenGL ES Version = %s", glString(GL_VERSION));
    m_logger->logf(UniLogger::INFO, "OpenGL ES Vendor = %s", glString(GL_VENDOR));
    m_logger->logf(UniLogger::INFO, "OpenGL ES Renderer = %s", glString(GL_RENDERER));
    m_logger->logf(UniLogger::INFO, "OpenGL ES Extensions = %s", glString(GL_EXTENSIONS));
    GLint units = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    checkGLError("glGetIntegerv");
    m_logger->logf(UniLogger::INFO, "Texture units = %d", units);
    m_logger->logf(UniLogger::DEBUG, "setupGraphics(%d, %d)", width, height);

    struct RingName {
        Ring ring;
        const char* failure;
    };
    const RingName order[] = {{kRemote, "Could not allocate remote Textrues"},
                              {kLocal, "Could not allocate local Textrues"},
                              {kPresentation, "Could not allocate h239 Textrues"}};
    // Each ring allocates square slots of kTextureSide. A ring stops at its first failing slot but
    // still resets its indices, and the failure is only logged.
    for (const RingName& r : order) {
        Ring3& ring = m_gfx->ring(r.ring);
        bool ok = true;
        for (int i = 0; i < Ring3::kSlots && ok; ++i) ok = ring.slot(i).allocate(kTextureSide, kTextureSide);
        ring.resetIndices();
        if (!ok) m_logger->logf(UniLogger::ERROR, "%s", r.failure);
    }

    glDisable(GL_DITHER);
    checkGLError("glDisable(GL_DITHER)");
    glDisable(GL_DEPTH_TEST);
    checkGLError("glDisable(GL_DEPTH_TEST)");
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    checkGLError("glClearColor");

    Graphics& g = *m_gfx;
    // On failure the texture program is never built and all locations stay 0.
    if (!g.simpleProgram.build(kSimpleVertex, kSimpleFragment)) {
        m_logger->logf(UniLogger::ERROR, "Could not create program (simple rendering).");
        return;
    }
    g.positionLocation = g.simpleProgram.getAttribLocation("position");
    g.colorLocation = g.simpleProgram.getAttribLocation("color");

    if (!g.textureProgram.build(kTextureVertex, kTextureFragment)) {
        m_logger->logf(UniLogger::ERROR, "Could not create program.");
        return;
    }
    g.vPositionLocation = g.textureProgram.getAttribLocation("vPosition");
    g.tCoordLocation = g.textureProgram.getAttribLocation("tCoord");
    // Sampler units are set while the program is in use; they then stay with the program for later
    // draws.
    g.textureProgram.use();
    g.textureProgram.setSamplerUnit("tex0", 0);
    g.textureProgram.setSamplerUnit("tex1", 1);
    g.textureProgram.setSamplerUnit("tex2", 2);
    glEnableVertexAttribArray(static_cast<GLuint>(g.vPositionLocation));
    checkGLError("glEnableVertexAttribArray V");
    glEnableVertexAttribArray(static_cast<GLuint>(g.tCoordLocation));
    checkGLError("glEnableVertexAttribArray T");
    // With blending off, kFrameColour's alpha of 128 has no effect, so the frame is opaque white.
    glDisable(GL_BLEND);
}

composer_geometry::ScreenAnswers VideoComposer_iOS::askScreen() const {
    composer_geometry::ScreenAnswers a;
    // Null before the first show and after a hide.
    const InCallVideoController* vc = m_gfx->viewController.get();
    if (!vc) {
        // Nobody to ask: nothing is shown.
        a.remoteShown = a.presentationShown = a.pipShown = false;
        // 0 is neither portrait nor landscape to the geometry.
        a.orientation = 0;
        return a;
    }
    a.remoteShown = vc->isRemoteShown();
    a.presentationShown = vc->isPresentationShown();
    a.pipShown = vc->isPIPShown();
    a.orientation = vc->prevDeviceOrientation();
    a.pipFrame = vc->PIPFrame();
    return a;
}

StreamRect VideoComposer_iOS::computeStreamRect(int index, bool callConnected) {
    // Maps the geometry index (remote 0, presentation 1, local 2) to its ring; an index out of
    // range uses the local ring.
    static constexpr Ring kRingOf[] = {kRemote, kPresentation, kLocal};
    const Ring ring = index >= 0 && index < 3 ? kRingOf[index] : kLocal;
    const float aspect = m_gfx->ring(ring).current().getAspectRatio();
    std::optional<StreamRect> record;
    StreamRect placed;
    // The stream-positions record overrides the layout only while m_useStreamPositions is set and
    // the table has a placement for this index.
    if (m_useStreamPositions && VideoStreamPositions::placementForStream(index, placed)) record = placed;
    return composer_geometry::computeStreamRect(index, callConnected, m_viewSize, askScreen(), aspect, record);
}

void VideoComposer_iOS::drawBackground() {
    if (isUniformBackground()) {
        // A uniform background clears with the first corner's red, green and blue.
        glClearColor(getBackground(0, 0), getBackground(0, 1), getBackground(0, 2), 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    Graphics& g = *m_gfx;
    // Background quad corners: top-left, bottom-left, bottom-right,
    // top-right; the base keeps the colours as top-left, top-right,
    // bottom-left, bottom-right.
    static const Quad kCorners{Point{0, 1}, Point{0, 0}, Point{1, 0}, Point{1, 1}};
    // Maps quad order to the base's order: top-left to 0, bottom-left to 2, bottom-right to 3,
    // top-right to 1.
    static constexpr int kCornerColour[4] = {0, 2, 3, 1};
    // A local array is enough because glDrawArrays reads the client arrays during the call.
    GLfloat colours[12];
    for (int v = 0; v < 4; ++v)
        for (int c = 0; c < 3; ++c) colours[3 * v + c] = getBackground(kCornerColour[v], c);
    putQuad(g_vertices, kCorners);
    g.simpleProgram.use();
    drawFan({g.positionLocation, 2, GL_FLOAT, g_vertices}, {g.colorLocation, 3, GL_FLOAT, colours});
}

void VideoComposer_iOS::draw(UIView* view, bool callConnected) {
    const CGRect frame = view->frame();
    // The view size is refreshed at every draw, so toVertices normalises against the current
    // frame.
    m_viewSize = Point{static_cast<float>(frame.width()), static_cast<float>(frame.height())};
    drawBackground();
    const composer_geometry::ScreenAnswers screen = askScreen();
    struct Layer {
        int index;
        Ring ring;
        bool shown;
    };
    // Drawn in the order remote, presentation, local, so the local PiP lands on top.
    const Layer layers[] = {{composer_geometry::kRemote, kRemote, screen.remoteShown},
                            {composer_geometry::kPresentation, kPresentation, screen.presentationShown},
                            {composer_geometry::kLocal, kLocal, screen.pipShown}};
    for (const Layer& l : layers) {
        // A ring is skipped when the screen does not show it or it holds no picture yet.
        if (!l.shown || !m_gfx->ring(l.ring).current().hasImage()) continue;
        drawStream(l.ring, computeStreamRect(l.index, callConnected));
    }
}

void VideoComposer_iOS::drawStream(Ring ring, const StreamRect& rect) {
    const I420_Texture& slot = m_gfx->ring(ring).current();
    const composer_geometry::StreamPlan plan =
        composer_geometry::planStream(rect, slot.getAspectRatio(), slot.texCoords());
    // The frame is drawn first, so the picture covers its middle and leaves a border of the inset
    // widths.
    if (plan.frame) drawSolidQuad(*plan.frame, kFrameColour);
    drawTexturedQuad(ring, plan.picture, plan.texCoords);
}

void VideoComposer_iOS::drawSolidQuad(const StreamRect& rect, const uint8_t rgba[4]) {
    Graphics& g = *m_gfx;
    putQuad(g_vertices, composer_geometry::toVertices(rect, m_viewSize));
    for (int v = 0; v < 4; ++v)
        for (int c = 0; c < 4; ++c) g_colours[4 * v + c] = rgba[c];
    g.simpleProgram.use();
    drawFan({g.positionLocation, 2, GL_FLOAT, g_vertices}, {g.colorLocation, 4, GL_UNSIGNED_BYTE, g_colours});
}

void VideoComposer_iOS::drawTexturedQuad(Ring ring, const StreamRect& rect, const Quad& texCoords) {
    Graphics& g = *m_gfx;
    putQuad(g_vertices, composer_geometry::toVertices(rect, m_viewSize));
    putQuad(g_texCoords, texCoords);
    g.textureProgram.use();
    g.ring(ring).bind();
    drawFan({g.tCoordLocation, 2, GL_FLOAT, g_texCoords}, {g.vPositionLocation, 2, GL_FLOAT, g_vertices});
}

void VideoComposer_iOS::clearToBackground() {
    // Clears with the first corner's colour even when the background is a gradient.
    glDisable(GL_BLEND);
    glClearColor(getBackground(0, 0), getBackground(0, 1), getBackground(0, 2), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void VideoComposer_iOS::deleteGraphics() { m_gfx->deleteAll(); }

void VideoComposer_iOS::releaseGraphics() {
    deleteGraphics();
    // Unlike deleteGraphics, this also drops the reference to the in-call screen.
    m_gfx->viewController.reset();
}

// ---- showing, main loop

void VideoComposer_iOS::showVideoComposer(bool shown) {
    std::shared_ptr<UIApplicationDelegate> delegate = UserInterface::delegate();
    if (!delegate) {
        m_logger->logf(UniLogger::WARN, "showVideoComposer: Could not get app delegate");
        return;
    }
    // Cleared on every call, before any check can return early.
    m_useStreamPositions = false;
    // An empty optional means the delegate has no such selector; a null pointer inside means it
    // answered nothing.
    const std::optional<std::shared_ptr<UIViewController>> answer = delegate->navigationController();
    if (!answer) {
        m_logger->logf(UniLogger::WARN, "showVideoComposer: appDelegate doesn't respond to navigationController selector");
        return;
    }
    if (!*answer) {
        m_logger->logf(UniLogger::WARN,
                       "showVideoComposer: [appDelegate navigationController] does not return a valid instance");
        return;
    }
    // Only the exact class will do: a subclass may stack its screens its
    // own way.
    if ((*answer)->className() != "UINavigationController") {
        m_logger->logf(UniLogger::WARN,
                       "showVideoComposer: [appDelegate navigationController] does not return a "
                       "UINavigationController instance: %s",
                       (*answer)->className().c_str());
        return;
    }
    // The static cast relies on the exact class name checked above.
    auto* nav = static_cast<UINavigationController*>(answer->get());
    Graphics& g = *m_gfx;
    std::shared_ptr<UIViewController> top = nav->topViewController();
    // A matching screen already on top is adopted. A second show then returns with a warning, and
    // a hide can pop a screen this composer did not push.
    if (top && top->className() == InCallVideoController::kClassName) {
        if (auto screen = std::dynamic_pointer_cast<InCallVideoController>(top)) g.viewController = screen;
    }

    if (shown) {
        if (g.viewController) {
            m_logger->logf(UniLogger::WARN, "Showing video composer when already top most view controller");
            return;
        }
        // The bars' earlier state is remembered so that a hide restores only the bars that were
        // visible.
        m_statusBarWasHidden = UserInterface::isStatusBarHidden();
        UserInterface::setStatusBarHidden(true, false);
        m_navBarWasHidden = nav->isNavigationBarHidden();
        nav->setNavigationBarHidden(true, false);
        // An installed factory can supply the application's own screen here.
        g.viewController = InCallVideoController::make(m_core, this);
        nav->pushViewController(g.viewController, false);
        NotificationCenter::defaultCenter().post(kPushedNotification);
    } else {
        if (!g.viewController) {
            m_logger->logf(UniLogger::WARN, "Hiding video composer when not top most view controller");
            return;
        }
        if (!m_statusBarWasHidden) UserInterface::setStatusBarHidden(false, false);
        // The navigation bar comes back animated; the status bar does not.
        if (!m_navBarWasHidden) nav->setNavigationBarHidden(false, true);
        nav->popViewControllerAnimated(true);
        // Kept as a weak pointer so the destructor can find a screen still alive in its transition
        // and make it forget the composer.
        g.popped = g.viewController;
        g.viewController.reset();
        NotificationCenter::defaultCenter().post(kPoppedNotification);
    }
}
