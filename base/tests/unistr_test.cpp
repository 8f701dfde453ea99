/*
 * Pins the behaviour of the UniStr and UniStrBuf string classes: where text is stored, how
 * construction, assignment and moves treat NULs, nulls and self-reference, how searches and
 * conversions handle out-of-range positions and bad input, and that hash() equals a reference
 * computation. UniStr keeps up to 127 characters inline and otherwise takes a heap block of
 * exactly length+1 bytes. UniStrBuf instead rounds its capacity to a multiple of its granularity,
 * which starts at 128. Most tests run a table of cases through one loop and print the inputs when
 * a case fails.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "base/strings/UniStr.h"
#include "base/strings/UniStrBuf.h"

namespace {

// Builds the copy with an explicit length, so embedded NULs count and the check does not stop at
// the first NUL.
std::string str(const UniStrAbstract& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

// Reference hash written straight from the definition.
uint32_t referenceHash(const std::string& text) {
    uint32_t h = 5381;
    // Bytes are taken from the last to the first and sign-extended through signed char, so 0xff
    // adds -1, wrapping in uint32_t.
    for (size_t i = text.size(); i-- > 0;) h = h * 33u + static_cast<uint32_t>(static_cast<signed char>(text[i]));
    return h;
}

// A Hashable of another kind whose hashCode and equals never match; it lets the tests check that a
// string does not equal a key of a different kind.
class IntKey : public Hashable {
public:
    IntKey() : Hashable(KIND_INT) {}
    int hashCode(int) const override { return 0; }
    bool equals(const Hashable*) const override { return false; }
    Hashable* clone() const override { return new IntKey; }
};

}  // namespace

// 127 characters plus the NUL fill the 128-byte inline block exactly; one more character moves the
// text to a heap block of exactly 129 bytes, and a copy keeps that exact size.
TEST(UniStrStorage, InlineBoundaryAndExactHeapBlock) {
    std::string t127(127, 'a'), t128(128, 'b');
    UniStr s127(t127.c_str());
    EXPECT_TRUE(s127.isInline());
    EXPECT_EQ(s127.capacity(), 128);
    EXPECT_EQ(s127.length(), 127);

    UniStr s128(t128.c_str());
    EXPECT_FALSE(s128.isInline());
    EXPECT_EQ(s128.capacity(), 129);
    EXPECT_EQ(str(s128), t128);

    UniStr copy(s128);
    EXPECT_FALSE(copy.isInline());
    EXPECT_EQ(copy.capacity(), 129);
    EXPECT_EQ(str(copy), t128);

    // A short text in a heap block copies inline.
    UniStrBuf buf;
    buf.append(t128.c_str());
    buf.truncate(10);
    // truncate keeps the heap block, so the source still holds only 10 bytes in heap storage.
    ASSERT_FALSE(buf.isInline());
    UniStr shortCopy(buf);
    EXPECT_TRUE(shortCopy.isInline());
    EXPECT_EQ(str(shortCopy), std::string(10, 'b'));
}

TEST(UniStrStorage, ConstructionFromBytes) {
    // A pointer with a count stops at the first NUL within the count, so ("abc\0def", 7) gives
    // length 3; string_view input follows the same rule.
    EXPECT_EQ(UniStr("abc\0def", 7).length(), 3);
    EXPECT_EQ(str(UniStr("abcdef", 4)), "abcd");
    EXPECT_EQ(UniStr(nullptr).length(), 0);
    EXPECT_STREQ(UniStr(nullptr).c_str(), "");
    EXPECT_EQ(str(UniStr(std::string_view("xyz"))), "xyz");
    EXPECT_EQ(str(UniStr(std::string_view("ab\0cd", 5))), "ab");
    EXPECT_EQ(str(UniStr(std::string_view())), "");
    std::string longText(300, 'q');
    UniStr fromView{std::string_view(longText)};
    // 300 characters from a view get an exact heap block of 301 bytes.
    EXPECT_EQ(fromView.capacity(), 301);
}

TEST(UniStrStorage, AssignmentAndMove) {
    UniStr s("hello");
    s = *&s;  // self-assignment, past the compiler's check
    EXPECT_EQ(str(s), "hello");
    s = 'x';
    EXPECT_EQ(str(s), "x");
    // Assigning a null C string leaves an empty string.
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.isEmpty());
    std::string longText(200, 'z');
    s = longText.c_str();
    EXPECT_EQ(str(s), longText);
    UniStrBuf b("from buf");
    s = b;
    EXPECT_EQ(str(s), "from buf");
    // Assignment through base references copies the text with the target's rules.
    UniStrBuf bufTarget(1024);
    UniStrAbstract& base = bufTarget;
    base = static_cast<const UniStrAbstract&>(UniStr(longText.c_str()));
    EXPECT_EQ(str(bufTarget), longText);
    // Assignment through the base keeps the buffer's 1024 granularity, while plain UniStrBuf
    // operator= resets it to 128, as GranularityAndCapacities shows.
    EXPECT_EQ(bufTarget.getGranularity(), 1024);

    UniStr moved(std::move(s));
    EXPECT_EQ(str(moved), "from buf");
    // A moved-from UniStr is left empty and usable.
    EXPECT_TRUE(s.isEmpty());
    UniStr big(longText.c_str());
    const char* block = big.c_str();
    UniStr target("t");
    target = std::move(big);
    EXPECT_EQ(target.c_str(), block);  // the heap block travelled
    EXPECT_TRUE(big.isEmpty());
    // The moved-from source goes back to empty inline storage instead of keeping the block it gave
    // away.
    EXPECT_TRUE(big.isInline());
}

TEST(UniStrStorage, SubstringTable) {
    UniStr hello("hello");
    // A count of 0 means to the end and a count past the end is clipped; a start at or past the
    // end, or a negative start, gives an empty string.
    struct Case { int start, count; const char* expected; } cases[] = {
        {2, 0, "llo"}, {2, 10, "llo"}, {5, 1, ""}, {0, 2, "he"}, {4, 1, "o"}, {9, 0, ""}, {-1, 2, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str(hello.substring(c.start, c.count)), c.expected) << c.start << "," << c.count;
    }
}

TEST(UniStrCompare, EqualityAndOrder) {
    UniStr abc("abc");
    EXPECT_TRUE(abc == "abc");
    EXPECT_TRUE(abc != "abd");
    EXPECT_TRUE(abc == UniStr("abc"));
    EXPECT_TRUE(abc != UniStr("abcd"));
    EXPECT_TRUE(abc.equals("abc"));
    EXPECT_TRUE(abc.equalsIgnoreCase("ABC"));
    EXPECT_LT(abc.compareTo("abd"), 0);
    EXPECT_GT(abc.compareTo("abb"), 0);
    EXPECT_EQ(abc.compareToIgnoreCase("ABC"), 0);
    // A null C string equals only the empty UniStr.
    EXPECT_TRUE(UniStr() == static_cast<const char*>(nullptr));
    EXPECT_FALSE(abc == static_cast<const char*>(nullptr));
    // Same bytes up to a NUL but different lengths are different strings.
    UniStr withNul;
    // setText keeps all five bytes including the NUL, unlike the (pointer, count) constructor.
    withNul.setText("abc\0x", 5);
    EXPECT_EQ(withNul.length(), 5);
    EXPECT_TRUE(withNul != abc);
    // Comparison with a C string stops at the NUL, so this matches although the lengths differ.
    EXPECT_TRUE(withNul == "abc");
}

TEST(UniStrCompare, HashableEquality) {
    UniStr a("key"), b("key"), c("other");
    IntKey intKey;
    EXPECT_TRUE(a.equals(static_cast<const Hashable*>(&b)));
    EXPECT_FALSE(a.equals(static_cast<const Hashable*>(&c)));
    EXPECT_FALSE(a.equals(static_cast<const Hashable*>(nullptr)));
    EXPECT_FALSE(a.equals(static_cast<const Hashable*>(&intKey)));
    UniStrBuf buf("key");
    EXPECT_TRUE(buf.equals(static_cast<const Hashable*>(&a)));
    // Both classes report kind 5, and a UniStrBuf equals a UniStr with the same text through the
    // Hashable interface.
    EXPECT_EQ(a.getKind(), 5);
    EXPECT_EQ(buf.getKind(), 5);

    // Cloning a UniStrBuf yields a plain UniStr, not another buffer; the caller owns the result,
    // held here by unique_ptr.
    std::unique_ptr<UniStrAbstract> clone(buf.clone());
    EXPECT_NE(dynamic_cast<UniStr*>(clone.get()), nullptr);
    EXPECT_EQ(dynamic_cast<UniStrBuf*>(clone.get()), nullptr);
    EXPECT_EQ(str(*clone), "key");
    std::unique_ptr<Hashable> hclone(static_cast<const Hashable&>(a).clone());
    EXPECT_TRUE(hclone->equals(&a));
}

TEST(UniStrCompare, PrefixAndSuffix) {
    UniStr s("Content-Length");
    // Matching is case-sensitive unless the IgnoreCase form is used; a pattern longer than the
    // text never matches, and endsWith on an empty string is false.
    EXPECT_TRUE(s.startsWith("Content"));
    EXPECT_TRUE(s.startsWith(UniStr("Cont")));
    EXPECT_FALSE(s.startsWith("content"));
    EXPECT_FALSE(UniStr("ab").startsWith("abc"));
    EXPECT_TRUE(s.endsWith("Length"));
    EXPECT_FALSE(s.endsWith("length"));
    EXPECT_TRUE(s.endsWithIgnoreCase("LENGTH"));
    EXPECT_FALSE(UniStr("th").endsWith("Length"));
    EXPECT_TRUE(s.endsWith('h'));
    EXPECT_FALSE(UniStr().endsWith('h'));
}

TEST(UniStrSearch, CharacterSearches) {
    UniStr hello("hello");
    EXPECT_EQ(hello.indexOf('l', 0), 2);
    EXPECT_EQ(hello.indexOf('l', 3), 3);
    EXPECT_EQ(hello.indexOf('l', 4), -1);
    EXPECT_EQ(hello.indexOf('z', 0), -1);
    EXPECT_EQ(hello.indexOf('h', 9), -1);
    // For lastIndexOf, a start of 0 means scan from the last byte; any other start scans backward
    // from that index, and a start past the end is clamped, so ('o', 99) still finds 4.
    EXPECT_EQ(hello.lastIndexOf('l', 0), 3);
    EXPECT_EQ(hello.lastIndexOf('l', 2), 2);
    EXPECT_EQ(hello.lastIndexOf('l', 1), -1);
    EXPECT_EQ(hello.lastIndexOf('h', 0), 0);
    EXPECT_EQ(hello.lastIndexOf('o', 99), 4);
    // count starts at the given index: from 3 only the second l remains.
    EXPECT_EQ(hello.count('l', 3), 1);
    EXPECT_EQ(hello.count('l', 0), 2);
    EXPECT_EQ(hello.count('l', 9), 0);
    EXPECT_EQ(UniStr().lastIndexOf('a', 0), -1);
}

TEST(UniStrSearch, TextSearches) {
    UniStr hello("hello");
    EXPECT_EQ(hello.indexOf("ll", 0), 2);
    EXPECT_EQ(hello.indexOf("ll", 3), -1);
    EXPECT_EQ(hello.indexOf("he", 5), -1);
    EXPECT_EQ(hello.indexOfAny("ol", 0), 2);
    EXPECT_EQ(hello.indexOfAny("xyz", 0), -1);
    EXPECT_EQ(hello.indexOfAny("o", 5), -1);
    EXPECT_EQ(hello.lastIndexOf("ll", 0), 2);
    // With a text pattern the whole match must end at or before the start index: "ll" at 2 ends at
    // 3, so start 2 misses it and start 3 finds it.
    EXPECT_EQ(hello.lastIndexOf("ll", 2), -1);
    EXPECT_EQ(hello.lastIndexOf("ll", 3), 2);
    EXPECT_EQ(hello.lastIndexOf("l", 0), 3);
    EXPECT_EQ(hello.lastIndexOf("hellos", 0), -1);
    EXPECT_EQ(UniStr("abab").lastIndexOf("ab", 0), 2);
    EXPECT_EQ(hello.indexOfIgnoreCase("LL", 0), 2);
    EXPECT_EQ(hello.indexOfIgnoreCase("LO", 0), 3);
    EXPECT_EQ(hello.indexOfIgnoreCase("LL", 4), -1);
    // A byte from 0x80 matches an identical byte; case mapping leaves such bytes alone, as
    // TrimAndCase shows.
    EXPECT_EQ(UniStr("a\xe9").indexOfIgnoreCase("A\xe9", 0), 0);
}

TEST(UniStrConvert, Numbers) {
    // Parsing stops at the first non-digit, and text with no leading digits gives 0.
    EXPECT_EQ(UniStr("42abc").toInt(), 42);
    EXPECT_EQ(UniStr("abc").toInt(), 0);
    EXPECT_EQ(UniStr("-7").toLong(), -7);
    EXPECT_EQ(UniStr("ff").toULong(16), 255u);
    EXPECT_EQ(UniStr("4000000000").toULong(10), 4000000000u);
    EXPECT_EQ(UniStr("-9000000000").toINT64_T(10), -9000000000LL);
    EXPECT_EQ(UniStr("ffffffffffffffff").hexToUINT64_T(), UINT64_MAX);
    EXPECT_DOUBLE_EQ(UniStr("2.5").toDouble(), 2.5);

    struct BoolCase { const char* text; bool expected; } bools[] = {
        {"TRUE", true}, {"true", true}, {"1", true}, {"-3", true}, {"yes", false}, {"", false}, {"0", false},
    };
    for (const auto& c : bools) EXPECT_EQ(UniStr(c.text).toBool(), c.expected) << c.text;

    struct HexCase { const char* text; uint64_t expected; } hexes[] = {
        {"ff", 255}, {"0xFG", 15}, {"0x1A", 26}, {"de ad", 57005}, {"", 0}, {"g1", 0},
        {"ffffffffffffffff", UINT64_MAX},
    };
    for (const auto& c : hexes) EXPECT_EQ(UniStr(c.text).parseHex(), c.expected) << c.text;

    EXPECT_TRUE(UniStr("0123").isNumeric());
    // Only digits count, so a sign fails, while the empty string passes.
    EXPECT_TRUE(UniStr("").isNumeric());
    EXPECT_FALSE(UniStr("12a").isNumeric());
    EXPECT_FALSE(UniStr("-1").isNumeric());
}

TEST(UniStrDerived, TrimAndCase) {
    struct Case { const char* text; const char* expected; } blanks[] = {
        {"  a b  ", "a b"}, {"   ", ""}, {"", ""}, {"\ta\t", "\ta\t"}, {"x", "x"}, {" x", "x"},
    };
    for (const auto& c : blanks) EXPECT_EQ(str(UniStr(c.text).trim()), c.expected) << c.text;

    struct CharsCase { const char* text; const char* chars; const char* expected; } chars[] = {
        {"xyaxy", "xy", "a"}, {"xyx", "xy", "x"}, {"x", "x", "x"}, {"", "x", ""}, {"<a>", "<>", "a"},
        {"  a  ", " ", "a"},
    };
    for (const auto& c : chars) EXPECT_EQ(str(UniStr(c.text).trim(c.chars)), c.expected) << c.text;

    // Case mapping changes only ASCII letters; bytes such as \xe9 and \xc9 pass through unchanged.
    EXPECT_EQ(str(UniStr("aBc-\xe9z").toUpperCase()), "ABC-\xe9Z");
    EXPECT_EQ(str(UniStr("AbC-\xc9Z").toLowerCase()), "abc-\xc9z");
}

TEST(UniStrHash, MatchesDefinition) {
    // With a bucket count of 0, hashCode gives the raw hash, here just the starting value 5381 of
    // an empty string.
    EXPECT_EQ(UniStr().hashCode(0), 5381);
    // 'a' is 97, so one step gives 5381*33 + 97 = 177670.
    EXPECT_EQ(UniStr("a").hash(), 5381u * 33u + 97u);
    // Last byte first: "ab" is (5381*33 + 'b')*33 + 'a'.
    EXPECT_EQ(UniStr("ab").hash(), (5381u * 33u + 98u) * 33u + 97u);
    // Bytes from 0x80 add a negative amount.
    EXPECT_EQ(UniStr("\xff").hash(), 5381u * 33u - 1u);
    EXPECT_EQ(UniStr("\x80z").hash(), referenceHash("\x80z"));
    // After sign extension, \x80 adds -128 and \x7f adds 127, so the two hashes differ.
    EXPECT_NE(UniStr("\x80z").hash(), UniStr("\x7fz").hash());
    EXPECT_NE(UniStr("abc").hash(), UniStr("bbc").hash());

    // Reduction is unsigned, so even a hash with the top bit set gives a bucket.
    std::string text(40, 'x');
    text += "\xfe\xfd";
    uint32_t h = referenceHash(text);
    UniStr s(text.c_str());
    EXPECT_EQ(s.hash(), h);
    for (int buckets : {1, 7, 64, 1021}) {
        int bucket = s.hashCode(buckets);
        // The bucket is the unsigned hash modulo the count, so it stays in [0, buckets) even where
        // the hash read as int would be negative.
        EXPECT_EQ(bucket, static_cast<int>(h % static_cast<uint32_t>(buckets)));
        EXPECT_GE(bucket, 0);
        EXPECT_LT(bucket, buckets);
    }
    // UniStrBuf gives the same hash as UniStr for the same text.
    EXPECT_EQ(UniStrBuf(text.c_str()).hash(), h);

    // Every length around the steps the hash takes bytes in, both signs.
    std::string mixed;
    for (int n = 0; n <= 70; ++n) {
        EXPECT_EQ(UniStr(mixed.c_str()).hash(), referenceHash(mixed)) << n;
        // Every third byte is 0x80+n, a negative signed char, and the rest are lowercase letters,
        // so lengths 0 to 70 mix both signs at many positions.
        mixed += static_cast<char>(n % 3 == 0 ? 0x80 + n : 'a' + n % 26);
    }
}

TEST(UniStrConcat, AppendPlusAndValueOf) {
    UniStr s("ab");
    // append returns the string itself so calls chain, and a null pointer appends nothing.
    s.append("cd").append(UniStr("ef")).append(static_cast<const char*>(nullptr));
    EXPECT_EQ(str(s), "abcdef");
    EXPECT_EQ(str(s + "!"), "abcdef!");
    EXPECT_EQ(str(s + UniStr("?")), "abcdef?");
    EXPECT_EQ(str(s + UniStrBuf("#")), "abcdef#");
    EXPECT_EQ(str(s + static_cast<const char*>(nullptr)), "abcdef");
    EXPECT_EQ(str(UniStr("n=") + -5), "n=-5");
    EXPECT_EQ(str(UniStr("n=") + 4000000000u), "n=4000000000");
    // valueOf covers the extremes of int and unsigned int without losing the sign or the top
    // digit.
    EXPECT_EQ(str(UniStr::valueOf(INT_MIN)), "-2147483648");
    EXPECT_EQ(str(UniStr::valueOf(UINT_MAX)), "4294967295");

    // UniStr grows to exactly the new length.
    UniStr grown(std::string(120, 'a').c_str());
    grown.append(std::string(20, 'b').c_str());
    EXPECT_EQ(grown.length(), 140);
    // 120 inline characters plus 20 pass the 127-byte inline limit, so the text moves to a heap
    // block of exactly 141 bytes.
    EXPECT_EQ(grown.capacity(), 141);

    // Appending our own text survives the move to the heap.
    UniStr self(std::string(100, 's').c_str());
    self.append(self.c_str());
    EXPECT_EQ(str(self), std::string(200, 's'));
    self.append(self);
    EXPECT_EQ(str(self), std::string(400, 's'));
}

TEST(UniStrBufGrowth, GranularityAndCapacities) {
    struct Case { int requested, granularity, capacity; } cases[] = {
        {0, 128, 128}, {100, 128, 128}, {128, 128, 128}, {200, 256, 256}, {1000, 1024, 1024}, {-5, 128, 128},
    };
    // A request rounds up to a granularity of at least 128 (200 gives 256, 1000 gives 1024), a
    // negative request gives 128, and a fresh buffer's capacity equals its granularity.
    for (const auto& c : cases) {
        UniStrBuf b(c.requested);
        EXPECT_EQ(b.getGranularity(), c.granularity) << c.requested;
        EXPECT_EQ(b.capacity(), c.capacity) << c.requested;
        EXPECT_EQ(b.length(), 0);
    }

    UniStrBuf b;
    b.append(std::string(100, 'a').c_str());
    EXPECT_TRUE(b.isInline());
    EXPECT_EQ(b.capacity(), 128);
    UniStrBuf b127;
    b127.append(std::string(127, 'a').c_str());
    // 127 characters and their NUL would fill 128 bytes, yet the capacity becomes 256; 300
    // characters then take three granules, 384.
    EXPECT_EQ(b127.capacity(), 256);
    b127.append(std::string(173, 'b').c_str());
    EXPECT_EQ(b127.length(), 300);
    EXPECT_EQ(b127.capacity(), 384);

    // Copies size their granularity to the text.
    UniStr longText(std::string(300, 'c').c_str());
    UniStrBuf copy(longText);
    // A copy takes its granularity from the source: 300 characters (capacity 301) give 512, an
    // empty buffer of capacity 256 gives 256, and a one-character UniStr gives 128.
    EXPECT_EQ(copy.getGranularity(), 512);
    EXPECT_EQ(str(copy), std::string(300, 'c'));
    UniStrBuf copyOfBuf(UniStrBuf(200));
    EXPECT_EQ(copyOfBuf.getGranularity(), 256);
    EXPECT_EQ(UniStrBuf(UniStr("x")).getGranularity(), 128);

    // Assignment resets the granularity, assign() keeps it.
    UniStrBuf big(1024);
    big = "abc";
    EXPECT_EQ(big.getGranularity(), 128);
    UniStrBuf keep(1024);
    static_cast<UniStrAbstract&>(keep).assign(UniStr("abc"));
    EXPECT_EQ(keep.getGranularity(), 1024);
    EXPECT_EQ(str(keep), "abc");

    // setGranularity also empties the buffer.
    keep.setGranularity(64);
    EXPECT_EQ(keep.getGranularity(), 64);
    EXPECT_EQ(keep.length(), 0);
    EXPECT_STREQ(keep.c_str(), "");
}

TEST(UniStrBufAppend, TextAndNumbers) {
    UniStrBuf b;
    // Each append returns the resulting length, not the count added: ("de\0f", 4) adds only "de"
    // because the NUL ends it, taking the length from 3 to 5.
    EXPECT_EQ(b.append("abc"), 3);
    EXPECT_EQ(b.append(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(b.append(""), 0);
    EXPECT_EQ(b.append(UniStr()), 0);
    EXPECT_EQ(b.append("de\0f", 4), 5);
    EXPECT_EQ(b.append("xyz", 2), 7);
    EXPECT_EQ(b.append('!'), 8);
    EXPECT_EQ(b.append(std::string_view("sv")), 10);
    EXPECT_EQ(str(b), "abcdexy!sv");

    struct Case { std::function<int(UniStrBuf&)> op; const char* expected; };
    // appendIPv4 prints the most significant byte first, the hex helpers pad to 8, 4 and 2 digits,
    // and doubles print with six decimals.
    Case cases[] = {
        {[](UniStrBuf& x) { return x.append(-12); }, "-12"},
        {[](UniStrBuf& x) { return x.append(4000000000u); }, "4000000000"},
        {[](UniStrBuf& x) { return x.append(-9000000000L); }, "-9000000000"},
        {[](UniStrBuf& x) { return x.append(-9000000000LL); }, "-9000000000"},
        {[](UniStrBuf& x) { return x.append(18000000000000000000ULL); }, "18000000000000000000"},
        {[](UniStrBuf& x) { return x.append(5UL); }, "5"},
        {[](UniStrBuf& x) { return x.append(1.5); }, "1.500000"},
        {[](UniStrBuf& x) { return x.appendHex32(0xbeef); }, "0000beef"},
        {[](UniStrBuf& x) { return x.appendHex16(0xa); }, "000a"},
        {[](UniStrBuf& x) { return x.appendHex8(0xf); }, "0f"},
        {[](UniStrBuf& x) { return x.appendIPv4(0xC0A80001u); }, "192.168.0.1"},
        {[](UniStrBuf& x) { return x.appendIPv4(0); }, "0.0.0.0"},
        {[](UniStrBuf& x) { return x.appendPointer(nullptr); }, "(nil)"},
    };
    for (auto& c : cases) {
        UniStrBuf x("v=");
        int n = c.op(x);
        EXPECT_EQ(str(x), std::string("v=") + c.expected);
        // Each case starts from a fresh "v=" buffer and also checks that the return value is the
        // full length.
        EXPECT_EQ(n, x.length());
    }

    UniStrBuf huge;
    huge.append(1e300);
    // 1e300 prints as 301 integer digits, a dot and six decimals, 308 bytes in all.
    EXPECT_EQ(huge.length(), 301 + 7);
}

TEST(UniStrBufAppend, FormatCapAndUncapped) {
    std::string body(5000, 'f');
    UniStrBuf capped("<");
    // appendFormat keeps at most 4094 bytes of output, so 5000 characters are cut to 4094 and the
    // return value is 1+4094; appendFormatUncapped keeps everything.
    EXPECT_EQ(capped.appendFormat("%s", body.c_str()), 1 + 4094);
    EXPECT_EQ(str(capped), "<" + std::string(4094, 'f'));

    UniStrBuf exact;
    exact.appendFormat("%s", std::string(4094, 'e').c_str());
    EXPECT_EQ(exact.length(), 4094);

    UniStrBuf full("<");
    EXPECT_EQ(full.appendFormatUncapped("%s|%d", body.c_str(), 7), 1 + 5000 + 2);
    EXPECT_EQ(str(full), "<" + body + "|7");

    UniStrBuf empty("x");
    EXPECT_EQ(empty.appendFormat("%s", ""), 0);
    // When nothing is added, appendFormat returns 0 but appendFormatUncapped returns the buffer's
    // length, here 1.
    EXPECT_EQ(empty.appendFormatUncapped("%s", ""), 1);

    UniStrBuf small;
    small.appendFormat("%s=%d;", "a", 1);
    small.appendFormatUncapped("%s=%u", "b", 2u);
    EXPECT_EQ(str(small), "a=1;b=2");

    // Arguments may point into the buffer itself, also when it must grow.
    UniStrBuf self(std::string(100, 'x').c_str());
    self.appendFormat("%s", self.c_str());
    EXPECT_EQ(str(self), std::string(200, 'x'));
    // The original 200 bytes plus two 200-byte copies read from the same text give 600.
    self.appendFormatUncapped("%s%s", self.c_str(), self.c_str());
    EXPECT_EQ(str(self), std::string(600, 'x'));
}

TEST(UniStrBufEdit, InsertRemoveTruncate) {
    UniStrBuf b("abc");
    // insert refuses a position past the end, a negative position and empty text; a position equal
    // to the length appends.
    EXPECT_FALSE(b.insert("x", 4));
    EXPECT_FALSE(b.insert("", 1));
    EXPECT_FALSE(b.insert("x", -1));
    EXPECT_TRUE(b.insert("x", 3));
    EXPECT_EQ(str(b), "abcx");
    EXPECT_TRUE(b.insert("--", 0));
    EXPECT_TRUE(b.insert(UniStr("++"), 3));
    EXPECT_EQ(str(b), "--a++bcx");
    // Inserting the buffer into itself puts a copy of the whole old text in front.
    EXPECT_TRUE(b.insert(b, 0));
    EXPECT_EQ(str(b), "--a++bcx--a++bcx");

    UniStrBuf r("0123456789");
    r.remove(2, 3);
    EXPECT_EQ(str(r), "0156789");
    // A count past the end is clipped; a start at or past the end, a negative start or a zero
    // count leaves the text unchanged.
    r.remove(5, 100);
    EXPECT_EQ(str(r), "01567");
    r.remove(5, 1);
    r.remove(-1, 1);
    r.remove(0, 0);
    EXPECT_EQ(str(r), "01567");

    // truncate returns the resulting length and ignores lengths that are not shorter or that are
    // negative.
    EXPECT_EQ(r.truncate(3), 3);
    EXPECT_EQ(r.truncate(10), 3);
    EXPECT_EQ(r.truncate(-1), 3);
    EXPECT_EQ(str(r), "015");

    // Inserting across the inline boundary moves to the heap.
    UniStrBuf g(std::string(127, 'g').c_str());
    EXPECT_TRUE(g.insert("h", 60));
    EXPECT_EQ(g.length(), 128);
    // 128 characters need 129 bytes, past the 128-byte inline block, so the buffer takes a
    // 256-byte heap block.
    EXPECT_EQ(g.capacity(), 256);
    EXPECT_EQ(g.c_str()[60], 'h');
    EXPECT_EQ(g.c_str()[128], '\0');
}

TEST(UniStrBufEdit, SetLength) {
    UniStrBuf inlineBuf("abcdef");
    inlineBuf.truncate(2);
    EXPECT_TRUE(inlineBuf.setLength(4));
    EXPECT_EQ(inlineBuf.length(), 4);
    EXPECT_EQ(inlineBuf.c_str()[3], 'd');  // inline bytes are kept, not blanked
    EXPECT_EQ(inlineBuf.c_str()[4], '\0');
    std::memcpy(inlineBuf.data() + 2, "CD", 2);
    EXPECT_EQ(str(inlineBuf), "abCD");

    UniStrBuf heapBuf;
    EXPECT_TRUE(heapBuf.setLength(200));
    EXPECT_EQ(heapBuf.capacity(), 256);
    // On the heap, growth fills the new bytes with spaces, unlike inline growth, which keeps the
    // old bytes.
    EXPECT_EQ(str(heapBuf), std::string(200, ' '));
    std::memcpy(heapBuf.data(), "Zm9v", 4);
    EXPECT_TRUE(heapBuf.setLength(4));
    EXPECT_EQ(str(heapBuf), "Zm9v");
    EXPECT_TRUE(heapBuf.setLength(6));
    EXPECT_EQ(str(heapBuf), "Zm9v  ");
    EXPECT_FALSE(heapBuf.setLength(-1));
    EXPECT_FALSE(heapBuf.setLength(INT_MAX));  // refused, not wrapped
    // A refused call leaves the length and the text unchanged.
    EXPECT_EQ(str(heapBuf), "Zm9v  ");
}

TEST(UniStrBufEdit, ReplaceTable) {
    struct Case { const char* text; const char* from; const char* to; int start; const char* expected; } cases[] = {
        {"aXa", "a", "bb", 0, "bbXbb"},
        {"abab", "ab", "", 0, ""},
        {"aXa", "a", "aa", 0, "aaXaa"},      // replacement contains the pattern
        {"aaa", "a", "aaa", 0, "aaaaaaaaa"},
        {"abcabc", "abc", "x", 0, "xx"},
        {"abcabc", "abc", "x", 1, "abcx"},
        {"hello", "", "x", 0, "hello"},       // empty pattern replaces nothing
        {"hello", "zz", "x", 0, "hello"},
        {"a.b.c", ".", "::", 0, "a::b::c"},
        {"xyz", "xyz", "", 0, ""},
    };
    for (const auto& c : cases) {
        UniStrBuf b(c.text);
        // Matches are replaced left to right, past each inserted text, so a replacement that
        // contains the pattern does not match again; matches before start stay, and the return
        // value is the new length.
        int n = b.replace(c.from, c.to, c.start);
        EXPECT_EQ(str(b), c.expected) << c.text << " " << c.from << "->" << c.to;
        EXPECT_EQ(n, b.length());
    }

    UniStrBuf viaStr("one two one");
    EXPECT_EQ(viaStr.replace(UniStr("one"), UniStr("1")), 7);
    EXPECT_EQ(str(viaStr), "1 two 1");

    UniStrBuf ci("Via: a\r\nVIA: b");
    // Matching ignores case, so both Via and VIA are found; the replacement text is used exactly
    // as given.
    ci.replaceIgnoreCase(UniStr("via"), UniStr("v"));
    EXPECT_EQ(str(ci), "v: a\r\nv: b");
    UniStrBuf ciGrow("aXA");
    ciGrow.replaceIgnoreCase(UniStr("a"), UniStr("AA"));
    EXPECT_EQ(str(ciGrow), "AAXAA");

    UniStrBuf chars("a-b-c");
    chars.replace('-', '+');
    EXPECT_EQ(str(chars), "a+b+c");

    // Pattern taken from our own text.
    UniStrBuf own("abcabc");
    own.replace(own.c_str() + 3, "z");
    EXPECT_EQ(str(own), "zz");

    // Growth across the heap boundary keeps every byte.
    std::string many(100, 'a');
    UniStrBuf grow(many.c_str());
    grow.replace("a", "bc");
    EXPECT_EQ(str(grow), [] { std::string s; for (int i = 0; i < 100; ++i) s += "bc"; return s; }());
}

TEST(UniStrBufEdit, LowerCaseInPlace) {
    struct Case { int position, count; const char* expected; } cases[] = {
        {0, 0, "abcdef"}, {2, 2, "ABcdEF"}, {4, 10, "ABCDef"}, {6, 1, "ABCDEF"}, {-1, 2, "ABCDEF"}, {3, -1, "ABCdef"},
    };
    for (const auto& c : cases) {
        UniStrBuf b("ABCDEF");
        b.toLowerCase(c.position, c.count);
        EXPECT_EQ(str(b), c.expected) << c.position << "," << c.count;
    }
    UniStrBuf b("MiXeD");
    // Without arguments, toLowerCase returns a lowered copy and leaves the buffer itself
    // unchanged.
    EXPECT_EQ(str(b.toLowerCase()), "mixed");
    EXPECT_EQ(str(b), "MiXeD");
}

TEST(UniStrBufStorage, CopyMoveAndSelfAppend) {
    UniStrBuf a(std::string(150, 'a').c_str());
    UniStrBuf b(a);
    EXPECT_EQ(str(b), str(a));
    // A copy gets its own block rather than sharing the source's.
    EXPECT_NE(b.c_str(), a.c_str());
    UniStrBuf c(std::move(a));
    EXPECT_EQ(str(c), std::string(150, 'a'));
    // A moved-from buffer is empty and can be appended to again.
    EXPECT_TRUE(a.isEmpty());
    a.append("reuse");
    EXPECT_EQ(str(a), "reuse");

    b = *&b;  // self-assignment, past the compiler's check
    EXPECT_EQ(b.length(), 150);
    b.append(b.c_str());
    EXPECT_EQ(str(b), std::string(300, 'a'));
    // Assigning a pointer into its own text makes the 10 bytes at offset 290 the whole content.
    b = b.c_str() + 290;
    EXPECT_EQ(str(b), std::string(10, 'a'));
}
