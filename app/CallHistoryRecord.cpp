/*
 * Reads one call-history entry held as a value. Text fields default to empty, and dates parse
 * through one shared local-time formatter. Duration and call type are derived from those fields.
 */
#include "app/CallHistoryRecord.h"

#include <cmath>
#include <cstdio>

#include "app/ContactRecord.h"
#include "app/platform/DateFormatter.h"

namespace {

// Built once on first use and shared by every record.
const DateFormatter& formatter() {
    static const DateFormatter f(CallHistoryRecord::kDateFormat, DateFormatter::Zone::LOCAL);
    return f;
}

}  // namespace

// Stops at the first "@", or runs to the end when there is none, and keeps only ASCII digits:
// "sip:+1 555@host" gives "1555".
std::string digitsBeforeAt(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, text.find('@'))) {
        if (c >= '0' && c <= '9') out += c;
    }
    return out;
}

CallHistoryRecord::CallHistoryRecord(AppValue historyEntry, std::vector<std::shared_ptr<ContactRecord>> contacts)
    : contactRecords(std::move(contacts)), m_entry(std::move(historyEntry)) {}

std::string CallHistoryRecord::text(std::string_view key) const {
    const AppValue& v = m_entry[key];
    return v.isString() ? v.asString() : std::string();
}

std::string CallHistoryRecord::rawDateString() const { return text("start_date"); }

std::string CallHistoryRecord::phoneNumber() const { return digitsBeforeAt(text("remote_party")); }

std::optional<double> CallHistoryRecord::startDate() const {
    return formatter().dateFromString(text("start_date"));
}

std::optional<double> CallHistoryRecord::endDate() const { return formatter().dateFromString(text("end_date")); }

std::string CallHistoryRecord::duration() const {
    // A missing date counts as no time at all.
    const double diff = startDate() && endDate() ? *endDate() - *startDate() : 0.0;
    const int seconds = static_cast<int>(std::trunc(diff));
    char buf[32];
    if (diff < 60) std::snprintf(buf, sizeof buf, "%d SEC", seconds);
    else std::snprintf(buf, sizeof buf, "%d MIN", seconds / 60);
    return buf;
}

int CallHistoryRecord::callType() const {
    // Matching is exact and case-sensitive; any other or absent type is UNKNOWN.
    const std::string t = text("call_type");
    if (t == "incoming") return INCOMING;
    if (t == "outgoing") return OUTGOING;
    if (t == "missed") return MISSED;
    return UNKNOWN;
}
