// The JSON front end's cost: a command round trip (processCommand → worker
// → pump → listener) beside the bare engine call that command makes; the
// pump's fan-out beside a plain loop over std::functions; the string cipher
// beside raw EVP AES-128-CBC.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json/JSON.h"
#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "base/platform/OsInfo.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/CommandTableJSON.h"
#include "jsonapi/CoreEventPumpJSON.h"
#include "jsonapi/VorlixApplicationJSON.h"
#include "engine/core/EngineEvents.h"
#include "jsonapi/StringEncryption.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/VorlixCoreJSONListener.h"

namespace {

// This gives the engine's root folder a fresh temporary directory, once per process, because the
// static's initialiser runs only on the first call. If mkdtemp fails, the root folder is left as
// it was.
void useTempRoot() {
    static bool done = [] {
        char dir[] = "/tmp/jsonapi_benchXXXXXX";
        if (mkdtemp(dir)) OsInfo::setRootFolder(dir);
        return true;
    }();
    (void)done;
}

// This listener only counts deliveries, so the timings measure the front end and the pump rather
// than any handling.
class CountingListener : public VorlixCoreJSONListener {
public:
    // It matches only its own app ID, as returned by getAppID.
    bool isAppID(int appID) override { return appID == getAppID(); }
    void onEvent(const UniStr&, const UniStr&) override { tick(); }
    void onResponse(const UniStr&, const UniStr&) override { tick(); }
    std::atomic<int> count{0};

private:
    // Each event or response bumps count and wakes one thread that is blocked on it in waitPast.
    void tick() {
        count.fetch_add(1);
        count.notify_one();
    }
};

// This blocks with a C++20 atomic wait until the value differs from old. A wait can return
// spuriously, so the loop re-reads the value and keeps waiting while it still equals old.
void waitPast(std::atomic<int>& n, int old) {
    for (int v = n.load(); v == old; v = n.load()) n.wait(v);
}

void BM_CommandRoundTrip(benchmark::State& state) {
    useTempRoot();
    // The dispatcher below replaces command handling, so the round trip carries only a getNumLines
    // call, the same call BM_BareGetNumLines makes directly.
    VorlixCoreJSON fe(1, "Vorlix", nullptr);
    fe.setCommandDispatcher([](VorlixCoreJSON& f, int, int, bool, const UniStr&, const JSON_object&,
                               JSON_object& result, const UniStr&) {
        result.set("numLines", f.getCore()->getNumLines());
        return true;
    });
    UniRef<CountingListener> l(new CountingListener);
    fe.registerListener(l.get());
    const UniStr cmd(R"({"appID":1,"seqN":1,"broadcast":false,"command":"getNumLines","params":{}})");
    for (auto _ : state) {
        // The count is read before the command is sent. If it were read afterwards, a response
        // arriving first would already have bumped it, and waitPast would wait for a tick that
        // never comes.
        const int old = l->count.load();
        fe.processCommand(cmd);
        waitPast(l->count, old);
    }
    // The listener is unregistered before fe and l go out of scope.
    fe.unregisterListener(l.get());
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime();

void BM_BareGetNumLines(benchmark::State& state) {
    useTempRoot();
    VorlixCoreJSON fe(1, "Vorlix", nullptr);
    VorlixCore* core = fe.getCore();
    // This is the direct engine call, with no JSON, queue or listener around it.
    for (auto _ : state) benchmark::DoNotOptimize(core->getNumLines());
}
BENCHMARK(BM_BareGetNumLines);

void BM_EventFanOut(benchmark::State& state) {
    CoreEventPumpJSON pump(UniLogger::getLogger("VorlixCoreJSON"), "JSONEventPump");
    std::vector<UniRef<CountingListener>> ls;
    // Each argument is 1, 4 or 16, so ls is never empty and ls.back() below is valid.
    for (int i = 0; i < state.range(0); ++i) {
        ls.emplace_back(new CountingListener);
        pump.registerListener(ls.back().get());
    }
    JSON_object details;
    details.set("notification", "x");
    // Only the last registered listener's count is awaited, so an iteration ends once that
    // listener has been reached.
    CountingListener& last = *ls.back();
    for (auto _ : state) {
        const int old = last.count.load();
        pump.postEvent("applicationNotification", details);
        waitPast(last.count, old);
    }
}
BENCHMARK(BM_EventFanOut)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

void BM_PlainFunctionFanOut(benchmark::State& state) {
    std::atomic<int> n{0};
    std::vector<std::function<void(const std::string&)>> fs(static_cast<size_t>(state.range(0)),
                                                            [&n](const std::string& s) { n += int(s.size()); });
    JSON_object details;
    details.set("notification", "x");
    for (auto _ : state) {
        // The details are serialised once per iteration and the same text is handed to each
        // function. n sums the sizes, so the calls have an effect and are not dropped.
        const std::string text = details.toStdString();
        for (auto& f : fs) f(text);
    }
}
BENCHMARK(BM_PlainFunctionFanOut)->Arg(1)->Arg(4)->Arg(16);

// One "callNotification" built and queued from 4 threads (the pump
// delivers them to a listener that only counts)...
static void BM_CallNotificationQueued(benchmark::State& state) {
    static VorlixCoreJSON* fe = nullptr;
    static UniRef<CountingListener> l;
    // Google Benchmark holds all threads at the start and the end of the timed loop. So thread 0
    // builds the shared front end before any thread uses it, and destroys it only after all
    // threads have finished.
    if (state.thread_index() == 0) {
        useTempRoot();
        fe = new VorlixCoreJSON(1, "Vorlix", nullptr);
        l = UniRef<CountingListener>(new CountingListener);
        fe->registerListener(l.get());
    }
    // All four threads post into the same front end at once, so the timing includes their
    // contention on it.
    for (auto _ : state) fe->getApplication()->onCallEvent(0, CALL_EVENT_STATE_DISCONNECTED, 1);
    if (state.thread_index() == 0) {
        delete fe;  // drains the pump and releases the listener
        fe = nullptr;
        l = UniRef<CountingListener>();
    }
}
BENCHMARK(BM_CallNotificationQueued)->Threads(4)->UseRealTime();

// ...beside the same object built with the bare JSON model and no queue.
static void BM_CallNotificationBare(benchmark::State& state) {
    for (auto _ : state) {
        // Each thread builds its own object, so nothing is shared between threads.
        JSON_object d;
        d.set("lineNum", 0);
        d.set("type", VorlixApplicationJSON::getCallEventText(CALL_EVENT_STATE_DISCONNECTED));
        d.set("subtype", VorlixApplicationJSON::getCallEventDetailText(1));
        benchmark::DoNotOptimize(d.toString());
    }
}
BENCHMARK(BM_CallNotificationBare)->Threads(4)->UseRealTime();

// The dispatcher's linear case-insensitive chain for its last name...
static void BM_DispatcherLastName(benchmark::State& state) {
    const std::string name = "SETUIINTERACTIONENABLED";
    // In a linear chain the last name is compared only after every other name, which makes it the
    // longest path.
    for (auto _ : state) benchmark::DoNotOptimize(findDispatcherCommand(name));
}
BENCHMARK(BM_DispatcherLastName);

// ...beside a hash look-up of the same names (lower-casing included).
static void BM_DispatcherHashLookUp(benchmark::State& state) {
    std::unordered_map<std::string, int> table;
    int i = 0;
    // The table is built once, outside the loop. Its keys are lower-cased and mapped to their
    // position in the command list.
    for (const auto& c : getDispatcherCommands()) {
        std::string k = c.name;
        for (char& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        table.emplace(k, i++);
    }
    const std::string name = "SETUIINTERACTIONENABLED";
    for (auto _ : state) {
        // The probe name is copied and lower-cased every iteration, so that cost is timed, just as
        // the chain's case-insensitive compare is.
        std::string k = name;
        for (char& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto it = table.find(k);
        // -1 stands for a name that is not in the table.
        benchmark::DoNotOptimize(it == table.end() ? -1 : it->second);
    }
}
BENCHMARK(BM_DispatcherHashLookUp);

void BM_StringCipherRoundTrip(benchmark::State& state) {
    // Each iteration encrypts and then decrypts the same run of 'a' characters, so both directions
    // are timed together.
    StringEncryption::initialize(nullptr);
    const UniStr text(std::string(static_cast<size_t>(state.range(0)), 'a'));
    for (auto _ : state) {
        const UniStr e = StringEncryption::encryptString(nullptr, true, text);
        benchmark::DoNotOptimize(StringEncryption::decryptString(nullptr, true, e));
    }
}
BENCHMARK(BM_StringCipherRoundTrip)->Arg(64)->Arg(4096);

void BM_RawEvpRoundTrip(benchmark::State& state) {
    const std::vector<unsigned char> in(static_cast<size_t>(state.range(0)) + 1, 'a');
    // CBC with padding adds up to one 16-byte block, so mid holds the input plus 16 bytes. out
    // gets a further block of room for the decrypt calls.
    std::vector<unsigned char> mid(in.size() + 16), out(in.size() + 32);
    unsigned char key[16] = {1}, iv[16] = {2};
    for (auto _ : state) {
        int a = 0, b = 0;
        // The context is created and freed every iteration, so its set-up is part of the timing.
        // The same key and IV are used in both directions, so decryption gives back the input.
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
        EVP_EncryptUpdate(ctx, mid.data(), &a, in.data(), int(in.size()));
        EVP_EncryptFinal_ex(ctx, mid.data() + a, &b);
        const int m = a + b;
        // The same context is re-initialised for decryption instead of a second one being
        // allocated.
        EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
        EVP_DecryptUpdate(ctx, out.data(), &a, mid.data(), m);
        EVP_DecryptFinal_ex(ctx, out.data() + a, &b);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RawEvpRoundTrip)->Arg(64)->Arg(4096);

}  // namespace
