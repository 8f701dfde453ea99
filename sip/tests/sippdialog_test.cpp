// sipp as the server of our dialogs over UDP and TCP: its 200 carries two
// Record-Route entries; the ACK, a re-INVITE and the BYE must come back
// with the routes reversed (loose routing), or to the first route with the
// rest and the target in Route (strict routing), with the next CSeq, both
// tags and the remote's epid. sipp checks each with <ereg>.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "base/tests/support/Wait.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sdp/SDPDescSession.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

// The RFC's T1: a quicker one resends the INVITE before a slow (sanitizer)
// run's 200 is back, and each 200 sipp sends again is acknowledged again.
constexpr int kT1 = 500;

const char* kOffer =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

// The server's side. {LR} is ";lr" (loose) or empty (strict first route);
// {REQ} and {ROUTE} are what every in-dialog request must show. A 200 sent
// again brings its ACK again (a new one, so not a retransmission to sipp).
const char* kScenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="dialog routes">
  <recv request="INVITE" timeout="20000"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number];epid=sippep
[last_Call-ID:]
[last_CSeq:]
Record-Route: <sip:p2.example.test;lr>
Record-Route: <sip:[local_ip]:[local_port];transport=[transport]{LR}>
Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
]]></send>
  <recv request="ACK" timeout="10000">
    <action>
      <ereg regexp="^ACK {REQ}" search_in="msg" check_it="true" assign_to="a1"/>
      <ereg regexp="{ROUTE}" search_in="hdr" header="Route:" check_it="true" assign_to="a2"/>
      <ereg regexp="^ *1 ACK" search_in="hdr" header="CSeq:" check_it="true" assign_to="a3"/>
    </action>
  </recv>
  <recv request="ACK" optional="true"/>
  <recv request="INVITE" timeout="10000">
    <action>
      <ereg regexp="^INVITE {REQ}" search_in="msg" check_it="true" assign_to="r1"/>
      <ereg regexp="{ROUTE}" search_in="hdr" header="Route:" check_it="true" assign_to="r2"/>
      <ereg regexp="^ *2 INVITE" search_in="hdr" header="CSeq:" check_it="true" assign_to="r3"/>
      <ereg regexp="tag=[0-9]+SIPpTag01[0-9]+" search_in="hdr" header="To:" check_it="true" assign_to="r4"/>
      <ereg regexp="epid=sippep" search_in="hdr" header="To:" check_it="true" assign_to="r5"/>
      <ereg regexp="tag=" search_in="hdr" header="From:" check_it="true" assign_to="r6"/>
    </action>
  </recv>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=user1 53655765 2353687638 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
]]></send>
  <recv request="ACK" timeout="10000">
    <action>
      <ereg regexp="^ *2 ACK" search_in="hdr" header="CSeq:" check_it="true" assign_to="k1"/>
    </action>
  </recv>
  <recv request="ACK" optional="true"/>
  <recv request="BYE" timeout="10000">
    <action>
      <ereg regexp="^BYE {REQ}" search_in="msg" check_it="true" assign_to="b1"/>
      <ereg regexp="{ROUTE}" search_in="hdr" header="Route:" check_it="true" assign_to="b2"/>
      <ereg regexp="^ *3 BYE" search_in="hdr" header="CSeq:" check_it="true" assign_to="b3"/>
      <ereg regexp="epid=sippep" search_in="hdr" header="To:" check_it="true" assign_to="b4"/>
    </action>
  </recv>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <Reference variables="a1,a2,a3,r1,r2,r3,r4,r5,r6,k1,b1,b2,b3,b4"/>
</scenario>
)";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class SippDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        config = loopbackConfig(freeSipPort());
        endpoint = std::make_unique<SipTestEndpoint>(fastTiming(kT1));
        ASSERT_EQ(endpoint->initialize(0, config), 0);
        manager = endpoint->manager();
        manager->uacDialogs = true;
        manager->ackAndBye = false;
    }
    void TearDown() override {
        if (endpoint) endpoint->uninitialize();
    }

    // One call through the scenario; sipp's output when it failed.
    void runCall(const char* transport, bool loose) {
        SCOPED_TRACE(std::string(transport) + (loose ? " loose" : " strict"));
        const int sippPort = freeSipPort();
        const std::string lower = transport == std::string("UDP") ? "udp" : "tcp";
        const std::string target = "sip:sipp@127\\.0\\.0\\.1:" + std::to_string(sippPort) + ";transport=" + transport;
        const std::string self = "sip:127\\.0\\.0\\.1:" + std::to_string(sippPort) + ";transport=" + transport;
        std::string xml = replaceAll(kScenario, "{LR}", loose ? ";lr" : "");
        // Loose: the request goes to the target, Route is the Record-Route
        // reversed. Strict: to the first route, then the rest and target.
        xml = replaceAll(xml, "{REQ}", loose ? target : self);
        xml = replaceAll(xml, "{ROUTE}",
                         loose ? "^ *&lt;" + self + ";lr&gt;, ?&lt;sip:p2\\.example\\.test;lr&gt;$"
                               : "^ *&lt;sip:p2\\.example\\.test;lr&gt;, ?&lt;" + target + "&gt;$");
        const std::string path = dir.file("dialog.xml");
        tls_test::writeFile(path, xml);
        int exitCode = -1;
        auto peer = std::async(std::launch::async, [&] {
            std::vector<std::string> a{"timeout", "60", "sipp", "-sf", path, "-t", lower == "udp" ? "u1" : "t1",
                                       "-i", "127.0.0.1", "-p", std::to_string(sippPort), "-mp",
                                       std::to_string(freeSipPort()), "-m", "1", "-nostdin", "-timeout", "40s",
                                       "-timeout_error", "-trace_err", "-error_file", dir.file("errors.log")};
            const std::string out = tls_test::runCommand(a, &exitCode);
            return out + tls_test::readFile(dir.file("errors.log"));
        });
        // Our INVITE, again until sipp listens.
        const size_t dialogs = manager->lastDialog.count();
        for (int attempt = 0; attempt < 8 && manager->lastDialog.count() == dialogs; ++attempt) {
            UniRef<SIPRequest> invite = manager->newRequest(SIPMethodMask::INVITE, sippPort, transport);
            invite->setRequestURI(URI(("sip:service@127.0.0.1:" + std::to_string(sippPort) + ";transport=" + lower).c_str(), "sip"));
            UniRef<SDPDescSession> offer(new SDPDescSession(kOffer));
            invite->setSDP(offer.get());
            manager->sendRequest(invite.get());
            manager->lastDialog.waitFor(dialogs + 1, std::chrono::milliseconds(3000));
        }
        if (manager->lastDialog.count() == dialogs) {
            ADD_FAILURE() << "no dialog; sipp said:\n" << peer.get();
            return;
        }
        UniRef<SIPDialog> d = manager->lastDialog.all()[dialogs];
        ASSERT_TRUE(waitFor([&] { return d->isAckDone(); }));
        EXPECT_EQ(d->getRouteSet().getCount(), 2);

        const size_t oks = manager->responses.count();
        UniRef<SIPRequest> reinvite(new SIPRequest(manager, SIPMethodMask::INVITE, URI()));
        UniRef<SDPDescSession> offer(new SDPDescSession(kOffer));
        reinvite->setSDP(offer.get());
        d->setLastInvite(reinvite.get());
        // The 200 reaches the test before the dialog has sent its ACK: wait
        // for that ACK, or the BYE could overtake it.
        d->setAckDone(false);
        EXPECT_EQ(d->sendRequest(reinvite.get()), 1);
        ASSERT_TRUE(manager->responses.waitFor(oks + 1, std::chrono::milliseconds(10000)))
            << "sipp said:\n" << peer.get();
        EXPECT_EQ(manager->responses.all()[oks], "200:INVITE");
        ASSERT_TRUE(waitFor([&] { return d->isAckDone(); }));
        EXPECT_EQ(d->getLocalCSeq(), 2);

        d->terminate(SIPDialog::BYE_SEND, 0);
        ASSERT_TRUE(manager->responses.waitFor(oks + 2, std::chrono::milliseconds(10000)))
            << "sipp said:\n" << peer.get();
        EXPECT_EQ(manager->responses.all()[oks + 1], "200:BYE");
        const std::string out = peer.get();
        EXPECT_EQ(exitCode, 0) << out;
    }

    tls_test::TempDir dir;
    TlcEpConfig config;
    std::unique_ptr<SipTestEndpoint> endpoint;
    TestSIPManager* manager = nullptr;
};

TEST_F(SippDialogs, LooseRoutesOverUdpAndTcp) {
    runCall("UDP", true);
    runCall("TCP", true);
}

TEST_F(SippDialogs, StrictFirstRouteOverUdpAndTcp) {
    runCall("UDP", false);
    runCall("TCP", false);
}

}  // namespace
