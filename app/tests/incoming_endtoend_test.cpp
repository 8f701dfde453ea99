// An incoming call end to end, with no screen: the controller signs in
// against the provider stub (its address book names the caller), the
// stand-in PXS provisions the engine, and sipp registers it and then, on
// the registration's connection (in PXS mode the engine listens on no SIP
// socket), places the call of sipp's own "uac" scenario from a number in
// that address book. The controller announces it with the contact's name,
// answers it, and is ready again once sipp hangs up.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/tests/support/RestFixture.h"

#include "app/AppDelegate.h"
#include "app/LocalStore.h"
#include "app/QelCore.h"
#include "app/VorlixCallHandler.h"
#include "base/platform/OsInfo.h"
#include "ios/sdk/VorlixSDK.h"
#include "ios/sdk/iosVorlixCoreSDK.h"
#include "ios/platform/Application.h"
#include "ios/platform/NotificationCenter.h"
#include "base/tests/support/TestPorts.h"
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
// The stub's demo account has one PXS phone with this number.
constexpr const char* kPhoneNumber = "5550100001";
constexpr const char* kCaller = "5550001111";
constexpr const char* kCallerName = "Front Desk";

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// sipp's built-in "uac" scenario as sipp prints it, calling from kCaller.
std::string uacScenarioBody(const std::string& dir) {
    const std::string file = dir + "/uac.xml";
    tls_test::runCommand({"/bin/sh", "-c", "timeout 10 sipp -sd uac > '" + file + "'"});
    std::string xml = tls_test::readFile(file);
    const size_t open = xml.find("<scenario");
    const size_t start = xml.find('>', open) + 1;
    const size_t end = xml.find("</scenario>");
    if (open == std::string::npos || end == std::string::npos) return "";
    std::string body = xml.substr(start, end - start);
    replaceAll(body, "sip:sipp@", std::string("sip:") + kCaller + "@");
    // The engine answers when the test says so, not within sipp's default.
    replaceAll(body, "<recv response=\"200\" rtd=\"true\">", "<recv response=\"200\" rtd=\"true\" timeout=\"30000\">");
    return body;
}

class IncomingEndToEnd : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        ASSERT_TRUE(tls_test::makeCA(pki, "ca") &&
                    tls_test::makeLeaf(pki, "server", "ca", "pxs.test", "DNS:pxs.test,IP:127.0.0.1"));
        pxs = std::make_unique<PxsServer>(pxsDir, "127.0.0.1", pki.file("server.pem"), pki.file("server.key"));
        ASSERT_GT(pxs->port(), 0);
        registrarPort = freeSipPort();
        accepted.body =
            "res=OK\r\nversionPXS=2.5\r\ntoken=tok-e2e\r\ndefSIP_alias=alice@127.0.0.1\r\n"
            "defSIP_authUsername=alice\r\ndefSIP_authPassword=secret\r\ndefSIP_localport=" +
            std::to_string(freeSipPort(true)) + "\r\ndefSIP_useRegistrar=1\r\ndefSIP_registrar=127.0.0.1\r\n" +
            "defSIP_customportRegistrar=" + std::to_string(registrarPort) +
            "\r\ndefSIP_useUDP=0\r\ndefSIP_useTCP=1\r\ndefSIP_useTLS=0\r\ndefRTPportLow=" +
            std::to_string(vorlix_test::engineRtpPorts().first) +
            "\r\ndefRTPportHigh=" + std::to_string(vorlix_test::engineRtpPorts().second) + "\r\n";
        // sipp calls as soon as the engine has registered, and the
        // controller names the caller from the address book it holds then:
        // the engine is provisioned once the address book is in.
        accepted.hold = true;
        pxs->set(acceptedKey(), accepted);
        PxsServer::Route refused;
        refused.body = "res=ERR\r\nerrorCode=401\r\n";
        pxs->set(kProvisioning, refused);

        previousRoot = OsInfo::rootFolder();
        OsInfo::setRootFolder(root.str());
        std::ofstream(root / "product.ini") << "localAddresses = loopback\npxsMode = 1\npxsServers = 127.0.0.1\n"
                                            << "pxsPort = " << pxs->port() << "\npxsCertificate = "
                                            << pki.file("server.pem") << "\npxsCAFile = " << pki.file("ca.pem")
                                            << "\n";
        std::ofstream(root / "unilog.cfg") << "rootCategory = DEBUG, F\nappender.F = FileAppender\n"
                                           << "appender.F.File = " << (root / "engine.log") << "\n";

        // The caller is one more entry of the stub's address book.
        AppValue data = *stub().data();
        AppValue caller = AppValue::object();
        caller.set("id", 90);
        caller.set("address", kCaller);
        caller.set("label", kCallerName);
        caller.set("avatar_url", nullptr);
        caller.set("favorite", false);
        AppValue entries = data["address_book_entries"];
        entries.append(caller);
        data.set("address_book_entries", entries);
        stub().setData(data);
    }
    void TearDown() override {
        if (HasFailure() && pxs)
            std::cout << "PXS requests:\n" << ::testing::PrintToString(pxs->requests()) << "\nengine log:\n"
                      << TempDir::read(root / "engine.log");
        if (!previousRoot.empty()) OsInfo::setRootFolder(previousRoot);
        RestTest::TearDown();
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

    static std::string acceptedKey() { return std::string(kProvisioning) + " userLogin=" + kPhoneNumber; }
    void provision() {
        accepted.hold = false;
        pxs->set(acceptedKey(), accepted);
    }

    tls_test::TempDir pki, dir;
    TempDir pxsDir, root;
    PxsServer::Route accepted;
    std::string previousRoot;
    std::unique_ptr<PxsServer> pxs;
    int registrarPort = 0;
};

TEST_F(IncomingEndToEnd, CallFromAContactIsAnnouncedByName) {
    const std::string uac = uacScenarioBody(dir.path());
    ASSERT_FALSE(uac.empty()) << "sipp -sd uac gave no scenario";
    const std::string registered = reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n");
    const std::string xml = dir.file("registrar.xml");
    tls_test::writeFile(xml, scenario("  <recv request=\"REGISTER\" timeout=\"40000\"/>\n" + registered + uac +
                                          "  <recv request=\"REGISTER\" timeout=\"40000\"/>\n" + reply("200 OK"),
                                      ""));
    auto registrar = sipp("registrar", {"-sf", xml, "-s", kPhoneNumber, "-mp", std::to_string(freeSipPort())},
                          registrarPort);

    ASSERT_TRUE(VorlixSDK::initSDK());
    Application app;
    NotificationCenter center;
    QelCoreFactory factory;
    factory.localStore = LocalStore::openAtPath(root / "QelCore.binary");
    factory.callHandler = std::make_shared<VorlixCallHandler>(VorlixSDK::getVorlixCoreSDK());
    UserDefaults defaults(root / "defaults.plist");
    factory.userDefaults = &defaults;
    factory.notificationCenter = &center;
    QelCore::setServerURLString(stub().baseURL());
    auto core = QelCore::create(factory);
    core->setApplicationForTesting(&app);
    auto delegate = AppDelegate::create(*core, app, center);
    std::vector<Notification> announced;
    int contactsUpdated = 0;
    center.addObserver(&announced, QelCore::kIncomingCallNotification, nullptr,
                       [&](const Notification& n) { announced.push_back(n); });
    center.addObserver(&announced, QelCore::kContactsUpdatedNotification, nullptr,
                       [&](const Notification&) { ++contactsUpdated; });
    // sipp hangs up right after its ACK: the connected state may last less
    // than one turn of the run loop, so it is seen as it is announced.
    std::vector<int> connectedStates;
    int terminated = 0;
    center.addObserver(&announced, QelCore::kCallConnectedNotification, nullptr,
                       [&](const Notification&) { connectedStates.push_back(core->state()); });
    center.addObserver(&announced, QelCore::kCallTerminatedNotification, nullptr,
                       [&](const Notification&) { ++terminated; });

    core->setUsernamePassword(std::string(RestEnvironment::kUser), std::string(RestEnvironment::kPassword));
    core->login();
    ASSERT_TRUE(runUntil([&] { return contactsUpdated > 0; }, 30000)) << "state " << core->state();
    provision();

    ASSERT_TRUE(runUntil([&] { return !announced.empty(); }, 30000)) << "no incoming call";
    EXPECT_EQ(core->state(), 5);
    EXPECT_EQ(core->preferredNumber(), std::optional<std::string>(kPhoneNumber));
    ASSERT_NE(announced[0].info<std::string>("name"), nullptr);
    EXPECT_EQ(*announced[0].info<std::string>("name"), kCallerName);
    EXPECT_EQ(*announced[0].info<std::string>("number"), kCaller);
    ASSERT_TRUE(delegate->callingAlertView().has_value());
    EXPECT_EQ(delegate->callingAlertView()->message, kCaller);

    // Accept: answered, connected, then sipp hangs up.
    ASSERT_EQ(app.presentedAlerts().size(), 1u);
    ASSERT_TRUE(app.chooseButton(0, AppDelegate::kAcceptButton));
    ASSERT_TRUE(runUntil([&] { return !connectedStates.empty(); }, 20000)) << "state " << core->state();
    EXPECT_EQ(connectedStates, std::vector<int>{7});
    ASSERT_TRUE(runUntil([&] { return terminated > 0 && core->state() == 4; }, 20000)) << "state " << core->state();
    EXPECT_FALSE(core->incomingCallExists());

    core->logout();
    EXPECT_TRUE(runUntil([&] { return core->state() == 0; }, 20000));
    QelCore::joinLogoutThreads();
    center.removeObserver(&announced);
    const std::string out = registrar.get();
    EXPECT_EQ(out.rfind("exit 0", 0), 0u) << out;
}

}  // namespace
