// Views and their layers: the tree, geometry and autoresizing, the layout
// pass and animations on the main loop's virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UIView.h"
#include "ios/platform/ui/UIWindow.h"

namespace {

// Each test gets its own main loop on a virtual clock and installs it as the main loop. Views
// queue layout passes and animations on it, so the tests move time with runFor and runUntilIdle.
// The destructor clears the main loop before `loop` is destroyed, so no later code can reach a
// destroyed loop.
class ViewTest : public ::testing::Test {
protected:
    // The member `loop` is constructed before this body runs, so setMain is given a live object.
    ViewTest() { MainLoop::setMain(&loop); }
    ~ViewTest() override { MainLoop::setMain(nullptr); }
    MainLoop loop{MainLoop::Clock::VIRTUAL};
};

// Views are made through shared_ptr because addSubview takes shared ownership of its argument.
std::shared_ptr<UIView> makeView(double x, double y, double w, double h) {
    return std::make_shared<UIView>(CGRect{x, y, w, h});
}

// Counts its layout passes and what moved it.
struct RecordingView : UIView {
    // It has a fixed 10 × 10 frame at the origin and the class name "RecordingView".
    // KeyboardWatch-style recording lets the tests count calls without looking inside UIView.
    RecordingView() : UIView(CGRect{0, 0, 10, 10}, "RecordingView") {}
    void layoutSubviews() override { ++layouts; }
    // window() is read during the callback, so each entry is the window the view has just moved
    // into, and nullptr when it leaves one.
    void didMoveToWindow() override { windows.push_back(window()); }
    int layouts = 0;
    std::vector<UIWindow*> windows;
};

TEST_F(ViewTest, FrameBoundsAndCenterStayConsistent) {
    auto v = makeView(10, 20, 100, 50);
    EXPECT_EQ(v->frame(), CGRect(10, 20, 100, 50));
    EXPECT_EQ(v->bounds(), CGRect(0, 0, 100, 50));
    // The centre is the origin plus half the size: (10 + 50, 20 + 25) = (60, 45). Moving the
    // centre to (100, 100) then gives the origin (100 − 50, 100 − 25) = (50, 75).
    EXPECT_EQ(v->center(), (CGPoint{60, 45}));
    v->setCenter({100, 100});
    EXPECT_EQ(v->frame(), CGRect(50, 75, 100, 50));
    // A new bounds size grows around the centre.
    v->setBounds({0, 0, 60, 30});
    // The centre stays at (100, 100), so the origin becomes (100 − 30, 100 − 15) = (70, 85).
    EXPECT_EQ(v->frame(), CGRect(70, 85, 60, 30));
    EXPECT_EQ(v->layer().frame(), v->frame()) << "the layer holds the geometry";
    EXPECT_EQ(v->layer().delegate(), v.get());

    // Alpha is clamped into [0, 1]: 1.7 reads back as 1 and −1 reads back as 0.
    v->setAlpha(1.7);
    EXPECT_EQ(v->alpha(), 1.0);
    v->setAlpha(-1);
    EXPECT_EQ(v->alpha(), 0.0);
    v->setClipsToBounds(true);
    EXPECT_TRUE(v->layer().masksToBounds());
    v->layer().setCornerRadius(6);
    v->layer().setBorderWidth(1);
    EXPECT_EQ(v->layer().borderColor().alpha, 1.0) << "opaque black by default";
    v->setContentScaleFactor(2);
    EXPECT_EQ(v->layer().contentsScale(), 2.0);
    // The pixel size is the bounds times the scale: 60 × 2 = 120 and 30 × 2 = 60.
    EXPECT_EQ(v->layer().pixelWidth(), 120);
    EXPECT_EQ(v->layer().pixelHeight(), 60);
}

TEST_F(ViewTest, SubviewsKeepTheirOrderAndMoveBetweenSuperviews) {
    auto root = makeView(0, 0, 100, 100), other = makeView(0, 0, 10, 10);
    auto a = makeView(0, 0, 1, 1), b = makeView(0, 0, 1, 1), c = makeView(0, 0, 1, 1);
    root->addSubview(a);
    root->addSubview(b);
    root->insertSubview(c, 0);
    // Maps each subview back to its letter, bottom first. An unexpected view shows as "?".
    auto order = [&] {
        std::string s;
        for (auto& v : root->subviews()) s += v == a ? "a" : v == b ? "b" : v == c ? "c" : "?";
        return s;
    };
    // After adding a and then b, inserting c at index 0 puts it at the bottom.
    EXPECT_EQ(order(), "cab");
    root->bringSubviewToFront(c.get());
    EXPECT_EQ(order(), "abc");
    root->sendSubviewToBack(b.get());
    EXPECT_EQ(order(), "bac");
    root->insertSubviewAbove(b, a.get());
    // b comes out of the bottom and goes in just above a, which gives a, b, c.
    EXPECT_EQ(order(), "abc");
    root->insertSubviewBelow(c, a.get());
    EXPECT_EQ(order(), "cab");
    root->addSubview(a);  // already there: to the top
    EXPECT_EQ(order(), "cba");

    // A view has one superview, so adding b to `other` also takes it out of root.
    other->addSubview(b);
    EXPECT_EQ(order(), "ca");
    EXPECT_EQ(b->superview(), other.get());
    // A view never goes into its own subtree.
    b->addSubview(other);
    // other is b's superview, so adding it under b would make a cycle. The call is refused and
    // other stays without a superview.
    EXPECT_EQ(other->superview(), nullptr);
    b->addSubview(b);
    EXPECT_TRUE(b->subviews().empty());

    a->setTag(7);
    c->addSubview(makeView(0, 0, 1, 1));
    c->subviews()[0]->setTag(9);
    // viewWithTag searches the whole subtree, so it finds the grandchild tagged 9 under c. A tag
    // that nothing has, such as 5, gives nullptr.
    EXPECT_EQ(root->viewWithTag(9), c->subviews()[0].get());
    EXPECT_EQ(root->viewWithTag(7), a.get());
    EXPECT_EQ(root->viewWithTag(5), nullptr);
    EXPECT_TRUE(c->subviews()[0]->isDescendantOfView(root.get()));
    EXPECT_FALSE(root->isDescendantOfView(c.get()));

    // A view held only by its superview survives its own removal call.
    std::weak_ptr<UIView> weak = c;
    // After the reset, root's subview list holds the only strong reference to c.
    c.reset();
    // The temporary returned by lock() keeps the view alive until this statement ends. After that,
    // nothing owns it, so the weak pointer expires.
    weak.lock()->removeFromSuperview();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(order(), "a");
}

TEST_F(ViewTest, ConvertsPointsThroughTheTree) {
    auto root = makeView(0, 0, 320, 480), mid = makeView(10, 20, 200, 200), leaf = makeView(5, 5, 50, 50);
    root->addSubview(mid);
    mid->addSubview(leaf);
    // The offsets add up going up the tree: (1 + 5 + 10, 2 + 5 + 20) = (16, 27). Root sits at the
    // origin, so converting to nullptr gives the same point.
    EXPECT_EQ(leaf->convertPointToView({1, 2}, root.get()), (CGPoint{16, 27}));
    EXPECT_EQ(leaf->convertPointToView({1, 2}, nullptr), (CGPoint{16, 27}));
    EXPECT_EQ(root->convertPointToView({16, 27}, leaf.get()), (CGPoint{1, 2}));
    mid->setBounds({0, 100, 200, 200});  // scrolled down by 100
    // mid's bounds origin y of 100 shifts its content up by 100. The rect goes to (5, 5) in leaf's
    // place, then to (5, −95) in mid's space, then to (15, −75) in root.
    EXPECT_EQ(leaf->convertRectToView({0, 0, 4, 4}, root.get()), CGRect(15, -75, 4, 4));
}

TEST_F(ViewTest, AutoresizingFollowsTheMask) {
    struct Case {
        unsigned mask;
        CGRect expected;
    };
    // A 300 × 200 superview with a child at (50, 40, 100, 60) grows to 400 × 300.
    using V = UIView;
    // The parent grows by 100 in each direction. Flexible width and height take all of it (200 ×
    // 160), and flexible left and top margins take all of it as offset (150, 140). Flexible right
    // and bottom margins leave the frame as it was.
    const Case cases[] = {
        {V::AutoresizingNone, {50, 40, 100, 60}},
        {V::AutoresizingFlexibleWidth | V::AutoresizingFlexibleHeight, {50, 40, 200, 160}},
        {V::AutoresizingFlexibleLeftMargin | V::AutoresizingFlexibleTopMargin, {150, 140, 100, 60}},
        {V::AutoresizingFlexibleRightMargin | V::AutoresizingFlexibleBottomMargin, {50, 40, 100, 60}},
        // Margins 50 and 150 share 100 in proportion: 25 and 75.
        {V::AutoresizingFlexibleLeftMargin | V::AutoresizingFlexibleRightMargin, {75, 40, 100, 60}},
        // 50 + 100 + 150 flexible: the width gets a third of 100.
        {V::AutoresizingFlexibleLeftMargin | V::AutoresizingFlexibleWidth | V::AutoresizingFlexibleRightMargin,
         {50 + 100.0 / 6, 40, 100 + 100.0 / 3, 60}},
    };
    for (const Case& c : cases) {
        // Each case builds fresh views, so no earlier resize carries over.
        auto parent = makeView(0, 0, 300, 200), child = makeView(50, 40, 100, 60);
        child->setAutoresizingMask(c.mask);
        parent->addSubview(child);
        // The child is added before the parent's frame changes, so this resize is the one that
        // applies the mask.
        parent->setFrame({0, 0, 400, 300});
        CGRect f = child->frame();
        // EXPECT_NEAR is used because the sixths are not exact in double. The mask is printed so a
        // failure names its case.
        EXPECT_NEAR(f.x(), c.expected.x(), 1e-9) << c.mask;
        EXPECT_NEAR(f.y(), c.expected.y(), 1e-9) << c.mask;
        EXPECT_NEAR(f.width(), c.expected.width(), 1e-9) << c.mask;
        EXPECT_NEAR(f.height(), c.expected.height(), 1e-9) << c.mask;
    }
    // Both flexible margins at 0: split equally. Switched off: nothing moves.
    auto parent = makeView(0, 0, 100, 100), child = makeView(0, 0, 100, 100);
    child->setAutoresizingMask(V::AutoresizingFlexibleLeftMargin | V::AutoresizingFlexibleRightMargin);
    parent->addSubview(child);
    parent->setFrame({0, 0, 140, 100});
    // The 40 points of growth split 20 and 20, which moves x to 20.
    EXPECT_EQ(child->frame(), CGRect(20, 0, 100, 100));
    parent->setAutoresizesSubviews(false);
    parent->setFrame({0, 0, 300, 100});
    // With autoresizesSubviews off, growing to 300 leaves the child at x 20.
    EXPECT_EQ(child->frame(), CGRect(20, 0, 100, 100));
}

TEST_F(ViewTest, SizeChangesRunOneLayoutPassOnTheMainLoop) {
    auto root = makeView(0, 0, 100, 100);
    auto rec = std::make_shared<RecordingView>();
    rec->setAutoresizingMask(UIView::AutoresizingFlexibleWidth);
    root->addSubview(rec);
    loop.runUntilIdle();
    EXPECT_EQ(rec->layouts, 1) << "added to a superview";

    // rec's flexible width grows it from 10 to 110. The frame set on the next line is also a size
    // change. Both wait for the same queued pass.
    root->setFrame({0, 0, 200, 100});  // resizes rec
    rec->setFrame({0, 0, 50, 50});
    EXPECT_EQ(rec->layouts, 1) << "not before the loop runs";
    loop.runUntilIdle();
    EXPECT_EQ(rec->layouts, 2) << "one pass for several changes";

    // The size is unchanged, so no pass is queued and the count stays at 2.
    rec->setCenter({70, 70});  // a move only
    loop.runUntilIdle();
    EXPECT_EQ(rec->layouts, 2);

    rec->setFrame({0, 0, 20, 20});
    // layoutIfNeeded runs rec's pending pass at once through its superview. The work already
    // queued on the loop then finds nothing pending, so the count stays at 3.
    root->layoutIfNeeded();
    EXPECT_EQ(rec->layouts, 3) << "at once through a superview";
    loop.runUntilIdle();
    EXPECT_EQ(rec->layouts, 3);
    EXPECT_FALSE(rec->needsLayout());

    // A view destroyed before its pass is simply skipped.
    auto gone = std::make_shared<RecordingView>();
    // The size change queues a pass for `gone`, which is destroyed before the loop runs. There is
    // no expectation here: the test passes as long as runUntilIdle runs without calling into the
    // destroyed view.
    gone->setFrame({0, 0, 1, 1});
    gone.reset();
    loop.runUntilIdle();
}

TEST_F(ViewTest, KnowsItsWindowAndTellsWhenItChanges) {
    auto window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
    auto mid = makeView(0, 0, 100, 100);
    auto rec = std::make_shared<RecordingView>();
    // rec joins a view with no window, so its window stays nullptr and nothing is recorded.
    mid->addSubview(rec);
    EXPECT_EQ(rec->window(), nullptr);
    window->addSubview(mid);
    EXPECT_EQ(rec->window(), window.get());
    mid->removeFromSuperview();
    EXPECT_EQ(rec->window(), nullptr);
    // Only two entries appear, one for entering the window and one for leaving it. Adding rec
    // under the windowless mid sent nothing.
    EXPECT_EQ(rec->windows, (std::vector<UIWindow*>{window.get(), nullptr}));
    // A window reports itself as its own window.
    EXPECT_EQ(window->window(), window.get());
    EXPECT_EQ(window->className(), "UIWindow");
}

TEST_F(ViewTest, AnimationsApplyEndValuesAtOnceAndPresentThemOverTheDuration) {
    auto v = makeView(0, 0, 100, 100);
    v->setAlpha(0);
    std::vector<bool> done;
    UIView::animateWithDuration(
        0.5,
        [&] {
            v->setFrame({0, 100, 100, 100});
            v->setAlpha(1);
            v->setBackgroundColor(Color{1, 0, 0, 1});
        },
        [&](bool finished) { done.push_back(finished); });
    // Setters inside the block change the model at once. The presentation values start from the
    // old ones and move toward the new ones over the 0.5 s.
    EXPECT_EQ(v->frame(), CGRect(0, 100, 100, 100)) << "the model holds the end value";
    EXPECT_EQ(v->presentationFrame(), CGRect(0, 0, 100, 100));
    EXPECT_TRUE(v->isAnimating());

    loop.runFor(250);
    // Halfway through the 500 ms, y is halfway from 0 to 100 and alpha is halfway from 0 to 1.
    EXPECT_EQ(v->presentationFrame(), CGRect(0, 50, 100, 100));
    EXPECT_DOUBLE_EQ(v->presentationAlpha(), 0.5);
    EXPECT_DOUBLE_EQ(v->presentationBackgroundColor()->red, 0.5);
    EXPECT_DOUBLE_EQ(v->presentationBackgroundColor()->alpha, 0.5) << "from no colour: from clear";
    EXPECT_TRUE(done.empty());

    loop.runFor(250);
    // The completion runs once, with true, when the duration ends.
    EXPECT_EQ(done, std::vector<bool>{true});
    EXPECT_FALSE(v->isAnimating());
    EXPECT_EQ(v->presentationFrame(), v->frame());
    EXPECT_EQ(v->presentationAlpha(), 1.0);

    // A delay holds the start value; a zero duration completes on the loop.
    UIView::animateWithDuration(0.5, 3.0, [&] { v->setAlpha(0); }, [&](bool f) { done.push_back(f); });
    // The 3 s delay keeps the presentation at the old alpha of 1. The 500 ms that follow take it
    // to 0, and the completion runs then.
    loop.runFor(3000);
    EXPECT_EQ(v->presentationAlpha(), 1.0);
    loop.runFor(500);
    EXPECT_EQ(v->presentationAlpha(), 0.0);
    EXPECT_EQ(done.size(), 2u);
    UIView::animateWithDuration(0, [&] { v->setAlpha(1); }, [&](bool f) { done.push_back(f); });
    // With a zero duration, the presentation takes the end value at once, but the completion is
    // queued on the loop.
    EXPECT_EQ(v->presentationAlpha(), 1.0);
    EXPECT_EQ(done.size(), 2u) << "never inside the call";
    loop.runUntilIdle();
    EXPECT_EQ(done.size(), 3u);
}

TEST_F(ViewTest, ANewAnimationGoesOnFromWhereTheRunningOneIs) {
    auto v = makeView(0, 0, 10, 10);
    UIView::animateWithDuration(1.0, [&] { v->setFrame({100, 0, 10, 10}); });
    loop.runFor(500);
    UIView::animateWithDuration(1.0, [&] { v->setFrame({0, 0, 10, 10}); });
    // The first animation was halfway from 0 to 100, at 50. The new one starts there and heads to
    // 0 over 1000 ms.
    EXPECT_EQ(v->presentationFrame().x(), 50);
    loop.runFor(500);
    // Halfway through the second animation, x is halfway from 50 to 0, which is 25.
    EXPECT_EQ(v->presentationFrame().x(), 25);
    // Changes outside a block are not animated.
    v->setFrame({7, 0, 10, 10});
    loop.runFor(1000);
    EXPECT_EQ(v->presentationFrame().x(), 7);
}

}  // namespace
