// The engine behind the JSON front end against sipp on 127.0.0.1: it
// registers with a sipp registrar and takes a call from sipp's client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "base/threads/UniThread.h"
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
    void start(bool registrar) {
        std::ofstream(root / "product.ini") << "localAddresses = loopback\n";
        fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
        const std::string cfg(fe->getCore()->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
        std::filesystem::create_directories(std::filesystem::path(cfg).parent_path());
        std::ofstream(cfg) << "[VORLIX]\ncurSIP_alias = alice\ncurSIP_localport = " << localPort
                           << "\ncurSIP_useUDP = 1\ncurSIP_useTCP = 0\ncurSIP_useTLS = 0\ncurUseH323 = 0\n"
                           << "curSIP_useRegistrar = " << (registrar ? 1 : 0)
                           << "\ncurSIP_registrar = 127.0.0.1\ncurSIP_customportRegistrar = " << sippPort << "\n";
        fe->registerListener(listener.get());
        ASSERT_TRUE(fe->start(0, nullptr));
        ASSERT_TRUE(listener->got.waitFor(1));
        ASSERT_TRUE(fe->getCore()->setUserSettings(UserSettingsParams()));
        fe->initialize();
    }

    // sipp with the given arguments, bounded in time; output and errors.
    std::future<std::string> runSipp(std::vector<std::string> args) {
        std::vector<std::string> a{"timeout", "40", "sipp", "-i", "127.0.0.1", "-p", std::to_string(sippPort),
                                   "-m", "1", "-nostdin", "-timeout", "20s", "-timeout_error", "-trace_err",
                                   "-error_file", dir.file("errors.log")};
        a.insert(a.end(), args.begin(), args.end());
        return std::async(std::launch::async, [this, a] {
            const std::string out = tls_test::runCommand(a, &exitCode);
            return out + tls_test::readFile(dir.file("errors.log"));
        });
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
    EXPECT_FALSE(e.empty()) << dump();
    // sipp's client calls as "sipp" from 127.0.0.1.
    EXPECT_NE(e.find(R"("id":"sip:sipp@127.0.0.1)"), std::string::npos) << e;
    EXPECT_NE(e.find(R"("IPAddress":"127.0.0.1")"), std::string::npos) << e;
    fe.reset();
    sipp.get();
}

}  // namespace
