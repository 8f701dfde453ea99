#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/platform/AppValue.h"
#include "ios/platform/ui/Geometry.h"

class Application;
class MainLoop;
class NotificationCenter;
class UIWindow;

// One step of a script, read from its JSON object:
//   {"tap": [x, y]}  {"tap": {"text": "Sign In"}}   a tap in window points
//   {"type": "text"}  {"key": "return" | "delete"}  the software keyboard
//   {"wait": {"notification": NAME, "timeout": s}}  a controller notification
//   {"wait": {"text": TEXT, "timeout": s}}           a text shown on screen
//   {"wait": {"seconds": s}}                          time passing
//   {"device": ACTION}                                see DeviceActions
//   {"screenshot": FILE}                              the screen as PNG
//   {"probe": {"x": X, "y": Y, "color": "#rrggbb", "tolerance": N}}
//   {"probe": {"x": X, "y": Y, "not": "#rrggbb", "tolerance": N}}
// Probe points are in window points; each channel may differ by tolerance.
// A probe with "timeout" (seconds) waits for the screen to match.
struct ScriptStep {
    enum Kind { TAP, TYPE, KEY, WAIT_NOTIFICATION, WAIT_TEXT, WAIT_TIME, DEVICE, SCREENSHOT, PROBE };
    static constexpr double kDefaultTimeoutSeconds = 10;
    static constexpr int kDefaultTolerance = 40;

    Kind kind = TAP;
    CGPoint point;       // TAP at a point, PROBE
    std::string text;    // TAP on a text, TYPE, KEY, WAIT_*, DEVICE, SCREENSHOT
    double seconds = kDefaultTimeoutSeconds;  // WAIT_*: time-out or time
    uint32_t color = 0;  // PROBE: 0xRRGGBB
    bool negate = false; // PROBE: the pixel must not be the colour
    int tolerance = kDefaultTolerance;
    std::string source;  // the step's JSON, for the report

    // False with a message for a step that does not read.
    static bool parse(const AppValue& value, ScriptStep& step, std::string& error);
    // A script: a JSON list of steps.
    static bool parseScript(const std::string& json, std::vector<ScriptStep>& steps, std::string& error);
};

// Runs steps against the window on the main loop (the caller's thread is
// the main thread): waits pump the loop until their condition holds or
// their time-out passes. Relative screenshot paths are under the folder
// given.
class ScriptRunner {
public:
    // A device action by name; false for an unknown name.
    using DeviceAction = std::function<bool(const std::string& action)>;

    ScriptRunner(UIWindow& window, MainLoop& loop, NotificationCenter& center, DeviceAction device,
                 std::string screenshotFolder = ".");
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // Runs one step; false with the reason when it failed.
    bool run(const ScriptStep& step, std::string& error);
    // Runs the steps in order and stops at the first that fails: 0 when
    // every step passed, else 1 with "step N: <json>: <reason>" in report.
    int runAll(const std::vector<ScriptStep>& steps, std::string& report);
    // Ends the step under way and every later one ("stopped"): a signal
    // must not wait for a wait step's time-out. Main thread.
    void stop();
    bool isStopped() const;

    // The view whose text (label, button title, text field text or
    // placeholder) is text, shown and on screen, in window points; false
    // when none is.
    bool findText(const std::string& text, CGPoint& centre) const;

private:
    bool probe(const ScriptStep& step, std::string& error) const;

    struct State;
    std::unique_ptr<State> m_state;
};
