/*
 * Tests the phone and location modules' merge of server lists into an in-memory store. Some tests
 * call the merge directly with hand-built lists. Others pull from the provider stub through
 * RestTest's real-clock loop. Both modules share one store, one update counter and one failure
 * list, so a test can wait for counts across both.
 */
#include <gtest/gtest.h>

#include "app/VideoPhoneModule.h"
#include "app/tests/support/RestFixture.h"

namespace {

// user_can_manage is true for odd ids only, so phone 1 is manageable and phone 2 is not.
AppValue phone(int64_t id, const char* number, AppValue firstLoggedIn = AppValue(),
               std::vector<const char*> mails = {}, AppValue locationId = AppValue()) {
    AppValue p = AppValue::object();
    p.set("id", AppValue(id));
    p.set("phone_number", number);
    p.set("first_logged_in", std::move(firstLoggedIn));
    p.set("location_id", std::move(locationId));
    AppValue list = AppValue::array();
    for (auto* m : mails) list.append(m);
    p.set("my_mail_contacts", list);
    p.set("qelalert_contacts", AppValue::array());
    p.set("user_can_manage", AppValue(id % 2 == 1));
    return p;
}

// Wraps the items as an array value, the shape the sync methods take as a server list.
AppValue list(std::vector<AppValue> items) { return AppValue(AppValue::Array(std::move(items))); }

std::vector<std::string> numbers(const std::vector<std::shared_ptr<DBVideoPhone>>& phones) {
    std::vector<std::string> out;
    for (auto& p : phones) out.push_back(p->phoneNumber());
    return out;
}

// Each test gets a fresh in-memory store. The phone module sees it through its constructor, the
// location module through its localStore field.
class SyncTest : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        store = LocalStore::openAtPath(":memory:");
        phones = std::make_shared<VideoPhoneModule>(store);
        // Both modules add to the same counter, so waiting for updates == 2 means one update from
        // each.
        phones->arrayUpdatedAction = [this] { ++updates; };
        phones->updateFailureAction = [this](const std::vector<std::string>& m) { failures.push_back(m); };
        locations = std::make_shared<LocationModule>();
        locations->localStore = store;
        locations->arrayUpdatedAction = [this] { ++updates; };
        locations->updateFailureAction = [this](const std::vector<std::string>& m) { failures.push_back(m); };
    }

    std::shared_ptr<LocalStore> store;
    std::shared_ptr<VideoPhoneModule> phones;
    std::shared_ptr<LocationModule> locations;
    int updates = 0;
    std::vector<std::vector<std::string>> failures;
};

// The phones come back ordered by number: "100", "300", although "300" was sent first.
TEST_F(SyncTest, PhoneMergeUpdatesInsertsAndDeletesById) {
    phones->syncVideoPhonesWithServerArray(list({phone(1, "300", "2026-01-02T03:04:05Z", {"a@x.org"}, 21),
                                                 phone(2, "100", AppValue(), {"b@x.org", "c@x.org"})}));
    ASSERT_TRUE(store->save());
    EXPECT_EQ(numbers(phones->videoPhones), (std::vector<std::string>{"100", "300"}));
    auto first = phones->videoPhones[1];
    EXPECT_EQ(first->firstLoggedIn(), 1767323045.0);
    ASSERT_TRUE(first->location());
    EXPECT_EQ(first->location()->databaseID(), AppValue(21));
    EXPECT_EQ(numbers(phones->managableVideoPhones()), (std::vector<std::string>{"300"}));

    // A module made later starts from the store.
    EXPECT_EQ(numbers(VideoPhoneModule(store).videoPhones), (std::vector<std::string>{"100", "300"}));

    // Phone 1 is gone from the list, phone 3 is listed twice, dates that do
    // not parse leave no date, and the replaced contacts are deleted.
    phones->syncVideoPhonesWithServerArray(list({phone(2, "200", "2026-01-02 03:04:05", {"d@x.org"}),
                                                 phone(3, "050", "2026-01-02T03:04:05Z", {"e@x.org"}),
                                                 phone(3, "250", AppValue(7), {"f@x.org"})}));
    // Each sync call counts one update, whatever it merged.
    EXPECT_EQ(updates, 2);
    // Phone 1 is deleted, phone 2 keeps its id with the new number, and the later entry for id 3
    // ("250") is the one kept.
    EXPECT_EQ(numbers(phones->videoPhones), (std::vector<std::string>{"200", "250"}));
    for (auto& p : phones->videoPhones) EXPECT_FALSE(p->firstLoggedIn()) << p->phoneNumber();
    EXPECT_EQ(phones->videoPhones[1]->myMailContactStrings(), std::vector<std::string>{"f@x.org"});
    EXPECT_EQ(store->fetchEntities<DBMailContact>().size(), 2u);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(store->fetchEntities<DBVideoPhone>().size(), 2u);
    EXPECT_EQ(store->fetchEntities<DBMailContact>().size(), 2u);

    // An empty list is a valid answer: every phone and its contacts are deleted, and it counts as
    // the third update.
    phones->syncVideoPhonesWithServerArray(list({}));
    EXPECT_TRUE(phones->videoPhones.empty());
    EXPECT_TRUE(store->fetchEntities<DBVideoPhone>().empty());
    EXPECT_TRUE(store->fetchEntities<DBMailContact>().empty());
    EXPECT_EQ(updates, 3);
}

TEST_F(SyncTest, LocationMergeKeepsOnlyListedLocations) {
    // Location 9 exists only because a phone named it.
    phones->syncVideoPhonesWithServerArray(list({phone(1, "1", AppValue(), {}, 9)}));
    AppValue a = AppValue::object();
    a.set("id", 21);
    a.set("zip", "62702");
    a.set("street", AppValue());
    AppValue b = AppValue::object();
    b.set("id", 22);
    b.set("zip", "62701");
    b.set("city", "Springfield");
    AppValue noId = AppValue::object();
    noId.set("zip", "00000");
    // The entry without an id and the nested non-object list add no location. Only 21 and 22
    // remain.
    locations->syncLocationsWithServerArray(list({a, b, noId, list({})}));
    ASSERT_EQ(locations->locations.size(), 2u);
    // 62701 comes first although it was listed second.
    EXPECT_EQ(locations->locations[0]->zip(), "62701");
    // The missing street gives an empty first line before "city, zip".
    EXPECT_EQ(locations->locations[0]->addressString(), "\nSpringfield, 62701");
    EXPECT_FALSE(store->findEntityOfClass<DBLocation>(AppValue(9), "databaseID"));
    // Deleting location 9 also clears the phone's link to it.
    EXPECT_FALSE(phones->videoPhones[0]->location());
    ASSERT_TRUE(store->save());

    // reset reloads from the saved store, refills the list and counts one update.
    locations->locations.clear();
    int before = updates;
    locations->reset();
    EXPECT_EQ(updates, before + 1);
    EXPECT_EQ(locations->locations.size(), 2u);
}

TEST_F(SyncTest, PullsMergeTheProvidersLists) {
    phones->pullVideoPhones();
    locations->pullLocations();
    // One update from each module means both answers from the stub were merged.
    ASSERT_TRUE(runUntil([&] { return updates == 2; }));
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(phones->videoPhones.size(), 1u);
    auto p = phones->videoPhones[0];
    EXPECT_EQ(p->phoneNumber(), "5550100001");
    EXPECT_TRUE(p->isPXS());
    EXPECT_EQ(p->myMailContactStrings(), std::vector<std::string>{"desk@example.test"});
    EXPECT_EQ(p->qelAlertContactStrings(), std::vector<std::string>{"alert@example.test"});
    EXPECT_EQ(p->firstLoggedIn(), 1767323045.0);
    EXPECT_TRUE(p->valueForKey("videoMailPin").isNull());
    ASSERT_EQ(locations->locations.size(), 2u);
    EXPECT_EQ(locations->locations[0]->zip(), "62701");
    EXPECT_EQ(p->location(), locations->locations[0]);
    EXPECT_TRUE(store->save());
    // The stub marks each request whose credentials it accepted, so every request must have
    // carried the signed-in demo account.
    for (auto& r : stub().records()) EXPECT_TRUE(r["auth_ok"].asBool()) << r["command"].asString();
}

TEST_F(SyncTest, FailedPullsReportTheirTextsAndChangeNothing) {
    phones->syncVideoPhonesWithServerArray(list({phone(1, "1")}));
    const std::string maintenance = ServerQuery::kMaintenanceText;
    struct Case {
        const char* mode;
        std::vector<std::string> expected;  // empty: any one transport text
    } cases[] = {
        {"err", {"The stub was asked to fail."}},
        {"err-bare", {maintenance}},
        {"nojson", {maintenance}},
        {"500", {}},
        {"close", {}},
    };
    for (auto& c : cases) {
        // The "*" key applies the mode to every command, for example {"*": "err"}.
        stub().setModes(std::string("{\"*\": \"") + c.mode + "\"}");
        failures.clear();
        phones->pullVideoPhones();
        locations->pullLocations();
        // One failure from each module per mode.
        ASSERT_TRUE(runUntil([&] { return failures.size() == 2; })) << c.mode;
        for (auto& f : failures) {
            if (c.expected.empty()) {
                ASSERT_EQ(f.size(), 1u) << c.mode;
                EXPECT_FALSE(f[0].empty());
                // A transport failure must report its own text, not the generic sync error.
                EXPECT_NE(f[0], kSyncErrorText);
            } else {
                EXPECT_EQ(f, c.expected) << c.mode;
            }
        }
    }
    // No failed pull changed the phone list or the store.
    EXPECT_EQ(numbers(phones->videoPhones), std::vector<std::string>{"1"});
    EXPECT_EQ(store->fetchEntities<DBVideoPhone>().size(), 1u);

    // An answer that is not a list is no empty list: nothing is deleted.
    failures.clear();
    // A valid list with location 4 merges without a failure. That location is the one counted
    // below.
    locations->syncLocationsWithServerArray(list({AppValue(AppValue::Object{{"id", AppValue(4)}})}));
    // Each of the four calls gives an answer with no usable list: an object with no list, no
    // answer at all, or a "locations" that is not an array. Each reports kSyncErrorText and
    // deletes nothing.
    phones->receiveVideoPhones(AppValue::object());
    phones->receiveVideoPhones(std::nullopt);
    locations->receiveLocations(AppValue::object());
    locations->receiveLocations(AppValue(AppValue::Object{{"locations", AppValue("none")}}));
    EXPECT_EQ(failures, std::vector<std::vector<std::string>>(4, {kSyncErrorText}));
    EXPECT_EQ(store->fetchEntities<DBVideoPhone>().size(), 1u);
    EXPECT_EQ(store->fetchEntities<DBLocation>().size(), 1u);

    // Without a stored password nothing is sent and the text comes at once.
    stub().setModes("{}");
    stub().clearRecords();
    failures.clear();
    // With no stored password, both failures are reported synchronously, before the loop runs.
    setStoredPassword(std::nullopt);
    phones->pullVideoPhones();
    locations->pullLocations();
    EXPECT_EQ(failures, (std::vector<std::vector<std::string>>{{kSyncErrorText}, {kSyncErrorText}}));
    // Gives any request 50 ms to reach the stub, so the empty records show that none was sent.
    loop().runFor(50);
    EXPECT_TRUE(stub().records().empty());
}

}  // namespace
