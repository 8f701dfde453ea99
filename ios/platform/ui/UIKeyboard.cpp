/*
 * Models the software keyboard as one shared object with a visible flag and, while shown, a view.
 * show and hide compute the begin and end frames from the key window, or the screen when there is
 * none, flip the flag, post the notifications and then animate the view. The typing calls reach
 * the current first responder only while the keyboard is visible.
 */
#include "ios/platform/ui/UIKeyboard.h"

#include <cairo.h>

#include <any>
#include <map>

#include "ios/platform/Application.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UIFirstResponder.h"
#include "ios/platform/ui/UIGraphics.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"

namespace {

// Only the two landscape orientations count as lying; any other value counts as upright.
bool lying() {
    const int o = Application::shared().deviceOrientation();
    return o == Application::ORIENTATION_LANDSCAPE_LEFT || o == Application::ORIENTATION_LANDSCAPE_RIGHT;
}

bool tablet() { return Application::shared().userInterfaceIdiom() == DeviceProfile::IDIOM_PAD; }

CGRect windowBounds() {
    // Without a key window the screen size in points stands in for its bounds.
    if (UIWindow* w = UserInterface::keyWindow()) return w->bounds();
    auto& app = Application::shared();
    return {0, 0, app.screenWidth(), app.screenHeight()};
}

// Grey keys in four rows: enough to tell the keyboard on a rendered screen.
class KeyboardView : public UIView {
public:
    explicit KeyboardView(const CGRect& frame) : UIView(frame, "UIKeyboard") {
        setBackgroundColor(Color{0.82, 0.84, 0.86, 1});
    }
    void drawRect(const CGRect&) override {
        cairo_t* cr = UIGraphicsGetCurrentContext();
        if (!cr) return;
        const CGRect b = bounds();
        const int perRow[] = {10, 9, 7, 3};
        // Four rows share the height less 10 points of margin; each key is 8 points shorter than
        // its row and starts 6 below the row's top.
        const double rowH = (b.height() - 10) / 4;
        for (int r = 0; r < 4; ++r) {
            // Slots are a tenth of the width less 10 in every row, and each key is 6 points
            // narrower than its slot, inset by 3.
            const double keyW = (b.width() - 10) / 10;
            // The bottom row is a key, the space bar five keys wide, a key.
            const int units = r == 3 ? 7 : perRow[r];
            // Rows are centred by their slot count: the bottom row's 3 keys take 1 + 5 + 1 = 7
            // slots.
            const double start = (b.width() - units * keyW) / 2;
            for (int k = 0; k < perRow[r]; ++k) {
                double w = keyW - 6;
                double x = start + k * keyW + 3;
                if (r == 3 && k == 1) w = keyW * 5 - 6;  // the space bar
                // The key after the space bar moves past the bar's four extra slots.
                if (r == 3 && k == 2) x += keyW * 4;
                UIGraphics::roundedRect(cr, {x, 6 + r * rowH, w, rowH - 8}, 4);
                UIGraphics::setColor(cr, Color{1, 1, 1, 1});
                cairo_fill(cr);
            }
        }
    }
};

}  // namespace

UIKeyboard& UIKeyboard::shared() {
    static UIKeyboard keyboard;
    return keyboard;
}

double UIKeyboard::height() const {
    if (tablet()) return lying() ? 352 : 264;
    return lying() ? 162 : 216;
}

CGRect UIKeyboard::frameFor(bool visible) const {
    const CGRect w = windowBounds();
    const double h = height();
    // Hidden, the frame sits just below the window's bottom edge; shown, its bottom meets the
    // window's.
    return {0, visible ? w.height() - h : w.height(), w.width(), h};
}

CGRect UIKeyboard::frame() const { return frameFor(m_visible); }

void UIKeyboard::post(bool showing, const CGRect& begin, const CGRect& end) {
    // The values are held as std::any: two CGRects, a double duration and an int curve.
    std::map<std::string, std::any> info{{kFrameBeginKey, begin},
                                         {kFrameEndKey, end},
                                         {kAnimationDurationKey, kAnimationDuration},
                                         {kAnimationCurveKey, kAnimationCurve}};
    auto& center = NotificationCenter::defaultCenter();
    // Both posts carry the same info and no sender; will-show or will-hide goes out before
    // will-change-frame.
    center.post(showing ? kWillShowNotification : kWillHideNotification, nullptr, info);
    center.post(kWillChangeFrameNotification, nullptr, info);
}

void UIKeyboard::show() {
    if (m_visible) return;
    const CGRect begin = frameFor(false), end = frameFor(true);
    // The flag is set before posting, so observers reading isVisible or frame() already see the
    // new state.
    m_visible = true;
    post(true, begin, end);
    // Without a key window the notifications still go out but no view is made.
    if (UIWindow* w = UserInterface::keyWindow()) {
        // The view starts at the hidden frame, so the animation slides it up into place.
        m_view = std::make_shared<KeyboardView>(begin);
        w->addSubview(m_view);
        auto v = m_view;
        UIView::animateWithDuration(kAnimationDuration, [v, end] { v->setFrame(end); });
    }
}

void UIKeyboard::hide() {
    if (!m_visible) return;
    const CGRect begin = frameFor(true), end = frameFor(false);
    m_visible = false;
    post(false, begin, end);
    // The member is cleared at once, so view() is null during the slide; the copies captured by
    // both blocks keep the view alive until the completion removes it.
    if (auto v = m_view) {
        m_view.reset();
        UIView::animateWithDuration(
            kAnimationDuration, [v, end] { v->setFrame(end); }, [v](bool) { v->removeFromSuperview(); });
    }
}

bool UIKeyboard::type(const std::string& text) {
    UIFirstResponder* r = UIFirstResponder::current();
    // Short-circuits: nothing reaches the responder while hidden or when it takes no key input,
    // and otherwise the responder's own result is returned.
    return m_visible && r && r->takesKeyInput() && r->insertText(text);
}

bool UIKeyboard::pressDelete() {
    UIFirstResponder* r = UIFirstResponder::current();
    return m_visible && r && r->takesKeyInput() && r->deleteBackward();
}

bool UIKeyboard::pressReturn() {
    UIFirstResponder* r = UIFirstResponder::current();
    return m_visible && r && r->takesKeyInput() && r->returnKey();
}

void UIKeyboard::reset() {
    // Unlike hide, no notifications are posted and the view is removed at once without animation.
    m_visible = false;
    if (m_view) m_view->removeFromSuperview();
    m_view.reset();
}
