/*
 * Holds one call-history entry: its dates, remote party, protocol, call type, app call id and the
 * server's duration, timestamp and index texts, each read or written under the entry's own mutex.
 * Fields are exposed both by column and by name. A name such as "start_date@pattern" picks a
 * format, and a pattern without a date part selects a time-of-day column. setRemoteParty adjusts
 * the party text to the core's PXS mode before storing it. toJSON and fromJSON convert to and from
 * the JSON object form, and toJSON adds a matching address-book contact.
 */
#include "engine/logs/LogLine.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/json/JSON.h"
#include "base/strings/TextCase.h"
#include "engine/addressbook/AddressBook.h"
#include "engine/addressbook/Contact.h"
#include "engine/addressbook/StoreFile.h"
#include "engine/core/VorlixCore.h"
#include "telephony/call/TlcEndpoint.h"

using textcase::equalsIgnoreCase;
using textcase::startsWithIgnoreCase;

using StoreFile::trimBlanks;

namespace {

// The order follows the field columns up to FIELD_APP_CALL_ID. The time-of-day columns have no
// name here.
constexpr const char* kFieldNames[] = {"start_date", "end_date", "delta", "remote_party", "call_type", "app_call_id"};
constexpr const char* kDurationPattern = "%H:%M:%S";

// strcasecmp and strcmp may return any magnitude; this reduces it to -1, 0 or 1.
int sign(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// The "@pattern" of a field name, or null when it has none.
const char* patternOf(const UniStrAbstract& name) {
    // "start_date@%H:%M" gives "%H:%M", and a name without '@' gives null.
    const char* at = std::strchr(name.c_str(), '@');
    return at ? at + 1 : nullptr;
}

// A pattern with no date part shows only the time of day.
bool isTimeOfDay(const char* pattern) {
    // "%H:%M" counts as a time of day, while "%d %H" does not.
    for (const char* p : {"%Y", "%y", "%m", "%d"})
        if (std::strstr(pattern, p)) return false;
    return true;
}

UniDate compactDate(const UniStr& text) {
    UniDate d(text, UniDate::FORMAT_COMPACT);
    if (d.getMillisecond() < 0) d.setMillisecond(0);
    return d;
}

}  // namespace

// The end date starts equal to the start date (now), so a fresh line has a duration of zero.
LogLine::LogLine(VorlixCore* core) : m_core(core), m_startDate(true), m_endDate(m_startDate) {}

LogLine::LogLine(VorlixCore* core, int32_t callType, const UniStr& appCallId) : LogLine(core) {
    m_callType = callType;
    m_appCallId = appCallId;
}

const char* LogLine::getCallTypeName(int32_t type) {
    switch (type) {
        case CALL_TYPE_INCOMING: return "incoming";
        case CALL_TYPE_OUTGOING: return "outgoing";
        case CALL_TYPE_MISSED: return "missed";
        default: return "";
    }
}

// Each getter returns a copy taken under the lock, and each setter assigns under it.
#define LOGLINE_ACCESSORS(Type, Get, Set, member)      \
    Type LogLine::Get() const {                        \
        std::lock_guard<std::mutex> g(m_lock);         \
        return member;                                 \
    }                                                  \
    void LogLine::Set(const Type& value) {             \
        std::lock_guard<std::mutex> g(m_lock);         \
        member = value;                                \
    }

LOGLINE_ACCESSORS(UniDate, getStartDate, setStartDate, m_startDate)
LOGLINE_ACCESSORS(UniDate, getEndDate, setEndDate, m_endDate)
LOGLINE_ACCESSORS(UniStr, getAppCallId, setAppCallId, m_appCallId)
LOGLINE_ACCESSORS(UniStr, getDurationText, setDurationText, m_duration)
LOGLINE_ACCESSORS(UniStr, getStartTimestamp, setStartTimestamp, m_startTimestamp)
LOGLINE_ACCESSORS(UniStr, getEndTimestamp, setEndTimestamp, m_endTimestamp)
LOGLINE_ACCESSORS(UniStr, getServerIndex, setServerIndex, m_serverIndex)
#undef LOGLINE_ACCESSORS

int32_t LogLine::getCallType() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_callType;
}

void LogLine::setCallType(int32_t type) {
    std::lock_guard<std::mutex> g(m_lock);
    m_callType = type;
}

UniTimeSpan LogLine::getDuration() const {
    std::lock_guard<std::mutex> g(m_lock);
    // Both dates are read under one lock, so the span never mixes an old start with a new end.
    return m_endDate.diff(m_startDate);
}

// The text is adjusted before the lock is taken. Unless the core is a v3 server, a protocol from 1
// to 5 and a party without ':' get the protocol name as a prefix. In PXS mode, "sip:" or "h323:"
// is then cut off, along with a domain that matches the sip_alias domain. With alias "a@d", the
// party "sip:b@d" becomes "b".
void LogLine::setRemoteParty(const UniStr& text, int protocol) {
    std::string party(text.view());
    if (!m_core || !m_core->isPXSv3Server()) {
        if (protocol >= 1 && protocol <= 5 && party.find(':') == std::string::npos)
            party = std::string(TlcEndpoint::getProtocolName(protocol, true)) + ":" + party;
        if (m_core && m_core->isPXSMode()) {
            if (startsWithIgnoreCase(party, "sip:")) party.erase(0, 4);
            if (startsWithIgnoreCase(party, "h323:")) party.erase(0, 5);
            const size_t at = party.find('@');
            if (at != std::string::npos) {
                const UniStr alias = m_core->getCfgParams().sip_alias;
                // An alias without '@' leaves the domain in place.
                const int aliasAt = alias.indexOf('@');
                if (aliasAt >= 0 &&
                    equalsIgnoreCase(trimBlanks(std::string_view(party).substr(at)),
                                     trimBlanks(alias.view().substr(static_cast<size_t>(aliasAt)))))
                    party.resize(at);
            }
        }
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_remoteParty = UniStr(party);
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

UniStr LogLine::getFieldName(int column) const {
    // The time-of-day columns fall outside this range and get an empty name.
    return column >= 0 && column <= FIELD_APP_CALL_ID ? UniStr(kFieldNames[column]) : UniStr();
}

int LogLine::getFieldIndex(const UniStrAbstract& name) const {
    const char* pattern = patternOf(name);
    // These three names are matched by prefix. "start_date@%H" gives the time-of-day column, while
    // "start_date@%Y" or plain "start_date" give the full date.
    if (name.startsWith("start_date"))
        return pattern && isTimeOfDay(pattern) ? FIELD_START_TIME_OF_DAY : FIELD_START_DATE;
    if (name.startsWith("end_date")) return pattern && isTimeOfDay(pattern) ? FIELD_END_TIME_OF_DAY : FIELD_END_DATE;
    if (name.startsWith("delta")) return FIELD_DELTA;
    for (int i = FIELD_REMOTE_PARTY; i <= FIELD_APP_CALL_ID; ++i)
        if (name == kFieldNames[i]) return i;
    return -1;
}

bool LogLine::hasField(const UniStrAbstract& name) const {
    const int column = getFieldIndex(name);
    // A time-of-day column lies outside the named columns, so "start_date@%H" reports false.
    return column >= 0 && column <= FIELD_APP_CALL_ID;
}

// A date name with a pattern is formatted with it; without one it uses the compact form.
// "delta@%M" formats the duration with %M, and plain "delta" uses "%H:%M:%S". Other names must
// match a column name exactly.
UniStr LogLine::getValue(const UniStrAbstract& name) const {
    const char* pattern = patternOf(name);
    if (name.startsWith("start_date")) {
        const UniDate d = getStartDate();
        return pattern ? d.format(pattern) : d.toString(UniDate::FORMAT_COMPACT);
    }
    if (name.startsWith("end_date")) {
        const UniDate d = getEndDate();
        return pattern ? d.format(pattern) : d.toString(UniDate::FORMAT_COMPACT);
    }
    if (name.startsWith("delta")) return getDuration().format(pattern ? pattern : kDurationPattern);
    const int column = getFieldIndex(name);
    return column >= FIELD_REMOTE_PARTY && column <= FIELD_APP_CALL_ID ? getValueAt(column) : UniStr();
}

UniStr LogLine::getValueAt(int column) const {
    switch (column) {
        case FIELD_START_DATE: return getStartDate().toString(UniDate::FORMAT_COMPACT);
        case FIELD_END_DATE: return getEndDate().toString(UniDate::FORMAT_COMPACT);
        case FIELD_DELTA: return getDuration().format(kDurationPattern);
        case FIELD_REMOTE_PARTY: return getRemoteParty();
        case FIELD_CALL_TYPE: return UniStr(getCallTypeName(getCallType()));
        case FIELD_APP_CALL_ID: return getAppCallId();
        // The time-of-day columns use the date's default text form.
        case FIELD_START_TIME_OF_DAY: return getStartDate().toString();
        case FIELD_END_TIME_OF_DAY: return getEndDate().toString();
        default: return UniStr();
    }
}

int LogLine::compare(int column, const UniRecord& other) const {
    const auto* line = dynamic_cast<const LogLine*>(&other);
    // A record that is not a LogLine compares as equal.
    return line ? compareAt(column, *line) : 0;
}

int LogLine::compareAt(int column, const LogLine& other) const {
    // Each side's values are copied under its own lock, one at a time.
    switch (column) {
        case FIELD_START_DATE: return getStartDate().compare(other.getStartDate());
        case FIELD_END_DATE: return getEndDate().compare(other.getEndDate());
        case FIELD_DELTA: return getDuration().compare(other.getDuration());
        case FIELD_REMOTE_PARTY:
            return sign(strcasecmp(getRemoteParty().c_str(), other.getRemoteParty().c_str()));
        case FIELD_CALL_TYPE: return getCallType() - other.getCallType();
        case FIELD_APP_CALL_ID: return sign(std::strcmp(getAppCallId().c_str(), other.getAppCallId().c_str()));
        case FIELD_START_TIME_OF_DAY:
        case FIELD_END_TIME_OF_DAY: {
            const bool start = column == FIELD_START_TIME_OF_DAY;
            const UniDate mine = start ? getStartDate() : getEndDate();
            // theirs takes mine's year, month and day, so only the time of day is compared. A
            // 09:00 call ranks after an 08:00 call made on a later day.
            UniDate theirs = start ? other.getStartDate() : other.getEndDate();
            theirs.setYear(mine.getYear());
            theirs.setMonth(mine.getMonth());
            theirs.setDay(mine.getDay());
            return mine.compare(theirs);
        }
        default: return 0;
    }
}

// The copy is not shared yet, so its members are set without its own lock. The key, server index,
// duration and timestamps are not copied.
UniRecord* LogLine::clone() const {
    auto* copy = new LogLine(m_core);
    std::lock_guard<std::mutex> g(m_lock);
    copy->m_startDate = m_startDate;
    copy->m_endDate = m_endDate;
    copy->m_remoteParty = m_remoteParty;
    copy->m_protocol = m_protocol;
    copy->m_callType = m_callType;
    copy->m_appCallId = m_appCallId;
    return copy;
}

// Each getter locks on its own, and the address-book lookup runs outside the lock.
// findContactByUri's result is adopted, so its reference is released with contact. The duration
// and timestamp texts are added only when they are not empty.
JSON_object LogLine::toJSON() const {
    JSON_object o;
    o.set("id", std::to_string(getKey()));
    o.set("start_date", getValueAt(FIELD_START_DATE));
    o.set("end_date", getValueAt(FIELD_END_DATE));
    const UniStr party = getRemoteParty();
    if (!party.isEmpty() && m_core) {
        if (UniRef<AddressBook> book = m_core->getAddressBook()) {
            int flags = 0;
            const UniStr uri = AddressBook::parseContactUri(party, flags);
            if (UniRef<Contact> contact = UniRef<Contact>::adopt(book->findContactByUri(flags, uri)))
                o.set("contact", contact->toJSON());
        }
    }
    o.set("remote_party", party);
    o.set("call_type", getCallTypeName(getCallType()));
    o.set("app_call_id", getAppCallId());
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_duration.isEmpty()) o.set("duration", m_duration);
    if (!m_startTimestamp.isEmpty()) o.set("start_timestamp", m_startTimestamp);
    if (!m_endTimestamp.isEmpty()) o.set("end_timestamp", m_endTimestamp);
    return o;
}

// A numeric id sets the key and, as decimal text, the server index. A text id sets the index and
// its toINT64_T value as the key. The line is not shared yet, so fields are set directly without
// the lock. The remote party is stored as given, without setRemoteParty.
LogLine* LogLine::fromJSON(const JSON_object& object, VorlixCore* core) {
    auto* line = new LogLine(core);
    bool ok = false;
    const int64_t number = object.getINT64_TForKey("id", &ok);
    if (ok) {
        line->setKey(number);
        line->m_serverIndex = UniStr(std::to_string(number));
    } else {
        const UniStr id = object.getStringForKey("id", &ok);
        if (ok) {
            line->m_serverIndex = id;
            line->setKey(id.toINT64_T());
        }
    }
    // out changes only when the key reads as text; otherwise the default stays.
    auto text = [&](const char* key, UniStr& out) {
        bool isText = false;
        UniStr v = object.getStringForKey(key, &isText);
        if (isText) out = v;
        return isText;
    };
    UniStr date;
    if (text("start_date", date)) line->m_startDate = compactDate(date);
    if (text("end_date", date)) line->m_endDate = compactDate(date);
    text("duration", line->m_duration);
    text("remote_party", line->m_remoteParty);
    text("start_timestamp", line->m_startTimestamp);
    text("end_timestamp", line->m_endTimestamp);
    UniStr type;
    if (text("call_type", type)) line->m_callType = type.toInt();
    return line;
}
