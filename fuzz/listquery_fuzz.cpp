// List parameters from applications ("start", "limit", "orderBy", "filter",
// "search") run against a small contacts table: whatever they hold, the
// query answers an array of at most every row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "base/containers/UniTable.h"
#include "base/platform/OsInfo.h"
#include "engine/addressbook/Contact.h"
#include "fuzz/FuzzSupport.h"
#include "jsonapi/CoreTableHandler.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/TableRows.h"

namespace {

// Also the upper bound for the size of the returned array.
constexpr int kRows = 12;

TableRows& rows() {
    static TableRows* r = [] {
        char dir[] = "/tmp/listquery_fuzzXXXXXX";
        // The root folder is pointed at a fresh temporary folder before the front end exists.
        if (mkdtemp(dir)) OsInfo::setRootFolder(dir);
        auto* fe = new VorlixCoreJSON(1, "Vorlix", nullptr);
        auto* table = new UniTableStr();
        const char* presence[] = {"AVAILABLE", "UNKNOWN", "NOT_AVAILABLE", ""};
        for (int i = 0; i < kRows; ++i) {
            UniRef<Contact> c{new Contact()};
            c->setKey(std::to_string(i).c_str());
            // Since 7 and 12 share no factor, i*7%12 hits each of 0..11 once, so names are
            // distinct. For example, i=1 gives "Name7" and i=2 gives "name2".
            c->name = ((i % 2 ? "Name" : "name") + std::to_string(i * 7 % kRows)).c_str();
            // Rows 0, 3, 6 and 9 get "beta", and the rest get "Acme", so filters can match either
            // case.
            c->company = i % 3 ? "Acme" : "beta";
            c->group = std::to_string(i % 4).c_str();
            // Group and presence both cycle with period four, and presence includes an empty
            // value.
            c->presenceStatus = presence[i % 4];
            table->addRecord(c.get());
        }
        return new TableRows(
            *fe, table, [] { return new Contact(); },
            [](UniRecord* record) { return static_cast<Contact*>(record)->toJSON(); });
    }();
    return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JSON_object params;
    // Input that does not parse as a JSON object is skipped.
    if (!params.parse(fuzz::text(data, size))) return 0;
    JSON_object result;
    rows().getList(1, 1, false, params, result);
    // A missing "rows" array fails the check below, just as an oversized one does.
    auto* list = static_cast<JSON_array*>(result.getValuePtrForKey("rows", JSON_abstract::JSONTYPE_ARRAY));
    fuzz::check(list && list->size() <= kRows, "list of at most every row");
    return 0;
}
