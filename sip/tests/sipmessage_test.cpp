// SIP messages: parsing received text (with its limits), writing it back
// long and compact, bodies and their SDP, the summary and log texts, and
// completing and copying requests.
#include <gtest/gtest.h>

#include <string>

#include "base/core/UniRef.h"
#include "sdp/SDPDescSession.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/tests/support/FakeManager.h"
#include "sip/tests/support/Rfc3261Examples.h"

namespace {

using sip_test::FakeManager;
using sip_test::kInvite;
using sip_test::kOk;
using sip_test::kRegister;
using sip_test::kSdp;

// Turns any UniStrAbstract into a std::string through its view, so gtest can compare it with
// string literals and print it when a check fails.
std::string str(const UniStrAbstract& s) { return std::string(s.view()); }

// Parses text with an optional manager (null by default) and wraps the result; a text of blank
// lines only yields an empty reference.
UniRef<SIPMessage> parsed(const std::string& text, FakeManager* manager = nullptr) {
    return UniRef<SIPMessage>(SIPMessage::createFromText(manager, text));
}

// Each example must parse as valid, then write back in long and compact form; parsing either
// output must give the same long text again.
TEST(SIPMessageParse, RFC3261ExamplesRoundTripLongAndCompact) {
    for (const std::string& text : {kInvite, kRegister, kOk}) {
        auto m = parsed(text);
        ASSERT_TRUE(m);
        ASSERT_TRUE(m->isValid()) << m->getInvalidReason();
        // Only requests must report complete; the 200 response passes whatever isComplete returns.
        EXPECT_TRUE(m->isComplete() || !m->isRequest());
        // The first long rendering is the reference, so compact names must map back to the same
        // long headers and order.
        const std::string longForm = str(m->toString(false));
        for (bool compact : {false, true}) {
            auto again = parsed(str(m->toString(compact)));
            ASSERT_TRUE(again->isValid()) << again->getInvalidReason();
            EXPECT_EQ(str(again->toString(false)), longForm);
        }
        // The expected Call-ID is chosen by comparing the text with each example; the INVITE's has
        // no host part, but the 200's does.
        EXPECT_EQ(str(m->getCallID()), text == kRegister ? "843817637684230@998sdasdh09"
                                                         : (text == kOk ? "a84b4c76e66710@pc33.atlanta.com"
                                                                        : "a84b4c76e66710"));
    }
    auto invite = parsed(kInvite);
    auto* req = dynamic_cast<SIPRequest*>(invite.get());
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(str(req->getRequestURI().toString()), "sip:bob@biloxi.com");
    EXPECT_EQ(invite->getCSeqNumber(), 314159);
    EXPECT_EQ(str(invite->getFromTag()), "1928301774");
    EXPECT_EQ(str(invite->getTransport()), "UDP");
    EXPECT_EQ(str(invite->getBranch()), "z9hG4bKnashds8");
    EXPECT_EQ(str(invite->getBodyText()), kSdp);
    EXPECT_FALSE(invite->isReInvite());
    // The body parses as SDP and writes back byte for byte, so no SDP line is reordered or
    // reformatted.
    UniRef<SDPDescSession> sdp(invite->getSDP());
    ASSERT_TRUE(sdp);
    EXPECT_EQ(str(sdp->toString()), kSdp);

    // Compact names replace the long ones (v for Via, t for To, l for Content-Length), and l is
    // directly followed by the blank line and body, so Content-Length is the last header written.
    const std::string compact = str(invite->toString(true));
    EXPECT_NE(compact.find("\r\nv: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bKnashds8\r\n"), std::string::npos);
    EXPECT_NE(compact.find("\r\nt: \"Bob\" <sip:bob@biloxi.com>\r\n"), std::string::npos);
    EXPECT_NE(compact.find("\r\nl: " + std::to_string(kSdp.size()) + "\r\n\r\nv=0"), std::string::npos);

    auto ok = parsed(kOk);
    auto* res = dynamic_cast<SIPResponse*>(ok.get());
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->getStatusCode(), 200);
    EXPECT_EQ(ok->getMethod(), SIPMethodMask::INVITE);
    // The response carries three Via fields, counted one per entry.
    EXPECT_EQ(ok->countFields(SIP_HDR_VIA), 3);
    EXPECT_EQ(str(ok->getToTag()), "a6c85cf");
}

// Tests comma lists split into fields, header names in any case with whitespace before the colon,
// continuation lines joined, and a line without a colon that does not make the message invalid.
TEST(SIPMessageParse, HeaderLinesAndLists) {
    auto m = parsed(
        "OPTIONS sip:carol@chicago.com SIP/2.0\r\n"
        "Via: SIP/2.0/UDP h;branch=z9hG4bK1, SIP/2.0/TCP h2:5070;branch=z9hG4bK2\r\n"
        "TO :\tsip:carol@chicago.com\r\n"
        "From: \"Smith, Alice\" <sip:a@atlanta.com>;tag=1\r\n"
        "Call-ID: x@y\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
        "Allow: INVITE, ACK,BYE\r\n"
        "Date: Sat, 13 Nov 2010 23:29:00 GMT\r\n"
        "Subject: one, two\r\n"
        "Route: <sip:p1.example.com;lr>,\r\n <sip:p2.example.com;lr>\r\n"
        "X-Folded: first\r\n\tsecond\r\n"
        "no colon here\r\n"
        "Content-Length: 0\r\n\r\n");
    ASSERT_TRUE(m->isValid()) << m->getInvalidReason();
    EXPECT_EQ(m->countFields(SIP_HDR_VIA), 2);
    EXPECT_EQ(str(m->getToURI().toString()), "sip:carol@chicago.com");
    // The comma inside the quoted display name must not split From into two fields.
    EXPECT_EQ(m->countFields(SIP_HDR_FROM), 1);
    EXPECT_EQ(m->countFields(SIP_HDR_ALLOW), 3);
    // "INVITE, ACK,BYE" becomes three fields, joined back with bare commas.
    EXPECT_EQ(str(m->getFieldValues(SIP_HDR_ALLOW)), "INVITE,ACK,BYE");
    // Date and Subject hold commas but each stays a single field.
    EXPECT_EQ(m->countFields(SIP_HDR_DATE), 1);
    EXPECT_EQ(m->countFields(SIP_HDR_SUBJECT), 1);
    // The Route list continues on the next line and still splits into two entries.
    EXPECT_EQ(m->countFields(SIP_HDR_ROUTE), 2);
    UniRef<SIPHeaderField> folded(m->getField(SIP_HDR_UNKNOWN));
    ASSERT_TRUE(folded);
    // The folded continuation is joined to the first line with one space.
    EXPECT_EQ(str(folded->toString(0)), "X-Folded: first second");
    EXPECT_TRUE(m->isComplete());
}

// The body is taken as received, never padded; Content-Length only cuts it or marks the message
// invalid.
TEST(SIPMessageParse, BodiesAreNeverPadded) {
    const std::string head = "MESSAGE sip:x@y SIP/2.0\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\n";
    // Content-Length 5 with 11 bytes after the blank line: the body is cut to "hello" and the
    // message stays valid.
    auto cut = parsed(head + "Content-Length: 5\r\n\r\nhello world");
    EXPECT_TRUE(cut->isValid());
    EXPECT_EQ(str(cut->getBodyText()), "hello");

    // A length of 50 with only 5 bytes sent is invalid, yet the 5 bytes are kept as the body.
    auto shortBody = parsed(head + "Content-Length: 50\r\n\r\nhello");
    EXPECT_FALSE(shortBody->isValid());
    EXPECT_EQ(str(shortBody->getBodyText()), "hello");

    auto noBlank = parsed(head + "Content-Length: 5\r\n");
    EXPECT_FALSE(noBlank->hasBody());
    EXPECT_FALSE(noBlank->isValid());

    // Without Content-Length the body is the rest of the datagram, and its length is counted from
    // it: "the rest of the datagram" is 24 bytes.
    auto noLength = parsed(head + "\r\nthe rest of the datagram");
    EXPECT_TRUE(noLength->isValid());
    EXPECT_EQ(str(noLength->getBodyText()), "the rest of the datagram");
    EXPECT_EQ(noLength->getContentLength(), 24);

    // A negative, non-numeric or too large length is rejected, as are two length headers (long and
    // compact) that disagree.
    for (const char* bad : {"Content-Length: -1\r\n\r\n", "Content-Length: ten\r\n\r\n",
                            "Content-Length: 600000\r\n\r\n", "Content-Length: 3\r\nl: 4\r\n\r\nabcd"}) {
        auto m = parsed(head + bad);
        EXPECT_FALSE(m->isValid()) << bad;
    }
    // The same length given twice is accepted.
    auto twiceSame = parsed(head + "Content-Length: 3\r\nl: 3\r\n\r\nabc");
    EXPECT_TRUE(twiceSame->isValid());
}

// Each case changes one thing in an otherwise valid OPTIONS and must be flagged with a reason
// string.
TEST(SIPMessageParse, InvalidMessagesAreFlagged) {
    const std::string rest =
        "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\nTo: <sip:b@h>\r\nFrom: <sip:a@h>;tag=1\r\n"
        "Call-ID: c@h\r\nMax-Forwards: 70\r\n";
    struct Case {
        std::string text;
        const char* why;
    } cases[] = {
        {"OPTIONS sip:b@h SIP/7.0\r\nCSeq: 1 OPTIONS\r\n" + rest + "\r\n", "version"},
        {"OPTIONS sip:b@h SIP/2.0\r\nCSeq: 1 INVITE\r\n" + rest + "\r\n", "CSeq method"},
        {"OPTIONS sip:b@h SIP/2.0\r\nCSeq: 2147483648 OPTIONS\r\n" + rest + "\r\n", "CSeq range"},
        {"OPTIONS sip:b@h SIP/2.0\r\nCSeq: 1 OPTIONS\r\n" + rest + "Max-Forwards: 300\r\n\r\n", "Max-Forwards"},
        {"OPTIONS sip:b@h SIP/2.0\r\nCSeq: 1 OPTIONS\r\n" + rest + "Call-ID: other@h\r\n\r\n", "two Call-IDs"},
        {"OPTIONS sip:b@h SIP/2.0\r\nCSeq: 1 OPTIONS\r\n" + rest + "X-A: a\x01" "b\r\n\r\n", "control"},
        {"OPTIONS sip:b@h SIP/2.0\r\nCSeq: 1 OPTIONS\r\n" + rest + "Via: SIP/2.0/UDP h:99999\r\n\r\n", "port"},
        {"OPTIONS  SIP/2.0\r\nCSeq: 1 OPTIONS\r\n" + rest + "\r\n", "no Request-URI"},
        {"SIP/2.0 4294967301 better not break the receiver\r\nCSeq: 1 OPTIONS\r\n" + rest + "\r\n", "big code"},
        {"SIP/2.0 99 Too low\r\nCSeq: 1 OPTIONS\r\n" + rest + "\r\n", "low code"},
        {"SIP/2.0 200 OK\r\nCSeq: 1 OPTIONS\r\n" + rest + "To: \"open <sip:x@h>\r\n\r\n", "quote"},
    };
    for (const Case& c : cases) {
        auto m = parsed(c.text);
        ASSERT_TRUE(m) << c.why;
        EXPECT_FALSE(m->isValid()) << c.why;
        EXPECT_NE(m->getInvalidReason(), nullptr) << c.why;
    }
    // The same request without the faulty line is valid, so each case fails only because of its
    // own change.
    auto good = parsed("OPTIONS sip:b@h SIP/2.0\r\nCSeq: 1 OPTIONS\r\n" + rest + "\r\n");
    EXPECT_TRUE(good->isValid()) << good->getInvalidReason();
    EXPECT_EQ(parsed("\r\n\r\n").get(), nullptr);
}

// Only the first application/sdp part of a multipart body is parsed; the text part before it and
// the second SDP part are skipped.
TEST(SIPMessageParse, MultipartTakesTheFirstSdpPart) {
    const std::string body =
        "--b1\r\nContent-Type: text/plain\r\n\r\nnot sdp\r\n"
        "--b1\r\nContent-Type: application/sdp\r\n\r\n" + kSdp +
        "--b1\r\nContent-Type: application/sdp\r\n\r\nv=0\r\ns=second\r\n--b1--\r\n";
    auto m = parsed("INVITE sip:b@h SIP/2.0\r\nCSeq: 1 INVITE\r\n"
                    "Content-Type: multipart/mixed;boundary=b1\r\n"
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(m->isValid()) << m->getInvalidReason();
    UniRef<SDPDescSession> sdp(m->getSDP());
    ASSERT_TRUE(sdp);
    EXPECT_NE(str(sdp->toString()).find("m=audio 49172"), std::string::npos);

    // Content-Disposition: session makes a body of another type parse as SDP; a text/plain body
    // without it gives no session.
    auto session = parsed("INVITE sip:b@h SIP/2.0\r\nCSeq: 1 INVITE\r\nContent-Type: application/x-other\r\n"
                          "Content-Disposition: session\r\n\r\n" + kSdp);
    UniRef<SDPDescSession> bySession(session->getSDP());
    EXPECT_TRUE(bySession);
    auto text = parsed("MESSAGE sip:b@h SIP/2.0\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\n\r\n" + kSdp);
    UniRef<SDPDescSession> none(text->getSDP());
    EXPECT_FALSE(none);
}

// A status line without a phrase gets the standard phrase from reasonPhraseOf, written in upper
// case.
TEST(SIPMessageParse, StatusLinesAndPhrases) {
    auto busy = parsed("SIP/2.0 486\r\nCSeq: 1 INVITE\r\n\r\n");
    auto* r = dynamic_cast<SIPResponse*>(busy.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getStatusCode(), 486);
    EXPECT_EQ(str(r->toString(false)).substr(0, 23), "SIP/2.0 486 BUSY HERE\r\n");
    EXPECT_TRUE(r->isFinal() && r->is4xx() && !r->isProvisional());

    // Runs of spaces inside a received phrase shrink to one.
    auto odd = parsed("SIP/2.0 180 Ringing   softly\r\nCSeq: 1 INVITE\r\n\r\n");
    EXPECT_EQ(str(dynamic_cast<SIPResponse*>(odd.get())->getReasonPhrase()), "Ringing softly");
    // Codes without a known phrase, such as 299, get "?".
    EXPECT_STREQ(SIPResponse::reasonPhraseOf(299), "?");
    EXPECT_STREQ(SIPResponse::reasonPhraseOf(200), "OK");
    EXPECT_STREQ(SIPResponse::reasonPhraseOf(606), "NOT ACCEPTABLE GLOBAL");
    SIPResponse made(nullptr, 299);
    EXPECT_EQ(str(made.toString(false)), "SIP/2.0 299 ?\r\n\r\n");
    // A phrase containing CR LF is replaced by "?", so it cannot add a header line.
    made.setReasonPhrase(UniStr("Bad\r\nX: y"));
    EXPECT_EQ(str(made.getReasonPhrase()), "?");
}

// The summary is pipe-separated: REQ or RES, transport, CSeq number, method (with _code for
// responses), Call-ID, From URI, To URI, message id, text length, and a closing pipe; a bare
// request has an empty transport and CSeq -1.
TEST(SIPMessageText, SummaryAndLogText) {
    SIPRequest bare(nullptr, SIPMethodMask::INVITE, URI("sip:b@h", "sip"));
    UniStrBuf summary;
    bare.appendSummary(summary);
    EXPECT_EQ(std::string(summary.view()).substr(0, 14), "REQ||-1|INVITE");
    // Each message gets an id of 10 characters.
    EXPECT_EQ(bare.getMessageId().length(), 10);

    auto ok = parsed(kOk);
    UniStrBuf res;
    ok->appendSummary(res);
    EXPECT_EQ(std::string(res.view()),
              "RES|UDP|314159|INVITE_200|a84b4c76e66710@pc33.atlanta.com|sip:alice@atlanta.com|sip:bob@biloxi.com|" +
                  str(ok->getMessageId()) + "|" + std::to_string(ok->toString(false).length()) + "|");

    auto invite = parsed(kInvite);
    // In log text the Authorization value is replaced by [redacted] and the body by a count of its
    // bytes.
    UniRef<SIPHeaderField> auth(new SIPHeaderField(SIP_HDR_AUTHORIZATION));
    auth->setValue("Digest username=\"alice\", response=\"6629fae49393a05397450978507c4ef1\"");
    invite->addField(auth.get());
    const std::string log = str(dynamic_cast<SIPRequest*>(invite.get())->toLogString(false));
    EXPECT_EQ(log.find("6629fae4"), std::string::npos);
    EXPECT_NE(log.find("Authorization: [redacted]\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\n\r\n[ " + std::to_string(kSdp.size()) + " bytes omitted]\r\n"), std::string::npos);
    EXPECT_EQ(log.find("v=0"), std::string::npos);
}

// complete() needs a To field, takes the Request-URI from it when empty, and appends the mandatory
// fields in a fixed order.
TEST(SIPMessageBuild, CompleteAddsTheMandatoryFieldsInOrder) {
    FakeManager manager;
    SIPRequest req(&manager, SIPMethodMask::OPTIONS, URI());
    EXPECT_FALSE(req.complete());  // no To
    UniRef<SIPHeaderField_ToFrom> to(new SIPHeaderField_ToFrom(true, UniStr(), URI("sips:bob@192.0.2.9", "sip")));
    req.addField(to.get());
    ASSERT_TRUE(req.complete());
    EXPECT_EQ(str(req.getRequestURI().toString()), "sips:bob@192.0.2.9");
    ASSERT_EQ(req.getFieldCount(), 6);
    const int order[] = {SIP_HDR_TO, SIP_HDR_FROM, SIP_HDR_CSEQ, SIP_HDR_CALL_ID, SIP_HDR_MAX_FORWARDS, SIP_HDR_VIA};
    for (int i = 0; i < 6; ++i) {
        UniRef<SIPHeaderField> f(req.getFieldAt(i));
        EXPECT_EQ(f->getType(), order[i]);
    }
    // A sips target makes the manager pick TLS as transport.
    EXPECT_EQ(str(manager.lastTransport), "TLS");
    EXPECT_EQ(req.getCSeqNumber(), 1);
    EXPECT_EQ(str(req.getFieldValues(SIP_HDR_MAX_FORWARDS)), "70");
    EXPECT_EQ(str(req.getFieldValues(SIP_HDR_FROM)), "\"alice\" <sip:alice@192.0.2.1:5070>");
    UniRef<SIPHeaderField> v(req.getField(SIP_HDR_VIA));
    auto* via = dynamic_cast<SIPHeaderField_Via*>(v.get());
    EXPECT_EQ(str(via->getSentBy()), "192.0.2.1:5071");
    // The branch starts with the RFC 3261 magic cookie, followed by a dash.
    EXPECT_EQ(str(via->getBranch()).substr(0, 8), "z9hG4bK-");
    EXPECT_TRUE(req.isComplete());
    // A second call finds every mandatory field present and adds nothing.
    EXPECT_TRUE(req.complete());  // nothing more to add
    EXPECT_EQ(req.getFieldCount(), 6);

    // Bound to every address: the interface toward the target.
    manager.address = "0.0.0.0";
    // With the manager bound to every address, the Via sent-by becomes the interface toward the
    // target, here 127.0.0.1.
    SIPRequest local(&manager, SIPMethodMask::BYE, URI("sip:b@127.0.0.1", "sip"));
    local.addField(to.get());
    ASSERT_TRUE(local.complete());
    UniRef<SIPHeaderField> lv(local.getField(SIP_HDR_VIA));
    EXPECT_EQ(str(dynamic_cast<SIPHeaderField_Via*>(lv.get())->getSentBy()), "127.0.0.1:5070");
}

// A clone has the same text and transport fields but a new message id and its own parsed SDP
// object.
TEST(SIPMessageBuild, CopiesBodiesAndOutgoingRole) {
    FakeManager manager;
    auto invite = parsed(kInvite, &manager);
    invite->remoteAddress = 0x0A000001;
    invite->remotePort = 5060;
    invite->connectionId = 7;
    invite->retransmitted = 1;
    UniRef<SIPMessage> copy(invite->clone());
    EXPECT_EQ(str(copy->toString(false)), str(invite->toString(false)));
    EXPECT_NE(str(copy->getMessageId()), str(invite->getMessageId()));
    EXPECT_EQ(copy->remoteAddress, 0x0A000001u);
    EXPECT_EQ(copy->connectionId, 7);
    EXPECT_EQ(copy->retransmitted, 1);
    UniRef<SDPDescSession> a(invite->getSDP()), b(copy->getSDP());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(str(a->toString()), str(b->toString()));

    // Without a transaction role, isOutgoing prints a PANIC line and returns false; stdout is
    // captured to check both lines.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(invite->isOutgoing());
    manager.role = SIPMessageManager::ROLE_UNKNOWN;
    EXPECT_FALSE(invite->isOutgoing());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "PANIC: SIPMessage::isOutgoing(): Transaction is NULL.\n"
              "PANIC: SIPMessage::isOutgoing(): Transaction type is UNKNOWN.\n");
    manager.role = SIPMessageManager::ROLE_CLIENT;
    EXPECT_TRUE(invite->isOutgoing());
    manager.role = SIPMessageManager::ROLE_SERVER;
    EXPECT_FALSE(invite->isOutgoing());

    // setSDP writes the session's text; clearBody drops every content field.
    UniRef<SDPDescSession> offer(new SDPDescSession(UniStr(kSdp)));
    // setSDP writes the session's text, sets the content type and length, and getSDP returns the
    // same session object.
    SIPResponse ok(&manager, 200);
    ok.setSDP(offer.get());
    EXPECT_EQ(str(ok.getBodyText()), kSdp);
    EXPECT_EQ(str(ok.getContentType()), "application/sdp");
    EXPECT_EQ(ok.getContentLength(), static_cast<int>(kSdp.size()));
    UniRef<SDPDescSession> kept(ok.getSDP());
    EXPECT_EQ(kept.get(), offer.get());
    UniRef<SIPHeaderField> disposition(new SIPHeaderField(SIP_HDR_CONTENT_DISPOSITION));
    disposition->setValue("session");
    ok.addField(disposition.get());
    // clearBody removes every content field, Content-Disposition included, leaving the response
    // with no fields at all.
    ok.clearBody();
    EXPECT_FALSE(ok.hasBody());
    EXPECT_EQ(ok.getFieldCount(), 0);
    EXPECT_EQ(str(ok.getBodyText()), "");
}

}  // namespace
