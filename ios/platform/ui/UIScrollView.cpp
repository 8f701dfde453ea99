/*
 * Dragging, paging and programmatic scrolling for a scroll view, plus a dot page indicator. The
 * content offset is the bounds origin, and scrollTo is where it changes, notifying the delegate
 * and asking for layout. trackTouch follows one finger through its phases, starts a drag only
 * beyond kDragSlop, takes the touch from the view under it and tracks velocity; endDrag then snaps
 * to a page when paging is on. Animated scrolls jump at once and report completion from a
 * main-loop timer held in m_endTimer, so a newer scroll or the destructor can cancel it.
 */
#include "ios/platform/ui/UIScrollView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UIEvent.h"
#include "ios/platform/ui/UIGestureRecognizer.h"
#include "ios/platform/ui/UIGraphics.h"

namespace {
// A drag ending faster than this (points per second) turns the page.
constexpr double kFlickSpeed = 300;
}  // namespace

UIScrollView::UIScrollView(const CGRect& frame, std::string className) : UIView(frame, std::move(className)) {
    UIGestureDispatch::install();
}

UIScrollView::~UIScrollView() {
    // The callback holds only a weak pointer, so a timer firing late would find the view gone
    // anyway.
    if (m_endTimer) MainLoop::main().cancel(m_endTimer);
}

void UIScrollView::setContentSize(const CGSize& size) {
    m_contentSize = size;
    // Recorded as a change so a renderer counts the screen as dirty.
    CALayer::noteChange();
}

CGPoint UIScrollView::clamped(CGPoint o) const {
    const CGRect b = bounds();
    // Example: content 320x1000 in 320x480 bounds gives y from 0 to 520 and x only 0; content
    // smaller than the bounds makes the upper limit negative, and the max with 0 pins the offset
    // to 0.
    o.x = std::max(0.0, std::min(o.x, m_contentSize.width - b.width()));
    o.y = std::max(0.0, std::min(o.y, m_contentSize.height - b.height()));
    return o;
}

void UIScrollView::scrollTo(CGPoint offset) {
    CGRect b = bounds();
    // An unchanged offset calls no delegate.
    if (b.origin == offset) return;
    b.origin = offset;
    setBounds(b);
    CALayer::noteChange();
    // Content that depends on what is in view (table rows) lays out again.
    setNeedsLayout();
    if (auto d = delegate()) d->scrollViewDidScroll(this);
}

void UIScrollView::setContentOffset(CGPoint offset, bool animated) {
    // A previous animation's end callback is cancelled so it does not fire after this scroll.
    if (m_endTimer) {
        MainLoop::main().cancel(m_endTimer);
        m_endTimer = 0;
        m_decelerating = false;
    }
    scrollTo(offset);
    // The offset changes at once; only the end callback waits.
    if (!animated) return;
    std::weak_ptr<UIView> self = weak_from_this();
    m_endTimer = MainLoop::main().after(kScrollAnimationMs, [self] {
        auto v = std::static_pointer_cast<UIScrollView>(self.lock());
        if (!v) return;
        v->m_endTimer = 0;
        if (auto d = v->delegate()) d->scrollViewDidEndScrollingAnimation(v.get());
    });
}

void UIScrollView::scrollRectToVisible(const CGRect& rect, bool animated) {
    const CGRect b = bounds();
    CGPoint o = b.origin;
    // Example: origin y 100, height 480, rect from y 600 to 650: 650 exceeds 580, so y becomes
    // 170. A rect already fully in view changes nothing; one larger than the bounds aligns its
    // leading edge.
    if (rect.x() < o.x) o.x = rect.x();
    else if (rect.maxX() > o.x + b.width()) o.x = rect.maxX() - b.width();
    if (rect.y() < o.y) o.y = rect.y();
    else if (rect.maxY() > o.y + b.height()) o.y = rect.maxY() - b.height();
    setContentOffset(clamped(o), animated);
}

void UIScrollView::trackTouch(int phase, UITouch* touch) {
    if (!m_scrollEnabled || !touch) return;
    const UIView* root = nullptr;  // window coordinates: steady while the content moves
    const CGPoint p = touch->locationInView(root);
    const double now = touch->timestamp();
    if (phase == UITouchPhaseBegan) {
        // A second finger is ignored while one is tracked; its later phases stop at the check
        // below.
        if (m_touch) return;  // one finger drags
        m_touch = touch;
        m_startPoint = m_lastPoint = p;
        m_startOffset = contentOffset();
        m_lastTime = now;
        m_velocity = {};
        m_dragging = false;
        return;
    }
    if (touch != m_touch) return;
    if (phase == UITouchPhaseMoved) {
        const double dx = p.x - m_startPoint.x, dy = p.y - m_startPoint.y;
        // Within kDragSlop of the start nothing scrolls and the touch stays with the view under
        // it.
        if (!m_dragging && std::hypot(dx, dy) <= kDragSlop) return;
        if (!m_dragging) {
            m_dragging = true;
            if (m_endTimer) {
                MainLoop::main().cancel(m_endTimer);
                m_endTimer = 0;
                m_decelerating = false;
            }
            if (auto d = delegate()) d->scrollViewWillBeginDragging(this);
            // The view under the finger loses its touch to the drag.
            if (UIView* v = touch->view(); v && v != this) {
                UITouchSet set;
                // Aliasing constructor with an empty owner: the set points at the touch without
                // owning or deleting it.
                set.add(std::shared_ptr<UITouch>(std::shared_ptr<UITouch>{}, touch));
                v->touchesCancelled(set, nullptr);
            }
        }
        // Equal timestamps would divide by zero; the previous velocity is kept then.
        if (now > m_lastTime) {
            // Velocity from the last two samples only: 12 points in 0.02 seconds gives 600 points
            // per second.
            m_velocity = {(p.x - m_lastPoint.x) / (now - m_lastTime), (p.y - m_lastPoint.y) / (now - m_lastTime)};
        }
        m_lastPoint = p;
        m_lastTime = now;
        // The content moves against the finger: a finger moving up 50 points (dy -50) raises the
        // offset by 50.
        scrollTo(clamped({m_startOffset.x - dx, m_startOffset.y - dy}));
        return;
    }
    // Ended or cancelled.
    const bool dragging = m_dragging;
    m_touch = nullptr;
    m_dragging = false;
    // A cancelled drag ends with zero velocity, so no flick; paging still snaps by distance.
    if (dragging) endDrag(phase == UITouchPhaseEnded ? m_velocity : CGPoint{});
}

void UIScrollView::endDrag(CGPoint velocity) {
    if (!m_paging) {
        // Without paging the offset stays where the drag left it and the delegate is told there is
        // no deceleration.
        if (auto d = delegate()) d->scrollViewDidEndDragging(this, false);
        return;
    }
    const CGRect b = bounds();
    CGPoint target = contentOffset();
    auto page = [&](double offset, double start, double size, double speed) {
        if (size <= 0) return offset;
        // Example: page width 320, drag began at 640, so page 2; ending at 800 gives moved 0.5,
        // which turns to page 3 (960) when above kPageTurnFraction.
        const double from = std::round(start / size);
        const double moved = (offset - start) / size;
        double to = from;
        // A finger moving toward smaller coordinates raises the offset, so a speed below
        // -kFlickSpeed with any forward movement flips to the next page.
        if (moved > kPageTurnFraction || (moved > 0 && -speed > kFlickSpeed)) to = from + 1;
        if (moved < -kPageTurnFraction || (moved < 0 && speed > kFlickSpeed)) to = from - 1;
        return to * size;
    };
    target.x = page(target.x, m_startOffset.x, b.width(), velocity.x);
    target.y = page(target.y, m_startOffset.y, b.height(), velocity.y);
    // Clamping keeps the snap within the first and last page.
    target = clamped(target);
    if (auto d = delegate()) d->scrollViewDidEndDragging(this, true);
    // Stays true until the timer reports the end of deceleration.
    m_decelerating = true;
    scrollTo(target);
    std::weak_ptr<UIView> self = weak_from_this();
    m_endTimer = MainLoop::main().after(kScrollAnimationMs, [self] {
        auto v = std::static_pointer_cast<UIScrollView>(self.lock());
        if (!v) return;
        v->m_endTimer = 0;
        v->m_decelerating = false;
        if (auto d = v->delegate()) d->scrollViewDidEndDecelerating(v.get());
    });
}

UIPageControl::UIPageControl(const CGRect& frame, std::string className) : UIControl(frame, std::move(className)) {
    addTarget(
        this,
        [this](UIControl*, UIEvent* event) {
            // Without an event or any touch the tap is ignored.
            UITouch* t = event ? event->allTouches().anyObject() : nullptr;
            if (!t || m_pages < 1) return;
            const double x = t->locationInView(this).x;
            const int before = m_current;
            // Left of the current dot goes back, anywhere else forward; setCurrentPage clamps, so
            // at either end nothing changes and no ValueChanged is sent.
            if (x < dotCenter(m_current).x) setCurrentPage(m_current - 1);
            else setCurrentPage(m_current + 1);
            if (m_current != before) sendActionsForControlEvents(UIControlEventValueChanged, event);
        },
        UIControlEventTouchUpInside);
}

void UIPageControl::setNumberOfPages(int pages) {
    m_pages = std::max(0, pages);
    // With zero pages the upper limit is -1 and the max makes current 0.
    m_current = std::max(0, std::min(m_current, m_pages - 1));
    setNeedsDisplay();
}

void UIPageControl::setCurrentPage(int page) {
    m_current = std::max(0, std::min(page, m_pages - 1));
    setNeedsDisplay();
}

void UIPageControl::setHidesForSinglePage(bool hides) {
    m_hidesForSingle = hides;
    setNeedsDisplay();
}

void UIPageControl::setPageIndicatorTintColor(const Color& color) {
    m_dotColor = color;
    setNeedsDisplay();
}

void UIPageControl::setCurrentPageIndicatorTintColor(const Color& color) {
    m_currentColor = color;
    setNeedsDisplay();
}

CGPoint UIPageControl::dotCenter(int page) const {
    const CGRect b = bounds();
    const double span = m_pages > 0 ? (m_pages - 1) * kDotSpacing : 0;
    // Dots are centred on the middle: for three pages they sit at width/2 - kDotSpacing, width/2
    // and width/2 + kDotSpacing.
    return {b.width() / 2 - span / 2 + page * kDotSpacing, b.height() / 2};
}

bool UIPageControl::pointInside(CGPoint point, UIEvent* event) const {
    // While hidden for a single page the control takes no touches.
    return !hiddenForSingle() && UIControl::pointInside(point, event);
}

void UIPageControl::drawRect(const CGRect&) {
    cairo_t* cr = UIGraphicsGetCurrentContext();
    // Without a current context, or while hidden for a single page, nothing is drawn.
    if (!cr || hiddenForSingle()) return;
    for (int i = 0; i < m_pages; ++i) {
        const CGPoint c = dotCenter(i);
        cairo_arc(cr, c.x, c.y, kDotDiameter / 2, 0, 2 * M_PI);
        UIGraphics::setColor(cr, i == m_current ? m_currentColor : m_dotColor);
        cairo_fill(cr);
    }
}
