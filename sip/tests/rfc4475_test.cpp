// The RFC 4475 torture messages: the valid ones read as they should and
// print a text that reads the same; the invalid ones a user agent must
// refuse are flagged; none of them crashes or grows without bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "base/core/UniRef.h"
#include "sdp/SDPDescSession.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPHeaderFieldVia.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"
#include "sip/SIPText.h"
#include "sip/tests/support/Fixtures.h"

namespace {

using sip_test::readFixture;

// Copies the viewed characters into a std::string, for comparisons and messages.
std::string str(const UniStrAbstract& s) { return std::string(s.view()); }

// An empty or missing fixture is reported but still parsed, so the caller's ASSERT decides whether
// to go on.
UniRef<SIPMessage> load(const std::string& name) {
    const std::string text = readFixture(name);
    EXPECT_FALSE(text.empty()) << name;
    return UniRef<SIPMessage>(SIPMessage::createFromText(nullptr, text));
}

template <class T>
UniRef<T> field(SIPMessage* m, int id, int from = 0) {
    // The result is null when no such field exists at or after from, or when it is not of type T.
    UniRef<SIPHeaderField> f(m->getField(id, from));
    return UniRef<T>::retain(dynamic_cast<T*>(f.get()));
}

// Responses give an empty text, which matches the empty uri of the response entries in kValid.
std::string requestURI(SIPMessage* m) {
    auto* r = dynamic_cast<SIPRequest*>(m);
    return r ? str(r->getRequestURI().toString()) : "";
}

// The expected facts for one valid fixture. A null callId skips the Call-ID comparison, and check
// holds the fixture's own assertions.
struct Valid {
    const char* name;
    const char* start;  // method text, or the status code
    const char* uri;    // Request-URI, empty for responses
    const char* callId;
    std::function<void(SIPMessage*)> check;
};

const Valid kValid[] = {
    {"wsinv", "INVITE", "sip:vivekg@chair-dnrc.example.com;unknownparam", "wsinv.ndaksdj@192.0.2.1",
     [](SIPMessage* m) {
         EXPECT_EQ(str(m->getToTag()), "1918181833n");
         auto from = field<SIPHeaderField_ToFrom>(m, SIP_HDR_FROM);
         // The escaped quote inside the display name stays in its escaped form.
         EXPECT_EQ(str(from->getDisplayName()), "J Rosenberg \\\"");
         EXPECT_EQ(str(from->getTag()), "98asjd8");
         EXPECT_EQ(field<SIPHeaderField_integer>(m, SIP_HDR_MAX_FORWARDS)->getNumber(), 68);
         EXPECT_EQ(m->getCSeqNumber(), 9);
         EXPECT_EQ(m->countFields(SIP_HDR_VIA), 3);
         auto via = field<SIPHeaderField_Via>(m, SIP_HDR_VIA);
         EXPECT_EQ(str(via->getTransport()), "UDP");
         EXPECT_EQ(str(via->getHost()), "192.0.2.2");
         EXPECT_EQ(str(via->getBranch()), "390skdjuw");
         // Searching from just after the first Via's index returns the second Via.
         auto second = field<SIPHeaderField_Via>(m, SIP_HDR_VIA, m->findField(SIP_HDR_VIA) + 1);
         // A port of 0 in sent-by is kept as written.
         EXPECT_EQ(str(second->getSentBy()), "spindle.example.com:0");
         EXPECT_EQ(str(second->getBranch()), "z9hG4bK9ikj8");
         auto contact = field<SIPHeaderField_Contact>(m, SIP_HDR_CONTACT);
         EXPECT_EQ(str(contact->getDisplayName()), "Quoted string \"\"");
         EXPECT_FLOAT_EQ(contact->getQ(), 0.33f);
         EXPECT_GE(contact->findParam("secondparam"), 0);
         EXPECT_EQ(m->countFields(SIP_HDR_SUBJECT), 1);
         UniRef<SDPDescSession> sdp(m->getSDP());
         EXPECT_TRUE(sdp);
     }},
    {"intmeth", "!interesting-Method0123456789_*+`.%indeed'~",
     "sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*:&it+has=1,weird!*pas$wo~d_too.(doesn't-it)@example.com",
     "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{",
     [](SIPMessage* m) {
         // An unknown method gets method code 0, while its name is kept as text and compared in
         // the test below.
         EXPECT_EQ(m->getMethod(), 0);
         EXPECT_EQ(m->getCSeqNumber(), 139122385);
         EXPECT_EQ(str(m->getFromTag()), "_token~1'+`*%!-.");
         EXPECT_EQ(str(field<SIPHeaderField_ToFrom>(m, SIP_HDR_FROM)->getDisplayName()),
                   "token1~` token2'+_ token3*%!.-");
         EXPECT_EQ(str(m->getToURI().getHost()), "example.com");
         // getFieldValues returns the field's raw text, here the largest value the fixture uses.
         EXPECT_EQ(str(m->getFieldValues(SIP_HDR_MAX_FORWARDS)), "255");
     }},
    {"esc01", "INVITE", "sip:sips%3Auser%40example.com@example.net", "esc01.239409asdfakjkn23onasd0-3234",
     [](SIPMessage* m) {
         // The escapes in the To URI are kept as received, not decoded.
         EXPECT_EQ(str(m->getToURI().toString()), "sip:%75se%72@example.com");
         EXPECT_EQ(str(m->getContentType()), "application/sdp");
         UniRef<SDPDescSession> sdp(m->getSDP());
         EXPECT_TRUE(sdp);
     }},
    {"escnull", "REGISTER", "sip:example.com", "escnull.39203ndfvkjdasfkq3w4otrq0adsfdfnavd",
     [](SIPMessage* m) {
         EXPECT_EQ(m->countFields(SIP_HDR_CONTACT), 2);
         // An escaped zero byte stays as "%00" in the printed URI.
         EXPECT_EQ(str(m->getToURI().toString()), "sip:null-%00-null@example.com");
         EXPECT_FALSE(m->hasBody());
     }},
    {"esc02", "RE%47IST%45R", "sip:registrar.example.com", "esc02.asdfnqwo34rq23i34jrjasdcnl23nrlknsdf",
     [](SIPMessage* m) {
         // An escaped method name is not decoded, so it counts as unknown.
         EXPECT_EQ(m->getMethod(), 0);
         EXPECT_EQ(m->countFields(SIP_HDR_CONTACT), 3);
         EXPECT_EQ(str(field<SIPHeaderField_ToFrom>(m, SIP_HDR_TO)->getDisplayName()), "%Z%45");
     }},
    {"lwsdisp", "OPTIONS", "sip:user@example.com", "lwsdisp.1234abcd@funky.example.com",
     [](SIPMessage* m) {
         EXPECT_EQ(str(field<SIPHeaderField_ToFrom>(m, SIP_HDR_FROM)->getDisplayName()), "caller");
         EXPECT_EQ(str(m->getFromTag()), "323");
     }},
    {"longreq", "INVITE", "sip:user@example.com", nullptr,
     [](SIPMessage* m) {
         EXPECT_EQ(m->countFields(SIP_HDR_VIA), 40);
         EXPECT_EQ(m->countFields(SIP_HDR_RECORD_ROUTE), 30);
         // The From tag is "12" followed by 700 "x" characters.
         EXPECT_EQ(str(m->getFromTag()), "12" + std::string(700, 'x'));
         EXPECT_GT(m->getCallID().length(), 1000);
     }},
    {"dblreq", "REGISTER", "sip:example.com", "dblreq.0ha0isndaksdj99sdfafnl3lk233412",
     [](SIPMessage* m) {
         EXPECT_FALSE(m->hasBody());  // the second request is not ours
         EXPECT_EQ(str(m->getContactURI().toString()), "sip:j.user@host.example.com");
     }},
    {"semiuri", "OPTIONS", "sip:user;par=u%40example.net@example.com", "semiuri.0ha0isndaksdj",
     [](SIPMessage* m) {
         EXPECT_EQ(m->countFields(SIP_HDR_ACCEPT), 6);
         // A semicolon in the user part stays in the user, not in the parameters.
         EXPECT_EQ(str(dynamic_cast<SIPRequest*>(m)->getRequestURI().getUser()), "user;par=u%40example.net");
     }},
    {"transports", "OPTIONS", "sip:user@example.com", "transports.kijh4akdnaqjkwendsasfdj",
     [](SIPMessage* m) {
         const char* expect[] = {"UDP", "SCTP", "TLS", "UNKNOWN", "TCP"};
         ASSERT_EQ(m->countFields(SIP_HDR_VIA), 5);
         // Starting at -1 makes the first search begin at index 0. Each later search starts just
         // past the previous Via.
         int at = -1;
         for (const char* t : expect) {
             at = m->findField(SIP_HDR_VIA, at + 1);
             EXPECT_EQ(str(field<SIPHeaderField_Via>(m, SIP_HDR_VIA, at)->getTransport()), t);
         }
     }},
    {"mimebody", "MESSAGE", "sip:kumiko@example.org", "3d9485ad0c49859b@Zmx1ZmZ5LW1hYy0xNi5sb2NhbA..",
     [](SIPMessage* m) {
         // The declared Content-Length must equal the body actually read.
         EXPECT_EQ(m->getContentLength(), m->getBody().content.length());
         EXPECT_GT(m->getContentLength(), 200);
         EXPECT_EQ(str(m->getContentType()), "multipart/mixed");
         UniRef<SDPDescSession> sdp(m->getSDP());
         EXPECT_FALSE(sdp);
         EXPECT_EQ(str(m->getUserAgent()), "SIPimp.org/0.2.5 (curses)");
     }},
    {"unreason", "200", "", "unreason.1234ksdfak3j2erwedfsASdf",
     [](SIPMessage* m) {
         auto* r = dynamic_cast<SIPResponse*>(m);
         // Only the phrase's first 15 bytes are compared, raw bytes included.
         EXPECT_EQ(str(r->getReasonPhrase()).substr(0, 15), "= 2**3 * 5**2 \xd0");
         UniRef<SDPDescSession> sdp(m->getSDP());
         EXPECT_TRUE(sdp);
     }},
    // Unknown URI schemes read and print back as they came.
    {"unksm2", "REGISTER", "sip:example.com", "unksm2.daksdj@hyphenated-host.example.com",
     [](SIPMessage* m) {
         EXPECT_EQ(str(m->getToURI().toString()), "isbn:2983792873");
         // A scheme the parser does not know is kept as an opaque URI.
         EXPECT_TRUE(m->getToURI().isOpaque());
         EXPECT_EQ(str(m->getFromURI().toString()), "http://www.example.com");
         EXPECT_EQ(str(m->getFromTag()), "3234233");
         EXPECT_EQ(str(m->getContactURI().toString()), "name:John_Smith");
     }},
    {"unkscm", "OPTIONS", "nobodyKnowsThisScheme:totallyopaquecontent", "unkscm.nasdfasser0q239nwsdfasdkl34",
     [](SIPMessage* m) { EXPECT_TRUE(dynamic_cast<SIPRequest*>(m)->getRequestURI().isOpaque()); }},
    {"novelsc", "OPTIONS", "soap.beep://192.0.2.103:3002", "novelsc.asdfasser0q239nwsdfasdkl34",
     [](SIPMessage* m) { EXPECT_EQ(str(dynamic_cast<SIPRequest*>(m)->getRequestURI().getScheme()), "soap.beep"); }},
    {"bext01", "OPTIONS", "sip:user@example.com", "bext01.0ha0isndaksdj",
     [](SIPMessage* m) {
         // The two Require values come back joined by a comma.
         EXPECT_EQ(str(m->getFieldValues(SIP_HDR_REQUIRE)), "nothingSupportsThis,nothingSupportsThisEither");
     }},
    {"noreason", "100", "", "noreason.asndj203insdf99223ndf",
     [](SIPMessage* m) {
         auto* r = dynamic_cast<SIPResponse*>(m);
         // The reason phrase is kept exactly as it was sent, in upper case.
         EXPECT_EQ(str(r->getReasonPhrase()), "TRYING");
         EXPECT_EQ(str(m->getToTag()), "902jndnke3");
     }},
};

// Each valid fixture must parse, pass its own checks, and survive a round trip through both the
// long and the compact printed forms.
TEST(RFC4475, ValidMessagesReadAndPrintBack) {
    for (const Valid& v : kValid) {
        SCOPED_TRACE(v.name);
        auto m = load(v.name);
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->isValid()) << m->getInvalidReason();
        if (m->isRequest()) {
            EXPECT_EQ(str(m->getMethodName()), v.start);
            EXPECT_EQ(requestURI(m.get()), v.uri);
        } else {
            EXPECT_EQ(std::to_string(dynamic_cast<SIPResponse*>(m.get())->getStatusCode()), v.start);
        }
        if (v.callId) {
            EXPECT_EQ(str(m->getCallID()), v.callId);
        }
        v.check(m.get());

        // The long form of the first parse is the reference text for both round trips.
        const std::string longForm = str(m->toString(false));
        for (bool compact : {false, true}) {
            UniRef<SIPMessage> again(SIPMessage::createFromText(nullptr, str(m->toString(compact))));
            ASSERT_TRUE(again);
            EXPECT_TRUE(again->isValid()) << again->getInvalidReason();
            // Reparsing the compact form must print the same long form, so compacting loses
            // nothing.
            EXPECT_EQ(str(again->toString(false)), longForm);
            EXPECT_EQ(requestURI(again.get()), requestURI(m.get()));
            EXPECT_EQ(str(again->getCallID()), str(m->getCallID()));
            EXPECT_EQ(again->getFieldCount(), m->getFieldCount());
        }
    }
}

// The URI of a To, From or Contact line prints back byte for byte.
TEST(RFC4475, HeaderURIsPrintBackAsTheyCame) {
    for (const Valid& v : kValid) {
        SCOPED_TRACE(v.name);
        std::string text = readFixture(v.name);
        // Only the head is scanned, since body lines such as SDP may also contain colons.
        text = text.substr(0, text.find("\r\n\r\n"));  // the head only
        auto m = load(v.name);
        ASSERT_TRUE(m);
        const std::string printed = str(m->toString(false));
        int checked = 0;
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find("\r\n", at), text.size());
            const std::string line = text.substr(at, end - at);
            at = end + 2;
            const size_t colon = line.find(':');
            // Lines without a colon are skipped, as are lines where a space comes before the
            // colon, such as the start line and folded continuations.
            if (colon == std::string::npos || line.find(' ') < colon) continue;
            const std::string name = line.substr(0, colon);
            // Only To, From and Contact lines are checked, under both their full and compact
            // names.
            if (name != "To" && name != "From" && name != "Contact" && name != "t" && name != "f" && name != "m")
                continue;
            const size_t open = line.find('<'), close = line.rfind('>');
            std::string uri;
            if (open != std::string::npos && close != std::string::npos && close > open) {
                if (line.find('<', open + 1) < close) continue;  // several values on one line
                uri = line.substr(open + 1, close - open - 1);
            } else {
                // Without angle brackets the URI runs from the colon to the first semicolon. An
                // empty value, the "*" wildcard and comma-joined values are skipped.
                uri = siptext::trim(std::string_view(line).substr(colon + 1));
                uri = uri.substr(0, uri.find(';'));
                if (uri.empty() || uri == "*" || uri.find(',') != std::string::npos) continue;
            }
            // The URI's bytes must appear unchanged somewhere in the printed message.
            EXPECT_NE(printed.find(uri), std::string::npos) << line;
            ++checked;
        }
        if (std::string(v.name) == "intmeth") {
            // For intmeth this makes sure the scan actually reached its To and From lines.
            EXPECT_GE(checked, 2);
        }
    }
}

TEST(RFC4475, InvalidMessagesAreFlagged) {
    // Each of these fixtures is one a user agent must refuse.
    for (const char* name : {"clerr", "ncl", "scalar02", "scalarlg", "quotbal", "badvers", "mismatch01", "bigcode",
                             "insuf", "mcl01", "multi01"}) {
        auto m = load(name);
        ASSERT_TRUE(m) << name;
        // A message counts as flagged if it is marked invalid or incomplete, such as one whose
        // body is shorter than its Content-Length.
        EXPECT_TRUE(!m->isValid() || !m->isComplete()) << name;
    }
}

TEST(RFC4475, NoMessageCrashesOrGrowsWithoutBound) {
    // This runs over every fixture, valid and invalid alike.
    for (const std::string& name : sip_test::fixtureNames()) {
        const std::string text = readFixture(name);
        UniRef<SIPMessage> m(SIPMessage::createFromText(nullptr, text));
        ASSERT_TRUE(m) << name;
        // The number of fields may never exceed the parser's kMaxFields cap.
        EXPECT_LE(m->getFieldCount(), SIPMessage::kMaxFields) << name;
        // The printed text may be at most twice the length of the input.
        EXPECT_LE(m->toString(false).length(), static_cast<int>(text.size()) * 2) << name;
        // Cloning and summarising are run only to show that neither crashes on any fixture.
        UniRef<SIPMessage> copy(m->clone());
        UniStrBuf summary;
        copy->appendSummary(summary);
    }
}

}  // namespace
