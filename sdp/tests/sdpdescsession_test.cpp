/*
 * Exercises SDPDescSession through its public interface: text is parsed into lines grouped by
 * section, with section 0 holding the session-level lines and sections 1 and up each starting at
 * an m= line. Most tests build a session with parsed, query or edit it, then compare toString
 * output with a CRLF-joined list from crlf so the expected text stays readable. Other tests add
 * lines one at a time through add, which goes through the insertion rules of addField. Fixture
 * files supply sample descriptions, and one test captures the class's logger to check what parse
 * reports.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "sdp/SDPDescSession.h"
#include "sdp/SDPFieldA.h"
#include "sdp/SDPFieldA_crypto.h"
#include "sdp/SDPFieldA_fmtp.h"
#include "sdp/SDPFieldA_rtpmap.h"
#include "sdp/SDPFieldA_tcap.h"
#include "sdp/SDPFieldC.h"
#include "sdp/SDPFieldM.h"
#include "sdp/SDPFieldO.h"
#include "sdp/tests/support/SdpFixtures.h"
#include "sdp/tests/support/SdpLine.h"

namespace {

// Returns the session even when parse fails, so callers can inspect what was kept; the parse
// result is written only when a pointer is passed.
UniRef<SDPDescSession> parsed(const std::string& text, bool* ok = nullptr) {
    UniRef<SDPDescSession> d(new SDPDescSession());
    bool result = d->parse(UniStr(text));
    if (ok) *ok = result;
    return d;
}

// Appends CRLF after every line, the last one included, matching what toString writes; an empty
// list gives an empty string.
std::string crlf(std::initializer_list<const char*> lines) {
    std::string out;
    for (const char* l : lines) out += std::string(l) + "\r\n";
    return out;
}

// Builds one field with sdpLine for the given section number and hands it to addField, where
// section 0 means session level; f holds a reference to the line for the duration of the call, and
// the result tells whether addField accepted it.
bool add(SDPDescSession& d, const char* text, int medium) {
    UniRef<SDPField> f = sdpLine(text, medium);
    return d.addField(f.get());
}

}  // namespace

// Every fixture must parse without error, and fixtures marked identical must also print back byte
// for byte. For all fixtures the printed text must be a fixed point: parsing it again gives the
// same text, and so does a clone.
TEST(SDPDescSession, RfcFixturesParseAndRoundTrip) {
    for (const SdpFixture& f : sdpFixtures()) {
        const std::string text = sdpFixtureText(f.file);
        ASSERT_FALSE(text.empty()) << f.file;
        bool ok = false;
        UniRef<SDPDescSession> d = parsed(text, &ok);
        EXPECT_TRUE(ok) << f.file;
        // toString yields a UniStr; copying its c_str into a std::string makes EXPECT_EQ compare
        // contents rather than pointers.
        const std::string out = d->toString().c_str();
        if (f.identical) {
            EXPECT_EQ(out, text) << f.file;
        }
        // Whatever the input order, what we write reads back the same.
        EXPECT_EQ(std::string(parsed(out)->toString().c_str()), out) << f.file;
        UniRef<SDPDescSession> copy(d->clone());
        EXPECT_EQ(std::string(copy->toString().c_str()), out) << f.file;
    }
}

// getField takes a field type and a section number and returns that section's line of the type, so
// the casts to the concrete field classes follow from the type asked for.
TEST(SDPDescSession, Rfc4566ExampleFields) {
    UniRef<SDPDescSession> d = parsed(sdpFixtureText("rfc4566.sdp"));
    UniRef<SDPField> o(d->getField(SDPFIELD_O, 0));
    ASSERT_TRUE(o);
    EXPECT_EQ(static_cast<SDPFieldO*>(o.get())->getSessionId(), 2890844526u);
    UniRef<SDPField> c(d->getField(SDPFIELD_C, 0));
    ASSERT_TRUE(c);
    EXPECT_EQ(static_cast<SDPFieldC*>(c.get())->getTTL(), 127);
    EXPECT_STREQ(d->getConnectionAddress(2).c_str(), "224.2.17.12");
    EXPECT_EQ(d->countMedia(), 2);
    // Media names match without regard to case: "VIDEO" counts the single video section, and
    // "video" finds it as section 2.
    EXPECT_EQ(d->countMedia("VIDEO"), 1);
    EXPECT_EQ(d->findMedium("video"), 2);
    // With no rtcp attribute the RTCP port is the media port plus one, so 51372 gives 51373; the
    // UniStr overload of getRtcpPortByName answers like the char pointer one.
    EXPECT_EQ(d->getPortByName("video"), 51372);
    EXPECT_EQ(d->getRtcpPortByName("video"), 51373);
    EXPECT_EQ(d->getRtcpPortByName(UniStr("audio")), 49171);
    // Section 0 reaches session-level attributes, and attribute names match without regard to
    // case.
    EXPECT_TRUE(d->hasAttribute(0, "RECVONLY"));
    // Session-level direction attributes are not consulted per medium.
    EXPECT_EQ(d->getDirection(1), SDPDIR_SENDRECV);
    // Looking up by encoding name ignores case ("H263-1998" against "h263-1998") and must return
    // the very field found by payload format, which is why pointers are compared.
    UniRef<SDPFieldA_rtpmap> r(d->getRtpmap(2, UniStr("99")));
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->getEncodingName().c_str(), "h263-1998");
    UniRef<SDPFieldA_rtpmap> byName(d->getRtpmapByEncoding(2, UniStr("H263-1998")));
    EXPECT_EQ(byName.get(), r.get());
    EXPECT_EQ(d->findMediumByEncoding("H263-1998"), 2);
    // Formats are checked per section: 99 is listed only on the video m= line.
    EXPECT_TRUE(d->mediumHasFormat(2, "99"));
    EXPECT_FALSE(d->mediumHasFormat(1, "99"));
}

// Lines are added in scrambled order, yet toString writes session lines in the fixed SDP order and
// then each section in turn, so addField places a field by its type and section rather than
// appending it.
TEST(SDPDescSession, LinesAddedOutOfOrderComeBackInRfcOrder) {
    SDPDescSession d;
    ASSERT_TRUE(add(d, "a=tool:x", 0));
    ASSERT_TRUE(add(d, "t=0 0", 0));
    ASSERT_TRUE(add(d, "c=IN IP4 10.0.0.1", 0));
    ASSERT_TRUE(add(d, "s=-", 0));
    ASSERT_TRUE(add(d, "o=- 1 1 IN IP4 10.0.0.1", 0));
    ASSERT_TRUE(add(d, "v=0", 0));
    ASSERT_TRUE(add(d, "m=audio 5004 RTP/AVP 0", 1));
    ASSERT_TRUE(add(d, "a=rtpmap:0 PCMU/8000", 1));
    ASSERT_TRUE(add(d, "a=sendonly", 1));
    ASSERT_TRUE(add(d, "b=AS:64", 1));
    ASSERT_TRUE(add(d, "c=IN IP4 10.0.0.2", 1));
    ASSERT_TRUE(add(d, "i=voice", 1));
    ASSERT_TRUE(add(d, "m=video 5006 RTP/AVP 31", 2));
    ASSERT_TRUE(add(d, "k=prompt", 2));
    ASSERT_TRUE(add(d, "u=http://example.com", 0));
    ASSERT_TRUE(add(d, "b=CT:128", 0));
    // Within a section the lines come out as i, c, b and then attributes, and attributes keep the
    // order in which they were added, as rtpmap before sendonly shows.
    EXPECT_EQ(std::string(d.toString().c_str()),
              crlf({"v=0", "o=- 1 1 IN IP4 10.0.0.1", "s=-", "u=http://example.com", "c=IN IP4 10.0.0.1",
                    "b=CT:128", "t=0 0", "a=tool:x", "m=audio 5004 RTP/AVP 0", "i=voice", "c=IN IP4 10.0.0.2",
                    "b=AS:64", "a=rtpmap:0 PCMU/8000", "a=sendonly", "m=video 5006 RTP/AVP 31", "k=prompt"}));
    // The insertion rules.
    EXPECT_FALSE(add(d, "m=audio 1 RTP/AVP 0", 1));  // a second m= line for a medium
    // A section must already exist: only sections 1 and 2 have m= lines, so section 3 is refused,
    // and so is any negative section.
    EXPECT_FALSE(add(d, "a=sendonly", 3));           // a section that does not exist
    EXPECT_FALSE(add(d, "a=sendonly", -1));
    // A null field makes addField return false.
    EXPECT_FALSE(d.addField(nullptr));
}

// Lines with letters the parser does not know are dropped and parse still succeeds; lines without
// a letter and an equals sign make parse return false, while the good lines around them are kept.
TEST(SDPDescSession, ParseDropsUnknownLettersAndReportsMalformedLines) {
    bool ok = false;
    UniRef<SDPDescSession> d = parsed(crlf({"v=0", "x=unknown", "y=also", "s=-", "t=0 0"}), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::string(d->toString().c_str()), crlf({"v=0", "s=-", "t=0 0"}));

    d = parsed(crlf({"v=0", "garbage line", "s=-", "=", "m=audio 1 RTP/AVP 0"}), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(std::string(d->toString().c_str()), crlf({"v=0", "s=-", "m=audio 1 RTP/AVP 0"}));

    // Bare LF, blanks around values and an empty text.
    d = parsed("v=0\ns=  x y  \n\n\nt=0 0", &ok);
    EXPECT_TRUE(ok);
    // Blanks are trimmed from both ends of a value, empty lines are skipped, and a last line with
    // no line end still counts.
    EXPECT_EQ(std::string(d->toString().c_str()), crlf({"v=0", "s=x y", "t=0 0"}));
    // Empty input is a successful parse with no lines and prints as an empty string.
    d = parsed("", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(d->getFieldCount(), 0);
    EXPECT_STREQ(d->toString().c_str(), "");
}

// With kMaxLines + 10 attribute lines after v=0, exactly kMaxLines lines are stored, v=0 among
// them, and parse reports failure for the lines it dropped.
TEST(SDPDescSession, ParseStoresABoundedNumberOfLines) {
    std::string text = "v=0\r\n";
    for (int i = 0; i < SDPDescSession::kMaxLines + 10; ++i) text += "a=x\r\n";
    bool ok = true;
    UniRef<SDPDescSession> d = parsed(text, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(d->getFieldCount(), SDPDescSession::kMaxLines);
}

// Each section's direction is read from its own lines only: the session-level a=inactive does not
// carry into the sections, SENDONLY in capitals counts as sendonly, and section 4, which has no
// direction line, reports sendrecv.
TEST(SDPDescSession, DirectionOfEachMedium) {
    UniRef<SDPDescSession> d = parsed(crlf({"v=0", "a=inactive", "m=audio 1 RTP/AVP 0", "a=sendonly", "a=inactive",
                                            "m=video 2 RTP/AVP 31", "a=recvonly", "a=sendonly",
                                            "m=video 3 RTP/AVP 31", "a=SENDONLY", "m=audio 4 RTP/AVP 0"}));
    // With two conflicting direction lines in one section a single value is reported: sendonly
    // with inactive gives inactive, and recvonly with sendonly gives recvonly.
    EXPECT_EQ(d->getDirection(1), SDPDIR_INACTIVE);
    EXPECT_EQ(d->getDirection(2), SDPDIR_RECVONLY);
    EXPECT_EQ(d->getDirection(3), SDPDIR_SENDONLY);
    EXPECT_EQ(d->getDirection(4), SDPDIR_SENDRECV);
    // An invalid section number yields -1 instead of a direction.
    EXPECT_EQ(d->getDirection(-1), -1);
    EXPECT_TRUE(d->isInactive(1));
    EXPECT_TRUE(d->isRecvOnly(2));
    EXPECT_TRUE(d->isSendOnly(3));
    EXPECT_TRUE(d->isSendRecv(4));
    EXPECT_TRUE(d->isActive(4));

    d->setDirection(1, SDPDIR_RECVONLY);
    EXPECT_EQ(d->getDirection(1), SDPDIR_RECVONLY);
    // Setting sendrecv on section 2 leaves neither its sendonly line nor a new sendrecv line,
    // since an unmarked section already reports sendrecv.
    d->setDirection(2, SDPDIR_SENDRECV);
    EXPECT_FALSE(d->hasAttribute(2, "sendonly"));
    EXPECT_FALSE(d->hasAttribute(2, "sendrecv"));

    UniRef<SDPDescSession> r = parsed(crlf({"m=audio 1 RTP/AVP 0", "a=sendonly", "m=audio 2 RTP/AVP 0",
                                            "a=recvonly", "m=audio 3 RTP/AVP 0", "a=sendrecv",
                                            "m=audio 4 RTP/AVP 0", "a=inactive"}));
    // Sendonly and recvonly swap places, an explicit sendrecv line is dropped, and inactive stays;
    // every remaining line keeps its position in the output.
    r->reverseDirections();
    EXPECT_EQ(std::string(r->toString().c_str()),
              crlf({"m=audio 1 RTP/AVP 0", "a=recvonly", "m=audio 2 RTP/AVP 0", "a=sendonly",
                    "m=audio 3 RTP/AVP 0", "m=audio 4 RTP/AVP 0", "a=inactive"}));
}

// The mask for one format in one section combines bits from that format's rtcp-fb lines, from the
// * lines, and from section-wide lines, so the same format 97 gives different masks in sections 1
// and 2. Feedback names the code does not know add no bit, and a missing section gives 0.
TEST(SDPDescSession, RtcpFeedbackMaskOfAFormat) {
    UniRef<SDPDescSession> d = parsed(crlf({
        "m=video 5000 RTP/AVPF 97 98",
        "a=rtcp-fb:97 nack",
        "a=rtcp-fb:97 nack pli",
        "a=rtcp-fb:* ccm fir",
        "a=rtcp-fb:98 ccm tmmbr smaxpr=120",
        "a=rtcp-fb:98 ccm fir tmmbr",
        "a=rtcp-fb:97 vava",
        "a=rtcp-fb:97 x-message",
        "a=rtcp-fb:97 nack sli",
        "m=video 5002 RTP/AVPF 97",
        "a=rtcp-rsize",
        "a=rtcp-fb:97 ccm tmmbr",
    }));
    EXPECT_EQ(d->getRtcpFeedback(1, UniStr("97")), 1 | 2 | 4 | 0x20 | 0x40);
    EXPECT_EQ(d->getRtcpFeedback(1, UniStr("98")), 4 | 8);
    EXPECT_EQ(d->getRtcpFeedback(2, UniStr("97")), 0x10 | 8);
    EXPECT_EQ(d->getRtcpFeedback(3, UniStr("97")), 0);
    // After removeRtcpFeedback(2), nothing left in section 2 contributes to the mask, the
    // rtcp-rsize line included.
    d->removeRtcpFeedback(2);
    EXPECT_EQ(d->getRtcpFeedback(2, UniStr("97")), 0);
}

TEST(SDPDescSession, RtcpPortAndConnection) {
    struct Case {
        const char* m;
        const char* extra;
        int rtcp;
    } cases[] = {
        {"m=audio 0 RTP/AVP 0", "a=rtcp:9000", 9000},
        {"m=audio 0 RTP/AVP 0", nullptr, 0},
        {"m=audio 5004 RTP/AVP 0", nullptr, 5005},
        {"m=audio 5004 RTP/SAVPF 0", "a=rtcp:53020 IN IP4 126.16.64.4", 53020},
        {"m=audio 5004 UDP 0", "a=rtcp:9000", -1},
        {"m=audio 5004 RTP/AVP 0", "a=rtcp:99999", 0},
    };
    // Traced cases: an explicit a=rtcp port wins even when the media port is 0; port 0 without one
    // gives 0 rather than 1; 5004 gives 5005; an a=rtcp line that carries an address still yields
    // its port; a non-RTP profile gives -1 even with a=rtcp; and the out-of-range 99999 gives 0.
    for (const Case& c : cases) {
        std::string text = std::string("v=0\r\n") + c.m + "\r\n";
        if (c.extra) text += std::string(c.extra) + "\r\n";
        UniRef<SDPDescSession> d = parsed(text);
        EXPECT_EQ(d->getRtcpPort(1), c.rtcp) << c.m << " " << (c.extra ? c.extra : "");
        EXPECT_EQ(d->getRtcpPortByName("audio"), c.rtcp);
        EXPECT_EQ(d->getRtcpPortByName(UniStr("audio")), c.rtcp);
    }
    // The c= line follows the video m= line, so it belongs to section 2; section 1 has no c= line
    // and there is no session c=, so its address comes from the o= line.
    UniRef<SDPDescSession> d = parsed(crlf({"o=- 1 1 IN IP4 10.0.0.9", "m=audio 1 RTP/AVP 0", "m=video 2 RTP/AVP 31",
                                            "c=IN IP4 10.0.0.2"}));
    EXPECT_STREQ(d->getConnectionAddress(1).c_str(), "10.0.0.9");
    EXPECT_STREQ(d->getConnectionAddressByName("video").c_str(), "10.0.0.2");
    // After setConnectionAddress on a section that had no c= line, the getter must return the new
    // value instead of the o= fallback.
    d->setConnectionAddress(1, UniStr("10.0.0.1"));
    EXPECT_STREQ(d->getConnectionAddress(1).c_str(), "10.0.0.1");
    // Section 3 does not exist, so both port getters return -1.
    EXPECT_EQ(d->getRtcpPort(3), -1);
    EXPECT_EQ(d->getPort(3), -1);
    d->setPort(2, 6000);
    EXPECT_EQ(d->getPortByName("video"), 6000);
    // An empty media name is not stored, so the section stays video.
    d->setMediaName(2, UniStr(""));
    EXPECT_STREQ(d->getMediaName(2).c_str(), "video");
}

// Only session-level b= lines count, and results are in bits per second: AS and CT values are
// multiplied by 1000, TIAS is taken as written in any case, and -1 means not found. In the second
// description the section's b=AS:64 therefore leaves the session AS at -1.
TEST(SDPDescSession, SessionBandwidth) {
    UniRef<SDPDescSession> d = parsed(crlf({"v=0", "b=AS:512", "b=TIAS:500000"}));
    EXPECT_EQ(d->getSessionBandwidthTIAS(), -1);
    EXPECT_EQ(d->getSessionBandwidthAS(), 512000);
    d = parsed(crlf({"v=0", "b=tias:500000", "m=audio 1 RTP/AVP 0", "b=AS:64"}));
    EXPECT_EQ(d->getSessionBandwidthTIAS(), 500000);
    EXPECT_EQ(d->getSessionBandwidthAS(), -1);
    d = parsed(crlf({"v=0", "b=CT:3000"}));
    EXPECT_EQ(d->getSessionBandwidthAS(), 3000000);
    // 2147483 × 1000 = 2147483000 still fits a 32-bit int, whose maximum is 2147483647, while
    // 2147484 × 1000 = 2147484000 would not, so that value gives -1.
    d = parsed(crlf({"v=0", "b=AS:2147483"}));
    EXPECT_EQ(d->getSessionBandwidthAS(), 2147483000);
    d = parsed(crlf({"v=0", "b=AS:2147484"}));
    EXPECT_EQ(d->getSessionBandwidthAS(), -1);
    d = parsed(crlf({"v=0"}));
    EXPECT_EQ(d->getSessionBandwidthAS(), -1);
    EXPECT_EQ(d->getSessionBandwidthTIAS(), -1);
}

// Content roles come from a=content with the blanks around the value trimmed, and a list such as
// alt,slides has a role of its own. A control section without a content line reports the same role
// as the slides section.
TEST(SDPDescSession, ContentRolesAndMediumKinds) {
    UniRef<SDPDescSession> d = parsed(crlf({
        "m=audio 1 RTP/AVP 0",
        "m=video 2 RTP/AVP 97",
        "m=video 3 RTP/AVP 97",
        "a=content: slides ",
        "m=video 4 RTP/AVP 97",
        "a=content:main",
        "m=control 5 RTP/AVP 97",
        "m=application 6 RTP/AVP 96",
        "m=text 7 RTP/AVP 98",
        "m=video 8 RTP/AVP 97",
        "a=content:alt,slides",
    }));
    EXPECT_EQ(d->getContentRole(2), -1);
    EXPECT_EQ(d->getContentRole(3), 1);
    EXPECT_EQ(d->getContentRole(4), -1);
    EXPECT_EQ(d->getContentRole(5), 1);
    EXPECT_EQ(d->getContentRole(8), 3);
    // Index 0 is session level and 9 is past the last section; both report the same kind as the
    // text section, while video sections differ in kind according to their content role.
    const int kinds[] = {4, 0, 1, 2, 1, 2, 3, 4, 2, 4};
    for (int m = 0; m <= 9; ++m) EXPECT_EQ(d->getMediumKind(m), kinds[m]) << m;
    // findMediumByKind returns the first section of that kind, or -1 when no section has it.
    EXPECT_EQ(d->findMediumByKind(2), 3);
    EXPECT_EQ(d->findMediumByKind(3), 6);
    EXPECT_EQ(d->findMediumByKind(7), -1);

    EXPECT_EQ(d->findVideoMediumByRole(-1), 2);
    EXPECT_EQ(d->findVideoMediumByRole(0), 2);
    EXPECT_EQ(d->findVideoMediumByRole(1), 3);
    EXPECT_EQ(d->findVideoMediumByRole(2), 8);
    // The second argument is a field index from indexOfMedium, so the search starts at section 4
    // and skips section 3; section 5, a control section with no content line, is passed over as
    // well, leaving section 8.
    EXPECT_EQ(d->findVideoMediumByRole(1, d->indexOfMedium(4)), 8);
    // A control section is looked at for presentation only, by its content.
    UniRef<SDPDescSession> control =
        parsed(crlf({"m=video 2 RTP/AVP 97", "m=control 5 RTP/AVP 97", "m=control 6 RTP/AVP 97", "a=content:slides"}));
    EXPECT_EQ(control->findVideoMediumByRole(1), 3);
    EXPECT_EQ(control->findVideoMediumByRole(2), -1);

    // getMediaTypeName is a static lookup by number, and a number outside its table gives
    // "unknown".
    EXPECT_STREQ(SDPDescSession::getMediaTypeName(0), "audio");
    EXPECT_STREQ(SDPDescSession::getMediaTypeName(2), "video");
    EXPECT_STREQ(SDPDescSession::getMediaTypeName(3), "application");
    EXPECT_STREQ(SDPDescSession::getMediaTypeName(9), "unknown");
}

// findMedium takes a transport profile mask: 0 accepts any profile, a nonzero mask matches only
// sections whose profile carries it, and a mask that no section matches gives -1.
TEST(SDPDescSession, FindMediumByTransportProfile) {
    UniRef<SDPDescSession> d = parsed(crlf({"m=audio 1 RTP/AVP 0", "m=audio 2 RTP/SAVP 0", "m=audio 3 UDP/TLS/RTP/SAVPF 0"}));
    EXPECT_EQ(d->findMedium("audio", 0), 1);
    EXPECT_EQ(d->findMedium("audio", 32), 2);
    EXPECT_EQ(d->findMedium("audio", 1024), 3);
    EXPECT_EQ(d->findMedium("audio", 256), -1);
    // A start index from indexOfMedium(2) makes the search skip section 1.
    EXPECT_EQ(d->findMedium("audio", 0, d->indexOfMedium(2)), 2);
    EXPECT_EQ(d->indexOfMediumByName("AUDIO", 1), 1);
}

// clearMedium sets the port to 0 and cuts the format list to its first entry, so "0 8" becomes
// "0". With mask 0 all other lines of the section go; with 1 | 2, section 2 keeps its inactive
// line but still loses its rtpmap.
TEST(SDPDescSession, MediaRemovalAndClearing) {
    const std::string text = crlf({"v=0", "m=audio 1 RTP/AVP 0 8", "c=IN IP4 10.0.0.1", "a=rtpmap:0 PCMU/8000",
                                   "a=sendonly", "m=video 2 RTP/AVP 31", "a=rtpmap:31 H261/90000", "a=inactive",
                                   "m=video 3 RTP/AVP 31"});
    UniRef<SDPDescSession> d = parsed(text);
    d->clearMedium(1, 0);
    d->clearMedium(2, 1 | 2);
    EXPECT_EQ(std::string(d->toString().c_str()),
              crlf({"v=0", "m=audio 0 RTP/AVP 0", "m=video 0 RTP/AVP 31", "a=inactive", "m=video 3 RTP/AVP 31"}));

    d = parsed(text);
    // clearMediaByName clears every section with that name and leaves the audio section's port
    // alone.
    d->clearMediaByName("video", 0);
    EXPECT_EQ(d->getPort(2), 0);
    EXPECT_EQ(d->getPort(3), 0);
    EXPECT_EQ(d->getPort(1), 1);

    d = parsed(text);
    // disableMedium returns false for a missing section, and it only zeroes the port: section 1
    // still has its rtpmap afterwards. A null name makes disableMediaByName reach section 3 as
    // well.
    EXPECT_TRUE(d->disableMedium(1));
    EXPECT_FALSE(d->disableMedium(7));
    d->disableMediaByName(nullptr);
    EXPECT_EQ(d->getPort(3), 0);
    EXPECT_TRUE(d->hasAttribute(1, "rtpmap"));

    d = parsed(text);
    // Removing section 3 leaves two sections, so a second removal of 3 fails. The attribute name
    // is matched without regard to case, so the lower-case retry finds nothing left to remove.
    EXPECT_TRUE(d->removeMedium(3));
    EXPECT_FALSE(d->removeMedium(3));
    EXPECT_TRUE(d->removeField(SDPFIELD_C, 1));
    EXPECT_FALSE(d->hasFieldInMedium(SDPFIELD_C, 1));
    EXPECT_TRUE(d->removeAttribute(1, "SENDONLY"));
    EXPECT_FALSE(d->removeAttribute(1, "sendonly"));
    // removeAllMedia keeps the session-level lines; once only v=0 remains, index 5 is out of
    // range, and clear empties everything.
    d->removeAllMedia();
    EXPECT_EQ(std::string(d->toString().c_str()), crlf({"v=0"}));
    EXPECT_FALSE(d->hasMedium(1));
    EXPECT_FALSE(d->removeFieldAt(5));
    d->clear();
    EXPECT_EQ(d->getFieldCount(), 0);
}

// The fixture has 5 attribute lines in all: 3 in section 1, 2 from section 2's m= line onward, and
// none at session level, which is why getField for section 0 comes back empty. Field indexes
// outside 0 to count - 1 yield a null line.
TEST(SDPDescSession, FieldLookups) {
    UniRef<SDPDescSession> d = parsed(sdpFixtureText("rfc3264-offer.sdp"));
    EXPECT_EQ(d->countFieldsOfType(SDPFIELD_A), 5);
    EXPECT_EQ(d->countFieldsOfType(SDPFIELD_A, d->indexOfMedium(2)), 2);
    EXPECT_EQ(d->countFieldsInMedium(SDPFIELD_A, 1), 3);
    EXPECT_EQ(d->countFieldsInMedium(SDPFIELD_A, 5), 0);
    EXPECT_TRUE(d->hasFieldOfType(SDPFIELD_M));
    EXPECT_FALSE(d->hasFieldInMedium(SDPFIELD_C, 1));
    UniRef<SDPField> a(d->getField(SDPFIELD_A, 2));
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->toString().c_str(), "a=rtpmap:31 H261/90000");
    EXPECT_FALSE(UniRef<SDPField>(d->getField(SDPFIELD_A, 0)));
    UniRef<SDPField> first(d->getFieldAt(0));
    EXPECT_STREQ(first->toString().c_str(), "v=0");
    EXPECT_FALSE(UniRef<SDPField>(d->getFieldAt(100)));
    EXPECT_FALSE(UniRef<SDPField>(d->getFieldAt(-1)));
    // Returned lines carry their own reference.
    EXPECT_EQ(first->getRefCount(), 2);
}

// addDefaultFields adds only the v=, s= and t= lines that are missing, placed in SDP order around
// the existing o= line, so calling it a second time changes nothing.
TEST(SDPDescSession, DefaultFields) {
    SDPDescSession d;
    ASSERT_TRUE(add(d, "o=- 1 1 IN IP4 10.0.0.1", 0));
    d.addDefaultFields();
    d.addDefaultFields();
    EXPECT_EQ(std::string(d.toString().c_str()), crlf({"v=0", "o=- 1 1 IN IP4 10.0.0.1", "s=-", "t=0 0"}));
}

// getTcapByNumber picks a tcap line by its number, and getProtocol(1) reads that line's second
// protocol. A lookup from section 1 with 1 as the last argument returned a session-level attribute
// capability with its acap number, while with 0 it returned the plain creq line, whose media index
// 0 shows it came from session level.
TEST(SDPDescSession, CapabilityNegotiation) {
    UniRef<SDPDescSession> d = parsed(sdpFixtureText("rfc5939.sdp"));
    EXPECT_TRUE(d->supportsRequiredCapabilities());
    UniRef<SDPFieldA_tcap> t(d->getTcapByNumber(2));
    ASSERT_TRUE(t);
    EXPECT_STREQ(t->getProtocol(1).c_str(), "RTP/SAVP");
    EXPECT_FALSE(UniRef<SDPFieldA_tcap>(d->getTcapByNumber(4)));
    UniRef<SDPFieldA> acap(d->getrMediumOrSessionAttributeByName(1, "crypto", 1));
    ASSERT_TRUE(acap);
    EXPECT_EQ(acap->getAcapIndex(), 1);
    EXPECT_STREQ(acap->getValue().c_str(),
                 "1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32");
    UniRef<SDPFieldA> creq(d->getrMediumOrSessionAttributeByName(1, "creq", 0));
    ASSERT_TRUE(creq);
    EXPECT_EQ(creq->getMediaIndex(), 0);
    // removeCapabilityNegotiation strips every capability line from the session and its sections
    // and leaves the rest in order.
    d->removeCapabilityNegotiation();
    EXPECT_EQ(std::string(d->toString().c_str()),
              crlf({"v=0", "o=- 25678 753849 IN IP4 192.0.2.1", "s=", "c=IN IP4 192.0.2.1", "t=0 0",
                    "m=audio 53456 RTP/AVP 0 18"}));

    struct Case {
        const char* text;
        bool supported;
    } cases[] = {
        {"v=0\r\na=creq:foo\r\nm=audio 1 RTP/AVP 0\r\na=creq:bar\r\n", false},
        {"v=0\r\na=creq:foo\r\nm=audio 1 RTP/AVP 0\r\na=creq:foo\r\na=creq:cap-v0\r\n", true},
        {"v=0\r\na=creq:foo\r\nm=audio 1 RTP/AVP 0\r\n", true},
        {"v=0\r\n", true},
    };
    // A section-level creq naming a value that differs from the session one makes the description
    // unsupported; repeating the session value, or having creq at session level only, passes, and
    // no creq at all passes.
    for (const Case& c : cases) EXPECT_EQ(parsed(c.text)->supportsRequiredCapabilities(), c.supported) << c.text;

    SDPDescSession fresh;
    // takeNextCapabilityNumber hands out the current number and advances it, so on a fresh session
    // it returns 1 and the next number reads 2.
    EXPECT_EQ(fresh.takeNextCapabilityNumber(), 1);
    EXPECT_EQ(fresh.getNextCapabilityNumber(), 2);
}

TEST(SDPDescSession, CryptoLinesOfASection) {
    UniRef<SDPDescSession> d = parsed(sdpFixtureText("rfc4568.sdp"));
    // findCryptoAttribute returns the field index of the next crypto line in the section at or
    // after the given start index, so passing first + 1 walks on to the following line; -1 means
    // no more, and session level has none.
    const int first = d->findCryptoAttribute(2);
    ASSERT_GE(first, 0);
    const int second = d->findCryptoAttribute(2, first + 1);
    ASSERT_GT(second, first);
    EXPECT_EQ(d->findCryptoAttribute(2, second + 1), -1);
    EXPECT_EQ(d->findCryptoAttribute(0), -1);
    UniRef<SDPField> a(d->getFieldAt(first));
    auto* c = dynamic_cast<SDPFieldA_crypto*>(a.get());
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isParsed());
    EXPECT_EQ(c->getSessionFlags(), SDPCRYPTO_UNENCRYPTED_SRTCP);
    // Two keys in one line are not read, and the line is kept as it came.
    UniRef<SDPField> b(d->getFieldAt(second));
    EXPECT_FALSE(dynamic_cast<SDPFieldA_crypto*>(b.get())->isParsed());
    EXPECT_STREQ(b->toString().c_str(),
                 "a=crypto:2 F8_128_HMAC_SHA1_80 "
                 "inline:MTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5QUJjZGVm|2^20|1:4;inline:"
                 "QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5|2^20|2:4 FEC_ORDER=FEC_SRTP");
}

TEST(SDPDescSession, Fingerprints) {
    // pairs31 is 31 "AB" pairs joined by colons, 31 × 2 + 30 = 92 characters, and pairs32 adds
    // ":CD" to make 95, the length a SHA-256 fingerprint needs; SHA-1 needs 20 pairs, 20 × 2 + 19
    // = 59.
    std::string pairs31;
    for (int i = 0; i < 31; ++i) pairs31 += (i ? ":" : "") + std::string("AB");
    const std::string pairs32 = pairs31 + ":CD";
    struct Case {
        std::string text;
        bool ok;
        int hash;
    } cases[] = {
        {"SHA-256 " + pairs32 + "\r\n", true, SDPHASH_SHA256},
        {"sha-256 " + pairs32, true, SDPHASH_SHA256},
        {"SHA-1 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB", true, SDPHASH_SHA1},
        {"SHA-256 " + pairs31, false, 0},
        {"SHA-256 " + pairs32 + "x", false, 0},
        {"SHA-256 " + pairs32 + " \t", true, SDPHASH_SHA256},
        {"SHA-256 " + pairs32.substr(0, 94) + "G", false, 0},
        {"SHA-256 " + std::string(95, 'A'), false, 0},
        {"MD5 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B", false, 0},
        {"MD2 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B", false, 0},
        {"SHA-3 " + pairs32, false, 0},
        {"", false, 0},
    };
    // Traced cases: a trailing CRLF or trailing blanks are accepted, and so is a lower-case hash
    // name; a pair too few, a trailing x, a G in place of the last hex digit, or 95 characters
    // without colons are refused, as are hash names outside the two accepted ones and empty text.
    // On failure the hash is set to 0 and hex is emptied, overwriting the "old" value.
    for (const Case& c : cases) {
        int hash = -1;
        UniStr hex("old");
        EXPECT_EQ(SDPDescSession::parseFingerprint(UniStr(c.text), hash, hex), c.ok) << c.text;
        EXPECT_EQ(hash, c.hash) << c.text;
        if (c.ok) {
            EXPECT_EQ(hex.length(), c.hash == SDPHASH_SHA1 ? 59 : 95) << c.text;
        } else {
            EXPECT_STREQ(hex.c_str(), "") << c.text;
        }
    }
    // The fixture prints with its session-level setup and fingerprint lines kept. The attribute
    // lookup from section 1 reaches them at session level, and the fingerprint value parses as
    // SHA-1.
    UniRef<SDPDescSession> d = parsed(sdpFixtureText("rfc5763.sdp"));
    EXPECT_EQ(std::string(d->toString().c_str()),
              crlf({"v=0", "o=- 1181923068 1181923196 IN IP4 ua1.example.com", "s=example1",
                    "c=IN IP4 ua1.example.com", "t=0 0", "a=setup:actpass",
                    "a=fingerprint:SHA-1 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB",
                    "m=audio 6056 RTP/AVP 0", "a=sendrecv", "a=tcap:1 UDP/TLS/RTP/SAVP RTP/AVP", "a=pcfg:1 t=1"}));
    UniRef<SDPFieldA> fp(d->getrMediumOrSessionAttributeByName(1, "fingerprint", 0));
    ASSERT_TRUE(fp);
    int hash = 0;
    UniStr hex;
    EXPECT_TRUE(SDPDescSession::parseFingerprint(fp->getValue(), hash, hex));
    EXPECT_EQ(hash, SDPHASH_SHA1);
    UniRef<SDPFieldA> setup(d->getrMediumOrSessionAttributeByName(1, "setup", 0));
    ASSERT_TRUE(setup);
    EXPECT_STREQ(setup->getValue().c_str(), "actpass");
}

TEST(SDPDescSession, WriteCarriesNoInjectedLines) {
    SDPDescSession d;
    ASSERT_TRUE(add(d, "v=0", 0));
    ASSERT_TRUE(add(d, "s=-", 0));
    UniRef<SDPField> s(d.getField(SDPFIELD_S, 0));
    // Each CR and LF inside a value prints as an underscore, so the output has two lines and
    // parses back into exactly two fields without error.
    s->setValue("x\r\na=injected");
    const std::string out = d.toString().c_str();
    EXPECT_EQ(out, crlf({"v=0", "s=x__a=injected"}));
    bool ok = false;
    EXPECT_EQ(parsed(out, &ok)->getFieldCount(), 2);
    EXPECT_TRUE(ok);
}

// A line is taken only when it prints as it was read (runs of blanks
// aside): lines of real peers are kept, lines that would print as other
// lines are refused with the rest of the description kept.
TEST(SDPDescSession, LinesPrintAsTheyWereRead) {
    // Each line goes after v=0 and an m= line and must survive as the third field. Runs of blanks
    // in an m= line are allowed, and so is a fingerprint that parseFingerprint would refuse, since
    // the line itself still prints as it was read.
    const char* kept[] = {
        "o=jdoe 2890844526 2890842807 IN IP4 10.47.16.5", "o=- 1234567890123456789 1 IN IP4 127.0.0.1",
        "o=- 0 0 IN IP6 ::1", "c=IN IP4 224.2.1.1/127/3", "c=IN IP6 FF15::101/3", "b=AS:64", "b=TIAS:64000",
        "b=X-YZ:128", "t=0 0", "m=audio 49170/2 RTP/AVP 0 8", "m=video 0 RTP/AVP 31",
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "m=audio  49170   RTP/AVP   0",
        "a=rtpmap:96 H264/90000", "a=rtpmap:111 opus/48000/2", "a=rtpmap:0 PCMU/8000/1",
        "a=fmtp:96 profile-level-id=42e01f; packetization-mode=1", "a=fmtp:97 mode-set=0,2,5,7; mode-change-period=2",
        "a=fmtp:101 0-16", "a=fmtp:34 CIF=1;QCIF=1", "a=rtcp-fb:96 nack pli", "a=rtcp-fb:* ccm fir",
        "a=rtcp-fb:96 goog-remb", "a=rtcp-fb:96 transport-cc", "a=rtcp-rsize", "a=sendrecv", "a=ptime:20",
        "a=ssrc:3735928559 cname:peer", "a=tcap:1 UDP/TLS/RTP/SAVP RTP/SAVPF", "a=acap:1 setup:actpass",
        "a=pcfg:1 t=1 a=1,2", "a=setup:actpass", "a=rtcp:53020 IN IP4 126.16.64.4",
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32",
        "a=crypto:2 F8_128_HMAC_SHA1_80 inline:MTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5QUJjZGVm|2^20|1:4 FEC_ORDER=FEC_SRTP",
        "a=x-ssrc-range:1-100", "i=A\ttabbed title", "a=fingerprint:SHA-256 AB:CD",
    };
    for (const char* line : kept) {
        bool ok = false;
        UniRef<SDPDescSession> d = parsed(std::string("v=0\r\nm=audio 1 RTP/AVP 0\r\n") + line + "\r\n", &ok);
        EXPECT_TRUE(ok) << line;
        EXPECT_EQ(d->getFieldCount(), 3) << line << "\n" << d->toString().c_str();
    }
    // Each would print as another line; an m= line takes its section along.
    struct Refused {
        const char* text;
        int left;  // lines kept of "v=0", the text and "a=sendrecv"
    };
    // When the m= line is refused, the a=sendrecv after it belongs to that refused section and
    // goes too, leaving only v=0; the other refused lines leave v=0 and a=sendrecv.
    for (const Refused& r : {Refused{"b=:0", 2}, Refused{"m= 0", 1}, Refused{"m=audio RTP/AVP 0", 1},
                             Refused{"o=- 1 2 IN IP4 10.0.0.1 extra", 2}, Refused{"s=a\x01z", 2}}) {
        bool ok = true;
        UniRef<SDPDescSession> d = parsed(std::string("v=0\r\n") + r.text + "\r\na=sendrecv\r\n", &ok);
        EXPECT_FALSE(ok) << r.text;
        EXPECT_EQ(d->getFieldCount(), r.left) << r.text << "\n" << d->toString().c_str();
    }
}

// The lines skipped are logged with the description, keys redacted.
TEST(SDPDescSession, SkippedLinesAreLoggedWithoutKeys) {
    // The capture records INFO and above from the class's logger, and the fault limit is reset
    // before parsing so that this test's fault is counted from a fresh start.
    LoggersCapture log({"libbrantelsdp.SDPDescSession"}, UniLogger::INFO);
    SDPDescSession::resetParseFaultLimit();
    bool ok = true;
    parsed("v=0\r\nbroken\r\nm=audio 1 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 "
           "inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32\r\n",
           &ok);
    EXPECT_FALSE(ok);
    const std::string all = log.all();
    EXPECT_NE(all.find("SDPDescSession::parse(): Skipping invalid SDP description line: \"broken\""), std::string::npos)
        << all;
    // The report quotes the skipped line, then prints the description after a SESSION: header,
    // with the crypto key material replaced so that the key text never reaches the log.
    EXPECT_NE(all.find("SESSION:\nv=0\r\nbroken\r\n"), std::string::npos) << all;
    EXPECT_NE(all.find("inline:[redacted]"), std::string::npos) << all;
    EXPECT_EQ(all.find("PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR"), std::string::npos) << all;
}

// A plain look-up finds the attributes in force: an RFC 5939 attribute
// capability is only offered.
TEST(SDPDescSession, LookUpsIgnoreAttributeCapabilities) {
    // Capability lines, in either the acap or the pcfg form, do not act as the attributes they
    // carry: direction, hasAttribute and removeAttribute all look past them. setDirection then
    // writes a real direction line and leaves the acap line untouched.
    UniRef<SDPDescSession> d =
        parsed(crlf({"v=0", "a=acap:1 setup:actpass", "m=audio 1 RTP/AVP 0", "a=acap:2 recvonly", "a=pcfg:1 a=2"}));
    EXPECT_EQ(d->getDirection(1), SDPDIR_SENDRECV);
    EXPECT_FALSE(d->hasAttribute(0, "setup"));
    EXPECT_FALSE(d->hasAttribute(1, "recvonly"));
    EXPECT_FALSE(d->removeAttribute(1, "recvonly"));
    UniRef<SDPFieldA> offered(d->getrMediumOrSessionAttributeByName(1, "setup", 1));
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->getAcapIndex(), 1);
    d->setDirection(1, SDPDIR_INACTIVE);
    EXPECT_EQ(d->getDirection(1), SDPDIR_INACTIVE);
    EXPECT_NE(std::string(d->toString().c_str()).find("a=acap:2 recvonly\r\n"), std::string::npos);
}
