#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ios/platform/MainLoop.h"

// A value that arrives later. resolve may be called from any thread; the
// value is set and the continuations run on the main loop, in the order
// they were added. A continuation added after resolution runs on the main
// loop too, never inside then(). Only the first resolve counts.
template <class T>
class Promise {
public:
    using Continuation = std::function<void(const T&)>;

    static std::shared_ptr<Promise> create() {
        std::shared_ptr<Promise> p(new Promise());
        p->m_self = p;
        return p;
    }

    void resolve(T value) {
        auto self = m_self.lock();
        {
            std::lock_guard lock(m_mutex);
            if (m_resolving) return;
            m_resolving = true;
        }
        MainLoop::main().async([self, value = std::move(value)]() mutable {
            std::vector<Continuation> run;
            {
                std::lock_guard lock(self->m_mutex);
                self->m_value = std::move(value);
                run.swap(self->m_continuations);
            }
            for (auto& c : run) c(*self->m_value);
        });
    }

    void then(Continuation continuation) {
        std::unique_lock lock(m_mutex);
        if (!m_value) {
            m_continuations.push_back(std::move(continuation));
            return;
        }
        lock.unlock();
        auto self = m_self.lock();
        MainLoop::main().async([self, continuation = std::move(continuation)] {
            continuation(*self->m_value);
        });
    }

    // Set once the main loop has taken the value.
    bool isResolved() const {
        std::lock_guard lock(m_mutex);
        return m_value.has_value();
    }
    std::optional<T> value() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    Promise() = default;

    mutable std::mutex m_mutex;
    bool m_resolving = false;
    std::optional<T> m_value;
    std::vector<Continuation> m_continuations;
    std::weak_ptr<Promise> m_self;
};
