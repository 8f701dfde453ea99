#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

// The account's secrets, one item per key, in the desktop's Secret Service
// through libsecret. Where no Secret Service answers, values are kept in
// this process's memory only (with one WARN): never in a file, the user
// defaults or a log.
class Keychain {
public:
    // The process's keychain.
    static Keychain& standard();

    std::optional<std::string> get(const std::string& key);
    // False when the value could only be kept in memory.
    bool set(const std::string& key, const std::string& value);
    void remove(const std::string& key);

    // True while the Secret Service keeps the items; false after it failed
    // once (the memory store then serves for the rest of the process).
    bool isPersistent();

    // Forgets the memory store and tries the Secret Service again (tests).
    void resetForTesting();

private:
    void fallBack(const char* why);

    std::mutex m_mutex;
    bool m_memoryOnly = false;
    bool m_warned = false;
    std::map<std::string, std::string> m_memory;
};
