// The local store: merging 100 video phones with three contacts each and 50
// locations through the sync modules and one save, into an empty store and
// again over the stored copy, beside the same rows written with prepared
// SQLite statements in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "app/VideoPhoneModule.h"

namespace {

constexpr int kPhones = 100;
constexpr int kLocations = 50;

// Phone i points at location 1 + i % 50, so each location is used by two phones: phones 1 and 51
// both point at location 2, and phones 50 and 100 at location 1. Every phone gets the same three
// mail addresses and an empty qelalert list.
AppValue serverPhones() {
    AppValue list = AppValue::array();
    for (int i = 1; i <= kPhones; ++i) {
        AppValue p = AppValue::object();
        p.set("id", i);
        // 5550100000 is beyond int range, so the sum is computed in a wider integer type before it
        // is formatted.
        p.set("phone_number", std::to_string(5550100000 + i));
        p.set("first_logged_in", "2026-01-02T03:04:05Z");
        p.set("friendly_name", "Phone " + std::to_string(i));
        p.set("location_id", 1 + i % kLocations);
        p.set("videophone_type", "PXS");
        p.set("user_can_manage", true);
        AppValue mails = AppValue::array();
        for (int k = 0; k < 3; ++k) mails.append("m" + std::to_string(k) + "@example.test");
        p.set("my_mail_contacts", mails);
        p.set("qelalert_contacts", AppValue::array());
        list.append(p);
    }
    return list;
}

AppValue serverLocations() {
    AppValue list = AppValue::array();
    for (int i = 1; i <= kLocations; ++i) {
        AppValue l = AppValue::object();
        l.set("id", i);
        l.set("street", std::to_string(i) + " Main Street");
        l.set("city", "Springfield");
        l.set("state", "IL");
        l.set("zip", std::to_string(62700 + i));
        list.append(l);
    }
    return list;
}

// Fresh modules sync the phones and then the locations into the given store, followed by a single
// save; a failed save aborts, so a broken run is never timed as a success.
void merge(const std::shared_ptr<LocalStore>& store, const AppValue& phones, const AppValue& locations) {
    auto vp = std::make_shared<VideoPhoneModule>(store);
    vp->syncVideoPhonesWithServerArray(phones);
    auto lm = std::make_shared<LocationModule>();
    // The location module receives the store through its field rather than through a constructor
    // argument.
    lm->localStore = store;
    lm->syncLocationsWithServerArray(locations);
    if (!store->save()) std::abort();
}

void BM_MergeIntoEmptyStore(benchmark::State& state) {
    const AppValue phones = serverPhones(), locations = serverLocations();
    for (auto _ : state) {
        // The store is opened inside the loop, so each round also pays for opening an empty store.
        auto store = LocalStore::openAtPath(":memory:");
        merge(store, phones, locations);
    }
}
BENCHMARK(BM_MergeIntoEmptyStore)->Unit(benchmark::kMillisecond);

void BM_MergeOverStoredCopy(benchmark::State& state) {
    const AppValue phones = serverPhones(), locations = serverLocations();
    auto store = LocalStore::openAtPath(":memory:");
    // One untimed merge first, so every timed merge runs over rows that already hold the same
    // data.
    merge(store, phones, locations);
    for (auto _ : state) merge(store, phones, locations);
}
BENCHMARK(BM_MergeOverStoredCopy)->Unit(benchmark::kMillisecond);

void exec(sqlite3* db, const char* sql) {
    // Any SQL error aborts the program instead of letting a run with missing rows be timed.
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// The same 50 locations, 100 phones, 300 mail addresses and 300 phone-to-mail links, 750 rows in
// all, written into a fresh in-memory database each round.
void BM_PreparedStatementsOneTransaction(benchmark::State& state) {
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        // phone.loc references loc, and the locations are inserted first, so every referenced id
        // already exists when a phone row is written.
        exec(db,
             "CREATE TABLE loc (id INTEGER PRIMARY KEY, street TEXT, city TEXT, state TEXT, zip TEXT);"
             "CREATE TABLE phone (id INTEGER PRIMARY KEY, number TEXT, first REAL, name TEXT, type TEXT,"
             " manage INTEGER, loc INTEGER REFERENCES loc(id));"
             "CREATE TABLE mail (id INTEGER PRIMARY KEY, address TEXT);"
             "CREATE TABLE phone_mail (owner INTEGER, member INTEGER, position INTEGER);");
        // One transaction around every insert, so SQLite commits once rather than once per row.
        exec(db, "BEGIN");
        sqlite3_stmt *loc, *phone, *mail, *link;
        // Each statement is prepared once and reused for every row; the reset after each step
        // returns it to its start so it can run again with new bindings.
        sqlite3_prepare_v2(db, "INSERT INTO loc VALUES (?, ?, ?, ?, ?)", -1, &loc, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO phone VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &phone, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO mail VALUES (?, ?)", -1, &mail, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO phone_mail VALUES (?, ?, ?)", -1, &link, nullptr);
        for (int i = 1; i <= kLocations; ++i) {
            const std::string street = std::to_string(i) + " Main Street", zip = std::to_string(62700 + i);
            sqlite3_bind_int(loc, 1, i);
            // SQLITE_TRANSIENT makes SQLite copy text out of these loop-local strings, while the
            // string literals can use SQLITE_STATIC because they outlive the statement.
            sqlite3_bind_text(loc, 2, street.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(loc, 3, "Springfield", -1, SQLITE_STATIC);
            sqlite3_bind_text(loc, 4, "IL", -1, SQLITE_STATIC);
            sqlite3_bind_text(loc, 5, zip.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(loc);
            sqlite3_reset(loc);
        }
        // Mail ids run across all phones, so address k of phone i gets id 3*(i-1)+k+1; for
        // example, phone 2's first address is id 4.
        int mailId = 0;
        for (int i = 1; i <= kPhones; ++i) {
            const std::string number = std::to_string(5550100000 + i), name = "Phone " + std::to_string(i);
            sqlite3_bind_int(phone, 1, i);
            sqlite3_bind_text(phone, 2, number.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(phone, 3, 1767323045.0);
            sqlite3_bind_text(phone, 4, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(phone, 5, "PXS", -1, SQLITE_STATIC);
            sqlite3_bind_int(phone, 6, 1);
            sqlite3_bind_int(phone, 7, 1 + i % kLocations);
            sqlite3_step(phone);
            sqlite3_reset(phone);
            for (int k = 0; k < 3; ++k) {
                const std::string address = "m" + std::to_string(k) + "@example.test";
                sqlite3_bind_int(mail, 1, ++mailId);
                sqlite3_bind_text(mail, 2, address.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(mail);
                sqlite3_reset(mail);
                sqlite3_bind_int(link, 1, i);
                sqlite3_bind_int(link, 2, mailId);
                // The position keeps the order of the three addresses within their phone.
                sqlite3_bind_int(link, 3, k);
                sqlite3_step(link);
                sqlite3_reset(link);
            }
        }
        // Statements are finalized before sqlite3_close, which refuses to close a connection that
        // still has unfinalized statements.
        for (auto* st : {loc, phone, mail, link}) sqlite3_finalize(st);
        exec(db, "COMMIT");
        sqlite3_close(db);
    }
}
BENCHMARK(BM_PreparedStatementsOneTransaction)->Unit(benchmark::kMillisecond);

}  // namespace
