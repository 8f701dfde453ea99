#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ios/platform/Color.h"
#include "ios/platform/PlatformObject.h"
#include "ios/platform/ui/CALayer.h"
#include "ios/platform/ui/Geometry.h"
#include "ios/platform/ui/UIResponder.h"

class UIEvent;
class UIViewController;
class UIWindow;

// A view of the screen's view tree: a rectangle in points of its superview
// with ordered subviews (the last drawn on top), alpha, hidden, background
// colour and its layer. Views are held with shared_ptr: a superview owns
// its subviews, a subview knows its superview without owning it.
//
// A change of the bounds' size resizes the subviews by their autoresizing
// masks and asks for layout; the layout pass (layoutSubviews) runs on the
// main loop after the task in progress, or at once with layoutIfNeeded.
//
// Views live on the main thread: create, change and destroy them there.
class UIView : public UIResponder, public std::enable_shared_from_this<UIView> {
public:
    // How a view follows its superview's size change.
    enum AutoresizingMask : unsigned {
        AutoresizingNone = 0,
        AutoresizingFlexibleLeftMargin = 1 << 0,
        AutoresizingFlexibleWidth = 1 << 1,
        AutoresizingFlexibleRightMargin = 1 << 2,
        AutoresizingFlexibleTopMargin = 1 << 3,
        AutoresizingFlexibleHeight = 1 << 4,
        AutoresizingFlexibleBottomMargin = 1 << 5,
    };

    // className names the subclass; a subclass with a layer of its own
    // passes it here (null: a plain CALayer). The content scale starts at
    // the main screen's scale.
    explicit UIView(const CGRect& frame = {}, std::string className = "UIView",
                    std::shared_ptr<CALayer> layer = nullptr);
    ~UIView() override;
    UIView(const UIView&) = delete;
    UIView& operator=(const UIView&) = delete;

    // Geometry (kept by the layer).
    CGRect frame() const;
    void setFrame(const CGRect& frame);
    CGRect bounds() const;
    void setBounds(const CGRect& bounds);
    CGPoint center() const;
    void setCenter(CGPoint center);

    // The tree.
    UIView* superview() const { return m_superview; }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return m_subviews; }
    // Moves view here (on top) from wherever it was. Adding a view to itself
    // or to one of its own subviews is refused.
    void addSubview(const std::shared_ptr<UIView>& view);
    // index is clamped to the count of subviews.
    void insertSubview(const std::shared_ptr<UIView>& view, size_t index);
    void insertSubviewAbove(const std::shared_ptr<UIView>& view, const UIView* sibling);
    void insertSubviewBelow(const std::shared_ptr<UIView>& view, const UIView* sibling);
    void bringSubviewToFront(const UIView* view);
    void sendSubviewToBack(const UIView* view);
    void removeFromSuperview();
    // True for the view itself and for every view below it.
    bool isDescendantOfView(const UIView* view) const;
    // The first view with the tag, this one or below, depth first.
    UIView* viewWithTag(int tag);
    // The window at the root of the tree, or null.
    UIWindow* window() const;

    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    // Look (alpha, hidden and background are the layer's).
    double alpha() const;
    // Clamped to 0..1.
    void setAlpha(double alpha);
    bool isHidden() const;
    void setHidden(bool hidden);
    std::optional<Color> backgroundColor() const;
    void setBackgroundColor(std::optional<Color> color);
    bool isOpaque() const;
    void setOpaque(bool opaque);
    bool clipsToBounds() const;
    void setClipsToBounds(bool clips);
    bool isUserInteractionEnabled() const { return m_userInteraction; }
    void setUserInteractionEnabled(bool enabled) { m_userInteraction = enabled; }
    // Off: while one finger is down on the view, a second finger that
    // lands on it goes nowhere. On by default here, so every view takes
    // every finger unless it asks otherwise.
    bool isMultipleTouchEnabled() const { return m_multipleTouch; }
    void setMultipleTouchEnabled(bool enabled) { m_multipleTouch = enabled; }
    CALayer& layer() const { return *m_layer; }
    std::shared_ptr<CALayer> layerObject() const { return m_layer; }

    // Pixels per point; the layer's contents scale follows it.
    double contentScaleFactor() const;
    void setContentScaleFactor(double scale);

    // Autoresizing.
    unsigned autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_autoresizingMask = mask; }
    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool autoresizes) { m_autoresizesSubviews = autoresizes; }

    // Layout.
    // Lays out the subviews; the default does nothing. Called by the layout
    // pass, never to be called directly.
    virtual void layoutSubviews() {}
    // Asks for a layout pass of this view on the main loop.
    void setNeedsLayout();
    bool needsLayout() const { return m_needsLayout; }
    // Runs the pending layout of this view and then of its subviews, now.
    void layoutIfNeeded();

    // Coordinates between views of one tree (null: the root's coordinates).
    CGPoint convertPointToView(CGPoint point, const UIView* view) const;
    CGRect convertRectToView(const CGRect& rect, const UIView* view) const;

    // Touches. hitTest answers the deepest view under point (in this
    // view's points) that takes touches: none in a hidden view, one of
    // alpha below 0.01 or one without user interaction, nor outside
    // pointInside; later subviews first.
    virtual UIView* hitTest(CGPoint point, UIEvent* event);
    virtual bool pointInside(CGPoint point, UIEvent* event) const;
    // The controller whose view this is, else the superview.
    UIResponder* nextResponder() const override;
    // The controller whose view this is (set by the controller), or null.
    UIViewController* viewController() const { return m_viewController; }
    void setViewController(UIViewController* controller) { m_viewController = controller; }

    // Drawing. A view that draws itself overrides drawRect and draws into
    // UIGraphicsGetCurrentContext() (UIGraphics.h) in its bounds' points,
    // over its background; the renderer calls it. setNeedsDisplay says that
    // what drawRect draws changed.
    virtual void drawRect(const CGRect& /*rect*/) {}
    void setNeedsDisplay();

    // Tree hooks for subclasses.
    virtual void didAddSubview(UIView*) {}
    virtual void willRemoveSubview(UIView*) {}
    virtual void didMoveToSuperview() {}
    virtual void didMoveToWindow() {}

    // Animations. The block runs at once, so the model reads the end values
    // at once; the frame, alpha and background colour it changes on views
    // are recorded and the presentation values below move from the start
    // to the end values over the duration on the main loop's clock
    // (linearly). completion(true) runs on the main loop once the duration
    // has passed (a duration of 0 or less: on the main loop after the task
    // in progress). Main thread only.
    static void animateWithDuration(double seconds, const std::function<void()>& animations,
                                    std::function<void(bool finished)> completion = {});
    static void animateWithDuration(double seconds, double delay, const std::function<void()>& animations,
                                    std::function<void(bool finished)> completion = {});
    // What is on screen now: the model value, or the value part way through
    // a running animation.
    CGRect presentationFrame() const;
    double presentationAlpha() const;
    std::optional<Color> presentationBackgroundColor() const;
    // Whether an animation of this view is running.
    bool isAnimating() const;

private:
    struct Animation;

    void resizeSubviews(const CGSize& oldSize);
    void autoresize(const CGSize& oldSuper, const CGSize& newSuper);
    void detach(const UIView* view);
    void attach(const std::shared_ptr<UIView>& view, size_t index);
    void movedToWindow(UIWindow* before);
    void recordFrame(const CGRect& from);
    void recordAlpha(double from);
    void recordBackground(const std::optional<Color>& from);
    const Animation* runningAnimation(int property) const;

    std::shared_ptr<CALayer> m_layer;
    UIView* m_superview = nullptr;
    UIViewController* m_viewController = nullptr;
    std::vector<std::shared_ptr<UIView>> m_subviews;
    int m_tag = 0;
    bool m_userInteraction = true;
    bool m_multipleTouch = true;
    unsigned m_autoresizingMask = AutoresizingNone;
    bool m_autoresizesSubviews = true;
    bool m_needsLayout = false;
    bool m_layoutQueued = false;
    std::vector<std::shared_ptr<Animation>> m_animations;
};
