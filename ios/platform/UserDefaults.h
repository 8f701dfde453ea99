#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The application's preferences: typed values under text keys, over a
// registration domain of defaults that is never saved. synchronize writes
// the values as one JSON object, atomically (temporary file, fsync,
// rename), mode 0600, in the root's Library/Preferences folder; a file that
// cannot be read or parsed leaves the values empty rather than half-loaded.
class UserDefaults {
public:
    using StringList = std::vector<std::string>;
    using Value = std::variant<bool, int64_t, double, std::string, StringList>;

    static constexpr const char* kFileName = "UserDefaults.json";

    // Over the file at path (loaded now when it exists).
    explicit UserDefaults(std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The process-wide defaults over <library folder>/Preferences, created
    // on first use.
    static UserDefaults& standard();
    // The file standard() uses.
    static std::string standardPath();

    // Defaults answered for keys that hold no value; merged over earlier
    // registrations.
    void registerDefaults(const std::map<std::string, Value>& defaults);

    void set(const std::string& key, Value value);
    void setBool(const std::string& key, bool value) { set(key, value); }
    void setInteger(const std::string& key, int64_t value) { set(key, value); }
    void setDouble(const std::string& key, double value) { set(key, value); }
    void setString(const std::string& key, const std::string& value) { set(key, value); }
    void setStringList(const std::string& key, const StringList& value) { set(key, value); }
    void remove(const std::string& key);

    // The value, else the registered default, else none.
    std::optional<Value> object(const std::string& key) const;
    // Typed reads: numbers and booleans convert into each other as the
    // phone's defaults do; a text of another type gives the zero value.
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    // Empty when absent or not a text (numbers are not turned into texts).
    std::string stringForKey(const std::string& key) const;
    StringList stringListForKey(const std::string& key) const;

    // Writes the values now; false when the file could not be written (the
    // previous file is then untouched).
    bool synchronize();
    // Reads the file again, replacing the values; false (values kept) when
    // it cannot be read or parsed.
    bool reload();

    const std::string& path() const { return m_path; }

private:
    mutable std::mutex m_mutex;
    std::string m_path;
    std::map<std::string, Value> m_values;
    std::map<std::string, Value> m_registered;
};
