#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>

#include "base/ReferencedObject.h"
#include "base/UniStr.h"

// One entry of the calls log as its call controller writes it: the dates,
// the call type, the application call id and the remote party. The calls
// log takes the finished line when the call ends.
class LogLine : public ReferencedObject {
public:
    enum CallType : int32_t { CALL_TYPE_INCOMING = 0, CALL_TYPE_OUTGOING = 1, CALL_TYPE_MISSED = 2 };

    LogLine(int32_t callType, const UniStr& appCallId);

    int32_t getCallType() const;
    void setCallType(int32_t type);
    time_t getStartDate() const;
    time_t getEndDate() const;
    void setEndDate(time_t when);
    const UniStr& getAppCallId() const { return m_appCallId; }
    // The remote party as the log shows it, and the protocol of the call.
    void setRemoteParty(const UniStr& text, int protocol);
    UniStr getRemoteParty() const;
    int getProtocol() const;

private:
    mutable std::mutex m_lock;
    int32_t m_callType;
    time_t m_startDate;
    time_t m_endDate;
    const UniStr m_appCallId;
    UniStr m_remoteParty;
    int m_protocol = 0;
};
