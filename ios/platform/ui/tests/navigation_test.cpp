// View controllers on a window and a navigation controller: loading, the
// appearance calls, push and pop, presentation, the bars and the delegate.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UINavigationController.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"

namespace {

// Writes every life-cycle call into a shared journal as "name:call".
struct Journal : std::vector<std::string> {
    // Joins the entries in order with single spaces and empties the journal, so each check sees
    // only the calls made since the previous take or clear; for example, entries "a:load" and
    // "a:willAppear" give "a:load a:willAppear", and an empty journal gives "".
    std::string take() {
        std::string s;
        for (auto& e : *this) s += (s.empty() ? "" : " ") + e;
        clear();
        return s;
    }
};

// A controller that records its life-cycle and rotation calls under its own name, so a test can
// compare the exact order of calls as one string.
struct Screen : UIViewController {
    Screen(std::string name, Journal& journal) : UIViewController("Screen"), name(std::move(name)), j(journal) {}
    void viewDidLoad() override { j.push_back(name + ":load"); }
    // A trailing asterisk marks an animated appearance call, which lets the expected strings tell
    // animated transitions from immediate ones.
    void viewWillAppear(bool a) override { j.push_back(name + (a ? ":willAppear*" : ":willAppear")); }
    void viewDidAppear(bool) override { j.push_back(name + ":didAppear"); }
    void viewWillDisappear(bool a) override { j.push_back(name + (a ? ":willDisappear*" : ":willDisappear")); }
    void viewDidDisappear(bool) override { j.push_back(name + ":didDisappear"); }
    void viewDidUnload() override { j.push_back(name + ":unload"); }
    // Refusing upside down is what makes the driven upside-down turn in the rotation test produce
    // no calls.
    bool shouldAutorotateToInterfaceOrientation(int o) override { return o != Application::ORIENTATION_PORTRAIT_UPSIDE_DOWN; }
    void willRotateToInterfaceOrientation(int o, double) override { j.push_back(name + ":willRotate" + std::to_string(o)); }
    void willAnimateRotationToInterfaceOrientation(int o, double) override {
        j.push_back(name + ":willAnimate" + std::to_string(o));
    }
    void didRotateFromInterfaceOrientation(int o) override { j.push_back(name + ":didRotate" + std::to_string(o)); }
    std::string name;
    Journal& j;
};

// Each test gets its own main loop and a reset user interface, so key window, delegate and status
// bar state do not carry over between tests.
class NavigationTest : public ::testing::Test {
protected:
    NavigationTest() {
        MainLoop::setMain(&loop);
        UserInterface::reset();
    }
    ~NavigationTest() override {
        // Resetting before the loop is detached lets any teardown that still schedules work reach
        // a live main loop.
        UserInterface::reset();
        MainLoop::setMain(nullptr);
    }
    std::shared_ptr<Screen> screen(const std::string& name) { return std::make_shared<Screen>(name, journal); }

    // A navigation controller over root, shown in a key window.
    std::shared_ptr<UINavigationController> shownNavigation(std::shared_ptr<UIViewController> root) {
        auto nav = std::make_shared<UINavigationController>(std::move(root));
        window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
        // Making the navigation controller the window's root, and the window key and visible, is
        // what puts the root on screen and triggers its load and appearance calls.
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        return nav;
    }

    // Time on this loop moves only through runFor and runUntilIdle, so transition timers fire at
    // exact, repeatable points.
    MainLoop loop{MainLoop::Clock::VIRTUAL};
    Journal journal;
    // Held by the fixture so the shown window outlives the helper that made it.
    std::shared_ptr<UIWindow> window;
};

TEST_F(NavigationTest, AViewLoadsOnceOnFirstUseAndUnloadsOnlyOffScreen) {
    auto a = screen("a");
    EXPECT_FALSE(a->isViewLoaded());
    auto v = a->view();
    EXPECT_EQ(a->view(), v);
    EXPECT_EQ(journal.take(), "a:load");
    // Off screen, a memory warning drops the loaded view and reports the unload.
    a->didReceiveMemoryWarning();
    EXPECT_FALSE(a->isViewLoaded());
    EXPECT_EQ(journal.take(), "a:unload");

    auto nav = shownNavigation(a);
    journal.clear();
    a->didReceiveMemoryWarning();
    // The same warning leaves a view that is on screen in place and makes no calls.
    EXPECT_TRUE(a->isViewLoaded()) << "on screen: kept";
    EXPECT_EQ(journal.take(), "");
}

TEST_F(NavigationTest, TheWindowShowsItsRootAndTheTopOfTheStack) {
    auto a = screen("a");
    auto nav = shownNavigation(a);
    EXPECT_EQ(journal.take(), "a:load a:willAppear a:didAppear");
    EXPECT_EQ(UserInterface::keyWindow(), window.get());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(nav->view()->superview(), window.get());
    EXPECT_EQ(a->view()->window(), window.get());
    EXPECT_EQ(a->navigationController(), nav.get());
    EXPECT_EQ(nav->className(), "UINavigationController");
    // The top view fills the area under the navigation bar.
    EXPECT_EQ(a->view()->frame(), CGRect(0, 44, 320, 436));
    nav->setNavigationBarHidden(true, false);
    EXPECT_EQ(a->view()->frame(), CGRect(0, 0, 320, 480));
    // The second argument is the animated flag, which the controller reports through
    // lastBarChangeAnimated.
    nav->setToolbarHidden(false, true);
    EXPECT_TRUE(nav->lastBarChangeAnimated());
    // With the bar hidden and the toolbar shown, the view starts at y 0 and loses 44 points at the
    // bottom instead.
    EXPECT_EQ(a->view()->frame(), CGRect(0, 0, 320, 436));

    // A new window size reaches the top view through the layout pass.
    window->setFrame({0, 0, 480, 320});
    // The frame change reaches the top view only after the loop runs the layout pass.
    loop.runUntilIdle();
    EXPECT_EQ(nav->view()->frame(), CGRect(0, 0, 480, 320));
    // Turned to 480 by 320, the toolbar still takes 44 points: 320 - 44 = 276.
    EXPECT_EQ(a->view()->frame(), CGRect(0, 0, 480, 276));

    window->setRootViewController(nullptr);
    EXPECT_EQ(journal.take(), "a:willDisappear a:didDisappear");
    EXPECT_EQ(nav->view()->superview(), nullptr);
}

TEST_F(NavigationTest, PushAndPopWithoutAnimationAreDoneOnReturn) {
    auto a = screen("a"), b = screen("b"), c = screen("c");
    auto nav = shownNavigation(a);
    journal.clear();

    nav->pushViewController(b, false);
    // Order for a push: the new view loads, then each will-call goes out before both did-calls,
    // the leaving controller first in each pair.
    EXPECT_EQ(journal.take(), "b:load a:willDisappear b:willAppear a:didDisappear b:didAppear");
    EXPECT_EQ(nav->topViewController(), b);
    EXPECT_EQ(b->navigationController(), nav.get());
    EXPECT_EQ(a->view()->superview(), nullptr);
    EXPECT_EQ(b->view()->superview(), nav->view().get());
    EXPECT_TRUE(b->isVisible());
    EXPECT_FALSE(a->isVisible());

    // Pushing the controller already on top, or null, leaves the stack unchanged, as the size
    // check shows.
    nav->pushViewController(b, false);  // already there
    nav->pushViewController(nullptr, false);
    EXPECT_EQ(nav->viewControllers().size(), 2u);

    nav->pushViewController(c, false);
    journal.clear();
    auto popped = nav->popToRootViewControllerAnimated(false);
    ASSERT_EQ(popped.size(), 2u);
    EXPECT_EQ(popped[0], b);
    EXPECT_EQ(popped[1], c);
    // Only the top and the new top get calls; b, already off screen, is removed without any.
    EXPECT_EQ(journal.take(), "c:willDisappear a:willAppear c:didDisappear a:didAppear")
        << "the one between only leaves";
    EXPECT_EQ(c->navigationController(), nullptr);
    // The root cannot be popped: popping returns null and popping to the root returns an empty
    // list.
    EXPECT_EQ(nav->popViewControllerAnimated(false), nullptr) << "the root stays";
    EXPECT_TRUE(nav->popToRootViewControllerAnimated(false).empty());
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(NavigationTest, AnAnimatedTransitionEndsOnTheMainLoopsClock) {
    auto a = screen("a"), b = screen("b");
    auto nav = shownNavigation(a);
    journal.clear();

    nav->pushViewController(b, true);
    EXPECT_EQ(journal.take(), "b:load a:willDisappear* b:willAppear*");
    EXPECT_NE(a->view()->superview(), nullptr) << "both on screen while moving";
    // One millisecond short of the transition length nothing has finished; the last millisecond
    // ends it.
    loop.runFor(UIViewController::kTransitionMs - 1);
    EXPECT_EQ(journal.take(), "");
    loop.runFor(1);
    EXPECT_EQ(journal.take(), "a:didDisappear b:didAppear");
    EXPECT_EQ(a->view()->superview(), nullptr);

    // The popped controller lives until its transition is over.
    std::weak_ptr<Screen> weakB = b;
    b.reset();
    EXPECT_NE(nav->popViewControllerAnimated(true), nullptr);
    EXPECT_FALSE(weakB.expired());
    loop.runUntilIdle();
    EXPECT_TRUE(weakB.expired());
    EXPECT_EQ(journal.take(), "b:willDisappear* a:willAppear* b:didDisappear a:didAppear");

    // A push during a running transition finishes that one first.
    auto c = screen("c"), d = screen("d");
    nav->pushViewController(c, true);
    nav->pushViewController(d, true);
    // The second push completes c's running transition at once, with its did-calls, before d's
    // animated transition starts.
    EXPECT_EQ(journal.take(),
              "c:load a:willDisappear* c:willAppear* a:didDisappear c:didAppear d:load c:willDisappear* "
              "d:willAppear*");
    // Destroyed while moving: the timer never fires into it.
    window->setRootViewController(nullptr);
    nav.reset();
    loop.runUntilIdle();
}

TEST_F(NavigationTest, AStackOffScreenGetsNoAppearanceCalls) {
    auto a = screen("a"), b = screen("b");
    // A navigation controller with no window: its controllers load only when its own view is asked
    // for, and since it is not visible, no appearance calls follow.
    UINavigationController nav(a);
    nav.pushViewController(b, false);
    EXPECT_EQ(journal.take(), "") << "nothing loaded before the navigation view is";
    auto v = nav.view();
    EXPECT_EQ(journal.take(), "b:load");
    nav.popViewControllerAnimated(false);
    EXPECT_EQ(journal.take(), "a:load");
    EXPECT_FALSE(a->isVisible());
}

TEST_F(NavigationTest, PresentAndDismissRunTheirCompletions) {
    auto a = screen("a"), m = screen("m");
    auto nav = shownNavigation(a);
    journal.clear();
    int presented = 0, dismissed = 0;

    // Presenting returns true when accepted; the completion runs once the animated transition ends
    // on the loop.
    ASSERT_TRUE(nav->presentViewController(m, true, [&] { ++presented; }));
    EXPECT_EQ(journal.take(), "m:load a:willDisappear* m:willAppear*");
    EXPECT_EQ(m->view()->superview(), window.get()) << "over everything of the window";
    EXPECT_EQ(window->subviews().back(), m->view());
    EXPECT_EQ(m->presentingViewController(), nav.get());
    EXPECT_EQ(nav->visibleViewController(), a) << "presented by the navigation controller, not its top";
    // While something is already presented, a second presentation is refused and returns false.
    EXPECT_FALSE(nav->presentViewController(screen("x"), false)) << "one at a time";
    loop.runFor(UIViewController::kTransitionMs);
    EXPECT_EQ(presented, 1);
    // Unlike a push, the presented controller's didAppear comes before the covered one's
    // didDisappear.
    EXPECT_EQ(journal.take(), "m:didAppear a:didDisappear");

    // The presented controller dismisses itself; without animation the
    // completion runs before the call returns.
    ASSERT_TRUE(m->dismissViewControllerAnimated(false, [&] { ++dismissed; }));
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(journal.take(), "m:willDisappear a:willAppear m:didDisappear a:didAppear");
    EXPECT_EQ(m->view()->superview(), nullptr);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_EQ(m->presentingViewController(), nullptr);
    // With nothing presented, dismissing returns false and does not run the completion.
    EXPECT_FALSE(nav->dismissViewControllerAnimated(false, [&] { ++dismissed; }));
    EXPECT_EQ(dismissed, 1);
}

TEST_F(NavigationTest, TheDelegateAndTheApplicationsFlags) {
    struct Delegate : UIApplicationDelegate {
        // A filled optional means the delegate answers, even when the answer is null; the plain
        // delegate returns an empty optional.
        std::optional<std::shared_ptr<UIViewController>> navigationController() override { return nav; }
        std::shared_ptr<UIViewController> nav;
    };
    EXPECT_EQ(UserInterface::delegate(), nullptr);
    UIApplicationDelegate silent;
    EXPECT_FALSE(silent.navigationController().has_value()) << "does not answer";
    EXPECT_FALSE(silent.isDeviceWithForcedViewCallbacks().has_value());

    auto delegate = std::make_shared<Delegate>();
    UserInterface::setDelegate(delegate);
    ASSERT_TRUE(UserInterface::delegate()->navigationController().has_value());
    EXPECT_EQ(*UserInterface::delegate()->navigationController(), nullptr) << "answers null";
    // The second argument sets the class name reported by className.
    delegate->nav = std::make_shared<UINavigationController>(nullptr, "MyNavigationController");
    EXPECT_EQ((*UserInterface::delegate()->navigationController())->className(), "MyNavigationController");

    EXPECT_FALSE(UserInterface::isStatusBarHidden());
    UserInterface::setStatusBarHidden(true, false);
    EXPECT_TRUE(UserInterface::isStatusBarHidden());
    UserInterface::setIdleTimerDisabled(true);
    EXPECT_TRUE(UserInterface::isIdleTimerDisabled());
    {
        // A key window that is destroyed stops being the key window, so keyWindow returns null
        // after the scope ends.
        UIWindow w(CGRect{0, 0, 1, 1});
        w.makeKeyAndVisible();
        EXPECT_EQ(UserInterface::keyWindow(), &w);
    }
    EXPECT_EQ(UserInterface::keyWindow(), nullptr) << "a destroyed window is no longer key";
}

}  // namespace

// A turn of the device turns the controller in front (the top of the
// stack, or what is presented over it) as far as it allows, with the three
// calls in order; the screens behind are not told.
TEST_F(NavigationTest, ATurnOfTheDeviceTurnsTheScreenInFront) {
    // The application object is shared, so the test first drives portrait to start from a known
    // orientation.
    Application& app = Application::shared();
    app.driveOrientation(Application::ORIENTATION_PORTRAIT);
    auto a = screen("a"), b = screen("b");
    auto nav = shownNavigation(a);
    nav->pushViewController(b, false);
    journal.take();

    app.driveOrientation(Application::ORIENTATION_LANDSCAPE_LEFT);
    // willRotate and willAnimate log the new orientation's value and didRotate the previous one;
    // only b, the top, is told, and a keeps portrait.
    EXPECT_EQ(journal.take(), "b:willRotate3 b:willAnimate3 b:didRotate1");
    EXPECT_EQ(b->interfaceOrientation(), Application::ORIENTATION_LANDSCAPE_LEFT);
    EXPECT_EQ(a->interfaceOrientation(), Application::ORIENTATION_PORTRAIT);
    // Face up and a side the screen refuses leave it where it stands.
    app.driveOrientation(Application::ORIENTATION_FACE_UP);
    // Face up does not turn the screen, and upside down is refused by
    // shouldAutorotateToInterfaceOrientation, so neither makes a call.
    app.driveOrientation(Application::ORIENTATION_PORTRAIT_UPSIDE_DOWN);
    EXPECT_EQ(journal.take(), "");

    auto c = screen("c");
    // Once c is presented over b, c is the controller in front and gets the rotation calls.
    ASSERT_TRUE(b->presentViewController(c, false));
    journal.take();
    app.driveOrientation(Application::ORIENTATION_LANDSCAPE_RIGHT);
    EXPECT_EQ(journal.take(), "c:willRotate4 c:willAnimate4 c:didRotate1");
    app.driveOrientation(Application::ORIENTATION_PORTRAIT);
    // With the window gone, these last turns have no shown controller to reach; the test only
    // checks that they return.
    window.reset();
    app.driveOrientation(Application::ORIENTATION_LANDSCAPE_LEFT);
    app.driveOrientation(Application::ORIENTATION_PORTRAIT);
}
