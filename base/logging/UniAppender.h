#pragma once

#include <string>

#include "base/core/ReferencedObject.h"
#include "base/logging/UniLogger.h"

class UniConfig;

// A named output of the logging core. format lays one message out through
// the pattern and hands the line to write, which each kind implements.
// Shared between loggers by reference counting.
class UniAppender : public ReferencedObject {
public:
    static constexpr const char* kDefaultPattern = "%d{ISO8601}|%s|%p|%t|%c|%m%n";

    // A null pattern gives the default one.
    explicit UniAppender(const char* pattern = nullptr);
    // Reads "appender.<name>.Pattern" from the logging configuration.
    UniAppender(const char* name, const UniConfig& config);
    ~UniAppender() override;

    // Builds the line and calls write. Runs on the logging thread without
    // a lock: the pattern is read-only after construction.
    void format(const UniLogRecord* record, const char* message);

    // The kind's output step; it serialises its own output.
    virtual void write(const UniLogRecord* record, const char* line) = 0;

    const std::string& getPattern() const noexcept { return m_pattern; }
    const std::string& getName() const noexcept { return m_name; }

    // The line format applies to a record and a message; exposed so the
    // layout can be checked without an output.
    static std::string layout(const std::string& pattern, const UniLogRecord* record,
                              const char* message);

    // "appender." + name + "." + attribute ("appender." + name without one).
    static std::string configKey(const std::string& name, const char* attribute = nullptr);
    // The trimmed value of a key of the logging configuration.
    static std::string configValue(const UniConfig& config, const std::string& key,
                                   const char* defaultValue);

protected:
    std::string m_pattern;
    std::string m_name;
};
