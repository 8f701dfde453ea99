// The list query of the table handlers: getList over 10,000 contacts with
// two order fields, a filter and a search, beside the same selection done
// by hand with std::copy_if and std::stable_sort on a vector of structs;
// and a deferred sync round trip ("syncContacts", answered from the
// address book's thread) beside a direct "getContacts".
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "base/containers/UniTable.h"
#include "base/platform/OsInfo.h"
#include "engine/addressbook/Contact.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/CoreTableHandler.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/VorlixCoreJSONListener.h"
#include "jsonapi/tests/support/TableRows.h"

namespace {

// Also the modulus in nameOf, so the name suffixes run over 0 to 9999.
constexpr int kRows = 10000;
const char* const kCompanies[] = {"Acme", "beta", "Gamma", "delta", "Zeta"};
const char* const kGroups[] = {"a", "b", "c"};

// Odd rows get a lower-case "name" and even rows "Name", so only a case-insensitive search matches
// both. 7919 shares no factor with 10000, so the suffixes are a permutation of 0..9999 and each
// appears once. For example, i=3 gives "name3757" (23757 % 10000) and i=2 gives "Name5838".
std::string nameOf(int i) { return (i % 2 ? "name" : "Name") + std::to_string((i * 7919) % kRows); }

// The static initializer runs once per process, so every benchmark here and every TempRoot shares
// one fresh directory. If mkdtemp fails, the root folder is left as it was.
void useTempRoot() {
    static bool done = [] {
        char dir[] = "/tmp/tablehandlers_benchXXXXXX";
        if (mkdtemp(dir)) OsInfo::setRootFolder(dir);
        return true;
    }();
    (void)done;
}

// Turns each row into the JSON that getList returns. The static_cast holds only because the table
// is filled with Contact records alone.
JSON_object idAndName(UniRecord* record) {
    auto* c = static_cast<Contact*>(record);
    JSON_object o;
    o.set("id", c->getKey());
    o.set("name", c->name);
    return o;
}

// Descending order on company, then name. Only groups "a" and "b" are kept, and the name must
// contain "NAME1".
const char* kQuery = R"({"orderBy":{"fields":["company","name"],"order":"DESC"},)"
                     R"("filter":[{"group":"a"},{"group":"b"}],"search":{"text":"NAME1","fields":["name"]}})";

// The 10,000-row table is built before the timed loop, so each iteration measures only one getList
// call into a fresh result.
void BM_GetList(benchmark::State& state) {
    useTempRoot();
    // This front end is never started; it only serves as the owner passed to TableRows.
    VorlixCoreJSON fe(1, "Vorlix", nullptr);
    UniRef<UniTableStr> table{new UniTableStr()};
    for (int i = 0; i < kRows; ++i) {
        UniRef<Contact> c{new Contact()};
        c->setKey(("c" + std::to_string(i)).c_str());
        c->name = nameOf(i).c_str();
        // Rows cycle through 5 companies and 3 groups independently. Row 0 is Acme/"a", row 1 is
        // beta/"b", and row 2 is Gamma/"c".
        c->company = kCompanies[i % 5];
        c->group = kGroups[i % 3];
        table->addRecord(c.get());
    }
    // The factory makes an empty Contact, and idAndName shapes each row of the output.
    TableRows rows(fe, table.get(), [] { return new Contact(); }, idAndName);
    JSON_object params;
    params.parse(kQuery);
    size_t found = 0;
    for (auto _ : state) {
        JSON_object result;
        rows.getList(1, 1, false, params, result);
        found = static_cast<size_t>(result.getArrayForKey("rows")->size());
        benchmark::DoNotOptimize(result);
    }
    // The row count of the last iteration is reported, so it can be checked against
    // BM_CopyIfStableSort's count for the same selection.
    state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_GetList)->Unit(benchmark::kMillisecond);

struct PlainContact {
    std::string key, name, company, group;
};

// Folds ASCII letters only. Other bytes pass through unchanged.
std::string lower(std::string s) {
    for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
}

void BM_CopyIfStableSort(benchmark::State& state) {
    std::vector<PlainContact> all;
    for (int i = 0; i < kRows; ++i)
        all.push_back({"c" + std::to_string(i), nameOf(i), kCompanies[i % 5], kGroups[i % 3]});
    size_t found = 0;
    for (auto _ : state) {
        std::vector<PlainContact> picked;
        std::copy_if(all.begin(), all.end(), std::back_inserter(picked), [](const PlainContact& c) {
            // Lower-casing the name is what lets "name1…" and "Name1…" both match "name1".
            return (c.group == "a" || c.group == "b") && lower(c.name).find("name1") != std::string::npos;
        });
        std::vector<std::pair<std::string, const PlainContact*>> keyed;
        // The sort key is lower-case company, a space, then lower-case name, so ties on company
        // fall back to name. For example, "acme name1" sorts before "acme name12" in ascending
        // order.
        for (const PlainContact& c : picked) keyed.emplace_back(lower(c.company) + " " + lower(c.name), &c);
        // ">" makes the order descending. stable_sort keeps equal keys in the order copy_if
        // produced, which is row order.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        JSON_array list;
        for (const auto& k : keyed) {
            JSON_object o;
            o.set("id", k.second->key);
            o.set("name", k.second->name);
            list.append(o);
        }
        found = static_cast<size_t>(list.size());
        benchmark::DoNotOptimize(list);
    }
    state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_CopyIfStableSort)->Unit(benchmark::kMillisecond);

// ---- round trips through a started front end -----------------------------------

class Responses : public VorlixCoreJSONListener {
public:
    // Claims only the application id this listener reports through getAppID.
    bool isAppID(int appID) override { return appID == getAppID(); }
    void onEvent(const UniStr&, const UniStr& envelope) override {
        // Flips once when any event envelope mentions "initCompleted". StartedFrontEnd polls this
        // flag.
        if (envelope.view().find("initCompleted") != std::string_view::npos) started.store(true);
    }
    void onResponse(const UniStr&, const UniStr&) override {
        // The counter rises on every response, whatever command it answers. notify_one wakes the
        // thread blocked in roundTrip's count.wait.
        count.fetch_add(1);
        count.notify_one();
    }
    std::atomic<int> count{0};
    std::atomic<bool> started{false};
};

// A front end up to "initCompleted" with 100 contacts in its file.
struct TempRoot {
    // As a base class, this runs before the fe member is constructed, so the root folder is set
    // before the front end exists.
    TempRoot() { useTempRoot(); }
};

struct StartedFrontEnd : TempRoot {
    StartedFrontEnd() : fe(1, "Vorlix", nullptr) {
        const std::string root = OsInfo::rootFolder();
        // The files below are written before start so that the core reads them while it starts up.
        std::ofstream(root + "/product.ini") << "localAddresses = loopback\n";
        const std::string cfg = fe.getCore()->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str();
        std::filesystem::create_directories(std::filesystem::path(cfg).parent_path());
        std::ofstream(cfg) << "[VORLIX]\ncurUseSIP = 0\ncurUseH323 = 0\n";
        std::ofstream book(fe.getCore()->getFile(VorlixCore::FILE_ADDRESS_BOOK).getFullPath().c_str());
        // Writes 100 entries, Name0..Name99 with keys k0..k99, in tab-separated columns.
        for (int i = 0; i < 100; ++i) book << "Name" << i << "\t\t\t\t\t\t\t\t\t\t\t\t\t\tk" << i << "\t\t\t\t\t\t\n";
        book.close();
        // Registered before start so that events raised during start-up, including
        // "initCompleted", reach the listener.
        fe.registerListener(listener.get());
        fe.start(0, nullptr);
        fe.getCore()->setUserSettings(UserSettingsParams());
        fe.initialize();
        // Polls every 5 ms for up to 20 s. If the deadline passes, the constructor returns without
        // the front end having started.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!listener->started.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~StartedFrontEnd() { fe.unregisterListener(listener.get()); }
    // Snapshots the count, sends the command, then blocks until the count differs. atomic::wait(v)
    // returns only once the value is no longer v, and the loop re-reads to cover spurious wakes.
    void roundTrip(const UniStr& command) {
        const int old = listener->count.load();
        fe.processCommand(command);
        for (int v = listener->count.load(); v == old; v = listener->count.load()) listener->count.wait(v);
    }
    VorlixCoreJSON fe;
    UniRef<Responses> listener{new Responses};
};

void BM_SyncContactsRoundTrip(benchmark::State& state) {
    StartedFrontEnd s;
    // The same command, with seqN 1, is sent on every iteration.
    const UniStr cmd(R"({"appID":1,"seqN":1,"broadcast":false,"command":"syncContacts","params":{}})");
    for (auto _ : state) s.roundTrip(cmd);
}
BENCHMARK(BM_SyncContactsRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetContactsRoundTrip(benchmark::State& state) {
    StartedFrontEnd s;
    // One syncContacts runs before timing, so the timed getContacts calls work on already-synced
    // contacts.
    s.roundTrip(UniStr(R"({"appID":1,"seqN":1,"broadcast":false,"command":"syncContacts","params":{}})"));
    const UniStr cmd(R"({"appID":1,"seqN":2,"broadcast":false,"command":"getContacts","params":{}})");
    for (auto _ : state) s.roundTrip(cmd);
}
BENCHMARK(BM_GetContactsRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
