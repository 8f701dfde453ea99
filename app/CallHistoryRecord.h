#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/AppValue.h"

class ContactRecord;

// The decimal digits of text before its first "@", in order; the whole
// text's digits when it has no "@".
std::string digitsBeforeAt(std::string_view text);

// One call of the history: an entry with "id", "start_date", "end_date",
// "call_type" and "remote_party", dates as "yyyyMMddHHmmssSSS" in the
// device's time zone.
class CallHistoryRecord {
public:
    enum CallType { UNKNOWN = 0, INCOMING = 1, OUTGOING = 2, MISSED = 3 };

    static constexpr const char* kDateFormat = "yyyyMMddHHmmssSSS";

    CallHistoryRecord(AppValue historyEntry, std::vector<std::shared_ptr<ContactRecord>> contactRecords);

    const AppValue& historyEntry() const { return m_entry; }
    // The contacts whose number matches (filled by the controller).
    std::vector<std::shared_ptr<ContactRecord>> contactRecords;

    std::string rawDateString() const;
    std::string phoneNumber() const;
    // Seconds since 1970; none when absent or not in the format.
    std::optional<double> startDate() const;
    std::optional<double> endDate() const;
    // "%d SEC" below a minute, else "%d MIN" (whole minutes).
    std::string duration() const;
    int callType() const;
    AppValue vorlixID() const { return m_entry["id"]; }

private:
    std::string text(std::string_view key) const;
    AppValue m_entry;
};
