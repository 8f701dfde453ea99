/*
 * Keeps the process-wide interface settings in one State held by a function-local static, made on
 * first use; each accessor reads or writes that object. The key window is a raw, unowned pointer,
 * the ignore count never drops below zero, and reset replaces the whole State with its defaults.
 */
#include "ios/platform/ui/UserInterface.h"

namespace {

struct State {
    std::shared_ptr<UIApplicationDelegate> delegate;
    UIWindow* keyWindow = nullptr;
    bool statusBarHidden = false;
    bool idleTimerDisabled = false;
    int ignoring = 0;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

std::shared_ptr<UIApplicationDelegate> UserInterface::delegate() { return state().delegate; }

void UserInterface::setDelegate(std::shared_ptr<UIApplicationDelegate> delegate) {
    state().delegate = std::move(delegate);
}

UIWindow* UserInterface::keyWindow() { return state().keyWindow; }

void UserInterface::setKeyWindow(UIWindow* window) { state().keyWindow = window; }

bool UserInterface::isStatusBarHidden() { return state().statusBarHidden; }

// The animated flag is not used; only the hidden value is stored.
void UserInterface::setStatusBarHidden(bool hidden, bool) { state().statusBarHidden = hidden; }

bool UserInterface::isIdleTimerDisabled() { return state().idleTimerDisabled; }

void UserInterface::setIdleTimerDisabled(bool disabled) { state().idleTimerDisabled = disabled; }

void UserInterface::beginIgnoringInteractionEvents() { ++state().ignoring; }

void UserInterface::endIgnoringInteractionEvents() {
    // An extra end is dropped, so an unmatched end cannot cancel a later begin.
    if (state().ignoring > 0) --state().ignoring;
}

bool UserInterface::isIgnoringInteractionEvents() { return state().ignoring > 0; }

void UserInterface::reset() { state() = State{}; }
