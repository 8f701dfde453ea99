// The start-up, authentication and application-settings commands through
// the JSON front end of a real engine on a fresh root: the sign-in answer
// that resumes start-up, the credential and endpoint tables, the
// application facts, and "app.ini" in a real folder.
#include "jsonapi/StartupCommandsJSON.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/json/JSON.h"
#include "base/tests/support/Wait.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/tests/support/EngineRoot.h"
#include "jsonapi/VorlixCoreJSON.h"
#include "jsonapi/tests/support/EventLog.h"
#include "jsonapi/tests/support/RecordingListener.h"

namespace {

// One table row for runCases: the command, its params as JSON text, and the expected result text,
// where "none" means the command is expected to send no response at all.
struct Case {
    const char* command;
    const char* params;
    const char* result;
};

// Each test gets its own EngineRoot, a listener that records every envelope, and a front end built
// only when start() is called; m_seq numbers every command so responses can be matched by seqN.
class StartupCommands : public ::testing::Test {
protected:
    // Destroys the front end at the end of each test, while the root folder and the listener it
    // reports to still exist.
    void TearDown() override { fe.reset(); }

    // The front end up to its request for user settings.
    void start(const char* product, int argc = 0, const char* const* argv = nullptr) {
        // Written before the front end is built so that start() reads it; the test's product lines
        // follow the loopback line and must bring their own newline, as "userDefinedServers = 1\n"
        // does.
        std::ofstream(root / "product.ini") << "localAddresses = loopback\n" << product;
        fe = std::make_unique<VorlixCoreJSON>(1, "Vorlix", nullptr);
        // Registered before start() so that the listener records everything from the first event
        // on, including the request waited for below.
        fe->registerListener(listener.get());
        // argc and argv go straight through; getAppInfo later reports them back as "commandLine".
        ASSERT_TRUE(fe->start(argc, argv));
        // Start-up pauses here until a setUserSettings command answers, which every test sends
        // next.
        ASSERT_FALSE(waitEvent(R"(applicationNotification {"notification":"requestUserSettings"})").empty());
    }

    // The command's result as text, or "none" for a command without a
    // response.
    std::string ask(const std::string& command, const std::string& params, bool answers = true) {
        // With answers false, askCommand sends a probe after the command and returns "none" when
        // only the probe was answered; an empty string means no answer came in time, which fails
        // the test here.
        const std::string found = askCommand(*fe, *listener, m_seq, command, params, answers);
        EXPECT_FALSE(found.empty()) << command << " " << params;
        return found;
    }

    // Each poll scans the whole recorded history, not just new events, so an event matched by an
    // earlier wait matches again; after 20000 without a match it returns an empty string.
    std::string waitEvent(const std::string& prefix) {
        std::string found;
        waitFor(
            [&] {
                for (const std::string& e : eventTexts(*listener))
                    if (e.rfind(prefix, 0) == 0) {
                        found = e;
                        return true;
                    }
                return false;
            },
            20000);
        return found;
    }
    // A case whose expected result is "none" is sent with answers false, so the probe decides that
    // no response came.
    void runCases(std::initializer_list<Case> cases) {
        for (const Case& c : cases)
            EXPECT_EQ(ask(c.command, c.params, std::string_view(c.result) != "none"), c.result) << c.command << " " << c.params;
    }
    std::string dump() { return ::testing::PrintToString(eventTexts(*listener)); }

    std::string appIni() const {
        // The path the core itself uses for "app.ini", so the test can stat, list and overwrite
        // the very file the commands use.
        return fe->getCore()->getFile(VorlixCore::FILE_APP_INI).getFullPath().c_str();
    }

    EngineRoot root;
    UniRef<RecordingListener> listener{new RecordingListener};
    std::unique_ptr<VorlixCoreJSON> fe;
    int m_seq = 0;
};

// The first answer fills the flags and resumes start-up; a later one is
// stored unchanged.
TEST_F(StartupCommands, UserSettingsResumeStartupOnce) {
    start("");
    // A string where an object is expected is reported as a missing parameter, not a wrong one.
    EXPECT_EQ(ask("setUserSettings", R"({"userSettings":"x"})"),
              R"({"error":"MissingParameter","paramName":"userSettings"})");
    // The non-boolean "yes" does not count as true: enablePresence reads back as false below.
    EXPECT_EQ(ask("setUserSettings", R"({"userSettings":{"enableInstantMsg":true,"enablePresence":"yes"}})"),
              R"({"returnValue":true})");
    // The prefix leaves the details open because initCompleted carries more text after the
    // notification name.
    ASSERT_FALSE(waitEvent(R"(applicationNotification {"notification":"initCompleted")").empty()) << dump();
    EXPECT_TRUE(fe->getCore()->getUserSettings().enableInstantMsg);
    EXPECT_FALSE(fe->getCore()->getUserSettings().enablePresence);

    // Accepted with returnValue true, yet the flags read back below keep the values of the first
    // answer.
    EXPECT_EQ(ask("setUserSettings", R"({"userSettings":{"enableInstantMsg":false,"enablePresence":true}})"),
              R"({"returnValue":true})");
    EXPECT_TRUE(fe->getCore()->getUserSettings().enableInstantMsg);
    EXPECT_FALSE(fe->getCore()->getUserSettings().enablePresence);
}

// Credentials, endpoints and the application facts on a started engine
// whose PXS address comes from its configuration.
TEST_F(StartupCommands, AuthenticationEndpointsAndAppInfo) {
    // Five words for argc 5: "--minimized" has no values of its own, and "--log" takes "a" and
    // "b".
    const char* argv[] = {"vorlix", "--minimized", "--log", "a", "b"};
    start("", 5, argv);
    // An empty settings object is enough to resume start-up.
    ASSERT_EQ(ask("setUserSettings", R"({"userSettings":{}})"), R"({"returnValue":true})");
    ASSERT_FALSE(waitEvent(R"(applicationNotification {"notification":"initCompleted")").empty()) << dump();
    // Order matters: the accepted PXS answer comes first, and the refused one with a server must
    // not replace it. authType accepts "PXS", "pxs", "sip" and "h.323" in any case, while
    // registerEndpoint accepts "sip" but refuses "SIP". With "abort" a sip answer still needs a
    // realm, but no username or password. A server is refused here because this engine's servers
    // are not user-defined.
    runCases(
             {
                 {"performAuthentication", R"({"authType":"PXS","username":"u1","password":"p1"})", "none"},
                 {"performAuthentication", R"({"authType":"pxs","username":"u2","password":"p2","server":"h"})",
                  R"({"error":"WrongParameter","paramName":"server","paramContent":"\"h\""})"},
                 {"performAuthentication", R"({"abort":true,"authType":"sip"})",
                  R"({"error":"MissingParameter","paramName":"realm"})"},
                 {"performAuthentication", R"({"abort":true,"authType":"sip","realm":"r"})", "none"},
                 {"performAuthentication", R"({"authType":"sip","realm":"r"})",
                  R"({"error":"MissingParameter","paramName":"username"})"},
                 {"performAuthentication", R"({"username":"u","authType":"sip","realm":"r"})",
                  R"({"error":"MissingParameter","paramName":"password"})"},
                 {"performAuthentication", R"({"abort":true})", R"({"error":"MissingParameter","paramName":"authType"})"},
                 {"performAuthentication", R"({"username":"u","password":"p","authType":"kerberos"})",
                  R"({"error":"WrongParameter","paramName":"authType","paramContent":"\"kerberos\""})"},
                 {"performAuthentication", R"({"username":"u","password":"p","authType":"h.323"})", "none"},
                 {"registerEndpoint", R"({"endpoint":"SIP"})",
                  R"({"error":"WrongParameter","paramName":"endpoint","paramContent":"\"SIP\""})"},
                 {"registerEndpoint", R"({})", R"({"error":"MissingParameter","paramName":"endpoint"})"},
                 {"registerEndpoint", R"({"endpoint":"sip"})", "none"},
             });
    // Only the accepted PXS answer reached the store.
    EXPECT_EQ(std::string(fe->getCore()->getPXSUsername().c_str()), "u1");
    // Reads back u1/p1: the refused u2/p2 answer left the stored credentials untouched.
    EXPECT_EQ(std::string(fe->getCore()->getPXSPassword().c_str()), "p1");

    JSON_object info;
    ASSERT_TRUE(info.parse(UniStr(ask("getAppInfo", "{}").c_str())));
    EXPECT_EQ(std::string(info.getStringForKey("version").c_str()), "8.1.40");
    EXPECT_EQ(std::string(info.getStringForKey("buildNumber").c_str()), "72191");
    EXPECT_FALSE(info.getStringForKey("name").isEmpty());
    // Read as a raw value because it is an array. The expected text puts each option in an object
    // with its values, and the program name in a plain array: "--log a b" becomes
    // {"log":["a","b"]}.
    JSON_abstract* line = info.getValuePtrForKey("commandLine");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line->toString().c_str()), R"([{"minimized":[]},["vorlix"],{"log":["a","b"]}])");
}

// With user-typed servers the address must come with the answer.
TEST_F(StartupCommands, PxsServerWhenUserDefined) {
    // With user-defined servers a PXS answer must carry a server, unlike in the previous test,
    // where one was refused.
    start("userDefinedServers = 1\n");
    ASSERT_EQ(ask("setUserSettings", R"({"userSettings":{}})"), R"({"returnValue":true})");
    runCases(
             {
                 {"performAuthentication", R"({"authType":"tidewell","username":"u","password":"p"})",
                  R"({"error":"MissingParameter","paramName":"server"})"},
                 {"performAuthentication", R"({"authType":"pxs","username":"u","password":"p","server":""})",
                  R"({"error":"WrongParameter","paramName":"server","paramContent":"\"\""})"},
                 {"performAuthentication", R"({"authType":"pxs","username":"u","password":"p","server":"127.0.0.1:1"})",
                  "none"},
             });
    EXPECT_EQ(std::string(fe->getCore()->getPXSServer().c_str()), "127.0.0.1:1");
}

// "app.ini": a missing file, a round trip saved whole with mode 0600 and
// its event, a file that does not parse.
TEST_F(StartupCommands, ApplicationSettingsFile) {
    start("");
    ASSERT_EQ(ask("setUserSettings", R"({"userSettings":{}})"), R"({"returnValue":true})");
    ASSERT_FALSE(waitEvent(R"(applicationNotification {"notification":"initCompleted")").empty()) << dump();
    // No app.ini exists yet on a fresh root, so the answer is an empty object.
    EXPECT_EQ(ask("getApplicationSettings", "{}"), R"({"applicationSettings":{}})");
    // As with user settings, a non-object value is reported as missing.
    EXPECT_EQ(ask("setApplicationSettings", R"({"applicationSettings":"x"})"),
              R"({"error":"MissingParameter","paramName":"applicationSettings"})");

    // Nested arrays and objects, and the order of the keys, must survive the round trip: the text
    // read back is compared exactly.
    const std::string settings = R"({"window":[1,{"pos":"top"}],"dark":true})";
    EXPECT_EQ(ask("setApplicationSettings", R"({"applicationSettings":)" + settings + "}"), R"({"returnValue":true})");
    EXPECT_EQ(waitEvent("applicationSettingsNotification"),
              R"(applicationSettingsNotification {"notification":"updated"})");
    EXPECT_EQ(ask("getApplicationSettings", "{}"), R"({"applicationSettings":)" + settings + "}");
    struct stat st {};
    ASSERT_EQ(::stat(appIni().c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits and leaves the permission bits, 0600, which is
    // read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    int files = 0;
    // Counts every entry in the folder whose name starts with "app.ini", so any leftover name with
    // that prefix would raise the count above 1.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(appIni()).parent_path()))
        files += e.path().filename().string().rfind("app.ini", 0) == 0;
    EXPECT_EQ(files, 1);

    // Overwritten directly with a truncated JSON text that cannot parse.
    std::ofstream(appIni(), std::ios::trunc) << "{\"cut";
    // An unparsable file reads as an empty object, not as an error.
    EXPECT_EQ(ask("getApplicationSettings", "{}"), R"({"applicationSettings":{}})");
}

}  // namespace
