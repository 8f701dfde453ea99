/*
 * Answers list commands over an engine table and handles sync requests for the store. getList
 * checks "start", "limit", "orderBy", "filter" and "search", reports bad values as invalid
 * optional parameters, and keeps going with what remains. It then walks the table under its lock.
 * Matching rows are either appended in table order with paging, or wrapped in UniRecordExtended
 * rows that carry a lower-cased sort key, then sorted and paged. answerSync decides from a status
 * when a SyncRequest is answered and when it is deleted.
 */
#include "jsonapi/CoreTableHandler.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/UniRef.h"
#include "base/containers/UniTable.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace {

// Both the parameter name and the only column name a UniRecordExtended has.
constexpr const char* kOrderBy = "orderBy";

// Only A to Z are folded, so case is ignored for ASCII letters alone; other bytes compare as they
// are.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A name given as "\"name\"" stands for name.
UniStr unquoted(const UniStr& name) {
    const std::string_view v = name.view();
    // Needs more than two characters: "\"a\"" becomes a, while a name that is just two quotes
    // stays as given.
    if (v.size() > 2 && v.front() == '"' && v.back() == '"') return UniStr(std::string(v.substr(1, v.size() - 2)).c_str());
    return name;
}

// A plain scan at each start position; "Alice" contains "LIC". An empty needle matches any text.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        size_t j = 0;
        while (j < needle.size() && lowerAscii(haystack[i + j]) == lowerAscii(needle[j])) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

// A primitive that reads as a number (a quoted "5" does not).
const JSON_primitive* numberMember(const JSON_object& params, const char* name) {
    // A member of another type, or a primitive that is not a number, gives null.
    auto* p = static_cast<const JSON_primitive*>(params.getValuePtrForKey(name, JSON_abstract::JSONTYPE_PRIMITIVE));
    return p && p->isNumber() ? p : nullptr;
}

// Gives an empty text when the value is absent.
UniStr textOf(const JSON_abstract* v) { return v ? v->toString() : UniStr(); }

// One string member of a filter object, its key unquoted.
struct FilterPair {
    UniStr field;
    UniStr value;
};

// The distinct fields the pairs name, each with its values.
struct FilterField {
    UniStr field;
    std::vector<UniStr> values;
};

}  // namespace

// ---- UniRecordExtended --------------------------------------------------------

UniRecordExtended::UniRecordExtended(UniRecord* wrapped, const UniStrArray& fields) : m_wrapped(wrapped) {
    // Holds a reference on the wrapped record for its lifetime; the destructor releases it.
    if (m_wrapped) m_wrapped->addRef();
    std::string key;
    // Fields the record lacks are skipped. The others' sort values are lower-cased and joined by a
    // space, so fields last and first with "Smith" and "Ann" give "smith ann".
    for (int i = 0; m_wrapped && i < fields.size(); ++i) {
        const int column = m_wrapped->getFieldIndex(fields.get(i));
        if (column < 0) continue;
        if (!key.empty()) key += ' ';
        const UniStr value = m_wrapped->getSortValueAt(column);
        for (char c : value.view()) key += lowerAscii(c);
    }
    m_sortKey = UniStr(key.c_str());
}

UniRecordExtended::UniRecordExtended(const UniRecordExtended& other)
    : UniRecordINT64_T(other), m_wrapped(other.m_wrapped), m_sortKey(other.m_sortKey) {
    if (m_wrapped) m_wrapped->addRef();
}

UniRecordExtended::~UniRecordExtended() {
    if (m_wrapped) m_wrapped->release();
}

// Column 0 is the sort key and every other column is empty.
UniStr UniRecordExtended::getValueAt(int column) const { return column == 0 ? m_sortKey : UniStr(); }

UniStr UniRecordExtended::getFieldName(int column) const { return column == 0 ? UniStr(kOrderBy) : UniStr(); }

bool UniRecordExtended::hasField(const UniStrAbstract& name) const { return name.view() == kOrderBy; }

int UniRecordExtended::getFieldIndex(const UniStrAbstract& name) const { return name.view() == kOrderBy ? 0 : -1; }

// A byte-wise compare of the sort keys, brought down to -1, 0 or 1; other columns always compare
// equal.
int UniRecordExtended::compare(int column, const UniRecord& other) const {
    if (column != 0) return 0;
    const int c = m_sortKey.view().compare(other.getValueAt(0).view());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The clone shares the wrapped record with a reference of its own.
UniRecord* UniRecordExtended::clone() const { return new UniRecordExtended(*this); }

// ---- CoreTableHandler ---------------------------------------------------------

UniStrArray CoreTableHandler::keepFieldsOf(const UniRecord& blank, const UniStrArray& names) {
    // Names are unquoted first. Empty names and names the blank row lacks are dropped, and the
    // given order is kept.
    UniStrArray kept;
    for (int i = 0; i < names.size(); ++i) {
        const UniStr name = unquoted(names.get(i));
        if (!name.isEmpty() && blank.hasField(name)) kept.add(name);
    }
    return kept;
}

// The three leading arguments are unused and the result is always true. Problems with parameters
// only add entries to the answer.
bool CoreTableHandler::getList(int, int, bool, const JSON_object& params, JSON_object& result) {
    const char* method = getListCommandName();
    UniStrArray refused;
    // Each refusal is reported and its name collected in refused, which step 7 writes into the
    // result.
    auto refuse = [&](const char* expected, const char* name, const JSON_abstract* found) {
        VorlixCoreJSON::reportWrongOptionalParameter(&refused, kClassWord, this, method, expected, name,
                                                     textOf(found));
    };

    // 1. "start": none is -1.
    int start = -1;
    // A present "start" that is not a number, or is negative, is refused and stays -1.
    if (const JSON_abstract* v = params.getValuePtrForKey("start")) {
        const JSON_primitive* n = numberMember(params, "start");
        int value = -1;
        if (n && n->getInt(value) && value >= 0) start = value;
        else refuse("Int", "start", v);
    }

    // 2. "limit" counts only beside a valid "start"; without any "start"
    // the answer also names it, so the caller sees what was missing.
    int limit = -1;
    UniStrArray missing;
    if (const JSON_abstract* v = params.getValuePtrForKey("limit")) {
        const JSON_primitive* n = numberMember(params, "limit");
        int value = 0;
        // Example: {"limit": 10} alone refuses limit and adds "start" to missingParameters. A
        // refused "start" refuses the limit without that hint.
        if (start >= 0 && n && n->getInt(value) && value >= 1) {
            limit = value;
        } else {
            refuse("Int", "limit", v);
            if (!params.getValuePtrForKey("start")) missing.add("start");
        }
    }

    // 3. "orderBy": absent means sorting with empty keys, which keeps the
    // table order.
    bool sorting = true;
    bool ascending = true;
    UniStrArray sortFields;
    if (JSON_object* order = objectMember(params, kOrderBy)) {
        JSON_array* fields = arrayMember(*order, "fields");
        const UniStrArray names = fields ? fields->toStringArray() : UniStrArray();
        // An empty or non-array "fields" cancels sorting and is refused.
        if (names.size() == 0) {
            sorting = false;
        } else {
            sortFields = getSortableFields(names);
            // One field that cannot be sorted cancels sorting for all: ["name", "bogus"] gives one
            // sortable field of two, so nothing is sorted.
            sorting = sortFields.size() == names.size();
            if (sorting && order->hasKey("order")) {
                bool isText = false;
                const UniStr word = order->getStringForKey("order", &isText);
                // "ASC" and "DESC" match in any case; any other word or a non-string cancels
                // sorting.
                if (isText && word.equalsIgnoreCase("ASC")) ascending = true;
                else if (isText && word.equalsIgnoreCase("DESC")) ascending = false;
                else sorting = false;
            }
        }
        // A refused orderBy falls back to unsorted table order with paging.
        if (!sorting) {
            sortFields.removeAll();
            refuse(kOrderBy, kOrderBy, order);
        }
    }

    // 4. "filter": string members of the objects in the array. A field the
    // rows do not have is dropped, and "filter" named for it.
    std::vector<FilterField> filters;
    // Elements that are not objects, and members that are not strings, are skipped without a
    // report.
    if (JSON_array* list = arrayMember(params, "filter")) {
        std::vector<FilterPair> pairs;
        UniStrArray names;
        for (int i = 0; i < list->size(); ++i) {
            auto* object = static_cast<JSON_object*>(list->getAt(i, JSON_abstract::JSONTYPE_OBJECT));
            if (!object) continue;
            const UniStrArray keys = object->keys();
            for (int k = 0; k < keys.size(); ++k) {
                bool isText = false;
                const UniStr value = object->getStringForKey(keys.get(k), &isText);
                if (!isText) continue;
                pairs.push_back({unquoted(keys.get(k)), value});
                names.add(pairs.back().field);
            }
        }
        // Rows are matched on fields that pass getSortableFields.
        const UniStrArray known = getSortableFields(names);
        bool unknown = false;
        for (const FilterPair& p : pairs) {
            if (!known.contains(p.field)) {
                unknown = true;
                continue;
            }
            // Values are grouped per field. Example: [{"type":"a"},{"type":"b"},{"dir":"in"}]
            // keeps rows whose type is a or b and whose dir is in.
            auto it = std::find_if(filters.begin(), filters.end(),
                                   [&](const FilterField& f) { return f.field.view() == p.field.view(); });
            if (it == filters.end()) filters.push_back({p.field, {p.value}});
            else it->values.push_back(p.value);
        }
        // The whole array is reported once, but its known fields are still applied.
        if (unknown) refuse("filter", "filter", list);
    }

    // 5. "search".
    UniStr searchText;
    UniStrArray searchFields;
    // The text must be a non-empty string. The field names are only unquoted, not checked, so
    // names no row has make the search match nothing.
    if (JSON_object* search = objectMember(params, "search")) {
        if (JSON_abstract* text = search->getValuePtrForKey("text")) {
            bool isText = false;
            const UniStr t = search->getStringForKey("text", &isText);
            if (isText && !t.isEmpty()) searchText = t;
            else refuse("String", "text", text);
        } else {
            refuse("text", "text", search);
        }
        if (JSON_array* fields = arrayMember(*search, "fields")) {
            const UniStrArray names = fields->toStringArray();
            for (int i = 0; i < names.size(); ++i) searchFields.add(unquoted(names.get(i)));
        }
    }

    // 6. The walk, the table locked throughout. Rows go straight into the
    // result: the model copies whatever it is given.
    result.set(getListResultKey(), JSON_array());
    JSON_array& list = *arrayMember(result, getListResultKey());
    // Without a table the answer is the empty list.
    if (UniRef<UniTable> table{getTable()}) {
        lockTable(table.get());
        const int n = table->size();
        // Without both start and limit, the cap is the table size; with a start alone, every row
        // from start on is returned.
        int remaining = (start < 0 || limit < 0) ? n : limit;
        int matched = 0;
        UniRef<UniTableINT64_T> sorted{sorting ? new UniTableINT64_T() : nullptr};
        // In sorting mode remaining is not lowered here, so every row is examined.
        for (int i = 0; i < n && remaining > 0; ++i) {
            UniRef<UniRecord> record{table->getRecordAt(i)};
            if (!record) continue;
            bool passes = true;
            for (const FilterField& f : filters) {
                const UniStr value = record->getValueAt(record->getFieldIndex(f.field));
                bool any = false;
                // Filter values must match exactly, case included, unlike the search.
                for (const UniStr& v : f.values) any = any || v.view() == value.view();
                if (!any) {
                    passes = false;
                    break;
                }
            }
            if (passes && !searchText.isEmpty()) {
                bool found = false;
                // Columns are restricted to searchFields when any were named, and the first match
                // ends the scan.
                for (int c = 0; c < record->getFieldCount() && !found; ++c) {
                    if (searchFields.size() > 0 && !searchFields.contains(record->getFieldName(c))) continue;
                    found = containsIgnoringCase(record->getValueAt(c).view(), searchText.view());
                }
                passes = found;
            }
            if (!passes) continue;
            if (sorting) {
                UniRef<UniRecordExtended> row{new UniRecordExtended(record.get(), sortFields)};
                sorted->addRecord(row.get());
            } else if (matched >= start) {
                list.append(recordToJSON(record.get()));
                --remaining;
            }
            ++matched;
        }
        // Sorted rows are paged only after the sort: the first start rows are skipped and at most
        // remaining are taken.
        if (sorting && sorted->size() > 0) {
            sorted->setSortField(kOrderBy, ascending);
            sorted->sort();
            for (int i = 0; i < sorted->size() && remaining > 0; ++i) {
                if (i < start) continue;
                UniRef<UniRecord> row{sorted->getRecordAt(i)};
                // The wrapped table record is converted, not the extended row.
                list.append(recordToJSON(static_cast<UniRecordExtended*>(row.get())->getWrapped()));
                --remaining;
            }
        }
        // Dropping the sorted table releases the extended rows' references on table records while
        // the table is still locked.
        sorted.reset();
        unlockTable(table.get());
    }

    // 7.
    VorlixCoreJSON::setInvalidOptionalParameters(result, refused);
    // Written only when a "limit" came without any "start".
    if (missing.size() > 0) result.set("missingParameters", missing.join(", ", "\""));
    return true;
}

// Returns 0 without a core or when the feature is off, 2 in PXS mode with the data on the server,
// and 1 otherwise.
int CoreTableHandler::storeSyncMode(bool (*enabled)(const VorlixCore&),
                                    bool (*onServer)(const VorlixCore&)) const {
    if (!m_core || !enabled(*m_core)) return 0;
    return m_core->isPXSMode() && onServer(*m_core) ? 2 : 1;
}

// A missing parameter and a non-string one are reported as errors; out is overwritten even when
// false is returned.
bool CoreTableHandler::readStringId(const JSON_object& params, JSON_object& result, const char* method,
                                    const char* name, const char* wrongWord, UniStr& out) {
    JSON_abstract* v = params.getValuePtrForKey(name);
    if (!v) {
        VorlixCoreJSON::setMissingParameter(result, kClassWord, this, method, name);
        return false;
    }
    bool isText = false;
    out = params.getStringForKey(name, &isText);
    if (!isText) {
        VorlixCoreJSON::setWrongParameter(result, kClassWord, this, method, wrongWord, name, v->toString());
        return false;
    }
    return true;
}

void CoreTableHandler::respondSync(SyncRequest& request, bool value, const char* command) {
    // Marked first so that answerSync never answers the same request twice.
    request.answered = true;
    JSON_object result;
    result.set("returnValue", value);
    m_frontEnd.postResponse(request.appID, request.seqN, request.broadcast, UniStr(command), result,
                            request.appData);
}

// Status 2 answers true and deletes the request. Statuses 3 and 4 answer false once and keep it
// for a later status. Status 0 answers false and deletes it. Other statuses do nothing. After 0 or
// 2 the caller must not use the request.
void CoreTableHandler::answerSync(int status, SyncRequest* request, const char* command) {
    if (!request) return;
    switch (status) {
        case 2:
            if (!request->answered) respondSync(*request, true, command);
            delete request;
            break;
        case 3:
        case 4:
            if (!request->answered) respondSync(*request, false, command);
            break;
        case 0:
            if (!request->answered) respondSync(*request, false, command);
            delete request;
            break;
        default: break;
    }
}
