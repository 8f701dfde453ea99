// The engine behind the JSON front end against sipp on 127.0.0.1: it
// registers with a sipp registrar, takes a call from sipp's client and
// hands a redirect by sipp's server on to the application.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <future>
#include <thread>

#include "base/json/JSON.h"
#include "base/threads/UniThread.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TestPorts.h"
#include "base/tests/support/Wait.h"
#include "engine/core/VorlixCore.h"
#include "engine/tests/support/EngineRoot.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/EventLog.h"
#include "jsonapi/tests/support/RecordingListener.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipRegistrar.h"
#include "sip/tests/support/SipStack.h"
#include "sip/tests/support/SippScenario.h"

using namespace sip_test;

namespace {

class JsonSipp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        localPort = freeSipPort(true);
        sippPort = freeSipPort();
    }

    // The front end started on a fresh root whose user file names the SIP
    // account (and the registrar, when one is given), up to its endpoints.
    void start(bool registrar, bool sip = true) {
        std::ofstream(root / "product.ini") << "localAddresses = loopback\n";
        fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
        const std::string cfg(fe->getCore()->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
        std::filesystem::create_directories(std::filesystem::path(cfg).parent_path());
        std::ofstream(cfg) << "[VORLIX]\ncurSIP_alias = alice\ncurSIP_localport = " << localPort
                           << "\ncurSIP_useUDP = 1\ncurSIP_useTCP = 0\ncurSIP_useTLS = 0\ncurUseH323 = 0\n"
                           << "curSIP_useRegistrar = " << (registrar ? 1 : 0)
                           << "\ncurSIP_registrar = 127.0.0.1\ncurSIP_customportRegistrar = " << sippPort << "\n"
                           << "curUseSIP = " << (sip ? 1 : 0) << "\n"
                           << "curRTPportLow = " << vorlix_test::engineRtpPorts().first << "\ncurRTPportHigh = "
                           << vorlix_test::engineRtpPorts().second << "\n";
        fe->registerListener(listener.get());
        ASSERT_TRUE(fe->start(0, nullptr));
        ASSERT_TRUE(listener->got.waitFor(1));
        ASSERT_TRUE(fe->getCore()->setUserSettings(UserSettingsParams()));
        fe->initialize();
    }

    // sipp with the given arguments, bounded in time; output and errors.
    std::future<std::string> runSipp(std::vector<std::string> args, int port = 0, int* code = nullptr,
                                     const std::string& tag = "") {
        const std::string errors = dir.file(tag + "errors.log");
        std::vector<std::string> a{"timeout", "40", "sipp", "-i", "127.0.0.1", "-p",
                                   std::to_string(port ? port : sippPort), "-mp", std::to_string(tls_test::freePort()),
                                   "-m", "1", "-nostdin", "-timeout", "20s", "-timeout_error", "-trace_err",
                                   "-error_file", errors};
        a.insert(a.end(), args.begin(), args.end());
        int* exit = code ? code : &exitCode;
        return std::async(std::launch::async, [a, exit, errors] {
            const std::string out = tls_test::runCommand(a, exit);
            return out + tls_test::readFile(errors);
        });
    }
    std::string ask(const std::string& command, const std::string& params, bool answers = true) {
        return askCommand(*fe, *listener, seq, command, params, answers);
    }

    // The first event named name whose text holds every piece, waited for.
    std::string waitEvent(const std::string& name, const std::vector<std::string>& pieces) {
        return waitEventText(*listener, name, pieces);
    }
    std::string dump() { return ::testing::PrintToString(eventTexts(*listener)); }

    tls_test::TempDir dir;
    EngineRoot root;
    UniRef<RecordingListener> listener{new RecordingListener};
    std::unique_ptr<VorlixCoreJSON> fe;
    int localPort = 0;
    int sippPort = 0;
    int exitCode = -1;
    int seq = 0;
};

// sipp answers the REGISTER with 200 OK; the front end reports the SIP
// endpoint registered.
TEST_F(JsonSipp, RegistersWithSipp) {
    const std::string path = dir.file("registrar.xml");
    tls_test::writeFile(path, scenario(std::string("  <recv request=\"REGISTER\" timeout=\"20000\"/>\n") +
                                           reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n"),
                                       ""));
    auto sipp = runSipp({"-sf", path, "-t", "u1"});
    UniThread::sleepMillis(300);
    start(true);
    const std::string e = waitEvent("endpointNotification", {R"("endpoint":"sip")", R"("type":"STATUS_REGISTERED")"});
    EXPECT_FALSE(e.empty()) << dump();
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out;
    fe.reset();
}

// sipp's client calls the engine: an incoming call with the caller's party.
TEST_F(JsonSipp, IncomingCallFromSipp) {
    start(false);
    ASSERT_FALSE(waitEvent("applicationNotification", {R"("initCompleted")"}).empty()) << dump();
    auto sipp = runSipp({"-sn", "uac", "-s", "alice", "127.0.0.1:" + std::to_string(localPort)});
    const std::string e = waitEvent("callNotification", {R"("type":"STATE_INCOMING")", R"("remotePartyInfo":{)"});
    if (e.empty()) {
        ADD_FAILURE() << dump() << "\nsipp said:\n" << sipp.get();
        return;
    }
    // sipp's client calls as "sipp" from 127.0.0.1.
    EXPECT_NE(e.find(R"("id":"sip:sipp@127.0.0.1)"), std::string::npos) << e;
    EXPECT_NE(e.find(R"("IPAddress":"127.0.0.1")"), std::string::npos) << e;
    fe.reset();
    sipp.get();
}

// sipp answers the call to bob with 302 and three Contacts, bob's own URI
// (which the SIP layer leaves out), Carol and then Dave: the application
// hears bob as the party that redirected and Carol as the destination, and
// the call it makes to that destination reaches Carol.
TEST_F(JsonSipp, ARedirectSendsTheApplicationToItsDestination) {
    const int carolPort = freeSipPort();
    const std::string bob = "sip:bob@127.0.0.1:" + std::to_string(sippPort);
    const std::string carol = "sip:carol@127.0.0.1:" + std::to_string(carolPort);
    const std::string dave = "sip:dave@127.0.0.1:" + std::to_string(freeSipPort());
    tls_test::writeFile(dir.file("bob.xml"),
                        sc::head("bob") + sc::recv("INVITE", "", " timeout=\"30000\"") +
                            "  <send><![CDATA[\n\n      SIP/2.0 302 Moved Temporarily\n      [last_Via:]\n"
                            "      [last_From:]\n      [last_To:];tag=[pid]SIPpTag01[call_number]\n"
                            "      [last_Call-ID:]\n      [last_CSeq:]\n      Contact: <" + bob + ">\n"
                            "      Contact: \"Carol\" <" + carol + ">\n      Contact: \"Dave\" <" + dave + ">\n"
                            "      Content-Length: 0\n\n    ]]></send>\n" +
                            sc::recv("ACK") + sc::kTail);
    tls_test::writeFile(dir.file("carol.xml"),
                        sc::head("carol") +
                            sc::recv("INVITE", sc::check("ruri", "^INVITE sip:carol@127\\.0\\.0\\.1:" +
                                                                     std::to_string(carolPort) + " SIP/2\\.0"),
                                     " timeout=\"30000\"") +
                            sc::respond(486, "Busy Here") + sc::recv("ACK") + sc::references("ruri") + sc::kTail);
    auto redirecting = runSipp({"-sf", dir.file("bob.xml"), "-t", "u1"});
    int carolExit = -1;
    auto called = runSipp({"-sf", dir.file("carol.xml"), "-t", "u1"}, carolPort, &carolExit, "carol-");
    ASSERT_TRUE(waitFor([&] { return isPortHeld(sippPort) && isPortHeld(carolPort); }, 20000));
    start(false);
    ASSERT_FALSE(waitEvent("applicationNotification", {R"("initCompleted")"}).empty()) << dump();
    LoggersCapture log({"CallTrace"}, UniLogger::INFO);

    // A call may wait for a line until the previous one has gone.
    auto dial = [&](const std::string& uri) {
        std::string started;
        waitFor([&] {
            started = ask("makeCall", R"({"dialString":")" + uri + R"("})");
            return started.find("callStarted") != std::string::npos;
        });
        return started;
    };
    EXPECT_NE(dial(bob).find("callStarted"), std::string::npos);
    const std::string event = waitEvent("onRedirectRequest", {});
    ASSERT_FALSE(event.empty()) << dump();
    JSON_object details;
    ASSERT_TRUE(details.parse(UniStr(event.substr(event.find(' ') + 1).c_str()))) << event;
    const std::string destination = details.getStringForKey("destination").c_str();
    const std::string requestedBy = details.getStringForKey("requestedBy").c_str();
    EXPECT_NE(requestedBy.find(bob), std::string::npos) << event;
    ASSERT_NE(destination.find("\"Carol\" " + carol), std::string::npos) << event;
    // A line per destination.
    EXPECT_EQ(log.count(": Incoming call redirect requested by SIP URI:\"" + bob + "\" destination: SIP URI:\"\"Carol\" " +
                        carol + "\""),
              1)
        << log.all();
    EXPECT_EQ(log.count(": alternate 1 redirect destination: : SIP URI:\"\"Dave\" " + dave + "\""), 1) << log.all();
    EXPECT_EQ(log.count("redirect destination"), 1) << log.all();

    // The application follows the redirect with the URI of the destination.
    const size_t at = destination.find("sip:");
    const std::string target = destination.substr(at, destination.find('"', at) - at);
    EXPECT_NE(dial(target).find("callStarted"), std::string::npos);
    const std::string carolOut = called.get();
    EXPECT_EQ(carolExit, 0) << carolOut;
    fe.reset();
    const std::string out = redirecting.get();
    EXPECT_EQ(exitCode, 0) << out;
}

// Presence from the address book: a contact saved with a SIP id is
// subscribed to once the endpoint, re-initialised with presence on,
// registers with sipp's registrar; sipp's second instance, the contact,
// takes the SUBSCRIBE and notifies.
TEST_F(JsonSipp, PresenceSubscribesTheAddressBooksContactsOnceRegistered) {
    tls_test::writeFile(dir.file("registrar.xml"),
                        scenario(std::string("  <recv request=\"REGISTER\" timeout=\"30000\"/>\n") +
                                     reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n"),
                                 ""));
    // Bob, the contact, at his port.
    auto bobScenario = [&](int bobPort) {
        const std::string bob = "sip:bob@127.0.0.1:" + std::to_string(bobPort);
        return sc::head("bob") +
               sc::recv("SUBSCRIBE",
                        sc::check("s1", "^SUBSCRIBE sip:bob@127\\.0\\.0\\.1:" + std::to_string(bobPort)) +
                            sc::check("s2", "(Event|o): presence") +
                            "      <ereg regexp=\"(From|f): .*;tag=([^;[:space:]]*)\" search_in=\"msg\" "
                            "assign_to=\"f0,f1,ftag\"/>\n",
                        " timeout=\"30000\"") +
               sc::respond(200, "OK", true, false, "      Expires: 3600\n") +
               "  <send><![CDATA[\n\n      NOTIFY sip:alice@127.0.0.1:" + std::to_string(localPort) +
               " SIP/2.0\n"
               "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "      From: <" + bob + ">;tag=[pid]SIPpTag01[call_number]\n"
               "      To: <sip:alice@127.0.0.1>;tag=[$ftag]\n      Call-ID: [call_id]\n      CSeq: 1 NOTIFY\n"
               "      Contact: <" + bob + ">\n      Event: presence\n"
               "      Subscription-State: active;expires=3600\n      Max-Forwards: 70\n"
               "      Content-Type: application/pidf+xml\n      Content-Length: [len]\n\n"
               "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"" + bob +
               "\"><tuple id=\"t\"><status><basic>open</basic></status></tuple></presence>\n    ]]></send>\n"
               "  <recv response=\"200\" timeout=\"10000\"/>\n" +
               sc::references("s1,s2,f0,f1") + sc::kTail;
    };
    // Both sipps listening; a port some other program holds for a moment
    // ("Unable to bind main socket") is given up for fresh ones.
    int bobPort = 0;
    int bobExit = -1;
    std::future<std::string> registrar, notifier;
    std::string said;
    bool listening = false;
    for (int attempt = 0; attempt < 3 && !listening; ++attempt) {
        if (attempt > 0) sippPort = freeSipPort();
        bobPort = freeSipPort();
        tls_test::writeFile(dir.file("bob.xml"), bobScenario(bobPort));
        registrar = runSipp({"-sf", dir.file("registrar.xml"), "-t", "u1"});
        notifier = runSipp({"-sf", dir.file("bob.xml"), "-t", "u1"}, bobPort, &bobExit, "bob-");
        auto ended = [](std::future<std::string>& f) {
            return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        };
        waitFor([&] { return (isPortHeld(sippPort) && isPortHeld(bobPort)) || ended(registrar) || ended(notifier); },
                20000);
        // The holder of a port may be the other program: a sipp that could
        // not bind ends within moments.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        listening = !ended(registrar) && !ended(notifier) && isPortHeld(sippPort) && isPortHeld(bobPort);
        if (!listening) said += "the registrar said:\n" + registrar.get() + "\nbob said:\n" + notifier.get() + "\n";
    }
    if (!listening) {
        ADD_FAILURE() << "sipp is not listening; " << said;
        return;
    }
    const std::string bob = "sip:bob@127.0.0.1:" + std::to_string(bobPort);
    start(true, false);
    ASSERT_FALSE(waitEvent("applicationNotification", {R"("initCompleted")"}).empty()) << dump();

    EXPECT_EQ(ask("syncContacts", "{}"), R"({"returnValue":true})");
    const std::string saved = ask("saveContact", R"({"contact":{"name":"Bob","sip_id":")" + bob + R"("}})");
    EXPECT_NE(saved.find(R"("returnValue":true)"), std::string::npos) << saved;
    EXPECT_EQ(ask("setCoreSettings", R"({"coreSettings":{"useSIP":true,"sip_EnablePresence":true},)"
                                     R"("reinitEndpoints":true})"),
              R"({"returnValue":true})");
    EXPECT_FALSE(
        waitEvent("endpointNotification", {R"("endpoint":"sip")", R"("type":"STATUS_REGISTERED")"}).empty())
        << dump();
    const std::string bobOut = notifier.get();
    EXPECT_EQ(bobExit, 0) << bobOut;
    fe.reset();
    const std::string out = registrar.get();
    EXPECT_EQ(exitCode, 0) << out;
}

}  // namespace
