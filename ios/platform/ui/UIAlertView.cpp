/*
 * Builds and runs modal alerts and action sheets. UIModalAlert::present makes fresh button views
 * and a fresh panel, asks the subclass's layoutPanel to fill the panel, then adds the alert to the
 * given view and to a shared list of shown alerts. A button tap or dismissWithClickedButtonIndex
 * goes through finish, which fires the subclass's clicked, willDismiss and didDismiss hooks in
 * that order. Those hooks pass the events on to the weakly held delegate, if it still exists.
 * UIAlertView centres a fixed-width box of wrapped text over its buttons. UIActionSheet stacks
 * full-width buttons at the bottom of the window.
 */
#include "ios/platform/ui/UIAlertView.h"

#include <algorithm>
#include <sstream>

#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"

namespace {

constexpr double kButtonHeight = 44;
const Color kButtonBlue{0, 0.48, 1, 1};
const Color kDestructiveRed{1, 0.23, 0.19, 1};

// Holds one strong reference per alert on screen, so an alert stays alive with no other owner. The
// order of entries is the order in which present ran.
std::vector<std::shared_ptr<UIModalAlert>>& shown() {
    static std::vector<std::shared_ptr<UIModalAlert>> list;
    return list;
}

// Words to lines no wider than width in font; a word wider than a line
// gets a line of its own.
std::vector<std::string> wrap(const std::string& text, const UIFont& font, double width) {
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string word, line;
    // The stream extraction splits on any whitespace, so newlines and runs of spaces in the
    // message become single spaces between words. Empty or all-blank text yields no lines.
    while (words >> word) {
        const std::string candidate = line.empty() ? word : line + " " + word;
        // A line's first word is never measured, which is why a word wider than width is kept
        // whole on its own line.
        if (!line.empty() && font.widthOfText(candidate) > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::shared_ptr<UILabel> centredLabel(const std::string& text, const UIFont& font, const CGRect& frame) {
    auto l = std::make_shared<UILabel>(frame);
    l->setText(text);
    l->setFont(font);
    l->setTextAlignment(UITextAlignmentCenter);
    l->setAdjustsFontSizeToFitWidth(true);
    return l;
}

}  // namespace

UIModalAlert::UIModalAlert(std::string className, std::string title)
    : UIView(CGRect{}, std::move(className)), m_title(std::move(title)) {
    // A 40% black fill over the whole window dims what lies behind the panel.
    setBackgroundColor(Color{0, 0, 0, 0.4});
    setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
}

std::string UIModalAlert::buttonTitleAtIndex(int index) const {
    // Both bounds are checked, so negative and too-large indices get the empty string rather than
    // reaching the vector.
    return index >= 0 && index < numberOfButtons() ? m_buttons[index] : std::string();
}

std::shared_ptr<UIButton> UIModalAlert::buttonView(int index) const {
    return index >= 0 && index < static_cast<int>(m_buttonViews.size()) ? m_buttonViews[index] : nullptr;
}

std::vector<std::shared_ptr<UIModalAlert>> UIModalAlert::visibleAlerts() { return shown(); }

void UIModalAlert::makeButtons() {
    // Each present call rebuilds the views from the current titles, so titles added before showing
    // get buttons.
    m_buttonViews.clear();
    for (int i = 0; i < numberOfButtons(); ++i) {
        auto b = std::make_shared<UIButton>();
        b->setTitle(m_buttons[i], UIControlStateNormal);
        b->setTitleColor(kButtonBlue, UIControlStateNormal);
        // The cancel button is the only one with a bold title.
        b->setTitleFont(i == m_cancelIndex ? UIFont::boldSystemFontOfSize(17) : UIFont::systemFontOfSize(17));
        b->setBackgroundColor(Color{1, 1, 1, 1});
        // The lambda captures the index by value, so each button reports its own position in
        // m_buttons.
        b->addTarget(this, [this, i](UIControl*, UIEvent*) { tapButton(i); }, UIControlEventTouchUpInside);
        m_buttonViews.push_back(b);
    }
}

void UIModalAlert::present(UIView* over) {
    // The alert takes the size of the covering view, so layoutPanel's bounds() sees the window
    // size.
    setFrame(over->bounds());
    makeButtons();
    // A fresh panel on each present keeps layoutPanel from piling labels and backgrounds onto a
    // panel from an earlier showing.
    if (m_panel) m_panel->removeFromSuperview();
    m_panel = std::make_shared<UIView>(CGRect{}, "UIAlertPanel");
    addSubview(m_panel);
    layoutPanel();
    // shared_from_this requires the alert to already be owned by a std::shared_ptr.
    over->addSubview(shared_from_this());
    m_visible = true;
    shown().push_back(std::static_pointer_cast<UIModalAlert>(shared_from_this()));
}

// An out-of-range index skips the click hook but still dismisses.
void UIModalAlert::tapButton(int index) { finish(index, index >= 0 && index < numberOfButtons()); }

// The animated flag is ignored and dismissal is immediate.
void UIModalAlert::dismissWithClickedButtonIndex(int index, bool) { finish(index, false); }

void UIModalAlert::finish(int index, bool click) {
    // Only the first finish of a showing does anything, so a second tap or a later dismiss call is
    // a no-op.
    if (!m_visible) return;
    // The tapped button's own touch is still running: the alert is let go
    // only after it.
    auto self = std::static_pointer_cast<UIModalAlert>(shared_from_this());
    // The queued empty task holds a copy of self. Once the alert leaves the shown list and its
    // superview, the last reference goes when that task is dropped, not inside this call.
    MainLoop::main().async([self] {});
    // m_visible is cleared before the hooks run, so a delegate calling dismiss or show from a hook
    // sees the alert as already closing.
    m_visible = false;
    if (click) clicked(index);
    willDismiss(index);
    removeFromSuperview();
    auto& list = shown();
    // The alert is removed by pointer identity, between will-dismiss and did-dismiss.
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    didDismiss(index);
}

UIAlertView::UIAlertView(std::string title, std::string message, std::weak_ptr<UIAlertViewDelegate> delegate,
                         std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : UIModalAlert("UIAlertView", std::move(title)), m_message(std::move(message)), m_delegate(std::move(delegate)) {
    if (cancelButtonTitle) {
        // With a cancel title, the cancel button is index 0 and the other titles start at 1.
        // Without one, the others start at 0 and the cancel index stays -1.
        m_cancelIndex = 0;
        m_buttons.push_back(*cancelButtonTitle);
    }
    for (auto& t : otherButtonTitles) m_buttons.push_back(std::move(t));
}

int UIAlertView::addButtonWithTitle(const std::string& title) {
    m_buttons.push_back(title);
    // The new index is one less than the new count; for example, with cancel plus one other,
    // adding a title returns 2.
    return numberOfButtons() - 1;
}

int UIAlertView::firstOtherButtonIndex() const {
    // With the cancel button at 0 this returns 1 when there are at least two buttons. With no
    // cancel button it returns 0 when any button exists.
    for (int i = 0; i < numberOfButtons(); ++i)
        if (i != m_cancelIndex) return i;
    return -1;
}

bool UIAlertView::show() {
    UIWindow* w = UserInterface::keyWindow();
    if (!w || isVisible()) return false;
    present(w);
    return true;
}

std::vector<std::string> UIAlertView::messageLines() const {
    // The 240-point width, kWidth less 30, matches the label frames inset 15 points on each side.
    return wrap(m_message, UIFont::systemFontOfSize(13), kWidth - 30);
}

void UIAlertView::layoutPanel() {
    const CGRect b = bounds();
    const auto lines = messageLines();
    // Worked example, with a title, two message lines and two buttons: y goes from 20 to 46, then
    // 80, then 96 after the 16-point gap. The buttons sit at 96.5 and y ends at 140.5, the panel's
    // height.
    double y = 20;
    if (!m_title.empty()) {
        m_panel->addSubview(centredLabel(m_title, UIFont::boldSystemFontOfSize(17), {15, y, kWidth - 30, 22}));
        y += 26;
    }
    for (const auto& line : lines) {
        m_panel->addSubview(centredLabel(line, UIFont::systemFontOfSize(13), {15, y, kWidth - 30, 17}));
        y += 17;
    }
    y += 16;
    const int n = numberOfButtons();
    // Side by side for two buttons, the cancel button on the left.
    if (n == 2) {
        // With kWidth 270: button 0 is at x 0 with width 134.5 and button 1 at x 135.5 with width
        // 134.5. This leaves a 1-point gap between them and a half-point gap above them.
        for (int i = 0; i < 2; ++i) m_buttonViews[i]->setFrame({i * kWidth / 2 + i * 0.5, y + 0.5, kWidth / 2 - 0.5, kButtonHeight});
        y += kButtonHeight + 0.5;
    } else {
        // One above the other, the cancel button last.
        std::vector<int> order;
        for (int i = 0; i < n; ++i)
            if (i != m_cancelIndex) order.push_back(i);
        // For cancel 0 with others 1 and 2, the top-to-bottom order is 1, 2, 0.
        if (m_cancelIndex >= 0) order.push_back(m_cancelIndex);
        for (int i : order) {
            m_buttonViews[i]->setFrame({0, y + 0.5, kWidth, kButtonHeight});
            y += kButtonHeight + 0.5;
        }
    }
    for (auto& button : m_buttonViews) m_panel->addSubview(button);
    // The panel is centred in the alert's bounds, and its height is the final y.
    m_panel->setFrame({(b.width() - kWidth) / 2, (b.height() - y) / 2, kWidth, y});
    // The hairlines between the buttons are the panel's grey showing.
    m_panel->setBackgroundColor(Color{0.8, 0.8, 0.8, 1});
    m_panel->layer().setCornerRadius(7);
    m_panel->setClipsToBounds(true);
    // A white top part behind title and message.
    auto top = std::make_shared<UIView>(CGRect{0, 0, kWidth, n ? m_buttonViews[0]->frame().y() - 0.5 : y});
    top->setBackgroundColor(Color{0.97, 0.97, 0.97, 1});
    // Index 0 places the white part behind the labels and buttons already added.
    m_panel->insertSubview(top, 0);
}

void UIAlertView::clicked(int index) {
    if (auto d = delegate()) d->alertViewClickedButtonAtIndex(this, index);
}

void UIAlertView::willDismiss(int index) {
    if (auto d = delegate()) d->alertViewWillDismissWithButtonIndex(this, index);
}

void UIAlertView::didDismiss(int index) {
    if (auto d = delegate()) d->alertViewDidDismissWithButtonIndex(this, index);
}

UIActionSheet::UIActionSheet(std::string title, std::weak_ptr<UIActionSheetDelegate> delegate,
                             std::optional<std::string> cancelButtonTitle,
                             std::optional<std::string> destructiveButtonTitle, std::vector<std::string> otherButtonTitles)
    : UIModalAlert("UIActionSheet", std::move(title)), m_delegate(std::move(delegate)) {
    // For example, destructive plus two others plus cancel gives indices 0, 1, 2 and 3, with
    // cancel at 3.
    if (destructiveButtonTitle) {
        m_destructiveIndex = 0;
        m_buttons.push_back(*destructiveButtonTitle);
    }
    for (auto& t : otherButtonTitles) m_buttons.push_back(std::move(t));
    if (cancelButtonTitle) {
        m_cancelIndex = numberOfButtons();
        m_buttons.push_back(*cancelButtonTitle);
    }
}

bool UIActionSheet::showInView(UIView* view) {
    // A null view, or one in no window, makes showing fail with no change.
    UIWindow* w = view ? view->window() : nullptr;
    if (!w || isVisible()) return false;
    present(w);
    return true;
}

void UIActionSheet::layoutPanel() {
    const CGRect b = bounds();
    // The sheet spans the bounds less 8 points on each side, matching the x of 8 in the panel
    // frame below.
    const double width = b.width() - 16;
    double y = 0;
    if (!m_title.empty()) {
        auto header = std::make_shared<UIView>(CGRect{0, 0, width, 44});
        header->setBackgroundColor(Color{0.97, 0.97, 0.97, 1});
        header->addSubview(centredLabel(m_title, UIFont::systemFontOfSize(13), {10, 0, width - 20, 44}));
        m_panel->addSubview(header);
        // The extra half point below the 44-point header leaves a hairline before the first
        // button.
        y = 44.5;
    }
    // Worked example, with a title, a destructive button, one other and cancel: the buttons sit at
    // 44.5 and 89 and y reaches 133.5. Cancel sits at 141.5 and y ends at 185.5.
    for (int i = 0; i < numberOfButtons(); ++i) {
        if (i == m_cancelIndex) continue;
        m_buttonViews[i]->setFrame({0, y, width, kButtonHeight});
        // The destructive button's title colour is set here at layout, overriding the blue that
        // makeButtons gave it.
        if (i == m_destructiveIndex) m_buttonViews[i]->setTitleColor(kDestructiveRed, UIControlStateNormal);
        m_panel->addSubview(m_buttonViews[i]);
        y += kButtonHeight + 0.5;
    }
    y += 8;
    if (m_cancelIndex >= 0) {
        // The cancel button stands apart below the others.
        m_buttonViews[m_cancelIndex]->setFrame({0, y, width, kButtonHeight});
        m_buttonViews[m_cancelIndex]->layer().setCornerRadius(7);
        m_panel->addSubview(m_buttonViews[m_cancelIndex]);
        y += kButtonHeight;
    }
    // The panel's bottom edge rests 8 points above the bottom of the bounds.
    m_panel->setFrame({8, b.height() - y - 8, width, y});
}

void UIActionSheet::clicked(int index) {
    if (auto d = delegate()) d->actionSheetClickedButtonAtIndex(this, index);
}

void UIActionSheet::willDismiss(int index) {
    if (auto d = delegate()) d->actionSheetWillDismissWithButtonIndex(this, index);
}

void UIActionSheet::didDismiss(int index) {
    if (auto d = delegate()) d->actionSheetDidDismissWithButtonIndex(this, index);
}
