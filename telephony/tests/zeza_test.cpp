// Screen zones driven by the remote side's line protocol: answers, zone
// list, listener reports, bounds, and the handler a call carries.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "telephony/zones/ZEZAHandler.h"
#include "telephony/tests/support/TestProtocol.h"

namespace {

// Re-enters the handler from onZoneChanged as the call's controller does.
class Recorder : public ZEZAListener {
public:
    // The handler pointer lets each callback ask the handler for the zone again, so events show
    // the state the handler exposes at the moment it reports.
    explicit Recorder(ZEZAHandler* h) : handler(h) {}
    void onOpenLink(const std::string& text) override { events.push_back("link:" + text); }
    // A zone that getZone no longer returns is recorded as ":gone", otherwise ":on" or ":off" by
    // its enabled flag.
    void onZoneChanged(int32_t id) override {
        UniRef<ZEZAZone> z = handler->getZone(id);
        events.push_back("changed:" + std::to_string(id) + (z ? (z->isEnabled() ? ":on" : ":off") : ":gone"));
    }
    // ":still" is added only if the zone can still be found, so the expected "deleted:N" texts
    // prove the zone left the list before the report.
    void onZoneDeleted(int32_t id) override {
        events.push_back("deleted:" + std::to_string(id) + (handler->getZone(id) ? ":still" : ""));
    }
    ZEZAHandler* handler;
    std::vector<std::string> events;
};

class ZezaTest : public ::testing::Test {
protected:
    // handler is declared before rec, so it exists when rec takes its pointer. The destructor
    // clears the listener because rec is destroyed first, and destroying a handler reports each
    // remaining zone as deleted.
    ZezaTest() : handler(new ZEZAHandler()), rec(handler.get()) { handler->setListener(&rec); }
    ~ZezaTest() override { handler->setListener(nullptr); }

    // The answer's result lines without the version line.
    std::vector<std::string> results(const std::string& request) {
        // Every answer starts with the version line; 14 is the length of "Version: 1.0\r\n", where
        // parsing of the result lines begins.
        const std::string answer = handler->handleRequest(request);
        EXPECT_EQ(0u, answer.rfind("Version: 1.0\r\n", 0)) << answer;
        std::vector<std::string> lines;
        for (size_t i = 14; i < answer.size();) {
            // Each result line must end in CRLF; a missing terminator fails the test and stops the
            // split rather than looping.
            const size_t e = answer.find("\r\n", i);
            EXPECT_NE(std::string::npos, e) << answer;
            if (e == std::string::npos) break;
            lines.push_back(answer.substr(i, e - i));
            i = e + 2;
        }
        return lines;
    }
    // A count such as "lines: 2" replaces the text when the request does not yield exactly one
    // result, so a mismatch shows up in the expectation.
    std::string one(const std::string& line) {
        auto r = results(line);
        return r.size() == 1 ? r[0] : "lines: " + std::to_string(r.size());
    }

    UniRef<ZEZAHandler> handler;
    Recorder rec;
};

TEST_F(ZezaTest, VersionLineIsUnsupportedAndZoneThreeIsDefined) {
    // The request's own version line is answered as an unsupported command. The geometry is x1,
    // y1, width, height: x2 = 0.1 + 0.3 = 0.4 and y2 = 0.2 + 0.4 = 0.6.
    EXPECT_EQ("Version: 1.0\r\n-5 ZEZA_UNSUPPORTED_COMMAND\r\n0 ZEZA_OK\r\n",
              handler->handleRequest("Version: 1.0\r\nScreenZone: 3, 0.1, 0.2, 0.3, 0.4, 5\r\n"));
    UniRef<ZEZAZone> z = handler->getZone(3);
    ASSERT_TRUE(z);
    EXPECT_DOUBLE_EQ(0.1, z->getX1());
    EXPECT_DOUBLE_EQ(0.2, z->getY1());
    EXPECT_DOUBLE_EQ(0.4, z->getX2());
    EXPECT_DOUBLE_EQ(0.6, z->getY2());
    EXPECT_EQ('5', z->getKey());
    EXPECT_TRUE(z->isEnabled());
    EXPECT_EQ("id_=   3,  ON, x1_=0.100000, y1_=0.200000, x2_=0.400000, y2_=0.600000, DTMF=5, tooltip_=[]",
              z->toString());
    EXPECT_EQ(std::vector<std::string>{"changed:3:on"}, rec.events);
    // Empty lines, lone CRs and LFs are skipped; no request line, no result.
    EXPECT_EQ("Version: 1.0\r\n", handler->handleRequest("\r\n\n\r"));
}

TEST_F(ZezaTest, LineResults) {
    struct Case {
        const char* line;
        const char* result;
    };
    const Case cases[] = {
        {"ScreenZone: 4, 0.5, 0.5, 0.6, 0.1, #", "-4 ZEZA_INVALID_ZONE"},
        {"ScreenZone: 4, 0.5, 0.5, 0.5, 0.1, #", "-4 ZEZA_INVALID_ZONE"},
        {"ScreenZone: 4, 0.5, 0.5, 0.5, 0.1, g", "-4 ZEZA_INVALID_ZONE"},
        {"ScreenZone: 4, 0.5, 0.5, 0.5, 0.1, ab", "-2 ZEZA_SYNTAX_ERROR"},
        {"ScreenZone: 4, 0.5, 0.5, 0.1, x, 1", "-4 ZEZA_INVALID_ZONE"},  // as atof reads it: height 0
        {"ScreenZone: 4, 0.5, 0.5, 0, 0.1, 1", "-4 ZEZA_INVALID_ZONE"},
        {"ScreenZone: 4, nan, 0.5, 0.1, 0.1, 1", "-4 ZEZA_INVALID_ZONE"},
        {"ScreenZone: 4x, 0.5, 0.5, 0.1, 0.1, 1", "-2 ZEZA_SYNTAX_ERROR"},
        {"ScreenZone: 7, DELETE", "-3 ZEZA_ZONE_NOT_FOUND"},
        {"ScreenZone: 7, ON", "-3 ZEZA_ZONE_NOT_FOUND"},
        {"ScreenZone: 7, BLINK", "-5 ZEZA_UNSUPPORTED_COMMAND"},
        {"ScreenZone: seven, ON", "-2 ZEZA_SYNTAX_ERROR"},
        {"ScreenZone: -, ON", "-2 ZEZA_SYNTAX_ERROR"},
        {"ScreenZone: 1, 2, 3", "-2 ZEZA_SYNTAX_ERROR"},
        {"ScreenZone: 7", "-2 ZEZA_SYNTAX_ERROR"},
        {"ScreenZone: 1, 0, 0, 0.5, 0.5", "-2 ZEZA_SYNTAX_ERROR"},  // the key's comma is missing
        {"ScreenZone: ,7", "-2 ZEZA_SYNTAX_ERROR"},  // commas count from the second character
        {"ScreenZone without colon", "-2 ZEZA_SYNTAX_ERROR"},
        {"Blink: 1", "-5 ZEZA_UNSUPPORTED_COMMAND"},
        {"ScreenZone: 1, 0, 0, 0.5, 0.5, , \"Help, please", "-2 ZEZA_SYNTAX_ERROR"},
        {"ScreenZone: 1, 0, 0, 0.5, 0.5, , \"Help\" x", "-2 ZEZA_SYNTAX_ERROR"},
        {"ScreenZone: 1, 0, 0, 0.5, 0.5, , , ", "-2 ZEZA_SYNTAX_ERROR"},
    };
    // Every case must be rejected without storing a zone or calling the listener, as the next two
    // checks require.
    for (const Case& c : cases) EXPECT_EQ(c.result, one(c.line)) << c.line;
    EXPECT_EQ(0, handler->getZoneCount());
    EXPECT_TRUE(rec.events.empty());
    // Codes just outside the range the cases use (-5 to 0) map to the unknown name.
    EXPECT_STREQ("ZEZA_UNKNOWN_RESULT", ZEZAHandler::getResultName(-6));
    EXPECT_STREQ("ZEZA_UNKNOWN_RESULT", ZEZAHandler::getResultName(1));
}

TEST_F(ZezaTest, KeysAndTooltips) {
    // The command name is matched without regard to case, whitespace around the fields is skipped,
    // and a key letter is stored in upper case.
    EXPECT_EQ("0 ZEZA_OK", one("  screenZONE\t:\t4, 0.5, 0.5, 0.5, 0.1, a  "));
    EXPECT_EQ('A', handler->getZone(4)->getKey());
    // Commas inside the quotes; the empty key field goes with the separators.
    EXPECT_EQ("0 ZEZA_OK", one("ScreenZone: 1, 0, 0, 0.5, 0.5, , \"Help, please\""));
    UniRef<ZEZAZone> z = handler->getZone(1);
    ASSERT_TRUE(z);
    // An empty key field stores 0, which toString prints as "-".
    EXPECT_EQ(0, z->getKey());
    EXPECT_EQ("Help, please", z->getTooltip());
    EXPECT_NE(std::string::npos, z->toString().find("DTMF=-, tooltip_=[Help, please]"));
    // Fields may be separated by spaces instead of commas.
    EXPECT_EQ("0 ZEZA_OK", one("ScreenZone: 2 0 0 0.5 0.5 b, \"a,b,c,d,e,f\""));
    EXPECT_EQ('B', handler->getZone(2)->getKey());
    EXPECT_EQ("a,b,c,d,e,f", handler->getZone(2)->getTooltip());
    // The limit on tooltips.
    EXPECT_EQ("0 ZEZA_OK", one("ScreenZone: 3, 0, 0, 1, 1, , \"" + std::string(256, 't') + "\""));
    // A 257-character tooltip is rejected and leaves the earlier zone 3 with its 256-character
    // tooltip.
    EXPECT_EQ("-2 ZEZA_SYNTAX_ERROR", one("ScreenZone: 3, 0, 0, 1, 1, , \"" + std::string(257, 't') + "\""));
    EXPECT_EQ(256u, handler->getZone(3)->getTooltip().size());
}

TEST_F(ZezaTest, RedefinitionUpdatesInPlaceOrDeletes) {
    // This sets up zone 5, zone 6 and then disables zone 5; the events cleared on the next line
    // are those of the setup.
    results("ScreenZone: 5, 0, 0, 0.5, 0.5, 1\r\nScreenZone: 6, 0.5, 0.5, 0.5, 0.5,\r\nScreenZone: 5, OFF");
    rec.events.clear();
    // A redefinition replaces the key and geometry (x2 = 0.1 + 0.2 = 0.3) but keeps the disabled
    // flag.
    EXPECT_EQ("0 ZEZA_OK", one("ScreenZone: 5, 0.1, 0.1, 0.2, 0.2, 2"));
    UniRef<ZEZAZone> z = handler->getZone(5);
    EXPECT_FALSE(z->isEnabled());  // the flag stays
    EXPECT_EQ('2', z->getKey());
    EXPECT_DOUBLE_EQ(0.3, z->getX2());
    // With x 0.9 and width 0.2 the zone would end at 1.1, so an invalid redefinition deletes the
    // existing zone instead of keeping its old form. Zone 6 remains.
    EXPECT_EQ("-4 ZEZA_INVALID_ZONE", one("ScreenZone: 5, 0.9, 0.1, 0.2, 0.2, 2"));
    EXPECT_FALSE(handler->getZone(5));
    EXPECT_EQ((std::vector<std::string>{"changed:5:off", "deleted:5"}), rec.events);
    EXPECT_EQ(1, handler->getZoneCount());
}

TEST_F(ZezaTest, AllZonesAtOnce) {
    // No zones: -3.
    EXPECT_EQ("-3 ZEZA_ZONE_NOT_FOUND", one("screenzone: *, off"));
    results("ScreenZone: 1, 0, 0, 0.5, 0.5,\r\nScreenZone: 2, 0.5, 0.5, 0.5, 0.5,");
    rec.events.clear();
    // The change to all zones is reported zone by zone, in identifier order.
    EXPECT_EQ("0 ZEZA_OK", one("screenzone: *, off"));
    EXPECT_EQ((std::vector<std::string>{"changed:1:off", "changed:2:off"}), rec.events);
    rec.events.clear();
    // A lone LF also ends a line. Once "*" has deleted every zone, deleting zone 1 finds nothing.
    EXPECT_EQ((std::vector<std::string>{"0 ZEZA_OK", "0 ZEZA_OK", "-3 ZEZA_ZONE_NOT_FOUND"}),
              results("ScreenZone: 2, On\nScreenZone: *, DeLeTe\r\nScreenZone: 1, delete"));
    // Each deletion is reported once the zone has left the list.
    EXPECT_EQ((std::vector<std::string>{"changed:2:on", "deleted:1", "deleted:2"}), rec.events);
    EXPECT_EQ(0, handler->getZoneCount());
    EXPECT_EQ("0 ZEZA_OK", one("ScreenZone: *, DELETE"));
}

TEST_F(ZezaTest, ZoneListIsBounded) {
    std::string request;
    // kMaxZones definitions fill the list; the count check below shows this is 256.
    for (int i = 0; i < ZEZAHandler::kMaxZones; ++i)
        request += "ScreenZone: " + std::to_string(i) + ", 0, 0, 0.5, 0.5,\r\n";
    for (const auto& r : results(request)) ASSERT_EQ("0 ZEZA_OK", r);
    // A new identifier is refused with an internal error when the list is full.
    EXPECT_EQ("-1 ZEZA_INTERNAL_ERROR", one("ScreenZone: 256, 0, 0, 0.5, 0.5,"));
    EXPECT_EQ(256, handler->getZoneCount());
    // Existing zones can still be redefined.
    EXPECT_EQ("0 ZEZA_OK", one("ScreenZone: 255, 0, 0, 0.25, 0.5,"));
    // Identifiers beyond 32 bits saturate instead of overflowing.
    handler->deleteAllZones();
    EXPECT_EQ("0 ZEZA_OK", one("ScreenZone: -99999999999, 0, 0, 0.5, 0.5,"));
    EXPECT_TRUE(handler->getZone(INT32_MIN));
}

TEST_F(ZezaTest, OpenLink) {
    // With no listener, OpenLink is still answered OK.
    handler->setListener(nullptr);
    EXPECT_EQ("0 ZEZA_OK", one("OpenLink: https://example.test/a"));
    handler->setListener(&rec);
    // Only the first colon separates the command, so the link keeps its own colons. Surrounding
    // whitespace is trimmed, and an empty link is reported as empty.
    EXPECT_EQ((std::vector<std::string>{"0 ZEZA_OK", "0 ZEZA_OK"}),
              results("openlink:\t https://example.test/a?b=c:d \r\nOPENLINK:"));
    EXPECT_EQ((std::vector<std::string>{"link:https://example.test/a?b=c:d", "link:"}), rec.events);
    rec.events.clear();
    const std::string withEsc = std::string("OpenLink: https://example.test/\x1b[2J");
    // The explicit length 33 (10 for "OpenLink: ", 21 for the address, then NUL and 'x') keeps the
    // NUL and the byte after it in the string.
    const std::string withNul = std::string("OpenLink: https://example.test/\0x", 33);
    EXPECT_EQ("-2 ZEZA_SYNTAX_ERROR", one(withEsc));
    EXPECT_EQ("-2 ZEZA_SYNTAX_ERROR", one(withNul));
    EXPECT_EQ("-2 ZEZA_SYNTAX_ERROR", one("OpenLink: http://a/\x7f"));
    // 2048 characters are accepted and 2049 are not; the single event is "link:" plus 2048
    // characters.
    EXPECT_EQ("0 ZEZA_OK", one("OpenLink: " + std::string(2048, 'a')));
    EXPECT_EQ("-2 ZEZA_SYNTAX_ERROR", one("OpenLink: " + std::string(2049, 'a')));
    ASSERT_EQ(1u, rec.events.size());
    EXPECT_EQ(2048u + 5, rec.events[0].size());
}

TEST_F(ZezaTest, DestructionReportsEveryZone) {
    UniRef<ZEZAHandler> h(new ZEZAHandler());
    Recorder r(h.get());
    h->handleRequest("ScreenZone: 8, 0, 0, 0.5, 0.5,\r\nScreenZone: 9, 0, 0, 0.5, 0.5,");
    // The listener is set after the zones are defined, so only the deletions reported by the
    // destruction on the next line are recorded, in identifier order.
    h->setListener(&r);
    h = nullptr;
    EXPECT_EQ((std::vector<std::string>{"deleted:8", "deleted:9"}), r.events);
}

}  // namespace

namespace {

TEST(ZezaCall, EveryCallCarriesOneHandler) {
    // A TestCall is made without an endpoint; getZEZAHandler returns the same handler on every
    // call.
    UniRef<tlctest::TestCall> call(new tlctest::TestCall(nullptr));
    UniRef<ZEZAHandler> h = call->getZEZAHandler();
    ASSERT_TRUE(h);
    EXPECT_EQ(h.get(), call->getZEZAHandler().get());
    Recorder r(h.get());
    h->setListener(&r);
    EXPECT_EQ("Version: 1.0\r\n0 ZEZA_OK\r\n", h->handleRequest("ScreenZone: 1, 0, 0, 1, 1,"));
    // The listener is cleared because r is destroyed before the handler and would otherwise hear
    // its deletions.
    h->setListener(nullptr);
    UniRef<tlctest::TestCall> other(new tlctest::TestCall(nullptr));
    // The second call's handler is separate, so it holds none of the first call's zones.
    EXPECT_EQ(0, other->getZEZAHandler()->getZoneCount());
    EXPECT_EQ(1, h->getZoneCount());
}

}  // namespace
