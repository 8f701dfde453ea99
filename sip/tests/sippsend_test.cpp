// sipp as the server our requests go to: a 1400-byte INVITE to a UDP
// destination reaches it over TCP (the mandatory switch) and stays on UDP
// when the Request-URI says transport=udp, when TCP is off here and when
// the server's NAPTR records offer no TCP, the log saying which; sipp
// checks the Via and Contact forms, answers 486 and receives the
// transaction's ACK on the INVITE's transport.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "net/tests/support/dns_support.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

// Via and Contact are checked by sipp itself: a failed check fails the call.
// A large message on UDP goes out in compact form, hence both names.
std::string busyScenario(const char* transport) {
    return std::string(R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="busy">
  <recv request="INVITE" timeout="30000">
    <action>
      <ereg regexp="(Via|v): SIP/2.0/)") +
           transport + R"( 127\.0\.0\.1:[0-9]+;branch=z9hG4bK" search_in="msg" check_it="true" assign_to="v"/>
      <ereg regexp="(Contact|m): &lt;sip:tester@127\.0\.0\.1:[0-9]+&gt;" search_in="msg" check_it="true" assign_to="c"/>
    </action>
  </recv>
  <Reference variables="v,c"/>
  <send>
    <![CDATA[

SIP/2.0 486 Busy Here
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
  </send>
  <recv request="ACK" timeout="30000"/>
</scenario>
)";
}

class SippSend : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        if (!dnstest::Dnsmasq::available()) GTEST_SKIP() << "dnsmasq is not installed";
        config = loopbackConfig(freeSipPort(true));
        sippPort = freeSipPort(true);
        dns = std::make_unique<dnstest::Dnsmasq>(std::vector<std::string>{
            "--local=/example.test/", "--host-record=peer.example.test,127.0.0.1",
            "--srv-host=_sip._udp.big.example.test,peer.example.test," + std::to_string(sippPort),
            "--naptr-record=udponly.example.test,10,10,s,SIP+D2U,,_sip._udp.udponly.example.test",
            "--srv-host=_sip._udp.udponly.example.test,peer.example.test," + std::to_string(sippPort)});
        ASSERT_TRUE(dns->started());
        startManager();
    }
    void startManager() {
        if (manager) manager->stopSignaling();
        manager = std::make_unique<TestSIPManager>(nullptr, config);
        ASSERT_EQ(manager->openSignalingSockets(), 0);
        manager->getDNSClient()->setServerIP(kLoopback);
        manager->getDNSClient()->setServerPort(dns->port());
    }
    void TearDown() override {
        if (manager) manager->stopSignaling();
    }

    // Runs the scenario in sipp while our large INVITE goes to uri; sipp's
    // exit code and output.
    std::string busyCall(const char* sippTransport, const char* viaTransport, const std::string& uri, int* exitCode) {
        const std::string file = dir.file(std::string("busy-") + viaTransport + ".xml");
        tls_test::writeFile(file, busyScenario(viaTransport));
        auto peer = std::async(std::launch::async, [&] {
            return tls_test::runCommand({"timeout", "45", "sipp", "-sf", file, "-t", sippTransport, "-i", "127.0.0.1",
                                         "-p", std::to_string(sippPort), "-m", "1", "-nostdin", "-timeout", "40s",
                                         "-timeout_error", "-trace_err", "-error_file", dir.file("errors.log")},
                                        exitCode);
        });
        const std::string padding(1400, 'x');
        // A refused TCP connection would send the INVITE over UDP instead:
        // wait until sipp listens. Over UDP the INVITE transaction's own
        // retransmissions would cover a late start anyway.
        EXPECT_TRUE(waitFor([&] { return isPortHeld(sippPort, std::string(sippTransport) == "t1"); }, 20000));
        bool sent = false;
        for (int attempt = 0; attempt < 40 && !sent; ++attempt) {
            UniRef<SIPRequest> invite = manager->newRequest(SIPMethodMask::INVITE, 0, "UDP");
            invite->setRequestURI(URI(uri.c_str(), "sip"));
            invite->setBody(UniBody("text/plain", UniStr(padding.c_str())));
            sent = manager->sendRequest(invite.get()) >= 0;
            if (!sent) UniThread::sleepMillis(250);
        }
        EXPECT_TRUE(sent);
        EXPECT_TRUE(manager->responses.waitFor(1, std::chrono::milliseconds(40000)));
        return peer.get() + tls_test::readFile(dir.file("errors.log"));
    }

    tls_test::TempDir dir;
    TlcEpConfig config;
    int sippPort = 0;
    std::unique_ptr<dnstest::Dnsmasq> dns;
    std::unique_ptr<TestSIPManager> manager;
};

TEST_F(SippSend, LargeInviteMovesToTcp) {
    LogCapture log("dudarodezozer.SIPManager");
    int exitCode = -1;
    const std::string out = busyCall("t1", "TCP", "sip:bob@big.example.test", &exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_EQ(manager->responses.all().front(), "486:INVITE");
    EXPECT_TRUE(log.appender().contains("bytes long. Switching from UDP to TCP"));
}

// The message stays whole on UDP: shrunk to its compact form.
TEST_F(SippSend, LargeInviteStaysOnUdpWhenTheServerOffersNoTcp) {
    LogCapture log("dudarodezozer.SIPManager");
    int exitCode = -1;
    const std::string out = busyCall("u1", "UDP", "sip:bob@udponly.example.test", &exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_EQ(manager->responses.all().front(), "486:INVITE");
    EXPECT_TRUE(log.appender().contains("bytes long. Staying on UDP: the server's NAPTR records offer no TCP."));
}

TEST_F(SippSend, LargeInviteStaysOnUdpWhenTcpIsOff) {
    config.useTCP = false;
    startManager();
    LogCapture log("dudarodezozer.SIPManager");
    int exitCode = -1;
    const std::string out = busyCall("u1", "UDP", "sip:bob@127.0.0.1:" + std::to_string(sippPort), &exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_EQ(manager->responses.all().front(), "486:INVITE");
    EXPECT_TRUE(log.appender().contains("bytes long. Staying on UDP: TCP is disabled."));
}

TEST_F(SippSend, LargeInviteStaysOnUdpWhenTheUriSaysSo) {
    int exitCode = -1;
    const std::string out =
        busyCall("u1", "UDP", "sip:bob@127.0.0.1:" + std::to_string(sippPort) + ";transport=udp", &exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    EXPECT_EQ(manager->responses.all().front(), "486:INVITE");
}

}  // namespace
