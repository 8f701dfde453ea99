/*
 * Tests HashableCREFTYPE integer keys and UniHashtable, a table mapping Hashable keys to opaque
 * pointers. The table starts with 11 slots and grows before an insert once the load exceeds 0.8.
 * Removed entries leave markers that later lookups and inserts must pass over. put copies a key
 * only when it is new, keys() hands out a released snapshot, and a table built with true may be
 * shared across threads. Keys of different kinds never match, yet integer and string keys of any
 * class match by value.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/containers/UniHashtable.h"
#include "base/strings/UniStr.h"
#include "base/strings/UniStrBuf.h"

namespace {

// Holds one reference to a table and gives it up through release() when the scope ends.
struct TableRef {
    UniHashtable* t;
    explicit TableRef(bool sync = false) : t(new UniHashtable(sync)) {}
    ~TableRef() { t->release(); }
    UniHashtable* operator->() { return t; }
};

// Turns an integer into a pointer value; values are only compared, never dereferenced.
void* val(intptr_t v) { return reinterpret_cast<void*>(v); }

// Two integer keys that land on the same first slot of a table of 11.
std::pair<int, int> collidingKeys() {
    // Searches small pairs until two share a first slot out of 11; {0, 0} means none was found,
    // which the caller asserts against.
    for (int a = 1; a < 1000; ++a) {
        for (int b = a + 1; b < 1000; ++b) {
            if (HashableCREFTYPE(a).hashCode(11) == HashableCREFTYPE(b).hashCode(11)) return {a, b};
        }
    }
    return {0, 0};
}

}  // namespace

TEST(HashableCREFTYPE, HashAndEquality) {
    HashableCREFTYPE five(5), alsoFive(5), six(6);
    UniStr five_s("5");
    EXPECT_TRUE(five.equals(&alsoFive));
    EXPECT_FALSE(five.equals(&six));
    // Equality fails across kinds in both directions, even when the integer and the string spell
    // the same thing.
    EXPECT_FALSE(five.equals(&five_s));
    EXPECT_FALSE(five_s.equals(&five));
    EXPECT_FALSE(five.equals(nullptr));
    // 5 * 0.618... = 3.0901...; fraction 0.0901 * 11 = 0.99 -> 0.
    EXPECT_EQ(five.hashCode(11), 0);
    // 1 × 0.618… = 0.618, and 0.618 × 100 = 61.8, which gives 61.
    EXPECT_EQ(HashableCREFTYPE(1).hashCode(100), 61);
    // Negative values and both integer extremes still land in [0, 23).
    for (int v : {-7, 0, 123456789, INT32_MIN, INT32_MAX}) {
        int h = HashableCREFTYPE(v).hashCode(23);
        EXPECT_GE(h, 0);
        EXPECT_LT(h, 23);
    }
    HashableCREFTYPE* c = five.clone();
    EXPECT_TRUE(c->equals(&five));
    delete c;
}

TEST(UniHashtable, GrowsBeforeTheInsertAboveLoad08) {
    TableRef t;
    EXPECT_EQ(t->getCapacity(), 11);
    // Nine entries give a load of 9/11 ≈ 0.82, which is checked only on the next put, so that put
    // grows the table to 23 before it inserts.
    for (int i = 0; i < 9; ++i) t->put(HashableCREFTYPE(i * 7), val(i + 1));
    EXPECT_EQ(t->getCapacity(), 11);
    EXPECT_NEAR(t->getLoadFactor(), 9.0f / 11.0f, 1e-6);
    t->put(HashableCREFTYPE(1000), val(99));
    EXPECT_EQ(t->getCapacity(), 23);
    EXPECT_EQ(t->size(), 10);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(t->get(HashableCREFTYPE(i * 7)), val(i + 1));
    EXPECT_EQ(t->get(HashableCREFTYPE(1000)), val(99));
    // rehash refuses a capacity below the current count and returns false.
    EXPECT_FALSE(t->rehash(5));  // below the count
    EXPECT_TRUE(t->rehash(47));
    EXPECT_EQ(t->get(HashableCREFTYPE(1000)), val(99));
}

TEST(UniHashtable, PutKeepsFirstKeyObjectAndReturnsOldValue) {
    TableRef t;
    UniStr key("alpha");
    // put returns the previous value, or nullptr when the key is new.
    EXPECT_EQ(t->put(&key, val(1)), nullptr);
    Hashable* stored = nullptr;
    {
        UniHashtable::Keys* k = t->keys();
        ASSERT_EQ(k->size(), 1);
        stored = k->get(0);
        EXPECT_NE(stored, &key);  // a clone, not the caller's key
        EXPECT_TRUE(key.equals(stored));
        k->release();
    }
    UniStr again("alpha");
    // An equal key replaces the value in place, and the first stored copy stays.
    EXPECT_EQ(t->put(&again, val(2)), val(1));
    EXPECT_EQ(t->size(), 1);
    EXPECT_EQ(t->get(&key), val(2));
    // A null key is ignored, and size is unchanged.
    EXPECT_EQ(t->put(nullptr, val(3)), nullptr);
    EXPECT_EQ(t->size(), 1);
    EXPECT_FALSE(t->containsKey(HashableCREFTYPE(5)));
    UniStr five("5");
    t->put(&five, val(5));
    EXPECT_FALSE(t->containsKey(HashableCREFTYPE(5)));
    EXPECT_TRUE(t->containsKey(&five));
}

TEST(UniHashtable, RemovalAndReinsertionAlongAProbePath) {
    auto [a, b] = collidingKeys();
    ASSERT_NE(a, 0);
    TableRef t;
    HashableCREFTYPE ka(a), kb(b);
    t->put(&ka, val(1));
    t->put(&kb, val(2));
    // A second remove of the same key finds nothing and returns nullptr.
    EXPECT_EQ(t->remove(&ka), val(1));
    EXPECT_EQ(t->remove(&ka), nullptr);
    EXPECT_EQ(t->size(), 1);
    // b sits behind the tombstone of a.
    EXPECT_EQ(t->get(&kb), val(2));
    // Reinserting a finds its key absent and reuses the path past b.
    EXPECT_EQ(t->put(&ka, val(3)), nullptr);
    EXPECT_EQ(t->size(), 2);
    EXPECT_EQ(t->get(&ka), val(3));
    EXPECT_EQ(t->get(&kb), val(2));
    EXPECT_EQ(t->remove(&kb), val(2));
    EXPECT_EQ(t->get(&ka), val(3));
}

TEST(UniHashtable, TombstonesEverywhereStillWork) {
    TableRef t;
    // Churn through many keys so every slot has held one.
    for (int i = 0; i < 500; ++i) {
        // Size never exceeds 1, so the table never grows even though every slot ends up marked as
        // removed. The lookup of a key never stored must still end.
        t->put(HashableCREFTYPE(i), val(i + 1));
        EXPECT_EQ(t->remove(HashableCREFTYPE(i)), val(i + 1));
    }
    EXPECT_EQ(t->size(), 0);
    EXPECT_EQ(t->getCapacity(), 11);
    EXPECT_EQ(t->get(HashableCREFTYPE(100000)), nullptr);
    t->put(HashableCREFTYPE(7), val(7));
    EXPECT_EQ(t->get(HashableCREFTYPE(7)), val(7));
    UniHashtable::Keys* k = t->keys();
    EXPECT_EQ(k->size(), 1);
    k->release();
}

TEST(UniHashtable, ManyStringKeysAndEmptySnapshot) {
    TableRef t(true);
    // A snapshot of an empty table has size 0, and any index gives nullptr.
    UniHashtable::Keys* empty = t->keys();
    EXPECT_EQ(empty->size(), 0);
    EXPECT_EQ(empty->get(0), nullptr);
    empty->release();
    const int n = 5000;
    for (int i = 0; i < n; ++i) t->put(UniStr(("key" + std::to_string(i)).c_str()), val(i + 1));
    EXPECT_EQ(t->size(), n);
    // 0.81 leaves float slack above the 0.8 growth limit.
    EXPECT_LE(t->getLoadFactor(), 0.81f);
    for (int i = 0; i < n; i += 2) EXPECT_EQ(t->remove(UniStr(("key" + std::to_string(i)).c_str())), val(i + 1));
    for (int i = 0; i < n; ++i) {
        void* v = t->get(UniStr(("key" + std::to_string(i)).c_str()));
        EXPECT_EQ(v, i % 2 ? val(i + 1) : nullptr) << i;
    }
    UniHashtable::Keys* k = t->keys();
    EXPECT_EQ(k->size(), n / 2);
    k->release();
}

TEST(UniHashtable, SynchronizedTableFromSeveralThreads) {
    TableRef t(true);
    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        // Each thread uses its own key range starting at w × 100000. It removes the keys with i
        // divisible by 3, which is 667 of 2000 (0, 3, … 1998).
        threads.emplace_back([&t, w] {
            for (int i = 0; i < 2000; ++i) {
                HashableCREFTYPE k(w * 100000 + i);
                t.t->put(&k, val(i + 1));
                if (i % 3 == 0) t.t->remove(&k);
            }
        });
    }
    for (auto& th : threads) th.join();
    // 4 threads × 1333 kept keys = 5332.
    int expected = 4 * (2000 - 667);
    EXPECT_EQ(t->size(), expected);
}

namespace {

// Key types of their own: the table keeps clones of these, while plain
// integers and strings are kept inline; all must still meet as equals()
// says.
class TaggedInt : public HashableCREFTYPE {
public:
    using HashableCREFTYPE::HashableCREFTYPE;
    // Returning its own type keeps the stored copy a TaggedInt.
    TaggedInt* clone() const override { return new TaggedInt(getValue()); }
};

class TaggedStr : public UniStr {
public:
    using UniStr::UniStr;
    TaggedStr* clone() const override { return new TaggedStr(c_str()); }
};

}  // namespace

TEST(UniHashtable, InlineAndClonedKeysMeet) {
    TableRef t;
    const std::string longText(200, 'k');
    // Five keys in five forms: a plain integer, a plain string, each subclass, and a 200-character
    // string.
    t->put(HashableCREFTYPE(42), val(1));
    t->put(UniStr("sip:bob@example.com"), val(2));
    t->put(TaggedInt(43), val(3));
    t->put(TaggedStr("alice"), val(4));
    t->put(UniStr(longText.c_str()), val(5));
    EXPECT_EQ(t->size(), 5);

    // Each form finds the others' keys, and replaces values in place.
    EXPECT_EQ(t->get(TaggedInt(42)), val(1));
    EXPECT_EQ(t->get(HashableCREFTYPE(43)), val(3));
    EXPECT_EQ(t->get(TaggedStr("sip:bob@example.com")), val(2));
    EXPECT_EQ(t->get(UniStrBuf("alice")), val(4));
    EXPECT_EQ(t->put(UniStrBuf("sip:bob@example.com"), val(6)), val(2));
    EXPECT_EQ(t->put(HashableCREFTYPE(43), val(7)), val(3));
    EXPECT_EQ(t->get(UniStr("42")), nullptr);
    EXPECT_EQ(t->get(HashableCREFTYPE(44)), nullptr);
    EXPECT_EQ(t->size(), 5);

    // Growth moves every form; the snapshot gives keys of the right kind.
    for (int i = 0; i < 100; ++i) t->put(HashableCREFTYPE(1000 + i), val(100 + i));
    EXPECT_EQ(t->get(UniStr(longText.c_str())), val(5));
    EXPECT_EQ(t->get(TaggedStr("alice")), val(4));
    EXPECT_EQ(t->get(TaggedInt(42)), val(1));
    UniHashtable::Keys* k = t->keys();
    // 5 mixed keys plus 100 integers.
    ASSERT_EQ(k->size(), 105);
    int strings = 0, bob = 0, longKeys = 0;
    for (int i = 0; i < k->size(); ++i) {
        const Hashable* key = k->get(i);
        EXPECT_EQ(t->get(key) != nullptr, true) << i;
        // Only bob, alice and the long key are strings, so three pass this filter.
        if (key->getKind() != Hashable::KIND_STRING) continue;
        ++strings;
        const auto* s = static_cast<const UniStrAbstract*>(key);
        if (*s == "sip:bob@example.com") ++bob;
        if (s->length() == 200 && s->view() == longText) ++longKeys;
    }
    EXPECT_EQ(strings, 3);
    EXPECT_EQ(bob, 1);
    EXPECT_EQ(longKeys, 1);
    k->release();

    EXPECT_EQ(t->remove(TaggedStr("sip:bob@example.com")), val(6));
    EXPECT_EQ(t->remove(TaggedInt(43)), val(7));
    EXPECT_EQ(t->get(UniStr("sip:bob@example.com")), nullptr);
    // 105 keys less the two removed.
    EXPECT_EQ(t->size(), 103);
}
