// The script runner on a window of the test's own: each kind of step, the
// first failing step stopping the run with its report, and scripts that
// do not read.
#include <gtest/gtest.h>

#include "app/qelphone/ScriptRunner.h"
#include "base/tests/support/TempDir.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UIKeyboard.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UITextField.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"

namespace {

// The fixture is a 320 × 568 window on white. The Go button spans (20,20)–(120,60) and posts a
// notification and counts taps. There is a text field with the placeholder "Name", a hidden
// "Later" label, and a red band from y 260 to 340.
class Script : public ::testing::Test {
protected:
    void SetUp() override {
        MainLoop::setMain(&loop);
        UIKeyboard::shared().reset();
        window = std::make_shared<UIWindow>(CGRect(0, 0, 320, 568));
        auto controller = std::make_shared<UIViewController>();
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
        auto view = controller->view();
        view->setBackgroundColor(Color{1, 1, 1, 1});

        auto go = std::make_shared<UIButton>(CGRect(20, 20, 100, 40));
        go->setTitle("Go", 0);
        // Posts first, then counts.
        go->addTarget(this, [this](UIControl*, UIEvent*) { center.post("Test-GoNotification"); ++taps; },
                      UIControlEventTouchUpInside);
        view->addSubview(go);

        field = std::make_shared<UITextField>(CGRect(20, 100, 200, 30));
        field->setPlaceholder("Name");
        view->addSubview(field);

        later = std::make_shared<UILabel>(CGRect(20, 200, 200, 30));
        later->setText("Later");
        later->setHidden(true);
        view->addSubview(later);

        auto red = std::make_shared<UIView>(CGRect(0, 260, 320, 80));
        red->setBackgroundColor(Color{1, 0, 0, 1});
        view->addSubview(red);

        // Records every device action and accepts only "background"; screenshots go into dir.
        runner = std::make_unique<ScriptRunner>(
            *window, loop, center,
            [this](const std::string& action) {
                actions.push_back(action);
                return action == "background";
            },
            dir.str());
    }
    void TearDown() override {
        // The runner goes first, before the keyboard, the interface and the main loop it uses are
        // reset.
        runner.reset();
        UIKeyboard::shared().reset();
        UserInterface::reset();
        MainLoop::setMain(nullptr);
    }

    // The script must parse; the return value is runAll's code.
    int run(const std::string& json, std::string& report) {
        std::vector<ScriptStep> steps;
        std::string error;
        EXPECT_TRUE(ScriptStep::parseScript(json, steps, error)) << error;
        return runner->runAll(steps, report);
    }

    MainLoop loop{MainLoop::Clock::REAL};
    NotificationCenter center;
    TempDir dir;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UITextField> field;
    std::shared_ptr<UILabel> later;
    std::unique_ptr<ScriptRunner> runner;
    std::vector<std::string> actions;
    int taps = 0;
};

TEST_F(Script, EveryKindOfStepPasses) {
    // The label appears only after 200 ms of loop time, so the text wait must pump the loop to see
    // it.
    loop.after(200, [this] { later->setHidden(false); });
    std::string report;
    // [70, 40] lies inside Go, so it posts a second notification. Typing "Ann", one delete, then
    // "a" leaves "Ana". Point (160,300) is in the red band; (160,150) is white and fails to match
    // red at the default tolerance.
    const int code = run(R"([
        {"tap": {"text": "Go"}},
        {"wait": {"notification": "Test-GoNotification", "timeout": 2}},
        {"tap": [70, 40]},
        {"wait": {"notification": "Test-GoNotification", "timeout": 2}},
        {"tap": {"text": "Name"}},
        {"type": "Ann"},
        {"key": "delete"},
        {"type": "a"},
        {"wait": {"text": "Later", "timeout": 5}},
        {"wait": {"seconds": 0.05}},
        {"device": "background"},
        {"probe": {"x": 160, "y": 300, "color": "#ff0000", "tolerance": 10}},
        {"probe": {"x": 160, "y": 150, "not": "#ff0000"}},
        {"screenshot": "shot.png"}
    ])", report);
    EXPECT_EQ(code, 0) << report;
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(field->text(), "Ana");
    EXPECT_EQ(actions, std::vector<std::string>{"background"});
    std::shared_ptr<UIImage> shot = UIImage::imageWithContentsOfFile(dir / "shot.png");
    ASSERT_TRUE(shot);
    // 640 pixels is 320 points at scale 2, so pixel (320,600) is point (160,300) in the red band:
    // RGBA 0xff0000ff.
    EXPECT_EQ(shot->pixelWidth(), 640);
    EXPECT_EQ(shot->pixelRGBA(320, 600), 0xff0000ffu);
}

TEST_F(Script, TheFirstFailingStepEndsTheRunWithItsReport) {
    struct Case {
        const char* script;
        const char* report;  // the start of the report
    } cases[] = {
        {R"([{"tap": {"text": "Go"}}, {"tap": {"text": "Stop"}}, {"tap": {"text": "Go"}}])",
         "step 2: {\"tap\":{\"text\":\"Stop\"}}: no \"Stop\" on screen"},
        // A notification counts once: the second wait has nothing new.
        {R"([{"tap": {"text": "Go"}}, {"wait": {"notification": "Test-GoNotification", "timeout": 1}},
            {"wait": {"notification": "Test-GoNotification", "timeout": 0.2}}])",
         "step 3: "},
        {R"([{"wait": {"text": "Later", "timeout": 0.25}}])", "step 1: {\"wait\":{\"text\":\"Later\",\"timeout\":0.25}}: timed out"},
        {R"([{"type": "x"}])", "step 1: {\"type\":\"x\"}: the keyboard is not up"},
        {R"([{"device": "rotate"}])", "step 1: {\"device\":\"rotate\"}: unknown device action"},
        {R"([{"probe": {"x": 160, "y": 300, "color": "#00ff00"}}])", "step 1: {\"probe\":{\"x\":160,\"y\":300,\"color\":\"#00ff00\"}}: the pixel is #ff0000"},
        {R"([{"probe": {"x": 400, "y": 10, "color": "#ffffff"}}])", "step 1: "},
        {R"([{"screenshot": "/nonexistent/dir/shot.png"}])", "step 1: "},
    };
    for (const Case& c : cases) {
        // taps is reset for each case.
        taps = 0;
        std::string report;
        EXPECT_EQ(run(c.script, report), 1) << c.script;
        EXPECT_EQ(report.rfind(c.report, 0), 0u) << report;
    }
    // The failing step stopped the first script before its third step.
    std::string report;
    run(cases[0].script, report);
    // One tap after rerunning the first script proves its third step never ran.
    EXPECT_EQ(taps, 1);
}

TEST_F(Script, ScriptsThatDoNotRead) {
    // In order: no text, an object instead of a list, a non-object step, a tap with one
    // coordinate, an empty tap text, an unknown key, an empty wait, a negative time-out, a probe
    // with no colour, a colour not in #rrggbb form, two kinds in one step, and an unknown kind.
    const char* bad[] = {
        "", "{}", "[1]", R"([{"tap": [1]}])", R"([{"tap": {"text": ""}}])", R"([{"key": "escape"}])",
        R"([{"wait": {}}])", R"([{"wait": {"text": "x", "timeout": -1}}])", R"([{"probe": {"x": 1, "y": 1}}])",
        R"([{"probe": {"x": 1, "y": 1, "color": "red"}}])", R"([{"tap": [1, 2], "type": "x"}])",
        R"([{"jump": 1}])",
    };
    for (const char* text : bad) {
        std::vector<ScriptStep> steps;
        std::string error;
        EXPECT_FALSE(ScriptStep::parseScript(text, steps, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
