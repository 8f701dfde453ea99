/*
 * Tests UniStrArray and UniStrTokenizer by turning their contents into std::string vectors and
 * comparing them with expected lists. The array cases cover inserting at an index or appending,
 * deep copies and moves, out-of-range access, searching with and without case, and joining. The
 * tokenizer cases cover empty tokens being kept or dropped, delimiter sets, the single-character
 * form, and tokens longer than a few hundred characters.
 */
#include "base/containers/UniStrArray.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// Copies each element out through c_str into std::string, so gtest can compare whole arrays with
// == and print both sides when they differ.
Strings items(const UniStrArray& a)
{
    Strings out;
    for (int i = 0; i < a.size(); ++i)
        out.emplace_back(a.get(i).c_str());
    return out;
}

// Same conversion for the tokenizer, reading tokens in order from 0 to countTokens()-1.
Strings tokens(const UniStrTokenizer& t)
{
    Strings out;
    for (int i = 0; i < t.countTokens(); ++i)
        out.emplace_back(t.getToken(i).c_str());
    return out;
}

// Builds an array by appending each string in order through the const char* overload of add.
UniStrArray make(const Strings& s)
{
    UniStrArray a;
    for (const auto& x : s)
        a.add(x.c_str());
    return a;
}

}  // namespace

TEST(UniStrArray, AddAtIndexOrAppend)
{
    // An index from 0 to size inserts before that position; an index past the end or any negative
    // one appends, so with {"a","b"} both 5 and -7 put "x" third.
    struct { int index; Strings expected; } cases[] = {
        {0, {"x", "a", "b"}},
        {1, {"a", "x", "b"}},
        {2, {"a", "b", "x"}},
        {5, {"a", "b", "x"}},
        {-1, {"a", "b", "x"}},
        {-7, {"a", "b", "x"}},
    };
    for (const auto& c : cases) {
        UniStrArray a = make({"a", "b"});
        a.add("x", c.index);
        EXPECT_EQ(items(a), c.expected) << c.index;
    }
    UniStrArray a;
    a.add(UniStr("s"));
    // A null C string is stored as an empty element rather than skipped, so the size still grows
    // to 2.
    a.add(static_cast<const char*>(nullptr));
    EXPECT_EQ(items(a), (Strings{"s", ""}));
}

TEST(UniStrArray, AddAll)
{
    UniStrArray pq = make({"p", "q"});
    // addAll inserts the other array as one block in its own order, with the same index rule as
    // add: 3 and -1 both append.
    struct { int index; Strings expected; } cases[] = {
        {1, {"a", "p", "q", "b"}},
        {0, {"p", "q", "a", "b"}},
        {2, {"a", "b", "p", "q"}},
        {3, {"a", "b", "p", "q"}},
        {-1, {"a", "b", "p", "q"}},
    };
    for (const auto& c : cases) {
        UniStrArray a = make({"a", "b"});
        a.addAll(pq, c.index);
        EXPECT_EQ(items(a), c.expected) << c.index;
    }
    UniStrArray a = make({"a", "b"});
    a.addAll(UniStrArray(), 1);
    EXPECT_EQ(items(a), (Strings{"a", "b"}));
    a.addAll(a, 1);  // into itself: sees the old contents only
    EXPECT_EQ(items(a), (Strings{"a", "a", "b", "b"}));
}

TEST(UniStrArray, CopiesAreDeep)
{
    UniStrArray a = make({"a", "b"});
    UniStrArray b(a);
    UniStrArray c;
    c = a;
    // getPtr hands out a pointer to the stored element, so this append changes a in place, while b
    // and c must keep their own strings.
    a.getPtr(0)->append("!");
    a.remove(1);
    EXPECT_EQ(items(a), (Strings{"a!"}));
    EXPECT_EQ(items(b), (Strings{"a", "b"}));
    EXPECT_EQ(items(c), (Strings{"a", "b"}));

    c = *&c;  // self-assignment keeps the contents
    c.copyFrom(c);
    EXPECT_EQ(items(c), (Strings{"a", "b"}));
    c.copyFrom(a);
    EXPECT_EQ(items(c), (Strings{"a!"}));

    UniStrArray moved(std::move(b));
    EXPECT_EQ(items(moved), (Strings{"a", "b"}));
}

TEST(UniStrArray, OutOfRangeAndRemove)
{
    UniStrArray a = make({"a", "b", "c"});
    // Out-of-range reads give an empty string and getPtr gives null, while remove reports false
    // and leaves the array as it was.
    EXPECT_TRUE(a.get(-1).isEmpty());
    EXPECT_TRUE(a.get(3).isEmpty());
    EXPECT_EQ(a.getPtr(3), nullptr);
    EXPECT_FALSE(a.remove(3));
    EXPECT_FALSE(a.remove(-1));
    EXPECT_TRUE(a.remove(1));
    EXPECT_EQ(items(a), (Strings{"a", "c"}));
    // removeAll leaves the array usable, and later adds start again at index 0.
    a.removeAll();
    EXPECT_EQ(a.size(), 0);
    a.add("z");
    EXPECT_EQ(items(a), (Strings{"z"}));
}

TEST(UniStrArray, SearchWithAndWithoutCase)
{
    UniStrArray a = make({"x", "abc", "ABC"});
    // Both searches return the first match: case-sensitive "ABC" is at 2, while ignoring case,
    // "abc" at 1 already matches.
    EXPECT_EQ(a.indexOf("ABC"), 2);
    EXPECT_EQ(a.indexOfIgnoreCase("ABC"), 1);
    EXPECT_EQ(a.indexOf("Abc"), -1);
    EXPECT_EQ(a.indexOfIgnoreCase("Abc"), 1);
    EXPECT_EQ(a.indexOf(nullptr), -1);
    EXPECT_EQ(a.indexOfIgnoreCase(nullptr), -1);

    UniStrArray lower = make({"abc"});
    EXPECT_EQ(lower.indexOf("ABC"), -1);
    EXPECT_EQ(lower.indexOfIgnoreCase("ABC"), 0);
    EXPECT_TRUE(lower.contains("abc"));
    EXPECT_TRUE(lower.contains(UniStr("abc")));
    EXPECT_FALSE(lower.contains(UniStr("ABC")));
    EXPECT_TRUE(lower.containsIgnoreCase("aBc"));
    EXPECT_TRUE(lower.containsIgnoreCase(UniStr("ABC")));
    EXPECT_FALSE(lower.containsIgnoreCase("ab"));
}

TEST(UniStrArray, Join)
{
    // Each item is wrapped in quote and items are separated by sep. An empty array joins to an
    // empty string, empty items still take their separator, and null sep and quote act as empty.
    struct { Strings in; const char* sep; const char* quote; const char* expected; } cases[] = {
        {{"a", "b"}, ", ", "\"", "\"a\", \"b\""},
        {{"a", "b"}, ",", "", "a,b"},
        {{"a"}, ",", "'", "'a'"},
        {{}, ",", "'", ""},
        {{"a", "", "c"}, ";", "", "a;;c"},
        {{"a", "b"}, nullptr, nullptr, "ab"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(make(c.in).join(c.sep, c.quote).c_str(), c.expected);
}

TEST(UniStrTokenizer, EmptyTokensKeptOrDropped)
{
    // With flag 0 every delimiter ends a token, so n delimiters give n+1 tokens even when some are
    // empty; SKIP_EMPTY drops those. Any character of delims splits, an empty text gives no
    // tokens, and an empty delims string leaves the text whole.
    struct { const char* text; const char* delims; Strings keep; Strings skip; } cases[] = {
        {"a,,b", ",", {"a", "", "b"}, {"a", "b"}},
        {",a", ",", {"", "a"}, {"a"}},
        {"a,", ",", {"a", ""}, {"a"}},
        {",,a,,", ",", {"", "", "a", "", ""}, {"a"}},
        {",", ",", {"", ""}, {}},
        {"a b  c", " ", {"a", "b", "", "c"}, {"a", "b", "c"}},
        {"a;b,c", ";,", {"a", "b", "c"}, {"a", "b", "c"}},
        {"a;,b", ";,", {"a", "", "b"}, {"a", "b"}},
        {"plain", ",", {"plain"}, {"plain"}},
        {"", ",", {}, {}},
        {"a,b", "", {"a,b"}, {"a,b"}},
    };
    for (const auto& c : cases) {
        UniStr text(c.text);
        EXPECT_EQ(tokens(UniStrTokenizer(text, c.delims, 0)), c.keep) << '"' << c.text << '"';
        EXPECT_EQ(tokens(UniStrTokenizer(text, c.delims, UniStrTokenizer::SKIP_EMPTY)), c.skip)
            << '"' << c.text << '"';
    }
}

TEST(UniStrTokenizer, SingleCharacterDelimiterAndAccess)
{
    UniStrTokenizer t(UniStr("k=v=w"), '=');
    EXPECT_EQ(tokens(t), (Strings{"k", "v", "w"}));
    // Out-of-range getToken returns an empty string, and toArray copies the tokens into a
    // UniStrArray in the same order.
    EXPECT_TRUE(t.getToken(-1).isEmpty());
    EXPECT_TRUE(t.getToken(3).isEmpty());
    EXPECT_EQ(items(t.toArray()), (Strings{"k", "v", "w"}));

    // Long texts and tokens past the inline buffer.
    std::string longToken(300, 'x');
    UniStr text((longToken + "|" + longToken).c_str());
    UniStrTokenizer big(text, '|');
    ASSERT_EQ(big.countTokens(), 2);
    EXPECT_EQ(big.getToken(1).length(), 300);
    // A default UniStr tokenizes to no tokens at all.
    EXPECT_TRUE(UniStrTokenizer(UniStr(), '|').toArray().size() == 0);
}
