#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ios/platform/MainLoop.h"

// A display link: calls its action on the main loop at every frameInterval
// display refreshes while it is in the loop and not paused. The loop holds
// the link from addToRunLoop until invalidate (the caller may keep only a
// plain pointer, as the view controller does).
class CADisplayLink : public std::enable_shared_from_this<CADisplayLink> {
public:
    using Action = std::function<void(CADisplayLink& link)>;

    static std::shared_ptr<CADisplayLink> displayLinkWithTarget(Action action);
    ~CADisplayLink();

    // Refreshes per call, 1 at first; values below 1 are ignored. A link in
    // a loop changes its pace from its next frame on.
    void setFrameInterval(int interval);
    int frameInterval() const { return m_frameInterval; }
    // Starts the calls on loop (the process's main loop by default); a
    // second add does nothing.
    void addToRunLoop(MainLoop& loop = MainLoop::main());
    // Stops the calls for good and lets the loop drop the link. Main thread.
    void invalidate();
    void setPaused(bool paused) { m_paused = paused; }
    bool isPaused() const { return m_paused; }
    // Time of the last refresh that called the action, in ms of the loop's
    // clock (0 before the first).
    int64_t timestamp() const { return m_timestamp; }

private:
    explicit CADisplayLink(Action action) : m_action(std::move(action)) {}
    void fire(int64_t timeMs);

    Action m_action;
    int m_frameInterval = 1;
    bool m_paused = false;
    int64_t m_timestamp = 0;
    MainLoop* m_loop = nullptr;
    MainLoop::Id m_id = 0;
    std::shared_ptr<CADisplayLink> m_self;  // the loop's hold while added
};
