#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ios/platform/PlatformObject.h"

// A notification: its name, the object that posted it (may be null) and
// its details under named keys.
struct Notification {
    std::string name;
    const PlatformObject* object = nullptr;
    std::map<std::string, std::any> userInfo;

    // The detail under key as T, or null when absent or of another type.
    template <class T>
    const T* info(const std::string& key) const {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

// The process-wide notification centre. Posting is synchronous: observers
// run on the posting thread, in the order they were added, before post
// returns. No lock of the centre is held while an observer runs, so an
// observer may post, add or remove observers.
class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    ~NotificationCenter();

    static NotificationCenter& defaultCenter();

    // observer is the token removal goes by. An empty name observes every
    // notification; a non-null object only that sender's.
    void addObserver(const void* observer, const std::string& name, const PlatformObject* object,
                     Callback callback);
    // Every observation of observer; of observer for one name only.
    void removeObserver(const void* observer);
    void removeObserver(const void* observer, const std::string& name);

    void post(const Notification& notification);
    void post(const std::string& name, const PlatformObject* object = nullptr,
              std::map<std::string, std::any> userInfo = {});

private:
    struct Entry;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Entry>> m_entries;
};
