#pragma once

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/LocalStore.h"
#include "app/QelCore.h"
#include "app/ServerQuery.h"
#include "app/platform/Keychain.h"
#include "base/platform/OsInfo.h"
#include "base/tests/support/TempDir.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/UserDefaults.h"

// A call handler that records each request as a line and keeps the last
// call's result callback for the test to answer. logout can be held until
// the test releases it, as the engine's stop holds it.
class FakeCallHandler : public qel::CallHandler {
public:
    std::string version() const override { return "8.1.40"; }
    std::string buildNumber() const override { return "1"; }
    void setDelegate(std::weak_ptr<qel::CallHandlerDelegate> d) override { delegate = std::move(d); }
    void setNumber(const std::string& n) override { add("number " + n); }
    void setPassword(const std::string& p) override {
        password = p;
        add("password");
    }
    void login() override { add("login"); }
    void logout() override {
        add("logout");
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return !holdLogout; });
        add_locked("logout done");
    }
    void setMicMutedDefault(bool m) override { add("micDefault " + std::to_string(m)); }
    void setMicMuted(bool m) override { add("mute " + std::to_string(m)); }
    void setCameraPrivacy(bool p) override { add("privacy " + std::to_string(p)); }
    void sendDTMF(const std::string& d) override { add("dtmf " + d); }
    void makeCallToNumber(const std::string& n, MakeCallResult r) override {
        add("call " + n);
        result = std::move(r);
    }
    void answerCall() override { add("answer"); }
    void endCall() override { add("end"); }

    void releaseLogout() {
        std::lock_guard lock(mutex);
        holdLogout = false;
        released.notify_all();
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        auto out = std::move(lines);
        lines.clear();
        return out;
    }
    bool has(const std::string& line) {
        std::lock_guard lock(mutex);
        for (auto& l : lines)
            if (l == line) return true;
        return false;
    }
    // Refuses the last call with the engine's reason word.
    void refuse(const std::string& reason) {
        qel::CallHandlerError e{qel::CallHandlerError::kDomain, 4, reason};
        if (result) result(&e);
    }

    std::weak_ptr<qel::CallHandlerDelegate> delegate;
    MakeCallResult result;
    std::string password;
    bool holdLogout = false;

private:
    void add(std::string l) {
        std::lock_guard lock(mutex);
        add_locked(std::move(l));
    }
    void add_locked(std::string l) { lines.push_back(std::move(l)); }
    std::mutex mutex;
    std::condition_variable released;
    std::vector<std::string> lines;
};

// Every notification the controller posts, with the thread and the
// controller's state at the moment it was posted.
struct Posted {
    std::string name;
    std::map<std::string, std::any> info;
    int stateThen = -1;
    std::thread::id thread;

    const std::string* text(const std::string& key) const {
        auto it = info.find(key);
        return it == info.end() ? nullptr : std::any_cast<std::string>(&it->second);
    }
};

// A controller over a fake call handler, a store in memory, its own
// notification centre and application object, the REST client replaced by
// a transport that keeps the queries for the test to answer, and the
// standard user defaults and keychain emptied. The process's main loop is
// the fixture's (virtual clock unless the test asks otherwise).
class CoreFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        root() = std::make_unique<TempDir>();
        OsInfo::setRootFolder(root()->str());
        // Nothing here may leave the machine, whatever goes through HTTP.
        QelCore::setServerURLString("https://127.0.0.1:9/api/");
    }
    static std::unique_ptr<TempDir>& root() {
        static std::unique_ptr<TempDir> r;
        return r;
    }
    static constexpr const char* kKeys[] = {
        QelCore::kUserNameKey,          QelCore::kRememberCredentialsKey, QelCore::kPreferredNumberKey,
        QelCore::kCurrentlyLoggedInKey, QelCore::kAudioPreferenceKey,     QelCore::kVibrationPreferenceKey,
        QelCore::kMicMutedPreferenceKey, QelCore::kFlashPreferenceKey,
    };

    explicit CoreFixture(MainLoop::Clock clock = MainLoop::Clock::VIRTUAL) : loop(clock) {}

    void SetUp() override {
        MainLoop::setMain(&loop);
        for (const char* k : kKeys) defaults().remove(k);
        defaults().synchronize();
        Keychain::standard().resetForTesting();
        ServerQuery::setTransportForTesting([this](const std::shared_ptr<ServerQuery>& q) {
            std::lock_guard lock(queryMutex);
            queries.push_back(q);
        });
        factory.callHandler = handler;
        factory.localStore = LocalStore::openAtPath(":memory:");
        factory.notificationCenter = &center;
        center.addObserver(this, "", nullptr, [this](const Notification& n) {
            Posted p{n.name, n.userInfo, core ? core->state() : -1, std::this_thread::get_id()};
            std::lock_guard lock(postedMutex);
            posted.push_back(std::move(p));
        });
    }
    void TearDown() override {
        QelCore::joinLogoutThreads();
        loop.runUntilIdle();
        core.reset();
        ServerQuery::setTransportForTesting(nullptr);
        MainLoop::setMain(nullptr);
    }

    static UserDefaults& defaults() { return UserDefaults::standard(); }

    // Makes the controller (construction may already sign in).
    void make() {
        core = QelCore::create(factory);
        core->setApplicationForTesting(&app);
    }
    void signedInAs(const std::string& user, const std::string& password) {
        defaults().setString(QelCore::kUserNameKey, user);
        setStoredPassword(password);
    }

    // The queries sent so far for a command (the URL's command part).
    std::vector<std::shared_ptr<ServerQuery>> sent(const std::string& command) {
        std::lock_guard lock(queryMutex);
        std::vector<std::shared_ptr<ServerQuery>> out;
        for (auto& q : queries)
            if (q->url().rfind(command, 0) == 0) out.push_back(q);
        return out;
    }
    std::shared_ptr<ServerQuery> lastSent(const std::string& command) {
        auto all = sent(command);
        return all.empty() ? nullptr : all.back();
    }
    static std::string ok(const std::string& response) {
        return R"({"response_type":"OK","response":)" + response + "}";
    }

    std::vector<std::string> names() {
        std::lock_guard lock(postedMutex);
        std::vector<std::string> out;
        for (auto& p : posted) out.push_back(p.name);
        return out;
    }
    std::optional<Posted> last(const std::string& name) {
        std::lock_guard lock(postedMutex);
        for (auto it = posted.rbegin(); it != posted.rend(); ++it)
            if (it->name == name) return *it;
        return std::nullopt;
    }
    void clearPosted() {
        std::lock_guard lock(postedMutex);
        posted.clear();
    }

    // Runs the main loop until pred holds, for up to ms of real time (work
    // of other threads arrives in real time, whatever the loop's clock).
    template <class Pred>
    bool runLoopUntilReal(Pred pred, int ms = 10000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            if (loop.clock() == MainLoop::Clock::VIRTUAL) {
                loop.runUntilIdle();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else {
                loop.runFor(5);
            }
        }
        return true;
    }

    // Signs in with a ten-digit user name up to the engine's report: state 4.
    void readyAt(const std::string& number) {
        signedInAs(number, "pw");
        make();
        core->login();
        lastSent("verify")->answer(ok("{}"));
        core->callHandlerLoginSuccessful(*handler);
        ASSERT_EQ(core->state(), 4);
        handler->take();
        clearPosted();
    }

    MainLoop loop;
    NotificationCenter center;
    Application app;
    QelCoreFactory factory;
    std::shared_ptr<FakeCallHandler> handler = std::make_shared<FakeCallHandler>();
    std::shared_ptr<QelCore> core;
    std::mutex queryMutex;
    std::vector<std::shared_ptr<ServerQuery>> queries;
    std::mutex postedMutex;
    std::vector<Posted> posted;
};
