/*
 * Builds each in-call screen through a replaceable factory kept under a mutex, falling back to
 * iosOGLViewController when none is set. Each screen takes the composer's link, so a null composer
 * leaves it with an empty link and composer() returns an empty hold.
 */
#include "ios/incall/InCallVideoController.h"

#include <mutex>

#include "ios/composer/VideoComposer_iOS.h"
#include "ios/incall/iosOGLViewController.h"

namespace {
std::mutex g_lock;
InCallVideoController::Factory g_factory;
}  // namespace

InCallVideoController::InCallVideoController(VideoComposer_iOS* composer, std::string className)
    : UIViewController(std::move(className)), m_link(composer ? composer->link() : nullptr) {}

std::shared_ptr<InCallVideoController> InCallVideoController::make(VorlixCore* core, VideoComposer_iOS* composer) {
    Factory factory;
    {
        std::lock_guard<std::mutex> g(g_lock);
        // The factory is copied under the lock and called outside it, so a factory that calls make
        // or setFactory itself does not block on this non-recursive mutex.
        factory = g_factory;
    }
    if (factory) return factory(core, composer);
    return std::make_shared<iosOGLViewController>(core, composer);
}

void InCallVideoController::setFactory(Factory factory) {
    std::lock_guard<std::mutex> g(g_lock);
    g_factory = std::move(factory);
}
