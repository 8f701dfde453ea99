// The application's call handler over the real engine through the SDK
// objects on a temporary root: the stand-in PXS provisions the account,
// sipp registers it and answers the call (over TCP, as in PXS mode the
// engine listens on no SIP socket), and logging out stops the engine
// with every thread it started.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <set>
#include <vector>

#include "app/LocalStore.h"
#include "app/QelCore.h"
#include "app/ServerQuery.h"
#include "app/VorlixCallHandler.h"
#include "app/platform/HTTPClient.h"
#include "app/platform/Keychain.h"
#include "app/tests/support/ProviderStub.h"
#include "app/tests/support/RecordingDelegate.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/UserDefaults.h"
#include "base/platform/OsInfo.h"
#include "base/tests/support/Threads.h"
#include "base/tests/support/TestPorts.h"
#include "ios/sdk/VorlixSDK.h"
#include "ios/sdk/iosVorlixCoreSDK.h"
#include "ios/platform/MainLoop.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipRegistrar.h"
#include "sip/tests/support/SipStack.h"

// The stand-in PXS script lives with the engine's test data.
#undef VORLIX_TEST_DATA
#define VORLIX_TEST_DATA VORLIX_ENGINE_TEST_DATA
#include "engine/tests/support/PxsServer.h"

using namespace sip_test;

namespace {

constexpr const char* kProvisioning = "/VorlixCarrierServer/provisioning";

// Names of the engine's threads, one entry per name: every named thread
// but the pools that serve every engine of the process for its whole life
// (timers, the SIP managers' helper executor), and GLib's "gmain" that the
// keychain starts once. The test's own threads carry the program's name.
std::multiset<std::string> engineThreads() {
    std::string program;
    std::getline(std::ifstream("/proc/self/comm"), program);
    const std::set<std::string> others = {program,          "UniTimerReporte", "TimerManager",
                                          "MeasureRepo",    "UniRepeatExecut", "ExecWorker-SIPM", "gmain"};
    std::multiset<std::string> names;
    for (const std::string& name : threadNames())
        if (!others.count(name)) names.insert(name);
    return names;
}

// Threads carrying the program's name: the test's own, and engine threads
// started but not yet named (a thread names itself once it runs).
size_t threadsNamedAsTheProgram() {
    std::string program;
    std::getline(std::ifstream("/proc/self/comm"), program);
    const std::vector<std::string> all = threadNames();
    return static_cast<size_t>(std::count(all.begin(), all.end(), program));
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        ASSERT_TRUE(tls_test::makeCA(pki, "ca") &&
                    tls_test::makeLeaf(pki, "server", "ca", "pxs.test", "DNS:pxs.test,IP:127.0.0.1"));
        pxs = std::make_unique<PxsServer>(pxsDir, "127.0.0.1", pki.file("server.pem"), pki.file("server.key"));
        ASSERT_GT(pxs->port(), 0);
        registrarPort = freeSipPort();
        uasPort = freeSipPort();
        PxsServer::Route accepted;
        accepted.body =
            "res=OK\r\nversionPXS=2.5\r\ntoken=tok-e2e\r\ndefSIP_alias=alice@127.0.0.1\r\n"
            "defSIP_authUsername=alice\r\ndefSIP_authPassword=secret\r\ndefSIP_localport=" +
            std::to_string(freeSipPort(true)) + "\r\ndefSIP_useRegistrar=1\r\ndefSIP_registrar=127.0.0.1\r\n" +
            "defSIP_customportRegistrar=" + std::to_string(registrarPort) +
            "\r\ndefSIP_useUDP=0\r\ndefSIP_useTCP=1\r\ndefSIP_useTLS=0\r\ndefRTPportLow=" +
            std::to_string(vorlix_test::engineRtpPorts().first) +
            "\r\ndefRTPportHigh=" + std::to_string(vorlix_test::engineRtpPorts().second) + "\r\n";
        pxs->set(std::string(kProvisioning) + " userLogin=5551234567", accepted);
        // The provider stub's one video phone.
        pxs->set(std::string(kProvisioning) + " userLogin=5550100001", accepted);
        // Anyone else, the engine's own first attempt included, is refused.
        PxsServer::Route refused;
        refused.body = "res=ERR\r\nerrorCode=401\r\n";
        pxs->set(kProvisioning, refused);

        OsInfo::setRootFolder(root.str());
        std::ofstream(root / "product.ini") << "localAddresses = loopback\npxsMode = 1\npxsServers = 127.0.0.1\n"
                                            << "pxsPort = " << pxs->port() << "\npxsCertificate = "
                                            << pki.file("server.pem") << "\npxsCAFile = " << pki.file("ca.pem")
                                            << "\n";
        std::ofstream(root / "unilog.cfg") << "rootCategory = DEBUG, F\nappender.F = FileAppender\n"
                                           << "appender.F.File = " << (root / "engine.log") << "\n";
        MainLoop::setMain(&loop);
    }
    void TearDown() override {
        if (HasFailure())
            std::cout << "PXS requests:\n"
                      << ::testing::PrintToString(pxs ? pxs->requests() : std::vector<std::string>())
                      << "\nengine log:\n"
                      << TempDir::read(root / "engine.log");
        MainLoop::setMain(nullptr);
    }

    // Runs the main loop until the condition holds or ms pass.
    bool pumpUntil(const std::function<bool()>& done, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop.runFor(20);
        }
        return true;
    }

    std::future<std::string> sipp(const std::string& name, std::vector<std::string> args, int port) {
        std::vector<std::string> a{"timeout", "60", "sipp", "-t", "t1", "-i", "127.0.0.1", "-p",
                                   std::to_string(port), "-m", "1", "-nostdin", "-timeout", "50s",
                                   "-timeout_error", "-deadcall_wait", "0", "-trace_err", "-error_file",
                                   dir.file(name + ".err")};
        a.insert(a.end(), args.begin(), args.end());
        auto f = std::async(std::launch::async, [this, a, name] {
            int code = -1;
            std::string out = tls_test::runCommand(a, &code);
            return "exit " + std::to_string(code) + "\n" + out + tls_test::readFile(dir.file(name + ".err"));
        });
        EXPECT_TRUE(waitListening(port)) << name << " does not start";
        return f;
    }

    // The registrar answers the first REGISTER and the one that signs out.
    std::future<std::string> registrar() {
        const std::string registrarXml = dir.file("registrar.xml");
        const std::string registered = reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n");
        tls_test::writeFile(registrarXml,
                            scenario("  <recv request=\"REGISTER\" timeout=\"40000\"/>\n" + registered +
                                         "  <recv request=\"REGISTER\" timeout=\"40000\"/>\n" + reply("200 OK"),
                                     ""));
        return sipp("registrar", {"-sf", registrarXml}, registrarPort);
    }

    tls_test::TempDir pki, dir;
    TempDir pxsDir, root;
    std::unique_ptr<PxsServer> pxs;
    MainLoop loop;
    int registrarPort = 0, uasPort = 0;
};

TEST_F(EndToEnd, SignInCallHangUpAndSignOut) {
    auto registrar = this->registrar();
    auto uas = sipp("uas", {"-sn", "uas", "-mp", std::to_string(freeSipPort())}, uasPort);
    // The SDK keeps an engine that is not started, before and after.
    const size_t ours = threadsNamedAsTheProgram();
    ASSERT_TRUE(VorlixSDK::initSDK());
    // The SDK's threads are counted once they have named themselves.
    ASSERT_TRUE(pumpUntil([&] { return threadsNamedAsTheProgram() <= ours; }, 5000));
    const std::multiset<std::string> before = engineThreads();
    {
        VorlixCallHandler handler(VorlixSDK::getVorlixCoreSDK());
        auto delegate = std::make_shared<RecordingDelegate>();
        handler.setDelegate(delegate);
        handler.setNumber("5551234567");
        handler.setPassword("pw");
        handler.login();
        ASSERT_TRUE(pumpUntil([&] { return delegate->has("loginSuccessful"); })) << ::testing::PrintToString(delegate->take());
        EXPECT_EQ(handler.version(), "8.1.40");
        const std::vector<std::string> requests = pxs->requests();
        EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const std::string& r) {
            return r.find(kProvisioning) != std::string::npos && r.find("5551234567") != std::string::npos;
        })) << ::testing::PrintToString(requests);

        bool started = false;
        const qel::CallHandlerError* failure = nullptr;
        handler.makeCallToNumber("sip:service@127.0.0.1:" + std::to_string(uasPort) + ";transport=tcp",
                                 [&](const qel::CallHandlerError* e) {
                                     started = true;
                                     failure = e;
                                 });
        ASSERT_TRUE(pumpUntil([&] { return delegate->has("connected"); })) << ::testing::PrintToString(delegate->take());
        EXPECT_TRUE(started);
        EXPECT_EQ(failure, nullptr);
        handler.endCall();
        ASSERT_TRUE(pumpUntil([&] { return delegate->has("dropped"); })) << ::testing::PrintToString(delegate->take());
        const std::string uasOut = uas.get();
        EXPECT_EQ(uasOut.rfind("exit 0", 0), 0u) << uasOut;

        // Logging out waits for the engine, so it runs off the main loop.
        std::thread out([&] { handler.logout(); });
        pumpUntil([&] { return handler.vorlixListener().loginState() == 4; });
        out.join();
        EXPECT_TRUE(pumpUntil([&] { return engineThreads() == before; }, 15000))
            << ::testing::PrintToString(engineThreads()) << " vs " << ::testing::PrintToString(before);
    }
    const std::string registrarOut = registrar.get();
    EXPECT_EQ(registrarOut.rfind("exit 0", 0), 0u) << registrarOut;
}

// The controller with no screen: the REST sign-in against the provider
// stub chooses the account's one video phone, the engine logs in with it
// through the stand-in PXS, a call to sipp connects and is hung up, and
// signing out stops the engine.
TEST_F(EndToEnd, ControllerSignsInCallsAndHangsUp) {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ProviderStub stub;
    ASSERT_TRUE(stub.start()) << "the provider stub did not start";
    HTTPClient::setCAFile(stub.caFile());
    QelCore::setServerURLString(stub.baseURL());
    auto registrar = this->registrar();
    auto uas = sipp("uas", {"-sn", "uas", "-mp", std::to_string(freeSipPort())}, uasPort);
    const size_t ours = threadsNamedAsTheProgram();
    ASSERT_TRUE(VorlixSDK::initSDK());
    // The SDK's threads are counted once they have named themselves.
    ASSERT_TRUE(pumpUntil([&] { return threadsNamedAsTheProgram() <= ours; }, 5000));
    const std::multiset<std::string> before = engineThreads();

    const std::string password = stub.data().value()["account"]["password"].asString();
    UserDefaults::standard().setString(QelCore::kUserNameKey, stub.data().value()["account"]["username"].asString());
    setStoredPassword(password);
    NotificationCenter center;
    std::vector<std::string> posted;
    center.addObserver(&posted, "", nullptr, [&](const Notification& n) { posted.push_back(n.name); });
    QelCoreFactory factory;
    factory.callHandler = std::make_shared<VorlixCallHandler>(VorlixSDK::getVorlixCoreSDK());
    factory.localStore = LocalStore::openAtPath(":memory:");
    factory.notificationCenter = &center;
    {
        auto core = QelCore::create(factory);
        auto posts = [&](const char* name) { return std::find(posted.begin(), posted.end(), name) != posted.end(); };
        core->login();
        ASSERT_TRUE(pumpUntil([&] { return core->state() == 4; })) << ::testing::PrintToString(posted);
        EXPECT_TRUE(posts(QelCore::kLoginSuccessNotification));
        EXPECT_EQ(core->preferredNumber(), "5550100001");
        EXPECT_EQ(core->vorlixVersion(), "8.1.40");

        core->makeCallToNumber("sip:service@127.0.0.1:" + std::to_string(uasPort) + ";transport=tcp");
        EXPECT_EQ(core->state(), 6);
        ASSERT_TRUE(pumpUntil([&] { return core->state() == 7; })) << ::testing::PrintToString(posted);
        EXPECT_TRUE(posts(QelCore::kCallConnectedNotification));
        core->endCall();
        ASSERT_TRUE(pumpUntil([&] { return core->state() == 4 && posts(QelCore::kDroppedCallNotification); }))
            << ::testing::PrintToString(posted);
        const std::string uasOut = uas.get();
        EXPECT_EQ(uasOut.rfind("exit 0", 0), 0u) << uasOut;

        core->logout();
        ASSERT_TRUE(pumpUntil([&] { return posts(QelCore::kLoggedOutNotification); }));
        EXPECT_EQ(core->state(), 0);
        QelCore::joinLogoutThreads();
        EXPECT_TRUE(pumpUntil([&] { return engineThreads() == before; }, 15000))
            << ::testing::PrintToString(engineThreads()) << " vs " << ::testing::PrintToString(before);
    }
    // The password went to the provider and the engine, and was written
    // down nowhere.
    EXPECT_EQ(TempDir::read(root / "engine.log").find(password), std::string::npos);
    EXPECT_EQ(TempDir::read(UserDefaults::standard().path()).find(password), std::string::npos);
    const std::string registrarOut = registrar.get();
    EXPECT_EQ(registrarOut.rfind("exit 0", 0), 0u) << registrarOut;
}

}  // namespace
