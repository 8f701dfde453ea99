// The background keep-alive of an endpoint handler: the application's
// state changes on a virtual main loop, the waits on a virtual clock.
#include "ios/devices/iOSApplicationStateEndpointHandlerWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "engine/core/ApplicationStateEndpointHandlerWrapper.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/core/VorlixCore.h"
#include "engine/platform/ProductInfo.h"
#include "ios/devices/iOSPlatformFactory.h"
#include "ios/platform/Application.h"
#include "ios/platform/BackgroundExecution.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/Reachability.h"

namespace {

using Wrapper = iOSApplicationStateEndpointHandlerWrapper;

// A handler whose endpoint exists only while the callbacks are registered
// (forcing a registration then finds none and only logs), with a status
// the test sets.
class StatusHandler : public EndpointHandler {
public:
    explicit StatusHandler(VorlixCore* core) : EndpointHandler(core, KIND_SIP) {}
    TlcEndpoint* getEndpoint() override { return endpointShown ? reinterpret_cast<TlcEndpoint*>(this) : nullptr; }
    int32_t getStatus() const override { return status.load(); }
    void setRegistrar(bool on) { epConfig().registrarEnabled = on; }

    std::atomic<bool> endpointShown{false};
    std::atomic<int32_t> status{STATUS_REGISTERED};
};

// The waits' clock: sleeping moves it at once; a hook may act at a given
// moment (a registration result arriving) or hold the forced refresh's
// thread.
class VirtualClock {
public:
    Wrapper::Clock clock() {
        return {[this] { return now.load(); },
                [this](int ms) {
                    {
                        std::unique_lock lock(m_mutex);
                        if (!MainLoop::main().isMainThread()) m_released.wait(lock, [this] { return !m_hold; });
                    }
                    now += static_cast<uint32_t>(ms);
                    if (onSleep) onSleep(now.load());
                }};
    }
    void hold(bool on) {
        {
            std::lock_guard lock(m_mutex);
            m_hold = on;
        }
        m_released.notify_all();
    }
    std::atomic<uint32_t> now{0};
    std::function<void(uint32_t)> onSleep;

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_hold = false;
};

class KeepAlive : public ::testing::Test {
protected:
    void SetUp() override {
        MainLoop::setMain(&loop);
        Reachability::setFlagSource([this](bool, uint32_t& flags) {
            flags = network ? static_cast<uint32_t>(Reachability::kReachable) : 0u;
            return true;
        });
        iOSPlatformFactory::install();
        core = std::make_unique<VorlixCore>("KeepAlive", ProductInfo());
        handler = UniRef<StatusHandler>(new StatusHandler(core.get()));
        wrapper = dynamic_cast<Wrapper*>(handler->getApplicationStateWrapper()->getObserver());
        ASSERT_NE(wrapper, nullptr);
        wrapper->setClock(vclock.clock());
        NotificationCenter::defaultCenter().addObserver(this, Wrapper::kIdleStatusNotification, nullptr,
                                                        [this](const Notification& n) {
                                                            const bool* idle = n.info<bool>(Wrapper::kIdleStatusKey);
                                                            idleStatus.push_back(idle && *idle ? "true" : "false");
                                                        });
        handler->endpointShown = true;
        wrapper->registerBackgroundCallbacks();
        handler->endpointShown = false;
        ASSERT_TRUE(wrapper->isRegistered());
    }
    void TearDown() override {
        vclock.hold(false);
        NotificationCenter::defaultCenter().removeObserver(this);
        Application::shared().driveState(Application::STATE_ACTIVE);
        handler.reset();
        core->uninit();
        core.reset();
        iOSPlatformFactory::uninstall();
        Reachability::setFlagSource(nullptr);
        BackgroundExecution::shared().clearKeepAliveTimeout();
        loop.runUntilIdle();
        MainLoop::setMain(nullptr);
    }

    int lines(const std::string& text) {
        int n = 0;
        for (const auto& l : log.appender().lines()) n += l.find(text) != std::string::npos;
        return n;
    }
    // The forced refresh has ended and its task with it.
    bool refreshDone(int n) {
        return waitFor([&] {
            loop.runUntilIdle();
            return lines("Keep Alive Handler: wait loop completed") >= n &&
                   BackgroundExecution::shared().openBackgroundTasks() == 0;
        });
    }

    LogCapture log{"vorlios.iOSApplicationStateEndpointHandlerWrapper"};
    MainLoop loop{MainLoop::Clock::VIRTUAL};
    VirtualClock vclock;
    std::atomic<bool> network{true};
    std::unique_ptr<VorlixCore> core;
    UniRef<StatusHandler> handler;
    Wrapper* wrapper = nullptr;
    std::vector<std::string> idleStatus;  // main thread and the refresh thread, one at a time
};

}  // namespace

TEST_F(KeepAlive, ResignActiveForcesOneRefreshThenTheHandlerKeepsTheRegistration) {
    BackgroundExecution& bg = BackgroundExecution::shared();
    const uint64_t installs = bg.keepAliveInstallations();

    // Will resign active with network: the real handler and one forced
    // refresh inside a background task; no result comes, so it ends after
    // the pause and the 5 s wait.
    Application::shared().driveState(Application::STATE_INACTIVE);
    EXPECT_EQ(bg.keepAliveTimeout(), 601);
    EXPECT_EQ(bg.keepAliveInstallations(), installs + 1);
    EXPECT_EQ(lines("DEBUG|Valid TlcEndpoint RegStatus: 2"), 1);
    EXPECT_EQ(lines("DEBUG|Real keep alive timeout installed: YES"), 1);
    EXPECT_EQ(lines("DEBUG|Forcing refresh"), 1);
    ASSERT_TRUE(refreshDone(1));
    EXPECT_GE(vclock.now.load(), 5100u);
    EXPECT_LE(vclock.now.load(), 5350u);
    EXPECT_EQ(wrapper->backgroundTask(), BackgroundExecution::kInvalidTask);
    EXPECT_EQ(lines("WARN |Keep Alive Handler: registration notification not received before timeout expiration"), 1);
    EXPECT_EQ(idleStatus, std::vector<std::string>{"true"});

    // Did enter background right after: the handler again, no second refresh.
    Application::shared().driveState(Application::STATE_BACKGROUND);
    EXPECT_EQ(bg.keepAliveInstallations(), installs + 2);
    EXPECT_EQ(lines("DEBUG|Forcing refresh"), 1);
    EXPECT_EQ(lines("INFO |Processing UIApplicationDidEnterBackgroundNotification"), 1);

    // 601 s on: the handler forces a registration; a refresh with unchanged
    // status ends the wait at the first poll and is not kept as the detail.
    handler->status = EndpointHandler::STATUS_REGISTERED;
    vclock.now = 0;
    vclock.onSleep = [&](uint32_t now) {
        if (now >= 350) wrapper->triggerRegistrationStatusWithEventDetail(5);
    };
    loop.runFor(600999);
    EXPECT_EQ(lines("Keep Alive Handler: forcing registration"), 1);
    loop.runFor(1);
    EXPECT_EQ(lines("Keep Alive Handler: forcing registration"), 2);
    EXPECT_EQ(lines("INFO |Keep Alive Handler: registration notification received"), 1);
    EXPECT_EQ(vclock.now.load(), 350u);
    EXPECT_EQ(wrapper->lastEndpointEventDetail(), 0);

    // A seizure: every keep-alive skips until another detail arrives; a
    // refresh (5) does not count as another.
    vclock.onSleep = nullptr;
    wrapper->triggerRegistrationStatusWithEventDetail(2);
    loop.runFor(601000);
    wrapper->triggerRegistrationStatusWithEventDetail(5);
    loop.runFor(601000);
    EXPECT_EQ(lines("INFO |Skipping registration, seized detected"), 2);
    EXPECT_EQ(lines("Keep Alive Handler: entering wait loop"), 2);
    wrapper->triggerRegistrationStatusWithEventDetail(1);
    vclock.onSleep = [&](uint32_t) { wrapper->triggerRegistrationStatusWithEventDetail(1); };
    loop.runFor(601000);
    EXPECT_EQ(lines("INFO |Skipping registration, seized detected"), 2);
    EXPECT_EQ(lines("Keep Alive Handler: entering wait loop"), 3);

    // Did become active: idle status false and the empty handler, which
    // forces nothing even in the background.
    idleStatus.clear();
    Application::shared().driveState(Application::STATE_ACTIVE);
    EXPECT_EQ(idleStatus, std::vector<std::string>{"false"});
    EXPECT_EQ(lines("DEBUG|Empty keep alive timeout installed: YES"), 1);
    EXPECT_EQ(bg.keepAliveTimeout(), 601);
    loop.runFor(601000);
    EXPECT_EQ(lines("Keep Alive Handler: forcing registration"), 5);
}

TEST_F(KeepAlive, TheBackgroundTaskExpiresWhileTheRefreshWaits) {
    vclock.hold(true);
    Application::shared().driveState(Application::STATE_INACTIVE);
    ASSERT_EQ(BackgroundExecution::shared().openBackgroundTasks(), 1u);
    ASSERT_NE(wrapper->backgroundTask(), BackgroundExecution::kInvalidTask);
    BackgroundExecution::shared().expireBackgroundTasks();
    loop.runUntilIdle();
    EXPECT_EQ(BackgroundExecution::shared().openBackgroundTasks(), 0u);
    EXPECT_EQ(wrapper->backgroundTask(), BackgroundExecution::kInvalidTask);
    // The refresh still ends; its own end finds the task gone.
    vclock.hold(false);
    EXPECT_TRUE(refreshDone(1));
}

TEST_F(KeepAlive, NothingIsInstalledWithoutAUsableRegistration) {
    struct Case {
        int32_t status;
        bool registrar;
        bool network;
        bool installs;
        bool forces;
        const char* line;
    };
    const std::vector<Case> cases = {
        {EndpointHandler::STATUS_UNREGISTERED, false, true, false, false, "DEBUG|Invalid TlcEndpoint RegStatus: 4"},
        {EndpointHandler::STATUS_UNREGISTERED, true, true, true, true, "DEBUG|Valid TlcEndpoint RegStatus: 4"},
        {EndpointHandler::STATUS_REGISTERING, false, true, true, true, "DEBUG|Valid TlcEndpoint RegStatus: 1"},
        {EndpointHandler::STATUS_REGISTERED, true, false, true, false,
         "DEBUG|Skipping forced refresh, network not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        log.appender().clear();
        handler->status = c.status;
        handler->setRegistrar(c.registrar);
        network = c.network;
        const uint64_t installs = BackgroundExecution::shared().keepAliveInstallations();
        Application::shared().driveState(Application::STATE_INACTIVE);
        EXPECT_EQ(lines(c.line), 1);
        EXPECT_EQ(BackgroundExecution::shared().keepAliveInstallations(), installs + (c.installs ? 1 : 0));
        EXPECT_EQ(lines("DEBUG|Forcing refresh"), c.forces ? 1 : 0);
        if (c.forces) {
            EXPECT_TRUE(refreshDone(1));
        }
        Application::shared().driveState(Application::STATE_ACTIVE);
    }
}

TEST_F(KeepAlive, UnregisteringStopsObservingAndInstallsTheEmptyHandler) {
    handler->getApplicationStateWrapper()->unregisterCallbacks();
    EXPECT_FALSE(wrapper->isRegistered());
    EXPECT_EQ(lines("DEBUG|(unregisterBackgroundCallbacks) Empty keep alive timeout installed: YES"), 1);
    EXPECT_EQ(lines("DEBUG|Unregistering from UIApplicationDidEnterBackgroundNotification"), 1);
    Application::shared().driveState(Application::STATE_BACKGROUND);
    EXPECT_EQ(lines("Processing"), 0);
    loop.runFor(601000);
    EXPECT_EQ(lines("Keep Alive Handler"), 0);
    // Missing notification or name.
    wrapper->applicationNotificationHandler(nullptr);
    Notification unnamed;
    wrapper->applicationNotificationHandler(&unnamed);
    EXPECT_EQ(lines("WARN |Missing notification name"), 1);
}
