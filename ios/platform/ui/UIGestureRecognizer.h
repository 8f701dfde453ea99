#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ios/platform/PlatformObject.h"
#include "ios/platform/ui/Geometry.h"

class UITouch;
class UIView;

enum UIGestureRecognizerState {
    UIGestureRecognizerStatePossible = 0,
    UIGestureRecognizerStateBegan = 1,
    UIGestureRecognizerStateChanged = 2,
    UIGestureRecognizerStateEnded = 3,
    UIGestureRecognizerStateCancelled = 4,
    UIGestureRecognizerStateFailed = 5,
    UIGestureRecognizerStateRecognized = UIGestureRecognizerStateEnded,
};

class UIGestureRecognizer;

class UIGestureRecognizerDelegate {
public:
    virtual ~UIGestureRecognizerDelegate() = default;
    // Asked at each touch that begins over the recogniser's view.
    virtual bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer*, UITouch*) { return true; }
};

// Watches the touches over its view (and the views inside it) and calls
// its actions when it recognises its gesture. The view's own touch
// handling goes on as before. A recogniser belongs to at most one view;
// the view's list holds it. Main thread only.
class UIGestureRecognizer : public PlatformObject, public std::enable_shared_from_this<UIGestureRecognizer> {
public:
    using Action = std::function<void(UIGestureRecognizer*)>;

    // target only names the pair for removeTarget (any address).
    explicit UIGestureRecognizer(const void* target = nullptr, Action action = {},
                                 std::string className = "UIGestureRecognizer");
    ~UIGestureRecognizer() override;

    void addTarget(const void* target, Action action);
    void removeTarget(const void* target);

    UIView* view() const;
    UIGestureRecognizerState state() const { return m_state; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    std::shared_ptr<UIGestureRecognizerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<UIGestureRecognizerDelegate> delegate) { m_delegate = std::move(delegate); }

    // Where the gesture's touch is (was at its end), in view's points.
    CGPoint locationInView(const UIView* view) const;

    // Fed by the dispatch: the touches over the view, in their phase.
    void handle(int phase, const std::shared_ptr<UITouch>& touch);

protected:
    virtual void began(UITouch* touch) = 0;
    virtual void moved(UITouch* touch) = 0;
    virtual void ended(UITouch* touch) = 0;
    virtual void cancelled(UITouch* touch);
    // Back to possible, dropping any pending wait.
    virtual void reset();

    // Moves to the state; a recognising state calls the actions.
    void setState(UIGestureRecognizerState state);
    std::shared_ptr<UITouch> touch() const { return m_touch; }

private:
    friend bool addGestureRecognizer(UIView& view, std::shared_ptr<UIGestureRecognizer> recognizer);
    friend void removeGestureRecognizer(UIView& view, const UIGestureRecognizer* recognizer);

    struct Target {
        const void* target;
        Action action;
    };
    std::vector<Target> m_targets;
    std::weak_ptr<UIView> m_view;
    UIGestureRecognizerState m_state = UIGestureRecognizerStatePossible;
    bool m_enabled = true;
    std::weak_ptr<UIGestureRecognizerDelegate> m_delegate;
    std::shared_ptr<UITouch> m_touch;  // the one finger the gesture follows
    CGPoint m_lastLocation;            // window points
};

// Recognised when a finger is lifted after numberOfTapsRequired quick taps
// that did not move more than kSlop points.
class UITapGestureRecognizer : public UIGestureRecognizer {
public:
    static constexpr double kSlop = 10;

    explicit UITapGestureRecognizer(const void* target = nullptr, Action action = {});

    unsigned numberOfTapsRequired() const { return m_taps; }
    void setNumberOfTapsRequired(unsigned taps) { m_taps = taps < 1 ? 1 : taps; }

protected:
    void began(UITouch* touch) override;
    void moved(UITouch* touch) override;
    void ended(UITouch* touch) override;

private:
    unsigned m_taps = 1;
    CGPoint m_start;
};

// Began once a finger has been held minimumPressDuration seconds without
// moving more than allowableMovement points; changed as it moves, ended
// when it is lifted. A finger lifted or moved away earlier fails it.
class UILongPressGestureRecognizer : public UIGestureRecognizer {
public:
    explicit UILongPressGestureRecognizer(const void* target = nullptr, Action action = {});
    ~UILongPressGestureRecognizer() override;

    double minimumPressDuration() const { return m_duration; }
    void setMinimumPressDuration(double seconds) { m_duration = seconds; }
    double allowableMovement() const { return m_movement; }
    void setAllowableMovement(double points) { m_movement = points; }

protected:
    void began(UITouch* touch) override;
    void moved(UITouch* touch) override;
    void ended(UITouch* touch) override;
    void reset() override;

private:
    double m_duration = 0.5;
    double m_movement = 10;
    CGPoint m_start;
    uint64_t m_timer = 0;
};

// A view's recognisers. Only views held by shared_ptr take recognisers
// (adding to another is refused, false); a recogniser added to a second
// view leaves the first.
bool addGestureRecognizer(UIView& view, std::shared_ptr<UIGestureRecognizer> recognizer);
void removeGestureRecognizer(UIView& view, const UIGestureRecognizer* recognizer);
std::vector<std::shared_ptr<UIGestureRecognizer>> gestureRecognizers(const UIView& view);

// Hands every touch the touch injector delivers to the recognisers, the
// scroll views and the edit menu over which it lies, before the views get
// it. Installed once by the first of them.
class UIGestureDispatch {
public:
    static void install();
};
