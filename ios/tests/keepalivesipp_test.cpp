// The keep-alive wrapper of a real SIP endpoint handler registered at sipp
// as the registrar: the forced refresh of an application going inactive
// sends a REGISTER that sipp answers, and the wrapper sees the result.
#include <gtest/gtest.h>

#include <future>

#include "base/threads/UniThread.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "engine/core/ApplicationStateEndpointHandlerWrapper.h"
#include "engine/calls/EndpointHandlerSIP.h"
#include "engine/config/VorlixCfg.h"
#include "engine/tests/support/HandlerRig.h"
#include "ios/devices/iOSApplicationStateEndpointHandlerWrapper.h"
#include "ios/devices/iOSPlatformFactory.h"
#include "ios/platform/Application.h"
#include "ios/platform/BackgroundExecution.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/Reachability.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipRegistrar.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

// Derives from the real SIP handler and replaces only provisioning, so registration runs the
// normal SIP path against the loopback registrar set up below.
class SIPHandler : public EndpointHandlerSIP {
public:
    using EndpointHandlerSIP::EndpointHandlerSIP;

protected:
    // Provisioning returns 0 whatever the argument, so init works from the configuration the rig
    // built.
    uint64_t provision(bool) override { return 0; }
};

// Builds one scenario step that waits up to 20000 ms for a REGISTER; given checks, they go in an
// action block inside the recv element, otherwise the element stays empty.
std::string recvRegister(const std::string& checks = "") {
    return "  <recv request=\"REGISTER\" timeout=\"20000\">\n" +
           (checks.empty() ? "" : "    <action>\n" + checks + "    </action>\n") + "  </recv>\n";
}

}  // namespace

TEST(KeepAliveSipp, ForcedRefreshRegistersAgainAtTheRegistrar) {
    // Without the sipp binary there is no registrar to answer, so the test is skipped rather than
    // failed.
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    LogCapture log("vorlios.iOSApplicationStateEndpointHandlerWrapper");
    MainLoop loop;
    MainLoop::setMain(&loop);
    // The registrar is on loopback: the product runs there.
    Reachability::setEnvironment(true, false);

    // Two free ports: sipp listens on the first; the second, taken with true, is the handler's
    // local end, and useLoopbackRegistrar puts both into the configuration.
    const int sippPort = freeSipPort();
    const int local = freeSipPort(true);
    auto rig = std::make_unique<HandlerRig>(
        "", [&](VorlixCfgParams& p) { useLoopbackRegistrar(p, local, sippPort); });
    iOSPlatformFactory::install();
    UniRef<SIPHandler> handler(new SIPHandler(&rig->core()));
    auto* wrapper =
        dynamic_cast<iOSApplicationStateEndpointHandlerWrapper*>(handler->getApplicationStateWrapper()->getObserver());
    ASSERT_NE(wrapper, nullptr);

    // The first registration, the forced refresh, the removal at the end.
    const std::string ok = reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n");
    // Three REGISTERs must arrive in this order; the third must carry Expires: 0, checked under
    // the z1 label given to scenario, before its plain 200 OK.
    const std::string body = recvRegister() + ok + recvRegister() + ok + recvRegister(check("Expires: 0", "z1")) +
                             reply("200 OK");
    tls_test::TempDir dir;
    const std::string path = dir.file("registrar.xml");
    tls_test::writeFile(path, scenario(body, "z1"));
    int exitCode = -1;
    // The outer timeout of 40 s bounds the process beyond sipp's own 30 s; -m 1 ends after one
    // call, and -timeout_error makes a timeout a failure, so exitCode shows it.
    const std::vector<std::string> args{"timeout", "40", "sipp", "-sf", path, "-t", "u1", "-i", "127.0.0.1", "-p",
                                        std::to_string(sippPort), "-m", "1", "-nostdin", "-timeout", "30s",
                                        "-timeout_error", "-deadcall_wait", "0", "-trace_err", "-error_file",
                                        dir.file("errors.log")};
    // sipp runs on its own thread while the handler is driven here; its output and error file come
    // back through sipp.get().
    auto sipp = std::async(std::launch::async, [&] {
        return tls_test::runCommand(args, &exitCode) + tls_test::readFile(dir.file("errors.log"));
    });
    // Gives sipp 300 ms to bind its port before init sends the first REGISTER.
    UniThread::sleepMillis(300);
    ASSERT_TRUE(handler->init());
    ASSERT_TRUE(rig->waitStatus("3:0:1")) << ::testing::PrintToString(rig->statusEvents());
    EXPECT_TRUE(wrapper->isRegistered());

    Application::shared().driveState(Application::STATE_INACTIVE);
    EXPECT_TRUE(log.appender().contains("DEBUG|Forcing refresh"));
    // Polls for up to 15000 ms; each poll runs the main loop for 10 ms so the refresh's posted
    // work and its task's end can happen, and stops once the wait loop has completed and no
    // background task is open.
    EXPECT_TRUE(waitFor(
        [&] {
            loop.runFor(10);
            return log.appender().contains("Keep Alive Handler: wait loop completed") &&
                   BackgroundExecution::shared().openBackgroundTasks() == 0;
        },
        15000));
    EXPECT_TRUE(log.appender().contains("INFO |Keep Alive Handler: registration notification received"));
    // A further status string must follow, the one the refresh's 200 OK produces.
    EXPECT_TRUE(rig->waitStatus("3:5:1")) << ::testing::PrintToString(rig->statusEvents());
    Application::shared().driveState(Application::STATE_ACTIVE);

    // uninit sends the Expires: 0 REGISTER that completes sipp's one call; sipp.get() comes after
    // it, since before it sipp would run into its timeout.
    handler->uninit();
    const std::string out = sipp.get();
    EXPECT_EQ(exitCode, 0) << out;
    // The handler is released before the rig whose core it was built on.
    handler.reset();
    rig.reset();
    iOSPlatformFactory::uninstall();
    BackgroundExecution::shared().clearKeepAliveTimeout();
    Reachability::setEnvironment(false, false);
    loop.runUntilIdle();
    MainLoop::setMain(nullptr);
}
