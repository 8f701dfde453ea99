/*
 * Runs scripted steps against the live window. ScriptStep::parse turns each one-key JSON object
 * into a step. ScriptRunner plays the steps by injecting touches and keyboard input, pumping the
 * main loop while it waits for notifications, on-screen text or a pixel colour, and rendering the
 * window for screenshots and probes. State records the names of notifications as they are posted
 * from construction on, so a wait can match one that came before it began. runAll stops at the
 * first failed step, or once stop() was called, and reports that step's number and source.
 */
#include "app/qelphone/ScriptRunner.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>

#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UIButton.h"
#include "ios/platform/ui/UIImage.h"
#include "ios/platform/ui/UIKeyboard.h"
#include "ios/platform/ui/UILabel.h"
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UITextField.h"
#include "ios/platform/ui/UITouchInjector.h"
#include "ios/platform/ui/UIWindow.h"

namespace {

// Exactly '#' and six more characters; strtoul reads them as hex and *end rejects any non-hex
// character, so "#ff8000" gives 0xff8000.
bool parseColor(const std::string& text, uint32_t& out) {
    if (text.size() != 7 || text[0] != '#') return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str() + 1, &end, 16);
    if (*end) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Accepts [x, y] or an object with numeric x and y; a probe passes its whole object, so its point
// is read the second way.
bool readPoint(const AppValue& v, CGPoint& p) {
    if (v.isArray() && v.asArray().size() == 2 && v.asArray()[0].isNumber() && v.asArray()[1].isNumber()) {
        p = CGPoint{v.asArray()[0].asDouble(), v.asArray()[1].asDouble()};
        return true;
    }
    if (v.isObject() && v.has("x") && v.has("y") && v["x"].isNumber() && v["y"].isNumber()) {
        p = CGPoint{v["x"].asDouble(), v["y"].asDouble()};
        return true;
    }
    return false;
}

// The texts a view shows a person.
std::vector<std::string> textsOf(const UIView& view) {
    // A button shows its title for state 0. A text field offers both its text and its placeholder,
    // so an empty field can be found by its placeholder.
    if (auto* label = dynamic_cast<const UILabel*>(&view)) return {label->text()};
    if (auto* button = dynamic_cast<const UIButton*>(&view)) {
        if (auto title = button->titleForState(0)) return {*title};
        return {};
    }
    if (auto* field = dynamic_cast<const UITextField*>(&view)) return {field->text(), field->placeholder()};
    return {};
}

bool shown(const UIView& view) { return !view.isHidden() && view.alpha() >= 0.01; }

// Breadth first, the last subview (the one on top) first.
std::shared_ptr<UIView> findShownText(UIView& root, const std::string& text) {
    // The root's own texts are skipped, and it has no superview to take a shared pointer from.
    std::deque<UIView*> queue{&root};
    while (!queue.empty()) {
        UIView* v = queue.front();
        queue.pop_front();
        // A view that is not shown is dropped with all its subviews, since they are never queued,
        // so text inside a hidden container is not found.
        if (!shown(*v)) continue;
        for (const std::string& t : textsOf(*v))
            if (!t.empty() && t == text && v != &root) {
                // The caller holds the tree; hand back a view that stays.
                for (auto& s : v->superview()->subviews())
                    if (s.get() == v) return s;
            }
        const auto& subs = v->subviews();
        // Reversed so the topmost sibling is matched first at each depth; a shallower match still
        // wins over a deeper one.
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) queue.push_back(it->get());
    }
    return nullptr;
}

}  // namespace

// The single key chooses the kind. The step's JSON text is kept as source for failure reports.
bool ScriptStep::parse(const AppValue& v, ScriptStep& s, std::string& error) {
    s = ScriptStep();
    if (!v.isObject() || v.asObject().size() != 1) {
        error = "a step is an object with one key";
        return false;
    }
    s.source = JSONString(v).value_or("?");
    if (const AppValue* tap = v.find("tap")) {
        s.kind = TAP;
        if (tap->isObject() && tap->has("text") && (*tap)["text"].isString()) {
            s.text = (*tap)["text"].asString();
            // The comma expression stores the message and yields false, the pattern every check
            // below uses.
            return !s.text.empty() || (error = "empty text", false);
        }
        if (readPoint(*tap, s.point)) return true;
        error = "tap takes [x, y] or {\"text\": ...}";
        return false;
    }
    if (const AppValue* type = v.find("type")) {
        s.kind = TYPE;
        if (!type->isString()) return (error = "type takes a text", false);
        s.text = type->asString();
        return true;
    }
    if (const AppValue* key = v.find("key")) {
        s.kind = KEY;
        if (!key->isString() || (key->asString() != "return" && key->asString() != "delete"))
            return (error = "key takes \"return\" or \"delete\"", false);
        s.text = key->asString();
        return true;
    }
    if (const AppValue* wait = v.find("wait")) {
        if (!wait->isObject()) return (error = "wait takes an object", false);
        // Read before the kind is known. A seconds wait overwrites it with its own value. Without
        // it, seconds keeps what ScriptStep() set.
        if (const AppValue* t = wait->find("timeout")) {
            if (!t->isNumber() || t->asDouble() <= 0) return (error = "bad timeout", false);
            s.seconds = t->asDouble();
        }
        // Notification is tried before text and text before seconds, so an object with several of
        // these keys takes the first one present.
        if (const AppValue* n = wait->find("notification")) {
            if (!n->isString() || n->asString().empty()) return (error = "bad notification", false);
            s.kind = WAIT_NOTIFICATION;
            s.text = n->asString();
            return true;
        }
        if (const AppValue* t = wait->find("text")) {
            if (!t->isString() || t->asString().empty()) return (error = "bad text", false);
            s.kind = WAIT_TEXT;
            s.text = t->asString();
            return true;
        }
        if (const AppValue* t = wait->find("seconds")) {
            if (!t->isNumber() || t->asDouble() < 0) return (error = "bad seconds", false);
            s.kind = WAIT_TIME;
            s.seconds = t->asDouble();
            return true;
        }
        error = "wait takes a notification, a text or seconds";
        return false;
    }
    if (const AppValue* device = v.find("device")) {
        if (!device->isString() || device->asString().empty()) return (error = "device takes an action", false);
        s.kind = DEVICE;
        s.text = device->asString();
        return true;
    }
    if (const AppValue* shot = v.find("screenshot")) {
        if (!shot->isString() || shot->asString().empty()) return (error = "screenshot takes a file", false);
        s.kind = SCREENSHOT;
        s.text = shot->asString();
        return true;
    }
    if (const AppValue* probe = v.find("probe")) {
        s.kind = PROBE;
        if (!probe->isObject() || !readPoint(*probe, s.point)) return (error = "probe takes x and y", false);
        const AppValue* c = probe->find("color");
        const AppValue* n = probe->find("not");
        // Exactly one of color and not: both or neither fail. With not, the probe passes when the
        // pixel is not near that colour.
        if ((c == nullptr) == (n == nullptr)) return (error = "probe takes one of color and not", false);
        s.negate = n != nullptr;
        const AppValue* colour = c ? c : n;
        if (!colour->isString() || !parseColor(colour->asString(), s.color))
            return (error = "a colour is #rrggbb", false);
        // Zero means look once. A timeout makes the probe wait for the colour instead.
        s.seconds = 0;
        if (const AppValue* t = probe->find("timeout")) {
            if (!t->isNumber() || t->asDouble() <= 0) return (error = "bad timeout", false);
            s.seconds = t->asDouble();
        }
        if (const AppValue* t = probe->find("tolerance")) {
            // The tolerance is allowed per channel, so 0 to 255.
            if (!t->isInteger() || t->asInteger() < 0 || t->asInteger() > 255) return (error = "bad tolerance", false);
            s.tolerance = static_cast<int>(t->asInteger());
        }
        return true;
    }
    error = "unknown step";
    return false;
}

// On a bad step, steps keeps only the ones before it, and the error names the bad step from 1.
bool ScriptStep::parseScript(const std::string& json, std::vector<ScriptStep>& steps, std::string& error) {
    steps.clear();
    std::optional<AppValue> value = JSONObject(json);
    if (!value || !value->isArray()) {
        error = "a script is a JSON list of steps";
        return false;
    }
    // Parses each array element in order; the first failure ends the loop.
    for (size_t i = 0; i < value->asArray().size(); ++i) {
        ScriptStep step;
        std::string why;
        if (!parse(value->asArray()[i], step, why)) {
            error = "step " + std::to_string(i + 1) + ": " + why;
            return false;
        }
        steps.push_back(std::move(step));
    }
    return true;
}

// Holds references only, so the window, loop and centre must outlive the runner.
struct ScriptRunner::State {
    UIWindow& window;
    MainLoop& loop;
    NotificationCenter& center;
    DeviceAction device;
    std::string folder;
    UITouchInjector touches;
    // Every notification posted since the runner began, in order, and per
    // name how many of them a wait has used.
    std::vector<std::string> posted;
    // Per name, how many of the posted notifications with that name a wait has already taken.
    std::map<std::string, size_t> used;
    bool stopped = false;

    State(UIWindow& w, MainLoop& l, NotificationCenter& c, DeviceAction d, std::string f)
        : window(w), loop(l), center(c), device(std::move(d)), folder(std::move(f)), touches(&w) {}

    // Pumps the loop until done() or the time-out.
    bool pumpUntil(const std::function<bool()>& done, double seconds) {
        // done() is checked before the deadline, so a condition already true passes even with no
        // time left. stop() ends the wait with false at the next slice.
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (stopped || std::chrono::steady_clock::now() >= until) return false;
            loop.runFor(20);
        }
        return true;
    }

    std::string pathOf(const std::string& file) const {
        // An absolute path, or any path when no folder was given, is used as it is; otherwise it
        // is joined to the folder.
        return file[0] == '/' || folder.empty() ? file : folder + "/" + file;
    }
};

ScriptRunner::ScriptRunner(UIWindow& window, MainLoop& loop, NotificationCenter& center, DeviceAction device,
                           std::string screenshotFolder)
    : m_state(new State(window, loop, center, std::move(device), std::move(screenshotFolder))) {
    State* s = m_state.get();
    // The observer records the name of each notification it is handed.
    center.addObserver(s, "", nullptr, [s](const Notification& n) { s->posted.push_back(n.name); });
}

// The observer's lambda points into m_state, so it must be removed before the state goes away.
ScriptRunner::~ScriptRunner() { m_state->center.removeObserver(m_state.get()); }

bool ScriptRunner::findText(const std::string& text, CGPoint& centre) const {
    auto view = findShownText(m_state->window, text);
    if (!view) return false;
    const CGRect b = view->bounds();
    centre = view->convertPointToView(CGPoint{b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2},
                                      &m_state->window);
    const CGRect w = m_state->window.bounds();
    // A view whose centre lies outside the window, such as one scrolled away, does not count as
    // found.
    return centre.x >= 0 && centre.y >= 0 && centre.x < w.size.width && centre.y < w.size.height;
}

bool ScriptRunner::probe(const ScriptStep& step, std::string& error) const {
    UIRenderer renderer(&m_state->window);
    auto image = renderer.image();
    // Points become pixels: at scale 2, (10.4, 20) reads pixel (20, 40).
    const int x = static_cast<int>(std::floor(step.point.x * renderer.scale()));
    const int y = static_cast<int>(std::floor(step.point.y * renderer.scale()));
    if (!image || x < 0 || y < 0 || x >= image->pixelWidth() || y >= image->pixelHeight()) {
        error = "the point is off screen";
        return false;
    }
    const uint32_t rgba = image->pixelRGBA(x, y);
    bool near = true;
    for (int shift : {16, 8, 0}) {
        // The pixel is RGBA with alpha in the low byte, so each channel sits 8 bits above its
        // place in #rrggbb. 0xff8000ff against #ff8000 matches at tolerance 0.
        const int got = static_cast<int>((rgba >> (shift + 8)) & 0xff);
        const int want = static_cast<int>((step.color >> shift) & 0xff);
        near = near && std::abs(got - want) <= step.tolerance;
    }
    if (near != step.negate) return true;
    char got[16];
    // Dropping alpha gives the pixel back as #rrggbb for the report.
    std::snprintf(got, sizeof got, "#%06x", rgba >> 8);
    error = std::string("the pixel is ") + got;
    return false;
}

bool ScriptRunner::run(const ScriptStep& step, std::string& error) {
    State& s = *m_state;
    // What is queued (a layout, an answer) lands before the step looks.
    s.loop.runFor(0);
    switch (step.kind) {
    case ScriptStep::TAP: {
        CGPoint p = step.point;
        // A text tap swaps the point for the centre of the text's view. The hit test refuses a
        // point where nothing would take the touch.
        if (!step.text.empty() && !findText(step.text, p)) return (error = "no \"" + step.text + "\" on screen", false);
        if (!s.touches.hitTest(p)) return (error = "nothing to tap there", false);
        s.touches.tap(p);
        return true;
    }
    case ScriptStep::TYPE:
        if (!UIKeyboard::shared().isVisible()) return (error = "the keyboard is not up", false);
        if (!UIKeyboard::shared().type(step.text)) return (error = "the keyboard took no text", false);
        return true;
    case ScriptStep::KEY: {
        if (!UIKeyboard::shared().isVisible()) return (error = "the keyboard is not up", false);
        const bool ok = step.text == "return" ? UIKeyboard::shared().pressReturn() : UIKeyboard::shared().pressDelete();
        return ok || (error = "the key did nothing", false);
    }
    case ScriptStep::WAIT_NOTIFICATION: {
        // Each wait compares how many notifications of that name were posted against how many
        // earlier waits used, then takes all of them. Two posts before one wait leave count 2 >
        // used 0, and used becomes 2, so the next wait needs a third post.
        size_t& used = s.used[step.text];
        auto seen = [&] {
            size_t count = 0;
            for (const std::string& n : s.posted) count += n == step.text;
            if (count > used) {
                used = count;
                return true;
            }
            return false;
        };
        return s.pumpUntil(seen, step.seconds) || (error = "timed out", false);
    }
    case ScriptStep::WAIT_TEXT: {
        CGPoint ignored;
        return s.pumpUntil([&] { return findText(step.text, ignored); }, step.seconds) ||
               (error = "timed out", false);
    }
    case ScriptStep::WAIT_TIME:
        // A timed wait always passes; pumpUntil's false at the deadline is expected. A stop cuts
        // it short and runAll reports it.
        s.pumpUntil([] { return false; }, step.seconds);
        return true;
    case ScriptStep::DEVICE:
        // Without a device callback, every device step fails.
        return (s.device && s.device(step.text)) || (error = "unknown device action", false);
    case ScriptStep::SCREENSHOT: {
        UIRenderer renderer(&s.window);
        return renderer.writePNG(s.pathOf(step.text)) || (error = "cannot write " + step.text, false);
    }
    case ScriptStep::PROBE: {
        // With a time-out the probe waits for the screen to show the colour.
        std::string why;
        auto look = [&] { return probe(step, why); };
        // On failure the error comes from the last look.
        if (step.seconds > 0 ? s.pumpUntil(look, step.seconds) : look()) return true;
        error = why;
        return false;
    }
    }
    error = "unknown step";
    return false;
}

int ScriptRunner::runAll(const std::vector<ScriptStep>& steps, std::string& report) {
    for (size_t i = 0; i < steps.size(); ++i) {
        std::string why;
        // stopped is checked again after the step, since stop() can be called while a step pumps
        // the loop. The step then counts as stopped even if it passed.
        const bool passed = !m_state->stopped && run(steps[i], why);
        if (!passed || m_state->stopped) {
            report = "step " + std::to_string(i + 1) + ": " + steps[i].source + ": " +
                     (m_state->stopped ? std::string("stopped") : why);
            return 1;
        }
    }
    return 0;
}

// Only sets the flag; a running wait sees it at its next slice of the loop.
void ScriptRunner::stop() { m_state->stopped = true; }

bool ScriptRunner::isStopped() const { return m_state->stopped; }
