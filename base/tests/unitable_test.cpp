/*
 * Tests the reference-counted record tables for int, 64-bit and string keys: key generation and
 * duplicate refusal, look-ups, removal and replacement, stable sorting on a named field, and the
 * record rules for editing, copying and key comparison. Row supplies one two-field record on top
 * of each key-type base, Bare a record with no fields, and Ref holds one reference per object and
 * releases it at scope exit. Look-ups that return a record hand the caller a reference, which is
 * why their results are wrapped in Ref.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/containers/UniStrArray.h"
#include "base/containers/UniTable.h"
#include "base/containers/UniVector.h"

namespace {

// Two columns: "name" (text) and "value" (a number compared numerically).
template <class Base>
class Row : public Base {
public:
    // Row derives from whichever record base sets the key type, so the same two fields, "name" and
    // "value", serve int, int64 and string tables.
    Row(const char* name, int value) : m_name(name), m_value(value) {}
    int getFieldCount() const override { return 2; }
    UniStr getValueAt(int column) const override {
        if (column == 0) return m_name;
        // The value column is produced as text through valueOf, so getColumnValues and getValue
        // see it as a string.
        if (column == 1) return UniStr::valueOf(m_value);
        return UniStr();
    }
    // Field names go through getFieldIndex, and "value" is parsed with toInt; an unknown name
    // changes nothing and returns false.
    bool setValueImpl(const UniStrAbstract& name, const UniStrAbstract& value) override {
        int c = getFieldIndex(name);
        if (c == 0) m_name = value;
        if (c == 1) m_value = value.toInt();
        return c >= 0;
    }
    bool hasField(const UniStrAbstract& name) const override { return getFieldIndex(name) >= 0; }
    int getFieldIndex(const UniStrAbstract& name) const override {
        if (name == "name") return 0;
        if (name == "value") return 1;
        return -1;
    }
    // Column 1 is compared as numbers; every other column falls back to strcmp on the names, which
    // is what sorting by "name" uses.
    int compare(int column, const UniRecord& other) const override {
        const auto& o = static_cast<const Row&>(other);
        if (column == 1) return m_value < o.m_value ? -1 : (m_value > o.m_value ? 1 : 0);
        return std::strcmp(m_name.c_str(), o.m_name.c_str());
    }
    // The clone copies name and value only.
    UniRecord* clone() const override { return new Row(m_name.c_str(), m_value); }

    UniStr m_name;
    int m_value;
};

using IntRow = Row<UniRecordInt>;
using LongRow = Row<UniRecordINT64_T>;
using StrRow = Row<UniRecordStr>;

// A record with no fields at all.
class Bare : public UniRecordInt {
public:
    // Knows no field and compares every pair as equal, which lets the sort test put first a record
    // that lacks the sort field.
    int getFieldCount() const override { return 0; }
    UniStr getValueAt(int) const override { return UniStr(); }
    bool setValueImpl(const UniStrAbstract&, const UniStrAbstract&) override { return false; }
    bool hasField(const UniStrAbstract&) const override { return false; }
    int getFieldIndex(const UniStrAbstract&) const override { return -1; }
    int compare(int, const UniRecord&) const override { return 0; }
    UniRecord* clone() const override { return new Bare(); }
};

template <class T>
struct Ref {
    // Holds exactly one reference to p, taken from new, and gives it back with release when it
    // goes out of scope; a null p is skipped.
    T* p;
    explicit Ref(T* q) : p(q) {}
    ~Ref() {
        if (p) p->release();
    }
    T* operator->() const { return p; }
    T& operator*() const { return *p; }
};

// Reads the "name" column in the table's current order.
std::vector<std::string> names(UniTable& t) {
    UniStrArray a = t.getColumnValues("name");
    std::vector<std::string> out;
    for (int i = 0; i < a.size(); ++i) out.emplace_back(a.get(i).c_str());
    return out;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(UniTable, IntKeysAreGeneratedAndDuplicatesRefused) {
    Ref<UniTableInt> t(new UniTableInt());
    Ref<IntRow> a(new IntRow("a", 1)), b(new IntRow("b", 2)), c(new IntRow("c", 3)), d(new IntRow("d", 4));
    // Records with no key set get generated keys counting from 0; after c is stored under 10, the
    // next generated key is 11.
    EXPECT_TRUE(t->addRecord(a.p));
    EXPECT_EQ(a->getKey(), 0);
    EXPECT_TRUE(t->addRecord(b.p));
    EXPECT_EQ(b->getKey(), 1);
    c->setKey(10);
    EXPECT_TRUE(t->addRecord(c.p));
    EXPECT_TRUE(t->addRecord(d.p));
    EXPECT_EQ(d->getKey(), 11);
    // The new object holds one reference and the table takes a second.
    EXPECT_EQ(a->getRefCount(), 2);

    Ref<IntRow> dup(new IntRow("dup", 0));
    dup->setKey(10);
    EXPECT_FALSE(t->addRecord(dup.p));
    EXPECT_EQ(t->size(), 4);
    EXPECT_EQ(c->getRefCount(), 2);  // the look-up's reference was given back

    // findByKey returns the record with a reference for the caller, which this Ref gives back.
    Ref<UniRecord> found(t->findByKey(10));
    EXPECT_EQ(found.p, c.p);
    EXPECT_EQ(t->findByKey(-1), nullptr);
    // findRecord looks up by the argument's key, so dup, keyed 10, finds c even though dup itself
    // was refused.
    Ref<UniRecord> byRecord(t->findRecord(dup.p));
    EXPECT_EQ(byRecord.p, c.p);

    // setFirstKey moves the generator, so the next keyless record gets 100.
    t->setFirstKey(100);
    Ref<IntRow> e(new IntRow("e", 5));
    t->addRecord(e.p);
    EXPECT_EQ(e->getKey(), 100);

    EXPECT_TRUE(t->removeByKey(UniRecordKey::ofInt(1)));
    // Removal gives back the table's reference, leaving only ours.
    EXPECT_EQ(b->getRefCount(), 1);
    EXPECT_EQ(names(*t), (Names{"a", "c", "d", "e"}));
    // After that removal the table holds a, c, d and e, so index 4 is one past the end.
    EXPECT_FALSE(t->removeRecordAt(4));
    EXPECT_TRUE(t->removeRecordAt(0));
    // replaceRecord puts b in c's position and releases the table's reference to c, while found
    // and byRecord still hold theirs. A second call fails because c is no longer stored.
    EXPECT_TRUE(t->replaceRecord(c.p, b.p));
    EXPECT_EQ(c->getRefCount(), 3);  // ours and the two look-ups
    EXPECT_EQ(b->getRefCount(), 2);
    EXPECT_FALSE(t->replaceRecord(c.p, b.p));
    EXPECT_EQ(names(*t), (Names{"b", "d", "e"}));

    // getRecords returns a new vector whose entries each carry a reference, so the caller releases
    // every element and deletes the vector.
    UniVector* all = t->getRecords();
    EXPECT_EQ(all->size(), 3);
    for (int i = 0; i < all->size(); ++i) static_cast<UniRecord*>(all->elementAt(i))->release();
    delete all;
    Ref<UniRecord> first(t->getRecordAt(0));
    EXPECT_EQ(first.p, b.p);
    EXPECT_EQ(t->getRecordAt(3), nullptr);
    // removeAll releases every stored record, so d drops back to our single reference.
    EXPECT_TRUE(t->removeAll());
    EXPECT_EQ(t->size(), 0);
    EXPECT_EQ(d->getRefCount(), 1);
}

TEST(UniTable, Int64AndStringKeys) {
    Ref<UniTableINT64_T> t(new UniTableINT64_T());
    Ref<LongRow> neg(new LongRow("neg", 0));
    // On an empty table any look-up gives null.
    EXPECT_EQ(t->findByKey(int64_t{-1}), nullptr);
    t->addRecord(neg.p);
    EXPECT_EQ(neg->getKey(), 0);
    // The 64-bit table accepts a first key past the 32-bit range.
    t->setFirstKey(5000000000LL);
    Ref<LongRow> big(new LongRow("big", 0));
    t->addRecord(big.p);
    EXPECT_EQ(big->getKey(), 5000000000LL);
    Ref<UniRecord> f(t->findByKey(int64_t{5000000000LL}));
    EXPECT_EQ(f.p, big.p);

    Ref<UniTableStr> s(new UniTableStr());
    Ref<StrRow> x(new StrRow("x", 1)), y(new StrRow("y", 2)), nokey(new StrRow("n", 3));
    x->setKey("alice");
    y->setKey("bob");
    EXPECT_TRUE(s->addRecord(x.p));
    EXPECT_TRUE(s->addRecord(y.p));
    // String keys are not generated: a record without one is stored under an empty key, yet
    // findByKey("") still finds nothing.
    EXPECT_TRUE(s->addRecord(nokey.p));
    EXPECT_STREQ(nokey->getKey().c_str(), "");
    Ref<StrRow> again(new StrRow("again", 4));
    again->setKey("alice");
    EXPECT_FALSE(s->addRecord(again.p));
    Ref<UniRecord> bob(s->findByKey("bob"));
    EXPECT_EQ(bob.p, y.p);
    EXPECT_EQ(s->findByKey(""), nullptr);
    Ref<IntRow> other(new IntRow("i", 0));
    // A record of another key type finds nothing in a string table.
    EXPECT_EQ(s->findRecord(other.p), nullptr);
    EXPECT_TRUE(s->removeRecord(y.p));
    EXPECT_EQ(s->findByKey("bob"), nullptr);
    // After the replacement, the look-up by "alice" returns the replacing record.
    EXPECT_TRUE(s->replaceRecord(x.p, again.p));
    Ref<UniRecord> alice(s->findByKey("alice"));
    EXPECT_EQ(alice.p, again.p);
}

TEST(UniTable, RecordStoredTwiceIsRemovedTwice) {
    Ref<UniTableInt> t(new UniTableInt());
    Ref<IntRow> a(new IntRow("a", 1));
    ASSERT_TRUE(t->addRecord(a.p));
    a->setKey(-1);  // now without key: stored again under a new one
    ASSERT_TRUE(t->addRecord(a.p));
    // Our reference plus one for each stored entry gives 3; removeRecord then removes both entries
    // in one call.
    EXPECT_EQ(a->getRefCount(), 3);
    EXPECT_TRUE(t->removeRecord(a.p));
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(t->size(), 0);
    EXPECT_FALSE(t->removeRecord(a.p));
}

TEST(UniTable, SortingIsStableBothWays) {
    Ref<UniTableInt> t(new UniTableInt());
    // Values 1 and 5 each occur twice so that stability shows: a1 stays before a2 and five1 before
    // five2, ascending or descending, with sort or sortMerge.
    const std::pair<const char*, int> rows[] = {{"c", 3}, {"a1", 1}, {"b", 2}, {"five1", 5}, {"five2", 5}, {"a2", 1}};
    std::vector<Ref<IntRow>*> keep;
    for (auto& r : rows) {
        keep.push_back(new Ref<IntRow>(new IntRow(r.first, r.second)));
        t->addRecord(keep.back()->p);
    }
    t->setSortField("value", true);
    t->sort();
    EXPECT_EQ(names(*t), (Names{"a1", "a2", "b", "c", "five1", "five2"}));
    t->setSortField("value", false);
    t->sortMerge();
    EXPECT_EQ(names(*t), (Names{"five1", "five2", "c", "b", "a1", "a2"}));
    t->setSortField("name", true);
    t->sortMerge();
    EXPECT_EQ(names(*t), (Names{"a1", "a2", "b", "c", "five1", "five2"}));
    // After an unknown field and then "value" descending, the result is the value-descending
    // order.
    t->setSortField("missing", true);
    t->setSortField("value", false);
    t->sort();
    EXPECT_EQ(names(*t), (Names{"five1", "five2", "c", "b", "a1", "a2"}));
    for (auto* k : keep) delete k;

    // The first record does not know the field: nothing moves.
    Ref<UniTableInt> u(new UniTableInt());
    Ref<Bare> bare(new Bare());
    Ref<IntRow> z(new IntRow("z", 9)), y(new IntRow("y", 1));
    u->addRecord(bare.p);
    u->addRecord(z.p);
    u->addRecord(y.p);
    u->setSortField("value", true);
    u->sort();
    EXPECT_EQ(names(*u), (Names{"", "z", "y"}));
}

TEST(UniTable, BatchCounterAndRecordRules) {
    Ref<UniTableInt> t(new UniTableInt());
    // Batch updates nest as a counter, so two opens and one close leave 1.
    t->setBatchUpdate(true);
    t->setBatchUpdate(true);
    t->setBatchUpdate(false);
    EXPECT_EQ(t->getBatchCount(), 1);

    Ref<IntRow> r(new IntRow("r", 1));
    // setValue checks the editable flag before calling setValueImpl; once the record is not
    // editable it returns false and the value stays 7.
    EXPECT_TRUE(r->setValue("value", "7"));
    EXPECT_EQ(r->m_value, 7);
    r->setEditable(false);
    EXPECT_FALSE(r->setValue("value", "8"));
    EXPECT_EQ(r->m_value, 7);
    EXPECT_STREQ(r->getValue("name").c_str(), "r");
    EXPECT_STREQ(r->getValue("nope").c_str(), "");
    const UniRecord& base = *r;
    // A null record counts as less than this one, so both compare and compareKeyOf return 1.
    EXPECT_EQ(base.compare(0, static_cast<const UniRecord*>(nullptr)), 1);
    EXPECT_EQ(r->compareKeyOf(static_cast<const UniRecord*>(nullptr)), 1);

    // copyTo across key types changes nothing, not even the editable flag.
    Ref<StrRow> s(new StrRow("s", 0));
    r->setKey(4);
    r->copyTo(*s);
    EXPECT_TRUE(s->isEditable());
    Ref<IntRow> r2(new IntRow("r2", 0));
    // copyTo between records of the same key type copies the key and the editable flag.
    r->copyTo(*r2);
    EXPECT_EQ(r2->getKey(), 4);
    EXPECT_FALSE(r2->isEditable());
    // A key of another type compares as 1, both for the string-keyed s and for an int64 key of
    // equal value 4. Within int keys, 4 against 4 gives 0 and 4 against 9 gives -1.
    EXPECT_EQ(r->compareKeyOf(*s), 1);
    EXPECT_EQ(r->compareKeyOf(*r2), 0);
    EXPECT_EQ(r->compareKey(UniRecordKey::ofInt(9)), -1);
    EXPECT_EQ(r->compareKey(UniRecordKey::ofInt64(4)), 1);
}
