/*
 * Builds the controller's number-to-contacts lookup and orders contact lists for display. The
 * comparator ranks by name first, then puts stored entries before device contacts.
 */
#include "app/ContactIndex.h"

#include <algorithm>

NumberContactMap numberContactMapOf(const ContactRecordList& records) {
    NumberContactMap map;
    map.reserve(records.size());
    for (const auto& record : records) {
        // Null records are skipped. Each string value appends its record, so every list follows
        // the input order.
        if (!record) continue;
        for (const AppValue& number : record->numbers) {
            const AppValue* value = number.find("value");
            if (!value || !value->isString()) continue;
            map[value->asString()].push_back(record);
        }
    }
    return map;
}

namespace {

std::string upper(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

int compareStrings(const std::string& a, const std::string& b) {
    const int r = a.compare(b);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

}  // namespace

int compareContactRecordsForDisplay(const ContactRecord& a, const ContactRecord& b) {
    const bool aUnderscore = !a.name.empty() && a.name.front() == '_';
    const bool bUnderscore = !b.name.empty() && b.name.front() == '_';
    const std::string au = upper(a.name), bu = upper(b.name);
    // Take "_Help" against "Alice": exactly one starts with "_", so "ALICE" is compared to
    // "_HELP". 'A' is below '_', which gives -1 and puts "_Help" first.
    const int byName = aUnderscore != bUnderscore ? compareStrings(bu, au) : compareStrings(au, bu);
    if (byName != 0) return byName;
    const bool aStored = static_cast<bool>(a.dbAddressBookEntryID);
    const bool bStored = static_cast<bool>(b.dbAddressBookEntryID);
    // For the same name, an entry with a store ID sorts before one without; both or neither
    // compare equal.
    if (aStored == bStored) return 0;
    return aStored ? -1 : 1;
}

void sortContactRecordsForDisplay(ContactRecordList& records) {
    // stable_sort keeps records that compare equal in their input order.
    std::stable_sort(records.begin(), records.end(),
                     [](const std::shared_ptr<ContactRecord>& a, const std::shared_ptr<ContactRecord>& b) {
                         return compareContactRecordsForDisplay(*a, *b) < 0;
                     });
}
