#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/ServerQuery.h"
#include "app/platform/HTTPClient.h"
#include "app/platform/Keychain.h"
#include "app/tests/support/ProviderStub.h"
#include "base/platform/OsInfo.h"
#include "base/tests/support/TempDir.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/UserDefaults.h"

// One provider stub per test program (the shared REST client keeps its
// base URL for the process), a real-clock main loop on the test thread, a
// temporary root, and the stub's demo account signed in: "USER_NAME" in
// the defaults and the password in the keychain's memory store (no D-Bus
// session here, so libsecret is never asked).
class RestEnvironment : public ::testing::Environment {
public:
    static RestEnvironment*& instance() {
        static RestEnvironment* e = nullptr;
        return e;
    }
    static ProviderStub& stub() { return *instance()->m_stub; }
    static MainLoop& loop() { return *instance()->m_loop; }
    static constexpr const char* kUser = "demo";
    static constexpr const char* kPassword = "demo-password";

    void SetUp() override {
        instance() = this;
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("DISPLAY");
        OsInfo::setRootFolder(m_root.str());
        m_loop = std::make_unique<MainLoop>(MainLoop::Clock::REAL);
        MainLoop::setMain(m_loop.get());
        m_stub = std::make_unique<ProviderStub>();
        ASSERT_TRUE(m_stub->start()) << "the provider stub did not start";
        ServerQuery::setServerURLString(m_stub->baseURL());
        HTTPClient::setCAFile(m_stub->caFile());
        HTTPClient::setTimeoutMs(2000);
        signIn();
    }
    void TearDown() override {
        m_stub.reset();
        MainLoop::setMain(nullptr);
    }

    static void signIn() {
        UserDefaults::standard().setString("USER_NAME", kUser);
        setStoredPassword(std::string(kPassword));
    }

private:
    TempDir m_root;
    std::unique_ptr<MainLoop> m_loop;
    std::unique_ptr<ProviderStub> m_stub;
};

inline const bool kRestEnvironmentAdded [[maybe_unused]] =
    (::testing::AddGlobalTestEnvironment(new RestEnvironment), true);

// Per test: records and modes cleared, the demo account signed in.
class RestTest : public ::testing::Test {
protected:
    void SetUp() override {
        stub().setModes("{}");
        stub().resetData();
        stub().clearRecords();
        RestEnvironment::signIn();
    }
    static ProviderStub& stub() { return RestEnvironment::stub(); }
    static MainLoop& loop() { return RestEnvironment::loop(); }
    template <class Pred>
    static bool runUntil(Pred pred, int ms = 10000) {
        return runLoopUntil(loop(), pred, ms);
    }
};
