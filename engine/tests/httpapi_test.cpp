// The broadcast unit's local HTTP API and SNMP manager, over real sockets:
// curl as the local controller, a python3 http.server as the SNMP agent
// receiving traps, and calls of the call model's test protocol.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "engine/httpapi/SnmpManager.h"
#include "engine/httpapi/VorlixHttpAPIServer.h"
#include "engine/tests/support/ApiClient.h"
#include "engine/tests/support/CallEngine.h"
#include "engine/tests/support/ChildProcess.h"
#include "engine/vorlixd/VorlixDaemon.h"
#include "net/http/HttpServer.h"

namespace {

// The SNMP agent stand-in; every trap it got is one "GET /processor?..." line.
class TrapRecorder {
public:
    // The script runs under a 120 timeout, so a hung recorder cannot outlive the test; waiting for
    // the newline after "PORT " ensures the whole number is printed before it is parsed.
    TrapRecorder() {
        ok = m_child.start({"timeout", "120", "/usr/bin/python3", VORLIX_TEST_DATA "/trap_recorder.py"}) &&
             m_child.waitOutput("PORT ", 10000) && m_child.waitOutput("\n", 10000);
        const std::string out = m_child.output();
        const size_t at = out.find("PORT ");
        // The number starts five characters after "PORT "; for output "PORT 40123\n" this gives
        // 40123. Without "PORT " the port is 0, and ok turns false.
        port = at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 5);
        ok = ok && port > 0;
    }
    // The trap lines with the trap's name.
    std::vector<std::string> traps(const std::string& name) {
        // Rescans the recorder's whole output on every call, so the result grows as traps arrive;
        // the last line may lack a newline.
        std::vector<std::string> out;
        const std::string text = m_child.output();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            // A line matches when "trapName=<name>" is followed by "&" or ends the line, so
            // "tCallFailure" never matches a longer name beginning with it. The 9 is the length of
            // "trapName="; for "tSipStatus" the line's last 19 characters are compared.
            if (line.find("trapName=" + name + "&") != std::string::npos ||
                (line.size() >= name.size() + 9 && line.compare(line.size() - name.size() - 9, std::string::npos,
                                                                "trapName=" + name) == 0))
                out.push_back(line);
            start = end + 1;
        }
        return out;
    }
    // Polls until at least n traps of that name are recorded; false when waitFor gives up.
    bool waitTraps(const std::string& name, size_t n) {
        return waitFor([&] { return traps(name).size() >= n; });
    }

    // Set by the constructor; SetUp stops each test at once when ok is false.
    bool ok = false;
    int port = 0;

private:
    ChildProcess m_child;
};

// A broadcast engine on loopback with its API on a free port and its traps
// to the recorder.
class HttpApi : public ::testing::Test {
protected:
    // httpApiPort 0 leaves the port to the server, which the test reads back from getPort; traps
    // go to the recorder's port.
    void SetUp() override {
        ASSERT_TRUE(traps.ok) << "python3 trap recorder did not start";
        engine = std::make_unique<CallEngine>(
            std::set<int>{EndpointHandler::KIND_SIP}, 4,
            "broadcastMode = 1\nhttpApiPort = 0\nsnmpTrapPort = " + std::to_string(traps.port) + "\n");
        ASSERT_TRUE(engine->ok);
        api = engine->core().getHttpAPIServer();
        ASSERT_TRUE(api && api->isRunning());
        port = api->getPort();
        // The token comes from the file the server names, and get() sends it with every request.
        token = readToken(api->getTokenPath().c_str());
    }
    void TearDown() override {
        // The test's share of the server is released before the engine that created it is
        // destroyed.
        api.reset();
        engine.reset();
    }
    HttpAnswer get(const std::string& q) { return curlGet(port, q, token); }
    std::string snmp(const std::string& node) {
        // Returns the text between "value=" and the next '\r': a body "value=2\r\n" gives "2".
        // Without "value=" it gives "ERR"; without '\r' substr stops at the end of the body.
        const HttpAnswer a = get("/processor?api=snmpGet&name=brantelVorlixBroadcast" + node);
        const size_t at = a.body.find("value=");
        return at == std::string::npos ? "ERR" : a.body.substr(at + 6, a.body.find('\r', at) - at - 6);
    }

    TrapRecorder traps;
    std::unique_ptr<CallEngine> engine;
    std::shared_ptr<VorlixHttpAPIServer> api;
    int port = 0;
    std::string token;
};

TEST_F(HttpApi, LocalGuardRefusesWhatAWebPageCouldSendAndTakesTheTokenedRequest) {
    // The token file must be readable by its owner only, and the token at least 32 characters.
    struct stat st {};
    ASSERT_EQ(stat(api->getTokenPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GE(token.size(), 32u);

    // Each case changes one thing from the accepted request: no or wrong token gives 401, while a
    // Host with another port or name, or any Origin header, gives 403 even with the right token.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* name;
        std::string token;
        std::vector<std::string> headers;
        int status;
    } cases[] = {
        {"no token", "", {}, 401},
        {"wrong token", std::string(token.size(), 'x'), {}, 401},
        {"another port in Host", token, {"Host: 127.0.0.1:" + std::to_string(port + 1)}, 403},
        {"a foreign name in Host", token, {"Host: attacker.example:" + std::to_string(port)}, 403},
        {"an Origin", token, {"Origin: http://127.0.0.1:" + std::to_string(port)}, 403},
        {"the token", token, {host}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpAnswer a = curlGet(port, "/status?cmd=listCalls", c.token, c.headers);
        EXPECT_EQ(a.status, c.status);
        // Only the accepted request gets a body with res=OK.
        EXPECT_EQ(a.has("res=OK"), c.status == 200) << a.body;
    }
    // The SNMP agent's path is guarded the same way.
    EXPECT_EQ(curlGet(port, "/processor?api=snmpGet&name=brantelVorlixBroadcastStatus", "").status, 401);
}

// Each request must leave exactly one API.HTTP line, at the level given, starting with the request
// prefix and holding no '\r' although the answer's lines end in CRLF.
TEST_F(HttpApi, StatusAndConfigRequestsAnswerAsTabledAndAreLogged) {
    LogCapture log("API.HTTP");
    struct Case {
        const char* query;
        const char* answer;
        const char* answer2;
        const char* level;
    } cases[] = {
        {"/status?cmd=listCalls", "res=OK\r\n", "callsCount=0\r\n", "DEBUG|"},
        {"/status?cmd=reboot", "errorNumber=-3\r\n", "errorDescription=Unknown request\r\n", "ERROR|"},
        {"/status", "res=ERR\r\n", "errorDescription=Unknown request", "ERROR|"},
        {"/config?cmd=updateMarveskCfg", "errorNumber=-4\r\n", "errorDescription=Unsupported command\r\n", "ERROR|"},
        {"/config?cmd=listCalls", "errorNumber=-3\r\n", "errorDescription=Unknown request\r\n", "ERROR|"},
        {"/status?cmd=dropCall", "res=ERR\r\n", "errorNumber", "ERROR|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Cleared before each request, so the single line counted belongs to that request.
        log.appender().clear();
        const HttpAnswer a = get(c.query);
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE(a.has(c.answer)) << a.body;
        // "errorNumber" in answer2 turns the check around: that answer must not contain
        // errorNumber, as dropCall with no call answers res=ERR alone.
        EXPECT_EQ(a.has(c.answer2), std::string(c.answer2) != "errorNumber") << a.body;
        const std::vector<std::string> lines = log.appender().lines();
        ASSERT_EQ(lines.size(), 1u);
        // rfind from position 0 returning 0 means the line starts with the level and the prefix.
        EXPECT_EQ(lines[0].rfind(std::string(c.level) + "Incoming request from 127.0.0.1: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(std::string(c.query) + " RESULT={ res="), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find('\r'), std::string::npos);
    }
    // Answered by the SNMP manager, not logged here.
    log.appender().clear();
    EXPECT_TRUE(get("/processor?api=snmpGet&name=brantelVorlixBroadcastStatus").has("value=2"));
    EXPECT_TRUE(log.appender().lines().empty());
}

TEST(HttpApiLog, RequestLineCannotForgeLogLines) {
    struct Case {
        const char* url;
        const char* answer;
        const char* line;
    } cases[] = {
        {"/status?cmd=listCalls", "res=OK\r\ncallsCount=0\r\n",
         "Incoming request from 127.0.0.1: /status?cmd=listCalls RESULT={ res=OK callsCount=0 }"},
        {"/a\rb\nc", "x", "Incoming request from 127.0.0.1: /ab c RESULT={ x}"},
        {"/a\x1b[2Jb\tc", "y\x01", "Incoming request from 127.0.0.1: /a\\x1b[2Jb\\x09c RESULT={ y\\x01}"},
    };
    // CR is dropped, LF becomes a space, and every other control character becomes \x and two
    // lowercase hex digits: ESC gives \x1b, tab \x09, 0x01 \x01. Each CRLF-ended answer line is
    // followed by a space, so the first answer gives "{ res=OK callsCount=0 }".
    for (const Case& c : cases)
        EXPECT_EQ(std::string(VorlixHttpAPIServer::requestLogLine(0x7F000001u, UniStr(c.url), UniStr(c.answer)).view()),
                  c.line);
    EXPECT_EQ(std::string(VorlixHttpAPIServer::requestLogLine(0x0A000102u, UniStr("/"), UniStr("")).view()),
              "Incoming request from 10.0.1.2: / RESULT={ }");
}

TEST_F(HttpApi, CallsArePlacedListedAndDroppedAndTrapped) {
    // Without "line" (or with a line that is no number) the call goes to line 0.
    auto connected = [&] {
        // Counts "6:0" events; the loop waits for this to reach the number of calls placed so far.
        int n = 0;
        for (const std::string& e : engine->events()) n += e == "6:0";
        return n;
    };
    int calls = 0;
    for (const char* q : {"/status?cmd=makeCall&dialStr=sip:bob@127.0.0.1",
                          "/status?cmd=makeCall&line=first&dialStr=sip:bob@127.0.0.1"}) {
        SCOPED_TRACE(q);
        // The endpoint's call count before dialing is the index of the call the request creates.
        const size_t before = engine->endpoint()->getCalls().size();
        EXPECT_TRUE(get(q).has("res=OK"));
        UniRef<tlctest::TestCall> c = engine->call(before);
        ASSERT_TRUE(c);
        ASSERT_TRUE(waitFor([&] { return bool(engine->core().getCallHandler(0)); }));
        c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
        ++calls;
        // The test call is connected by hand; the engine's connected event must follow before the
        // list is read.
        ASSERT_TRUE(waitFor([&] { return connected() >= calls; }));

        const HttpAnswer list = get("/status?cmd=listCalls");
        EXPECT_TRUE(list.has("callsCount=1\r\n")) << list.body;
        for (const char* kv : {"call.0.state=CALLSTATE_CONNECTED\r\n", "call.0.stack=SIP\r\n",
                               "call.0.localID=sip:me@127.0.0.1\r\n", "call.0.remoteID=sip:you@127.0.0.1\r\n",
                               "call.0.incoming=0\r\n", "call.0.id=0x", "call.0.duration=",
                               "call.0.curTransmitBitrate=", "call.0.receiveCodecs="})
            EXPECT_TRUE(list.has(kv)) << kv << "\n" << list.body;

        ASSERT_TRUE(traps.waitTraps("tCallConnection", 1));
        EXPECT_TRUE(get("/status?cmd=dropCall").has("res=OK"));
        ASSERT_TRUE(engine->waitIdle());
    }
    // The first connection trap lists its variables numbered from 0: call ID, endpoint SIP, remote
    // terminal, caller, called.
    const std::string connection = traps.traps("tCallConnection").at(0);
    for (const char* part : {"enterpriseName=vorlixbroadcast", "var.0.name=brantelVorlixBroadcastCallConnection_callID",
                             "var.1.name=brantelVorlixBroadcastCallConnection_endpoint&var.1.value=SIP",
                             "var.2.name=brantelVorlixBroadcastCallConnection_remoteTerminal",
                             "var.3.name=brantelVorlixBroadcastCallConnection_caller&var.3.value=sip:you@127.0.0.1",
                             "var.4.name=brantelVorlixBroadcastCallConnection_called&var.4.value=sip:me@127.0.0.1"})
        EXPECT_NE(connection.find(part), std::string::npos) << part << "\n" << connection;
    // Each of the two dropped calls sent a failure trap; with no call left, dropCall answers
    // res=ERR.
    EXPECT_TRUE(traps.waitTraps("tCallFailure", 2));
    EXPECT_TRUE(get("/status?cmd=dropCall").has("res=ERR"));

    // A normal hang-up of the far end is a "failure" trap too.
    const size_t before = engine->endpoint()->getCalls().size();
    ASSERT_TRUE(get("/status?cmd=makeCall&line=0&dialStr=sip:bob@127.0.0.1").has("res=OK"));
    UniRef<tlctest::TestCall> c = engine->call(before);
    ASSERT_TRUE(c);
    c->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
    ASSERT_TRUE(waitFor([&] { return connected() >= 3; }));
    // DISCONNECTED then IDLE, as a far-end hang-up would report; the third failure trap carries
    // the reason first and the called party as variable 5.
    c->postStateChanged(TlcCall::CALLSTATE_DISCONNECTED, TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL, "bye");
    c->postStateChanged(TlcCall::CALLSTATE_IDLE, TlcCall::CALLSTATEMODE_DISCONNECTED_NORMAL, "");
    ASSERT_TRUE(traps.waitTraps("tCallFailure", 3));
    const std::string failure = traps.traps("tCallFailure").at(2);
    EXPECT_NE(failure.find("var.0.name=brantelVorlixBroadcastCallFailure_reason&var.0.value="
                           "CALL_EVENT_DETAIL_DISCONNECTED_NORMAL"),
              std::string::npos)
        << failure;
    EXPECT_NE(failure.find("var.5.name=brantelVorlixBroadcastCallFailure_called"), std::string::npos);
}

// A drop sent right after the dial, before the endpoint's threads have put
// the call on its line, ends the call instead of answering an error.
TEST_F(HttpApi, ADropRightAfterTheDialEndsTheCall) {
    tlctest::TestEndpoint* ep = engine->endpoint();
    ASSERT_TRUE(ep);
    // The gate holds the endpoint's threads, so the drop arrives while the new call is not yet on
    // its line; after release, "8:0" must come and "6:0" never.
    tlctest::EndpointThreadGate gate(*ep);
    ASSERT_TRUE(gate.hold(2));

    EXPECT_TRUE(get("/status?cmd=makeCall&line=0&dialStr=sip:bob@127.0.0.1").has("res=OK"));
    EXPECT_TRUE(get("/status?cmd=dropCall&line=0").has("res=OK"));
    gate.release();
    ASSERT_TRUE(engine->waitEvent("8:0")) << ::testing::PrintToString(engine->events());
    EXPECT_TRUE(engine->waitIdle());
    for (const std::string& e : engine->events()) EXPECT_NE(e, "6:0");
}

// A dial string sent as one unencoded query value reaches the endpoint with
// its URI parameters whole.
TEST_F(HttpApi, AnUnencodedDialStringReachesTheEndpointWhole) {
    tlctest::TestEndpoint* ep = engine->endpoint();
    ASSERT_TRUE(ep);
    for (const char* dial : {"sip:bob@127.0.0.1:5061;transport=tls", "sip:bob@127.0.0.1;maddr=127.0.0.2;transport=tcp"}) {
        SCOPED_TRACE(dial);
        // Cleared first, so the wait below sees only this dial's destination.
        ep->lastDestination.clear();
        ASSERT_TRUE(get(std::string("/status?cmd=makeCall&line=0&dialStr=") + dial).has("res=OK"));
        ASSERT_TRUE(waitFor([&] { return !ep->destination().empty(); }));
        // The destination must equal the dial string exactly, showing the query parser kept the
        // ';' and ':' parts inside dialStr.
        EXPECT_EQ(ep->destination().at(0), dial);
        EXPECT_TRUE(get("/status?cmd=dropCall&line=0").has("res=OK"));
        ASSERT_TRUE(engine->waitIdle());
    }
}

// What cannot be placed is refused in the answer itself, before any call
// exists: a line the engine does not have, and a dial string holding control
// characters, which could forge log lines or reach a protocol line. The dial
// string is logged with its control characters escaped.
TEST_F(HttpApi, MakeCallRefusesABadLineOrDialStringAtOnce) {
    // logged is null where the line is refused before the core sees the dial string; otherwise the
    // percent-decoded control characters appear in the core's log only as \x escapes, for example
    // %0D%0A as \x0d\x0a. 4294967296 and 1000000000 are out of range as well as 77, 1 and -1.
    LogCapture core("VorlixCore");
    const struct {
        const char* query;
        const char* logged;  // the core's line, when it gets the dial string
    } cases[] = {
        {"/status?cmd=makeCall&line=77&dialStr=sip:bob@127.0.0.1", nullptr},
        {"/status?cmd=makeCall&line=1&dialStr=sip:bob@127.0.0.1", nullptr},  // one line only
        {"/status?cmd=makeCall&line=-1&dialStr=sip:bob@127.0.0.1", nullptr},
        {"/status?cmd=makeCall&line=4294967296&dialStr=sip:bob@127.0.0.1", nullptr},
        {"/status?cmd=makeCall&line=1000000000&dialStr=sip:bob@127.0.0.1", nullptr},
        {"/status?cmd=makeCall&line=0&dialStr=sip:bob@127.0.0.1:5999%00", "\"sip:bob@127.0.0.1:5999\\x00\""},
        {"/status?cmd=makeCall&line=0&dialStr=sip:bob@127.0.0.1%0D%0AX-Forged:%20yes",
         "New outgoing call to: \"sip:bob@127.0.0.1\\x0d\\x0aX-Forged: yes\""},
        {"/status?cmd=makeCall&line=0&dialStr=sip:bob%0A@127.0.0.1", "\"sip:bob\\x0a@127.0.0.1\""},
        {"/status?cmd=makeCall&line=0&dialStr=%09sip:bob@127.0.0.1", "\"\\x09sip:bob@127.0.0.1\""},
        {"/status?cmd=makeCall&line=0&dialStr=sip:bob@127.0.0.1%7F", "\"sip:bob@127.0.0.1\\x7f\""},
        {"/status?cmd=makeCall&line=0&dialStr=sip:%1b%5b2Jbob@127.0.0.1", "\"sip:\\x1b[2Jbob@127.0.0.1\""},
    };
    tlctest::TestEndpoint* ep = engine->endpoint();
    ASSERT_TRUE(ep);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        core.appender().clear();
        const size_t before = ep->getCalls().size();
        const HttpAnswer a = get(c.query);
        EXPECT_TRUE(a.has("res=ERR\r\n")) << a.body;
        EXPECT_EQ(ep->getCalls().size(), before);
        EXPECT_FALSE(engine->core().getCallHandler(0));
        for (const std::string& line : core.appender().lines())
            EXPECT_EQ(line.find_first_of(std::string("\r\n\t\x1b\x7f\0", 6)), std::string::npos) << line;
        if (c.logged) {
            EXPECT_TRUE(core.appender().contains(c.logged)) << ::testing::PrintToString(core.appender().lines());
        }
    }
    // The engine still places a good call afterwards; a line that is no
    // number is line 0, a number that is no line drops nothing.
    EXPECT_TRUE(get("/status?cmd=makeCall&line=first&dialStr=sip:bob@127.0.0.1").has("res=OK"));
    ASSERT_TRUE(waitFor([&] { return bool(engine->core().getCallHandler(0)); }));
    EXPECT_TRUE(get("/status?cmd=dropCall&line=-1").has("res=ERR\r\n"));
    EXPECT_TRUE(engine->core().getCallHandler(0));
    EXPECT_TRUE(get("/status?cmd=dropCall&line=0").has("res=OK"));
    ASSERT_TRUE(engine->waitIdle());
}

TEST_F(HttpApi, SnmpNodesFollowTheEndpointReports) {
    LogCapture log("SNMP");
    // SIP on and H.323 off before any node is read.
    engine->change([](VorlixCfgParams& p) {
        p.useSIP = true;
        p.useH323 = false;
    });
    // Before any report.
    EXPECT_EQ(snmp("Status"), "2");
    EXPECT_EQ(snmp("SipActiveCalls"), "0");
    EXPECT_EQ(snmp("ActiveCalls"), "-1");
    EXPECT_EQ(snmp("SipStatus"), "1");
    EXPECT_EQ(snmp("IpProtocol"), "2");
    EXPECT_EQ(snmp("RegistrationStatus"), "1");
    // ActiveCalls reads the same -1 that the manager logs as usedPorts.
    EXPECT_TRUE(log.appender().contains("DEBUG|Retrieved usedPorts = -1"));
    EXPECT_TRUE(log.appender().contains("DEBUG|SNMP node \"brantelVorlixBroadcastStatus\"=\"2\""));

    // A name without the prefix is not ours: refused without a word.
    log.appender().clear();
    EXPECT_TRUE(get("/processor?api=snmpGet&name=Status").has("res=ERR"));
    EXPECT_TRUE(log.appender().lines().empty());
    EXPECT_TRUE(get("/processor?api=snmpGet&name=brantelVorlixBroadcastFanSpeed").has("res=ERR"));
    EXPECT_TRUE(log.appender().contains("ERROR|Unknown SNMP node \"brantelVorlixBroadcastFanSpeed\""));

    // REGISTERING, REGISTERED, UNREGISTERING, UNREGISTERED: traps 3, 4, 3.
    for (int status : {1, 2, 3, 4}) engine->core().reportEndpointStatus(SnmpManager::kTypeSIP, status);
    // After the four reports the SipStatus node reads 3, the code of the last trap, not 4.
    ASSERT_TRUE(traps.waitTraps("tSipStatus", 3));
    const std::vector<std::string> sip = traps.traps("tSipStatus");
    ASSERT_EQ(sip.size(), 3u);
    const char* codes[] = {"3", "4", "3"};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NE(sip[i].find(std::string("var.0.name=brantelVorlixBroadcastSipStatus&var.0.value=") + codes[i]),
                  std::string::npos)
            << sip[i];
    EXPECT_EQ(snmp("SipStatus"), "3");
    EXPECT_EQ(snmp("RegistrationStatus"), "3");

    // Registered with a call: the SIP endpoint's call count.
    engine->core().reportEndpointStatus(SnmpManager::kTypeSIP, 2);
    // Both stacks are registered, and the H.323 trap is awaited so its report has been applied
    // before the counts are read.
    engine->core().reportEndpointStatus(SnmpManager::kTypeH323, 2);
    ASSERT_TRUE(traps.waitTraps("tH323Status", 1));
    ASSERT_TRUE(get("/status?cmd=makeCall&dialStr=sip:bob@127.0.0.1").has("res=OK"));
    ASSERT_TRUE(engine->call(0));
    EXPECT_EQ(snmp("SipActiveCalls"), "1");
    EXPECT_EQ(snmp("H323ActiveCalls"), "0");
    EXPECT_EQ(snmp("ActiveCalls"), "0");  // the smallest count of the registered stacks
    EXPECT_TRUE(log.appender().contains("DEBUG|Requested usedPorts on endpoint type SIP is 1"));
    // Other types report nothing and send nothing.
    engine->core().reportEndpointStatus(7, 2);
    engine->core().reportEndpointStatus(5, 2);
    // The call is dropped and the engine left idle, so teardown finds no call.
    EXPECT_TRUE(get("/status?cmd=dropCall").has("res=OK"));
    ASSERT_TRUE(engine->waitIdle());
}

TEST_F(HttpApi, UpdateCfgReappliesOnlyTheDevicesThatChanged) {
    // edit rewrites keys in the VORLIX section of the engine's main file; updateCfg then reloads
    // it.
    const std::string file(engine->core().getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
    LogCapture media("MediaManager");
    auto edit = [&](std::map<std::string, std::string> keys) {
        ASSERT_TRUE(VorlixDaemon::updateKeys(file, "VORLIX", keys));
    };
    // Nothing changed.
    edit({{"micDevice", engine->core().getCfgParams().micDevice.c_str()}});
    EXPECT_TRUE(get("/config?cmd=updateCfg").has("res=OK"));

    // Only the camera: the audio devices are left alone, and a camera that
    // matches no device fails as a missing microphone does.
    media.appender().clear();
    // Only the camera changed: the answer names the failed video device and no audio device, and
    // the media log shows no audio capture being set up.
    edit({{"cameraDevice", "Missing Camera"}});
    HttpAnswer a = get("/config?cmd=updateCfg");
    EXPECT_FALSE(a.has("FailedAudio")) << a.body;
    EXPECT_TRUE(a.has("errorNumber=-4\r\n") && a.has("errorDescription=Command failed\r\n")) << a.body;
    EXPECT_TRUE(a.has("FailedVideoCaptureDevice=Missing Camera\r\n")) << a.body;
    EXPECT_FALSE(media.appender().contains("Initializing audio capture")) << "audio re-applied";
    // No camera asked for is no failure.
    edit({{"cameraDevice", "-"}});
    EXPECT_TRUE(get("/config?cmd=updateCfg").has("res=OK"));

    // A microphone that is not there.
    edit({{"micDevice", "Missing Mic"}});
    media.appender().clear();
    a = get("/config?cmd=updateCfg");
    EXPECT_TRUE(media.appender().contains("Initializing audio capture"));
    EXPECT_TRUE(a.has("errorNumber=-4\r\n") && a.has("errorDescription=Command failed\r\n")) << a.body;
    EXPECT_TRUE(a.has("FailedAudioCaptureDevice=Missing Mic")) << a.body;
    EXPECT_FALSE(a.has("FailedVideoCaptureDevice")) << a.body;

    // A file without the engine's section is a failed reload: the settings
    // in force stay, and no device is touched.
    const VorlixCfgParams before = engine->core().getCfgParams();
    const std::string kept = TempDir::read(file);
    {
        std::ofstream f(file, std::ios::trunc);
        f << "[OTHER]\nmicDevice = Elsewhere\n";
    }
    media.appender().clear();
    a = get("/config?cmd=updateCfg");
    EXPECT_TRUE(a.has("errorNumber=-5\r\n") && a.has("errorDescription=Cannot read configuration data\r\n"))
        << a.body;
    EXPECT_FALSE(a.has("Failed")) << a.body;
    EXPECT_TRUE(media.appender().lines().empty()) << ::testing::PrintToString(media.appender().lines());
    const VorlixCfgParams after = engine->core().getCfgParams();
    EXPECT_EQ(after.compare(before), 0);
    EXPECT_STREQ(after.micDevice.c_str(), "Missing Mic");
    EXPECT_STREQ(after.cameraDevice.c_str(), "-");
    // Given its section back, the file applies again.
    { std::ofstream(file, std::ios::trunc) << kept; }
    edit({{"micDevice", "-"}});
    a = get("/config?cmd=updateCfg");
    EXPECT_FALSE(a.has("errorNumber=-5")) << a.body;
    EXPECT_STREQ(engine->core().getCfgParams().micDevice.c_str(), "-");

    // An unreadable file.
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    if (::access(file.c_str(), R_OK) == 0) {
        ::chmod(file.c_str(), 0600);
        ASSERT_EQ(::unlink(file.c_str()), 0);
        ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    }
    a = get("/config?cmd=updateCfg");
    EXPECT_TRUE(a.has("errorNumber=-5\r\n") && a.has("errorDescription=Cannot read configuration data\r\n")) << a.body;
}

TEST(HttpApiStart, ABusyPortLeavesTheEngineWithoutHttpAndSnmp) {
    int port = 0;
    // A loopback socket already listens on the port the engine is given, so the API server cannot
    // bind it.
    const int fd = tls_test::listenLoopback(port);
    ASSERT_GE(fd, 0);
    LogCapture log("API.HTTP");
    {
        CallEngine engine({EndpointHandler::KIND_SIP}, 4, "broadcastMode = 1\nhttpApiPort = " + std::to_string(port) + "\n");
        ASSERT_TRUE(engine.ok);
        auto server = engine.core().getHttpAPIServer();
        ASSERT_TRUE(server);
        // The engine itself still starts, but its server is not running, reports port 0 and logs
        // the error.
        EXPECT_FALSE(server->isRunning());
        EXPECT_EQ(server->getPort(), 0);
        EXPECT_TRUE(log.appender().contains("ERROR|Cannot start webserver, HTTP and SNMP facilities will not be available"));
        // The inner scope ends the engine before the socket is closed, so the port stays busy for
        // its whole life.
        server.reset();
    }
    ::close(fd);
    // Standalone: no server at all.
    CallEngine standalone;
    // An engine built with the default arguments has no API server at all.
    EXPECT_FALSE(standalone.core().getHttpAPIServer());
}

}  // namespace
