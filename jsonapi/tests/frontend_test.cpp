/*
 * Tests the JSON front end VorlixCoreJSON. processCommand parses a raw JSON string into an
 * envelope. The envelope is checked against the current CoreJSONState and handed to whatever
 * dispatcher setCommandDispatcher installed. Each answer goes to the registered listeners as text
 * starting "R ", and events start "E ". The FrontEnd fixture builds a one-worker front end with
 * two RecordingListeners, and its answer helper returns the next envelope the first listener
 * receives. The other tests cover how envelopes are defaulted, state gating, redaction of secrets
 * from the log, the static parameter-error helpers, events, start and quit, and quitting a front
 * end with several busy workers.
 */
#include "jsonapi/VorlixCoreJSON.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "base/containers/UniStrArray.h"
#include "base/threads/UniThread.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "engine/tests/support/EngineRoot.h"
#include "jsonapi/CoreEventPumpJSON.h"
#include "jsonapi/tests/support/RecordingListener.h"

namespace {

using Listener = UniRef<RecordingListener>;

// Each test gets a fresh front end on its own EngineRoot with listeners a and b registered; a is
// the one the answer helper reads.
class FrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // The first constructor argument is the worker count, as the three-worker quit test below
        // shows through getWorkerCount.
        fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
        a = Listener(new RecordingListener);
        b = Listener(new RecordingListener);
        // registerListener hands out ids from 1 in registration order, so a must come before b for
        // these ids to hold.
        ASSERT_EQ(fe->registerListener(a.get()), 1);
        ASSERT_EQ(fe->registerListener(b.get()), 2);
    }
    // Listeners a and b are declared after fe, so they would be destroyed before it. Resetting fe
    // here takes the front end down while both listeners it was given are still alive.
    void TearDown() override { fe.reset(); }

    // The next envelope both listeners get.
    std::string answer(const std::string& command) {
        // The count is taken before sending so that waitFor(n + 1) waits for this command's
        // envelope and not an earlier one. If none arrives, the empty string makes the caller's
        // EXPECT_EQ fail with a readable diff instead of indexing past the end.
        const size_t n = a->got.count();
        fe->processCommand(UniStr(command.c_str()));
        EXPECT_TRUE(a->got.waitFor(n + 1)) << command;
        auto all = a->got.all();
        return all.size() > n ? all[n] : std::string();
    }

    EngineRoot root;
    std::unique_ptr<VorlixCoreJSON> fe;
    Listener a, b;
};

// A dispatcher that echoes the params it was given, and nothing for "silent".
bool echo(VorlixCoreJSON&, int, int, bool, const UniStr& command, const JSON_object& params, JSON_object& result,
          const UniStr&) {
    // Returning true with an empty result is how a command answers nothing;
    // UnknownAndSilentCommands checks that no envelope ever carries "silent".
    if (command.view() == "silent") return true;
    // The whole params object comes back under "echo", so each case below can show exactly which
    // params reached the dispatcher.
    result.set("echo", params);
    return true;
}

TEST_F(FrontEnd, EnvelopesFromTheirLiterals) {
    fe->setCommandDispatcher(echo);
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"[1]", R"(R {"appID":-1,"seqN":-1,"broadcast":false,"command":"","result":{"error":"ParserError"}})"},
        {R"({"command":"getAppInfo","params":{}})",
         R"(R {"appID":-1,"seqN":-1,"broadcast":true,"command":"getAppInfo","result":{"echo":{}}})"},
        {R"({"appID":"5","seqN":4.7,"command":"x","params":{"k":1}})",
         R"(R {"appID":-1,"seqN":4,"broadcast":true,"command":"x","result":{"echo":{"k":1}}})"},
        {R"({"appID":2,"seqN":1,"broadcast":"no","command":"x","params":{}})",
         R"(R {"appID":2,"seqN":1,"broadcast":true,"command":"x","result":{"echo":{}}})"},
        {R"({"seqN":7,"command":5,"params":{}})",
         R"(R {"appID":-1,"seqN":7,"broadcast":true,"command":"UnknownCommand","result":{"error":"InvalidCommand"}})"},
        {R"({"seqN":8,"params":{}})",
         R"(R {"appID":-1,"seqN":8,"broadcast":true,"command":"UnknownCommand","result":{"error":"MissingCommand"}})"},
        {R"({"seqN":9,"command":"makeCall","params":[]})",
         R"(R {"appID":-1,"seqN":9,"broadcast":true,"command":"makeCall","result":{"error":"MissingParams"}})"},
        {R"({"SEQN":10,"CoMmAnD":"makeCall","PARAMS":{},"appData":"x"})",
         R"(R {"appID":-1,"seqN":10,"broadcast":true,"command":"makeCall","result":{"echo":{}}})"},
        {R"({"seqN":11,"command":"x","params":{},"appData":{"t":[1]}})",
         R"(R {"appID":-1,"seqN":11,"broadcast":true,"command":"x","result":{"echo":{}},"appData":{"t":[1]}})"},
    };
    // Cases run one after another through answer, so each expected text is the very next envelope
    // after its own command.
    for (const Case& c : cases) EXPECT_EQ(answer(c.in), c.out) << c.in;
    // Error responses with appID -1 reach every listener.
    EXPECT_TRUE(waitFor([&] { return b->got.count() == a->got.count(); }));
    // The first envelope is the ParserError answer with appID -1, which b must receive as well.
    EXPECT_EQ(b->got.all().front(), a->got.all().front());
}

// Fields of the wrong type do not reject the command: each one gets its own WARN line and its
// default, and the command is still dispatched.
TEST_F(FrontEnd, WrongEnvelopeValuesAreLoggedAndDefaulted) {
    LogCapture log("VorlixCoreJSON");
    fe->setCommandDispatcher(echo);
    answer(R"({"appID":"5","seqN":[1],"broadcast":1,"command":"x","params":{}})");
    // Captured lines read "LEVEL|text" with the level padded to five characters, hence "WARN |"
    // beside "DEBUG|".
    EXPECT_TRUE(log.appender().contains("WARN |Wrong value of \"appID\" = <\"5\">, using default."));
    EXPECT_TRUE(log.appender().contains("WARN |Wrong value of \"seqN\" = <[1]>, using default."));
    EXPECT_TRUE(log.appender().contains("WARN |Wrong value of \"broadcast\" = <1>, using default."));
    // Only the prefix is matched, because what follows the command name in the DEBUG line is not
    // fixed by this test.
    EXPECT_TRUE(log.appender().contains("DEBUG|CMD \"x\": "));
    // On failure the whole captured log is printed, so a changed message text can be seen next to
    // the expected one.
    if (HasFailure())
        for (const std::string& l : log.appender().lines()) std::printf("%s\n", l.c_str());
}

TEST_F(FrontEnd, UnknownAndSilentCommands) {
    // A name in no table is unknown.
    EXPECT_EQ(answer(R"({"command":"noSuchCommand","params":{}})"),
              R"(R {"appID":-1,"seqN":-1,"broadcast":true,"command":"noSuchCommand","result":{"error":"UnknownCommand"}})");
    // The echo dispatcher is installed only after the unknown-name check above, which ran without
    // one.
    fe->setCommandDispatcher(echo);
    LogCapture log("VorlixCoreJSON");
    // If "silent" produced an envelope, answer below would return it as all[n] instead of the seqN
    // 3 answer, so that EXPECT_EQ also proves silence.
    fe->processCommand(UniStr(R"({"command":"silent","params":{}})"));
    EXPECT_EQ(answer(R"({"seqN":3,"command":"y","params":{}})"),
              R"(R {"appID":-1,"seqN":3,"broadcast":true,"command":"y","result":{"echo":{}}})");
    for (const std::string& l : a->got.all()) EXPECT_EQ(l.find("silent"), std::string::npos);
    // rfind with position 0 is a starts-with test: neither command may leave an ERROR line.
    for (const std::string& l : log.appender().lines()) EXPECT_EQ(l.rfind("ERROR|", 0), std::string::npos) << l;
}

// The table gives, per state, which command names the gate admits. Names compare ignoring case
// ("SKIPUPDATE" passes), INITIALIZED admits any name, and QUITTING refuses even getAppInfo.
TEST_F(FrontEnd, GateByState) {
    fe->setCommandDispatcher(echo);
    struct Case {
        CoreJSONState state;
        const char* command;
        bool admitted;
    } cases[] = {
        {UNINITIALIZED, "makeCall", true},
        {WAITING_FORCED_UPDATE_CONFIRM, "stopUpdate", true},
        {WAITING_FORCED_UPDATE_CONFIRM, "skipUpdate", false},
        {WAITING_CONDITIONAL_UPDATE_CONFIRM, "SKIPUPDATE", true},
        {WAITING_CONDITIONAL_UPDATE_CONFIRM, "getApplicationSettings", true},
        {WAITING_USERSETTINGS, "setUserSettings", true},
        {WAITING_USERSETTINGS, "makeCall", false},
        {WAITING_USERSETTINGS, "performAuthentication", false},
        {WAITING_PXS_CREDENTIALS, "performAuthentication", true},
        {WAITING_PXS_CREDENTIALS, "getAppInfo", true},
        {WAITING_PXS_CREDENTIALS, "getCoreSettings", false},
        {PXS_AUTHENTICATED, "performAuthentication", true},
        {PXS_AUTHENTICATED, "getMicLevel", true},
        {MISSING_MANDATORY_CONFIGURATION, "getListOfLocalIp", true},
        {MISSING_MANDATORY_CONFIGURATION, "performAuthentication", false},
        {MISSING_MANDATORY_CONFIGURATION, "makeCall", false},
        {INITIALIZED, "anything", true},
        {QUIT_ASAP, "getCoreTranslations", true},
        {QUIT_ASAP, "setUserSettings", false},
        {QUITTING, "getAppInfo", false},
    };
    for (const Case& c : cases) {
        // setState changes the state directly, so each case checks isCommandAllowed without
        // running any start-up.
        fe->setState(c.state);
        EXPECT_EQ(fe->isCommandAllowed(UniStr(c.command)), c.admitted) << getCoreJSONStateName(c.state) << " " << c.command;
    }
    LogCapture log("VorlixCoreJSON");
    // A refused command is still answered, with the state's name as its error, and the refusal is
    // logged with the reason "Cannot process command.".
    fe->setState(WAITING_USERSETTINGS);
    EXPECT_EQ(answer(R"({"seqN":1,"command":"makeCall","params":{}})"),
              R"(R {"appID":-1,"seqN":1,"broadcast":true,"command":"makeCall","result":{"error":"WAITING_USERSETTINGS"}})");
    EXPECT_TRUE(log.appender().contains("JSON cmd failed with reason \"Cannot process command.\""));
    fe->setState(QUITTING);
    EXPECT_EQ(answer(R"({"command":"getAppInfo","params":{}})"),
              R"(R {"appID":-1,"seqN":-1,"broadcast":true,"command":"getAppInfo","result":{"error":"QUITTING"}})");
    // "quit" in QUITTING goes back to QUIT_ASAP, passes and sets QUITTING again.
    log.appender().clear();
    // Upper-case "QUIT" still reaches the quit handling, which is where the two state changes
    // below come from.
    answer(R"({"command":"QUIT","params":{}})");
    EXPECT_TRUE(log.appender().contains("Changing state from QUITTING to QUIT_ASAP."));
    EXPECT_TRUE(log.appender().contains("Changing state from QUIT_ASAP to QUITTING."));
    EXPECT_EQ(fe->getState(), QUITTING);
}

// A password sits in the command's params and in the dispatcher's result, and a pin sits in a
// command that fails to parse. The test then checks that all three log paths print "[redacted]"
// and never the value.
TEST_F(FrontEnd, SecretsNeverReachTheDebugLog) {
    LogCapture log("VorlixCoreJSON");
    fe->setCommandDispatcher([](VorlixCoreJSON&, int, int, bool, const UniStr&, const JSON_object&,
                                JSON_object& result, const UniStr&) {
        result.set("sip_authPassword", "Pa55-in-result");
        return true;
    });
    answer(R"({"command":"performAuthentication","params":{"username":"u","password":"Pa55-in-command"}})");
    // The closing braces are missing, so this text cannot be parsed; the redaction has to hold for
    // the failure log line too.
    fe->processCommand(UniStr("{\"command\":\"x\",\n\"params\":{\"pin\":\"Pa55-garbled\""));
    // Two envelopes: the performAuthentication answer and the ParserError answer to the garbled
    // text.
    ASSERT_TRUE(a->got.waitFor(2));
    bool sawCmd = false, sawRes = false, sawFailed = false;
    for (const std::string& l : log.appender().lines()) {
        EXPECT_EQ(l.find("Pa55"), std::string::npos) << l;
        sawCmd |= l.find("CMD \"performAuthentication\"") != std::string::npos;
        // The result holding sip_authPassword must be logged as a RES line with the value
        // replaced.
        sawRes |= l.find("RES ") != std::string::npos && l.find("[redacted]") != std::string::npos;
        sawFailed |= l.find("JSON cmd failed") != std::string::npos && l.find("[redacted]") != std::string::npos;
    }
    EXPECT_TRUE(sawCmd && sawRes && sawFailed);
}

// Runs each static error helper on a bare JSON_object and then checks both the object's text and
// the log line each helper writes.
TEST_F(FrontEnd, ParameterErrorHelpers) {
    LogCapture log("VorlixCoreJSON");
    JSON_object r;
    r.set("lineNum", 1);
    VorlixCoreJSON::setMissingParameter(r, "VorlixCoreJSON", this, "makeCall", "dialString");
    // setMissingParameter appends its keys after the members already present, so lineNum stays
    // first.
    EXPECT_EQ(r.toStdString(), R"({"lineNum":1,"error":"MissingParameter","paramName":"dialString"})");
    r.clear();
    VorlixCoreJSON::setWrongParameter(r, "VorlixCore", this, "setMicLevel", "Number", "level", UniStr("\"x\""));
    EXPECT_EQ(r.toStdString(), R"({"error":"WrongParameter","paramName":"level","paramContent":"\"x\""})");
    UniStrArray names;
    // reportWrongOptionalParameter appends the name to the array when one is given and logs a WARN
    // line either way; the nullptr call for "z" still logs.
    VorlixCoreJSON::reportWrongOptionalParameter(&names, "VorlixCore", this, "m", "Boolean", "a", UniStr("1"));
    VorlixCoreJSON::reportWrongOptionalParameter(nullptr, "VorlixCore", this, "m", "Boolean", "z", UniStr("1"));
    VorlixCoreJSON::reportWrongOptionalParameter(&names, "VorlixCore", this, "m", "String", "b", UniStr("2"));
    r.clear();
    // An empty name list leaves the result untouched, so no invalidOptionalParameters key appears.
    VorlixCoreJSON::setInvalidOptionalParameters(r, UniStrArray());
    EXPECT_EQ(r.size(), 0);
    r.set("returnValue", true);
    VorlixCoreJSON::setInvalidOptionalParameters(r, names);
    // The collected names "a" and "b" are quoted and joined with ", " into a single string.
    EXPECT_EQ(r.toStdString(), R"({"returnValue":true,"invalidOptionalParameters":"\"a\", \"b\""})");
    r.clear();
    VorlixCoreJSON::setUnknownCommand(r, UniStr("nope"));
    EXPECT_EQ(r.toStdString(), R"({"error":"UnknownCommand"})");
    // The helpers print the instance pointer they are given in %p form, so the expected lines are
    // built with the same format.
    char p[32];
    std::snprintf(p, sizeof p, "%p", static_cast<void*>(this));
    const std::string inst(p);
    for (const std::string& want :
         {"ERROR|Missing parameter dialString while proxying method VorlixCoreJSON::makeCall, instance " + inst + ".",
          "ERROR|Wrong parameter level while proxying method VorlixCore::setMicLevel, instance " + inst +
              ": found <\"x\"> must be Number.",
          "WARN |Wrong optional parameter z while proxying method VorlixCore::m, instance " + inst +
              ": found <1> must be Boolean.",
          std::string("ERROR|Unknown command \"nope\".")})
        EXPECT_TRUE(log.appender().contains(want)) << want;
}

// sendProcessCmdFailed and notifyNetworks each send one event, which the test then parses and
// checks.
TEST_F(FrontEnd, EventsProcessCmdFailedAndNetworks) {
    EXPECT_TRUE(fe->sendProcessCmdFailed("no player", "DeviceError", UniStr("{\"a\":1}")));
    EXPECT_TRUE(fe->notifyNetworks());
    ASSERT_TRUE(a->got.waitFor(2));
    const auto got = a->got.all();
    // Events carry their own seqN, counting from 1 separately from commands, and the failed
    // command text is kept as a string.
    EXPECT_EQ(got[0], R"(E {"seqN":1,"event":"processCmdFailed","details":{"error":"DeviceError","failedCommand":"{\"a\":1}"}})");
    // The engine was never started: the device handler's list is whatever
    // the platform reports; every entry has the three members.
    EXPECT_EQ(got[1].rfind(R"(E {"seqN":2,"event":"networkNotification","details":{"networks":[)", 0), 0u) << got[1];
    JSON_object env;
    // substr(2) drops the "E " prefix so the rest parses as a JSON object.
    ASSERT_TRUE(env.parse(got[1].substr(2)));
    JSON_array* nets = env.getObjectForKey("details")->getArrayForKey("networks");
    for (int i = 0; i < nets->size(); ++i) {
        JSON_object* n = nets->getObjectAt(i);
        EXPECT_TRUE(n->hasKey("type") && n->hasKey("state") && n->hasKey("active")) << n->toStdString();
    }
    // No SIP endpoint: nothing is published.
    EXPECT_FALSE(fe->publishIdleStatus(true, 5));
    // setPublishBlocked also reports false when there is nothing to publish to.
    EXPECT_FALSE(fe->setPublishBlocked(true));
}

// Start and quit on a fresh front end. Right after requestQuit returns, the quit is done and
// complete, and isQuitting is already false again.
TEST_F(FrontEnd, LifecycleAndQuit) {
    EXPECT_FALSE(fe->isStarted());
    const char* argv[] = {"vorlix", "--minimized"};
    // Arguments are given in argc/argv form, with the program name first.
    EXPECT_TRUE(fe->start(2, argv));
    EXPECT_TRUE(fe->isStarted());
    // After start with these arguments there is no Arc handler and the driver settings thread is
    // not running.
    EXPECT_EQ(fe->getArcHandler(), nullptr);
    EXPECT_EQ(fe->getDriverSettingsThread()->isRunning(), false);
    EXPECT_FALSE(fe->isQuitComplete());
    fe->requestQuit();
    EXPECT_TRUE(fe->isQuitDone());
    EXPECT_FALSE(fe->isQuitting());
    EXPECT_TRUE(fe->isQuitComplete());
}

// Three workers holding commands: "quit" keeps the least-loaded one; the
// others' waiting commands never run.
TEST(FrontEndQuit, QuitDropsTheOtherWorkersAndTheirCommands) {
    EngineRoot root;
    LogCapture log("VorlixCoreJSON");
    auto fe = std::make_unique<VorlixCoreJSON>(3, "Vorlix", nullptr);
    // A shared_future lets all three held workers wait on one promise and be released together.
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> started{0};
    fe->setCommandDispatcher([&](VorlixCoreJSON&, int, int, bool, const UniStr& command, const JSON_object&,
                                 JSON_object&, const UniStr&) {
        // quit goes through the same dispatcher, so it must return at once and never block on the
        // gate.
        if (command.view() == "quit") return true;
        started++;
        open.wait();
        return true;
    });
    auto post = [&] { fe->processCommand(UniStr(R"({"command":"work","params":{}})")); };
    // Each worker runs one command (held at the gate) and queues others;
    // the least loaded earliest worker takes each new one.
    post();  // 0 runs
    // Waiting until each running command has started keeps the order in which the workers pick up
    // posts fixed, so the loads in the comments below are reproducible.
    ASSERT_TRUE(waitFor([&] { return started.load() == 1; }));
    post();  // queued on 0
    post();  // 1 runs
    ASSERT_TRUE(waitFor([&] { return started.load() == 2; }));
    post();  // queued on 1
    post();  // 2 runs
    ASSERT_TRUE(waitFor([&] { return started.load() == 3; }));
    // These loads count only waiting commands, not the one each worker is running.
    post();  // queued on 2: loads 1 1 1
    post();  // 0: 2 1 1
    post();  // 1: 2 2 1
    // Dropping a worker waits for its running command: open the gate once
    // the first queue is stopping.
    std::thread opener([&] {
        waitFor([&] { return log.appender().contains("Stopping queue..."); });
        gate.set_value();
    });
    // processCommand returns only after the extra workers are gone, which is why the worker count
    // can be checked right after the opener joins.
    fe->processCommand(UniStr(R"({"command":"quit","params":{}})"));
    opener.join();
    EXPECT_EQ(fe->getWorkerCount(), 1);
    EXPECT_EQ(fe->getState(), QUITTING);
    int destroyed = 0;
    // Workers 0 and 1 each hold two waiting commands when dropped, so each logs one "Destroying 2"
    // line; worker 2 is kept with one waiting command.
    for (const std::string& l : log.appender().lines()) destroyed += l == "INFO |Destroying 2 unprocessed items.";
    EXPECT_EQ(destroyed, 2);
    if (destroyed != 2)
        for (const std::string& l : log.appender().lines()) std::printf("%s\n", l.c_str());
    // The three held ones and the one queued on the kept worker.
    EXPECT_TRUE(waitFor([&] { return started.load() == 4; }));
    fe.reset();
    // After the front end is destroyed the count is still 4, so no dropped command ran late.
    EXPECT_EQ(started.load(), 4);
}

// Repeated sign-in cycles: a quit front end is destroyed whole (the leak
// checker and the thread count see the rest).
TEST(FrontEndQuit, RecycledFrontEndsLeaveNothingBehind) {
    EngineRoot root;
    for (int cycle = 0; cycle < 3; ++cycle) {
        auto fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
        Listener l(new RecordingListener);
        EXPECT_EQ(fe->registerListener(l.get()), 1);
        // No dispatcher is set, so this command gets the UnknownCommand answer, which is the one
        // envelope expected.
        fe->processCommand(UniStr(R"({"command":"noSuchCommand","params":{}})"));
        EXPECT_TRUE(l->got.waitFor(1));
        fe->requestQuit();
        // A quit front end drops commands without an answer.
        fe->processCommand(UniStr(R"({"command":"noSuchCommand","params":{}})"));
        fe.reset();
        // The count is read after fe.reset(), so even teardown did not answer the second command.
        EXPECT_EQ(l->got.count(), 1u);
    }
}

}  // namespace
