#pragma once

#include <cstdint>
#include <mutex>

#include "base/time/UniDate.h"
#include "base/containers/UniRecord.h"
#include "base/strings/UniStr.h"
#include "base/time/UniTimeSpan.h"

class JSON_object;
class VorlixCore;

// One entry of the calls log. The call controller creates it when a call
// starts, keeps its dates, type, call id and remote party up to date from
// the call's threads and hands it to the calls log when the call ends; the
// table and its readers see it afterwards. Its own lock guards the values.
//
// Field indexes 0 to 5 are named; 6 and 7 are the time-of-day views of the
// two dates, chosen by an "@" pattern without a date part.
class LogLine : public UniRecordINT64_T {
public:
    enum CallType : int32_t { CALL_TYPE_INCOMING = 0, CALL_TYPE_OUTGOING = 1, CALL_TYPE_MISSED = 2 };
    // What the call type holds until something sets it.
    static constexpr int32_t kCallTypeUnset = -1;
    enum Field {
        FIELD_START_DATE = 0,
        FIELD_END_DATE,
        FIELD_DELTA,
        FIELD_REMOTE_PARTY,
        FIELD_CALL_TYPE,
        FIELD_APP_CALL_ID,
        FIELD_START_TIME_OF_DAY,
        FIELD_END_TIME_OF_DAY,
        FIELD_COUNT
    };

    // Start and end dates are now; the call type unset.
    explicit LogLine(VorlixCore* core);
    LogLine(VorlixCore* core, int32_t callType, const UniStr& appCallId);

    // "incoming", "outgoing", "missed", else "".
    static const char* getCallTypeName(int32_t type);

    int32_t getCallType() const;
    void setCallType(int32_t type);
    UniDate getStartDate() const;
    void setStartDate(const UniDate& date);
    UniDate getEndDate() const;
    void setEndDate(const UniDate& date);
    // End minus start.
    UniTimeSpan getDuration() const;
    UniStr getAppCallId() const;
    void setAppCallId(const UniStr& id);
    // Stores the remote party as the log shows it: with a protocol (1 to 5)
    // and no ":" the protocol's scheme goes in front; in PXS mode before
    // version 3 the "sip:"/"h323:" scheme and the user's own alias domain
    // are taken off. 0: no protocol.
    void setRemoteParty(const UniStr& text, int protocol);
    UniStr getRemoteParty() const;
    int getProtocol() const;
    // Texts the server or a pushed entry sent; empty otherwise.
    UniStr getDurationText() const;
    void setDurationText(const UniStr& text);
    UniStr getStartTimestamp() const;
    void setStartTimestamp(const UniStr& text);
    UniStr getEndTimestamp() const;
    void setEndTimestamp(const UniStr& text);
    UniStr getServerIndex() const;
    void setServerIndex(const UniStr& index);
    VorlixCore* getCore() const noexcept { return m_core; }

    // ---- record interface
    using UniRecord::getFieldIndex;
    using UniRecord::getValue;
    using UniRecord::hasField;
    int getFieldCount() const override { return FIELD_COUNT; }
    UniStr getFieldName(int column) const override;
    int getFieldIndex(const UniStrAbstract& name) const override;
    bool hasField(const UniStrAbstract& name) const override;
    // Names carry an optional "@pattern" for the dates and the duration.
    UniStr getValue(const UniStrAbstract& name) const override;
    UniStr getValueAt(int column) const override;
    UniStr getSearchValueAt(int column) const { return getValueAt(column); }
    // Nothing is stored by name.
    bool setValueImpl(const UniStrAbstract&, const UniStrAbstract&) override { return false; }
    int compare(int column, const UniRecord& other) const override;
    int compareAt(int column, const LogLine& other) const;
    // Dates, remote party, call type and call id; not the key nor the
    // server texts.
    UniRecord* clone() const override;

    // "id", the dates, the matched "contact" when the address book has one,
    // "remote_party", "call_type", "app_call_id", then the server texts
    // that are set.
    JSON_object toJSON() const;
    // A new entry (one reference for the caller).
    static LogLine* fromJSON(const JSON_object& object, VorlixCore* core);

private:
    mutable std::mutex m_lock;
    VorlixCore* m_core;
    UniDate m_startDate;
    UniDate m_endDate;
    UniStr m_remoteParty;
    int32_t m_callType = kCallTypeUnset;
    UniStr m_appCallId;
    UniStr m_duration;
    UniStr m_startTimestamp;
    UniStr m_endTimestamp;
    UniStr m_serverIndex;
    int m_protocol = 0;
};
