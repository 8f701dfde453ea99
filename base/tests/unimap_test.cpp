/*
 * Tests the insertion-ordered maps: the pointer-keyed UniMap, UniMapStr with string keys, and
 * UniMapStrStr with string keys and values. Every put of an existing key moves its pair to the
 * end, and removal closes the gap. These rules are checked with small maps and again past
 * kIndexThreshold keys, where lookups use the index. The tests also cover the disposal hooks, case
 * rules, parsing and formatting, merging, and concurrent use. The helpers copy a map's contents,
 * in map order, into standard containers so whole orderings compare in one assertion.
 */
#include "base/containers/UniMap.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Sixty-four distinct static addresses serve as opaque keys and values, so P(i) is only valid for
// i below 64; later tests wrap larger numbers with i % 64.
int g_obj[64];
void* P(int i) { return &g_obj[i]; }

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Walks positions 0..size()-1, so the result lists the pairs in the map's own order.
Pairs pairs(const UniMapStrStr& m)
{
    Pairs out;
    for (int i = 0; i < m.size(); ++i)
        out.emplace_back(m.getKeyAt(i).c_str(), m.getValueAt(i).c_str());
    return out;
}

std::vector<std::string> keys(const UniMapStr& m)
{
    std::vector<std::string> out;
    for (int i = 0; i < m.size(); ++i)
        out.emplace_back(m.getKeyAt(i).c_str());
    return out;
}

// Records what the map disposes of, to check the customisation points.
class CountingMap : public UniMap {
public:
    using UniMap::UniMap;
    // Both hooks record instead of freeing, because the pointers refer to static storage; the
    // tests then compare the recorded sequences.
    void deleteKey(void* key) override { deletedKeys.push_back(key); }
    void deleteValue(void* value) override { deletedValues.push_back(value); }
    std::vector<void*> deletedKeys, deletedValues;
};

}  // namespace

TEST(UniMap, IdentityKeysInPutOrder)
{
    UniMap m(true);
    EXPECT_TRUE(m.isEmpty());
    // A new key returns nullptr; replacing a key returns the value it displaced.
    EXPECT_EQ(m.put(P(1), P(10)), nullptr);
    EXPECT_EQ(m.put(P(2), P(20)), nullptr);
    // After this put the order is P(2), P(1), because the replaced pair moved to the end.
    EXPECT_EQ(m.put(P(1), P(11)), P(10));  // replaced pair moves to the end
    EXPECT_EQ(m.size(), 2);
    EXPECT_EQ(m.getKeyAt(0), P(2));
    EXPECT_EQ(m.getKeyAt(1), P(1));
    EXPECT_EQ(m.getValueAt(1), P(11));
    EXPECT_EQ(m.get(P(1)), P(11));
    EXPECT_TRUE(m.containsKey(P(2)));
    EXPECT_FALSE(m.containsKey(P(3)));
    EXPECT_TRUE(m.containsValue(P(20)));
    EXPECT_FALSE(m.containsValue(P(10)));
    EXPECT_TRUE(m.hasKeyAt(1));
    EXPECT_FALSE(m.hasKeyAt(2));
    // Positions outside 0..size()-1 give nullptr on both sides rather than failing.
    EXPECT_EQ(m.getKeyAt(-1), nullptr);
    EXPECT_EQ(m.getValueAt(2), nullptr);

    // Null keys or values cannot be stored and change nothing.
    EXPECT_EQ(m.put(nullptr, P(5)), nullptr);
    EXPECT_EQ(m.put(P(2), nullptr), nullptr);
    EXPECT_EQ(m.get(P(2)), P(20));
    EXPECT_EQ(m.size(), 2);

    // Removing returns the value once; a second remove finds nothing.
    EXPECT_EQ(m.remove(P(2)), P(20));
    EXPECT_EQ(m.remove(P(2)), nullptr);
    EXPECT_EQ(m.getKeyAt(0), P(1));
    m.clear();
    EXPECT_TRUE(m.isEmpty());
}

TEST(UniMap, DisposalHooks)
{
    CountingMap m;
    m.put(P(1), P(10));
    m.put(P(2), P(20));
    // Replacing hands both the old key and the old value to the hooks, while the new pair stays
    // stored.
    m.put(P(1), P(11));
    EXPECT_EQ(m.deletedKeys, (std::vector<void*>{P(1)}));
    EXPECT_EQ(m.deletedValues, (std::vector<void*>{P(10)}));
    // Removing disposes of the key and the value, which is why P(2) appears among the deleted keys
    // checked below.
    m.remove(P(2));
    EXPECT_EQ(m.deletedValues, (std::vector<void*>{P(10), P(20)}));
    m.put(P(3), P(30));
    // Clear disposes of the remaining pairs in map order: P(1) with P(11), then P(3) with P(30).
    m.clear();
    EXPECT_EQ(m.deletedKeys, (std::vector<void*>{P(1), P(2), P(1), P(3)}));
    EXPECT_EQ(m.deletedValues, (std::vector<void*>{P(10), P(20), P(11), P(30)}));
}

TEST(UniMapStr, CaseRuleAndOrder)
{
    // The second argument is the case rule, as the index test's loop shows; here the keys compare
    // without regard to case.
    UniMapStr ci(false, false);
    EXPECT_EQ(ci.put("Level", P(1)), nullptr);
    // The match replaces the pair, and the stored key takes the new spelling "LEVEL".
    EXPECT_EQ(ci.put("LEVEL", P(2)), P(1));
    EXPECT_EQ(ci.size(), 1);
    EXPECT_EQ(ci.get("level"), P(2));
    EXPECT_EQ(keys(ci), (std::vector<std::string>{"LEVEL"}));

    UniMapStr cs(false, true);
    cs.put("Level", P(1));
    cs.put("LEVEL", P(2));
    EXPECT_EQ(cs.size(), 2);
    EXPECT_EQ(cs.get("level"), nullptr);
    EXPECT_EQ(cs.get(UniStr("Level")), P(1));
    // Lookups match whole keys only, so a stored key's prefix is not found.
    EXPECT_FALSE(cs.containsKey("Lev"));  // a prefix is not a key

    UniMapStr m(true, true);
    m.put("a", P(1));
    m.put(UniStr("b"), P(2));
    EXPECT_EQ(m.put("a", P(3)), P(1));
    EXPECT_EQ(keys(m), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(m.getKeyAt(2).isEmpty());
    EXPECT_TRUE(m.getKeyAt(-1).isEmpty());
    EXPECT_TRUE(m.hasKeyAt(1));
    EXPECT_TRUE(m.containsKey(UniStr("a")));
    EXPECT_TRUE(m.containsValue(P(3)));
    EXPECT_FALSE(m.containsValue(P(1)));
    // A null value or a null key is refused: put returns nullptr and the size stays at 2.
    EXPECT_EQ(m.put("c", nullptr), nullptr);
    EXPECT_EQ(m.put(static_cast<const char*>(nullptr), P(4)), nullptr);
    EXPECT_EQ(m.get(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(m.size(), 2);

    EXPECT_EQ(m.remove("a"), P(3));
    EXPECT_EQ(m.remove(UniStr("a")), nullptr);
    EXPECT_FALSE(m.isEmpty());
    m.clear();
    EXPECT_TRUE(m.isEmpty());

    // Long keys live on the heap; the map owns its copies.
    std::string longKey(200, 'k');
    {
        // The UniStr dies at the end of this block, so the later lookup works only because the map
        // kept its own copy of the 200-character key.
        UniStr key(longKey.c_str());
        m.put(key, P(5));
    }
    EXPECT_EQ(m.get(longKey.c_str()), P(5));
}

TEST(UniMapStrStr, PutGetAndCaseRule)
{
    // The default map compares keys with case, as containsKey("A") shows below, and put reports
    // success as a bool.
    UniMapStrStr m;
    EXPECT_TRUE(m.put("a", "1"));
    EXPECT_TRUE(m.put(UniStr("b"), UniStr("2")));
    EXPECT_TRUE(m.put("c", UniStr("3")));
    EXPECT_TRUE(m.put(UniStr("d"), ""));  // empty value is fine
    EXPECT_TRUE(m.put("a", "4"));
    EXPECT_EQ(pairs(m), (Pairs{{"b", "2"}, {"c", "3"}, {"d", ""}, {"a", "4"}}));

    // Empty or null keys and null values are refused; an empty value string is still allowed, as
    // the "d" pair shows.
    EXPECT_FALSE(m.put("", "x"));
    EXPECT_FALSE(m.put(UniStr(), UniStr("x")));
    EXPECT_FALSE(m.put(static_cast<const char*>(nullptr), "x"));
    EXPECT_FALSE(m.put("x", static_cast<const char*>(nullptr)));
    EXPECT_FALSE(m.put(UniStr("x"), static_cast<const char*>(nullptr)));
    EXPECT_EQ(m.size(), 4);

    EXPECT_STREQ(m.get("c").c_str(), "3");
    EXPECT_STREQ(m.get(UniStr("a")).c_str(), "4");
    EXPECT_TRUE(m.get("zz").isEmpty());
    EXPECT_TRUE(m.getValueAt(9).isEmpty());
    EXPECT_TRUE(m.containsKey("d"));
    EXPECT_FALSE(m.containsKey("A"));
    EXPECT_TRUE(m.containsValue("3"));
    EXPECT_FALSE(m.containsValue(UniStr("33")));

    m.remove("c");
    m.remove(UniStr("nope"));
    EXPECT_EQ(pairs(m), (Pairs{{"b", "2"}, {"d", ""}, {"a", "4"}}));

    UniMapStrStr ci(false, false);
    ci.put("Key", "Value");
    EXPECT_TRUE(ci.containsKey("KEY"));
    // Values are matched with the same case rule as keys.
    EXPECT_TRUE(ci.containsValue("VALUE"));
    ci.put("KEY", "v2");
    EXPECT_EQ(pairs(ci), (Pairs{{"KEY", "v2"}}));
}

TEST(UniMapStrStr, Parse)
{
    // In the first case the spaces are trimmed, the empty segment between ";;" is skipped and "c="
    // gives an empty value, so three pairs are put. In the fourth case three puts count, yet only
    // two pairs remain, with a last. In the fifth case only the first key separator splits, so
    // "k:v=w" gives value "v=w", and "x" without a separator gets an empty value.
    struct { const char* text; const char* pairSeps; const char* kvSeps; int put; Pairs expected; } cases[] = {
        {"a = 1; b=2;;c=", ";", "=", 3, {{"a", "1"}, {"b", "2"}, {"c", ""}}},
        {" =x", ";", "=", 0, {}},
        {"=x;y=1", ";", "=", 1, {{"y", "1"}}},
        {"a=1;b=2;a=3", ";", "=", 3, {{"b", "2"}, {"a", "3"}}},
        {"k:v=w,x", ",;", ":=", 2, {{"k", "v=w"}, {"x", ""}}},
        {"flag; lr ;k=v", ";", "=", 3, {{"flag", ""}, {"lr", ""}, {"k", "v"}}},
        {"", ";", "=", 0, {}},
        {" ; ;", ";", "=", 0, {}},
    };
    for (const auto& c : cases) {
        UniMapStrStr m;
        EXPECT_EQ(m.parse(UniStr(c.text), c.pairSeps, c.kvSeps), c.put) << c.text;
        EXPECT_EQ(pairs(m), c.expected) << c.text;
    }
}

TEST(UniMapStrStr, ToString)
{
    UniMapStrStr m;
    EXPECT_TRUE(m.toString(";", "=", ":", true).isEmpty());
    m.put("a", "1");
    m.put("b", "");
    // The third string replaces the key separator for pairs with an empty value, so "b" becomes
    // "b:"; the last flag adds a trailing pair separator.
    EXPECT_STREQ(m.toString(";", "=", ":", false).c_str(), "a=1;b:");
    EXPECT_STREQ(m.toString(";", "=", ":", true).c_str(), "a=1;b:;");
    // An empty third string writes a bare key with no separator.
    EXPECT_STREQ(m.toString("\r\n", ": ", "", true).c_str(), "a: 1\r\nb\r\n");

    // parse and toString agree on the same separators.
    UniMapStrStr back;
    // When "=" is also used for empty values, "b=" parses back to b with an empty value, so both
    // pairs survive the round trip.
    EXPECT_EQ(back.parse(m.toString(";", "=", "=", false), ";", "="), 2);
    EXPECT_EQ(pairs(back), pairs(m));
}

TEST(UniMapStrStr, PutAll)
{
    UniMapStrStr a, b;
    a.put("x", "1");
    a.put("y", "2");
    b.put("y", "old");
    b.put("z", "3");
    // The count is the number of pairs put. y is replaced and moves to the end: y,z becomes y,z,x,
    // then z,x,y.
    EXPECT_EQ(b.putAll(a), 2);
    EXPECT_EQ(pairs(b), (Pairs{{"z", "3"}, {"x", "1"}, {"y", "2"}}));

    // Each re-put pair moves to the end in turn: z gives x,y,z, x gives y,z,x, and y gives z,x,y
    // again.
    EXPECT_EQ(b.putAll(b), 3);  // into itself: same pairs, same order
    EXPECT_EQ(pairs(b), (Pairs{{"z", "3"}, {"x", "1"}, {"y", "2"}}));
    EXPECT_EQ(b.putAll(UniMapStrStr()), 0);
}

TEST(UniMapStrStr, SynchronizedReadersAndWriters)
{
    UniMapStrStr m(true, true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        // Writers use only the keys k0 to k19, so no state of the map can hold more than 20 pairs.
        threads.emplace_back([&m, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string key = "k" + std::to_string(i % 20);
                m.put(key.c_str(), std::to_string(t).c_str());
                (void)m.get(key.c_str());
                if (i % 7 == 0)
                    m.remove(key.c_str());
            }
        });
    }
    // The reader formats the whole map while writers change it; its parsed copy must also stay
    // within the 20 possible keys.
    threads.emplace_back([&m] {
        for (int i = 0; i < 200; ++i) {
            const UniStr text = m.toString(";", "=", "", false);
            UniMapStrStr copy;
            copy.parse(text, ";", "=");
            EXPECT_LE(copy.size(), 20);
        }
    });
    for (auto& th : threads)
        th.join();
    EXPECT_LE(m.size(), 20);
}

// Past kIndexThreshold keys the map looks keys up through its index; the
// pairs keep their order through growth, replacement and removal.
TEST(UniMapStr, IndexKeepsOrderAcrossTheThreshold)
{
    for (bool caseSensitive : {true, false}) {
        UniMapStr m(false, caseSensitive);
        std::vector<std::string> expected;
        const int n = UniMap::kIndexThreshold * 3;
        for (int i = 0; i < n; ++i) {
            const std::string k = "key." + std::to_string(i);
            EXPECT_EQ(m.put(k.c_str(), P(i)), nullptr);
            expected.push_back(k);
            // Every earlier key is checked after every put, so lookups are verified at each size
            // below, at and above the threshold.
            for (int j = 0; j <= i; ++j)
                ASSERT_EQ(m.get(expected[static_cast<size_t>(j)].c_str()), P(j)) << i << " " << j;
        }
        EXPECT_EQ(keys(m), expected);
        EXPECT_EQ(m.get("key.absent"), nullptr);
        EXPECT_EQ(m.get("KEY.3"), caseSensitive ? nullptr : P(3));

        // Replacing moves the pair to the end; removing closes the gap.
        EXPECT_EQ(m.put(caseSensitive ? "key.2" : "KEY.2", P(40)), P(2));
        EXPECT_EQ(m.remove("key.5"), P(5));
        EXPECT_EQ(m.remove("key.5"), nullptr);
        // Index 5 is erased first so that index 2 still names key.2.
        expected.erase(expected.begin() + 5);
        expected.erase(expected.begin() + 2);
        expected.push_back(caseSensitive ? "key.2" : "KEY.2");
        EXPECT_EQ(keys(m), expected);
        EXPECT_EQ(m.size(), n - 1);
        EXPECT_EQ(m.get("key.2"), P(40));
        EXPECT_EQ(m.get("key.5"), nullptr);
        for (int i = 0; i < n; ++i) {
            if (i != 2 && i != 5) {
                EXPECT_EQ(m.get(("key." + std::to_string(i)).c_str()), P(i)) << i;
            }
        }

        // Back below the threshold and up again, then emptied.
        for (int i = 6; i < n; ++i)
            m.remove(("key." + std::to_string(i)).c_str());
        // Only key.0, key.1, key.3, key.4 and the replaced key 2 remain, in that order, below the
        // threshold again.
        EXPECT_EQ(keys(m), (std::vector<std::string>{"key.0", "key.1", "key.3", "key.4", expected.back()}));
        // Adding kIndexThreshold keys to the five left crosses the threshold a second time; old
        // and new keys must both be found.
        for (int i = 100; i < 100 + UniMap::kIndexThreshold; ++i)
            m.put(("key." + std::to_string(i)).c_str(), P(i % 64));
        EXPECT_EQ(m.get("key.107"), P(107 % 64));
        EXPECT_EQ(m.get("key.4"), P(4));
        // After clear, old keys are gone, and the emptied map accepts new pairs.
        m.clear();
        EXPECT_EQ(m.get("key.4"), nullptr);
        m.put("key.4", P(4));
        EXPECT_EQ(m.get("key.4"), P(4));
    }
}

TEST(UniMapStrStr, IndexedPairsAndValues)
{
    UniMapStrStr m(false, false);
    const int n = UniMap::kIndexThreshold * 2;
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(m.put(("Via-" + std::to_string(i)).c_str(), std::to_string(i * 10).c_str()));
    EXPECT_STREQ(m.get("via-7").c_str(), "70");
    // The case-insensitive replace keeps the size, takes the spelling "VIA-7" and moves the pair
    // to position n - 1.
    EXPECT_TRUE(m.put("VIA-7", "seven"));
    EXPECT_EQ(m.size(), n);
    EXPECT_STREQ(m.getKeyAt(n - 1).c_str(), "VIA-7");
    EXPECT_STREQ(m.get("via-7").c_str(), "seven");
    EXPECT_TRUE(m.containsValue("SEVEN"));
    // Removing the first pair shifts every position down by one, and later keys are still found
    // through the index.
    m.remove("via-0");
    EXPECT_STREQ(m.getKeyAt(0).c_str(), "Via-1");
    EXPECT_STREQ(m.get("VIA-15").c_str(), "150");
    EXPECT_FALSE(m.containsKey("via-0"));
}
