/*
 * Runs the far-end camera pad: a hidden 200 by 100 view of eight image buttons built from the keys
 * table, plus a hidden arrow view wrapped in a plain menu for placement. Button notifications,
 * whether from real presses or posted by swipeOnX, go through buttonHandler. It looks up the key,
 * tells the engine to start or stop, and on a start flashes the arrow for kFlashMs. Weak copies of
 * self_ let delayed tasks skip a destroyed pad. uninit removes the observers, cancels pending
 * swipe stops and sends one stop itself.
 */
#include "ios/incall/InCall_FeccMenu.h"

#include <cmath>

#include "base/logging/UniLogger.h"
#include "engine/core/VorlixCore.h"
#include "ios/incall/InCall_Button.h"
#include "ios/incall/PolygonView.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UIView.h"

namespace {

// The engine's camera actions.
enum { FECC_ACTION_LEFT = 1, FECC_ACTION_RIGHT = 2, FECC_ACTION_DOWN = 3, FECC_ACTION_UP = 4,
       FECC_ACTION_ZOOMIN = 5, FECC_ACTION_ZOOMOUT = 6, FECC_ACTION_FOCUSIN = 7, FECC_ACTION_FOCUSOUT = 8 };

constexpr double kKeySize = 50;

}  // namespace

const std::array<InCall_FeccMenu::Key, 8>& InCall_FeccMenu::keys() {
    // Positions are in the pad's own coordinates: two rows of four 50-point keys, with rows at y 0
    // and 50 and columns at x 0, 50, 100 and 150. Codes 12 to 19 match the camera values of
    // InCall_Button::Code.
    static const std::array<Key, 8> table{{
        {18, "appdata/media/incall_dpad_zoom_in", {0, 0}, FECC_ACTION_ZOOMIN, PolygonView::kZoom, PolygonView::kUp},
        {14, "appdata/media/incall_dpad_arrow_up", {50, 0}, FECC_ACTION_UP, PolygonView::kPlain, PolygonView::kUp},
        {19, "appdata/media/incall_dpad_zoom_out", {100, 0}, FECC_ACTION_ZOOMOUT, PolygonView::kZoom,
         PolygonView::kDown},
        {16, "appdata/media/incall_dpad_focus_in", {150, 0}, FECC_ACTION_FOCUSIN, PolygonView::kFocus,
         PolygonView::kUp},
        {12, "appdata/media/incall_dpad_arrow_left", {0, 50}, FECC_ACTION_LEFT, PolygonView::kPlain,
         PolygonView::kLeft},
        {15, "appdata/media/incall_dpad_arrow_down", {50, 50}, FECC_ACTION_DOWN, PolygonView::kPlain,
         PolygonView::kDown},
        {13, "appdata/media/incall_dpad_arrow_right", {100, 50}, FECC_ACTION_RIGHT, PolygonView::kPlain,
         PolygonView::kRight},
        {17, "appdata/media/incall_dpad_focus_out", {150, 50}, FECC_ACTION_FOCUSOUT, PolygonView::kFocus,
         PolygonView::kDown},
    }};
    return table;
}

const InCall_FeccMenu::Key* InCall_FeccMenu::keyForCode(int32_t code) {
    // A linear scan of eight entries that returns the first match; each code appears once in the
    // table.
    for (const Key& k : keys())
        if (k.code == code) return &k;
    return nullptr;
}

InCall_FeccMenu::InCall_FeccMenu(UIView* parentView, VorlixCore* core)
    : InCall_BaseMenu(core), self_(std::make_shared<InCall_FeccMenu*>(this)) {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    auto handler = [this](const Notification& n) { buttonHandler(n); };
    // Both notifications go to the same handler, which tells began from ended by the
    // notification's name.
    center.addObserver(this, InCall_Button::kNotificationInCallBegan, nullptr, handler);
    center.addObserver(this, InCall_Button::kNotificationInCall, nullptr, handler);
    observing_ = true;

    // A 200 by 100 block in the bottom right corner.
    auto pad = std::make_shared<UIView>(CGRect(200, 100, 200, 100));
    pad->setBackgroundColor(Color{0, 0, 0, 0});
    setView(pad);
    hide();
    // Only the four arrow buttons are kept, as weak references, for swipeOnX; the zoom and focus
    // buttons are reachable only through the pad view.
    for (const Key& k : keys()) {
        auto button = InCall_Button::withImage(k.position, k.image, k.code, CGSize{kKeySize, kKeySize});
        switch (k.code) {
        case 14: buttonFECC_Up = button; break;
        case 15: buttonFECC_Down = button; break;
        case 12: buttonFECC_Left = button; break;
        case 13: buttonFECC_Right = button; break;
        default: break;
        }
        pad->addSubview(button);
    }
    if (parentView) parentView->addSubview(pad);

    // The arrow, centred, above the pad.
    shapeView_ = std::make_shared<PolygonView>(CGRect(kCentred, kCentred, 200, 200));
    shapeView_->setBackgroundColor(Color{0, 0, 0, 0});
    shapeViewWrapped_ = std::make_unique<InCall_BaseMenu>();
    shapeViewWrapped_->setView(shapeView_);
    shapeViewWrapped_->hide();
    if (parentView) parentView->addSubview(shapeView_);
}

// uninit may already have run; each of its steps checks its state first, so a second run does
// nothing more. self_ is destroyed after this body, and pending tasks then fail to lock it.
InCall_FeccMenu::~InCall_FeccMenu() { uninit(); }

void InCall_FeccMenu::buttonHandler(const Notification& notification) {
    const auto* button = dynamic_cast<const InCall_Button*>(notification.object);
    if (!button) {
        logger_->warn("InCall notification sent without valid payload (began)");
        return;
    }
    if (!core_) {
        logger_->warn("VorlixCore is null, exiting inCallHandlerBegan");
        return;
    }
    // Presses while the call is not connected are dropped silently, after the payload and core
    // checks so that those failures are still logged.
    if (!callConnected_) return;
    // Any other name, that is kNotificationInCall, is a stop, so a tap sends a start and then a
    // stop.
    const bool start = notification.name == InCall_Button::kNotificationInCallBegan;
    const Key* key = keyForCode(button->NotificationCode());
    // Codes that are not the pad's, such as digits, mic or menu buttons, are ignored.
    if (!key) return;

    if (shapeView_) {
        shapeView_->setShape(key->shape);
        shapeView_->setDirection(key->direction);
    }
    // The shape and direction are set even for a stop but are only redrawn on a start.
    core_->sendFECC(0, key->action, start);
    if (!start || !shapeView_) return;

    shapeView_->setNeedsDisplay();
    shapeViewWrapped_->show();
    // An earlier flash's hide may end this one early, as a new press comes
    // within 140 ms only when the user is drumming on the pad.
    std::weak_ptr<InCall_FeccMenu*> alive = self_;
    // The weak copy fails once the pad is destroyed, so the hide then does nothing.
    MainLoop::main().after(kFlashMs, [alive] {
        if (auto self = alive.lock())
            if ((*self)->shapeViewWrapped_) (*self)->shapeViewWrapped_->hide();
    });
}

bool InCall_FeccMenu::swipeOnX(double x, double y) {
    std::shared_ptr<InCall_Button> chosen;
    // For example, x 150 and y 10 pick the right key and y 150 with x -5 picks the down key, but x
    // 150 with y 40 matches neither branch and is not a swipe.
    if (std::fabs(x) >= kSwipeMin && std::fabs(y) <= kSwipeDrift)
        chosen = (x > 0 ? buttonFECC_Right : buttonFECC_Left).lock();
    else if (std::fabs(x) <= kSwipeDrift && std::fabs(y) >= kSwipeMin)
        chosen = (y > 0 ? buttonFECC_Down : buttonFECC_Up).lock();
    // chosen is also empty when the button has already gone with the pad's view.
    if (!chosen) return false;

    // Every observer sees a touch-down of the button, this pad included.
    NotificationCenter::defaultCenter().post(InCall_Button::kNotificationInCallBegan, chosen.get());
    std::weak_ptr<InCall_FeccMenu*> alive = self_;
    const MainLoop::Id id = MainLoop::main().after(kSwipeStopMs, [alive] {
        if (auto self = alive.lock()) (*self)->sendSwipeStop();
    });
    // Each scheduled stop is recorded so uninit can cancel it; sendSwipeStop removes the front
    // entry each time one runs.
    pendingStops_.push_back(id);
    return true;
}

void InCall_FeccMenu::sendSwipeStop() {
    if (!pendingStops_.empty()) pendingStops_.erase(pendingStops_.begin());
    // The stop ends whatever movement runs, so its action number is moot.
    if (core_) core_->sendFECC(0, FECC_ACTION_UP, false);
}

void InCall_FeccMenu::updatePosition(const CGRect& container) {
    // The wrapper keeps its own recorded rule, so the arrow and the pad are each placed in the
    // same container by their own rule.
    if (shapeViewWrapped_) shapeViewWrapped_->updatePosition(container);
    InCall_BaseMenu::updatePosition(container);
}

void InCall_FeccMenu::uninit() {
    if (observing_) {
        NotificationCenter& center = NotificationCenter::defaultCenter();
        center.removeObserver(this, InCall_Button::kNotificationInCallBegan);
        center.removeObserver(this, InCall_Button::kNotificationInCall);
        observing_ = false;
    }
    // A swipe's camera movement must not outlive the pad: its stop goes now.
    if (!pendingStops_.empty()) {
        for (MainLoop::Id id : pendingStops_) MainLoop::main().cancel(id);
        pendingStops_.clear();
        // One stop stands for all the cancelled ones, since any stop ends the movement.
        if (core_) core_->sendFECC(0, FECC_ACTION_UP, false);
    }
    if (shapeViewWrapped_) {
        shapeViewWrapped_->uninit();
        // With the wrapper reset, a flash task still pending before destruction finds it null and
        // skips the hide.
        shapeViewWrapped_.reset();
    }
    shapeView_.reset();
    InCall_BaseMenu::uninit();
}
