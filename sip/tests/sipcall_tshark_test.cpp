// tshark as an independent reader of one whole call: the engine calls
// sipp's built-in server over loopback UDP while dumpcap captures the
// signalling; every message must dissect as SIP without a malformed
// packet, and the INVITE's and the 200's bodies as SDP. Skipped where
// capturing on the loopback interface is not permitted.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "base/tests/support/Wait.h"
#include "net/tests/support/http_support.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipEngine.h"

using namespace sip_test;

namespace {

bool hasTools() {
    return sipp_test::hasSipp() && access("/usr/bin/dumpcap", X_OK) == 0 && access("/usr/bin/tshark", X_OK) == 0;
}

void knock(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    a.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
}

long fileSize(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// tshark's output lines, without its warning about running as root.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.compare(0, 16, "Running as user ") != 0) out.push_back(line);
    return out;
}

}  // namespace

TEST(SipCallCapture, EveryMessageDissectsAsSipWithSdpBodies) {
    if (!hasTools()) GTEST_SKIP() << "sipp, dumpcap or tshark missing";
    SipEngine engine(SipEngine::config(31000), SIPTiming());
    engine.video = true;
    ASSERT_EQ(engine.start(), 0);
    const int ours = engine.port();
    const int sippPort = freeSipPort();
    const int probePort = freeSipPort();
    tls_test::TempDir dir;
    const std::string file = dir.file("call.pcap");

    http_test::Child capture;
    const std::string filter = "udp and (port " + std::to_string(ours) + " or port " + std::to_string(sippPort) +
                               " or port " + std::to_string(probePort) + ")";
    ASSERT_TRUE(capture.start({"timeout", "40", "dumpcap", "-q", "-i", "lo", "-P", "-f", filter, "-w", file, "-a",
                               "duration:35"}));
    if (capture.waitLine("Capturing on", 5000).empty()) GTEST_SKIP() << "capturing on loopback is not permitted here";
    // dumpcap reports before its filter is in place: knock on the probe
    // port until a packet is in the file.
    const bool capturing = waitFor(
        [&] {
            knock(probePort);
            return fileSize(file) > 24 || !capture.running();
        },
        8000);
    if (!capturing || fileSize(file) <= 24) GTEST_SKIP() << "capturing on loopback is not permitted here";

    int sippExit = -1;
    auto sipp = std::async(std::launch::async, [&] {
        return tls_test::runCommand({"timeout", "30", "sipp", "-sn", "uas", "-i", "127.0.0.1", "-p",
                                     std::to_string(sippPort), "-mp", std::to_string(freeSipPort()), "-t", "u1", "-m",
                                     "1", "-nostdin", "-timeout", "25s", "-timeout_error", "-trace_err",
                                     "-error_file", dir.file("errors.log")},
                                    &sippExit);
    });
    ASSERT_TRUE(waitFor([&] { return isPortHeld(sippPort); })) << "sipp does not listen";
    ASSERT_TRUE(engine.endpoint.makeCall("sip:service@127.0.0.1:" + std::to_string(sippPort) + ";transport=udp"));
    ASSERT_TRUE(engine.waitEvent(0, "connected:")) << engine.listener(0).joined();
    engine.calls.all()[0]->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    ASSERT_TRUE(engine.waitEvent(0, "idle:")) << engine.listener(0).joined();
    const std::string sippOut = sipp.get();
    EXPECT_EQ(sippExit, 0) << sippOut << tls_test::readFile(dir.file("errors.log"));
    capture.stop();

    const std::string decodeAs[] = {"-d", "udp.port==" + std::to_string(ours) + ",sip", "-d",
                                    "udp.port==" + std::to_string(sippPort) + ",sip"};
    auto tshark = [&](const std::string& displayFilter, const std::vector<std::string>& fields) {
        std::vector<std::string> a{"timeout", "30", "tshark", "-r", file};
        a.insert(a.end(), std::begin(decodeAs), std::end(decodeAs));
        a.insert(a.end(), {"-Y", displayFilter, "-T", "fields"});
        for (const std::string& f : fields) a.insert(a.end(), {"-e", f});
        int code = -1;
        const std::string out = tls_test::runCommand(a, &code);
        EXPECT_EQ(code, 0) << out;
        return lines(out);
    };
    const std::string call = "(udp.port==" + std::to_string(ours) + " || udp.port==" + std::to_string(sippPort) + ")";
    // Not SIP, malformed, or with an expert error.
    EXPECT_TRUE(tshark(call + " && (!sip || _ws.malformed || _ws.expert.severity >= \"error\")",
                       {"frame.number", "_ws.col.Info"})
                    .empty());

    // The requests and answers in order, each "method|status|cseq method|sdp".
    std::vector<std::string> messages;
    for (const std::string& line :
         tshark(call + " && sip", {"sip.Method", "sip.Status-Code", "sip.CSeq.method", "sdp.version"}))
        messages.push_back(line);
    std::string all;
    for (const std::string& m : messages) all += m + "\n";
    auto has = [&](const std::string& row) {
        for (const std::string& m : messages)
            if (m == row) return true;
        return false;
    };
    EXPECT_TRUE(has("INVITE\t\tINVITE\t0")) << all;
    EXPECT_TRUE(has("\t200\tINVITE\t0")) << all;
    EXPECT_TRUE(has("ACK\t\tACK\t")) << all;
    EXPECT_TRUE(has("BYE\t\tBYE\t")) << all;
}
