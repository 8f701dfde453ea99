/*
 * Draws two views. One is a spinner of twelve spokes whose brightest spoke steps round on a
 * repeating main-loop timer. The other is a progress HUD that centres a dark rounded box over its
 * whole bounds, holding a large spinner and an optional label. The box is sized from the label's
 * text, so layout runs again when the text changes and on each show. show and hide fade the HUD's
 * alpha and share a generation counter: each one bumps it, and the completion of a hide, which
 * hides the view, stops the spinner and tells the delegate, acts only if no later show or hide has
 * moved the counter.
 */
#include "ios/platform/ui/ProgressHUD.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UIGraphics.h"
#include "ios/platform/ui/UILabel.h"

namespace {
constexpr int kSpokes = 12;
constexpr int64_t kSpinStepMs = 80;
constexpr double kMargin = 20;
}  // namespace

// The large white style is 37 points square and the others are 20; the view starts hidden and
// ignores touches until startAnimating shows it.
UIActivityIndicatorView::UIActivityIndicatorView(Style style)
    : UIView(style == StyleWhiteLarge ? CGRect{0, 0, 37, 37} : CGRect{0, 0, 20, 20}, "UIActivityIndicatorView"),
      m_style(style) {
    setUserInteractionEnabled(false);
    setHidden(true);
}

UIActivityIndicatorView::~UIActivityIndicatorView() {
    if (m_timer) MainLoop::main().cancel(m_timer);
}

void UIActivityIndicatorView::startAnimating() {
    if (m_timer) return;
    setHidden(false);
    // The view is held weakly so that the repeating timer does not keep it alive.
    std::weak_ptr<UIView> self = weak_from_this();
    m_timer = MainLoop::main().every(kSpinStepMs, [self] {
        if (auto v = std::static_pointer_cast<UIActivityIndicatorView>(self.lock())) {
            // The step cycles from 0 to 11, one spoke per tick.
            v->m_step = (v->m_step + 1) % kSpokes;
            v->setNeedsDisplay();
        }
    });
}

void UIActivityIndicatorView::stopAnimating() {
    if (!m_timer) return;
    MainLoop::main().cancel(m_timer);
    m_timer = 0;
    if (m_hidesWhenStopped) setHidden(true);
}

void UIActivityIndicatorView::setHidesWhenStopped(bool hides) {
    m_hidesWhenStopped = hides;
    setHidden(hides && !isAnimating());
}

void UIActivityIndicatorView::drawRect(const CGRect&) {
    cairo_t* cr = UIGraphicsGetCurrentContext();
    if (!cr) return;
    const CGRect b = bounds();
    const double c = std::min(b.width(), b.height()) / 2;
    const double shade = m_style == StyleGray ? 0.4 : 1.0;
    cairo_set_line_width(cr, c * 0.22);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < kSpokes; ++i) {
        const double a = 2 * M_PI * i / kSpokes;
        // Age counts how many steps ago spoke i led. At step 3, spoke 3 has age 0 and full alpha,
        // spoke 1 has age 2 and alpha 0.86, and spoke 4 has age 11 and alpha 0.23.
        const int age = (m_step - i + kSpokes) % kSpokes;
        UIGraphics::setColor(cr, Color{shade, shade, shade, 1.0 - age * 0.07});
        cairo_move_to(cr, b.width() / 2 + std::cos(a) * c * 0.5, b.height() / 2 + std::sin(a) * c * 0.5);
        cairo_line_to(cr, b.width() / 2 + std::cos(a) * c * 0.9, b.height() / 2 + std::sin(a) * c * 0.9);
        cairo_stroke(cr);
    }
}

ProgressHUD::ProgressHUD(const CGRect& frame) : UIView(frame, "MBProgressHUD") {
    setHidden(true);
    setAlpha(0);
    setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    m_indicator = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorView::StyleWhiteLarge);
    m_label = std::make_shared<UILabel>();
    m_label->setFont(UIFont::boldSystemFontOfSize(16));
    m_label->setTextColor(Color{1, 1, 1, 1});
    m_label->setTextAlignment(UITextAlignmentCenter);
    m_label->setAdjustsFontSizeToFitWidth(true);
    addSubview(m_indicator);
    addSubview(m_label);
    layoutSubviews();
}

std::shared_ptr<ProgressHUD> ProgressHUD::hudForView(const UIView& view) {
    const CGRect b = view.bounds();
    return std::make_shared<ProgressHUD>(CGRect{0, 0, b.width(), b.height()});
}

const std::string& ProgressHUD::labelText() const { return m_label->text(); }

void ProgressHUD::setLabelText(const std::string& text) {
    m_label->setText(text);
    layoutSubviews();
}

CGRect ProgressHUD::boxFrame() const {
    const CGRect b = bounds();
    const double textWidth = m_label->text().empty() ? 0 : m_label->font().widthOfText(m_label->text());
    // For bounds 320 wide and text 100 wide, max(37, 100) + 40 = 140, which is under the 280 cap,
    // so the box is 140 wide at x 90; its height is 101 with text and 77 without.
    const double width = std::min(b.width() - 2 * kMargin, std::max(37.0, textWidth) + 2 * kMargin);
    const double height = 37 + 2 * kMargin + (m_label->text().empty() ? 0 : 24);
    return {(b.width() - width) / 2, (b.height() - height) / 2, width, height};
}

void ProgressHUD::layoutSubviews() {
    const CGRect box = boxFrame();
    // 18.5 is half the 37-point spinner, which centres it across the box.
    m_indicator->setFrame({box.center().x - 18.5, box.y() + kMargin, 37, 37});
    m_label->setFrame({box.x() + kMargin / 2, box.y() + kMargin + 37 + 4, box.width() - kMargin, 20});
    m_label->setHidden(m_label->text().empty());
    setNeedsDisplay();
}

void ProgressHUD::drawRect(const CGRect&) {
    cairo_t* cr = UIGraphicsGetCurrentContext();
    if (!cr) return;
    UIGraphics::roundedRect(cr, boxFrame(), 10);
    UIGraphics::setColor(cr, Color{0, 0, 0, 0.8});
    cairo_fill(cr);
}

void ProgressHUD::show(bool animated) {
    // Bumping the generation voids the completion of any fade-out still running.
    ++m_generation;
    m_showing = true;
    layoutSubviews();
    setHidden(false);
    m_indicator->startAnimating();
    if (animated) {
        UIView::animateWithDuration(kAnimationSeconds, [this] { setAlpha(1); });
    } else {
        setAlpha(1);
    }
}

void ProgressHUD::hide(bool animated) {
    // Hiding a HUD that is not showing does nothing and never calls the delegate.
    if (!m_showing) return;
    m_showing = false;
    const uint64_t generation = ++m_generation;
    std::weak_ptr<UIView> self = weak_from_this();
    // A show that comes before the fade has ended wins.
    auto done = [self, generation] {
        auto hud = std::static_pointer_cast<ProgressHUD>(self.lock());
        if (!hud || hud->m_generation != generation) return;
        hud->setHidden(true);
        hud->m_indicator->stopAnimating();
        if (auto d = hud->delegate()) d->hudWasHidden(hud.get());
    };
    if (animated) {
        UIView::animateWithDuration(kAnimationSeconds, [this] { setAlpha(0); }, [done](bool) { done(); });
    } else {
        setAlpha(0);
        done();
    }
}
