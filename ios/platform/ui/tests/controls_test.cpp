// Controls and input: hit-testing, target-action per control event, touch
// phases and tap counts along the responder chain, labels that shrink to
// fit, images from the resource folder and the renderer's dirty flag.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/platform/OsInfo.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UIImageView.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIViewController.h"
#include "ios/platform/ui/UIWindow.h"

namespace {

class ControlsTest : public ::testing::Test {
protected:
    // Each test gets a virtual-clock main loop installed as main, and a 320 by 480 window. The
    // destructor undoes both in reverse order: window first, then the main loop.
    ControlsTest() {
        MainLoop::setMain(&loop);
        window = std::make_shared<UIWindow>(CGRect{0, 0, 320, 480});
    }
    ~ControlsTest() override {
        window.reset();
        MainLoop::setMain(nullptr);
    }
    // Makes a plain view with the given frame and adds it to parent; parent keeps it.
    std::shared_ptr<UIView> add(UIView* parent, const CGRect& frame) {
        auto v = std::make_shared<UIView>(frame);
        parent->addSubview(v);
        return v;
    }
    // A virtual clock, so the gaps between gestures are set by runFor rather than by real time.
    MainLoop loop{MainLoop::Clock::VIRTUAL};
    std::shared_ptr<UIWindow> window;
};

// Records what reaches it, and optionally keeps it.
struct Recorder : UIView {
    // Logs "phase:changed/all", e.g. "began:1/1". taps gathers each changed touch's tap count.
    // last is one touch's location in this view, or the zero point for an empty set.
    explicit Recorder(const CGRect& f) : UIView(f, "Recorder") {}
    void touchesBegan(const UITouchSet& t, UIEvent* e) override { note("began", t, e); }
    void touchesMoved(const UITouchSet& t, UIEvent* e) override { note("moved", t, e); }
    void touchesEnded(const UITouchSet& t, UIEvent* e) override { note("ended", t, e); }
    void touchesCancelled(const UITouchSet& t, UIEvent* e) override { note("cancelled", t, e); }
    void note(const std::string& what, const UITouchSet& t, UIEvent* e) {
        log.push_back(what + ":" + std::to_string(t.count()) + "/" + std::to_string(e->allTouches().count()));
        for (auto& touch : t) taps.push_back(touch->tapCount());
        last = t.anyObject() ? t.anyObject()->locationInView(this) : CGPoint{};
    }
    std::vector<std::string> log;
    std::vector<unsigned> taps;
    CGPoint last;
};

TEST_F(ControlsTest, HitTestingSkipsHiddenTransparentAndNonInteractiveSubtrees) {
    struct Case {
        const char* what;
        void (*change)(UIView& container, UIView& child);
        const char* expected;  // "child", "container" or "window"
    };
    // Each case changes the container or the child, then names which view the hit test should
    // return.
    const Case cases[] = {
        {"plain", [](UIView&, UIView&) {}, "child"},
        {"hidden child", [](UIView&, UIView& c) { c.setHidden(true); }, "container"},
        {"alpha 0 child", [](UIView&, UIView& c) { c.setAlpha(0); }, "container"},
        {"nearly transparent child", [](UIView&, UIView& c) { c.setAlpha(0.005); }, "container"},
        {"faint but visible child", [](UIView&, UIView& c) { c.setAlpha(0.02); }, "child"},
        {"child without interaction", [](UIView&, UIView& c) { c.setUserInteractionEnabled(false); }, "container"},
        {"container without interaction", [](UIView& p, UIView&) { p.setUserInteractionEnabled(false); }, "window"},
        {"hidden container", [](UIView& p, UIView&) { p.setHidden(true); }, "window"},
        {"alpha 0 container", [](UIView& p, UIView&) { p.setAlpha(0); }, "window"},
        // The part of the child outside its container is out of reach.
        {"child sticking out", [](UIView&, UIView& c) { c.setFrame({80, 80, 60, 60}); }, "window"},
    };
    for (const Case& c : cases) {
        // The container covers window (100, 100) to (200, 200) and the child (110, 110) to (160,
        // 160), so (120, 120) is in both. A child moved to (80, 80, 60, 60) spans (180, 180) to
        // (240, 240); (205, 205) is in it but outside the container, so the hit falls to the
        // window.
        auto container = add(window.get(), {100, 100, 100, 100});
        auto child = add(container.get(), {10, 10, 50, 50});
        c.change(*container, *child);
        // (190, 190) lies in the child only when it sticks out; (120, 120)
        // otherwise.
        CGPoint p = std::string(c.what) == "child sticking out" ? CGPoint{205, 205} : CGPoint{120, 120};
        UITouchInjector injector(window.get());
        UIView* hit = injector.hitTest(p);
        // The result is named so a failing case prints which view it got.
        const char* got = hit == child.get() ? "child" : hit == container.get() ? "container" : hit == window.get() ? "window" : "none";
        EXPECT_STREQ(got, c.expected) << c.what;
        // Each case's container is removed, so the next case starts from an empty window.
        container->removeFromSuperview();
    }
    // Labels and image views let touches through to what is under them.
    auto under = add(window.get(), {0, 0, 100, 100});
    under->addSubview(std::make_shared<UILabel>(CGRect{0, 0, 100, 50}));
    under->addSubview(std::make_shared<UIImageView>(CGRect{0, 50, 100, 50}, nullptr));
    UITouchInjector injector(window.get());
    // The label and the image view are not hit, so both points return their superview. (400, 10)
    // is past the 320-point width, so the result is null.
    EXPECT_EQ(injector.hitTest({10, 10}), under.get());
    EXPECT_EQ(injector.hitTest({10, 60}), under.get());
    EXPECT_EQ(injector.hitTest({400, 10}), nullptr) << "outside the window";
}

TEST_F(ControlsTest, ControlSendsEachControlEventToItsTargets) {
    auto parent = std::make_shared<Recorder>(CGRect{0, 0, 320, 480});
    window->addSubview(parent);
    auto button = std::make_shared<UIButton>(CGRect{100, 100, 50, 50});
    parent->addSubview(button);
    std::vector<std::string> got;
    struct Named {
        UIControlEvents event;
        const char* name;
    };
    // Ten control events, each registered with its own closure under the same owner.
    const Named events[] = {{UIControlEventTouchDown, "down"},           {UIControlEventTouchDownRepeat, "repeat"},
                            {UIControlEventTouchDragInside, "in"},       {UIControlEventTouchDragOutside, "out"},
                            {UIControlEventTouchDragEnter, "enter"},     {UIControlEventTouchDragExit, "exit"},
                            {UIControlEventTouchUpInside, "upInside"},   {UIControlEventTouchUpOutside, "upOutside"},
                            {UIControlEventTouchCancel, "cancel"},       {UIControlEventValueChanged, "changed"}};
    int owner = 0;
    for (const Named& n : events)
        button->addTarget(&owner, [&got, name = n.name](UIControl* sender, UIEvent*) {
            got.push_back(name);
            EXPECT_NE(sender, nullptr);
        }, n.event);
    UITouchInjector in(window.get());

    // A tap inside; highlighted only while the finger is down.
    int id = in.begin({120, 120});
    // begin returns the touch's id. Highlight and tracking hold only between begin and end.
    EXPECT_TRUE(button->isHighlighted());
    EXPECT_TRUE(button->isTracking());
    in.end(id);
    EXPECT_FALSE(button->isHighlighted());
    EXPECT_EQ(got, (std::vector<std::string>{"down", "upInside"}));
    got.clear();

    // The highlighted state's image shows only while the finger is down.
    const uint8_t px[] = {1, 2, 3, 255};
    // The same pixels go into two images, so the test tells them apart by identity, not content.
    auto normalImage = UIImage::imageWithRGBA(1, 1, px), pressedImage = UIImage::imageWithRGBA(1, 1, px);
    button->setImage(normalImage, UIControlStateNormal);
    button->setImage(pressedImage, UIControlStateHighlighted);
    // A second between gestures keeps the next touch from counting as a repeat of the last.
    loop.runFor(1000);
    id = in.begin({120, 120});
    EXPECT_EQ(button->currentImage(), pressedImage);
    in.end(id);
    EXPECT_EQ(button->currentImage(), normalImage);
    button->setEnabled(false);
    EXPECT_EQ(button->currentImage(), normalImage) << "no disabled image: the normal one";
    button->setEnabled(true);

    // Out and back in, lifted outside.
    got.clear();
    loop.runFor(1000);
    id = in.begin({120, 120});
    // The button spans 100 to 150. A move to 125 stays inside and sends "in". A move to 200
    // crosses out and sends "out" then "exit". Back to 130 sends "in" then "enter". A move to 300
    // sends "out" then "exit", and lifting there sends "upOutside".
    in.move(id, {125, 125});
    in.move(id, {200, 200});
    EXPECT_FALSE(button->isHighlighted());
    in.move(id, {130, 130});
    in.move(id, {300, 300});
    in.end(id);
    EXPECT_EQ(got, (std::vector<std::string>{"down", "in", "out", "exit", "in", "enter", "out", "exit", "upOutside"}));

    // Cancelled; then a second tap at once counts as a repeat.
    got.clear();
    loop.runFor(1000);
    // The touch is begun and cancelled at once, giving down then cancel.
    in.cancel({in.begin({120, 120})});
    EXPECT_EQ(got, (std::vector<std::string>{"down", "cancel"}));
    got.clear();
    loop.runFor(1000);
    // A double tap: the second touch sends down, then repeat, then upInside.
    in.tap({120, 120}, 2);
    EXPECT_EQ(got, (std::vector<std::string>{"down", "upInside", "down", "repeat", "upInside"}));

    // Value changed is sent by the control's owner, with no event.
    got.clear();
    // Sent by the owner with no touch, so only the value-changed closure runs. The parent has
    // logged nothing, since the enabled button kept every touch.
    button->sendActionsForControlEvents(UIControlEventValueChanged);
    EXPECT_EQ(got, std::vector<std::string>{"changed"});
    EXPECT_TRUE(parent->log.empty()) << "an enabled control keeps its touches";

    // Disabled: nothing sent, the touches go on to the superview.
    got.clear();
    // While disabled, the button sends no actions and the touches go on to the parent, which logs
    // one began and one ended. The button's state is exactly the disabled flag.
    loop.runFor(1000);
    button->setEnabled(false);
    in.tap({120, 120});
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(parent->log, (std::vector<std::string>{"began:1/1", "ended:1/1"}));
    EXPECT_EQ(button->state(), unsigned(UIControlStateDisabled));

    // Removed targets get nothing; the rest still do.
    button->setEnabled(true);
    // Removing two events for the owner leaves the others registered. A plain tap sends only down
    // and upInside, so it now sends nothing. A null target with every event then clears all
    // registrations, as allControlEvents returning 0 shows.
    button->removeTarget(&owner, UIControlEventTouchDown | UIControlEventTouchUpInside);
    EXPECT_EQ(button->allControlEvents() & (UIControlEventTouchDown | UIControlEventTouchUpInside), 0u);
    got.clear();
    loop.runFor(1000);
    in.tap({120, 120});
    EXPECT_TRUE(got.empty());
    button->removeTarget(nullptr, UIControlEventAllEvents);
    EXPECT_EQ(button->allControlEvents(), 0u);
}

// A controller that keeps what reaches it.
struct RecordingController : UIViewController {
    // Logs entries like "began:1/1 tap1". phases gets the phase of every touch in the event, not
    // only the changed ones.
    RecordingController() : UIViewController("RecordingController") {}
    void touchesBegan(const UITouchSet& t, UIEvent* e) override { note("began", t, e); }
    void touchesMoved(const UITouchSet& t, UIEvent* e) override { note("moved", t, e); }
    void touchesEnded(const UITouchSet& t, UIEvent* e) override { note("ended", t, e); }
    void note(const std::string& what, const UITouchSet& t, UIEvent* e) {
        std::string entry = what + ":" + std::to_string(t.count()) + "/" + std::to_string(e->allTouches().count());
        for (auto& touch : t) entry += " tap" + std::to_string(touch->tapCount());
        log.push_back(entry);
        location = t.anyObject()->locationInView(view().get());
        for (auto& touch : e->allTouches()) phases.push_back(touch->phase());
    }
    std::vector<std::string> log;
    std::vector<UITouchPhase> phases;
    CGPoint location;
};

TEST_F(ControlsTest, TouchesReachTheControllerWithPhasesAndTapCounts) {
    auto controller = std::make_shared<RecordingController>();
    // Setting the root loads the controller's view into the window; its frame is then set to the
    // full window.
    window->setRootViewController(controller);
    controller->view()->setFrame({0, 0, 320, 480});
    // A plain view in the controller's view: its touches go up the chain.
    auto plain = add(controller->view().get(), {50, 50, 100, 100});
    // The taps land on the plain view, which does not handle them, so they travel up to the
    // controller.
    UITouchInjector in(window.get());

    // A triple tap gives each touch the next tap count: 1, 2, then 3.
    in.tap({60, 70}, 3);
    EXPECT_EQ(controller->log, (std::vector<std::string>{"began:1/1 tap1", "ended:1/1 tap1", "began:1/1 tap2",
                                                         "ended:1/1 tap2", "began:1/1 tap3", "ended:1/1 tap3"}));
    // The view sits at the window's origin, so its coordinates match the window's.
    EXPECT_EQ(controller->location, (CGPoint{60, 70})) << "in the controller's view";

    struct Case {
        const char* what;
        int64_t waitMs;
        CGPoint at;
        unsigned expected;
    };
    // Each case follows a tap at (60, 70) with tap count 1.
    const Case cases[] = {
        {"quick, same place", 100, {62, 72}, 2},
        {"quick, near", 300, {90, 70}, 2},
        {"too late", 400, {60, 70}, 1},
        {"too far", 100, {150, 70}, 1},
    };
    // The cases bound the multi-tap limits. A second tap counts at 300 ms but not at 400 ms. It
    // counts 30 points away but not 90 points away.
    for (const Case& c : cases) {
        // A second of rest first, so each case's opening tap starts a fresh count of 1.
        loop.runFor(1000);
        in.tap({60, 70});
        loop.runFor(c.waitMs);
        controller->log.clear();
        in.tap(c.at);
        ASSERT_EQ(controller->log.size(), 2u) << c.what;
        EXPECT_EQ(controller->log[0], "began:1/1 tap" + std::to_string(c.expected)) << c.what;
    }

    // A drag is no tap for the touch after it.
    loop.runFor(1000);
    // The drag ends where the next tap lands, yet that tap still counts 1.
    in.drag({60, 70}, {60, 120});
    controller->log.clear();
    in.tap({60, 120});
    EXPECT_EQ(controller->log.front(), "began:1/1 tap1");

    // Two fingers: one began event with both, a move of one shows the
    // other stationary, each lift its own ended event.
    loop.runFor(1000);
    // Two fingers begin in one call; ids[0] and ids[1] name them.
    controller->log.clear();
    controller->phases.clear();
    auto ids = in.begin({{20, 300}, {200, 300}});
    in.move(ids[1], {210, 310});
    // The began event carries both touches as began. Moving ids[1] sends an event in which ids[0]
    // is stationary and ids[1] moved.
    EXPECT_EQ(controller->phases,
              (std::vector<UITouchPhase>{UITouchPhaseBegan, UITouchPhaseBegan, UITouchPhaseStationary, UITouchPhaseMoved}));
    in.end(ids[0]);
    in.end(ids[1]);
    // "moved:1/2" is one changed touch out of two. Each lift is its own ended event, and the last
    // reads 1/1 because only one finger remains.
    EXPECT_EQ(controller->log, (std::vector<std::string>{"began:2/2 tap1 tap1", "moved:1/2 tap1", "ended:1/2 tap1",
                                                         "ended:1/1 tap1"}));
    EXPECT_EQ(in.touchesDown(), 0u);
    (void)plain;
}

TEST_F(ControlsTest, AViewWithoutMultipleTouchTakesOneFingerAtATime) {
    auto single = std::make_shared<Recorder>(CGRect{0, 0, 160, 480});
    auto multi = std::make_shared<Recorder>(CGRect{160, 0, 160, 480});
    // Only the left half refuses multiple touches; the right half keeps the default.
    single->setMultipleTouchEnabled(false);
    window->addSubview(single);
    window->addSubview(multi);
    UITouchInjector in(window.get());
    auto began = [](const Recorder& r) {
        // Keeps just the "began:N" part of each began entry, N being how many touches changed.
        std::vector<std::string> b;
        for (const auto& e : r.log)
            if (e.rfind("began", 0) == 0) b.push_back(e.substr(0, e.find('/')));
        return b;
    };

    // Two fingers in one event, then a third while they are down.
    auto ids = in.begin({{10, 10}, {20, 20}, {170, 10}, {180, 20}});
    // Four fingers begin together, two on each half, then a fifth lands on the left. The
    // single-touch view gets one finger only, and it also skips the late one while its first is
    // still down; the other view gets both of its fingers in one event.
    in.begin({30, 30});
    EXPECT_EQ(began(*single), (std::vector<std::string>{"began:1"})) << "only the first finger";
    EXPECT_EQ(began(*multi), (std::vector<std::string>{"began:2"}));

    // Once its finger is up the view takes the next one.
    in.cancel();
    // cancel with no ids ends every finger still down, freeing the single-touch view for the next
    // tap.
    single->log.clear();
    in.tap({40, 40});
    EXPECT_EQ(began(*single), (std::vector<std::string>{"began:1"}));
    (void)ids;
}

TEST_F(ControlsTest, PhaseObserverSeesTouchesBeforeTheResponders) {
    auto rec = std::make_shared<Recorder>(CGRect{0, 0, 100, 100});
    window->addSubview(rec);
    std::vector<std::string> order;
    // Set for the first tap only: the observer sees that tap's began and ended, each with one
    // touch. Cleared before the second tap, which reaches only the recorder; the recorder logs
    // four entries over both taps.
    UITouchInjector::setPhaseObserver([&](UITouchPhase phase, const UITouchSet& changed, UIEvent*) {
        order.push_back("observer" + std::to_string(phase) + ":" + std::to_string(changed.count()));
    });
    UITouchInjector in(window.get());
    in.tap({10, 10});
    UITouchInjector::setPhaseObserver(nullptr);
    in.tap({10, 10});
    EXPECT_EQ(order, (std::vector<std::string>{"observer0:1", "observer3:1"}));
    EXPECT_EQ(rec->log.size(), 4u);
}

TEST_F(ControlsTest, LabelShrinksToFitDownToItsMinimum) {
    UIFont helvetica("Helvetica", 18);
    // Helvetica names map to DejaVu Sans, and a "-Bold" suffix gives a bold face.
    EXPECT_EQ(helvetica.family(), "DejaVu Sans");
    EXPECT_FALSE(helvetica.isBold());
    EXPECT_TRUE(UIFont("Helvetica-Bold", 18).isBold());
    // A condensed display face stands in for one: narrower than DejaVu Sans.
    EXPECT_EQ(UIFont("LeagueGothic", 18).family(), "Bebas Neue");
    // The condensed face must be under 70 percent of DejaVu Sans's width for the same text.
    EXPECT_LT(UIFont("LeagueGothic", 18).widthOfText("VIEW MORE LANGUAGES"),
              0.7 * helvetica.widthOfText("VIEW MORE LANGUAGES"));
    EXPECT_GT(helvetica.widthOfText("Connected"), 0);
    // Width scales with size: at 36 points it is twice the 18-point width, within 2 points.
    EXPECT_NEAR(UIFont("Helvetica", 36).widthOfText("Connected"), 2 * helvetica.widthOfText("Connected"), 2);

    UILabel label(CGRect{0, 0, 100, 30});
    label.setFont(helvetica);
    label.setMinimumFontSize(10);
    label.setAdjustsFontSizeToFitWidth(true);

    label.setText("Hi");
    EXPECT_EQ(label.fittedFontSize(), 18) << "a text that fits keeps its size";
    EXPECT_EQ(label.displayedText(), "Hi");

    label.setText("Call on hold");  // wider than 100 points at 18
    ASSERT_GT(helvetica.widthOfText("Call on hold"), 100);
    // The fitted size is the largest size at or above the minimum that fits 100 points; s fits and
    // s + 0.1 does not.
    double s = label.fittedFontSize();
    EXPECT_LT(s, 18);
    EXPECT_GE(s, 10);
    EXPECT_LE(helvetica.fontWithSize(s).widthOfText("Call on hold"), 100);
    EXPECT_GT(helvetica.fontWithSize(s + 0.1).widthOfText("Call on hold"), 100) << "the largest size that fits";
    EXPECT_EQ(label.displayedText(), "Call on hold");

    label.setText("A notification text far too long for a hundred points");
    // Too long even at the minimum, so the size stays 10 and the text is cut to fit 100 points.
    EXPECT_EQ(label.fittedFontSize(), 10) << "never below the minimum";
    std::string shown = label.displayedText();
    EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6") << "cut at the end";
    EXPECT_LE(UIFont("Helvetica", 10).widthOfText(shown), 100);

    label.setAdjustsFontSizeToFitWidth(false);
    // With fitting off, the size stays at 18 and the too-wide text is cut instead of shrunk.
    EXPECT_EQ(label.fittedFontSize(), 18);
    label.setText("Call on hold");
    EXPECT_NE(label.displayedText(), "Call on hold");
}

TEST_F(ControlsTest, InCallImagesComeFromTheResourceFolderAtBothScales) {
    // The resource folder comes from a build-time macro. It is cleared at the end so later tests
    // start without one.
    OsInfo::setResourceFolder(VORLIX_PROJECT_APPDATA);
    const char* names[] = {"incall_0", "incall_5", "incall_9", "incall_hash", "incall_asterisk",
                           "incall_dpad_arrow_left", "incall_dpad_arrow_right", "incall_dpad_arrow_up",
                           "incall_dpad_arrow_down", "incall_dpad_focus_in", "incall_dpad_focus_out",
                           "incall_dpad_zoom_in", "incall_dpad_zoom_out", "incall_drop", "incall_fecc",
                           "incall_keypad", "incall_mic_on", "incall_mic_off", "incall_videoout_on",
                           "incall_videoout_off", "incall_pip_on", "incall_pip_off", "incall_switch_h239"};
    for (const char* name : names) {
        std::string path = UIImage::pathForResource(std::string("appdata/media/") + name, "png");
        ASSERT_FALSE(path.empty()) << name;
        // The file of scale 1 itself, whatever the screen's scale.
        cairo_surface_t* one = cairo_image_surface_create_from_png(path.c_str());
        // Read straight from the PNG with cairo, so the scale-1 file's 50 by 50 pixels are checked
        // whatever the screen scale.
        EXPECT_EQ(cairo_image_surface_get_width(one), 50) << name;
        EXPECT_EQ(cairo_image_surface_get_height(one), 50) << name;
        cairo_surface_destroy(one);
        // The "@2x" file is found by swapping the ".png" suffix. It has 100 pixels across but a
        // size of 50 points.
        auto two = UIImage::imageWithContentsOfFile(path.substr(0, path.size() - 4) + "@2x.png");
        ASSERT_TRUE(two) << name;
        EXPECT_EQ(two->pixelWidth(), 100) << name;
        EXPECT_EQ(two->size(), (CGSize{50, 50})) << name;
        // The corner is clear for the button's colour; the middle row has ink.
        EXPECT_EQ(two->pixelRGBA(0, 0) & 0xff, 0u) << name;
        // pixelRGBA packs red, green, blue and alpha from high byte to low, so the low byte is
        // alpha. The corner must be transparent. Over the middle row and column, 200 samples, more
        // than 4 must have alpha above 0x80.
        int ink = 0;
        for (int x = 0; x < 100; ++x) ink += (two->pixelRGBA(x, 50) & 0xff) > 0x80;
        for (int y = 0; y < 100; ++y) ink += (two->pixelRGBA(50, y) & 0xff) > 0x80;
        EXPECT_GT(ink, 4) << name;
    }
    // The screen's scale picks the file.
    auto img = UIImage::imageNamed("appdata/media/incall_drop");
    // imageNamed picks the "@2x" file exactly when the screen scale is 2 or more, and reports a
    // size of 50 points either way.
    ASSERT_TRUE(img);
    EXPECT_EQ(img->size(), (CGSize{50, 50}));
    EXPECT_EQ(img->scale() == 2, Application::shared().screenScale() >= 2);

    // Names that would leave the folder are refused.
    for (const char* bad : {"../appdata/media/incall_0", "appdata/../../etc/passwd", "/etc/passwd", ""})
        EXPECT_EQ(UIImage::pathForResource(bad, "png"), "") << bad;
    // Names that leave the folder, absolute paths, an empty name and a missing file all give an
    // empty path; imageNamed then gives null.
    EXPECT_EQ(UIImage::pathForResource("appdata/media/no_such_image", "png"), "");
    EXPECT_EQ(UIImage::imageNamed("appdata/media/no_such_image"), nullptr);
    OsInfo::setResourceFolder("");
}

TEST_F(ControlsTest, DirtyFlagFollowsChangesAnimationsAndRenders) {
    auto label = std::make_shared<UILabel>(CGRect{10, 10, 100, 30});
    label->setText("A");
    window->addSubview(label);
    auto extra = std::make_shared<UIView>(CGRect{0, 0, 5, 5});
    // Renders the window at scale 1.
    UIRenderer renderer(window.get(), 1);
    // Dirty until the first render; image() clears the flag.
    EXPECT_TRUE(renderer.isDirty()) << "never rendered";
    renderer.image();
    EXPECT_FALSE(renderer.isDirty());

    struct Case {
        const char* what;
        std::function<void()> change;
        bool dirty;
    };
    // Each case makes one change, checks the flag, then renders so the next case starts clean.
    // Setting the same text and reading values leave the flag clear; every other change sets it.
    const Case cases[] = {
        {"same text", [&] { label->setText("A"); }, false},
        {"reading", [&] { (void)label->frame(); (void)label->fittedFontSize(); }, false},
        {"new text", [&] { label->setText("B"); }, true},
        {"alpha", [&] { label->setAlpha(0.5); }, true},
        {"hidden", [&] { label->setHidden(true); }, true},
        {"frame", [&] { label->setFrame({20, 20, 100, 30}); }, true},
        {"layer border", [&] { label->layer().setBorderWidth(2); }, true},
        {"subview added", [&] { window->addSubview(extra); }, true},
        {"subview removed", [&] { extra->removeFromSuperview(); }, true},
        {"custom drawing asked", [&] { label->setNeedsDisplay(); }, true},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(renderer.isDirty(), c.dirty) << c.what;
        renderer.image();
    }

    // Dirty while an animation runs, clean once it is over and drawn.
    UIView::animateWithDuration(0.5, [&] { label->setAlpha(1); });
    // A 0.5 s fade: after 200 ms it is still running and dirty. After 400 ms more, 600 ms in all,
    // it is over, and one render clears the flag.
    renderer.image();
    loop.runFor(200);
    EXPECT_TRUE(renderer.isDirty()) << "mid-animation";
    loop.runFor(400);
    renderer.image();
    EXPECT_FALSE(renderer.isDirty());

    // An image the caller holds is not drawn over by the next render.
    auto before = renderer.image();
    // Pixel (1, 1) shows the window's background. The first image keeps opaque black after the
    // background turns red, so each render returns its own image.
    window->setBackgroundColor(Color{1, 0, 0, 1});
    auto after = renderer.image();
    EXPECT_EQ(before->pixelRGBA(1, 1), 0x000000ffu);
    EXPECT_EQ(after->pixelRGBA(1, 1), 0xff0000ffu);
}

}  // namespace
