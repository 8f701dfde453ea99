/*
 * Keeps one view for a menu and places it in a container using the frame recorded when the view
 * was set. show and hide change only alpha, and placedFrame turns the recorded rule into a frame
 * one axis at a time.
 */
#include "ios/incall/InCall_BaseMenu.h"

#include "base/logging/UniLogger.h"
#include "ios/platform/ui/UIView.h"

InCall_BaseMenu::InCall_BaseMenu() : PlatformObject("InCall_BaseMenu") {}

InCall_BaseMenu::InCall_BaseMenu(VorlixCore* core)
    : PlatformObject("InCall_BaseMenu"), logger_(UniLogger::getLogger(kLogCategory)), core_(core) {}

InCall_BaseMenu::~InCall_BaseMenu() = default;

void InCall_BaseMenu::setView(std::shared_ptr<UIView> view) {
    view_ = std::move(view);
    // The frame at this moment becomes the rule, so setting the view again after it has moved
    // records the moved frame as the new rule.
    if (view_) originalFrame_ = view_->frame();
}

void InCall_BaseMenu::uninit() { view_.reset(); }

void InCall_BaseMenu::show() {
    if (view_) view_->setAlpha(1);
}

void InCall_BaseMenu::hide() {
    if (view_) view_->setAlpha(0);
}

void InCall_BaseMenu::setCallConnected(bool connected) { callConnected_ = connected; }

namespace {

// One axis of the rule: the recorded origin, the view's extent, the
// container's extent.
float placeAxis(float origin, float extent, float container) {
    // A 200-wide view in a 400-wide container: (400 - 200) / 2 = 100.
    if (origin == static_cast<float>(InCall_BaseMenu::kCentred)) return (container - extent) / 2.0f;
    // Origin 50 in a 400-wide container gives 350, so the left edge lies 50 from the right edge.
    if (origin > 0) return container - origin;
    // Truncated toward zero to whole points.
    return static_cast<float>(static_cast<int>(-origin));
}

}  // namespace

CGRect InCall_BaseMenu::placedFrame(const CGRect& rule, const CGRect& container) {
    const float left = placeAxis(static_cast<float>(rule.x()), static_cast<float>(rule.width()),
                                 static_cast<float>(container.width()));
    const float top = placeAxis(static_cast<float>(rule.y()), static_cast<float>(rule.height()),
                                static_cast<float>(container.height()));
    return CGRect(left, top, rule.width(), rule.height());
}

void InCall_BaseMenu::updatePosition(const CGRect& container) {
    // Only the origin changes; the size comes back as recorded.
    if (view_) view_->setFrame(placedFrame(originalFrame_, container));
}
