// Registration status of the endpoint handler base: endpoint events,
// protocol hooks, presence subscriptions, the disconnect-detail recovery
// and the application-state observer's keep-alive handler.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "engine/addressbook/AddressBook.h"
#include "engine/core/ApplicationStateEndpointHandlerWrapper.h"
#include "engine/core/EngineEvents.h"
#include "engine/platform/ApplicationStateObserver.h"
#include "engine/tests/support/HandlerRig.h"

namespace {

using S = TlcRegClient::Status;

// One call of onChangeRegStatus in a scenario: the status handed in and the text passed as its
// last argument.
struct Step {
    int status;
    const char* text;
};

// A table row: its steps run in order against a fresh handler with eventCode set to code, then the
// endpoint events seen by the rig and the hooks collected by the handler must equal the two
// expected lists exactly.
struct StatusCase {
    const char* name;
    std::vector<Step> steps;
    int code;                          // what onRegistrationEvent answers
    std::vector<std::string> events;   // endpoint events "type:subtype:kind"
    std::vector<std::string> hooks;    // protocol hooks, in order
};

std::vector<std::string> drain(Inbox<std::string>& inbox) { return inbox.all(); }

// The core's address book loaded from its contacts file with one contact
// per SIP id (an empty id makes a contact without one).
void loadContacts(VorlixCore& core, const std::vector<std::string>& sipIds) {
    UniRef<AddressBook> book = core.getAddressBook();
    ASSERT_TRUE(book);
    // Writes straight to the core's address-book path, replacing any earlier content; row 1 with
    // an empty id becomes "c1", fourteen tabs, "k1", four tabs and nothing, so the key lands in
    // column 14 and the SIP id in column 18.
    std::ofstream file(core.getFile(VorlixCore::FILE_ADDRESS_BOOK).getFullPath().c_str());
    // Columns: name 0, key 14, sip_id 18.
    for (size_t n = 0; n < sipIds.size(); ++n)
        file << "c" << n << std::string(14, '\t') << "k" << n << "\t\t\t\t" << sipIds[n] << "\t\t\n";
    // Closing flushes the rows to disk before sync reads the file; without it the book could load
    // from an empty or partial file.
    file.close();
    // The state is asserted straight after, so the test relies on the local sync having finished
    // loading by the time it returns.
    book->sync(StoreModes::MODE_LOCAL, nullptr, nullptr);
    ASSERT_EQ(book->getState(), StoreModes::STATE_LOADED);
    // Rows without a SIP id still count: three ids, one of them empty, give a book of three.
    ASSERT_EQ(book->size(), static_cast<int>(sipIds.size()));
}

}  // namespace

TEST(RegistrationStatus, EventsAndHooksTable) {
    // In the first case only the first REGISTERED and the final loss reach the hooks; the repeat
    // becomes refresh subtype 5 and the second REGISTERING adds nothing. The loss after a
    // registration is "unregistered", the loss before one is "failure". The code column feeds the
    // subtype: -1 gives 1, -2 gives 2, 1 gives 4, and 2 or 3 give 0.
    const std::vector<StatusCase> cases = {
        {"first registration, refresh, silent re-registering, then lost",
         {{S::REGISTERING, ""}, {S::REGISTERED, ""}, {S::REGISTERED, ""}, {S::REGISTERING, ""},
          {S::UNREGISTERED, "gone"}},
         0,
         {"2:0:1", "3:0:1", "3:5:1", "1:0:1"},
         {"event REGISTERING", "event REGISTERED", "event UNREGISTERED", "unregistered 0"}},
        {"first registration fails",
         {{S::REGISTERING, ""}, {S::UNREGISTERED, "403 Forbidden"}},
         0,
         {"2:0:1", "1:0:1"},
         {"event REGISTERING", "event UNREGISTERED", "failure 0"}},
        {"an UNREGISTERED repeated without text reports nothing",
         {{S::UNREGISTERED, ""}},
         0,
         {},
         {}},
        {"drop maps to PXS_ADMIN", {{S::UNREGISTERED, "#PXS_DROP#x"}}, -1, {"1:1:1"},
         {"event UNREGISTERED", "failure -1"}},
        {"seizure maps to PXS_SEIZED", {{S::UNREGISTERED, "#PXS_REGISTRATION_SEIZED#x"}}, -2, {"1:2:1"},
         {"event UNREGISTERED", "failure -2"}},
        {"shutdown maps to PXS_SERVER_SHUTDOWN", {{S::UNREGISTERED, "t"}}, 1, {"1:4:1"},
         {"event UNREGISTERED", "failure 1"}},
        {"connection reset has no subtype", {{S::UNREGISTERED, "t"}}, 2, {"1:0:1"},
         {"event UNREGISTERED", "failure 2"}},
        {"unreachable has no subtype", {{S::UNREGISTERED, "t"}}, 3, {"1:0:1"}, {"event UNREGISTERED", "failure 3"}},
    };
    // A new rig and handler per case, so whether an earlier case had registered cannot change how
    // a later loss is reported.
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        HandlerRig rig;
        UniRef<RecordingHandler> h(new RecordingHandler(&rig.core()));
        ASSERT_TRUE(h->init());
        // Set before the steps, because the handler's answer from onRegistrationEvent picks both
        // the event subtype and the number in the failure hook.
        h->eventCode = c.code;
        for (const Step& s : c.steps) h->onChangeRegStatus(h->client.get(), s.status, "127.0.0.1:5060_UDP", s.text);
        EXPECT_EQ(rig.statusEvents(), c.events);
        EXPECT_EQ(drain(h->hooks), c.hooks);
    }
}

TEST(RegistrationStatus, CountersServerAndVerbose) {
    HandlerRig rig;
    UniRef<RecordingHandler> h(new RecordingHandler(&rig.core()));
    ASSERT_TRUE(h->init());
    // The second REGISTERED has no server and empty text, so it is a refresh: neither counter
    // moves, and the verbose text keeps "ok".
    h->onChangeRegStatus(h->client.get(), S::REGISTERED, "127.0.0.1:5070_TCP", "ok");
    h->onChangeRegStatus(h->client.get(), S::REGISTERED, nullptr, "");
    EXPECT_EQ(h->getNumSuccessfulRegs(), 1u);
    EXPECT_EQ(h->getNumGlobalSuccesses(), 1u);
    EXPECT_EQ(h->getLastVerbose(), UniStr("ok"));
    const auto lines = rig.app().of("onEndpointEvent");
    ASSERT_GE(lines.size(), 2u);
    // The last line belongs to the refresh, so the one before it is the first registration's
    // event, which carries the server.
    EXPECT_NE(lines[lines.size() - 2].find("\"server\":\"127.0.0.1:5070_TCP\""), std::string::npos);
    // A new init counts again from 0; the global count stays.
    ASSERT_TRUE(h->init());
    EXPECT_EQ(h->getNumSuccessfulRegs(), 0u);
    // Right after the new init this REGISTERED counts as a fresh success again, so the global
    // total reaches 2.
    h->onChangeRegStatus(h->client.get(), S::REGISTERED, nullptr, "again");
    EXPECT_EQ(h->getNumGlobalSuccesses(), 2u);
}

// Variant 0 stops the handler first, variant 1 runs it without a registrar, and variant 2 leaves a
// redirect pending.
TEST(RegistrationStatus, LossesNotRetriedWhileStoppingWithoutRegistrarOrRedirecting) {
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        HandlerRig rig;
        UniRef<RecordingHandler> h(new RecordingHandler(&rig.core()));
        if (variant == 1) h->useRegistrar = false;
        ASSERT_TRUE(h->init());
        // Held in a local reference so variant 0 still has the client it registered with once
        // uninit has run.
        UniRef<TestRegClient> client = h->client;
        if (variant == 0) h->uninit();
        if (variant == 2) h->setRedirectPending(true);
        h->onChangeRegStatus(client.get(), S::REGISTERING, nullptr, "");
        h->onChangeRegStatus(client.get(), S::UNREGISTERED, nullptr, "lost");
        // Only the two event hooks appear, with no "failure" or "unregistered" hook after the
        // loss, which is what "not retried" means here.
        EXPECT_EQ(drain(h->hooks), (std::vector<std::string>{"event REGISTERING", "event UNREGISTERED"}));
        // Without a registrar the endpoint reports itself ready to call
        // (not registered) as init ends.
        std::vector<std::string> events{"2:0:1", "1:0:1"};
        // The extra "1:0:1" at the front is the ready-to-call report described above.
        if (variant == 1) events.insert(events.begin(), "1:0:1");
        EXPECT_EQ(rig.statusEvents(), events);
    }
}

TEST(RegistrationStatus, RegisteredSipGoesOnlineAndSubscribesContactsWithSipId) {
    HandlerRig rig("", [](VorlixCfgParams& p) {
        p.sip_EnablePresence = true;
        p.sip_useRegistrar = true;
    });
    UniRef<RecordingHandler> h(new RecordingHandler(&rig.core()));
    // The empty id in the middle leaves two contacts that can be subscribed to.
    loadContacts(rig.core(), {"sip:ann@127.0.0.1", "", "sip:bob@127.0.0.1"});
    ASSERT_TRUE(h->init());
    tlctest::TestEndpoint* ep = h->testEndpoint();
    ASSERT_NE(ep, nullptr);
    // Not registered yet with a registrar in use: no subscription.
    EXPECT_TRUE(ep->getSubscriptions().empty());
    h->onChangeRegStatus(h->client.get(), S::REGISTERED, nullptr, "");
    EXPECT_TRUE(waitAction(ep->actions, "presence:1:online"));
    ASSERT_TRUE(waitFor([&] { return ep->getSubscriptions().size() == 2; }));
    std::vector<std::string> targets;
    for (const auto& s : ep->getSubscriptions()) targets.push_back(s->getRemoteParty());
    // Sorted because only the set of targets is checked, not the order the subscriptions were made
    // in.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"sip:ann@127.0.0.1", "sip:bob@127.0.0.1"}));
}

TEST(RegistrationStatus, PresenceRefreshNeedsPresenceSipAndAnEndpoint) {
    struct Case {
        bool presence;
        int kind;
        bool endpoint;
    };
    // Each case lacks exactly one of the three needs: presence disabled, an H.323 handler, or no
    // endpoint.
    for (const Case c : {Case{false, EndpointHandler::KIND_SIP, true}, Case{true, EndpointHandler::KIND_H323, true},
                         Case{true, EndpointHandler::KIND_SIP, false}}) {
        HandlerRig rig("", [&](VorlixCfgParams& p) { p.sip_EnablePresence = c.presence; });
        UniRef<RecordingHandler> h(new RecordingHandler(&rig.core(), c.kind, c.endpoint));
        loadContacts(rig.core(), {"sip:ann@127.0.0.1"});
        // No registrar, so none of these cases waits on a registration before the refresh runs.
        h->useRegistrar = false;
        h->init();
        h->refreshPresenceSubscriptions();
        // The case without an endpoint has no subscriptions to inspect.
        if (h->testEndpoint()) {
            // Gives any subscription started in the background time to show up before the list is
            // checked for being empty.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_TRUE(h->testEndpoint()->getSubscriptions().empty());
        }
    }
}

TEST(RegistrationStatus, DisconnectDetailOfAnUnknownRegistration) {
    HandlerRig rig;
    UniRef<RecordingHandler> h(new RecordingHandler(&rig.core()));
    struct Case {
        const char* text;
        int detail;
    };
    // Detail 21 needs a known tag between a leading and a following '#'; "#PXS_NOTREG" lacks the
    // closing '#' and "PXS_NOTREG#x#" lacks the opening one, so both keep the 7 passed in.
    for (const Case c : {Case{"#PXS_NOTREG#anything", 21}, Case{"#TIDEWELL_NOTREG#", 21}, Case{"#PXS_NOTREG", 7},
                         Case{"PXS_NOTREG#x#", 7}, Case{"#OTHER#x", 7}, Case{"", 7}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(h->checkDisconnectDetail(7, c.text), c.detail);
    }
    ASSERT_TRUE(rig.waitCoreEvent("pxs_recover_registration()"));
    // Lets any further recovery reach the core before the events are counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int recoveries = 0;
    for (const std::string& e : rig.coreEvents()) recoveries += e == "pxs_recover_registration()";
    // One recovery for each of the two texts that mapped to 21.
    EXPECT_EQ(recoveries, 2);
}

TEST(RegistrationStatus, ForceRegistrationAndReRegisterNeedAnEndpoint) {
    HandlerRig rig;
    LogCapture log("EndpointHandlerTest");
    UniRef<RecordingHandler> none(new RecordingHandler(&rig.core(), EndpointHandler::KIND_SIP, false));
    none->init();
    // No endpoint exists, so the request only logs an error.
    none->forceRegistration();
    EXPECT_TRUE(log.appender().contains("ERROR|Cannot force registration on missing endpoint"));
    // Outside PXS mode there is no token to refresh.
    EXPECT_FALSE(none->reRegister());

    UniRef<RecordingHandler> h(new RecordingHandler(&rig.core()));
    ASSERT_TRUE(h->init());
    h->forceRegistration();
    EXPECT_TRUE(waitAction(h->testEndpoint()->actions, "register"));
}

TEST(ApplicationState, WrapperHandsEverySubtypeToTheObserverButRefreshes) {
    HandlerRig rig;
    UniRef<RecordingHandler> h(new RecordingHandler(&rig.core()));
    ASSERT_TRUE(h->init());
    ApplicationStateObserver* o = h->getApplicationStateWrapper()->getObserver();
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(o->areCallbacksRegistered());
    // A seized loss comes with subtype 2, and the observer receives it as its last detail.
    h->eventCode = -2;
    h->onChangeRegStatus(h->client.get(), S::UNREGISTERED, nullptr, "#PXS_REGISTRATION_SEIZED#");
    EXPECT_EQ(o->getLastEventDetail(), 2);
    h->eventCode = 0;
    h->onChangeRegStatus(h->client.get(), S::REGISTERED, nullptr, "");
    h->onChangeRegStatus(h->client.get(), S::REGISTERED, nullptr, "");  // refreshed: detail kept
    // If the refresh had reached the observer the detail would be 5, the refresh subtype; it stays
    // 0 from the first REGISTERED.
    EXPECT_EQ(o->getLastEventDetail(), 0);
    h->uninit();
    // uninit also removes the observer's callbacks.
    EXPECT_FALSE(o->areCallbacksRegistered());
    // Without a handler there is no observer and registering still works.
    ApplicationStateEndpointHandlerWrapper none(nullptr);
    EXPECT_EQ(none.getObserver(), nullptr);
    EXPECT_TRUE(none.registerCallbacks());
    EXPECT_TRUE(none.unregisterCallbacks());
}

TEST(ApplicationState, KeepAliveHandlerForcesARegistrationAndWaitsForItsOutcome) {
    HandlerRig rig;
    LogCapture log("iOSApplicationStateEndpointHandlerWrapper");
    UniRef<RecordingHandler> h(new RecordingHandler(&rig.core()));
    ASSERT_TRUE(h->init());
    ApplicationStateObserver* o = h->getApplicationStateWrapper()->getObserver();
    tlctest::TestEndpoint* ep = h->testEndpoint();

    // The registrar answers: the outcome arrives before the time-out.
    std::thread registrar([&] {
        if (waitAction(ep->actions, "register"))
            h->onChangeRegStatus(h->client.get(), S::REGISTERED, nullptr, "ok");
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(o->runKeepAliveHandler(10000));
    // Joined before the time check, so the answering thread has finished in every outcome.
    registrar.join();
    // Well under the 10-second limit, so the run ended on the notification.
    EXPECT_LT(msSince(start), 5000);
    EXPECT_TRUE(log.appender().contains("Keep Alive Handler: registration notification received"));

    // Nobody answers: the wait ends at its time-out.
    log.appender().clear();
    EXPECT_FALSE(o->runKeepAliveHandler(300));
    EXPECT_TRUE(log.appender().contains("registration notification not received before timeout expiration"));

    // A seized registration is never forced.
    h->eventCode = -2;
    h->onChangeRegStatus(h->client.get(), S::UNREGISTERED, nullptr, "#PXS_REGISTRATION_SEIZED#");
    log.appender().clear();
    // Counted first, so the check below looks only at actions added after the seizure.
    const size_t before = ep->actions.count();
    EXPECT_FALSE(o->runKeepAliveHandler(300));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waitAction(ep->actions, "register", before, 0));
    EXPECT_TRUE(log.appender().contains("Skipping registration, seized detected"));
    // A seized registration returns before the wait loop is entered.
    EXPECT_FALSE(log.appender().contains("entering wait loop"));
}
