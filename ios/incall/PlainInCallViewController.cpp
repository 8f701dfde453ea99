/*
 * Implements the GL test screen. A factory lambda makes shared instances for the composer, and
 * every new instance copies the default answers, which are guarded by a mutex, at construction.
 * loadView makes a full-screen GL view. viewDidLoad creates an OpenGL ES 2 context, binds it to
 * the view and, once it is current, has the composer set up its graphics. drawFrame relies on both
 * steps having run.
 */
#include "ios/incall/PlainInCallViewController.h"

#include <mutex>

#include "ios/composer/VideoComposer_iOS.h"
#include "ios/platform/Application.h"
#include "ios/video/EAGLView.h"

namespace {
// Guards g_defaults so setDefaultAnswers and the copy in the constructor never overlap.
std::mutex g_lock;
composer_geometry::ScreenAnswers g_defaults;
}  // namespace

InCallVideoController::Factory PlainInCallViewController::factory() {
    return [](VorlixCore* core, VideoComposer_iOS* composer) {
        return std::make_shared<PlainInCallViewController>(core, composer);
    };
}

void PlainInCallViewController::setDefaultAnswers(const composer_geometry::ScreenAnswers& answers) {
    std::lock_guard<std::mutex> g(g_lock);
    g_defaults = answers;
}

PlainInCallViewController::PlainInCallViewController(VorlixCore*, VideoComposer_iOS* composer)
    : InCallVideoController(composer) {
    std::lock_guard<std::mutex> g(g_lock);
    m_answers = g_defaults;
}

PlainInCallViewController::~PlainInCallViewController() {
    auto owner = composer();
    if (!owner || !m_context) return;
    // A null current controller counts as this screen, so graphics are released then too.
    const std::shared_ptr<InCallVideoController> current = owner->getViewController();
    if (current && current.get() != this) return;
    // Graphics are released only when this screen's context could be made current.
    if (EAGLContext::setCurrentContext(m_context.get())) owner->releaseGraphics();
}

void PlainInCallViewController::loadView() {
    const Application& app = Application::shared();
    m_glView = std::make_shared<EAGLView>(CGRect(0, 0, app.screenWidth(), app.screenHeight()));
    setView(m_glView);
}

void PlainInCallViewController::viewDidLoad() {
    m_context = std::make_shared<EAGLContext>(EAGLRenderingAPI::OpenGLES2);
    if (!m_context->isValid()) {
        // Without a valid context nothing is set up, and drawFrame returns false from then on.
        m_context.reset();
        return;
    }
    m_glView->setContext(m_context);
    // The composer's graphics are set up only once the context is current.
    if (!EAGLContext::setCurrentContext(m_context.get())) return;
    if (auto owner = composer()) owner->setupGraphics(0, 0);
}

bool PlainInCallViewController::drawFrame(bool callConnected) {
    view();
    auto owner = composer();
    if (!m_context || !owner) return false;
    m_glView->setFramebuffer();
    owner->draw(m_glView.get(), callConnected);
    // The result of presenting the framebuffer is the result of the draw.
    return m_glView->presentFramebuffer();
}
