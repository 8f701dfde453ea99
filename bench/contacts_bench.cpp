// The controller's number map over 500 stored address-book entries and
// 500 device contacts (a vCard file), as it is rebuilt for every incoming
// call, beside one pass building the same map from records already in a
// plain vector: the difference is the cost of reading the store and the
// device's book.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/ContactIndex.h"
#include "app/LocalStore.h"
#include "app/QelCore.h"
#include "app/platform/DeviceAddressBook.h"
#include "app/tests/support/CountingCallHandler.h"
#include "base/platform/OsInfo.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/UserDefaults.h"

namespace {

constexpr int kStored = 500;
constexpr int kDevice = 500;

// A controller over a temporary root holding both books.
struct Fixture {
    Fixture() {
        char templ[] = "/tmp/contacts_bench.XXXXXX";
        root = mkdtemp(templ);
        OsInfo::setRootFolder(root);
        MainLoop::setMain(&loop);
        std::ofstream vcf(root + "/" + DeviceAddressBook::kFileName);
        for (int i = 0; i < kDevice; ++i) {
            const std::string n = std::to_string(5552000000LL + i);
            vcf << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Device " << i << "\r\nTEL;TYPE=CELL:" << n.substr(0, 3) << "-"
                << n.substr(3, 3) << "-" << n.substr(6) << "\r\nTEL;TYPE=HOME:" << (5553000000LL + i)
                << "\r\nEND:VCARD\r\n";
        }
        vcf.close();
        DeviceAddressBook::setAccessGranted(true);
        factory.localStore = LocalStore::openAtPath(root + "/store.binary");
        for (int i = 0; i < kStored; ++i) {
            auto e = factory.localStore->insertEntityForClass<DBAddressBookEntry>();
            e->setValueForKey("databaseID", AppValue(int64_t(i + 1)));
            // Every other entry shares a device contact's number.
            e->setValueForKey("address", AppValue(std::to_string(5552000000LL + 2 * i)));
            e->setValueForKey("label", AppValue("Stored " + std::to_string(i)));
            e->setValueForKey("avatarURLString", AppValue("/avatars/" + std::to_string(i) + ".png"));
        }
        if (!factory.localStore->save()) std::abort();
        factory.callHandler = std::make_shared<CountingCallHandler>();
        factory.userDefaults = &defaults;
        factory.notificationCenter = &center;
        core = QelCore::create(factory);
    }
    ~Fixture() {
        core.reset();
        MainLoop::setMain(nullptr);
        std::system(("rm -rf '" + root + "'").c_str());
    }

    std::string root;
    MainLoop loop{MainLoop::Clock::VIRTUAL};
    UserDefaults defaults{"/tmp/contacts_bench_defaults.plist"};
    NotificationCenter center;
    QelCoreFactory factory;
    std::shared_ptr<QelCore> core;
};

void BM_NumberContactRecordDictionary(benchmark::State& state) {
    Fixture f;
    size_t numbers = 0;
    for (auto _ : state) {
        auto map = f.core->numberContactRecordDictionary();
        numbers = map.size();
        benchmark::DoNotOptimize(map);
    }
    state.counters["numbers"] = static_cast<double>(numbers);
}
BENCHMARK(BM_NumberContactRecordDictionary)->Unit(benchmark::kMicrosecond);

void BM_NumberMapFromVector(benchmark::State& state) {
    Fixture f;
    const ContactRecordList records = f.core->contactRecords();
    size_t numbers = 0;
    for (auto _ : state) {
        auto map = numberContactMapOf(records);
        numbers = map.size();
        benchmark::DoNotOptimize(map);
    }
    state.counters["numbers"] = static_cast<double>(numbers);
}
BENCHMARK(BM_NumberMapFromVector)->Unit(benchmark::kMicrosecond);

}  // namespace
