/*
 * Builds in-call screens through a factory that can be replaced at any time; make copies the
 * factory under g_lock and calls it outside the lock, so a factory that itself calls setFactory
 * cannot deadlock.
 */
#include "ios/InCallVideoController.h"

#include <mutex>

#include "ios/iosOGLViewController.h"

namespace {
std::mutex g_lock;
InCallVideoController::Factory g_factory;
}  // namespace

std::shared_ptr<InCallVideoController> InCallVideoController::make(VorlixCore* core, VideoComposer_iOS* composer) {
    Factory factory;
    {
        std::lock_guard<std::mutex> g(g_lock);
        factory = g_factory;
    }
    if (factory) return factory(core, composer);
    return std::make_shared<iosOGLViewController>(core, composer);
}

void InCallVideoController::setFactory(Factory factory) {
    std::lock_guard<std::mutex> g(g_lock);
    g_factory = std::move(factory);
}
