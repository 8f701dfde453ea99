/*
 * Tests for TlcAlias and TlcAliasList. Each alias type code maps to a short name and a display
 * label. Aliases compare with and without case. Lists are edited by index, copied, assigned to
 * themselves and filtered by a bitmask of types.
 */
#include <gtest/gtest.h>

#include "telephony/call/TlcAlias.h"

TEST(TlcAlias, TypeNames) {
    struct Row {
        int32_t type;
        const char* shortName;
        const char* text;
    } rows[] = {
        {1, "E164", "E164:\"v\""},
        {2, "H323ID", "H323 ID:\"v\""},
        {4, "URLID", "URL ID:\"v\""},
        {8, "EMAILID", "E-mail ID:\"v\""},
        {16, "TRANSPORTADDRESS", "Transport IP Address:\"v\""},
        {32, "PARTYNUMBER", "Party Number:\"v\""},
        {64, "SIPURI", "SIP URI:\"v\""},
        {128, "x-DeviceId", "x-DeviceId:\"v\""},
        {256, "twsParticipantId", "twsParticipantId:\"v\""},
        {0, "Unknown", "Unknown:\"v\""},
        {3, "Unknown", "Unknown:\"v\""},
        {512, "Unknown", "Unknown:\"v\""},
        {-1, "Unknown", "Unknown:\"v\""},
    };
    // Each row checks both getTypeName and toString. Any code other than the single bits listed
    // gives "Unknown", including 0, two bits (3), 512 and -1.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_STREQ(TlcAlias::getTypeName(r.type), r.shortName);
        EXPECT_EQ(TlcAlias(r.type, "v").toString(), r.text);
    }
}

TEST(TlcAlias, Equality) {
    TlcAlias a(64, "sip:Bob@x");
    EXPECT_TRUE(a.equals(TlcAlias(64, "sip:Bob@x")));
    EXPECT_FALSE(a.equals(TlcAlias(1, "sip:Bob@x")));
    EXPECT_FALSE(a.equals(TlcAlias(64, "sip:bob@x")));
    // Matching without case still needs the same type (next line) and the same text apart from
    // case, so "x" against "xx" fails.
    EXPECT_TRUE(a.equalsIgnoreCase(TlcAlias(64, "sip:bob@X")));
    EXPECT_FALSE(a.equalsIgnoreCase(TlcAlias(1, "sip:bob@x")));
    EXPECT_FALSE(a.equalsIgnoreCase(TlcAlias(64, "sip:bob@xx")));
}

TEST(TlcAliasList, TextGetAndEdit) {
    TlcAliasList l;
    EXPECT_EQ(l.toString(), "");
    l.add(TlcAlias(1, "100"));
    l.add(TlcAlias(1, "200"));
    EXPECT_EQ(l.toString(), "E164:\"100\",E164:\"200\"");
    // Index 5 is out of range here. It returns a default alias of type 0 with empty text, as -1
    // does below.
    TlcAlias out = l.get(5);
    EXPECT_EQ(out.getType(), 0);
    EXPECT_EQ(out.toString(), "Unknown:\"\"");
    EXPECT_EQ(l.get(-1).getType(), 0);

    // insertAt accepts positions 0 to count. With two entries, 3 is refused and 2 appends.
    EXPECT_FALSE(l.insertAt(3, TlcAlias(1, "x")));
    EXPECT_TRUE(l.insertAt(2, TlcAlias(1, "300")));
    EXPECT_TRUE(l.insertAt(0, TlcAlias(1, "50")));
    EXPECT_EQ(l.toString(), "E164:\"50\",E164:\"100\",E164:\"200\",E164:\"300\"");
    // removeAt accepts 0 to count-1, so 4 fails once four entries are held.
    EXPECT_FALSE(l.removeAt(4));
    EXPECT_FALSE(l.removeAt(-1));
    EXPECT_TRUE(l.removeAt(1));
    EXPECT_EQ(l.toString(), "E164:\"50\",E164:\"200\",E164:\"300\"");

    // Copies are independent of the original.
    TlcAliasList copy(l);
    l.clear();
    EXPECT_EQ(l.getCount(), 0);
    EXPECT_EQ(copy.getCount(), 3);
    // Assigning the list to itself through a const reference must keep all three entries.
    const TlcAliasList& self = copy;
    copy = self;
    EXPECT_EQ(copy.getCount(), 3);
    l = copy;
    EXPECT_EQ(l.toString(), copy.toString());
}

TEST(TlcAliasList, FilterByType) {
    TlcAliasList l;
    l.add(TlcAlias(1, "100"));
    l.add(TlcAlias(64, "sip:a@b"));
    l.add(TlcAlias(128, "dev1"));
    // Mask 64|128 keeps the entries whose type bit is set, in list order. Mask 0 keeps none.
    TlcAliasList f = l.filterByType(64 | 128);
    EXPECT_EQ(f.toString(), "SIP URI:\"sip:a@b\",x-DeviceId:\"dev1\"");
    EXPECT_EQ(l.filterByType(0).getCount(), 0);
}
