#pragma once

#include <atomic>

// The application's state as the phone's UI layer would report it, held
// process-wide. Nothing on Linux sends the application to the background,
// so it stays active unless the embedding program (or a test) says
// otherwise. Idle pool workers sleep instead of waiting on their sockets
// while the application is inactive or in the background.
class AppStateProvider {
public:
    enum State : int {
        STATE_ACTIVE = 0,
        STATE_INACTIVE = 1,
        STATE_BACKGROUND = 2,
    };

    static int getApplicationState() noexcept { return s_state.load(std::memory_order_relaxed); }
    static void setApplicationState(int state) noexcept { s_state.store(state, std::memory_order_relaxed); }
    static bool isInBackgroundOrInactive() noexcept {
        int s = getApplicationState();
        return s == STATE_BACKGROUND || s == STATE_INACTIVE;
    }

private:
    static inline std::atomic<int> s_state{STATE_ACTIVE};
};
