// vorlixd as a program: started, driven and stopped by the test.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/tests/support/TempDir.h"
#include "base/tests/support/TestPorts.h"
#include "base/tests/support/Wait.h"
#include "engine/tests/support/ApiClient.h"
#include "engine/tests/support/ChildProcess.h"
#include "engine/tests/support/SippUas.h"
#include "engine/tests/support/VorlixdEngine.h"
#include "engine/tests/support/VorlixdOutput.h"
#include "engine/vorlixd/ConsoleApplication.h"
#include "engine/vorlixd/VorlixDaemon.h"
#include "net/tests/support/sipp_support.h"
#include "sip/tests/support/SipRegistrar.h"
#include "sip/tests/support/SipStack.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class Daemon {
public:
    // withStderr false: the output is standard output alone.
    bool start(std::vector<std::string> args, const std::vector<std::string>& env = {}, bool withStderr = false) {
        std::vector<std::string> full = {"sh", "-c", withStderr ? "exec \"$0\" \"$@\"" : "exec \"$0\" \"$@\" 2>/dev/null",
                                         "env"};
        full.insert(full.end(), env.begin(), env.end());
        full.push_back(VORLIXD_PATH);
        const std::vector<std::string> rtp = rtpPortsOption();
        full.insert(full.end(), rtp.begin(), rtp.end());
        full.insert(full.end(), args.begin(), args.end());
        return child.start(full);
    }
    bool waitInit() { return child.waitOutput("\"notification\":\"initCompleted\"", 30000); }
    // The first endpoint notification reports the endpoint uninitialised
    // (status 6); without a registrar, status 1 follows once it listens.
    bool waitSipListening() { return child.waitOutput("\"op\":\"onEndpointEvent\",\"status\":1,", 30000); }
    ChildProcess child;
};

TEST(Vorlixd, StopsCleanlyOnSigintAndSigtermWithExitZero) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir dir;
        Daemon d;
        ASSERT_TRUE(d.start({"--root", dir / "root", "--sip-port", std::to_string(tls_test::freePort())}));
        ASSERT_TRUE(d.waitInit()) << d.child.output();
        d.child.signal(sig);
        EXPECT_EQ(d.child.wait(30000), 0) << d.child.output();
        // Every line the program printed is one notification object.
        std::istringstream lines(d.child.output());
        for (std::string l; std::getline(lines, l);)
            EXPECT_EQ(l.rfind("{\"notification\":\"", 0), 0u) << l;
        EXPECT_EQ(notificationField(d.child.output(), "initCompleted", "mask"), "0000000000000000");
    }
}

TEST(Vorlixd, FirstUseWritesDefaultsAndOptionsChangeOnlyTheirKeys) {
    TempDir dir;
    const std::string root = dir / "root";
    const int port = tls_test::freePort();
    {
        Daemon d;
        ASSERT_TRUE(d.start({"--root", root, "--sip-port", std::to_string(port)}));
        ASSERT_TRUE(d.waitInit()) << d.child.output();
        d.child.signal(SIGTERM);
        ASSERT_EQ(d.child.wait(30000), 0);
    }
    const std::string product = root + "/product.ini";
    EXPECT_EQ(modeOf(product), 0600u);
    for (const char* line : {"broadcastMode = 0\n", "localAddresses = loopback\n", "codecClasses = 0x6006\n",
                             "videoFormats = 0x1fff\n", "testCameraFormats = 1280x720 I420 33333333\n"})
        EXPECT_NE(slurp(product).find(line), std::string::npos) << line;

    // The user configuration lies in the engine's configuration folder.
    std::string cfg;
    for (const char* candidate : {"/Library/Vorlix/Vorlix.ini", "/Library/Preferences/Vorlix.ini"})
        if (modeOf(root + candidate)) cfg = root + candidate;
    if (cfg.empty()) {
        const std::string found = tls_test::runCommand({"find", root, "-name", "Vorlix.ini"});
        cfg = found.substr(0, found.find('\n'));
    }
    ASSERT_FALSE(cfg.empty());
    EXPECT_EQ(modeOf(cfg), 0600u);
    const std::string first = slurp(cfg);
    const auto [rtpLow, rtpHigh] = vorlix_test::engineRtpPorts();
    for (const std::string& line : std::vector<std::string>{"[VORLIX]", "curSIP_alias = vorlixd", "curSIP_localport = " + std::to_string(port),
                                   "curRTPportLow = " + std::to_string(rtpLow), "curRTPportHigh = " + std::to_string(rtpHigh),
                                   "micDevice = Sine Microphone", "speakerDevice = WAV Speaker", "cameraDevice = -"})
        EXPECT_NE(first.find(line), std::string::npos) << line << "\n" << first;

    // A second start keeps what the user changed and takes the options.
    ASSERT_TRUE(VorlixDaemon::updateKeys(cfg, "VORLIX", {{"curSIP_alias", "alice"}}));
    const int port2 = tls_test::freePort();
    {
        Daemon d;
        ASSERT_TRUE(d.start({"--root", root, "--sip-port", std::to_string(port2), "--autoanswer", "--quiet"}));
        ASSERT_TRUE(d.waitInit()) << d.child.output();
        d.child.signal(SIGINT);
        ASSERT_EQ(d.child.wait(30000), 0);
        EXPECT_EQ(d.child.output().find("micMutedNotification"), std::string::npos) << "quiet prints calls only";
    }
    const std::string second = slurp(cfg);
    EXPECT_NE(second.find("curSIP_alias = alice"), std::string::npos) << second;
    EXPECT_NE(second.find("curSIP_localport = " + std::to_string(port2)), std::string::npos) << second;
    EXPECT_NE(second.find("autoanswer = 1"), std::string::npos) << second;
}

TEST(Vorlixd, WithoutRootRunsInAFreshPrivateFolder) {
    TempDir dir;
    Daemon d;
    ASSERT_TRUE(d.start({"--sip-port", std::to_string(tls_test::freePort())},
                        {"-u", "XDG_RUNTIME_DIR", "TMPDIR=" + dir.str()}));
    ASSERT_TRUE(d.waitInit()) << d.child.output();
    const std::string root = notificationField(d.child.output(), "initCompleted", "root");
    EXPECT_EQ(root.rfind(dir / "vorlixd-", 0), 0u) << root;
    EXPECT_EQ(modeOf(root), 0700u);
    d.child.signal(SIGTERM);
    EXPECT_EQ(d.child.wait(30000), 0);
}

TEST(Vorlixd, BroadcastModeServesTheLocalApiWithTheInstallToken) {
    TempDir dir;
    Daemon d;
    ASSERT_TRUE(d.start({"--root", dir / "root", "--mode", "broadcast", "--http-port", "0", "--sip-port",
                         std::to_string(tls_test::freePort())}));
    ASSERT_TRUE(d.child.waitOutput("httpApiNotification", 30000)) << d.child.output();
    const std::string out = d.child.output();
    EXPECT_EQ(notificationField(out, "httpApiNotification", "running"), "true");
    const int port = std::atoi(notificationField(out, "httpApiNotification", "port").c_str());
    const std::string tokenFile = notificationField(out, "httpApiNotification", "tokenFile");
    ASSERT_GT(port, 0);
    EXPECT_EQ(modeOf(tokenFile), 0600u);
    const std::string token = readToken(tokenFile);
    EXPECT_TRUE(curlGet(port, "/status?cmd=listCalls", token).has("callsCount=0"));
    EXPECT_EQ(curlGet(port, "/status?cmd=listCalls", "").status, 401);
    d.child.signal(SIGTERM);
    EXPECT_EQ(d.child.wait(30000), 0) << d.child.output();
}

// A dial string whose URI names its transport, sent to the local API as one
// unencoded query value: TLS asked with TLS on gives a TLS connection for
// the INVITE; TLS asked with TLS off, or a transport the engine does not
// speak, ends the call with the sending error, and nothing goes out in
// plain text over TCP or UDP in its place.
TEST(Vorlixd, ADialStringsTransportIsHonouredOrTheCallRefused) {
    const struct {
        const char* what;
        bool tlsOn;
        const char* transport;
        const char* refusal;  // the sending error; null when TLS is expected
    } cases[] = {
        {"TLS asked, TLS on", true, "tls", nullptr},
        {"TLS asked, TLS off", false, "tls", "Cannot resolve destinations for URI \"127.0.0.1\" (TLS is disabled)."},
        {"SCTP asked", true, "sctp", "Cannot resolve destinations for URI \"127.0.0.1\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string root = dir / "root";
        const std::string cfg = root + "/Library/Vorlix/cfg/Vorlix.ini";
        ASSERT_FALSE(VorlixDaemon::prepareRoot(root + "/Library/Vorlix/cfg").empty());
        ASSERT_TRUE(VorlixDaemon::updateKeys(
            cfg, "VORLIX",
            {{"curSIP_alias", "a@127.0.0.1"}, {"curUseH323", "0"}, {"curSIP_useUDP", "1"}, {"curSIP_useTCP", "1"},
             {"curSIP_useTLS", c.tlsOn ? "1" : "0"}, {"micDevice", "Sine Microphone"},
             {"speakerDevice", "WAV Speaker"}, {"cameraDevice", "-"}}));
        // The far end's port, TCP and UDP, where anything sent is seen.
        int port = 0;
        const int tcp = tls_test::listenLoopback(port);
        ASSERT_GE(tcp, 0);
        const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);

        const std::string log = dir / "engine.log";
        Daemon d;
        ASSERT_TRUE(d.start({"--root", root, "--mode", "broadcast", "--http-port", "0", "--sip-port",
                             std::to_string(vorlix_test::reservePorts(2)), "--quiet", "--log", log, "--log-level",
                             "DEBUG"}));
        ASSERT_TRUE(d.child.waitOutput("httpApiNotification", 30000)) << d.child.output();
        ASSERT_TRUE(d.waitSipListening()) << d.child.output();
        const std::string out = d.child.output();
        const int api = std::atoi(notificationField(out, "httpApiNotification", "port").c_str());
        const std::string token = readToken(notificationField(out, "httpApiNotification", "tokenFile"));
        const std::string dial = "sip:bob@127.0.0.1:" + std::to_string(port) + ";transport=" + c.transport;
        const HttpAnswer a = curlGet(api, "/status?cmd=makeCall&line=0&dialStr=" + dial, token);
        EXPECT_TRUE(a.has("res=OK")) << a.body;

        int conn = -1;
        if (!c.refusal) {
            conn = tls_test::acceptWithTimeout(tcp, 20000);
            ASSERT_GE(conn, 0) << tls_test::readFile(log);
            tls_test::setReceiveTimeout(conn, 10000);
            unsigned char first = 0;
            EXPECT_EQ(::recv(conn, &first, 1, 0), 1);
            EXPECT_EQ(first, 0x16) << "a TLS handshake record";
        } else {
            // Refused before anything was sent: the call ends by itself.
            EXPECT_TRUE(d.child.waitOutput("CALL_EVENT_STATE_TERMINATED", 20000)) << d.child.output();
            EXPECT_TRUE(waitFor([&] { return tls_test::readFile(log).find(c.refusal) != std::string::npos; }));
            conn = tls_test::acceptWithTimeout(tcp, 0);
            EXPECT_LT(conn, 0) << "a plain TCP connection";
            char datagram[2048];
            EXPECT_LT(::recv(udp, datagram, sizeof datagram, 0), 0) << "a UDP datagram";
        }
        if (conn >= 0) ::close(conn);
        ::close(tcp);
        ::close(udp);
        d.child.signal(SIGTERM);
        EXPECT_EQ(d.child.wait(30000), 0);
    }
}

// sipp places calls one after the other with no pause, each INVITE as soon
// as the last call's BYE was answered, into vorlixd answering on its one
// line: a call gives its line back as it ends, so none finds it busy.
TEST(Vorlixd, CallsInARowAllFindTheLineFree) {
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    constexpr int kCalls = 50;
    TempDir dir;
    const int port = vorlix_test::reservePorts(1);
    Daemon d;
    ASSERT_TRUE(d.start({"--root", dir / "root", "--sip-port", std::to_string(port), "--autoanswer", "--quiet"}));
    ASSERT_TRUE(d.waitSipListening()) << d.child.output();
    const std::string messages = dir / "messages.log";
    int exit = -1;
    const std::string out = tls_test::runCommand(
        {"timeout", "120", "sipp", "-sn", "uac", "127.0.0.1:" + std::to_string(port), "-i", "127.0.0.1", "-p",
         std::to_string(vorlix_test::reservePorts(1)), "-mp", std::to_string(vorlix_test::reservePorts(2)), "-r", "50",
         "-l", "1", "-d", "0", "-m", std::to_string(kCalls), "-nostdin", "-timeout", "110s", "-timeout_error",
         "-trace_msg", "-message_file", messages},
        &exit);
    const std::string log = tls_test::readFile(messages);
    // On failure, the busy answer with the calls before it.
    const size_t busy = log.find("SIP/2.0 486");
    const size_t from = busy == std::string::npos ? 0 : busy - std::min<size_t>(busy, 3000);
    EXPECT_EQ(busy, std::string::npos) << log.substr(from, 3600);
    EXPECT_EQ(exit, 0) << out;
    d.child.signal(SIGTERM);
    EXPECT_EQ(d.child.wait(30000), 0);
}

// sipp as a caller of vorlixd on port, one call; its messages go to the
// file and come back after sipp's output.
std::string sippCall(int port, std::vector<std::string> scenarioArgs, const std::string& messages, int* exit) {
    std::vector<std::string> a{"timeout", "60", "sipp"};
    a.insert(a.end(), scenarioArgs.begin(), scenarioArgs.end());
    for (const std::string& s :
         {"127.0.0.1:" + std::to_string(port), std::string("-i"), std::string("127.0.0.1"), std::string("-p"),
          std::to_string(vorlix_test::reservePorts(1)), std::string("-mp"), std::to_string(vorlix_test::reservePorts(2)),
          std::string("-m"), std::string("1"), std::string("-nostdin"), std::string("-timeout"), std::string("50s"),
          std::string("-timeout_error"), std::string("-trace_msg"), std::string("-message_file"), messages})
        a.push_back(s);
    const std::string out = tls_test::runCommand(a, exit);
    return out + tls_test::readFile(messages);
}

// Copies of an answered INVITE (same Call-ID, tags, CSeq and branch), one
// after the ACK and one after the call has ended, and an INVITE naming the
// ended dialog by its To tag: none is a new call, and the next real call
// finds the line free.
constexpr const char* kLateCopies = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="late INVITE copies">
  <send><![CDATA[

      INVITE sip:service@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-copy-[call_number]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]copy[call_number]
      To: service <sip:service@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: sip:sipp@[local_ip]:[local_port]
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="200" rrs="true"/>
  <send><![CDATA[

      ACK sip:service@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]copy[call_number]
      To: service <sip:service@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 1 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <send><![CDATA[

      INVITE sip:service@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-copy-[call_number]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]copy[call_number]
      To: service <sip:service@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: sip:sipp@[local_ip]:[local_port]
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="200" timeout="500" ontimeout="1"/>
  <label id="1"/>
  <send retrans="500"><![CDATA[

      BYE sip:service@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]copy[call_number]
      To: service <sip:service@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 2 BYE
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
  <pause milliseconds="300"/>
  <send><![CDATA[

      INVITE sip:service@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-copy-[call_number]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]copy[call_number]
      To: service <sip:service@[remote_ip]:[remote_port]>
      Call-ID: [call_id]
      CSeq: 1 INVITE
      Contact: sip:sipp@[local_ip]:[local_port]
      Max-Forwards: 70
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <pause milliseconds="1000"/>
  <send retrans="500"><![CDATA[

      INVITE sip:service@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-gone-[call_number]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]copy[call_number]
      To: service <sip:service@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 3 INVITE
      Contact: sip:sipp@[local_ip]:[local_port]
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="481"/>
  <send><![CDATA[

      ACK sip:service@[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-gone-[call_number]
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]copy[call_number]
      To: service <sip:service@[remote_ip]:[remote_port]>[peer_tag_param]
      Call-ID: [call_id]
      CSeq: 3 ACK
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="300"/>
</scenario>
)";

size_t countOf(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

TEST(Vorlixd, LateInviteCopiesStartNoSecondCall) {
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    TempDir dir;
    const int port = vorlix_test::reservePorts(1);
    Daemon d;
    ASSERT_TRUE(d.start({"--root", dir / "root", "--sip-port", std::to_string(port), "--autoanswer", "--quiet"}));
    ASSERT_TRUE(d.waitSipListening()) << d.child.output();
    const std::string scenario = dir / "copies.xml";
    {
        std::ofstream out(scenario);
        out << kLateCopies;
    }
    int exit = -1;
    const std::string copies = sippCall(port, {"-sf", scenario}, dir / "copies.log", &exit);
    EXPECT_EQ(exit, 0) << copies;
    const std::string next = sippCall(port, {"-sn", "uac"}, dir / "next.log", &exit);
    EXPECT_EQ(exit, 0) << next;
    EXPECT_EQ(next.find("SIP/2.0 486"), std::string::npos) << next;
    // The first call and the next one; a copy announced is a ghost call.
    ASSERT_TRUE(d.child.waitOutput("CALL_EVENT_STATE_TERMINATED", 10000, 2)) << d.child.output();
    EXPECT_EQ(countOf(d.child.output(), "CALL_EVENT_STATE_INCOMING"), 2u) << d.child.output();
    d.child.signal(SIGTERM);
    EXPECT_EQ(d.child.wait(30000), 0);
}

// An INVITE and its CANCEL (same branch) sent gapMs apart. Mostly the
// CANCEL is answered 200 and the INVITE 487, which is acknowledged; an
// engine quick to answer may have accepted the INVITE first (its 200 may
// even come while sipp pauses, and then again): that call is acknowledged
// and ended with a BYE. The answers are taken in any order.
std::string cancelAtOnce(int gapMs) {
    const std::string from = R"(
      From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]cx[call_number])";
    const std::string via = R"(
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-cx-[pid]-[call_number])";
    const std::string newVia = R"(
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch])";
    const std::string to = R"(
      To: service <sip:service@[remote_ip]:[remote_port]>)";
    auto request = [&](const std::string& method, const std::string& branchVia, const std::string& toLine,
                       const std::string& cseq, const std::string& more) {
        return "  <send><![CDATA[\n\n      " + method + " sip:service@[remote_ip]:[remote_port] SIP/2.0" + branchVia +
               from + toLine + "\n      Call-ID: [call_id]\n      Max-Forwards: 70\n      CSeq: " + cseq + more +
               "\n    ]]>\n  </send>\n";
    };
    const std::string offer = R"(
      Contact: sip:sipp@[local_ip]:[local_port]
      Content-Type: application/sdp
      Content-Length: [len]

      v=0
      o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
      s=-
      c=IN IP[media_ip_type] [media_ip]
      t=0 0
      m=audio [media_port] RTP/AVP 0
      a=rtpmap:0 PCMU/8000
)";
    const std::string empty = "\n      Content-Length: 0\n";
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"cancel at once\">\n" +
           request("INVITE", via, to, "1 INVITE", offer) +
           (gapMs > 0 ? "  <pause milliseconds=\"" + std::to_string(gapMs) + "\"/>\n" : std::string()) +
           request("CANCEL", via, to, "1 CANCEL", empty) +
           "  <label id=\"wait\"/>\n"
           "  <recv response=\"100\" optional=\"true\" next=\"wait\"/>\n"
           "  <recv response=\"180\" optional=\"true\" next=\"wait\"/>\n"
           "  <recv response=\"487\" optional=\"true\" next=\"cancelled\"/>\n"
           "  <recv response=\"200\" timeout=\"10000\">\n    <action>\n"
           "      <ereg regexp=\"INVITE\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"answered\"/>\n"
           "    </action>\n  </recv>\n"
           "  <nop test=\"answered\" next=\"answered\"/>\n"
           "  <nop next=\"wait\"/>\n"
           "  <label id=\"cancelled\"/>\n" +
           request("ACK", via, to + "[peer_tag_param]", "1 ACK", empty) +
           "  <nop next=\"end\"/>\n"
           "  <label id=\"answered\"/>\n" +
           request("ACK", newVia, to + "[peer_tag_param]", "1 ACK", empty) +
           request("BYE", newVia, to + "[peer_tag_param]", "2 BYE", empty) +
           "  <recv response=\"200\" timeout=\"10000\"/>\n"
           "  <label id=\"end\"/>\n"
           "</scenario>\n";
}

// A caller that gives up at once, before the call has its thread or its
// line: every round the next call is answered, and the call's states are
// changed on its own thread.
TEST(Vorlixd, AnInviteCancelledAtOnceLeavesTheLineFree) {
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    constexpr int kRounds = 20;
    TempDir dir;
    const int port = vorlix_test::reservePorts(1);
    Daemon d;
    ASSERT_TRUE(d.start({"--root", dir / "root", "--sip-port", std::to_string(port), "--autoanswer", "--quiet",
                         "--log", dir / "vorlixd.log"}));
    ASSERT_TRUE(d.waitSipListening()) << d.child.output();
    for (int gapMs : {0, 2}) {
        SCOPED_TRACE("gap " + std::to_string(gapMs) + " ms");
        const std::string scenario = dir / ("cancel" + std::to_string(gapMs) + ".xml");
        std::ofstream(scenario) << cancelAtOnce(gapMs);
        int ended = 0, cancelled = 0, answered = 0;
        std::string failures;
        for (int round = 0; round < kRounds; ++round) {
            int exit = -1;
            // sipp's 1 ms timer keeps the pause as short as asked; the
            // engine's 100 Trying may come before the CANCEL is out.
            const std::string cancel =
                sippCall(port, {"-sf", scenario, "-timer_resol", "1", "-default_behaviors", "all,-abortunexp"},
                         dir / "cancel.log", &exit);
            if (exit == 0) ++ended;
            else if (failures.empty()) failures = "cancel:\n" + cancel;
            if (cancel.find("SIP/2.0 487") != std::string::npos) ++cancelled;
            const std::string next = sippCall(port, {"-sn", "uac", "-d", "0"}, dir / "next.log", &exit);
            if (exit == 0) ++answered;
            else if (failures.empty()) failures = "next call:\n" + next;
        }
        EXPECT_EQ(ended, kRounds) << failures;
        // Most INVITEs are cancelled before the engine can answer them.
        EXPECT_GT(cancelled, 0);
        EXPECT_EQ(answered, kRounds) << "rounds answered: " << answered << " of " << kRounds << "\n" << failures;
    }
    d.child.signal(SIGTERM);
    EXPECT_EQ(d.child.wait(30000), 0);
    const std::string log = slurp(dir / "vorlixd.log");
    EXPECT_EQ(log.find("is not running in the call thread"), std::string::npos);
}

TEST(Vorlixd, BadOptionsExitWithTwoAndTheUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"}, {"--sip-port", "0"}, {"--sip-port", "5060x"}, {"--mode", "cloud"}, {"--tone", "3"}, {"--call"},
        {"--rtp-ports", "30000"}, {"--rtp-ports", "30000-30001"}, {"--rtp-ports", "30400-30000"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        Daemon d;
        ASSERT_TRUE(d.start(args, {}, true));
        EXPECT_EQ(d.child.wait(30000), 2);
        EXPECT_NE(d.child.output().find("usage: vorlixd"), std::string::npos);
    }
}

TEST(Vorlixd, ControlFifoIsItsOwnAndRefusesBadCommands) {
    TempDir dir;
    const std::string fifo = dir / "c.ctl";
    Daemon d;
    ASSERT_TRUE(d.start({"--root", dir / "root", "--sip-port", std::to_string(tls_test::freePort()), "--control", fifo}));
    ASSERT_TRUE(d.waitInit()) << d.child.output();
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const char* refused[] = {"hold 2", "privacy", "videoformat 0 0 15 1", "videoformat 640 360 15 0",
                             "videoformat 99999 360 15 1", "snapshot relative.y4m", "snapshot /tmp/../etc/x.y4m",
                             "bogus 1"};
    std::string all;
    for (const char* c : refused) all += std::string(c) + "\n";
    // Without a call there is no picture to take.
    all += "snapshot " + std::string(dir / "none.y4m") + "\n";
    std::ofstream(fifo) << all;
    EXPECT_TRUE(d.child.waitOutput("\"ok\":false", 20000, int(std::size(refused)) + 1)) << d.child.output();
    EXPECT_EQ(d.child.output().find("\"ok\":true"), std::string::npos) << d.child.output();
    EXPECT_FALSE(std::ifstream(dir / "none.y4m").good());
    d.child.signal(SIGTERM);
    EXPECT_EQ(d.child.wait(30000), 0);

    // A path that is no FIFO of ours is refused.
    std::ofstream(dir / "plain") << "x";
    Daemon other;
    ASSERT_TRUE(other.start({"--root", dir / "root", "--sip-port", std::to_string(tls_test::freePort()), "--control",
                             dir / "plain"},
                            {}, true));
    EXPECT_EQ(other.child.wait(30000), 1);
    EXPECT_NE(other.child.output().find("cannot open the control FIFO"), std::string::npos);
}

// The local API of an engine started in broadcast mode, and its listCalls
// texts of the first call.
struct ListedCall {
    explicit ListedCall(const std::string& out)
        : port(std::atoi(notificationField(out, "httpApiNotification", "port").c_str())),
          token(readToken(notificationField(out, "httpApiNotification", "tokenFile"))) {}
    void refresh() { list = curlGet(port, "/status?cmd=listCalls", token); }
    // The value of "call.0.<key>"; "?" when absent.
    std::string value(const std::string& key) const {
        const std::string name = "call.0." + key + "=";
        const size_t at = list.body.find(name);
        if (at == std::string::npos) return "?";
        const size_t from = at + name.size();
        return list.body.substr(from, list.body.find('\r', from) - from);
    }
    const int port;
    const std::string token;
    HttpAnswer list;
};

// The options that give an engine the local API, its traps sent nowhere.
std::vector<std::string> withLocalApi(std::vector<std::string> args, const tls_test::ClosedPort& noTraps) {
    for (const std::string& a : {std::string("--mode"), std::string("broadcast"), std::string("--http-port"),
                                 std::string("0"), std::string("--trap-port"), std::to_string(noTraps.port())})
        args.push_back(a);
    return args;
}

// B answers on portB with the local API; the reader of its listCalls.
ListedCall startListingAnswerer(Engine& b, const std::string& root, int portB, const tls_test::ClosedPort& noTraps) {
    EXPECT_TRUE(
        b.start(withLocalApi({"--root", root, "--sip-port", std::to_string(portB), "--autoanswer"}, noTraps), 120))
        << b.child.output();
    EXPECT_TRUE(b.child.waitOutput("httpApiNotification", 10000)) << b.child.output();
    return ListedCall(b.child.output());
}

// Two engines without a camera and without --h224 place an audio-only
// call: both send and hear audio and report no video or data medium, and
// the local API lists audio alone each way, though the answer offered video.
TEST(Vorlixd, ACallWithoutCameraOrH224ReportsOnlyAudio) {
    TempDir dir;
    Engine a, b;
    const int portB = tls_test::freePort();
    tls_test::ClosedPort noTraps;
    ListedCall listed = startListingAnswerer(b, dir / "b", portB, noTraps);
    ASSERT_GT(listed.port, 0);
    ASSERT_TRUE(a.start({"--root", dir / "a", "--sip-port", std::to_string(tls_test::freePort()), "--call",
                         "sip:b@127.0.0.1:" + std::to_string(portB), "--duration", "6"},
                        120))
        << a.child.output();
    ASSERT_TRUE(b.waitEvent("CALL_EVENT_STATE_CONNECTED")) << b.child.output();
    // Once A's audio has come in, nothing more is to come.
    EXPECT_TRUE(waitFor(
        [&] {
            listed.refresh();
            return listed.value("receiveCodecs").rfind("G711", 0) == 0;
        },
        5000))
        << listed.list.body;
    for (const char* direction : {"transmit", "receive"}) {
        SCOPED_TRACE(direction);
        EXPECT_EQ(listed.value(std::string(direction) + "MediaType"), "A") << listed.list.body;
        const std::string codecs = listed.value(std::string(direction) + "Codecs");
        EXPECT_TRUE(codecs == "G711U" || codecs == "G711A") << listed.list.body;
    }
    EXPECT_EQ(a.child.wait(60000), 0) << a.child.output();
    ASSERT_TRUE(b.waitEvent("CALL_EVENT_STATE_TERMINATED")) << b.child.output();
    EXPECT_EQ(b.stop(), 0);
    for (Engine* e : {&a, &b}) {
        const std::string out = e->child.output();
        for (const char* heard : {"CALL_EVENT_STATE_CONNECTED", "CALL_EVENT_AUDIO_TX", "CALL_EVENT_AUDIO_RX"})
            EXPECT_NE(out.find(std::string("\"eventName\":\"") + heard + "\""), std::string::npos) << heard << out;
        for (const char* never : {"CALL_EVENT_VIDEO", "CALL_EVENT_DATA"})
            EXPECT_EQ(out.find(std::string("\"eventName\":\"") + never), std::string::npos) << never << out;
    }
}

// A camera on the calling engine alone: the answering engine lists video
// as received, from the first picture packet on, and sends audio alone.
TEST(Vorlixd, ACameraOnOneSideIsListedAsVideoInItsDirectionOnly) {
    TempDir dir;
    Engine a, b;
    const int portB = tls_test::freePort();
    tls_test::ClosedPort noTraps;
    ListedCall listed = startListingAnswerer(b, dir / "b", portB, noTraps);
    ASSERT_GT(listed.port, 0);
    ASSERT_TRUE(a.start({"--root", dir / "a", "--sip-port", std::to_string(tls_test::freePort()), "--camera",
                         "Test Pattern Camera", "--call", "sip:b@127.0.0.1:" + std::to_string(portB), "--duration",
                         "10"},
                        120))
        << a.child.output();
    ASSERT_TRUE(b.waitEvent("CALL_EVENT_STATE_CONNECTED")) << b.child.output();
    EXPECT_TRUE(waitFor(
        [&] {
            listed.refresh();
            return listed.value("receiveMediaType") == "A+V";
        },
        8000))
        << listed.list.body;
    const std::string received = listed.value("receiveCodecs");
    EXPECT_TRUE(received.rfind("G711", 0) == 0 && received.find(",H26") == 5) << listed.list.body;
    EXPECT_EQ(listed.value("transmitMediaType"), "A") << listed.list.body;
    const std::string sent = listed.value("transmitCodecs");
    EXPECT_TRUE(sent == "G711U" || sent == "G711A") << listed.list.body;
    EXPECT_EQ(a.stop(), 0) << a.child.output();
    EXPECT_EQ(b.stop(), 0);
}

// The engine's own defaults for its transports (UDP and TCP), written
// where vorlixd keeps its settings, with more lines after them.
void writeTransportDefaults(const std::string& root, const std::string& more = "") {
    tls_test::runCommand({"mkdir", "-p", root + "/Library/Vorlix/cfg"});
    TempDir::write(root + "/Library/Vorlix/cfg/Vorlix.ini",
                   "[VORLIX]\ncurSIP_alias = vorlixd\ncurSIP_useUDP = 1\ncurSIP_useTCP = 1\ncurUseH323 = 0\n"
                   "micDevice = Sine Microphone\nspeakerDevice = WAV Speaker\n" + more);
}

// With UDP and TCP on and a camera, the engine calls a peer that listens on
// UDP only (sipp, like most desk phones) at its bare address: the TCP the
// address suggests is refused, the INVITE goes over UDP and the call
// connects; its ACK and BYE, to a Contact that names no transport either,
// reach the peer the same way.
TEST(Vorlixd, DefaultTransportsReachAUdpOnlyPeer) {
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    TempDir dir;
    std::string uas = sippUasScenario("m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000\n");
    uas.replace(uas.find(";transport=[transport]"), std::string(";transport=[transport]").size(), "");
    TempDir::write(dir / "uas.xml", uas);
    const int port = sip_test::freeSipPort(true);
    ChildProcess peer;
    ASSERT_TRUE(peer.start({"timeout", "60", "sipp", "-sf", dir / "uas.xml", "-t", "u1", "-i", "127.0.0.1", "-p",
                            std::to_string(port), "-mp", std::to_string(sip_test::freeSipPort(true)), "-m", "1",
                            "-nostdin", "-trace_msg", "-message_file", dir / "messages.log"}));
    ASSERT_TRUE(waitFor([&] { return sip_test::isPortHeld(port); }, 20000));
    writeTransportDefaults(dir / "a");
    Engine a;
    ASSERT_TRUE(a.start({"--root", dir / "a", "--sip-port", std::to_string(sip_test::freeSipPort(true)), "--camera",
                         "Test Pattern Camera", "--appdata", VORLIX_TEST_DATA "/../../../appdata", "--log",
                         dir / "a.log", "--log-level", "INFO", "--call", "sip:uas@127.0.0.1:" + std::to_string(port),
                         "--duration", "2"}))
        << a.child.output();
    EXPECT_EQ(a.child.wait(40000), 0) << a.child.output();
    EXPECT_TRUE(a.waitEvent("CALL_EVENT_STATE_CONNECTED", 1000)) << a.child.output() << slurp(dir / "a.log");
    EXPECT_EQ(peer.wait(20000), 0) << peer.output() << slurp(dir / "messages.log");
    // The camera's video made the offer large: TCP for its size as well.
    EXPECT_NE(slurp(dir / "messages.log").find("m=video "), std::string::npos);
    // Each request of the call moved to UDP by itself.
    const std::string fallback = "No TCP connection to 127.0.0.1:" + std::to_string(port) + ". Sending over UDP.";
    std::istringstream log(slurp(dir / "a.log"));
    std::set<std::string> moved;
    for (std::string line; std::getline(log, line);)
        for (const char* request : {"INVITE", "ACK", "BYE"})
            if (line.find(fallback) != std::string::npos && line.find("|" + std::string(request) + "|") != std::string::npos)
                moved.insert(request);
    EXPECT_EQ(moved, (std::set<std::string>{"ACK", "BYE", "INVITE"})) << slurp(dir / "a.log");
}

// With media encryption required, a peer that cannot be reached at all is
// reported as unreachable, not as one that refused encryption.
TEST(Vorlixd, UnreachablePeerIsReportedUnreachableWithEncryptionRequired) {
    TempDir dir;
    // Timer B after 2 s instead of 32.
    writeTransportDefaults(dir / "a", "curSIP_mediaEncryption = 2\ncurSIP_callEstabTimeout = 2\n");
    Engine a;
    ASSERT_TRUE(a.start({"--root", dir / "a", "--sip-port", std::to_string(sip_test::freeSipPort(true)), "--call",
                         "sip:nobody@127.0.0.1:" + std::to_string(sip_test::freeSipPort(true)), "--duration", "1"}))
        << a.child.output();
    ASSERT_TRUE(a.waitEvent("CALL_EVENT_STATE_DISCONNECTED", 30000)) << a.child.output();
    const std::string out = a.child.output();
    EXPECT_NE(out.find("\"detailName\":\"CALL_EVENT_DETAIL_DISCONNECTED_UNREACHABLE\""), std::string::npos) << out;
    EXPECT_EQ(out.find("ENCRYPTION_REQUIRED"), std::string::npos) << out;
    a.stop();  // the failed call may have ended it already
}

// The account example of docs/vorlixd.md, run as the page shows it (its
// ports and root given through the variables it reads), against sipp as a
// registrar that asks for digest credentials: the engine registers, Ctrl-C
// unregisters it, the password reaches neither its output nor its log and
// the configuration file stays 0600.
TEST(Vorlixd, TheDocumentedAccountExampleRegisters) {
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    const std::string page = slurp(VORLIX_TEST_DATA "/../../../docs/vorlixd.md");
    // The fenced block after the begin mark (and the mark of the page
    // check), to the end mark.
    const size_t mark = page.find("<!-- account-example:begin -->");
    const size_t from = page.find("```sh\n", mark == std::string::npos ? 0 : mark);
    const size_t to = page.find("```\n<!-- account-example:end -->", from);
    ASSERT_TRUE(mark != std::string::npos && from != std::string::npos && to != std::string::npos)
        << "no example in the page";
    const std::string example = page.substr(from + 6, to - from - 6);

    TempDir dir;
    const int registrarPort = sip_test::freeSipPort();
    const std::string challenge =
        "      WWW-Authenticate: Digest realm=\"example.test\", nonce=\"5f2a1c\", qop=\"auth\"\n";
    auto recvRegister = [](const std::string& actions) {
        return "  <recv request=\"REGISTER\" timeout=\"30000\">\n    <action>\n" + actions + "    </action>\n  </recv>\n";
    };
    const std::string body =
        recvRegister(sip_test::check("(To|t): .*alice@127\\.0\\.0\\.1", "r1")) +
        sip_test::reply("401 Unauthorized", challenge) +
        recvRegister("      <verifyauth assign_to=\"ok\" username=\"alice\" password=\"secret\"/>\n") +
        "  <nop test=\"ok\" next=\"good\"/>\n  <recv request=\"OPTIONS\" timeout=\"100\"/>\n  <label id=\"good\"/>\n" +
        sip_test::reply("200 OK", "      Contact: <sip:alice@127.0.0.1>;expires=3600\n") +
        recvRegister(sip_test::check("Expires: 0", "z1")) + sip_test::reply("200 OK");
    TempDir::write(dir / "registrar.xml", sip_test::scenario(body, "r1,z1"));
    int sippExit = -1;
    auto sipp = std::async(std::launch::async, [&] {
        return tls_test::runCommand({"timeout", "60", "sipp", "-sf", dir / "registrar.xml", "-t", "u1", "-i",
                                     "127.0.0.1", "-p", std::to_string(registrarPort), "-m", "1", "-nostdin",
                                     "-timeout", "50s", "-timeout_error", "-deadcall_wait", "0", "-trace_err",
                                     "-error_file", dir / "errors.log"},
                                    &sippExit);
    });
    ASSERT_TRUE(waitFor([&] { return sip_test::isPortHeld(registrarPort); }, 20000));

    const std::string root = dir / "alice";
    const std::string program = VORLIXD_PATH;
    ChildProcess shell;
    ASSERT_TRUE(shell.start({"env", "ROOT=" + root, "REGISTRAR_PORT=" + std::to_string(registrarPort),
                             "SIP_PORT=" + std::to_string(sip_test::freeSipPort(true)),
                             "PATH=" + program.substr(0, program.rfind('/')) + ":" + getenv("PATH"), "bash", "-c",
                             example}));
    EXPECT_TRUE(shell.waitOutput("\"status\":3,\"subtype\":0,\"protocol\":1", 60000)) << shell.output();
    // Ctrl-C reaches the whole foreground group.
    ::kill(-shell.pid(), SIGINT);
    EXPECT_EQ(shell.wait(30000), 0) << shell.output();
    const std::string out = sipp.get();
    EXPECT_EQ(sippExit, 0) << out << slurp(dir / "errors.log");

    const std::string cfg = root + "/Library/Vorlix/cfg/Vorlix.ini";
    EXPECT_EQ(modeOf(cfg), 0600u);
    EXPECT_EQ(modeOf(root + "/Library/Vorlix/cfg"), 0700u);
    EXPECT_NE(slurp(cfg).find("curSIP_authPassword = secret"), std::string::npos) << "the account is kept";
    const std::string log = slurp(root + "/vorlixd.log");
    EXPECT_NE(log.find("Registering to registrar"), std::string::npos) << "the log is written";
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(shell.output().find("secret"), std::string::npos) << shell.output();
}

TEST(ConsoleApplication, NotificationsCarryTheFrontEndsNames) {
    struct Case {
        const char* recorded;
        bool callsOnly;
        const char* printed;
    } cases[] = {
        {"{\"op\":\"onCallEvent\",\"line\":0,\"event\":6}", false,
         "{\"notification\":\"callNotification\",\"op\":\"onCallEvent\",\"line\":0,\"event\":6}"},
        {"{\"op\":\"onEndpointEvent\",\"status\":1}", true,
         "{\"notification\":\"endpointNotification\",\"op\":\"onEndpointEvent\",\"status\":1}"},
        {"{\"op\":\"onMicMuted\",\"muted\":true}", false,
         "{\"notification\":\"micMutedNotification\",\"op\":\"onMicMuted\",\"muted\":true}"},
        {"{\"op\":\"onMicMuted\",\"muted\":true}", true, ""},
        {"{\"op\":\"onUserInput\",\"line\":0,\"digits\":\"5\"}", true,
         "{\"notification\":\"userInputNotification\",\"op\":\"onUserInput\",\"line\":0,\"digits\":\"5\"}"},
        {"{\"op\":\"onPXSServerConnectionFailure\"}", false,
         "{\"notification\":\"authenticationNotification\",\"op\":\"onPXSServerConnectionFailure\"}"},
        {"{\"op\":\"onTimer\"}", false, ""},
        {"{\"op\":\"onShareTypeChanged\",\"line\":0}", false, ""},
        {"{\"op\":\"notifyCallConnected\",\"line\":0}", false,
         "{\"notification\":\"notifyCallConnected\",\"op\":\"notifyCallConnected\",\"line\":0}"},
    };
    for (const Case& c : cases) EXPECT_EQ(ConsoleApplication::rename(c.recorded, c.callsOnly), c.printed) << c.recorded;
}

}  // namespace
