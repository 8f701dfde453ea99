// tshark as an independent reader: what toString writes for each RFC
// fixture, carried in a SIP INVITE, must dissect without a malformed-packet
// or expert warning, and tshark's SDP fields must equal ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "base/tests/support/Shell.h"
#include "base/tests/support/TempDir.h"
#include "sdp/SDPDescSession.h"
#include "sdp/SDPFieldA_crypto.h"
#include "sdp/tests/support/SdpCalls.h"
#include "sdp/tests/support/SdpFixtures.h"

namespace {

// Content-Length is the exact byte size of the SDP body, so tshark's SIP dissector hands the whole
// body, and only it, to the SDP dissector.
std::string invite(const std::string& sdp) {
    return "INVITE sip:bob@127.0.0.1 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-sdptest\r\n"
           "From: <sip:alice@127.0.0.1>;tag=1\r\n"
           "To: <sip:bob@127.0.0.1>\r\n"
           "Call-ID: sdptest@127.0.0.1\r\n"
           "CSeq: 1 INVITE\r\n"
           "Contact: <sip:alice@127.0.0.1>\r\n"
           "Max-Forwards: 70\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " +
           std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

// One packet in text2pcap's hex-dump form.
std::string hexDump(const std::string& data) {
    // Each line is a six-digit hex offset followed by up to 16 bytes, so a 20-byte packet gives
    // lines at 000000 and 000010. Offsets restart at zero for each packet, and text2pcap starts a
    // new packet at offset 0, which is how several dumps concatenated together become separate
    // packets.
    std::string out;
    char buf[24];
    for (size_t off = 0; off < data.size(); off += 16) {
        snprintf(buf, sizeof buf, "%06zx", off);
        out += buf;
        for (size_t i = off; i < off + 16 && i < data.size(); ++i) {
            snprintf(buf, sizeof buf, " %02x", static_cast<unsigned char>(data[i]));
            out += buf;
        }
        out += "\n";
    }
    return out;
}

// Each vector holds one tshark SDP field's values in line order. mkiThenSessionParams marks a
// description that holds a crypto line with both an MKI and session parameters.
struct Fields {
    std::vector<std::string> owner, connection, media, mediaAttr, sessionAttr;
    bool mkiThenSessionParams = false;
};

// Attributes with a media index above 0 count as media attributes, and the rest as session
// attributes, matching tshark's split. In the key info, a ':' can only come from the "mki:length"
// part, because Base64 has no colon.
Fields ours(const SDPDescSession& d) {
    Fields f;
    for (int i = 0; i < d.getFieldCount(); ++i) {
        UniRef<SDPField> line(d.getFieldAt(i));
        const std::string value = line->getValueText().c_str();
        switch (line->getType()) {
        case SDPFIELD_O: f.owner.push_back(value); break;
        case SDPFIELD_C: f.connection.push_back(value); break;
        case SDPFIELD_M: f.media.push_back(value); break;
        case SDPFIELD_A:
            (line->getMediaIndex() > 0 ? f.mediaAttr : f.sessionAttr).push_back(value);
            if (auto* c = dynamic_cast<SDPFieldA_crypto*>(line.get()); c && c->getSessionParamCount() > 0) {
                UniStr method, info;
                f.mkiThenSessionParams |= c->getKeyParam(0, method, info) && info.indexOf(':') >= 0;
            }
            break;
        default: break;
        }
    }
    return f;
}

// A missing field yields an empty list, which compares equal to an empty expected vector.
std::vector<std::string> list(const nlohmann::json& layers, const char* name) {
    std::vector<std::string> out;
    if (layers.contains(name))
        for (const auto& v : layers[name]) out.push_back(v.get<std::string>());
    return out;
}


// Dissects each description inside a SIP INVITE and compares tshark's SDP
// fields with ours; names label the failures.
void dissectAndCompare(const std::vector<UniRef<SDPDescSession>>& descriptions, const std::vector<std::string>& names) {
    int code = -1;
    runShell("command -v tshark >/dev/null && command -v text2pcap >/dev/null", &code);
    // GTEST_SKIP marks the test as skipped and returns from this helper only.
    if (code != 0) GTEST_SKIP() << "tshark or text2pcap missing";

    TempDir dir;
    std::string dump;
    std::vector<Fields> expected;
    for (const UniRef<SDPDescSession>& d : descriptions) {
        dump += hexDump(invite(d->toString().c_str()));
        expected.push_back(ours(*d));
    }
    // All descriptions are written as one dump, which becomes one pcap with one packet each, in
    // order.
    TempDir::write(dir / "in.txt", dump);
    const std::string pcap = dir / "sdp.pcap";
    // -4 and -u wrap each packet in IPv4 and UDP headers on port 5060, so tshark dissects it as
    // SIP. The timeouts bound a hung tool.
    runShell("timeout 30 text2pcap -q -4 127.0.0.1,127.0.0.1 -u 5060,5060 " + (dir / "in.txt") + " " + pcap +
            " 2>&1",
        &code);
    ASSERT_EQ(code, 0);
    // -T json with -e prints, for each packet, only the listed fields, each as an array of
    // strings.
    const std::string out = runShell("timeout 60 tshark -r " + pcap +
                                    " -T json -e frame.number -e sdp.owner -e sdp.connection_info -e sdp.media"
                                    " -e sdp.media_attr -e sdp.session_attr -e _ws.expert.severity"
                                    " -e _ws.expert.message -e _ws.malformed 2>/dev/null",
                                &code);
    ASSERT_EQ(code, 0) << out;
    // With exceptions disabled, unparsable output becomes a discarded value, which fails the
    // is_array check instead of throwing.
    const nlohmann::json packets = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(packets.is_array()) << out;
    // Packet i pairs with description i and names[i], so the counts must match.
    ASSERT_EQ(packets.size(), expected.size());
    // Expert severities below this value are tolerated; warnings and errors are not.
    constexpr long kWarning = 0x600000;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& layers = packets[i]["_source"]["layers"];
        const char* file = names[i].c_str();
        // tshark 4.0 reads the session parameters after an MKI as part of
        // the MKI length (RFC 4568 allows them there): its only complaint
        // we accept, and only where such a line is in the text.
        const std::vector<std::string> messages = list(layers, "_ws.expert.message");
        const std::vector<std::string> severities = list(layers, "_ws.expert.severity");
        // The complaint is excused only when every expert message is the MKI-length one and the
        // text really has such a crypto line. Otherwise there must be no malformed marker and no
        // severity at warning level or above.
        bool onlyMkiQuirk = !messages.empty() && expected[i].mkiThenSessionParams;
        for (const std::string& m : messages) onlyMkiQuirk = onlyMkiQuirk && m == "Invalid crypto mki length";
        if (!onlyMkiQuirk) {
            EXPECT_FALSE(layers.contains("_ws.malformed")) << file << ": " << layers.dump();
            for (const std::string& s : severities) EXPECT_LT(std::stol(s), kWarning) << file << ": " << layers.dump();
        }
        EXPECT_EQ(list(layers, "sdp.owner"), expected[i].owner) << file;
        EXPECT_EQ(list(layers, "sdp.connection_info"), expected[i].connection) << file;
        EXPECT_EQ(list(layers, "sdp.media"), expected[i].media) << file;
        EXPECT_EQ(list(layers, "sdp.media_attr"), expected[i].mediaAttr) << file;
        EXPECT_EQ(list(layers, "sdp.session_attr"), expected[i].sessionAttr) << file;
    }
}

}  // namespace

TEST(SDPTshark, DissectsWhatWeWrite) {
    std::vector<UniRef<SDPDescSession>> descriptions;
    std::vector<std::string> names;
    for (const SdpFixture& f : sdpFixtures()) {
        // Each fixture is parsed, and toString then writes the text that tshark reads.
        descriptions.emplace_back(new SDPDescSession(UniStr(sdpFixtureText(f.file))));
        names.push_back(f.file);
    }
    dissectAndCompare(descriptions, names);
}

// What offer and answer building writes: our first offer under ENABLED
// (tcap, pcfg, setup, fingerprint, crypto, rtcp-fb), the DTLS answer to it,
// and an SDES answer.
TEST(SDPTshark, DissectsOurOffersAndAnswers) {
    using namespace sdptest;
    // a and b make a DTLS offer and answer through exchange. c answers a hand-written SDES offer,
    // so the third packet carries a crypto line of ours.
    SdpCalls calls;
    SdpCall* a = calls.make(TlcMedium::POLICY_ENABLED);
    SdpCall* b = calls.make(TlcMedium::POLICY_ENABLED);
    SdpCall* c = calls.make(TlcMedium::POLICY_ENABLED);
    ASSERT_TRUE(a && b && c);
    for (SdpCall* call : {a, b, c}) giveDefaultCapabilities(call->medium(TlcMedium::AUDIO), call->medium(TlcMedium::VIDEO));
    const auto [offer, answer] = calls.exchange(a, b);
    UniRef<SDPDescSession> sdesOffer(new SDPDescSession(
        "v=0\r\no=- 5 5 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/SAVP 0\r\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20\r\n"));
    UniRef<SDPDescSession> sdesAnswer = sessionLines();
    c->run([&] {
        c->processRemoteSDP(sdesOffer.get(), c->nextRemoteFlags(true));
        c->fillLocalSDP(sdesAnswer.get(), c->nextLocalFlags(false));
    });
    // The SDES answer must hold a crypto line before it is worth dissecting.
    ASSERT_NE(std::string(sdesAnswer->toString().c_str()).find("a=crypto:1 "), std::string::npos);
    dissectAndCompare({UniRef<SDPDescSession>(new SDPDescSession(offer.c_str())),
                       UniRef<SDPDescSession>(new SDPDescSession(answer.c_str())), sdesAnswer},
                      {"offer", "DTLS answer", "SDES answer"});
}
