#pragma once

#include <array>
#include <functional>
#include <memory>

#include "ios/platform/ui/UIViewController.h"

class VideoComposer_iOS;
class VorlixCore;

// The in-call screen as the composer sees it: the five questions it asks at
// every draw, and the stop of its display link. The composer makes it
// through one factory, so the application's own in-call screen can take the
// place of the plain one.
class InCallVideoController : public UIViewController {
public:
    // The class name the composer looks for at the top of the navigation
    // stack.
    static constexpr const char* kClassName = "iosOGLViewController";

    using Factory = std::function<std::shared_ptr<InCallVideoController>(VorlixCore*, VideoComposer_iOS*)>;

    explicit InCallVideoController(VideoComposer_iOS* composer, std::string className = kClassName)
        : UIViewController(std::move(className)), m_composer(composer) {}

    virtual bool isRemoteShown() const = 0;
    virtual bool isPresentationShown() const = 0;
    virtual bool isPIPShown() const = 0;
    // The device orientation the view was last laid out for: 1, 2 portrait,
    // 3, 4 landscape, anything else flat or unknown.
    virtual int prevDeviceOrientation() const = 0;
    // x, y, width, height in points of the view.
    virtual std::array<double, 4> PIPFrame() const = 0;
    virtual void stopAnimation() = 0;

    // The composer this screen draws with (not referenced: the composer
    // holds the screen), or null once the composer has gone.
    VideoComposer_iOS* composer() const { return m_composer; }
    // Called by the composer's destruction on the main loop, before
    // stopAnimation: the screen must not reach it again.
    void forgetComposer() { m_composer = nullptr; }

    // A new in-call screen for the composer (main thread). Without an
    // installed factory: the engine's own (iosOGLViewController).
    static std::shared_ptr<InCallVideoController> make(VorlixCore* core, VideoComposer_iOS* composer);
    // Replaces the factory (an empty one restores the engine's own).
    static void setFactory(Factory factory);

private:
    VideoComposer_iOS* m_composer;
};
