/*
 * Tests UniColor's hex text, JSON, and BT.601 conversions between RGB and YUV, with flags
 * recording which forms are current. Also tests UniIPAndPort's text form and transport names, and
 * UniIPAndPortArray's indexed insertion.
 */
#include <gtest/gtest.h>

#include "base/json/JSON.h"
#include "base/strings/UniColor.h"
#include "base/system/UniIPAndPort.h"

// A default color prints as 00000000, and its JSON holds only r, g and b. parseHex accepts a 0x
// prefix and ignores blanks. Eight digits read as RR GG BB AA, while six digits read as the low
// end of eight: FF8000 is taken as 00FF8000, giving r 0, g 255, b 128 and a 0.
TEST(UniColor, HexTextAndJson) {
    UniColor c;
    EXPECT_STREQ(c.toString().c_str(), "00000000");
    EXPECT_EQ(c.toJSON().toStdString(), R"({"r":0,"g":0,"b":0})");

    struct Case {
        const char* text;
        int r, g, b, a;
    };
    const Case cases[] = {
        {"FF8000FF", 255, 128, 0, 255},
        {"0xFF8000FF", 255, 128, 0, 255},
        {"FF8000", 0, 255, 128, 0},
        {"ff 80 00 ff", 255, 128, 0, 255},
    };
    for (const Case& k : cases) {
        UniColor x;
        x.parseHex(k.text);
        int r, g, b, a;
        x.getRGBA(r, g, b, a);
        EXPECT_EQ(r, k.r) << k.text;
        EXPECT_EQ(g, k.g) << k.text;
        EXPECT_EQ(b, k.b) << k.text;
        EXPECT_EQ(a, k.a) << k.text;
        EXPECT_EQ(x.getFlags(), UniColor::RGB_VALID);
    }
    UniColor x;
    x.parseHex("FF8000FF");
    // toString writes lowercase hex.
    EXPECT_STREQ(x.toString().c_str(), "ff8000ff");

    JSON_object j;
    ASSERT_TRUE(j.parse(R"({"r":1,"g":2})"));
    UniColor before = x;
    // fromJSON needs all of r, g and b. With b missing it returns false and leaves the color
    // unchanged. With all three it sets them, and alpha keeps the ff it had.
    EXPECT_FALSE(x.fromJSON(j));
    EXPECT_TRUE(x == before);
    j.set("b", 3);
    EXPECT_TRUE(x.fromJSON(j));
    EXPECT_STREQ(x.toString().c_str(), "010203ff");
    EXPECT_FALSE(x == before);
}

// setYUVA stores YUV and derives RGB, so both flags end up set. Studio-range white, 235/128/128,
// maps to 255,255,255, and Y 16 maps to black. The out-of-range 0,0,0 gives 0,135,0, with red and
// blue ending at 0.
TEST(UniColor, Bt601Conversions) {
    struct Case {
        int y, u, v, r, g, b;
    };
    const Case cases[] = {{235, 128, 128, 255, 255, 255}, {16, 128, 128, 0, 0, 0}, {0, 0, 0, 0, 135, 0}};
    for (const Case& k : cases) {
        UniColor c;
        c.setYUVA(k.y, k.u, k.v, 9);
        int r, g, b;
        c.getRGB(r, g, b);
        EXPECT_EQ(r, k.r);
        EXPECT_EQ(g, k.g);
        EXPECT_EQ(b, k.b);
        EXPECT_EQ(c.getFlags(), UniColor::RGB_VALID | UniColor::YUV_VALID);
    }
    UniColor white;
    white.setRGBA(255, 255, 255, 255);
    int y, u, v;
    white.getYUV(y, u, v);
    EXPECT_EQ(y, 235);
    EXPECT_EQ(u, 128);
    EXPECT_EQ(v, 128);

    UniColor a, b;
    a.setRGBA(255, 255, 255, 7);
    b.setYUVA(235, 128, 128, 7);
    EXPECT_TRUE(a.isSameColor(b));  // b's RGB is computed on the way
    EXPECT_EQ(b.getFlags(), UniColor::RGB_VALID | UniColor::YUV_VALID);
    UniColor c2;
    c2.setYUVA(235, 128, 128, 8);
    // isSameColor also compares alpha: 8 against 7 makes otherwise equal colors differ.
    EXPECT_FALSE(c2.isSameColor(a));  // alpha differs
}

// The address is a 32-bit value printed high byte first: 192<<24 | 168<<16 | 1 prints as
// 192.168.0.1. Transport 1 adds _UDP, no transport adds nothing, and an unknown 7 adds _?.
// parseTransport ignores case and returns 0 for unknown names. Port 65535 is valid, while 65536
// and -1 are not.
TEST(UniIPAndPort, TextAndTransports) {
    uint32_t addr = (192u << 24) | (168u << 16) | 1u;
    EXPECT_STREQ(UniIPAndPort(addr, 5060, 1).toString().c_str(), "192.168.0.1:5060_UDP");
    EXPECT_STREQ(UniIPAndPort(addr, 5060).toString().c_str(), "192.168.0.1:5060");
    EXPECT_STREQ(UniIPAndPort(addr, 5061, 7).toString().c_str(), "192.168.0.1:5061_?");
    EXPECT_STREQ(UniIPAndPort::getTransportName(-1), "?");
    EXPECT_STREQ(UniIPAndPort::getTransportName(3), "TLS");
    EXPECT_EQ(UniIPAndPort::parseTransport("tcp"), 2);
    EXPECT_EQ(UniIPAndPort::parseTransport("Tls"), 3);
    EXPECT_EQ(UniIPAndPort::parseTransport("sctp"), 0);
    EXPECT_TRUE(UniIPAndPort(addr, 65535).isValid());
    EXPECT_FALSE(UniIPAndPort(addr, 65536).isValid());
    EXPECT_FALSE(UniIPAndPort(addr, -1).isValid());

    UniIPAndPortArray list;
    list.add(UniIPAndPort(1, 1));
    list.add(UniIPAndPort(2, 2));
    // get past the end returns an invalid entry with address 0 instead of failing.
    EXPECT_FALSE(list.get(5).isValid());
    EXPECT_EQ(list.get(5).getAddress(), 0u);
    // add with an index inserts at that index, and an index at or past size appends. The inserts
    // give the order 10, 1, 2, 20, 30.
    list.add(UniIPAndPort(0, 10), 0);
    list.add(UniIPAndPort(0, 20), list.size());
    list.add(UniIPAndPort(0, 30), list.size() + 1);
    const int ports[] = {10, 1, 2, 20, 30};
    ASSERT_EQ(list.size(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list.get(i).getPort(), ports[i]);
    list.removeAll();
    EXPECT_EQ(list.size(), 0);
}
