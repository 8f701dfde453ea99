/*
 * Tests the SQLite-backed object store through LocalStore, opened on a file or in memory. Entities
 * are inserted through its managed object context, then saved, fetched back and deleted under the
 * relation rules. Two helpers open the database file on a separate raw SQLite connection, so a
 * test can add a trigger or count rows without going through the store. addPhone builds the video
 * phone with ordered mail contacts that most tests start from. Later tests cover ObjectStore
 * migration by model version and values derived by the store entities, such as address text, phone
 * kinds and toll-free numbers.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "app/LocalStore.h"
#include "base/platform/OsInfo.h"
#include "base/tests/support/TempDir.h"

namespace {

// Runs SQL on its own connection to the store file while the store stays open; the tests use it to
// install or drop a trigger. A failed open stops only this helper, since ASSERT_EQ in a void
// function returns from it. sqlite3_exec's error text is printed, and sqlite3_free accepts the
// null left when there is no error.
void rawExec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
    sqlite3_free(msg);
    sqlite3_close(db);
}

// Counts a table's rows through a separate connection, so the result reflects only what reached
// the file. It returns -1 when preparing or stepping fails, for example when the table does not
// exist. The table name is wrapped in double quotes as an SQL identifier.
int64_t rawCount(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM \"" + table + "\"").c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// Inserts a DBVideoPhone with the given id and number, plus one new DBMailContact per address,
// linked in the order given. With three addresses that is four pending inserts. Nothing is saved
// here.
std::shared_ptr<DBVideoPhone> addPhone(LocalStore& s, int64_t id, const std::string& number,
                                       std::vector<std::string> mails = {}) {
    auto p = s.insertEntityForClass<DBVideoPhone>();
    p->setValueForKey("databaseID", AppValue(id));
    p->setValueForKey("phoneNumber", AppValue(number));
    std::vector<ObjectRef> contacts;
    for (auto& m : mails) {
        auto c = s.insertEntityForClass<DBMailContact>();
        c->setAddress(m);
        contacts.push_back(c);
    }
    p->setToMany("myMailContacts", contacts);
    return p;
}

TEST(LocalStore, FileIsPrivateAndKeepsObjectsAndLinksAcrossOpens) {
    TempDir dir;
    const std::string path = dir / LocalStore::kStoreFileName;
    {
        // The first store lives in its own block and ends before the second open at the same path,
        // so the later reads come from the file. Mode 0600 means only the owner may read and write
        // it.
        auto s = LocalStore::openAtPath(path);
        ASSERT_TRUE(s);
        EXPECT_EQ(TempDir::mode(path), 0600);
        EXPECT_EQ(s->objectStore().schemaVersion(), 1);
        auto loc = s->insertEntityForClass<DBLocation>();
        loc->setValueForKey("databaseID", AppValue(7));
        loc->setValueForKey("zip", AppValue("02139"));
        auto phone = addPhone(*s, 1, "8005550100", {"b@x.org", "a@x.org", "c@x.org"});
        phone->setLocation(loc);
        phone->setValueForKey("firstLoggedIn", AppValue(1.5e9));
        phone->setValueForKey("userCanManage", AppValue(true));
        // Five inserts: the location, the phone and its three contacts.
        EXPECT_EQ(s->managedObjectContext().insertedObjects().size(), 5u);
        ASSERT_TRUE(s->save());
        EXPECT_FALSE(s->managedObjectContext().hasChanges());
    }
    auto s = LocalStore::openAtPath(path);
    ASSERT_TRUE(s);
    // This store is newly opened, so every value checked below was read back from the file.
    auto phones = s->fetchEntities<DBVideoPhone>();
    ASSERT_EQ(phones.size(), 1u);
    auto& p = phones[0];
    EXPECT_EQ(p->phoneNumber(), "8005550100");
    EXPECT_EQ(p->firstLoggedIn(), 1.5e9);
    EXPECT_TRUE(p->userCanManage());
    ASSERT_TRUE(p->location());
    EXPECT_EQ(p->location()->zip(), "02139");
    // Both inverse sides come back: the location lists its phone, and below, the first contact
    // lists the phone too.
    EXPECT_EQ(p->location()->videoPhones().size(), 1u);
    // The contacts keep the order they were linked in (b, a, c), not a sorted order.
    EXPECT_EQ(p->myMailContactStrings(), (std::vector<std::string>{"b@x.org", "a@x.org", "c@x.org"}));
    EXPECT_EQ(p->myMailContacts()[0]->videoPhones().size(), 1u);
    // One object per row: a second fetch and a look-up by id give the same.
    EXPECT_EQ(s->fetchEntities<DBVideoPhone>()[0], p);
    EXPECT_EQ(s->findEntityWithID(p->objectID()), p);
    // Nothing changed yet; a change shows as updated.
    EXPECT_FALSE(s->managedObjectContext().hasChanges());
    p->setValueForKey("phoneNumber", AppValue("8665550100"));
    EXPECT_EQ(s->managedObjectContext().updatedObjects().size(), 1u);
}

TEST(LocalStore, OpensItsFileInTheRootOnly) {
    TempDir dir;
    OsInfo::setRootFolder(dir.str());
    // The root folder set above decides where open() puts the file, and the test expects it there
    // under the store file name.
    EXPECT_TRUE(LocalStore::open(LocalStore::kModelName, LocalStore::kStoreFileName));
    EXPECT_EQ(TempDir::mode(dir / "QelCore.binary"), 0600);
    // A model name other than kModelName is refused.
    EXPECT_FALSE(LocalStore::open("Other", LocalStore::kStoreFileName));
    // File names that climb out of the root, that are absolute, that are empty or that are just
    // ".." are all refused.
    for (const char* bad : {"../QelCore.binary", "/tmp/QelCore.binary", "", ".."})
        EXPECT_FALSE(LocalStore::open(LocalStore::kModelName, bad)) << bad;
    // An older file with wider rights is narrowed.
    ::chmod((dir / "QelCore.binary").c_str(), 0644);
    // Reopening a file left at mode 0644 sets it back to 0600.
    EXPECT_TRUE(LocalStore::open(LocalStore::kModelName, LocalStore::kStoreFileName));
    EXPECT_EQ(TempDir::mode(dir / "QelCore.binary"), 0600);
}

TEST(LocalStore, FetchSeesUnsavedChangesAndBindsValues) {
    // ":memory:" gives a database with no file behind it, so this test needs no folder.
    auto s = LocalStore::openAtPath(":memory:");
    ASSERT_TRUE(s);
    addPhone(*s, 1, "111");
    addPhone(*s, 2, "222");
    ASSERT_TRUE(s->save());
    auto byNumber = [&](const std::string& n) {
        return s->fetchEntities<DBVideoPhone>(Predicate::equals("phoneNumber", AppValue(n))).size();
    };
    // Stored, changed in memory, inserted and deleted objects.
    s->fetchEntities<DBVideoPhone>()[0]->setValueForKey("phoneNumber", AppValue("333"));
    addPhone(*s, 3, "333");
    s->deleteEntity(s->findEntityOfClass<DBVideoPhone>(AppValue(2), "databaseID"));
    // The first phone fetched was 111 and now reads 333 in memory, so the unsaved edit wins over
    // the stored row. With the newly inserted third phone there are two 333s, and the deleted 222
    // no longer matches.
    EXPECT_EQ(byNumber("111"), 0u);
    EXPECT_EQ(byNumber("333"), 2u);
    EXPECT_EQ(byNumber("222"), 0u);
    // A value is only ever a value.
    EXPECT_EQ(byNumber("' OR 1=1 --"), 0u);
    // Neither quoted text matches any phone, so the quotes are compared as part of the value.
    EXPECT_EQ(byNumber("333\" OR \"1\"=\"1"), 0u);
    // A text never equals a number attribute; null matches unset values.
    EXPECT_TRUE(s->fetchEntities<DBVideoPhone>(Predicate::equals("databaseID", AppValue("1"))).empty());
    // Phones 1 and 3 never set companyName, so a null value matches both; the deleted phone 2 is
    // left out.
    EXPECT_EQ(s->fetchEntities<DBVideoPhone>(Predicate::equals("companyName", AppValue())).size(), 2u);
    // && joins two predicates, and only phone 3 meets both.
    EXPECT_EQ(s->fetchEntities<DBVideoPhone>(Predicate::equals("databaseID", AppValue(3)) &&
                                             Predicate::equals("phoneNumber", AppValue("333")))
                  .size(),
              1u);
    // An unknown attribute matches nothing rather than reaching the SQL.
    EXPECT_TRUE(s->fetchEntities<DBVideoPhone>(Predicate::equals("x\"; DROP TABLE", AppValue(1))).empty());
    ASSERT_TRUE(s->save());
    // After the save, the stored rows give the same answer the pending state gave.
    EXPECT_EQ(byNumber("333"), 2u);
}

TEST(LocalStore, FailedSaveWritesNothingAndKeepsTheChanges) {
    TempDir dir;
    const std::string path = dir / "store.binary";
    auto s = LocalStore::openAtPath(path);
    ASSERT_TRUE(s);
    // The trigger aborts any insert into DBLocation whose zip is 'bad', so the save fails partway
    // from SQLite's side.
    rawExec(path,
            "CREATE TRIGGER refuse BEFORE INSERT ON DBLocation WHEN NEW.zip = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    addPhone(*s, 1, "111", {"a@x.org"});
    s->insertEntityForClass<DBLocation>()->setValueForKey("zip", AppValue("bad"));
    EXPECT_FALSE(s->save());
    // Neither a phone row nor a link row is left, so the save is undone as a whole, not table by
    // table.
    EXPECT_EQ(rawCount(path, "DBVideoPhone"), 0);
    EXPECT_EQ(rawCount(path, "DBVideoPhone_myMailContacts"), 0);
    // Phone, contact and refused location all stay pending, so the same save can be retried.
    EXPECT_EQ(s->managedObjectContext().insertedObjects().size(), 3u);
    rawExec(path, "DROP TRIGGER refuse;");
    // With the trigger gone, the retry writes all three objects plus one row in the link table
    // between phone and contact.
    EXPECT_TRUE(s->save());
    EXPECT_EQ(rawCount(path, "DBVideoPhone"), 1);
    EXPECT_EQ(rawCount(path, "DBVideoPhone_myMailContacts"), 1);
    EXPECT_EQ(rawCount(path, "DBLocation"), 1);
}

TEST(LocalStore, DeleteRulesNullifyTheLocationAndTakeThePhonesContacts) {
    TempDir dir;
    const std::string path = dir / "store.binary";
    auto s = LocalStore::openAtPath(path);
    auto loc = s->insertEntityForClass<DBLocation>();
    auto phone = addPhone(*s, 1, "111", {"a@x.org", "b@x.org"});
    phone->setLocation(loc);
    auto other = addPhone(*s, 2, "222", {"c@x.org"});
    other->setLocation(loc);
    ASSERT_TRUE(s->save());

    // Deleting the shared location clears the phone's reference to it and deletes no phone.
    s->deleteEntity(loc);
    EXPECT_FALSE(phone->location());
    s->deleteEntity(phone);
    EXPECT_EQ(s->fetchEntities<DBMailContact>().size(), 1u);
    ASSERT_TRUE(s->save());
    EXPECT_EQ(rawCount(path, "DBMailContact"), 1);
    EXPECT_EQ(rawCount(path, "DBVideoPhone_myMailContacts"), 1);
    EXPECT_EQ(rawCount(path, "DBLocation"), 0);

    // Unsaved objects simply go.
    auto temp = s->insertEntityForClass<DBLocation>();
    other->setLocation(temp);
    s->deleteEntity(temp);
    EXPECT_FALSE(other->location());
    // The unsaved object is marked deleted, but no row is ever written, so DBLocation stays at 0.
    EXPECT_TRUE(temp->isDeleted());
    ASSERT_TRUE(s->save());
    EXPECT_EQ(rawCount(path, "DBLocation"), 0);
}

TEST(LocalStore, FindKeepsTheFirstOfDuplicatesAndGetCreates) {
    auto s = LocalStore::openAtPath(":memory:");
    auto a = addPhone(*s, 5, "1");
    // Two saved phones share databaseID 5, and a third unsaved one joins them after the save.
    addPhone(*s, 5, "2");
    ASSERT_TRUE(s->save());
    addPhone(*s, 5, "3");
    // Find returns the first one inserted. As the next check shows, it also removes the other
    // matches, saved or not, leaving one phone.
    auto found = s->findEntityOfClass<DBVideoPhone>(AppValue(5), "databaseID");
    EXPECT_EQ(found, a);
    EXPECT_EQ(s->fetchEntities<DBVideoPhone>().size(), 1u);
    ASSERT_TRUE(s->save());
    EXPECT_EQ(s->fetchEntities<DBVideoPhone>().size(), 1u);

    // Get creates a DBLocation with databaseID 9 when none exists. It stays a pending insert, and
    // a second call finds that unsaved object instead of making another.
    auto made = s->getEntityOfClass<DBLocation>(AppValue(9), "databaseID");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->isInserted());
    EXPECT_EQ(made->databaseID(), AppValue(9));
    EXPECT_EQ(s->getEntityOfClass<DBLocation>(AppValue(9), "databaseID"), made);

    // Deletes by predicate; only phone "1" remained, so none are left.
    s->deleteEntitiesOfClass<DBVideoPhone>(Predicate::equals("phoneNumber", AppValue("1")));
    EXPECT_TRUE(s->fetchEntities<DBVideoPhone>().empty());
}

TEST(LocalStore, WipeEmptiesTheStoreAndForgetsItsObjects) {
    TempDir dir;
    const std::string path = dir / "store.binary";
    auto s = LocalStore::openAtPath(path);
    auto phone = addPhone(*s, 1, "1", {"a@x.org"});
    ASSERT_TRUE(s->save());
    // An unsaved second phone is pending when wipe runs, and the wipe discards it too.
    addPhone(*s, 2, "2");
    ASSERT_TRUE(s->wipe());
    EXPECT_FALSE(s->managedObjectContext().hasChanges());
    EXPECT_TRUE(s->fetchEntities<DBVideoPhone>().empty());
    // Objects from before the wipe are detached from the context.
    EXPECT_EQ(phone->context(), nullptr);
    EXPECT_EQ(rawCount(path, "DBMailContact"), 0);
    EXPECT_EQ(rawCount(path, "DBVideoPhone_myMailContacts"), 0);
    // The store stays usable after a wipe.
    addPhone(*s, 3, "3");
    EXPECT_TRUE(s->save());
    EXPECT_EQ(rawCount(path, "DBVideoPhone"), 1);
}

TEST(ObjectStore, MigratesByVersionAndRefusesNewerOrForeignFiles) {
    TempDir dir;
    const std::string path = dir / "m.binary";
    // Model "T" has one entity, "Item", with a single string attribute, no relations and no
    // migrations; each object is built as a DBCallHistoryEntry.
    static ObjectModel v1{"T", {{"Item", {{"name", AttributeType::STRING}}, {}, [] {
                                     return std::make_shared<DBCallHistoryEntry>();
                                 }}}, {}};
    {
        auto s = ObjectStore::open(v1, path);
        ASSERT_TRUE(s);
        s->context().insertObject("Item")->setValueForKey("name", AppValue("kept"));
        ASSERT_TRUE(s->context().save());
    }
    // v2 copies v1, adds the "size" attribute and one migration that adds the matching column.
    // Opening the v1 file with v2 runs it, reports version 2 and keeps the saved row.
    static ObjectModel v2 = v1;
    v2.entities[0].attributes.push_back({"size", AttributeType::INTEGER});
    v2.migrations.push_back("ALTER TABLE \"Item\" ADD COLUMN \"size\" INTEGER");
    {
        auto s = ObjectStore::open(v2, path);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->schemaVersion(), 2);
        auto items = s->context().fetch("Item");
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]->valueForKey("name"), AppValue("kept"));
        items[0]->setValueForKey("size", AppValue(3));
        EXPECT_TRUE(s->context().save());
    }
    std::string error;
    // The file is now at version 2, so opening it with v1 fails, and the error text mentions
    // "newer".
    EXPECT_FALSE(ObjectStore::open(v1, path, &error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;

    const std::string junk = dir / "junk.binary";
    // 4096 bytes of 'x' are not an SQLite database, so open refuses the file.
    TempDir::write(junk, std::string(4096, 'x'));
    EXPECT_FALSE(ObjectStore::open(v1, junk));
}

TEST(StoreEntities, AddressStringPlacesItsSeparators) {
    auto s = LocalStore::openAtPath(":memory:");
    struct Case {
        // A null value stands for the JSON null.
        std::vector<std::pair<const char*, const char*>> fields;
        std::string expected;
    } cases[] = {
        {{{"street", "1 Main St"}, {"city", "Boston"}, {"state", "MA"}, {"zip", "02110"}},
         "1 Main St\nBoston, MA 02110"},
        {{{"zip", "02110"}}, "\r02110"},
        {{{"city", "Boston"}, {"zip", "02110"}}, "\nBoston, 02110"},
        {{{"street", "1 Main St"}, {"streetTwo", "Apt 2"}, {"state", "MA"}}, "1 Main St\nApt 2\nMA"},
        {{{"street", ""}, {"city", "Boston"}, {"state", "MA"}, {"zip", ""}}, "\nBoston, MA "},
        {{{"street", nullptr}, {"streetTwo", ""}, {"zip", nullptr}}, ""},
    };
    for (auto& c : cases) {
        // Each case gets a fresh location, so fields from one case cannot leak into the next.
        auto loc = s->insertEntityForClass<DBLocation>();
        for (auto& [k, v] : c.fields) loc->setValueForKey(k, v ? AppValue(v) : AppValue());
        // The cases pin the separators exactly. The full case gives "1 Main St\nBoston, MA 02110",
        // a lone zip gives "\r02110", and a city line is preceded by a newline even with no
        // street. When every set field is null or empty, the result is empty.
        EXPECT_EQ(loc->addressString(), c.expected);
    }
}

TEST(StoreEntities, PhoneKindsAndEntryFlags) {
    auto s = LocalStore::openAtPath(":memory:");
    auto phone = s->insertEntityForClass<DBVideoPhone>();
    struct TypeCase {
        const char* type;
        bool pxs, adapter;
    } types[] = {{"PXS", true, false},          {"PXS-200", true, false},
                 {"Qel4", true, false},         {"Qel4x", false, false},
                 {"PX", false, false},          {"", false, false},
                 {"TerminalAdapter", false, true}, {"TerminalAdapterX", false, true},
                 {"TerminalAdapte", false, false}, {"Qel-flash", false, true},
                 {"Qel-flash2", false, false}};
    // PXS matches as a prefix ("PXS-200"), and so does TerminalAdapter. Qel4 and Qel-flash match
    // only as the whole value, and shorter or near names match neither.
    for (auto& t : types) {
        phone->setValueForKey("videoPhoneType", AppValue(t.type));
        EXPECT_EQ(phone->isPXS(), t.pxs) << t.type;
        EXPECT_EQ(phone->isTerminalAdapter(), t.adapter) << t.type;
    }
    struct NumberCase {
        const char* number;
        bool tollFree;
    } numbers[] = {{"800", false}, {"8005551234", true}, {"8665551234", true}, {"8775551234", true},
                   {"8885551234", true}, {"8995551234", false}, {"2125551234", false}};
    // Only the full-length numbers beginning 800, 866, 877 or 888 are toll-free; "800" alone, 899
    // and 212 are not.
    for (auto& n : numbers) {
        phone->setValueForKey("phoneNumber", AppValue(n.number));
        EXPECT_EQ(phone->isTollFreeNumber(), n.tollFree) << n.number;
    }
    auto entry = s->insertEntityForClass<DBAddressBookEntry>();
    // With addressTypeID unset, the flag reads false.
    EXPECT_FALSE(entry->spanishRelayServiceType());
    entry->setSpanishRelayServiceType(true);
    // Setting the flag stores 3 for true and 4 for false.
    EXPECT_EQ(entry->integerValue("addressTypeID"), 3);
    EXPECT_TRUE(entry->spanishRelayServiceType());
    entry->setSpanishRelayServiceType(false);
    EXPECT_EQ(entry->integerValue("addressTypeID"), 4);
    // A real 3.0 still reads true, so the stored value is compared as a number.
    entry->setValueForKey("addressTypeID", AppValue(3.0));
    EXPECT_TRUE(entry->spanishRelayServiceType());
}

}  // namespace
