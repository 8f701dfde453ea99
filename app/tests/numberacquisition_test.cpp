/*
 * Drives the number-acquisition dialogue against the REST stub. acquireNumber pulls the locations
 * and asks the delegate for one. assignLocation queries the DIDs for that location, and the answer
 * ends the dialogue, asks for an area code, or asks for a location again. A recording delegate
 * turns each callback into a line of text. The fixture's next() runs the loop until a new line
 * appears, so each step checks both the delegate's latest call and the module's state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/NumberAcquisitionModule.h"
#include "app/StoreEntities.h"
#include "app/tests/support/RestFixture.h"

namespace {

// Records the dialogue as lines of text.
class RecordingAcquisitionDelegate : public NumberAcquisitionModuleDelegate {
public:
    void numberAcquisitionStarted(NumberAcquisitionModule&) override { calls.push_back("started"); }
    void numberAcquisitionNeedsLocation(NumberAcquisitionModule&, const std::optional<std::string>& m) override {
        // An absent message is recorded as (none), so the opening prompt reads "needsLocation
        // (none)".
        calls.push_back("needsLocation " + m.value_or("(none)"));
    }
    void numberAcquisitionNeedsAreaCode(NumberAcquisitionModule&, const AppValue& codes) override {
        // The codes are written as JSON, so two codes read needsAreaCode ["217","312"]; if
        // serialization fails the line shows "?".
        calls.push_back("needsAreaCode " + JSONString(codes).value_or("?"));
    }
    void numberAcquisitionSuccess(NumberAcquisitionModule&, const AppValue& message) override {
        calls.push_back("success " + message.asString());
    }
    void numberAcquisitionFailed(NumberAcquisitionModule&, const std::vector<std::string>& messages) override {
        // Each server text is appended in brackets, so two texts give "failed [one] [two]" and an
        // empty list gives just "failed".
        std::string line = "failed";
        for (const auto& m : messages) line += " [" + m + "]";
        calls.push_back(line);
    }
    std::vector<std::string> calls;
};

class NumberAcquisitionTest : public RestTest {
protected:
    void SetUp() override {
        // The base fixture's SetUp runs first. The module then gets a fresh in-memory store and
        // the recording delegate.
        RestTest::SetUp();
        store = LocalStore::openAtPath(":memory:");
        module->setLocalStore(store);
        module->delegate = delegate;
    }

    // Waits for the next delegate call and returns it.
    std::string next() {
        // The count is taken before running, so only a call made after this point ends the wait.
        // The latest call is returned even if several arrived. If runUntil gives up, the comparing
        // EXPECT sees "(nothing)".
        size_t before = delegate->calls.size();
        if (!runUntil([&] { return delegate->calls.size() > before; })) return "(nothing)";
        return delegate->calls.back();
    }
    // Prefers the object the module already holds in its location list with that database ID.
    // Otherwise a new DBLocation with that ID is inserted into the store, as for an ID outside the
    // pulled list.
    std::shared_ptr<DBLocation> location(int64_t id) {
        for (auto& l : module->locationModule()->locations)
            if (l->databaseID() == AppValue(id)) return l;
        auto l = store->insertEntityForClass<DBLocation>();
        l->setValueForKey("databaseID", AppValue(id));
        return l;
    }
    // The opening shared by the dialogue tests. "started" is checked right after acquireNumber
    // without running the loop, while the module waits on the server. The location pull then
    // yields a prompt without a message and two locations.
    void start() {
        module->acquireNumber();
        EXPECT_EQ(delegate->calls.front(), "started");
        EXPECT_EQ(module->state(), NumberAcquisitionModule::STATE_WAITING_SERVER);
        EXPECT_EQ(next(), "needsLocation (none)");
        EXPECT_EQ(module->state(), NumberAcquisitionModule::STATE_WAITING_LOCATION);
        EXPECT_EQ(module->locationModule()->locations.size(), 2u);
    }
    // The target of the stub's most recent recorded request, used to check the query string the
    // module sent.
    std::string lastTarget() { return stub().records().back()["target"].asString(); }

    std::shared_ptr<LocalStore> store;
    std::shared_ptr<NumberAcquisitionModule> module = std::make_shared<NumberAcquisitionModule>();
    std::shared_ptr<RecordingAcquisitionDelegate> delegate = std::make_shared<RecordingAcquisitionDelegate>();
};

// Location 21 answers with area codes. The chosen code is appended to the DID query, and the
// success text returns the module to idle.
TEST_F(NumberAcquisitionTest, AreaCodeThenOrdered) {
    start();
    module->assignLocation(location(21));
    EXPECT_EQ(module->state(), NumberAcquisitionModule::STATE_WAITING_SERVER);
    EXPECT_EQ(next(), "needsAreaCode [\"217\",\"312\"]");
    EXPECT_EQ(module->state(), NumberAcquisitionModule::STATE_WAITING_AREACODE);
    EXPECT_EQ(lastTarget(), "/api/phone_numbers/dids?location_id=21");
    module->assignAreaCode("217");
    EXPECT_EQ(next(), "success Your new number is 217-555-0199.");
    EXPECT_EQ(lastTarget(), "/api/phone_numbers/dids?location_id=21&areacode=217");
    EXPECT_EQ(module->state(), NumberAcquisitionModule::STATE_IDLE);
}

// A location without numbers gives a location prompt carrying the server's text and goes back to
// waiting for a location, so a second choice still completes.
TEST_F(NumberAcquisitionTest, NoNumbersKeepsAskingForALocation) {
    start();
    module->assignLocation(location(99));
    EXPECT_EQ(next(), "needsLocation No numbers available for chosen location.");
    EXPECT_EQ(module->state(), NumberAcquisitionModule::STATE_WAITING_LOCATION);
    module->assignLocation(location(22));
    EXPECT_EQ(next(), "success Your new number is 217-555-0142.");
    EXPECT_EQ(module->state(), NumberAcquisitionModule::STATE_IDLE);
}

TEST_F(NumberAcquisitionTest, EndsInFailureWithTheServersTexts) {
    struct Case {
        const char* name;
        const char* modes;
        AppValue errorContext;  // the stub's "error_context" (null: unchanged)
        const char* dids21;     // the first answer for location 21 (null: unchanged)
        const char* areaCode;   // sent after AREACODES (null: the first answer ends it)
        // The delegate line expected when the dialogue ends.
        std::string result;
    } cases[] = {
        {"second answer ERROR", "{}", AppValue(), nullptr, "312", "failed [No numbers left in 312.]"},
        {"unknown first status", "{}", AppValue(), R"({"status": "WEIRD"})", nullptr,
         "failed [Unknown response from server.]"},
        {"unknown second status", "{}", AppValue(), nullptr, "999", "failed [Unknown response from server.]"},
        {"ERR with a list context", "{\"phone_numbers/dids\": \"err\"}",
         AppValue(AppValue::Array{AppValue("one"), AppValue("two")}), nullptr, nullptr, "failed [one] [two]"},
        {"ERR with a text context", "{\"phone_numbers/dids\": \"err\"}", AppValue("only"), nullptr, nullptr,
         "failed [only]"},
        {"ERR without details", "{\"phone_numbers/dids\": \"err-bare\"}", AppValue(), nullptr, nullptr,
         std::string("failed [") + ServerQuery::kMaintenanceText + "]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the stub data from its reset copy, so overrides from earlier cases do
        // not carry over.
        stub().resetData();
        AppValue data = *stub().data();
        if (!c.errorContext.isNull()) data.set("error_context", c.errorContext);
        AppValue dids = data["dids"];
        // Area code 999 on location 21 gets an unrecognized status, which the "unknown second
        // status" case relies on.
        dids.set("21/999", *JSONObject(R"({"status": "MAYBE"})"));
        if (c.dids21) dids.set("21", *JSONObject(c.dids21));
        data.set("dids", dids);
        stub().setData(data);
        // A stale chosenLocation would make the module wait without asking, as the last test
        // shows. Clearing it and the recorded calls lets start() see a fresh dialogue.
        delegate->calls.clear();
        module->chosenLocation = nullptr;
        start();
        // The error modes take effect only from here, after the location pull.
        stub().setModes(c.modes);
        module->assignLocation(location(21));
        std::string got = next();
        if (c.areaCode) {
            // The streamed text shows what the dialogue ended with if it stopped before asking for
            // an area code.
            ASSERT_EQ(module->state(), NumberAcquisitionModule::STATE_WAITING_AREACODE) << got;
            module->assignAreaCode(c.areaCode);
            got = next();
        }
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(module->state(), NumberAcquisitionModule::STATE_IDLE);
        // Modes are reset so the next case's opening is unaffected.
        stub().setModes("{}");
    }
}

// A failing location pull ends with a failure that does not carry the transport's generic text.
// Removing the stored password before the DID query reports the generic failure at once, checked
// without running the loop.
TEST_F(NumberAcquisitionTest, FailedLocationPullOrMissingCredentials) {
    stub().setModes("{\"locations/index\": \"500\"}");
    module->acquireNumber();
    std::string got = next();
    // rfind with position 0 returning 0 checks that the line starts with "failed [".
    EXPECT_EQ(got.rfind("failed [", 0), 0u) << got;
    EXPECT_NE(got, "failed [An Error occured.]") << "the transport's own text";
    EXPECT_EQ(module->state(), NumberAcquisitionModule::STATE_IDLE);

    stub().setModes("{}");
    delegate->calls.clear();
    start();
    setStoredPassword(std::nullopt);
    module->assignLocation(location(21));
    EXPECT_EQ(delegate->calls.back(), "failed [An Error occured.]");
    EXPECT_EQ(module->state(), NumberAcquisitionModule::STATE_IDLE);
}

// Without a running dialogue, choices send no request and call no delegate method; the area code
// is only kept in chosenAreaCode.
TEST_F(NumberAcquisitionTest, ChoicesOutsideTheirStateAreOnlyStored) {
    module->assignLocation(location(21));
    module->assignAreaCode("217");
    // The loop runs briefly so any deferred work would show up before the checks.
    loop().runFor(100);
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_TRUE(stub().records().empty());
    EXPECT_EQ(module->chosenAreaCode, "217");

    // A location already chosen when the locations arrive: the dialogue
    // waits in state 1 without asking.
    module->acquireNumber();
    loop().runFor(50);
    // Waits until the pulled locations land, then confirms that only "started" was reported.
    ASSERT_TRUE(runUntil([&] { return !module->locationModule()->locations.empty(); }));
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"started"});
    EXPECT_EQ(module->state(), NumberAcquisitionModule::STATE_WAITING_SERVER);
}

}  // namespace
