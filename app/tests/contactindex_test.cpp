// The number map and the display order, over records made by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/ContactIndex.h"
#include "app/LocalStore.h"

namespace {

std::shared_ptr<ContactRecord> record(const std::string& name, std::vector<const char*> numbers = {},
                                      bool stored = false) {
    static int64_t key = 0;
    auto r = std::make_shared<ContactRecord>();
    r->name = name;
    for (const char* n : numbers) {
        AppValue v = AppValue::object();
        if (n) v.set("value", n);
        v.set("label", "mobile");
        r->numbers.push_back(v);
    }
    if (stored) r->dbAddressBookEntryID = ObjectID{LocalStore::model().entity(DBAddressBookEntry::kEntity), ++key};
    return r;
}

std::vector<std::string> names(const ContactRecordList& list) {
    std::vector<std::string> out;
    for (auto& r : list) out.push_back(r->name + (r->dbAddressBookEntryID ? "*" : ""));
    return out;
}

TEST(ContactIndex, NumberMapListsEveryCarrierInOrder) {
    auto ann = record("Ann", {"5551110000", "5552220000", "5551110000"});
    auto bob = record("Bob", {"5551110000", nullptr});
    auto none = record("None");
    const NumberContactMap map = numberContactMapOf({ann, bob, none});
    ASSERT_EQ(map.size(), 2u);
    // A number carried twice by one record lists that record twice.
    EXPECT_EQ(map.at("5551110000"), (ContactRecordList{ann, ann, bob}));
    EXPECT_EQ(map.at("5552220000"), (ContactRecordList{ann}));
}

TEST(ContactIndex, DisplayOrder) {
    struct Case {
        std::vector<std::pair<const char*, bool>> in;
        std::vector<std::string> out;
    } cases[] = {
        {{{"bob", false}, {"_Help", false}, {"Alice", false}}, {"_Help", "Alice", "bob"}},
        // Equal names: the stored entry first, whatever the input order.
        {{{"Ann", false}, {"ann", true}}, {"ann*", "Ann"}},
        {{{"_b", false}, {"_A", false}, {"", false}, {"9", false}}, {"_A", "_b", "", "9"}},
    };
    for (auto& c : cases) {
        ContactRecordList list;
        for (auto& [name, stored] : c.in) list.push_back(record(name, {}, stored));
        sortContactRecordsForDisplay(list);
        EXPECT_EQ(names(list), c.out);
    }
}

// Names that begin above "_" make the comparison intransitive ("_x" < "A"
// < "É" < "_x"); sorting many of them must neither read out of bounds
// (the suite runs under ASan) nor lose a record.
TEST(ContactIndex, SortingIntransitiveNamesKeepsEveryRecord) {
    const char* pool[] = {"_x", "A", "\xC3\x89lan", "~tilde", "`grave", "_", "b", "_zed", "{brace", "Z"};
    ContactRecordList list;
    std::mt19937 gen(7);
    for (int i = 0; i < 2000; ++i) list.push_back(record(pool[gen() % std::size(pool)], {}, gen() % 2));
    ContactRecordList sorted = list;
    sortContactRecordsForDisplay(sorted);
    ASSERT_EQ(sorted.size(), list.size());
    auto key = [](const auto& r) { return r.get(); };
    std::vector<ContactRecord*> a, b;
    std::transform(list.begin(), list.end(), std::back_inserter(a), key);
    std::transform(sorted.begin(), sorted.end(), std::back_inserter(b), key);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
}

}  // namespace
