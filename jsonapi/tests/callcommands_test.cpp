// The call commands through the JSON front end of a real engine on a fresh
// root: the parameter and refusal tables on idle lines, the channel words,
// and a whole call with sipp's server on 127.0.0.1 driven only by commands.
#include "jsonapi/CallCommandsJSON.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "base/threads/UniThread.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/tests/support/EngineRoot.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/CommandSession.h"
#include "jsonapi/tests/support/EventLog.h"
#include "jsonapi/tests/support/RecordingListener.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

class CallCommands : public ::testing::Test {
protected:
    void SetUp() override { localPort = freeSipPort(true); }
    void TearDown() override { fe.reset(); }

    // The front end over an engine with a SIP account on a free port and no
    // registrar, up to "initCompleted".
    void start() {
        fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
        writeLoopbackSipCfg(root, *fe, localPort);
        fe->registerListener(listener.get());
        ASSERT_TRUE(fe->start(0, nullptr));
        ASSERT_TRUE(listener->got.waitFor(1));
        ASSERT_TRUE(fe->getCore()->setUserSettings(UserSettingsParams()));
        fe->getCore()->getCfg()->setNumberOfLines(2);
        fe->initialize();
        ASSERT_FALSE(waitEvent("applicationNotification", {R"("initCompleted")"}).empty()) << dump();
        // The SIP endpoint comes up after the start-up pass.
        ASSERT_TRUE(waitFor(
            [&] {
                UniRef<EndpointHandler> h(fe->getCore()->getSIPEndpointHandler());
                return h && h->getStatus() == EndpointHandler::STATUS_UNREGISTERED;
            },
            20000))
            << dump();
    }

    // The command's result as text, or "none" for a command without a
    // response.
    std::string ask(const std::string& command, const std::string& params) {
        const std::string found = askCommand(*fe, *listener, m_seq, command, params);
        EXPECT_FALSE(found.empty()) << command << " " << params;
        return found;
    }

    std::string waitEvent(const std::string& name, const std::vector<std::string>& pieces) {
        return waitEventText(*listener, name, pieces);
    }
    std::string dump() { return ::testing::PrintToString(eventTexts(*listener)); }

    EngineRoot root;
    UniRef<RecordingListener> listener{new RecordingListener};
    std::unique_ptr<VorlixCoreJSON> fe;
    int localPort = 0;
    int m_seq = 0;
};

struct Case {
    const char* command;
    const char* params;
    const char* result;
};

// Refusals, parameter errors and line checks on an engine of two idle lines.
TEST_F(CallCommands, AnswersOnIdleLines) {
    start();
    ASSERT_EQ(fe->getCore()->getNumLines(), 2);
    const std::initializer_list<Case> cases = {
        // makeCall: refusals are answers, never errors
        {"makeCall", R"({"dialString":""})", R"({"notification":"callNotStarted","reason":"emptyDialString"})"},
        {"makeCall", R"({"dialString":"sip:bob@127.0.0.1","lineNum":5})",
         R"({"lineNum":5,"notification":"callNotStarted","reason":"noLineAvailable"})"},
        {"makeCall", R"({"dialString":"sip:bob@127.0.0.1","lineNum":-1})",
         R"({"lineNum":-1,"notification":"callNotStarted","reason":"noLineAvailable"})"},
        {"makeCall", R"({})", R"({"error":"MissingParameter","paramName":"dialString"})"},
        {"makeCall", R"({"dialString":5})",
         R"({"error":"WrongParameter","paramName":"dialString","paramContent":"5"})"},
        {"makeCall", R"({"dialString":"sip:bob@127.0.0.1","lineNum":"1"})",
         R"({"error":"WrongParameter","paramName":"lineNum","paramContent":"\"1\""})"},
        {"makeCall", R"({"dialString":"sip:bob@127.0.0.1","callerDisplayString":7})",
         R"({"error":"WrongParameter","paramName":"callerDisplayString","paramContent":"7"})"},
        {"makeCall", R"({"dialString":"sip:bob@127.0.0.1","ctx":true})",
         R"({"error":"WrongParameter","paramName":"ctx","paramContent":"true"})"},
        // no call was placed by any of them
        {"getCallInfo", R"({"lineNum":0})", R"({"lineNum":0,"failureReason":"CALL_NOT_PRESENT"})"},
        {"getCallInfo", R"({"lineNum":1.9})", R"({"lineNum":1,"failureReason":"CALL_NOT_PRESENT"})"},
        {"getCallInfo", R"({"lineNum":-1})", R"({"lineNum":-1,"failureReason":"LINE_NOT_PRESENT"})"},
        {"getCallInfo", R"({"lineNum":2})", R"({"lineNum":2,"failureReason":"LINE_NOT_PRESENT"})"},
        {"getCallInfo", R"({"lineNum":"0"})",
         R"({"error":"WrongParameter","paramName":"lineNum","paramContent":"\"0\""})"},
        {"getRemotePartyInfo", R"({"lineNum":0})", R"({"lineNum":0,"returnValue":false})"},
        {"answerCall", R"({"lineNum":0})", R"({"lineNum":0,"returnValue":false})"},
        {"answerCall", R"({})", R"({"error":"MissingParameter","paramName":"lineNum"})"},
        {"setCallOnHold", R"({"lineNum":0,"onHold":true})", R"({"lineNum":0,"returnValue":false})"},
        {"setCallOnHold", R"({"lineNum":0})", R"({"error":"MissingParameter","paramName":"onHold"})"},
        // dropCall: a wrong reason is reported under its engine name
        {"dropCall", R"({"lineNum":0})", R"({"lineNum":0,"returnValue":false})"},
        {"dropCall", R"({"lineNum":0,"reason":"BUSY"})", R"({"lineNum":0,"returnValue":false})"},
        {"dropCall", R"({"lineNum":0,"reason":"x"})",
         R"({"lineNum":0,"returnValue":false,"invalidOptionalParameters":"\"appDropReason\""})"},
        {"dropCall", R"({"lineNum":0,"reason":2})",
         R"({"lineNum":0,"returnValue":false,"invalidOptionalParameters":"\"appDropReason\""})"},
        // sendDTMF: exactly one character; a wrong mode is reported
        {"sendDTMF", R"({"lineNum":0,"dtmf":"12"})",
         R"({"error":"WrongParameter","paramName":"dtmf","paramContent":"\"12\""})"},
        {"sendDTMF", R"({"lineNum":0,"dtmf":""})",
         R"({"error":"WrongParameter","paramName":"dtmf","paramContent":"\"\""})"},
        {"sendDTMF", R"({"lineNum":0,"dtmf":1})", R"({"error":"WrongParameter","paramName":"dtmf","paramContent":"1"})"},
        {"sendDTMF", R"({"lineNum":0})", R"({"error":"MissingParameter","paramName":"dtmf"})"},
        {"sendDTMF", R"({"lineNum":0,"dtmf":"#","dtmfMode":"INBAND"})", R"({"lineNum":0,"returnValue":false})"},
        {"sendDTMF", R"({"lineNum":0,"dtmf":"#","dtmfMode":"loud"})",
         R"({"lineNum":0,"returnValue":false,"invalidOptionalParameters":"\"dtmfMode\""})"},
        // sendFECC and processDebugString answer only their errors
        {"sendFECC", R"({"lineNum":0,"action":"fecc_action_zoomin","active":true})", "none"},
        {"sendFECC", R"({"lineNum":0,"action":"FECC_ACTION_SIDEWAYS","active":true})",
         R"({"error":"WrongParameter","paramName":"action","paramContent":"\"FECC_ACTION_SIDEWAYS\""})"},
        {"sendFECC", R"({"lineNum":0,"action":"FECC_ACTION_UP"})", R"({"error":"MissingParameter","paramName":"active"})"},
        {"processDebugString", R"({"lineNum":0,"debugString":"stats"})", "none"},
        {"processDebugString", R"({"lineNum":0})", R"({"error":"MissingParameter","paramName":"debugString"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(c.command, c.params), c.result) << c.command << " " << c.params;
}

// The "channels" text: words in any case and with blanks, unknown pieces
// logged and skipped, nothing passed when no word is known.
TEST(CallChannels, WordsAndLogLines) {
    struct ChannelCase {
        const char* text;
        std::vector<std::string> words;
        std::vector<std::string> logs;
    };
    const ChannelCase cases[] = {
        {" audio ", {"AUDIO"}, {"INFO |\"MakeCall\": enabled AUDIO channels.", "INFO |\"MakeCall\": requested channels \"AUDIO\"."}},
        {"audio,presentation",
         {"AUDIO", "PRESENTATION"},
         {"INFO |\"MakeCall\": enabled AUDIO channels.", "INFO |\"MakeCall\": enabled PRESENTATION channels.",
          "INFO |\"MakeCall\": requested channels \"AUDIO,PRESENTATION\"."}},
        {"Video , bogus,AUDIO",
         {"VIDEO", "AUDIO"},
         {"INFO |\"MakeCall\": enabled VIDEO and PTZ channels.",
          "WARN |\"MakeCall\": ignoring unknown channel(s) \"BOGUS\".", "INFO |\"MakeCall\": enabled AUDIO channels.",
          "INFO |\"MakeCall\": requested channels \"VIDEO , BOGUS,AUDIO\"."}},
        {"x", {}, {"WARN |\"MakeCall\": ignoring unknown channel(s) \"X\".", "INFO |\"MakeCall\": requested channels \"X\"."}},
    };
    for (const ChannelCase& c : cases) {
        LogCapture log("VorlixCoreJSON");
        UniStrArray words;
        EXPECT_EQ(CallCommandsJSON::readChannels(UniStr(c.text), words), !c.words.empty()) << c.text;
        std::vector<std::string> got;
        for (int i = 0; i < words.size(); ++i) got.emplace_back(words.get(i).c_str());
        EXPECT_EQ(got, c.words) << c.text;
        EXPECT_EQ(log.appender().lines(), c.logs) << c.text;
    }
}

// A whole call with sipp's server, through commands and events only.
TEST_F(CallCommands, CallsSippThroughJSON) {
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    tls_test::TempDir dir;
    const int sippPort = freeSipPort();
    int exitCode = -1;
    const std::string uas = sipp_test::uasScenarioFile(dir.path());
    auto sipp = std::async(std::launch::async, [&] {
        const std::string out = tls_test::runCommand(
            {"timeout", "40", "sipp", "-i", "127.0.0.1", "-p", std::to_string(sippPort), "-m", "1", "-nostdin",
             "-timeout", "20s", "-timeout_error", "-trace_err", "-error_file", dir.file("errors.log"), "-sf", uas},
            &exitCode);
        return out + tls_test::readFile(dir.file("errors.log"));
    });
    start();

    const std::string dial = "sip:service@127.0.0.1:" + std::to_string(sippPort);
    // The endpoint may be set up once more after the start-up pass: a call
    // refused for want of one is placed again.
    std::string started;
    waitFor([&] {
        started = ask("makeCall", R"({"dialString":")" + dial + R"(","channels":" audio "})");
        return started.find("noEndpointAvailable") == std::string::npos;
    }, 20000);
    EXPECT_EQ(started, R"({"lineNum":0,"notification":"callStarted"})");
    EXPECT_FALSE(waitEvent("callNotification", {R"("type":"STATE_CONNECTED")"}).empty()) << dump();
    // A second call on the connected line is refused.
    EXPECT_EQ(ask("makeCall", R"({"dialString":")" + dial + R"(","lineNum":0})"),
              R"({"lineNum":0,"notification":"callNotStarted","reason":"lineBusy"})");

    JSON_object info;
    EXPECT_TRUE(waitFor([&] {
        info.parse(UniStr(ask("getCallInfo", R"({"lineNum":0})").c_str()));
        JSON_object* call = info.getObjectForKey("call");
        return call && call->getINT64_TForKey("uptime") > 0;
    })) << info.toString().c_str();
    EXPECT_FALSE(info.getObjectForKey("call")->getBoolForKey("onHold"));

    JSON_object party;
    party.parse(UniStr(ask("getRemotePartyInfo", R"({"lineNum":0})").c_str()));
    EXPECT_TRUE(party.getBoolForKey("returnValue"));
    EXPECT_EQ(party.getStringForKey("IPAddress").view(), "127.0.0.1") << party.toString().c_str();
    EXPECT_EQ(party.keys().join(",", "").view(), "lineNum,returnValue,id,alias,productID,versionID,IPAddress");

    // The digit's answer is the engine's: whether it sent the tone.
    JSON_object dtmf;
    dtmf.parse(UniStr(ask("sendDTMF", R"({"lineNum":0,"dtmf":"5"})").c_str()));
    EXPECT_TRUE(dtmf.hasKey("returnValue")) << dtmf.toString().c_str();

    // Hold is the engine's own (media paused, no re-INVITE): sipp's plain
    // server sees nothing of it.
    EXPECT_EQ(ask("setCallOnHold", R"({"lineNum":0,"onHold":true})"), R"({"lineNum":0,"returnValue":true})");
    EXPECT_TRUE(waitFor([&] {
        info.parse(UniStr(ask("getCallInfo", R"({"lineNum":0})").c_str()));
        JSON_object* call = info.getObjectForKey("call");
        return call && call->getBoolForKey("onHold");
    })) << info.toString().c_str();

    EXPECT_EQ(ask("dropCall", R"({"lineNum":0})"), R"({"lineNum":0,"returnValue":true})");
    EXPECT_FALSE(waitEvent("callNotification", {R"("type":"STATE_TERMINATED")"}).empty()) << dump();
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out;
}

}  // namespace
