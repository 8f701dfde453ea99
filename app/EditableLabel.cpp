/*
 * Turns a label into a press-and-hold edit target. A long-press recogniser calls handleTap, which
 * takes the first responder, tints the background and shows the shared menu over the label. It
 * then listens for the menu's hide notification so it can resign again. Menu items are filtered by
 * canPerformAction and forwarded to a weakly held delegate.
 */
#include "app/EditableLabel.h"

#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UIMenuController.h"

std::shared_ptr<EditableLabel> EditableLabel::initWithFrame(const CGRect& frame) {
    auto label = std::make_shared<EditableLabel>(frame);
    label->attachTapHandler();
    return label;
}

EditableLabel::EditableLabel(const CGRect& frame) : UILabel(frame, "EditableLabel") {}

// The hide observer's callback captures this, so it has to be removed before the label is
// destroyed.
EditableLabel::~EditableLabel() { NotificationCenter::defaultCenter().removeObserver(this); }

void EditableLabel::awakeFromNib() { attachTapHandler(); }

void EditableLabel::attachTapHandler() {
    setUserInteractionEnabled(true);
    auto press = std::make_shared<UILongPressGestureRecognizer>(
        this, [this](UIGestureRecognizer* recognizer) { handleTap(recognizer); });
    addGestureRecognizer(*this, press);
}

void EditableLabel::handleTap(UIGestureRecognizer* recognizer) {
    // The recogniser calls again as the finger moves and lifts; one menu
    // per press.
    if (recognizer && recognizer->state() != UIGestureRecognizerStateBegan) return;
    // When another responder keeps the first responder, no highlight, tint or menu appears.
    if (!becomeFirstResponder()) return;
    setHighlighted(true);
    auto& menu = UIMenuController::sharedMenuController();
    // The target rectangle is the label's frame, which is in its superview's coordinates, hence
    // the superview.
    menu.setTargetRect(frame(), superview());
    menu.setMenuVisible(true, true);
    auto& center = NotificationCenter::defaultCenter();
    // Removing first keeps a single hide observer when a new press comes while an earlier one is
    // still registered.
    center.removeObserver(this, UIMenuController::kDidHideMenuNotification);
    center.addObserver(this, UIMenuController::kDidHideMenuNotification, nullptr,
                       [this](const Notification& n) { menuControllerDidHideMenu(n); });
}

void EditableLabel::menuControllerDidHideMenu(const Notification&) {
    // Every observer this label registered is dropped, so the next press registers afresh.
    NotificationCenter::defaultCenter().removeObserver(this);
    resignFirstResponder();
}

bool EditableLabel::becomeFirstResponder() {
    if (!UIFirstResponder::becomeFirstResponder()) return false;
    setBackgroundColor(Color{1, 1, 1, kTintAlpha});
    return true;
}

bool EditableLabel::resignFirstResponder() {
    const bool resigned = UIFirstResponder::resignFirstResponder();
    // The tint is cleared even when resigning is refused; the returned flag still reports the
    // refusal.
    setBackgroundColor(Color{0, 0, 0, 0});
    return resigned;
}

bool EditableLabel::canPerformAction(UIEditAction action) const {
    // An empty label offers only Paste; a label with text offers Cut and Copy but never Paste.
    if (text().empty()) return action == UIEditAction::Paste;
    return action == UIEditAction::Cut || action == UIEditAction::Copy;
}

void EditableLabel::cut() {
    // With no delegate, or one already destroyed, the menu choice does nothing.
    if (auto d = m_delegate.lock()) d->cutOnEditableLabel(this);
}

void EditableLabel::copy() {
    if (auto d = m_delegate.lock()) d->copyOnEditableLabel(this);
}

void EditableLabel::paste() {
    if (auto d = m_delegate.lock()) d->pasteOnEditableLabel(this);
}
