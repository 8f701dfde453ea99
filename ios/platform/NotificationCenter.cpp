/*
 * Keeps observers as shared entries in a vector guarded by one mutex: addObserver appends,
 * removeObserver erases matching entries and clears their active flag, and post copies the
 * matching entries under the lock and calls them after releasing it. Because post holds its own
 * shared pointers, an entry removed while a post is running stays alive until that post ends, and
 * its cleared flag makes the post skip it.
 */
#include "ios/platform/NotificationCenter.h"

#include <atomic>

struct NotificationCenter::Entry {
    const void* observer = nullptr;
    std::string name;
    const PlatformObject* object = nullptr;
    Callback callback;
    // Cleared on removal, so a post already under way skips the entry.
    std::atomic<bool> active{true};
};

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Function-local static: built on the first call, with the language making that first
    // construction thread-safe.
    static NotificationCenter center;
    return center;
}

void NotificationCenter::addObserver(const void* observer, const std::string& name, const PlatformObject* object,
                                     Callback callback) {
    // The entry is filled before the lock is taken, so the callback move and allocation happen
    // outside the critical section.
    auto e = std::make_shared<Entry>();
    e->observer = observer;
    e->name = name;
    e->object = object;
    e->callback = std::move(callback);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(std::move(e));
}

void NotificationCenter::removeObserver(const void* observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_entries, [&](const std::shared_ptr<Entry>& e) {
        if (e->observer != observer) return false;
        // The flag is cleared before erasure so that a post on another thread, which may already
        // hold this entry in its hit list, will not call it.
        e->active = false;
        return true;
    });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_entries, [&](const std::shared_ptr<Entry>& e) {
        if (e->observer != observer || e->name != name) return false;
        e->active = false;
        return true;
    });
}

void NotificationCenter::post(const Notification& n) {
    std::vector<std::shared_ptr<Entry>> hit;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& e : m_entries) {
            // An entry with an empty name and a null object matches every post; one named "x" with
            // a null object matches "x" from any sender.
            if (!e->name.empty() && e->name != n.name) continue;
            if (e->object && e->object != n.object) continue;
            hit.push_back(e);
        }
    }
    // The lock is released before any callback runs, so a callback that posts or adds or removes
    // observers does not deadlock on m_mutex.
    for (const auto& e : hit)
        if (e->active && e->callback) e->callback(n);
}

void NotificationCenter::post(const std::string& name, const PlatformObject* object,
                              std::map<std::string, std::any> userInfo) {
    post(Notification{name, object, std::move(userInfo)});
}
