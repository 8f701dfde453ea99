// tshark as an independent reader of what we write: the printed RFC 3261
// examples and valid RFC 4475 messages, one UDP datagram each, must
// dissect without a malformed packet or an expert warning, and tshark must
// read the same method, Request-URI, status, Call-ID, CSeq and first SDP
// media line as we do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/Shell.h"
#include "base/tests/support/TempDir.h"
#include "sdp/SDPDescSession.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/tests/support/Fixtures.h"
#include "sip/tests/support/Rfc3261Examples.h"
#include "sip/tests/support/Text2Pcap.h"

namespace {

bool hasTools() { return access("/usr/bin/tshark", X_OK) == 0 && access("/usr/bin/text2pcap", X_OK) == 0; }

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(s);
    while (std::getline(in, piece, sep)) out.push_back(piece);
    if (!s.empty() && s.back() == sep) out.emplace_back();
    return out;
}

// What we read of a message, in tshark's field order.
std::vector<std::string> ours(SIPMessage* m) {
    std::string method, uri, status, media;
    if (auto* r = dynamic_cast<SIPRequest*>(m)) {
        method = std::string(r->getMethodName().view());
        uri = std::string(r->getRequestURI().toString().view());
    } else {
        status = std::to_string(dynamic_cast<SIPResponse*>(m)->getStatusCode());
    }
    UniRef<SDPDescSession> sdp(m->getSDP());
    if (sdp) {
        const std::string text(sdp->toString().view());
        size_t at = text.find("\r\nm=");
        if (at != std::string::npos) media = text.substr(at + 4, text.find("\r\n", at + 4) - at - 4);
    }
    return {method, uri, status, std::string(m->getCallID().view()), std::to_string(m->getCSeqNumber()), media};
}

TEST(TsharkReader, DissectsWhatWeWriteAsWeReadIt) {
    if (!hasTools()) GTEST_SKIP() << "tshark or text2pcap is not installed";
    std::vector<std::string> texts = {sip_test::kInvite, sip_test::kRegister, sip_test::kOk};
    for (const char* name : {"wsinv", "intmeth", "esc01", "escnull", "esc02", "lwsdisp", "longreq", "dblreq",
                             "semiuri", "transports", "mimebody", "unreason", "noreason"})
        texts.push_back(sip_test::readFixture(name));

    std::vector<UniRef<SIPMessage>> messages;
    std::vector<std::string> packets;
    for (const std::string& t : texts) {
        messages.emplace_back(SIPMessage::createFromText(nullptr, t));
        ASSERT_TRUE(messages.back() && messages.back()->isValid());
        packets.emplace_back(messages.back()->toString(false).view());
    }
    TempDir dir;
    TempDir::write(dir / "dump.txt", sip_test::hexDump(packets));
    runShell("timeout 30 text2pcap -q -4 127.0.0.1,127.0.0.1 -u 5060,5060 " + dir / "dump.txt" + " " + dir / "out.pcap" +
        " 2>&1");
    const std::string fields = runShell(
        "timeout 60 tshark -n -r " + dir / "out.pcap" +
        " -T fields -E separator=/t -E occurrence=f -e sip.Method -e sip.r-uri -e sip.Status-Code -e sip.Call-ID"
        " -e sip.CSeq.seq -e sdp.media -e _ws.malformed -e _ws.expert.severity -e _ws.expert.message 2>/dev/null");
    std::vector<std::string> lines = split(fields, '\n');
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_EQ(lines.size(), messages.size()) << fields;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(std::string(packets[i], 0, 60));
        std::vector<std::string> f = split(lines[i], '\t');
        ASSERT_EQ(f.size(), 9u) << lines[i];
        EXPECT_EQ(std::vector<std::string>(f.begin(), f.begin() + 6), ours(messages[i].get()));
        EXPECT_TRUE(f[6].empty()) << "malformed";
        // tshark ends a display name at an escaped NUL and calls the rest
        // stray: intmeth's To, written back as it came, reads so there as
        // RFC 4475's own text does.
        const std::vector<std::string> expertTexts = split(f[8], ',');
        const bool onlyStray = std::all_of(expertTexts.begin(), expertTexts.end(),
                                           [](const std::string& m) { return m == "Trailing stray characters"; });
        if (onlyStray && packets[i].find(std::string("\\\0", 2)) != std::string::npos) continue;
        // Warnings are 0x00600000 and above; notes and chats are fine.
        EXPECT_TRUE(f[7].empty() || std::stoul(f[7], nullptr, 0) < 0x00600000) << "expert " << f[7] << " " << f[8];
    }
}

}  // namespace
