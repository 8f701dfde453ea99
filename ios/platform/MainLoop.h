#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// The one main loop of the process: the thread that runs it is the main
// thread, where every user-interface object lives. Work reaches it as
// tasks posted from any thread, one-shot and repeating timers, display
// links and descriptor sources; all of them run on the main thread, one at
// a time, in due order.
//
// The clock is real (monotonic) or virtual. A virtual clock moves only when
// a test drives it (runFor, runUntilIdle), so waits of seconds or minutes
// run at once, in the order they would have run in real time: timers with
// equal due times run in the order they were scheduled.
class MainLoop {
    struct State;

public:
    using Task = std::function<void()>;
    // A display link's callback gets the time of the refresh, in ms.
    using FrameCallback = std::function<void(int64_t timeMs)>;
    using Id = uint64_t;

    enum class Clock { REAL, VIRTUAL };

    // Display refreshes per second; a display link fires every frame
    // interval's count of them.
    static constexpr int kRefreshRate = 60;
    // runUntilIdle gives up after this many clock steps (a timer that keeps
    // rescheduling itself never lets the loop become idle).
    static constexpr int kMaxIdleSteps = 100000;

    // The thread that constructs the loop is its main thread.
    explicit MainLoop(Clock clock = Clock::REAL);
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;
    ~MainLoop();

    // The process-wide loop, created on first use (real clock, the first
    // caller's thread as main) unless one was installed.
    static MainLoop& main();
    // Installs a loop as the process-wide one (null restores the default);
    // the caller keeps ownership.
    static void setMain(MainLoop* loop);

    // Makes the calling thread the main thread (a program whose loop was
    // built elsewhere, or a test thread acting as main).
    void adoptCurrentThread();
    bool isMainThread() const;

    // Runs task on the main thread after what is already queued. Any thread.
    void async(Task task);
    // One-shot timer: runs task once ms from now. Any thread.
    Id after(int64_t ms, Task task);
    // Repeating timer: runs task every periodMs (> 0), the first time one
    // period from now. Any thread.
    Id every(int64_t periodMs, Task task);
    // Display link: callback every frameInterval (>= 1) refreshes.
    Id addDisplayLink(int frameInterval, FrameCallback callback);
    // Changes a display link's interval from its next frame on; false for
    // an unknown id or an interval below 1.
    bool setFrameInterval(Id link, int frameInterval);
    // Descriptor source: callback on the main thread whenever fd is
    // readable (or at end of input / error, so the reader sees it).
    Id addReadSource(int fd, Task callback);
    // Removes a timer, display link or source; false when the id is not
    // (or no longer) scheduled. After it returns on the main thread the
    // callback is not called again.
    bool cancel(Id id);

    // A loop's timers as seen by an object that may outlive the loop (a
    // process-wide service called from engine threads): cancelling through
    // it once the loop is gone does nothing. Any thread.
    class Ref {
    public:
        Ref() = default;
        bool cancel(Id id) const;

    private:
        friend class MainLoop;
        std::weak_ptr<State> m_state;
    };
    Ref ref() const;

    // Runs until quit(). On the main thread only.
    void run();
    // Makes run() return after the task in progress. Any thread.
    void quit();
    // Runs for ms of the loop's clock: with a virtual clock the clock jumps
    // from one due time to the next, running each timer as it falls due;
    // with a real clock it waits on the events for that long.
    void runFor(int64_t ms);
    // Runs everything ready now; with a virtual clock also moves the clock
    // to each pending one-shot timer until none is left. False when it gave
    // up after kMaxIdleSteps.
    bool runUntilIdle();

    // The loop's clock in ms (monotonic, or the virtual time from 0).
    int64_t nowMs() const;
    Clock clock() const;

private:
    // Shared only with Ref, which may keep it a moment past the loop.
    std::shared_ptr<State> m_state;
};
