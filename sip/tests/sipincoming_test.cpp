// sipp calls the whole engine (endpoint, manager, SIP calls and media),
// which rings and answers through its listener: the built-in client over
// UDP and TCP, our BYE, CANCEL while ringing, Replaces refusals, an offer
// no medium takes, and requests inside the call (re-INVITE, INFO bodies,
// REFER, CSeq order, glare), then many calls against the call limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/SIPDialog.h"
#include "sip/tests/support/SipEngine.h"
#include "sip/tests/support/SipText.h"
#include "sip/tests/support/SippClient.h"

using namespace sip_test;

namespace {


// Counts matches that do not overlap, because each search resumes just past the last match. For
// example, "aa" in "aaaa" counts 2 and "aa" in "aaa" counts 1.
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The To tags of the responses in sipp's message log, each under its
// status code and CSeq method ("180 INVITE").
std::multimap<std::string, std::string> responseTags(const std::string& log) {
    // Keys look like "487 INVITE". A multimap keeps every retransmitted response, so a repeated
    // 487 appears once per copy, each with its own tag.
    std::multimap<std::string, std::string> tags;
    const std::string mark = "message received";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + mark.size())) {
        // A block runs from the marker to sipp's next dashed separator line. If there is no
        // separator, npos minus at is huge, so substr takes the rest of the log.
        const std::string block = log.substr(at, log.find("\n-----", at) - at);
        const size_t status = block.find("\nSIP/2.0 ");
        // Blocks with no status line are requests sipp received. They have no status to key on and
        // are skipped.
        if (status == std::string::npos) continue;
        auto header = [&](const std::string& name) {
            const size_t from = block.find("\n" + name + ":");
            if (from == std::string::npos) return std::string();
            // The offset skips the newline and the colon, so the value keeps any leading space.
            // That is harmless because only the last CSeq word and the tag are used.
            const size_t start = from + name.size() + 2;
            return block.substr(start, block.find_first_of("\r\n", start) - start);
        };
        const std::string cseq = header("CSeq"), to = header("To");
        const size_t tagAt = to.find(";tag=");
        // A To header without ";tag=" yields an empty tag. The key is still recorded, so a test
        // can see an answer that lacked a tag.
        const std::string tag = tagAt == std::string::npos ? std::string() : to.substr(tagAt + 5);
        // The three characters after "\nSIP/2.0 " are the status code, and the CSeq method is the
        // word after its last space. The tag is cut at ';' or '>', so "To: <sip:x>;tag=ab;y" gives
        // "ab".
        tags.emplace(block.substr(status + 9, 3) + " " + cseq.substr(cseq.find_last_of(' ') + 1),
                     tag.substr(0, tag.find_first_of(";>")));
    }
    return tags;
}

// Each test builds its own engine through startEngine() after adjusting config or ringOnly. sipp
// runs on a background future, and its message and error files live in the per-test temporary
// directory.
class IncomingCalls : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the sipp tool every test in the fixture is skipped rather than failed.
        if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
        config = SipEngine::config();
    }
    void TearDown() override {
        // The engine is stopped before sipp is joined. sippDone() then returns the remaining
        // output, and that output is printed with the message log only on failure.
        if (engine) engine->stop();
        const std::string out = sippDone();
        if (HasFailure()) std::cout << "sipp:\n" << out << "\nmessages:\n" << messages() << std::endl;
    }
    void startEngine() {
        // ASSERT_EQ here returns only from startEngine(), so callers rely on the failure already
        // being recorded.
        engine = std::make_unique<SipEngine>(config, fastTiming(100));
        ASSERT_EQ(engine->start(), 0);
    }
    std::string scenario(const std::string& xml) {
        // Files are numbered scenario1.xml, scenario2.xml and so on. A test that dials several
        // scenarios therefore never overwrites one that sipp may still be reading.
        const std::string path = dir.file("scenario" + std::to_string(++m_files) + ".xml");
        tls_test::writeFile(path, xml);
        return path;
    }
    // sipp calls the engine in the background.
    void dial(const std::vector<std::string>& scenarioArgs, const char* transport = "u1",
              const std::vector<std::string>& more = {}) {
        // The outer "timeout 60" bounds the whole sipp process even if its own 50 s timeout never
        // fires. The target is the engine's bound port on loopback.
        std::vector<std::string> a{"timeout", "60", "sipp", "127.0.0.1:" + std::to_string(engine->port())};
        a.insert(a.end(), scenarioArgs.begin(), scenarioArgs.end());
        // The message and error traces are written to fixed files in dir, which messages() and
        // sippDone() read back. The signaling and media ports are picked free each time.
        for (const std::string& s :
             {std::string("-t"), std::string(transport), std::string("-i"), std::string("127.0.0.1"),
              std::string("-p"), std::to_string(freeSipPort(true)), std::string("-mp"), std::to_string(freeSipPort()),
              std::string("-s"), std::string("tester"), std::string("-nostdin"), std::string("-timeout"),
              std::string("50s"), std::string("-timeout_error"), std::string("-trace_err"), std::string("-error_file"),
              dir.file("errors.log"), std::string("-trace_msg"), std::string("-message_file"),
              dir.file("messages.log")})
            a.push_back(s);
        a.insert(a.end(), more.begin(), more.end());
        // sipp gets "-m 1" (one call) unless the caller passed its own -m, as the call-limit tests
        // do with their call counts.
        if (std::find(more.begin(), more.end(), "-m") == more.end()) {
            a.push_back("-m");
            a.push_back("1");
        }
        // The argument vector is captured by value because dial() returns at once. sippExit is
        // written on the worker thread and must be read only after sippDone()'s get() has joined
        // it.
        m_sipp = std::async(std::launch::async, [this, a] {
            std::string out = tls_test::runCommand(a, &sippExit);
            // The error file is appended so a failing scenario's reason shows in the returned
            // output.
            return out + tls_test::readFile(dir.file("errors.log"));
        });
    }
    void dialScenario(const std::string& xml, const char* transport = "u1") { dial({"-sf", scenario(xml)}, transport); }
    // get() invalidates the future. A second call, such as the one in TearDown after a test
    // already waited, returns an empty string instead of throwing.
    std::string sippDone() { return m_sipp.valid() ? m_sipp.get() : std::string(); }
    std::string messages() { return tls_test::readFile(dir.file("messages.log")); }
    void expectSippContent() {
        const std::string out = sippDone();
        // Waits for sipp to finish; a nonzero exit means some scenario step failed, and sipp's
        // output is shown.
        EXPECT_EQ(sippExit, 0) << out;
    }
    EngineCallListener& calls(size_t n = 0) { return engine->listener(n); }
    bool waitEvent(const std::string& prefix, size_t n = 0, int ms = 15000) {
        return engine->waitEvent(n, prefix, ms);
    }
    // Returns null when the engine holds fewer than n+1 calls, so callers must wait for an event
    // before using it.
    TlcCall* callAt(size_t n) {
        std::vector<TlcCall*> all = engine->calls.all();
        return n < all.size() ? all[n] : nullptr;
    }
    UniRef<SIPDialog> dialogOf(size_t n) {
        auto* sip = dynamic_cast<TlcCallSIP*>(callAt(n));
        // The dialog is an empty reference for calls that are not SIP calls.
        return sip ? sip->getSIPDialog() : UniRef<SIPDialog>();
    }

    tls_test::TempDir dir;
    TlcEpConfig config;
    std::unique_ptr<SipEngine> engine;
    int sippExit = -1;

private:
    std::future<std::string> m_sipp;
    int m_files = 0;
};

// sipp's own client: 100, 180, 200 with the answer, its ACK and its BYE.
TEST_F(IncomingCalls, BuiltInClientOverUdpAndTcp) {
    startEngine();
    // Both transports run against the same engine. Each loop's call takes the next listener index,
    // which is the count read before dialing.
    for (const char* transport : {"u1", "t1"}) {
        SCOPED_TRACE(transport);
        const size_t n = engine->calls.count();
        dial({"-sn", "uac"}, transport);
        expectSippContent();
        ASSERT_TRUE(waitEvent("idle:", n)) << calls(n).joined();
        const std::string events = calls(n).joined();
        for (const char* e : {"offering:0", "proceeding:0", "ringing:0", "connected:2", "disconnected:"})
            EXPECT_NE(events.find(e), std::string::npos) << e << " in " << events;
        const std::string log = messages();
        EXPECT_NE(log.find("SIP/2.0 100"), std::string::npos);
        EXPECT_NE(log.find("SIP/2.0 180"), std::string::npos);
        EXPECT_NE(log.find("m=audio"), std::string::npos);
        // The message log is emptied so the second transport's checks cannot pass on the first
        // transport's messages.
        tls_test::writeFile(dir.file("messages.log"), "");
    }
}

// The engine ends the call: sipp waits for our BYE.
TEST_F(IncomingCalls, EngineHangsUp) {
    startEngine();
    // The scenario checks the answer's audio line against regex "a", then waits for a BYE and
    // answers it 200. references("a") marks the regex variable as used so sipp accepts the
    // scenario.
    const std::string xml = uac::head("our bye") + uac::invite() +
                            uac::answered(uac::check("a", "m=audio [0-9]+ RTP/AVP 0")) + uac::ack(1, true) +
                            uac::recv("BYE") + uac::respond(200, "OK") + uac::references("a") + uac::kTail;
    dialScenario(xml);
    ASSERT_TRUE(waitEvent("connected:2")) << calls().joined();
    // The engine drops the call only after it is connected, so the BYE is sent inside a confirmed
    // dialog.
    callAt(0)->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
    EXPECT_TRUE(waitEvent("idle:")) << calls().joined();
    expectSippContent();
}

// CANCEL of a ringing call: 200 from the CANCEL's transaction, then a 487
// repeated until sipp's ACK. The 200 carries the To tag of the INVITE's
// answers, which a peer may take for the dialog's.
TEST_F(IncomingCalls, CancelWhileRinging) {
    startEngine();
    // With ringOnly set, the engine rings without answering, so the CANCEL always finds the INVITE
    // still pending.
    engine->ringOnly = true;
    dialScenario(uac::cancelWhileRinging());
    expectSippContent();
    ASSERT_TRUE(waitEvent("idle:")) << calls().joined();
    // The call must never have connected; a leading space keeps "disconnected:" from matching.
    EXPECT_EQ(calls().joined().find(" connected:"), std::string::npos) << calls().joined();
    const std::string log = messages();
    // Because the 487 is retransmitted until sipp's ACK arrives, at least two copies appear.
    EXPECT_GE(countOf(log, "SIP/2.0 487"), 2u) << "the 487 is repeated until the ACK";
    const std::multimap<std::string, std::string> tags = responseTags(log);
    ASSERT_NE(tags.find("180 INVITE"), tags.end()) << log;
    const std::string ringing = tags.find("180 INVITE")->second;
    EXPECT_FALSE(ringing.empty());
    // Every copy of each answer is compared, not just the first, so one retransmission with a
    // fresh tag would fail.
    for (const char* answer : {"200 CANCEL", "487 INVITE"}) {
        const auto [from, to] = tags.equal_range(answer);
        EXPECT_NE(from, to) << answer;
        for (auto it = from; it != to; ++it) EXPECT_EQ(it->second, ringing) << answer;
    }
}

// Refusals before a call exists, and the offer no medium takes, each with
// its one final answer.
TEST_F(IncomingCalls, RefusedInvites) {
    startEngine();
    // This SDP's only media line is a BFCP application stream. sipp fills in [local_ip] and
    // [media_ip], and the indentation matches the scenario XML it is inserted into.
    const std::string bfcp = "v=0\n      o=user1 1 1 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [media_ip]\n"
                             "      t=0 0\n      m=application 9 TCP/BFCP *\n";
    struct Case {
        const char* name;
        std::string headers;
        std::string sdp;
        int code;
        const char* reason;
        // Tells whether the engine creates a call object before refusing. The Replaces refusals
        // happen before any call exists.
        bool makesCall;
    } cases[] = {
        {"unknown dialog", "      Replaces: nosuchcall@host;from-tag=1;to-tag=2\n", uac::offer(), 481,
         "SIP/2.0 481 .*\\(No matching dialog to replace\\)", false},
        {"two replaces",
         "      Replaces: a@host;from-tag=1;to-tag=2\n      Replaces: b@host;from-tag=3;to-tag=4\n", uac::offer(), 400,
         "SIP/2.0 400 BAD REQUEST", false},
        {"no medium", "", bfcp, 488, "SIP/2.0 488 ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = engine->calls.count();
        const std::string code = std::to_string(c.code);
        // The 100 is optional because a refusal may arrive before any provisional response. The
        // final code is checked against the case's reason regex.
        const std::string xml = uac::head("refused") + uac::invite(c.headers, c.sdp) +
                                uac::recv("100", "", " optional=\"true\"") +
                                uac::recv(code.c_str(), uac::check("r", c.reason)) + uac::ack(1, false, 3) +
                                uac::pause(300) + uac::references("r") + uac::kTail;
        dialScenario(xml);
        expectSippContent();
        // The reason phrase of a plain refusal has no suffix.
        const std::string log = messages();
        const size_t line = log.find("SIP/2.0 " + code);
        ASSERT_NE(line, std::string::npos);
        const std::string status = log.substr(line, log.find_first_of("\r\n", line) - line);
        // Only the 481 carries a parenthesised explanation; the 400 and the 488 must have none.
        EXPECT_EQ(status.find('(') == std::string::npos, c.code != 481) << status;
        // The refused offer leaves a call behind that must still reach idle, while a Replaces
        // refusal must leave the call count unchanged.
        if (c.makesCall) {
            ASSERT_TRUE(waitEvent("idle:", before)) << calls(before).joined();
        } else {
            EXPECT_EQ(engine->calls.count(), before);
        }
        tls_test::writeFile(dir.file("messages.log"), "");
    }
}

// The first lines of what the peer received in a call.
std::string firstLines(UdpPeer& peer, const std::string& callId) {
    // Used only in failure messages, to show which responses did arrive for one Call-ID.
    std::string out;
    for (const UdpPeer::Datagram& d : peer.got.all())
        if (headerOf(d.text, "Call-ID") == callId) out += d.text.substr(0, d.text.find("\r\n")) + "\n";
    return out;
}

// Offers the engine cannot use, sent as they come (bytes no sipp scenario
// can hold): each is refused with one 488 and a Warning before the call
// rings, while an ordinary offer still rings and is answered.
TEST_F(IncomingCalls, UnusableOffersAreRefusedBeforeRinging) {
    startEngine();
    // Lines end in CRLF here because the raw peer sends the body exactly as written.
    const std::string sdpHead = "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    struct Case {
        const char* name;
        std::string body;
        int code;
        // Compared with the whole Warning header value, so the code, host and quoted text must all
        // match.
        const char* warning;  // its code and text
    } cases[] = {
        {"garbage", "\x01\x02garbage=", 488, "399 127.0.0.1 \"Invalid session description\""},
        {"bare m=", "m=", 488, "399 127.0.0.1 \"Invalid session description\""},
        {"bare c=", "c=IN IP4", 488, "399 127.0.0.1 \"Invalid session description\""},
        {"0xff bytes", std::string(300, '\xff'), 488, "399 127.0.0.1 \"Invalid session description\""},
        {"no format in common",
         sdpHead + "m=audio 40000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\nm=video 40002 RTP/AVP 31\r\n", 488,
         "305 127.0.0.1 \"Incompatible media format\""},
        {"telephone events only",
         sdpHead + "m=audio 40000 RTP/AVP 101\r\na=rtpmap:101 telephone-event/8000\r\n", 488,
         "305 127.0.0.1 \"Incompatible media format\""},
        {"encrypted only", sdpHead + "m=audio 40000 RTP/SAVP 0\r\n", 488,
         "302 127.0.0.1 \"Incompatible transport protocol\""},
        {"ordinary", sdpHead + "m=audio 40000 RTP/AVP 8 18\r\na=rtpmap:8 PCMA/8000\r\n", 200, ""},
    };
    UdpPeer peer;
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = engine->calls.count();
        RequestSpec invite;
        invite.method = "INVITE";
        invite.toPort = engine->port();
        invite.fromPort = peer.port;
        // Each round gets a fresh branch and Call-ID, so the engine treats it as a new call and
        // the peer's shared inbox can be filtered per round.
        invite.branch = "z9hG4bK-offer-" + std::to_string(++round);
        invite.callId = "offer-" + std::to_string(round) + "@127.0.0.1";
        invite.body = c.body;
        peer.send(requestText(invite), engine->port());
        const std::string status = "SIP/2.0 " + std::to_string(c.code);
        // This waits for the round's final status, not just any datagram, because the peer also
        // holds every earlier round's responses.
        ASSERT_TRUE(waitFor(
            [&] {
                for (const UdpPeer::Datagram& d : peer.starting(status))
                    if (headerOf(d.text, "Call-ID") == invite.callId) return true;
                return false;
            },
            10000))
            << firstLines(peer, invite.callId);
        std::string answer, ringing;
        // If an answer was retransmitted, the last copy is kept. A 180 for this Call-ID, if any,
        // is kept to prove whether the call rang.
        for (const UdpPeer::Datagram& d : peer.got.all()) {
            if (headerOf(d.text, "Call-ID") != invite.callId) continue;
            if (d.text.rfind(status, 0) == 0) answer = d.text;
            if (d.text.rfind("SIP/2.0 180", 0) == 0) ringing = d.text;
        }
        // The ACK keeps the INVITE's Call-ID, ports and branch and drops the body. For a non-2xx
        // answer the shared branch ties the ACK to the INVITE's transaction.
        RequestSpec ack = invite;
        ack.method = "ACK";
        ack.body.clear();
        const size_t tag = headerOf(answer, "To").find(";tag=");
        ASSERT_NE(tag, std::string::npos) << answer;
        // The To tag is copied from the answer so the ACK matches the dialog or transaction the
        // engine created.
        ack.toTag = headerOf(answer, "To").substr(tag + 5);
        if (c.code == 200) {
            // An ACK for a 200 is a transaction of its own, so it gets a new branch.
            ack.branch += "-ack";
            peer.send(requestText(ack), engine->port());
            ASSERT_TRUE(waitEvent("connected:", before)) << calls(before).joined();
            EXPECT_FALSE(ringing.empty());
            callAt(before)->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
            EXPECT_TRUE(waitEvent("idle:", before)) << calls(before).joined();
            continue;
        }
        peer.send(requestText(ack), engine->port());
        // The refusal must come before any 180.
        EXPECT_TRUE(ringing.empty()) << ringing;
        EXPECT_EQ(headerOf(answer, "Warning"), c.warning) << answer;
        // If the engine did create a call, it must go idle without ever reporting an offering to
        // the listener.
        if (engine->calls.count() > before) {
            EXPECT_TRUE(waitEvent("idle:", before)) << calls(before).joined();
            EXPECT_EQ(calls(before).joined().find("offering:"), std::string::npos) << calls(before).joined();
        }
    }
}

// Wraps one encoder instruction in a media_control document under the given primitive element,
// with the indentation that the scenario XML uses.
std::string mediaControl(const char* primitive, const std::string& inner) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n      <media_control>\n      <") + primitive +
           ">\n      <to_encoder>\n      " + inner + "\n      </to_encoder>\n      </" + primitive +
           ">\n      </media_control>\n";
}

// One call and the requests sipp sends inside it: every INFO body kind,
// REFER and SUBSCRIBE refused, an out-of-order CSeq, the Accept that picks
// the token control and a re-INVITE that puts the call on hold.
TEST_F(IncomingCalls, RequestsInsideTheCall) {
    // Log lines from these two loggers at INFO and above are kept for the checks at the end of the
    // test.
    LoggersCapture trace({"dudarodezozer.SIPDialog", "H239"}, UniLogger::INFO);
    startEngine();
    const char* xmlType = "application/media_control+xml";
    const std::string token =
        "<?xml version=\"1.0\"?>\n      <pres_token_request symmetryBreaking = \"200\" />\n";
    // CSeq 1 is the INVITE. Every later request takes ++cseq, so the scenario's CSeqs rise by one
    // per request.
    int cseq = 1;
    auto info = [&](const char* type, const std::string& body, const std::string& checks = "",
                    const std::string& headers = "") {
        // Each INFO is sent in dialog and must get a 200, with optional regex checks on that 200.
        return uac::request("INFO", ++cseq, true, headers, type, body) + uac::recv("200", checks);
    };
    // Built step by step: each request takes the next CSeq.
    std::string xml = uac::head("in dialog") + uac::invite("      User-Agent: Dornvale Room 1\n") + uac::answered() +
                      uac::ack(1, true);
    xml += info(xmlType, mediaControl("vc_primitive", "<picture_fast_update/>"));
    // This audio bitrate is the one request the audio medium should record.
    xml += info(xmlType, mediaControl("ac_primitive", "<change_bitrate>64000</change_bitrate>"));
    // The video request is logged and ignored, because video is not sending at this point.
    xml += info(xmlType, mediaControl("vc_primitive", "<change_bitrate>384</change_bitrate>"));
    // The value does not fit an int; it is logged as invalid and not counted.
    xml += info(xmlType, mediaControl("ac_primitive", "<change_bitrate>99999999999</change_bitrate>"));
    // The pause gives the engine time to handle the bitrate INFOs before the token request
    // arrives.
    xml += uac::pause(1000);
    xml += info("application/presentation_token_control+xml", token);
    // The engine's 200 to this INFO must carry the same content type and a Version header.
    xml += info("application/x-zeza", "OpenLink: hello\n",
                uac::check("z", "Content-Type: application/x-zeza") + uac::check("v", "Version: 1.0"));
    xml += uac::request("REFER", ++cseq, true, "      Refer-To: <sip:carol@127.0.0.1>\n") + uac::recv("501");
    xml += uac::request("SUBSCRIBE", ++cseq, true, "      Event: refer\n") + uac::recv("501");
    // cseq - 1 is lower than the CSeq already used in this dialog, so the engine refuses this INFO
    // with 500.
    xml += uac::request("INFO", cseq - 1, true) +
           uac::recv("500", uac::check("o", "SIP/2.0 500 Rejecting Out Of Order Request"));
    // An INFO with no body whose Accept lists the token control type.
    xml += info(nullptr, "", "", "      Accept: application/sdp, application/presentation_token_control+xml\n");
    // A sendonly offer in the re-INVITE must be answered recvonly, which puts the call on hold.
    xml += uac::request("INVITE", ++cseq, true, "", "application/sdp", uac::offer("      a=sendonly\n"));
    xml += uac::recv("100", "", " optional=\"true\"") + uac::recv("200", uac::check("h", "a=recvonly"));
    xml += uac::ack(cseq, true);
    xml += uac::request("BYE", ++cseq, true) + uac::recv("200");
    // All regex variables are named as used so sipp does not reject the scenario.
    xml += uac::references("z,v,o,h") + uac::kTail;
    dialScenario(xml);
    ASSERT_TRUE(waitEvent("connected:2")) << calls().joined();
    TlcCall* call = callAt(0);
    // The audio limit holds until the hold takes the sending side away.
    UniRef<TlcMedium> audio = call->getMedium(TlcMedium::AUDIO);
    // Exactly one audio request is counted: the 64000 one, not the out-of-range one.
    ASSERT_TRUE(waitFor([&] { return audio->getPeerBitrateRequests() == 1; }, 15000));
    EXPECT_EQ(audio->getLastRequestedBitrate(), 64000);
    expectSippContent();
    ASSERT_TRUE(waitEvent("idle:")) << calls().joined();
    // Both video mediums must have seen the fast update.
    EXPECT_GE(call->getMedium(TlcMedium::VIDEO)->getFastUpdateRequestsReceived(), 1);
    EXPECT_GE(call->getMedium(TlcMedium::VIDEO_H239)->getFastUpdateRequestsReceived(), 1);
    EXPECT_EQ(call->getMedium(TlcMedium::AUDIO)->getPeerBitrateRequests(), 1);
    EXPECT_EQ(call->getMedium(TlcMedium::VIDEO)->getPeerBitrateRequests(), 0);
    const std::string log = trace.all();
    EXPECT_NE(log.find("Ignoring INFO bitrate request 384 received while medium TX status is off."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Ignoring INFO bitrate request with an invalid value."), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid symmetry breaking 200 in Dornvale Token Control message."), std::string::npos) << log;
    // The token request is still traced with its symmetry value after being logged invalid.
    EXPECT_NE(log.find("IN: presentationTokenRequest(3) { symmetryBreaking(43)=200 }"), std::string::npos) << log;
    EXPECT_NE(log.find("Reverting H.239 emulation mode to RFC-4796 for remote product ID \"Dornvale Room 1\"."),
              std::string::npos)
        << log;
    // After the Accept-only INFO, the call's H.239 emulation mode is the token-control mode rather
    // than the reverted RFC-4796 one logged earlier.
    EXPECT_EQ(dynamic_cast<TlcCallSIP*>(call)->getH239EmulationMode(), TlcCallSIP::H239_EMU_MODE_KX_TOKEN_CONTROL);
}


// A re-INVITE while an INVITE of the dialog is unanswered: 500 with a
// Retry-After of 0 to 3 s while ours is still ringing, 491 while the
// engine's own re-INVITE waits for sipp.
TEST_F(IncomingCalls, GlaredReInvites) {
    startEngine();
    engine->ringOnly = true;
    // sipp stores the To tag of the 180 in "etag", so its in-dialog re-INVITE names the early
    // dialog.
    std::string xml = uac::head("ist pending") + uac::invite() + uac::recv("100", "", " optional=\"true\"") +
                      uac::recv("180", "      <ereg regexp=\"tag=([^;>]*)\" search_in=\"hdr\" header=\"To:\" "
                                       "check_it=\"true\" assign_to=\"etagall,etag\"/>\n");
    xml += uac::request("INVITE", 2, true, "", "application/sdp", uac::offer());
    // The Retry-After regex allows only a single digit from 0 to 3 followed by a non-digit.
    xml += uac::recv("500", uac::check("p", "SIP/2.0 500 ANOTHER IST PENDING") +
                                uac::check("r", "Retry-After: [0-3][^0-9]"));
    xml += uac::ack(2, true, 2);
    std::string cancel = uac::request("CANCEL", 1, false);
    // The CANCEL must reuse the INVITE's branch. [branch-6] makes sipp use the branch of an
    // earlier message in place of a fresh one.
    cancel.replace(cancel.find("branch=[branch]"), 15, "branch=[branch-6]");
    // The CANCEL gets 200 and the pending INVITE gets 487; sipp's ACK ends that transaction.
    xml += cancel + uac::recv("200") + uac::recv("487") + uac::ack(1, false, 9);
    xml += uac::references("etagall,p,r") + uac::kTail;
    dialScenario(xml);
    expectSippContent();
    ASSERT_TRUE(waitEvent("idle:")) << calls().joined();

    // The second scenario needs an answered call, so ringOnly is cleared and the shared message
    // log is emptied first.
    engine->ringOnly = false;
    tls_test::writeFile(dir.file("messages.log"), "");
    // After the ACK, sipp waits for the engine's re-INVITE and never answers it, so the engine's
    // client transaction stays pending.
    xml = uac::head("ict pending") + uac::invite() + uac::answered() + uac::ack(1, true) + uac::recv("INVITE");
    xml += uac::request("INVITE", 2, true, "", "application/sdp", uac::offer());
    xml += uac::recv("491", uac::check("g", "SIP/2.0 491 ANOTHER ICT PENDING"));
    xml += uac::ack(2, true, 2) + uac::request("BYE", 3, true) + uac::recv("200");
    xml += uac::references("g") + uac::kTail;
    // This scenario runs over TCP, and its call is the engine's second, with index 1.
    dialScenario(xml, "t1");
    ASSERT_TRUE(waitEvent("connected:2", 1)) << calls(1).joined();
    auto* call = dynamic_cast<TlcCallSIP*>(callAt(1));
    ASSERT_NE(call, nullptr);
    // refreshSession() sends the engine's own re-INVITE; sipp's crossing re-INVITE must then get
    // 491.
    EXPECT_EQ(call->refreshSession(), 0);
    expectSippContent();
    EXPECT_TRUE(waitEvent("disconnected:", 1)) << calls(1).joined();
}


// The column of sipp's statistics file named name, in its last line.
std::string statColumn(const std::string& csv, const std::string& name) {
    // Splits on '\n' and ';'. Rows with fewer than two cells, such as blank lines, are dropped;
    // the first row gives the headers and the last row the values.
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    while (start < csv.size()) {
        size_t end = csv.find('\n', start);
        if (end == std::string::npos) end = csv.size();
        std::vector<std::string> cells;
        size_t at = start;
        // A line ending in ';' yields an empty last cell, so header and value columns stay
        // aligned. For example, "A;B\n1;2\n3;4\n" with name B gives "4".
        while (at <= end) {
            size_t semi = csv.find(';', at);
            if (semi == std::string::npos || semi > end) semi = end;
            cells.push_back(csv.substr(at, semi - at));
            at = semi + 1;
        }
        if (cells.size() > 1) rows.push_back(cells);
        start = end + 1;
    }
    // Without at least one data row under the header row, nothing is found and the result is
    // empty.
    if (rows.size() < 2) return "";
    for (size_t i = 0; i < rows[0].size(); ++i)
        if (rows[0][i] == name && i < rows.back().size()) return rows.back()[i];
    return "";
}

// More calls than the limit at once: the ones beyond it get 486 and no
// other call fails; none is left in the engine.
TEST_F(IncomingCalls, CallLimit) {
    // A limit of one call makes any overlap between sipp's calls exceed it.
    config.maxCalls = 1;
    startEngine();
    constexpr int kCalls = 100;
    // At ten new calls a second, each pausing 400 ms, sipp's calls overlap. Statistics are written
    // once a second to a file read afterwards.
    dial({"-sn", "uac", "-r", "10", "-d", "400", "-trace_stat", "-stf", dir.file("stats.csv"), "-fd", "1"}, "u1",
         {"-m", std::to_string(kCalls)});
    // sipp's exit code is not checked because busy calls make it fail on purpose.
    sippDone();
    const std::string csv = tls_test::readFile(dir.file("stats.csv"));
    const int ok = std::atoi(statColumn(csv, "SuccessfulCall(C)").c_str());
    const int failed = std::atoi(statColumn(csv, "FailedCall(C)").c_str());
    const int unexpected = std::atoi(statColumn(csv, "FailedUnexpectedMessage(C)").c_str());
    EXPECT_EQ(ok + failed, kCalls) << csv;
    EXPECT_GT(ok, 0) << csv;
    EXPECT_GT(failed, 0) << "the limit was never reached";
    // Every failure is a busy answer.
    EXPECT_EQ(failed, unexpected) << csv;
    const std::string log = messages();
    // Every 486 must carry the reason phrase BUSY HERE.
    EXPECT_EQ(countOf(log, "SIP/2.0 486"), countOf(log, "SIP/2.0 486 BUSY HERE"));
    std::set<std::string> busy;
    // Call-IDs are collected in a set, so retransmitted 486s of one call count once.
    for (size_t at = log.find("SIP/2.0 486"); at != std::string::npos; at = log.find("SIP/2.0 486", at + 1)) {
        const size_t id = log.find("Call-ID: ", at);
        busy.insert(log.substr(id, log.find('\n', id) - id));
    }
    EXPECT_EQ(static_cast<int>(busy.size()), failed);
    // Calls refused or ended must all be released from the endpoint, even the busy ones.
    EXPECT_TRUE(waitFor([&] { return engine->endpoint.getCallCount() == 0; }, 20000));
}

// One call after the other with no pause, each INVITE as soon as the last
// call's BYE was answered, into an engine whose limit is one call: a call
// stops counting once it has ended, and its BYE is answered only then, so
// none is busy.
TEST_F(IncomingCalls, CallsInARowNeverMeetTheLimit) {
    config.maxCalls = 1;
    startEngine();
    constexpr int kCalls = 50;
    // "-l 1" keeps sipp to one call at a time and "-d 0" removes the pause. The next INVITE
    // therefore follows the previous BYE's 200 immediately.
    dial({"-sn", "uac", "-r", "50", "-l", "1", "-d", "0", "-trace_stat", "-stf", dir.file("stats.csv"), "-fd", "1"},
         "u1", {"-m", std::to_string(kCalls)});
    const std::string out = sippDone();
    const std::string csv = tls_test::readFile(dir.file("stats.csv"));
    EXPECT_EQ(std::atoi(statColumn(csv, "SuccessfulCall(C)").c_str()), kCalls) << csv;
    // No 486 may appear anywhere in the log.
    EXPECT_EQ(countOf(messages(), "SIP/2.0 486"), 0u);
    EXPECT_EQ(sippExit, 0) << out;
}

// The numbers of INFO bodies, as the peer may write them.
TEST(InfoNumbers, ReadWithinRange) {
    // In this table, -1 is the value read when the body gives no usable number.
    struct Case {
        const char* body;
        long symmetry;
        long bitrate;
    } cases[] = {
        {"<pres_token_request symmetryBreaking = \"200\" />", 200, -1},
        {"symmetryBreaking=\t\" \t17\"", 17, -1},
        {"symmetryBreaking \"5\"", -1, -1},           // no '='
        {"symmetryBreaking=\"x12\"", -1, -1},         // no digits
        {"symmetryBreaking=99999999999999999999", 999999999, -1},
        {"<change_bitrate>384</change_bitrate>", -1, 384},
        {"<change_bitrate> 64000\n</change_bitrate>", -1, 64000},
        {"<change_bitrate>0</change_bitrate>", -1, -1},
        {"<change_bitrate>-5</change_bitrate>", -1, -1},
        {"<change_bitrate>12kbps</change_bitrate>", -1, -1},
        {"<change_bitrate>2147483647</change_bitrate>", -1, 2147483647},
        {"<change_bitrate>2147483648</change_bitrate>", -1, -1},
        {"<change_bitrate>99999999999999999999999</change_bitrate>", -1, -1},
        {"<change_bitrate>384", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(SIPDialog::readSymmetryBreaking(c.body), c.symmetry);
        EXPECT_EQ(SIPDialog::readChangeBitrate(c.body), c.bitrate);
    }
}

}  // namespace
