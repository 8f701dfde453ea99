// The controller's contacts and call history against the provider stub:
// the address-book download and merge, the device's contacts beside the
// stored entries, the periodic check and the two history builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/CallHistoryRecord.h"
#include "app/ContactIndex.h"
#include "app/LocalStore.h"
#include "app/QelCore.h"
#include "app/platform/DeviceAddressBook.h"
#include "app/tests/support/CountingCallHandler.h"
#include "app/tests/support/RestFixture.h"
#include "base/platform/OsInfo.h"
#include "ios/platform/Application.h"
#include "ios/platform/NotificationCenter.h"

namespace {

// Builds one server address-book entry. The address doubles as dial_string and the id doubles as
// display_order, so entry 2 stores displayOrder 2. The label is an AppValue, so nullptr yields a
// JSON null.
AppValue entry(int64_t id, const char* address, AppValue label, bool favorite = false) {
    AppValue e = AppValue::object();
    e.set("id", id);
    e.set("address", address);
    e.set("address_type_id", 4);
    e.set("avatar_url", nullptr);
    e.set("dial_string", address);
    e.set("favorite", favorite);
    e.set("nimbrel_id", nullptr);
    e.set("has_avatar", 0);
    e.set("label", std::move(label));
    e.set("tev_alternate_label", nullptr);
    e.set("tev_demo_url", nullptr);
    e.set("tev_icon_id", 1);
    e.set("read_only", false);
    e.set("display_order", id);
    return e;
}

// Gives QelCore a store file in a fresh temp dir, a CountingCallHandler, private defaults and a
// private notification center. The two observers count the contacts and history notifications each
// test expects.
class Contacts : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        factory.localStore = LocalStore::openAtPath(dir / "store.binary");
        ASSERT_TRUE(factory.localStore);
        factory.callHandler = handler;
        factory.userDefaults = &defaults;
        factory.notificationCenter = &center;
        // The controller sets the REST base URL as it is made.
        QelCore::setServerURLString(stub().baseURL());
        core = QelCore::create(factory);
        core->setApplicationForTesting(&app);
        center.addObserver(this, QelCore::kContactsUpdatedNotification, nullptr,
                           [this](const Notification&) { ++contactsUpdated; });
        center.addObserver(this, QelCore::kCallHistoryUpdatedNotification, nullptr,
                           [this](const Notification&) { ++historyUpdated; });
    }
    // The observers go before the core, and the device file and access grant are undone, so the
    // next test starts with no device contacts.
    void TearDown() override {
        center.removeObserver(this);
        core.reset();
        std::filesystem::remove(devicePath());
        DeviceAddressBook::setAccessGranted(false);
        RestTest::TearDown();
    }

    static std::string devicePath() { return OsInfo::rootFolder() + "/" + DeviceAddressBook::kFileName; }
    // Writes the vCard text first, then grants access, so the controller reads a complete file.
    static void setDeviceContacts(const std::string& vcards) {
        std::ofstream(devicePath()) << vcards;
        DeviceAddressBook::setAccessGranted(true);
    }

    LocalStore& store() { return *factory.localStore; }
    // Each entry is saved at once. An ASSERT failure here leaves only this helper, not the test.
    void storeEntry(int64_t id, const char* address, const char* label, bool favorite = false) {
        auto e = store().insertEntityForClass<DBAddressBookEntry>();
        e->setValueForKey("databaseID", AppValue(id));
        e->setValueForKey("address", AppValue(address));
        e->setValueForKey("label", AppValue(label));
        e->setValueForKey("favorite", AppValue(favorite));
        ASSERT_TRUE(store().save());
    }
    // Sorted so comparisons ignore the store's fetch order.
    std::vector<int64_t> storedIDs() {
        std::vector<int64_t> ids;
        for (auto& e : store().fetchEntities<DBAddressBookEntry>()) ids.push_back(e->databaseID().asInteger());
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Copies the stub's data, replaces only address_book_entries and writes it back, leaving other
    // keys as they were.
    void setServerEntries(AppValue::Array entries) {
        AppValue data = *stub().data();
        data.set("address_book_entries", AppValue(std::move(entries)));
        stub().setData(data);
    }
    int addressBookRequests() {
        int n = 0;
        for (auto& r : stub().records()) n += r["command"].asString() == "address_book_entries/index";
        return n;
    }

    TempDir dir;
    UserDefaults defaults{dir / "defaults.plist"};
    NotificationCenter center;
    Application app;
    QelCoreFactory factory;
    std::shared_ptr<CountingCallHandler> handler = std::make_shared<CountingCallHandler>();
    std::shared_ptr<QelCore> core;
    int contactsUpdated = 0;
    int historyUpdated = 0;
};

TEST_F(Contacts, DownloadReplacesTheStoredAddressBook) {
    storeEntry(2, "5550000002", "Old Two");
    storeEntry(3, "5550000003", "Three");
    setServerEntries({entry(1, "5550000001", nullptr), entry(2, "5550000002", "Two", true)});

    // Exactly one query is pending until its answer. The extra 50 ms after the first notification
    // shows no second one follows.
    core->forceUpdate();
    ASSERT_EQ(core->serverQueries().size(), 1u);
    ASSERT_TRUE(runUntil([&] { return contactsUpdated > 0; }));
    loop().runFor(50);
    EXPECT_EQ(contactsUpdated, 1);
    EXPECT_TRUE(core->serverQueries().empty());
    // Stored {2,3} plus server {1,2} leaves {1,2}. 3 is dropped and 2 takes the server's label,
    // favorite flag and order.
    EXPECT_EQ(storedIDs(), (std::vector<int64_t>{1, 2}));
    auto one = core->findDBAddressBookEntryWithAddress("5550000001");
    ASSERT_TRUE(one);
    // A JSON null stores no value.
    EXPECT_TRUE(one->valueForKey("label").isNull());
    EXPECT_TRUE(one->valueForKey("avatarURLString").isNull());
    auto two = core->findDBAddressBookEntryWithAddress("5550000002");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->label(), "Two");
    EXPECT_TRUE(two->favorite());
    EXPECT_EQ(two->valueForKey("displayOrder").asInteger(), 2);
    EXPECT_EQ(core->findDBAddressBookEntryWithAddress("5550000003"), nullptr);
    // Written through to the file.
    auto reopened = LocalStore::openAtPath(dir / "store.binary");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->fetchEntities<DBAddressBookEntry>().size(), 2u);
}

// A refused or failed download changes nothing and reports nothing.
TEST_F(Contacts, FailedDownloadKeepsTheStore) {
    storeEntry(3, "5550000003", "Three");
    // Covers an error answer, an HTTP 500 and a body that is not JSON. Each waits for its query to
    // end before the next mode.
    for (const char* mode : {"err", "500", "nojson"}) {
        stub().setModes(std::string("{\"address_book_entries/index\": \"") + mode + "\"}");
        core->checkContacts();
        ASSERT_TRUE(runUntil([&] { return core->serverQueries().empty(); })) << mode;
    }
    // Without stored credentials nothing is sent at all.
    defaults.remove(QelCore::kUserNameKey);
    UserDefaults::standard().remove(QelCore::kUserNameKey);
    core->checkContacts();
    EXPECT_TRUE(core->serverQueries().empty());
    loop().runFor(50);
    // After three failures and one skipped check, neither a notification nor a change to the store
    // has occurred.
    EXPECT_EQ(contactsUpdated, 0);
    EXPECT_EQ(storedIDs(), (std::vector<int64_t>{3}));
}

TEST_F(Contacts, DeviceAndStoredContactsTogether) {
    // Three device cards: bob with a dashed number, Nobody with only an email, and Alice. With the
    // two stored entries, four records count, since Nobody is left out.
    setDeviceContacts(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:bob\r\nTEL;TYPE=CELL:555-000-0007\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Nobody\r\nEMAIL:nobody@example.org\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Alice\r\nTEL:555-000-0008\r\nEND:VCARD\r\n");
    storeEntry(1, "5550000007", "Bob", true);
    storeEntry(2, "sip:help@example.org", "_Help", true);

    // A device contact without a number is left out.
    EXPECT_EQ(core->contactRecords().size(), 4u);
    const auto byNumber = core->numberContactRecordDictionary();
    // The dashed device number and the stored address meet under the digits.
    ASSERT_EQ(byNumber.count("5550000007"), 1u);
    // The device record comes before the stored one under the shared key.
    const auto& both = byNumber.at("5550000007");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]->name, "bob");
    EXPECT_EQ(both[1]->name, "Bob");
    EXPECT_EQ(byNumber.at("sip:help@example.org").size(), 1u);

    std::vector<std::string> names;
    for (auto& r : core->sortedContactRecords()) names.push_back(r->name);
    // Equal names (case aside): the stored entry first.
    EXPECT_EQ(names, (std::vector<std::string>{"_Help", "Alice", "Bob", "bob"}));
    names.clear();
    for (auto& r : core->sortedFavoriteContactRecords()) names.push_back(r->name);
    // Only the two stored entries carry favorite, so no device contact appears here.
    EXPECT_EQ(names, (std::vector<std::string>{"_Help", "Bob"}));

    // Without access the device's book yields nobody.
    DeviceAddressBook::setAccessGranted(false);
    // Without access only the two stored entries remain.
    EXPECT_EQ(core->contactRecords().size(), 2u);
}

TEST_F(Contacts, CurrentPhoneObjectIsFoundOrMade) {
    // With no phone object for this number, the first call inserts one. After a save the second
    // call returns the same object, and the store holds exactly one.
    core->setPreferredNumber(std::string("5551112222"));
    auto made = core->currentPhoneObject();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->phoneNumber(), "5551112222");
    EXPECT_TRUE(made->isInserted());
    ASSERT_TRUE(store().save());
    EXPECT_EQ(core->currentPhoneObject(), made);
    EXPECT_EQ(store().fetchEntities<DBVideoPhone>().size(), 1u);
}

// The check runs on the main loop's clock: a virtual one here, so 300 s
// pass at once; the stub counts the downloads.
class ContactCheck : public Contacts {
protected:
    // The base SetUp runs on the real loop, and only then is the virtual loop installed. TearDown
    // stops the timer, drains it and restores the real loop before the base teardown.
    void SetUp() override {
        Contacts::SetUp();
        MainLoop::setMain(&virtualLoop);
    }
    void TearDown() override {
        core->stopContinuousContactUpdates();
        virtualLoop.runFor(0);
        MainLoop::setMain(&loop());
        Contacts::TearDown();
    }
    // Moves the virtual clock, then waits (real time) for the stub to have
    // seen n downloads and for their answers.
    bool advanceAndExpect(int64_t ms, int n) {
        virtualLoop.runFor(ms);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            virtualLoop.runFor(0);
            if (addressBookRequests() == n && core->serverQueries().empty()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return addressBookRequests() == n;
    }
    MainLoop virtualLoop{MainLoop::Clock::VIRTUAL};
};

// In state 4 the first download is at once. The second comes at 300 s, not 299 s, and the third at
// 600 s.
TEST_F(ContactCheck, IntervalWhenReady) {
    core->setState(4);
    core->startContinuousContactUpdatesWithInterval(300);
    EXPECT_NE(core->continuousUpdateTimer(), 0u);
    EXPECT_TRUE(advanceAndExpect(0, 1));
    EXPECT_TRUE(advanceAndExpect(299000, 1));
    EXPECT_TRUE(advanceAndExpect(1000, 2));
    EXPECT_TRUE(advanceAndExpect(300000, 3));
    // An incoming call suspends the check; the call's end sets it up again.
    core->callHandlerReceivedIncomingCall(*handler, "5550000009", "");
    EXPECT_EQ(core->continuousUpdateTimer(), 0u);
    EXPECT_TRUE(advanceAndExpect(600000, 3));
    core->callHandlerCallTerminated(*handler);
    EXPECT_TRUE(advanceAndExpect(300000, 4));
    core->stopContinuousContactUpdates();
    EXPECT_EQ(core->continuousUpdateTimer(), 0u);
    EXPECT_TRUE(advanceAndExpect(900000, 4));
}

// In state 2 the interval is kept but no timer runs. The login success moves the state to 4 and
// starts the timer. Unlike the direct start, the first download waits the full 300 s.
TEST_F(ContactCheck, IntervalWhileSigningInWaitsForTheLogin) {
    core->setState(2);
    core->startContinuousContactUpdatesWithInterval(300);
    EXPECT_EQ(core->contactUpdateInterval(), 300);
    EXPECT_EQ(core->continuousUpdateTimer(), 0u);
    EXPECT_TRUE(advanceAndExpect(600000, 0));
    core->callHandlerLoginSuccessful(*handler);
    EXPECT_EQ(core->state(), 4);
    EXPECT_NE(core->continuousUpdateTimer(), 0u);
    EXPECT_TRUE(advanceAndExpect(299000, 0));
    EXPECT_TRUE(advanceAndExpect(1000, 1));
}

// Both builders name a SIP URI's caller by the digits before the host.
TEST_F(Contacts, HistoryMatchesTheDigitsBeforeTheHost) {
    storeEntry(1, "5550000007", "Bob");
    core->setPreferredNumber(std::string("5551112222"));
    auto item = [](const char* start, const char* remote) {
        AppValue h = AppValue::object();
        h.set("call_type", "incoming");
        h.set("start_date", start);
        h.set("end_date", start);
        h.set("remote_party", remote);
        return h;
    };
    // Two incoming calls. Only the earlier one's caller, 5550000007, matches the stored Bob.
    AppValue result = AppValue::object();
    result.set("history", AppValue(AppValue::Array{item("20240101120000000", "sip:5550000007@host42.example.org"),
                                                   item("20240301120000000", "sip:5550000008@host42.example.org")}));
    core->getCallHistoryResult(result);
    EXPECT_EQ(historyUpdated, 1);

    auto check = [&](const char* builder) {
        SCOPED_TRACE(builder);
        const auto& records = core->callHistoryRecords();
        ASSERT_EQ(records.size(), 2u);
        // The later call first.
        EXPECT_EQ(records[0]->rawDateString(), "20240301120000000");
        EXPECT_TRUE(records[0]->contactRecords.empty());
        ASSERT_EQ(records[1]->contactRecords.size(), 1u);
        EXPECT_EQ(records[1]->contactRecords[0]->name, "Bob");
        EXPECT_EQ(records[1]->historyEntry()["remote_party"].asString(), "sip:5550000007@host42.example.org");
    };
    check("result");

    // The cache is kept per called number and replaced by the next result.
    EXPECT_EQ(store().fetchEntities<DBCallHistoryEntry>().size(), 2u);
    core->getCallHistoryResult(result);
    EXPECT_EQ(store().fetchEntities<DBCallHistoryEntry>().size(), 2u);
    core->pullCallHistoryFromCache();
    // 3 = one per result plus one for the cache pull.
    EXPECT_EQ(historyUpdated, 3);
    check("cache");

    // The cache is kept per called number, so a different number finds nothing.
    core->setPreferredNumber(std::string("5553334444"));
    core->pullCallHistoryFromCache();
    EXPECT_TRUE(core->callHistoryRecords().empty());
}

}  // namespace
