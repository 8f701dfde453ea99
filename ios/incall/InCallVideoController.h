#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>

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

    // What a screen and its composer share: the composer clears it when its
    // destruction begins, on whatever thread that is, and waits for a use
    // under way to end.
    struct ComposerLink {
        std::recursive_mutex mutex;
        VideoComposer_iOS* composer = nullptr;
    };

    // The composer held for a use: it cannot go before the hold ends.
    class ComposerHold {
    public:
        ComposerHold() = default;
        explicit ComposerHold(std::shared_ptr<ComposerLink> link) : m_link(std::move(link)) {
            if (!m_link) return;
            m_lock = std::unique_lock<std::recursive_mutex>(m_link->mutex);
            m_composer = m_link->composer;
        }
        VideoComposer_iOS* get() const { return m_composer; }
        VideoComposer_iOS* operator->() const { return m_composer; }
        explicit operator bool() const { return m_composer != nullptr; }

    private:
        std::shared_ptr<ComposerLink> m_link;  // outlives the lock on its mutex
        std::unique_lock<std::recursive_mutex> m_lock;
        VideoComposer_iOS* m_composer = nullptr;
    };

    explicit InCallVideoController(VideoComposer_iOS* composer, std::string className = kClassName);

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
    // holds the screen), held until the answer goes; empty once the
    // composer has gone or was forgotten. Main loop.
    ComposerHold composer() const { return ComposerHold(m_link); }
    // The screen leaves its composer: it must not reach it again.
    void forgetComposer() { m_link.reset(); }

    // A new in-call screen for the composer (main thread). Without an
    // installed factory: the engine's own (iosOGLViewController).
    static std::shared_ptr<InCallVideoController> make(VorlixCore* core, VideoComposer_iOS* composer);
    // Replaces the factory (an empty one restores the engine's own).
    static void setFactory(Factory factory);

private:
    std::shared_ptr<ComposerLink> m_link;
};
