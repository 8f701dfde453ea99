/*
 * Formats a context's summary and writes one pending summary line through a logger at a chosen
 * level. log checks, in order, that both pointers are set, that the level lies from ERROR to
 * DEBUG, that the logger has it enabled and that the context has pending text, and it stops at the
 * first check that fails.
 */
#include "base/logging/ContextLogger.h"

#include <cstdio>

UniStr ContextLogger::Context::getSummary() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "Total occurences = %d. Event will not be logged for %u ms",
                  m_occurrences, m_intervalMs);
    return UniStr(buf);
}

void ContextLogger::Context::reset() {
    m_occurrences = 0;
    m_counter = 0;
}

ContextLogger::Context::~Context() = default;

ContextLogger::~ContextLogger() = default;

void ContextLogger::log(int level) {
    if (!m_logger || !m_context) return;
    if (level < UniLogger::ERROR || level > UniLogger::DEBUG) return;
    if (!m_logger->isEnabled(level)) return;
    const UniStr text = m_context->getPendingText();
    if (text.isEmpty()) return;
    UniStr line = m_context->getName();
    line.append(" [Summary] ");
    line.append(text);
    switch (level) {
        // The line is passed as a %s argument, so percent signs in the name or text are not read
        // as directives.
        case UniLogger::ERROR: m_logger->error("%s", line.c_str()); break;
        case UniLogger::WARN: m_logger->warn("%s", line.c_str()); break;
        case UniLogger::INFO: m_logger->info("%s", line.c_str()); break;
        case UniLogger::DEBUG: m_logger->debug("%s", line.c_str()); break;
        default: break;
    }
}
