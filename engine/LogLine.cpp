/*
 * Holds one call's log record: type, start and end times, remote party, protocol and call id.
 * Every accessor takes m_lock, so threads can read and update a record at once.
 */
#include "engine/LogLine.h"

// The end date starts equal to the start, so a call never ended shows zero duration.
LogLine::LogLine(int32_t callType, const UniStr& appCallId)
    : m_callType(callType), m_startDate(time(nullptr)), m_endDate(m_startDate), m_appCallId(appCallId) {}

int32_t LogLine::getCallType() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_callType;
}

void LogLine::setCallType(int32_t type) {
    std::lock_guard<std::mutex> g(m_lock);
    m_callType = type;
}

time_t LogLine::getStartDate() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_startDate;
}

time_t LogLine::getEndDate() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_endDate;
}

void LogLine::setEndDate(time_t when) {
    std::lock_guard<std::mutex> g(m_lock);
    m_endDate = when;
}

// Party text and protocol change together in one locked step.
void LogLine::setRemoteParty(const UniStr& text, int protocol) {
    std::lock_guard<std::mutex> g(m_lock);
    m_remoteParty = text;
    m_protocol = protocol;
}

UniStr LogLine::getRemoteParty() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_remoteParty;
}

int LogLine::getProtocol() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_protocol;
}
