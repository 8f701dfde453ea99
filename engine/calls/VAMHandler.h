#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/events/EvEventListener.h"
#include "base/strings/UniStr.h"

class UniLogger;
class UniTimer;
class VorlixCfgParams;
class VorlixCore;

// Polls the operator's video-mail service for the number of unread
// messages of the user's mailbox and hands the number to the core when it
// changes. A failed poll counts as no unread message. The timer exists
// while a video-mail address is configured; the server's "POLL_INTERVAL"
// re-times it, never below 30 s.
//
// Polls run on a timer reporter thread; setPollInterval on the thread of
// the provisioning exchange or of the settings change.
class VAMHandler : public EvEventListener {
public:
    static constexpr int kMinPollMs = 30000;
    static constexpr int kTimeoutMs = 2000;
    static constexpr const char* kTimerName = "VAM Poll Timer";

    // Takes the interval from the core's current configuration, if any.
    explicit VAMHandler(VorlixCore* core);
    ~VAMHandler() override;
    VAMHandler(const VAMHandler&) = delete;
    VAMHandler& operator=(const VAMHandler&) = delete;

    // Resets the unread count; creates, re-times or (without a video-mail
    // address) removes the poll timer. False when no timer runs.
    bool setPollInterval(const VorlixCfgParams& params);
    // The poll timer's events.
    void onEvent(EvEvent* event) override;
    // One poll, as the timer runs it.
    void poll();

    uint32_t getUnreadCount() const { return m_unread.load(); }
    // The poll timer's period; 0 without a timer.
    int getPollPeriod() const;

private:
    void setUnread(uint32_t count);
    // Stops and deletes the poll timer; false when there was none.
    bool removeTimer();
    UniStr mailboxId(const VorlixCfgParams& params) const;

    UniLogger* m_logger;
    std::atomic<uint32_t> m_unread{0};
    VorlixCore* m_core;
    mutable std::mutex m_timerLock;
    UniTimer* m_timer = nullptr;
};
