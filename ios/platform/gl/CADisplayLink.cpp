#include "ios/platform/gl/CADisplayLink.h"

std::shared_ptr<CADisplayLink> CADisplayLink::displayLinkWithTarget(Action action) {
    return std::shared_ptr<CADisplayLink>(new CADisplayLink(std::move(action)));
}

CADisplayLink::~CADisplayLink() = default;

void CADisplayLink::setFrameInterval(int interval) {
    if (interval < 1) return;
    m_frameInterval = interval;
    if (m_loop) m_loop->setFrameInterval(m_id, interval);
}

void CADisplayLink::addToRunLoop(MainLoop& loop) {
    if (m_loop) return;
    m_loop = &loop;
    m_self = shared_from_this();
    // The loop's callback holds the link only weakly: the hold is m_self,
    // which invalidate drops.
    std::weak_ptr<CADisplayLink> weak = m_self;
    m_id = loop.addDisplayLink(m_frameInterval, [weak](int64_t timeMs) {
        if (auto link = weak.lock()) link->fire(timeMs);
    });
}

void CADisplayLink::invalidate() {
    if (!m_loop) return;
    m_loop->cancel(m_id);
    m_loop = nullptr;
    m_id = 0;
    // Last: this may be the last reference.
    std::shared_ptr<CADisplayLink> self = std::move(m_self);
}

void CADisplayLink::fire(int64_t timeMs) {
    if (m_paused || !m_loop) return;
    m_timestamp = timeMs;
    // The action may invalidate the link: keep it alive for the call.
    std::shared_ptr<CADisplayLink> keep = shared_from_this();
    m_action(*this);
}
