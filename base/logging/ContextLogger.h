#pragma once

#include <cstdint>

#include "base/logging/UniLogger.h"
#include "base/strings/UniStr.h"

// Writes a one-line summary of something that happens too often to log
// each time: a context counts the occurrences and offers the pending text.
class ContextLogger {
public:
    class Context {
    public:
        virtual UniStr getName() const = 0;
        // "Total occurences = <n>. Event will not be logged for <interval> ms"
        virtual UniStr getSummary() const;
        // Empty when there is nothing to report.
        virtual UniStr getPendingText() = 0;
        // Clears the occurrence count and the subclass counter.
        virtual void reset();
        virtual ~Context();

        uint32_t getIntervalMs() const noexcept { return m_intervalMs; }
        int32_t getOccurrences() const noexcept { return m_occurrences; }
        bool isEnabled() const noexcept { return m_enabled; }

    protected:
        Context() = default;

        int32_t m_counter = 0;      // for subclasses; reset clears it
        uint32_t m_intervalMs = 0;  // set by the subclass
        int32_t m_occurrences = 0;
        bool m_enabled = false;     // set by the subclass
    };

    // Neither pointer is owned.
    ContextLogger(UniLogger* logger, Context* context) noexcept
        : m_logger(logger), m_context(context) {}
    virtual ~ContextLogger();

    // Writes "<name> [Summary] <pending text>" at ERROR, WARN, INFO or
    // DEBUG; nothing at other levels or when nothing is pending.
    virtual void log(int level);

private:
    UniLogger* m_logger;
    Context* m_context;
};
