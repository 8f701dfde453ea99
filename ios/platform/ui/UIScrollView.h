#pragma once

#include <cstdint>
#include <memory>

#include "ios/platform/Color.h"
#include "ios/platform/ui/UIControl.h"
#include "ios/platform/ui/UIView.h"

class UIScrollView;
class UITouch;

// What a scroll view tells its delegate, on the main thread.
class UIScrollViewDelegate {
public:
    virtual ~UIScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(UIScrollView*) {}
    virtual void scrollViewWillBeginDragging(UIScrollView*) {}
    virtual void scrollViewDidEndDragging(UIScrollView*, bool /*willDecelerate*/) {}
    // The slide after a drag came to rest.
    virtual void scrollViewDidEndDecelerating(UIScrollView*) {}
    // A scroll of setContentOffset(animated) came to its end.
    virtual void scrollViewDidEndScrollingAnimation(UIScrollView*) {}
};

// A view that shows part of a larger content: the content offset is the
// bounds' origin, so subviews placed in content coordinates move with it.
// A finger that moves more than kDragSlop points over it (or over any view
// inside it, whose touch is then cancelled) drags the content, kept within
// the content size. With paging, a drag ends by sliding to a whole page:
// the next one in the drag's direction when it went more than
// kPageTurnFraction of a page or faster than a flick, else back. The
// slide's end and the end of an animated setContentOffset are told to
// the delegate kScrollAnimationMs later on the main loop's clock.
// Main thread only.
class UIScrollView : public UIView {
public:
    static constexpr double kDragSlop = 10;
    static constexpr double kPageTurnFraction = 0.5;
    static constexpr int64_t kScrollAnimationMs = 300;

    explicit UIScrollView(const CGRect& frame = {}, std::string className = "UIScrollView");
    ~UIScrollView() override;

    CGSize contentSize() const { return m_contentSize; }
    void setContentSize(const CGSize& size);
    CGPoint contentOffset() const { return bounds().origin; }
    // animated: the delegate hears scrollViewDidEndScrollingAnimation once
    // the scroll would have ended (also when the offset does not change).
    void setContentOffset(CGPoint offset, bool animated = false);
    // Scrolls the least that shows rect.
    void scrollRectToVisible(const CGRect& rect, bool animated);

    bool isPagingEnabled() const { return m_paging; }
    void setPagingEnabled(bool paging) { m_paging = paging; }
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool enabled) { m_scrollEnabled = enabled; }
    bool showsHorizontalScrollIndicator() const { return m_showsH; }
    void setShowsHorizontalScrollIndicator(bool shows) { m_showsH = shows; }
    bool showsVerticalScrollIndicator() const { return m_showsV; }
    void setShowsVerticalScrollIndicator(bool shows) { m_showsV = shows; }

    std::shared_ptr<UIScrollViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<UIScrollViewDelegate> delegate) { m_delegate = std::move(delegate); }

    bool isDragging() const { return m_dragging; }
    bool isDecelerating() const { return m_decelerating; }
    // Whether a touch went to dragging (its own view's touch was cancelled).
    bool tookTouch(const UITouch* touch) const { return m_dragging && touch == m_touch; }

    // Fed by the touch dispatch with every touch that lies over this view.
    void trackTouch(int phase, UITouch* touch);

private:
    CGPoint clamped(CGPoint offset) const;
    void scrollTo(CGPoint offset);
    void endDrag(CGPoint velocity);

    CGSize m_contentSize;
    bool m_paging = false;
    bool m_scrollEnabled = true;
    bool m_showsH = true;
    bool m_showsV = true;
    std::weak_ptr<UIScrollViewDelegate> m_delegate;
    // The drag in progress.
    const UITouch* m_touch = nullptr;
    CGPoint m_startPoint;
    CGPoint m_startOffset;
    CGPoint m_lastPoint;
    double m_lastTime = 0;
    CGPoint m_velocity;
    bool m_dragging = false;
    bool m_decelerating = false;
    uint64_t m_endTimer = 0;
};

// The page indicator: a dot per page, the current one in its own colour.
// A tap left of the current dot goes a page back, right of it a page on,
// and sends value-changed. Hiding for a single page draws nothing (and
// takes no taps) while there are fewer than two pages.
class UIPageControl : public UIControl {
public:
    static constexpr double kDotDiameter = 7;
    static constexpr double kDotSpacing = 16;

    explicit UIPageControl(const CGRect& frame = {}, std::string className = "UIPageControl");

    int numberOfPages() const { return m_pages; }
    // The current page is kept within the new count.
    void setNumberOfPages(int pages);
    int currentPage() const { return m_current; }
    // Clamped to 0..pages-1; sends nothing.
    void setCurrentPage(int page);
    bool hidesForSinglePage() const { return m_hidesForSingle; }
    void setHidesForSinglePage(bool hides);
    const Color& pageIndicatorTintColor() const { return m_dotColor; }
    void setPageIndicatorTintColor(const Color& color);
    const Color& currentPageIndicatorTintColor() const { return m_currentColor; }
    void setCurrentPageIndicatorTintColor(const Color& color);

    // Centre of a page's dot in the control's points.
    CGPoint dotCenter(int page) const;

    bool pointInside(CGPoint point, UIEvent* event) const override;
    void drawRect(const CGRect& rect) override;

private:
    bool hiddenForSingle() const { return m_hidesForSingle && m_pages < 2; }

    int m_pages = 0;
    int m_current = 0;
    bool m_hidesForSingle = false;
    Color m_dotColor{1, 1, 1, 0.2};
    Color m_currentColor{1, 1, 1, 1};
};
