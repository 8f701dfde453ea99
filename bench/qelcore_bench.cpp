// The controller storing the provider's address book: 1,000 entries merged
// into an empty store and again over the stored copy (each with its save
// and the contacts notification), beside the same rows written with
// prepared SQLite statements in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "app/LocalStore.h"
#include "app/QelCore.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/UserDefaults.h"

namespace {

// Entry count shared by the controller benchmarks and the SQLite comparison.
constexpr int kEntries = 1000;

// The controller needs a call handler; nothing here calls it.
class IdleCallHandler : public qel::CallHandler {
public:
    // Every override is empty or returns an empty string, so the controller can hold this handler
    // without any call being made.
    std::string version() const override { return ""; }
    std::string buildNumber() const override { return ""; }
    void setDelegate(std::weak_ptr<qel::CallHandlerDelegate>) override {}
    void setNumber(const std::string&) override {}
    void setPassword(const std::string&) override {}
    void login() override {}
    void logout() override {}
    void setMicMutedDefault(bool) override {}
    void setMicMuted(bool) override {}
    void setCameraPrivacy(bool) override {}
    void sendDTMF(const std::string&) override {}
    void makeCallToNumber(const std::string&, MakeCallResult) override {}
    void answerCall() override {}
    void endCall() override {}
};

// Builds the array the controller stores: ids 1 to kEntries, numbers 5550100000+i, every tenth
// entry a favorite and tev_icon_id cycling 0 to 6; for i=10 that is address 5550100010, favorite
// true, icon 3.
AppValue serverEntries() {
    AppValue list = AppValue::array();
    for (int i = 1; i <= kEntries; ++i) {
        AppValue e = AppValue::object();
        e.set("id", i);
        e.set("address", std::to_string(5550100000LL + i));
        e.set("address_type_id", 1);
        e.set("avatar_url", "/avatars/" + std::to_string(i) + ".png");
        e.set("dial_string", std::to_string(5550100000LL + i));
        e.set("favorite", i % 10 == 0);
        e.set("nimbrel_id", nullptr);
        e.set("has_avatar", true);
        e.set("label", "Contact " + std::to_string(i));
        e.set("tev_alternate_label", nullptr);
        e.set("tev_demo_url", nullptr);
        e.set("tev_icon_id", i % 7);
        e.set("read_only", false);
        e.set("display_order", i);
        list.append(e);
    }
    return list;
}

struct Controller {
    // The virtual-clock loop is made the main loop before QelCore::create, so anything the core
    // posts during creation goes to it.
    Controller() : loop(MainLoop::Clock::VIRTUAL) {
        MainLoop::setMain(&loop);
        factory.callHandler = std::make_shared<IdleCallHandler>();
        // An in-memory database, so every new Controller starts with an empty store.
        factory.localStore = LocalStore::openAtPath(":memory:");
        factory.notificationCenter = &center;
        core = QelCore::create(factory);
    }
    // The core is reset while the main loop is still installed; the remaining members then go in
    // reverse order of declaration.
    ~Controller() {
        core.reset();
        MainLoop::setMain(nullptr);
    }
    MainLoop loop;
    NotificationCenter center;
    QelCoreFactory factory;
    std::shared_ptr<QelCore> core;
};

void BM_StoreAddressBookIntoEmptyStore(benchmark::State& state) {
    const AppValue entries = serverEntries();
    for (auto _ : state) {
        // Building and destroying the controller are excluded from timing, so only the one store
        // into the empty store is measured.
        state.PauseTiming();
        auto c = std::make_unique<Controller>();
        state.ResumeTiming();
        c->core->storeAddressBookEntries(entries);
        state.PauseTiming();
        c.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StoreAddressBookIntoEmptyStore)->Unit(benchmark::kMillisecond);

void BM_StoreAddressBookOverStoredCopy(benchmark::State& state) {
    const AppValue entries = serverEntries();
    Controller c;
    // The first store happens before the loop; every timed iteration then merges the same entries
    // over the stored copy.
    c.core->storeAddressBookEntries(entries);
    for (auto _ : state) c.core->storeAddressBookEntries(entries);
}
BENCHMARK(BM_StoreAddressBookOverStoredCopy)->Unit(benchmark::kMillisecond);

void exec(sqlite3* db, const char* sql) {
    // Any failed statement aborts the program rather than measuring a broken database.
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

void BM_PreparedStatementsOneTransaction(benchmark::State& state) {
    // Opening the database and creating the table are inside the timed loop, along with the 1,000
    // inserts.
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        exec(db,
             "CREATE TABLE entry (id INTEGER PRIMARY KEY, address TEXT, type INTEGER, avatar TEXT, dial TEXT,"
             " favorite INTEGER, nimbrel TEXT, has_avatar INTEGER, label TEXT, alt_label TEXT, demo TEXT,"
             " icon INTEGER, read_only INTEGER, display_order INTEGER)");
        exec(db, "BEGIN");
        sqlite3_stmt* st = nullptr;
        // Compiled once per database and reused for every row; the 14 placeholders follow the
        // fields of serverEntries in order.
        sqlite3_prepare_v2(db, "INSERT INTO entry VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &st,
                           nullptr);
        for (int i = 1; i <= kEntries; ++i) {
            const std::string number = std::to_string(5550100000LL + i);
            const std::string avatar = "/avatars/" + std::to_string(i) + ".png";
            const std::string label = "Contact " + std::to_string(i);
            sqlite3_bind_int(st, 1, i);
            // SQLITE_TRANSIENT makes SQLite take its own copy, since these strings are destroyed
            // at the end of each loop pass.
            sqlite3_bind_text(st, 2, number.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(st, 3, 1);
            sqlite3_bind_text(st, 4, avatar.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 5, number.c_str(), -1, SQLITE_TRANSIENT);
            // Booleans are stored as 0 or 1, matching favorite every tenth entry; three nulls
            // match the null fields of serverEntries.
            sqlite3_bind_int(st, 6, i % 10 == 0);
            sqlite3_bind_null(st, 7);
            sqlite3_bind_int(st, 8, 1);
            sqlite3_bind_text(st, 9, label.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_null(st, 10);
            sqlite3_bind_null(st, 11);
            sqlite3_bind_int(st, 12, i % 7);
            sqlite3_bind_int(st, 13, 0);
            sqlite3_bind_int(st, 14, i);
            sqlite3_step(st);
            // reset lets the same statement be stepped again; all 14 values are rebound for each
            // row.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        exec(db, "COMMIT");
        sqlite3_close(db);
    }
}
BENCHMARK(BM_PreparedStatementsOneTransaction)->Unit(benchmark::kMillisecond);

}  // namespace
