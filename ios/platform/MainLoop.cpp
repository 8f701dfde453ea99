/*
 * A single-threaded event loop whose shared State holds posted tasks, timers ordered by due time,
 * and read sources polled together with a wake-up eventfd. Other threads add work under the
 * state's mutex and write the eventfd only while the loop sleeps in poll. The loop thread
 * alternates runReady, which drains tasks, due timers and ready sources, with a poll bounded by
 * the next timer. A virtual clock lets runFor and runUntilIdle jump time forward, and Refs hold
 * the state weakly, so cancelling after the loop is gone does nothing.
 */
#include "ios/platform/MainLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kRefreshNs = 1000000000LL / MainLoop::kRefreshRate;

int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<MainLoop*> g_installed{nullptr};

}  // namespace

// Kept in a shared_ptr so Refs can reach it without owning the MainLoop; the containers, counters,
// virtual time and waiting flag are guarded by mutex.
struct MainLoop::State {
    enum Kind { TIMER, DISPLAY_LINK };

    struct Timer {
        Kind kind = TIMER;
        int64_t due = 0;
        uint64_t seq = 0;
        int64_t periodNs = 0;  // 0: one-shot
        int frameInterval = 0;
        std::shared_ptr<Task> task;
        std::shared_ptr<FrameCallback> frame;
    };
    struct Source {
        int fd = -1;
        std::shared_ptr<Task> callback;
    };
    // Due order; equal due times in scheduling order.
    using Key = std::tuple<int64_t, uint64_t, Id>;

    Clock clock = Clock::REAL;
    std::atomic<std::thread::id> mainThread;
    int wakeFd = -1;

    mutable std::mutex mutex;
    std::deque<Task> tasks;
    std::map<Id, Timer> timers;
    // An index into timers by Key: each live timer has exactly one entry, replaced whenever it is
    // rescheduled and erased on cancel.
    std::set<Key> due;
    std::map<Id, Source> sources;
    // Timers and sources draw ids from one counter starting at 1, so 0 never names anything and
    // serves as the failure result.
    Id nextId = 1;
    uint64_t nextSeq = 1;
    int64_t virtualNs = 0;
    bool waiting = false;  // the loop sleeps in poll and needs a wake-up
    std::atomic<bool> quitting{false};

    int64_t now() const {
        if (clock == Clock::REAL) return monotonicNs();
        std::lock_guard<std::mutex> lock(mutex);
        return virtualNs;
    }
    int64_t nowLocked() const { return clock == Clock::REAL ? monotonicNs() : virtualNs; }

    void wake() {
        uint64_t one = 1;
        // Adds 1 to the eventfd counter, which makes it readable so a sleeping poll returns; EINTR
        // retries the write.
        while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    // Called with the mutex held.
    void wakeIfWaiting() {
        if (waiting) {
            waiting = false;
            wake();
        }
    }

    Id schedule(Timer timer) {
        std::lock_guard<std::mutex> lock(mutex);
        Id id = nextId++;
        // Timers arrive with a relative due time in nanoseconds and are made absolute here:
        // after(5) scheduled at 1,000,000,000 ns becomes due at 1,005,000,000.
        timer.due += nowLocked();
        timer.seq = nextSeq++;
        due.emplace(timer.due, timer.seq, id);
        timers.emplace(id, std::move(timer));
        wakeIfWaiting();
        return id;
    }

    // Runs the posted tasks, including those they post; answers whether
    // any ran.
    bool runTasks() {
        bool ran = false;
        for (;;) {
            std::deque<Task> batch;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (tasks.empty()) return ran;
                // Swapping out the whole queue means tasks posted while the batch runs land in the
                // fresh deque, and the next turn of the loop picks them up.
                batch.swap(tasks);
            }
            for (size_t i = 0; i < batch.size(); ++i) {
                if (batch[i]) batch[i]();
                ran = true;
                if (quitting.load() && i + 1 < batch.size()) {
                    // quit stops after the task in progress: the rest wait
                    // for the next run, ahead of what was posted since.
                    std::lock_guard<std::mutex> lock(mutex);
                    tasks.insert(tasks.begin(), std::make_move_iterator(batch.begin() + i + 1),
                                 std::make_move_iterator(batch.end()));
                    return true;
                }
            }
            if (quitting.load()) return ran;
        }
    }

    // Runs the earliest timer if it is due at or before limit; answers
    // whether one ran. A repeating timer is rescheduled before it runs, so
    // that it may cancel itself.
    bool fireOne(int64_t limit) {
        std::shared_ptr<Task> task;
        std::shared_ptr<FrameCallback> frame;
        int64_t at = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (due.empty()) return false;
            auto first = due.begin();
            auto [when, seq, id] = *first;
            // Only the earliest entry is looked at, so equal due times fire in scheduling order,
            // one per call.
            if (when > limit) return false;
            due.erase(first);
            auto it = timers.find(id);
            if (it == timers.end()) return true;
            Timer& t = it->second;
            at = when;
            task = t.task;
            frame = t.frame;
            if (t.periodNs > 0) {
                // A display link's period is recomputed from frameInterval here, so
                // setFrameInterval takes effect at the next reschedule.
                int64_t period = t.kind == DISPLAY_LINK ? t.frameInterval * kRefreshNs : t.periodNs;
                t.due = when + period;
                // A real clock that fell far behind skips the lost periods
                // instead of firing them in a burst.
                if (clock == Clock::REAL) {
                    int64_t n = monotonicNs();
                    // Example: period 1000 ms, due at 0 ms, clock now at 3500 ms. The next due
                    // time of 1000 is already past, so it becomes 4500 instead of firing at 1000,
                    // 2000 and 3000.
                    if (t.due <= n) t.due = n + period;
                }
                t.seq = nextSeq++;
                due.emplace(t.due, t.seq, id);
            } else {
                timers.erase(it);
            }
        }
        // A frame callback gets the scheduled due time in milliseconds, not the time it actually
        // ran.
        if (frame) (*frame)(at / kNsPerMs);
        else if (task) (*task)();
        return true;
    }

    // Polls the wake-up descriptor and the sources for at most timeoutMs
    // (-1: no limit), and on a real clock no longer than until the next
    // timer, then runs the callbacks of the ready sources. The wait is
    // decided under the lock that async and the timers take, so nothing
    // posted or scheduled meanwhile can be slept through.
    bool pollSources(int timeoutMs) {
        std::vector<pollfd> fds;
        std::vector<Id> ids;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (timeoutMs != 0) {
                int toTimer = msToNextTimerLocked();
                // A timeout of 0 stays 0. Otherwise the wait is cut to the next real timer, so -1
                // with a timer 40 ms away polls for 40 ms.
                if (toTimer >= 0 && (timeoutMs < 0 || toTimer < timeoutMs)) timeoutMs = toTimer;
            }
            if (timeoutMs != 0) {
                // Pending tasks or a quit request make this poll non-blocking; otherwise waiting
                // tells async, schedule and quit to write the eventfd.
                if (!tasks.empty() || quitting.load()) timeoutMs = 0;
                else waiting = true;
            }
            fds.push_back({wakeFd, POLLIN, 0});
            for (auto& [id, s] : sources) {
                fds.push_back({s.fd, POLLIN, 0});
                ids.push_back(id);
            }
        }
        int n = ::poll(fds.data(), fds.size(), timeoutMs);
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting = false;
        }
        if (n <= 0) return false;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            // A single read empties the eventfd counter, however many wake-ups were written.
            while (::read(wakeFd, &v, sizeof v) < 0 && errno == EINTR) {
            }
        }
        bool ran = false;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            std::shared_ptr<Task> cb;
            {
                std::lock_guard<std::mutex> lock(mutex);
                auto it = sources.find(ids[i - 1]);
                // ids[i - 1] pairs each polled descriptor with its source; a source cancelled
                // since the poll is skipped.
                if (it == sources.end()) continue;
                // A descriptor closed under the source would be reported
                // ready forever.
                if (fds[i].revents & POLLNVAL) {
                    sources.erase(it);
                    continue;
                }
                cb = it->second.callback;
            }
            // The callback runs outside the lock, so it may add or cancel sources and timers.
            if (cb && *cb) (*cb)();
            ran = true;
        }
        return ran;
    }

    // Milliseconds until the next timer on a real clock (rounded up), -1
    // when none. With the mutex held.
    int msToNextTimerLocked() const {
        if (due.empty() || clock == Clock::VIRTUAL) return -1;
        int64_t left = std::get<0>(*due.begin()) - monotonicNs();
        if (left <= 0) return 0;
        // Rounding up keeps poll from returning just before the timer is due: 1.2 ms left waits 2
        // ms. The cap keeps the value within an int.
        int64_t ms = (left + kNsPerMs - 1) / kNsPerMs;
        return ms > 3600000 ? 3600000 : static_cast<int>(ms);
    }

    // Runs everything ready at the current time; answers whether anything ran.
    bool runReady() {
        bool any = false;
        // Timers due by the start only: a periodic one slower than its
        // period (a display link's frame under load) would else be due
        // again at every turn and never let the loop return.
        const int64_t limit = now();
        for (;;) {
            // Each pass runs tasks, then every timer due by limit with tasks after each one, then
            // ready sources without blocking. The loop repeats while a pass did something.
            bool ran = runTasks();
            if (quitting.load()) return any || ran;
            while (!quitting.load() && fireOne(limit)) {
                ran = true;
                runTasks();
            }
            if (quitting.load()) return any || ran;
            ran = pollSources(0) || ran;
            if (!ran) return any;
            any = true;
        }
    }

    bool hasOneShot() const {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& [id, t] : timers)
            if (t.periodNs == 0) return true;
        return false;
    }
    bool cancel(Id id) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = timers.find(id);
        if (it != timers.end()) {
            due.erase(Key(it->second.due, it->second.seq, id));
            timers.erase(it);
            return true;
        }
        return sources.erase(id) > 0;
    }
    int64_t nextDue() const {
        std::lock_guard<std::mutex> lock(mutex);
        return due.empty() ? INT64_MAX : std::get<0>(*due.begin());
    }
    void advanceTo(int64_t t) {
        std::lock_guard<std::mutex> lock(mutex);
        if (t > virtualNs) virtualNs = t;
    }
};

MainLoop::MainLoop(Clock clock) : m_state(std::make_shared<State>()) {
    m_state->clock = clock;
    m_state->mainThread.store(std::this_thread::get_id());
    // The constructing thread is the main thread until adoptCurrentThread is called; the eventfd
    // is non-blocking, so draining it never stalls.
    m_state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

MainLoop::~MainLoop() {
    MainLoop* self = this;
    // This loop is removed from main() only if it is the one installed; any other installed loop
    // stays.
    g_installed.compare_exchange_strong(self, nullptr);
    if (m_state->wakeFd >= 0) ::close(m_state->wakeFd);
    // A Ref may hold the state a moment longer: what it holds goes here, on
    // the loop's thread.
    std::deque<Task> tasks;
    std::map<Id, State::Timer> timers;
    std::map<Id, State::Source> sources;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // The contents are moved out under the lock and destroyed at scope end after the lock is
        // released, so destructors of captured objects run without the mutex held.
        tasks.swap(m_state->tasks);
        timers.swap(m_state->timers);
        sources.swap(m_state->sources);
        m_state->due.clear();
    }
}

MainLoop::Ref MainLoop::ref() const {
    Ref r;
    r.m_state = m_state;
    return r;
}

bool MainLoop::Ref::cancel(Id id) const {
    const std::shared_ptr<State> state = m_state.lock();
    return state && state->cancel(id);
}

MainLoop& MainLoop::main() {
    if (MainLoop* loop = g_installed.load()) return *loop;
    static MainLoop loop;
    return loop;
}

void MainLoop::setMain(MainLoop* loop) { g_installed.store(loop); }

void MainLoop::adoptCurrentThread() { m_state->mainThread.store(std::this_thread::get_id()); }

bool MainLoop::isMainThread() const { return m_state->mainThread.load() == std::this_thread::get_id(); }

void MainLoop::async(Task task) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->tasks.push_back(std::move(task));
    m_state->wakeIfWaiting();
}

MainLoop::Id MainLoop::after(int64_t ms, Task task) {
    State::Timer t;
    t.due = (ms < 0 ? 0 : ms) * kNsPerMs;
    t.task = std::make_shared<Task>(std::move(task));
    return m_state->schedule(std::move(t));
}

MainLoop::Id MainLoop::every(int64_t periodMs, Task task) {
    // A non-positive period schedules nothing and returns 0; the first run comes one period after
    // now.
    if (periodMs <= 0) return 0;
    State::Timer t;
    t.periodNs = periodMs * kNsPerMs;
    t.due = t.periodNs;
    t.task = std::make_shared<Task>(std::move(task));
    return m_state->schedule(std::move(t));
}

MainLoop::Id MainLoop::addDisplayLink(int frameInterval, FrameCallback callback) {
    if (frameInterval < 1) return 0;
    State::Timer t;
    t.kind = State::DISPLAY_LINK;
    t.frameInterval = frameInterval;
    t.periodNs = frameInterval * kRefreshNs;
    t.due = t.periodNs;
    t.frame = std::make_shared<FrameCallback>(std::move(callback));
    return m_state->schedule(std::move(t));
}

bool MainLoop::setFrameInterval(Id link, int frameInterval) {
    if (frameInterval < 1) return false;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto it = m_state->timers.find(link);
    if (it == m_state->timers.end() || it->second.kind != State::DISPLAY_LINK) return false;
    // Only the stored interval changes and the due time already scheduled stays, so the new period
    // starts after the next frame.
    it->second.frameInterval = frameInterval;
    it->second.periodNs = frameInterval * kRefreshNs;
    return true;
}

MainLoop::Id MainLoop::addReadSource(int fd, Task callback) {
    // A negative descriptor returns 0 and adds no source. The wake makes a sleeping poll return,
    // so the next poll includes the new descriptor.
    if (fd < 0) return 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    Id id = m_state->nextId++;
    m_state->sources.emplace(id, State::Source{fd, std::make_shared<Task>(std::move(callback))});
    m_state->wakeIfWaiting();
    return id;
}

bool MainLoop::cancel(Id id) { return m_state->cancel(id); }

void MainLoop::run() {
    State& s = *m_state;
    while (!s.quitting.load()) {
        s.runReady();
        if (s.quitting.load()) break;
        s.pollSources(-1);
    }
    // quitting is cleared on the way out so the loop can be run again.
    s.quitting.store(false);
}

void MainLoop::quit() {
    // The flag is set before taking the lock so a running task sees it at once; the wake then ends
    // a poll that is already asleep.
    m_state->quitting.store(true);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->wakeIfWaiting();
}

void MainLoop::runFor(int64_t ms) {
    State& s = *m_state;
    if (ms < 0) ms = 0;
    if (s.clock == Clock::VIRTUAL) {
        const int64_t end = s.now() + ms * kNsPerMs;
        for (;;) {
            s.runReady();
            if (s.quitting.load()) break;
            int64_t next = s.nextDue();
            // Example on a virtual clock at 0: runFor(100) with a timer due at 30 moves time to 30
            // and fires the timer. With nothing else due by 100, it then moves time to 100 and
            // runs ready work once more.
            if (next > end) {
                s.advanceTo(end);
                s.runReady();
                break;
            }
            s.advanceTo(next);
            s.fireOne(next);
        }
        s.quitting.store(false);
        return;
    }
    const int64_t end = monotonicNs() + ms * kNsPerMs;
    while (!s.quitting.load()) {
        s.runReady();
        int64_t left = end - monotonicNs();
        if (left <= 0 || s.quitting.load()) break;
        // Polls for the time left, rounded up to whole milliseconds, then the next turn runs what
        // became ready.
        s.pollSources(static_cast<int>((left + kNsPerMs - 1) / kNsPerMs));
    }
    s.quitting.store(false);
}

bool MainLoop::runUntilIdle() {
    State& s = *m_state;
    bool done = true;
    s.runReady();
    if (s.clock == Clock::VIRTUAL) {
        for (int steps = 0; !s.quitting.load() && s.hasOneShot(); ++steps) {
            if (steps >= kMaxIdleSteps) {
                done = false;
                break;
            }
            int64_t next = s.nextDue();
            s.advanceTo(next);
            s.fireOne(next);
            s.runReady();
        }
    }
    s.quitting.store(false);
    return done;
}

int64_t MainLoop::nowMs() const { return m_state->now() / kNsPerMs; }

MainLoop::Clock MainLoop::clock() const { return m_state->clock; }
