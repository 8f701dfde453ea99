/*
 * Runs the in-call GL screen. Construction registers for application and call notifications.
 * loadView builds the GL view and its context, inside the host's view when hosted, and viewDidLoad
 * adds the menu, the notification label and the composer's graphics. Appearing starts a display
 * link whose ticks call drawFrame: it first redoes the layout when the device orientation changed,
 * then lets the composer draw. Disappearing or entering the background stops the link. Layout
 * keeps m_pipFrame and m_pipCustomPos, which single-finger drags move and user defaults persist.
 * Delayed main-loop closures check m_alive, which the destructor clears, and the background-entry
 * thread works on m_shared behind cleanUpSyncMutex.
 */
#include "ios/incall/iosOGLViewController.h"

#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "engine/calls/CallHandler.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "ios/devices/CameraManager.h"
#include "ios/sdk/CustomizationManager.h"
#include "ios/composer/VideoComposer_iOS.h"
#include "ios/incall/VideoViewController.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "ios/incall/InCall_MainMenu.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/NotificationObjects.h"
#include "ios/platform/UserDefaults.h"
#include "ios/platform/audio/AudioManager.h"
#include "ios/platform/gl/CADisplayLink.h"
#include "ios/platform/ui/UIFont.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIEvent.h"
#include "ios/platform/ui/UserInterface.h"
#include "ios/video/EAGLView.h"

namespace {

// Orientation values other than the four named ones count as neither landscape nor portrait, and
// the layout leaves the PiP as it was for them.
bool isLandscape(int64_t o) { return o == Application::ORIENTATION_LANDSCAPE_LEFT || o == Application::ORIENTATION_LANDSCAPE_RIGHT; }
bool isPortrait(int64_t o) { return o == Application::ORIENTATION_PORTRAIT || o == Application::ORIENTATION_PORTRAIT_UPSIDE_DOWN; }

// The core's "inCallLayoutConfiguration", or empty without a core.
UniStr layoutConfiguration(VorlixCore* core) {
    // Callers that choose a corner also test core themselves, so a missing core ends in the
    // default bottom-right corner.
    if (!core || !core->getCfg()) return UniStr();
    return core->getCfg()->getParams().inCallLayoutConfiguration;
}

}  // namespace

iosOGLViewController::iosOGLViewController() : iosOGLViewController(nullptr, nullptr) {}

iosOGLViewController::iosOGLViewController(VorlixCore* core, VideoComposer_iOS* composer)
    : InCallVideoController(composer, kClassName),
      m_logger(UniLogger::getLogger(kLogCategory)),
      m_core(core),
      m_shared(std::make_shared<Shared>()) {
    m_logger->debug("initWithNibName:bundle called");
    setHidesBottomBarWhenPushed(true);
    // No view yet: the PiP rectangle comes out empty, the orientation 1.
    updateViewForOrientation(Application::ORIENTATION_PORTRAIT, nullptr, true);
    // The observers' closures capture this. The destructor removes them before clearing m_alive.
    observe();
}

std::shared_ptr<iosOGLViewController> iosOGLViewController::makeHosted(VorlixCore* core, VideoComposer_iOS* composer,
                                                                       VideoViewController* host) {
    auto controller = std::make_shared<iosOGLViewController>(core, composer);
    controller->m_hostView = host;
    // Calling view() forces loadView and viewDidLoad now. The GL view is therefore already inside
    // the host's view when the host gets the pointer.
    controller->view();
    // The host keeps only a raw pointer. The returned shared_ptr is what keeps the controller
    // alive.
    if (host) host->setHostedViewController(controller.get());
    return controller;
}

iosOGLViewController::~iosOGLViewController() {
    m_logger->debug("dealloc called");
    // This does nothing after an earlier viewDidUnload, since m_released is already set.
    releaseResources();
    // m_alive is cleared after this. Any display-link tick, main-loop block or background-task
    // expiry still queued then returns without touching the controller.
    NotificationCenter::defaultCenter().removeObserver(this);
    *m_alive = false;
}

void iosOGLViewController::observe() {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Each list shares one handler. The application handler decides by notification name, the data
    // handler by the object's class.
    for (const char* name : {Application::kWillResignActiveNotification, Application::kDidEnterBackgroundNotification,
                             Application::kDidBecomeActiveNotification})
        center.addObserver(this, name, nullptr, [this](const Notification& n) { applicationNotificationHandler(&n); });
    for (const char* name : {kInCallDataNotification, kLineNotification})
        center.addObserver(this, name, nullptr, [this](const Notification& n) { dataNotificationHandler(n); });
}

// ---- life cycle

CGRect iosOGLViewController::navigationFrame() {
    const Application& app = Application::shared();
    const CGRect screen(0, 0, app.screenWidth(), app.screenHeight());
    UINavigationController* nav = navigationController();
    // Without a navigation controller the whole screen rectangle is used. With one, its view is
    // resized to the screen and its frame read back, as the platform may adjust it.
    if (!nav) return screen;
    nav->view()->setFrame(screen);
    return nav->view()->frame();
}

void iosOGLViewController::loadView() {
    // Cleared so startAnimation, reached later from viewWillAppear, builds a fresh display link.
    m_animating = false;
    m_logger->debug("viewDidLoad called");
    // Hosted, the GL view matches the host's view; standalone, it takes the navigation or screen
    // frame.
    const CGRect frame = m_hostView ? m_hostView->view()->frame() : navigationFrame();

    auto context = std::make_shared<EAGLContext>(EAGLRenderingAPI::OpenGLES2);
    // A context that fails to create is dropped, leaving m_context null. Each GL step later tests
    // m_context, so the screen still loads but draws nothing. A context that exists but cannot be
    // made current is kept.
    if (!context->isValid()) {
        m_logger->warn("Failed to create ES context");
        context.reset();
    } else if (!EAGLContext::setCurrentContext(context.get())) {
        m_logger->warn("Failed to set ES context current");
    }
    m_glView = std::make_shared<EAGLView>(frame);
    setView(m_glView);
    // Both the view and the controller hold the context.
    if (context) m_glView->setContext(context);
    m_context = std::move(context);

    // Hosted, the GL view is also added as a subview of the host's view, which resizes its
    // subviews with it.
    if (m_hostView) {
        m_hostView->view()->addSubview(m_glView);
        m_hostView->view()->setAutoresizesSubviews(true);
    }
}

void iosOGLViewController::viewDidLoad() {
    // One black frame before the first draw.
    if (m_context) {
        m_glView->setFramebuffer();
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        m_glView->presentFramebuffer();
    }
    UIViewController::viewDidLoad();

    // m_customUI picks an external menu that gets neither the GL view nor the core; it starts
    // false.
    if (m_customUI)
        m_inCallUI = std::make_unique<InCall_ExternalMenu>();
    else
        m_inCallUI = std::make_unique<InCall_MainMenu>(m_glView.get(), m_core);
    // The menu starts with the last known connection state, true until a line notification says
    // otherwise.
    m_inCallUI->setCallConnected(m_callConnected);

    setupNotificationView();
    m_swipeGesture = false;
    // No link exists yet and loadView cleared m_animating, so this only stores the interval, which
    // the display link created by startAnimation then uses.
    setAnimationFrameInterval(iOSHardwareCapabilities::getDisplayFrameInterval());

    if (auto owner = composer()) {
        // The composer sets up its graphics only when a GL context exists.
        if (m_context) owner->setupGraphics(0, 0);
    } else {
        m_logger->warn("VideoComposer is null in viewDidLoad");
    }
    CameraManager::sharedCameraManager()->resetCameraPosition();
    // The first layout is portrait; the first drawn frame follows the device.
    setupReferenceFrameAndForceOrientation(true, Application::ORIENTATION_PORTRAIT, true, m_glView->frame());
}

void iosOGLViewController::viewWillAppear(bool animated) {
    m_logger->debug("viewWillAppear called");
    UserInterface::setStatusBarHidden(true, false);
    // The saved PiP point must be read before the layout can use it under "rememberlastpos".
    restorePipPos();
    if (m_inCallUI) m_inCallUI->setMenuVisibility(0);
    UIViewController::viewWillAppear(animated);
    // Standalone only: a hosted screen leaves the host's navigation toolbar alone.
    if (!m_hostView)
        if (UINavigationController* nav = navigationController()) nav->setToolbarHidden(true, animated);
    m_isVisible = true;
    // m_isVisible must already be true here, or startAnimation returns at once.
    startAnimation();
}

void iosOGLViewController::viewWillDisappear(bool animated) {
    UserInterface::setStatusBarHidden(false, false);
    m_logger->debug("viewWillDisappear called");
    // This saves only under the "rememberlastpos" layout.
    savePipPosWithCore(m_core);
    m_isVisible = false;
    stopAnimation();
    // The camera stops only when no line has a connected call; during a call capture keeps running
    // behind the hidden screen.
    if (!anyCallConnected(m_core)) CameraManager::sharedCameraManager()->stopCapture();
    UIViewController::viewWillDisappear(animated);
}

void iosOGLViewController::viewDidUnload() {
    m_logger->debug("viewDidUnload called");
    releaseResources();
}

void iosOGLViewController::didReceiveMemoryWarning() {
    m_logger->debug("didReceiveMemoryWarning called");
    UIViewController::didReceiveMemoryWarning();
}

void iosOGLViewController::releaseResources() {
    // Repeat calls, such as viewDidUnload followed by the destructor, do nothing.
    if (m_released) return;
    m_released = true;
    {
        // Taking the lock waits for background work in progress.
        std::lock_guard<std::recursive_mutex> g(m_shared->cleanUpSyncMutex);
        // shuttingDown tells a background-entry thread that has not yet taken the lock to skip its
        // work.
        m_shared->shuttingDown = true;
        if (m_displayLink) {
            // The link is invalidated under the same lock that startAnimation and stopAnimation
            // take, so no new link can be added in between.
            m_displayLink->invalidate();
            m_displayLink = nullptr;
        }
        m_animating = false;
    }
    // Audio and camera stop whatever the call state.
    AudioManager::sharedAudioManager()->stopAudioUnit();
    CameraManager::sharedCameraManager()->stopCapture();
    if (auto owner = composer()) {
        // A composer that moved on to another screen keeps its graphics.
        const std::shared_ptr<InCallVideoController> current = owner->getViewController();
        if (!current || current.get() == this) {
            // The context is made current first so the composer releases its GL objects in this
            // screen's context.
            if (m_context) EAGLContext::setCurrentContext(m_context.get());
            owner->releaseGraphics();
        }
        forgetComposer();
    }
    if (m_inCallUI) {
        m_inCallUI->uninit();
        m_inCallUI.reset();
    }
    if (m_notificationLabel) {
        m_notificationLabel->removeFromSuperview();
        m_notificationLabel.reset();
    }
    // The view goes last, after the menu and the label that sit on it.
    setView(nullptr);
    m_glView.reset();
    m_context.reset();
}

void iosOGLViewController::resetState() {
    if (m_inCallUI) m_inCallUI->resetState();
    // The camera stops only when the screen is not visible; its position resets either way.
    if (!m_isVisible) CameraManager::sharedCameraManager()->stopCapture();
    CameraManager::sharedCameraManager()->resetCameraPosition();
}

int iosOGLViewController::cameraPrivacyModeBackup() const {
    // Locked because the background-entry thread writes this value.
    std::lock_guard<std::recursive_mutex> g(m_shared->cleanUpSyncMutex);
    return m_shared->cameraPrivacyModeBackup;
}

// ---- drawing

void iosOGLViewController::setAnimationFrameInterval(int64_t interval) {
    // Zero and negative intervals are ignored. A running link is rebuilt, because the interval is
    // applied only when startAnimation creates a link.
    if (interval < 1) return;
    m_animationFrameInterval = interval;
    if (m_animating) {
        stopAnimation();
        startAnimation();
    }
}

// Checks every line without stopping at the first hit. A null handler counts as not connected. A
// null core or zero lines gives false.
bool iosOGLViewController::anyCallConnected(VorlixCore* core) {
    if (!core) return false;
    const int lines = core->getNumLines();
    bool connected = false;
    for (int line = 0; line < lines; ++line) {
        UniRef<CallHandler> handler = core->getCallHandler(line);
        if (handler && handler->isConnected()) connected = true;
    }
    return connected;
}

// Capture starts in every case. The audio check follows only when there is no core at all, or when
// a core with at least one line has a connected call. Example: a core with 2 lines and none
// connected starts capture and returns.
void iosOGLViewController::startBlock() {
    CameraManager* camera = CameraManager::sharedCameraManager();
    if (m_core) {
        if (m_core->getNumLines() < 1) {
            camera->startCapture();
            return;
        }
        const bool connected = anyCallConnected(m_core);
        camera->startCapture();
        if (!connected) return;
    } else {
        camera->startCapture();
    }
    // The audio unit is not started here: the notification is posted, and the observers of
    // kForceStartAudioUnitNotification start it.
    if (!AudioManager::sharedAudioManager()->isAudioUnitStarted()) {
        NotificationCenter::defaultCenter().post(kForceStartAudioUnitNotification, nullptr);
        m_logger->debug("----> Late audio unit startup");
    }
}

void iosOGLViewController::startAnimation() {
    m_logger->debug("startAnimation called");
    // Nothing starts while hidden; viewWillAppear sets m_isVisible before calling this.
    if (!m_isVisible) return;
    // The camera and audio start is posted to the main loop on every call, even while already
    // animating, and is skipped once the controller is gone.
    MainLoop::main().async([this, alive = m_alive] {
        if (*alive) startBlock();
    });
    std::lock_guard<std::recursive_mutex> g(m_shared->cleanUpSyncMutex);
    // Checked under the lock so a second call cannot add a second link.
    if (m_animating) return;
    // The tick holds m_alive, so a tick after destruction draws nothing.
    std::shared_ptr<CADisplayLink> link = CADisplayLink::displayLinkWithTarget([this, alive = m_alive](CADisplayLink&) {
        if (*alive) drawFrame();
    });
    link->setFrameInterval(static_cast<int>(m_animationFrameInterval));
    link->addToRunLoop(MainLoop::main());
    // The local shared_ptr ends with this scope. m_displayLink stays usable only while the run
    // loop keeps the link.
    m_displayLink = link.get();
    m_animating = true;
}

void iosOGLViewController::stopAnimation() {
    m_logger->debug("stopAnimation called");
    std::lock_guard<std::recursive_mutex> g(m_shared->cleanUpSyncMutex);
    if (!m_animating) return;
    if (m_displayLink) m_displayLink->invalidate();
    m_displayLink = nullptr;
    m_animating = false;
    auto owner = composer();
    // After stopping, one frame cleared to the composer's background is presented so the last
    // video frame is not left on screen. This happens only while the application is active, the
    // same condition drawFrame uses.
    if (owner && m_glView && m_context && Application::shared().applicationState() == Application::STATE_ACTIVE) {
        m_glView->setFramebuffer();
        owner->clearToBackground();
        m_glView->presentFramebuffer();
    }
}

void iosOGLViewController::drawFrame() {
    // Ticks while the application is not active, or after the view is released, draw nothing.
    if (Application::shared().applicationState() != Application::STATE_ACTIVE) return;
    if (!m_glView) return;
    // With force false the orientation argument is unused: the device orientation is read, and
    // layout runs only when it changed.
    setupReferenceFrameAndForceOrientation(false, Application::ORIENTATION_PORTRAIT, false, m_glView->frame());
    if (auto owner = composer(); owner && m_context) {
        m_glView->setFramebuffer();
        owner->draw(m_glView.get(), m_callConnected);
        m_glView->presentFramebuffer();
    }
    // The menu gets its per-frame update even when the composer or the context is missing.
    if (m_inCallUI) m_inCallUI->frame();
}

// ---- the composer's questions

bool iosOGLViewController::isPIPShown() const { return m_inCallUI && m_inCallUI->isPIPShown(); }
bool iosOGLViewController::isRemoteShown() const { return m_inCallUI && m_inCallUI->isRemoteShown(); }
bool iosOGLViewController::isPresentationShown() const { return m_inCallUI && m_inCallUI->isPresentationShown(); }

std::array<double, 4> iosOGLViewController::PIPFrame() const {
    // The order is x, y, width, height, in the view's points.
    return {m_pipFrame.x(), m_pipFrame.y(), m_pipFrame.width(), m_pipFrame.height()};
}

// ---- layout

void iosOGLViewController::setupReferenceFrameAndForceOrientation(bool force, int64_t orientation, bool updatePIP,
                                                                  const CGRect& frame) {
    int64_t o = orientation;
    // Forced: the loaded view takes frame and orientation is used as given. Otherwise the device
    // orientation counts only from 1 to 4, else the previous one is kept, and an unchanged
    // orientation ends the call. Example: the device reports 5 with previous 3, so o is 3 and
    // nothing happens.
    if (force) {
        if (isViewLoaded()) view()->setFrame(frame);
    } else {
        const int device = Application::shared().deviceOrientation();
        o = (device >= 1 && device <= 4) ? device : m_prevDeviceOrientation;
        if (o == m_prevDeviceOrientation) return;
    }
    // A rebuild is requested only for portrait. In landscape an unchanged orientation is left
    // alone, so a dragged PiP keeps its place until the orientation really changes.
    updateViewForOrientation(o, m_core, updatePIP && !isLandscape(o));
    if (m_inCallUI && isViewLoaded()) m_inCallUI->updatePosition(view()->frame());
}

void iosOGLViewController::updateViewForOrientation(int64_t orientation, VorlixCore* core, bool updatePIP) {
    // Returns early only when no rebuild is asked for and the orientation is unchanged. The new
    // value is stored even for orientations outside both branches, which then leave m_pipFrame as
    // it was.
    if (!updatePIP && orientation == m_prevDeviceOrientation) return;
    m_prevDeviceOrientation = orientation;
    const CGRect viewFrame = m_glView ? m_glView->frame() : CGRect();
    const double W = viewFrame.width(), H = viewFrame.height();
    if (isPortrait(orientation)) {
        const Application& app = Application::shared();
        // Portrait: the PiP is half the view's height, h times k wide, centred across and starting
        // at the vertical middle. Example: a 320x480 view on a phone whose screen height is not
        // 568 gives h=240, w=320, origin (0, 240).
        double k = kPixelAspectRatio * double(kPortraitAspect);
        if (app.userInterfaceIdiom() != DeviceProfile::IDIOM_PAD && app.screenHeight() == 568.0)
            k = kPixelAspectRatio * double(kTallPhoneAspect);
        const float h = float(H * 0.5);
        const float w = float(h * k);
        m_pipFrame = CGRect((W - w) * 0.5, h, w, h);
    } else if (isLandscape(orientation)) {
        // Landscape: the width is 0.29 of the view width and the height 288/352 of that. Example:
        // a 480x320 view gives w=139.2 and h of about 113.9, and the default origin (340.8, about
        // 206.1) puts it bottom right.
        const float w = float(W * double(kLandscapePipWidth));
        const float h = float(w * 288.0 / 352.0);
        const UniStr layout = layoutConfiguration(core);
        CGPoint origin{W - w, H - h};
        // Names match case-insensitively. An unknown name or a null core keeps bottom right.
        // "rememberlastpos" uses the stored point only when both coordinates are non-negative, so
        // the initial (-1, -1) also falls back.
        if (core && layout.equalsIgnoreCase("bottomleft"))
            origin = {0, H - h};
        else if (core && layout.equalsIgnoreCase("topleft"))
            origin = {0, 0};
        else if (core && layout.equalsIgnoreCase("topright"))
            origin = {W - w, 0};
        else if (core && layout.equalsIgnoreCase("rememberlastpos") && m_pipCustomPos.x >= 0 && m_pipCustomPos.y >= 0)
            origin = m_pipCustomPos;
        m_pipFrame = CGRect(origin.x, origin.y, w, h);
        // After each landscape layout the stored point follows the chosen origin, so a later
        // "rememberlastpos" layout and the saved defaults start from here.
        m_pipCustomPos = m_pipFrame.origin;
    }
    m_logger->debug("Changed orientation to enum: %d, x: %f, y: %f, w: %f, h: %f", int(orientation), m_pipFrame.x(),
                    m_pipFrame.y(), m_pipFrame.width(), m_pipFrame.height());
}

void iosOGLViewController::restorePipPos() {
    UserDefaults& defaults = UserDefaults::standard();
    // Both keys must exist; otherwise m_pipCustomPos keeps its value, (-1, -1) at first.
    if (!defaults.object(kPipOriginXKey) || !defaults.object(kPipOriginYKey)) return;
    m_pipCustomPos = {float(defaults.doubleForKey(kPipOriginXKey)), float(defaults.doubleForKey(kPipOriginYKey))};
}

void iosOGLViewController::savePipPosWithCore(VorlixCore* core) {
    // Only the "rememberlastpos" layout persists the position.
    if (!core || !layoutConfiguration(core).equalsIgnoreCase("rememberlastpos")) return;
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setDouble(kPipOriginXKey, float(m_pipCustomPos.x));
    defaults.setDouble(kPipOriginYKey, float(m_pipCustomPos.y));
    if (defaults.synchronize())
        m_logger->debug("UserDefaults synch ok in iosGLViewController::savePipPos");
    else
        m_logger->debug("UserDefaults synch ko in iosGLViewController::savePipPos");
}

bool iosOGLViewController::shouldAutorotateToInterfaceOrientation(int orientation) {
    // Accepts the four orientations 1 to 4, the same range the layout accepts from the device.
    return orientation >= 1 && orientation <= 4;
}

void iosOGLViewController::placeVisibleLabel(double width, double height) {
    // Does nothing while the label is hidden at alpha 0; showNotificationText places it when it
    // shows. Otherwise its bottom edge sits 10 points above height.
    if (!m_notificationLabel || m_notificationLabel->alpha() <= 0) return;
    const CGRect l = m_notificationLabel->frame();
    m_notificationLabel->setFrame(
        CGRect((width - l.width()) * 0.5, height - l.height() - 10, width - 20, l.height()));
}

void iosOGLViewController::willRotateToInterfaceOrientation(int orientation, double duration) {
    UIViewController::willRotateToInterfaceOrientation(orientation, duration);
    if (!isViewLoaded()) return;
    if (m_hostView) {
        // Hosted, the view is matched to the host's view again and set to resize with it.
        view()->setFrame(m_hostView->view()->frame());
        view()->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
    }
    const CGRect f = view()->frame();
    // The frame here is still the old one. When the orientation is about to change, width and
    // height are swapped so the label is placed for the new shape.
    if (orientation == m_prevDeviceOrientation)
        placeVisibleLabel(f.width(), f.height());
    else
        placeVisibleLabel(f.height(), f.width());
}

void iosOGLViewController::didRotateFromInterfaceOrientation(int fromOrientation) {
    UIViewController::didRotateFromInterfaceOrientation(fromOrientation);
    if (!isViewLoaded()) return;
    if (m_hostView) {
        view()->setFrame(m_hostView->view()->frame());
        view()->setAutoresizingMask(UIView::AutoresizingFlexibleWidth | UIView::AutoresizingFlexibleHeight);
    }
    const CGRect f = view()->frame();
    // After the rotation the frame is current, so no swap is needed.
    placeVisibleLabel(f.width(), f.height());
}

// ---- touches

void iosOGLViewController::touchesBegan(const UITouchSet& touches, UIEvent*) {
    m_logger->debug("touchesBegan:withEvent called");
    // While the proximity sensor reports something near, touches are dropped.
    if (Application::shared().proximityState()) {
        m_logger->debug("Skipping touch began event since proximity sensor is true");
        return;
    }
    if (m_inCallUI) m_inCallUI->notifyUserInteraction(nullptr);
    UITouch* touch = nullptr;
    // Two touches record the first one's point. One touch counts only on a single tap, which also
    // clears m_swipeGesture. Any other set keeps the previous point.
    if (touches.count() == 2) {
        touch = touches[0];
    } else if (touches.count() == 1 && touches[0]->tapCount() == 1) {
        touch = touches[0];
        m_swipeGesture = false;
    }
    if (!touch) return;
    // This point is the reference for touchesMoved's deltas and for its PiP hit test.
    m_prevTouchPoint = touch->locationInView(view().get());
}

void iosOGLViewController::touchesMoved(const UITouchSet& touches, UIEvent*) {
    m_logger->debug("touchesMoved:withEvent called");
    if (Application::shared().proximityState()) {
        m_logger->debug("Skipping touch moved event since proximity sensor is true");
        return;
    }
    if (m_inCallUI) m_inCallUI->notifyUserInteraction(nullptr);
    // Only single-touch, single-tap moves can drag or swipe.
    if (touches.count() != 1 || touches[0]->tapCount() != 1) return;
    const CGPoint p = touches[0]->locationInView(view().get());
    const double dx = p.x - m_prevTouchPoint.x, dy = p.y - m_prevTouchPoint.y;
    // Dragging needs the option on, the PiP shown, a landscape layout and a gesture that started
    // inside the PiP; a portrait PiP cannot be dragged.
    const bool drag = m_enablePIPMove && isPIPShown() && isLandscape(m_prevDeviceOrientation) &&
                      m_pipFrame.contains(m_prevTouchPoint);
    if (drag) {
        // Moves under one point on both axes are ignored and the reference is kept, so slow drags
        // add up.
        if (std::fabs(dx) < 1 && std::fabs(dy) < 1) return;
        const CGRect f = m_glView ? m_glView->frame() : CGRect();
        // Each axis on its own: a move that would leave the view is refused
        // for that axis only.
        const float nx = float(m_pipFrame.x() + dx);
        // Example: PiP x=340.8 and width 139.2 in a 480-wide view; dx=+5 gives 345.8+139.2=485,
        // over 480, so x is refused and its reference stays put.
        if (nx >= 0 && nx + m_pipFrame.width() <= f.width()) {
            m_pipFrame.origin.x += dx;
            m_prevTouchPoint.x = p.x;
        }
        const float ny = float(m_pipFrame.y() + dy);
        if (ny >= 0 && ny + m_pipFrame.height() <= f.height()) {
            m_pipFrame.origin.y += dy;
            m_prevTouchPoint.y = p.y;
        }
        // The dragged position becomes the remembered one, which viewWillDisappear saves under
        // "rememberlastpos".
        m_pipCustomPos = m_pipFrame.origin;
        return;
    }
    // Not a drag: the menu decides whether dx, dy is a swipe. When it takes it, the reference
    // moves so the next delta starts fresh.
    if (!m_swipeGesture && m_inCallUI && m_inCallUI->swipeOnX(dx, dy)) m_prevTouchPoint = p;
}

void iosOGLViewController::touchesEnded(const UITouchSet& touches, UIEvent*) {
    m_logger->debug("touchesEnded:withEvent called");
    if (Application::shared().proximityState()) {
        m_logger->debug("Skipping touch ended event since proximity sensor is true");
        return;
    }
    if (m_inCallUI) m_inCallUI->notifyUserInteraction(nullptr);
    if (touches.count() == 1) {
        // Each single-touch end reports its tap count to the menu. A triple tap also hides the
        // menu and toggles the camera when camera switching is enabled.
        const uint64_t taps = touches[0]->tapCount();
        if (m_inCallUI) m_inCallUI->notifyUserTap(taps);
        if (m_enableCameraSwitch && taps == 3) {
            if (m_inCallUI) m_inCallUI->setMenuVisibility(0);
            CameraManager::sharedCameraManager()->cameraToggle();
        }
    }
    m_swipeGesture = false;
}

// ---- notifications

void iosOGLViewController::applicationNotificationHandler(const Notification* notification) {
    // Only the background and become-active names act; resign-active is only logged.
    if (!notification) return;
    if (notification->name.empty()) {
        m_logger->warn("Missing notification name");
        return;
    }
    m_logger->info("Processing %s", notification->name.c_str());
    if (notification->name == Application::kDidEnterBackgroundNotification) {
        enterBackground();
    } else if (notification->name == Application::kDidBecomeActiveNotification) {
        // Becoming active restarts drawing and restores the privacy mode saved on entering the
        // background. -1 means nothing was saved, and the value is reset so the restore happens
        // only once.
        startAnimation();
        std::lock_guard<std::recursive_mutex> g(m_shared->cleanUpSyncMutex);
        if (m_shared->cameraPrivacyModeBackup != -1 && m_core) {
            m_core->setCameraPrivacyMode(m_shared->cameraPrivacyModeBackup == 1);
            m_shared->cameraPrivacyModeBackup = -1;
        }
    }
}

void iosOGLViewController::enterBackground() {
    // Drawing and capture stop at once, on the main thread.
    stopAnimation();
    CameraManager::sharedCameraManager()->stopCapture();
    BackgroundExecution& background = BackgroundExecution::shared();
    std::shared_ptr<bool> alive = m_alive;
    // The expiry handler only posts the end to the main loop. Both paths that end the task test
    // for kInvalidTask, so the task ends once, by whichever comes first.
    m_bgTask = background.beginBackgroundTask([this, alive] {
        if (!*alive) return;
        MainLoop::main().async([this, alive] {
            if (!*alive || m_bgTask == BackgroundExecution::kInvalidTask) return;
            BackgroundExecution::shared().endBackgroundTask(m_bgTask);
            m_bgTask = BackgroundExecution::kInvalidTask;
        });
    });
    // Off the main thread: the core's calls may wait on the engine. The
    // thread holds only the shared state, never the controller.
    std::thread([shared = m_shared, core = m_core, this, alive] {
        {
            // Holding the lock makes releaseResources wait for this block. If release came first,
            // shuttingDown skips the work.
            std::lock_guard<std::recursive_mutex> g(shared->cleanUpSyncMutex);
            if (shared->shuttingDown) return;
            // With a call up, the current privacy mode is saved and privacy is turned on;
            // otherwise -1 marks nothing to restore.
            if (core && anyCallConnected(core)) {
                shared->cameraPrivacyModeBackup = core->getCameraPrivacyMode();
                core->setCameraPrivacyMode(true);
            } else {
                shared->cameraPrivacyModeBackup = -1;
            }
        }
        // The background task ends on the main loop once the work is done.
        MainLoop::main().async([this, alive] {
            if (!*alive || m_bgTask == BackgroundExecution::kInvalidTask) return;
            BackgroundExecution::shared().endBackgroundTask(m_bgTask);
            m_bgTask = BackgroundExecution::kInvalidTask;
        });
    }).detach();
}

void iosOGLViewController::dataNotificationHandler(const Notification& notification) {
    const PlatformObject* object = notification.object;
    // A notification without an object is logged and ignored. Text classes show a sliding label; a
    // LineModel updates the connection state.
    if (!object) {
        m_logger->warn("Missing notification details");
        return;
    }
    if (TextObject::isTextClass(object->className())) {
        if (const auto* text = dynamic_cast<const TextObject*>(object)) showNotificationText(text->text());
    } else if (object->className() == "LineModel") {
        if (const auto* line = dynamic_cast<const LineModel*>(object)) {
            // The connection state goes to the menu and keeps the idle timer off for as long as
            // the call is connected.
            m_callConnected = line->isConnected();
            if (m_inCallUI) m_inCallUI->setCallConnected(m_callConnected);
            UserInterface::setIdleTimerDisabled(m_callConnected);
        }
    }
}

// ---- notification label

void iosOGLViewController::setupNotificationView() {
    m_logger->debug("setupNotificationView called");
    const CGRect start(10, 610, 10, 10);
    m_notificationLabel = std::make_shared<UILabel>(start);
    // The label itself is transparent. The visible fill is the layer's, taken from the
    // customisation when it has a colour.
    m_notificationLabel->setBackgroundColor(Color{0, 0, 0, 0});
    CustomizationManager* custom = CustomizationManager::sharedManager();
    if (auto fg = custom->colorForKey("color_fg_incall_button")) m_notificationLabel->setTextColor(*fg);
    m_notificationLabel->setFont(UIFont::fontWithName("Helvetica", 18));
    m_notificationLabel->setTextAlignment(UITextAlignmentCenter);
    m_notificationLabel->setAdjustsFontSizeToFitWidth(true);
    m_notificationLabel->setMinimumFontSize(10);
    m_notificationLabel->setUserInteractionEnabled(false);
    // Starts hidden, at alpha 0 with empty text.
    updateNotificationLabel(nullptr, start, 0);
    CALayer& layer = m_notificationLabel->layer();
    if (auto bg = custom->colorForKey("color_bg_incall_button")) layer.setBackgroundColor(*bg);
    layer.setBorderWidth(1);
    layer.setBorderColor(Color{0, 0, 0, 1});
    layer.setCornerRadius(6);
    // Added only to a loaded view; viewDidLoad calls this after the view exists.
    if (isViewLoaded()) view()->addSubview(m_notificationLabel);
}

void iosOGLViewController::updateNotificationLabel(const std::string* text, const CGRect& frame, double alpha) {
    if (!m_notificationLabel) return;
    m_notificationLabel->setAlpha(alpha);
    // Null text clears the label.
    m_notificationLabel->setText(text ? *text : std::string());
    m_notificationLabel->setFrame(frame);
}

void iosOGLViewController::showNotificationText(const std::string& text) {
    if (!isViewLoaded() || !m_notificationLabel) return;
    const CGRect f = view()->frame();
    const double W = f.width(), H = f.height();
    // Starts just below the bottom edge at alpha 0, then slides up 40 points and fades in over
    // kNotificationSlideSeconds.
    updateNotificationLabel(&text, CGRect(10, H, W - 20, 30), 0);
    UIView::animateWithDuration(kNotificationSlideSeconds, [this, W, H] {
        m_notificationLabel->setFrame(CGRect(10, H - 40, W - 20, 30));
        m_notificationLabel->setAlpha(1);
    });
    // This text's counter value, captured by the delayed hide.
    const int32_t shown = ++m_notificationCounter;
    MainLoop::main().after(kNotificationShowMs, [this, alive = m_alive, shown, W] {
        // A newer text restarted the time.
        if (!*alive || shown != m_notificationCounter || !m_notificationLabel || !isViewLoaded()) return;
        // The height is read again at hide time, while the width stays the one captured at show
        // time.
        const double height = view()->frame().height();
        UIView::animateWithDuration(kNotificationSlideSeconds, [this, W, height] {
            m_notificationLabel->setFrame(CGRect(10, height, W - 20, 30));
            m_notificationLabel->setAlpha(0);
        });
    });
}
