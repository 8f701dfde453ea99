#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/ContactRecord.h"

// The controller's views of its contact records: by number (to name a
// caller or a history entry) and in display order.
using ContactRecordList = std::vector<std::shared_ptr<ContactRecord>>;
using NumberContactMap = std::unordered_map<std::string, ContactRecordList>;

// Number to the records that carry it, in the records' order. A record
// that carries a number twice is listed twice; a number element without a
// value is skipped.
NumberContactMap numberContactMapOf(const ContactRecordList& records);

// Display comparison, <0, 0 or >0: names upper-cased and compared as plain
// strings, except that a pair where exactly one name begins with "_" is
// compared the other way round (so "_Help" comes before "Alice"). Equal
// names put a stored entry before a device contact.
int compareContactRecordsForDisplay(const ContactRecord& a, const ContactRecord& b);

// Sorts in display order. The comparison is not transitive for names that
// begin above "_" (e.g. "É" or "~"), so the sort used must stay in bounds
// for any comparison: a merge sort does.
void sortContactRecordsForDisplay(ContactRecordList& records);
