// The contact record, the address book's file, modes and states, and the
// URI look-ups, against real files in a temporary folder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "base/containers/UniVector.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "engine/addressbook/AddressBook.h"
#include "engine/addressbook/Contact.h"
#include "engine/tests/support/CallEngine.h"

namespace {

// Builds a contact with only name, sip id and key set; the empty defaults leave the key blank,
// which in local mode makes addContact assign one.
UniRef<Contact> contact(const char* name, const char* sip = "", const char* key = "") {
    UniRef<Contact> c(new Contact());
    c->name = name;
    c->sip_id = sip;
    c->setKey(key);
    return c;
}

// Every report of the book, in order, as text.
struct Recorder : AddressBookListener {
    // Each report as one text line, in arrival order, so a whole sequence is compared with a
    // single EXPECT_EQ.
    std::vector<std::string> seen;
    // Optional hook run after a state change is recorded; it lets a test act on the book while it
    // is in that state, as the removal during loading does.
    std::function<void(int)> onState;
    void onStateChanged(int state, void*) override {
        seen.push_back("state " + std::to_string(state));
        if (onState) onState(state);
    }
    void onSyncProgress(int synced, int total) override {
        seen.push_back("progress " + std::to_string(synced) + "/" + std::to_string(total));
    }
    void onContactAdded(Contact* c) override { seen.push_back(std::string("added ") + c->name.c_str()); }
    void onContactUpdated(Contact* c) override { seen.push_back(std::string("updated ") + c->name.c_str()); }
    void onContactRemoved(Contact* c) override { seen.push_back(std::string("removed ") + c->name.c_str()); }
};

// Names of every row in table order; the loop releases each element it reads and then deletes the
// vector getRecords returned.
std::vector<std::string> names(AddressBook& book) {
    std::vector<std::string> out;
    UniVector* all = book.getRecords();
    for (int i = 0; i < all->size(); ++i) {
        auto* c = static_cast<Contact*>(all->elementAt(i));
        out.emplace_back(c->name.c_str());
        c->release();
    }
    delete all;
    return out;
}

// Each test gets a fresh temporary folder and a book with no core, bound to contacts.db in that
// folder; rec hears every report.
struct BookFixture : ::testing::Test {
    TempDir dir;
    std::string path = dir / "contacts.db";
    UniRef<AddressBook> book{new AddressBook(nullptr, UniStr(path.c_str()))};
    Recorder rec;
    // The book loaded from the given file text in local mode.
    void load(const std::string& text) {
        // Rewrites the whole file before syncing, so each call starts from exactly the given text;
        // sync runs with rec as listener and a null cookie.
        TempDir::write(path, text);
        book->sync(AddressBook::MODE_LOCAL, &rec, nullptr);
    }
};

}  // namespace

// The sixteen fields keep a fixed index order and name look-up is exact: "Name" gives -1, index 16
// gives an empty name, and isIdle is not among them.
TEST(ContactRecord, FieldsSearchValuesAndComparisons) {
    Contact c;
    const char* order[] = {"name",     "surname",      "company", "address", "std_phone",      "cell_phone",
                           "email",    "category",     "position", "picture_file", "h323_id", "sip_id",
                           "presenceStatus", "readOnly", "description", "group"};
    ASSERT_EQ(c.getFieldCount(), 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(std::string(c.getFieldName(i).c_str()), order[i]);
        EXPECT_EQ(c.getFieldIndex(order[i]), i);
    }
    EXPECT_EQ(c.getFieldName(16), "");
    EXPECT_EQ(c.getFieldIndex("Name"), -1);
    EXPECT_FALSE(c.hasField("isIdle"));

    // setValue reports whether the field exists, so the unknown isIdle is refused.
    EXPECT_TRUE(c.setValue("sip_id", "sip:a@b"));
    EXPECT_FALSE(c.setValue("isIdle", "true"));
    EXPECT_EQ(c.getValue("readOnly"), "false");
    struct Flag {
        const char* text;
        bool value;
    };
    // readOnly text is read loosely: TRUE and 7 give true, while false and yes give false.
    for (const Flag& f : {Flag{"TRUE", true}, Flag{"7", true}, Flag{"false", false}, Flag{"yes", false}}) {
        c.setValue("readOnly", f.text);
        EXPECT_EQ(c.readOnly, f.value) << f.text;
    }
    struct Presence {
        const char* text;
        const char* search;
    };
    // Only the three upper-case statuses map to the sort keys 0, 1 and 2; any other text, lower
    // case included, is searched as it stands, and getValueAt gives the raw text in every case.
    for (const Presence& p : {Presence{"AVAILABLE", "0"}, Presence{"UNKNOWN", "1"}, Presence{"NOT_AVAILABLE", "2"},
                              Presence{"available", "available"}, Presence{"BUSY", "BUSY"}}) {
        c.presenceStatus = p.text;
        EXPECT_EQ(std::string(c.getSearchValueAt(Contact::FIELD_PRESENCE_STATUS).c_str()), p.search) << p.text;
        EXPECT_EQ(c.getValueAt(Contact::FIELD_PRESENCE_STATUS), p.text);
    }

    Contact a, b;
    a.name = "alice";
    b.name = "ALICE";
    // Name comparison ignores case. Presence compares the mapped keys, so NOT_AVAILABLE (2)
    // against AVAILABLE (0) gives 2 - 0 = 2; false against true readOnly gives -1, and the unknown
    // index 42 compares equal.
    EXPECT_EQ(a.compareAt(Contact::FIELD_NAME, b), 0);
    b.name = "Bob";
    EXPECT_LT(a.compareAt(Contact::FIELD_NAME, b), 0);
    a.presenceStatus = "NOT_AVAILABLE";
    b.presenceStatus = "AVAILABLE";
    EXPECT_EQ(a.compareAt(Contact::FIELD_PRESENCE_STATUS, b), 2);
    b.readOnly = true;
    EXPECT_EQ(a.compareAt(Contact::FIELD_READ_ONLY, b), -1);
    EXPECT_EQ(a.compareAt(42, b), 0);
}

TEST(ContactRecord, CloneAndJsonKeepEveryValue) {
    Contact c;
    c.setKey("17");
    c.name = "Ann";
    c.picture_file = "ann.png";
    c.presenceStatus = "AVAILABLE";
    c.readOnly = true;
    c.supportsInstantMsg = true;
    c.idleSince = "20260101";
    c.extension = "204";
    c.email = "ann@example.test";
    c.reserved[2] = 9;

    // The clone carries every value, reserved slots and server attributes included, but not the
    // key.
    UniRef<Contact> copy(static_cast<Contact*>(c.clone()));
    EXPECT_EQ(copy->getKey(), "");
    EXPECT_EQ(copy->picture_file, "ann.png");
    EXPECT_EQ(copy->reserved[2], 9);
    EXPECT_TRUE(copy->supportsInstantMsg);

    // The text key becomes a numeric id, 17 here.
    const JSON_object o = c.toJSON();
    EXPECT_EQ(o.getIntForKey("id"), 17);
    EXPECT_TRUE(o.getBoolForKey("readOnly"));
    EXPECT_EQ(o.getStringForKey("presenceStatus"), "AVAILABLE");
    EXPECT_EQ(o.getStringForKey("extension"), "204");
    // The sixteen fields first, in index order; then the server attributes.
    const std::string text = o.toStdString();
    EXPECT_LT(text.find("\"name\""), text.find("\"group\""));
    EXPECT_LT(text.find("\"group\""), text.find("\"supportsInstantMsg\""));

    // A key that is not a number shows as 0.
    Contact word;
    word.setKey("abc");
    EXPECT_EQ(word.toJSON().getIntForKey("id"), 0);

    // A string id is taken as both the key and the server index.
    JSON_object in = o;
    in.set("id", "33");
    UniRef<Contact> back(Contact::fromJSON(in));
    EXPECT_EQ(back->getKey(), "33");
    EXPECT_EQ(back->serverIndex, "33");
    EXPECT_EQ(back->name, "Ann");
    EXPECT_TRUE(back->readOnly);
    EXPECT_TRUE(back->supportsInstantMsg);
    EXPECT_EQ(back->idleSince, "20260101");
    EXPECT_EQ(back->email, "ann@example.test");
    // A numeric id is not a server index.
    UniRef<Contact> numeric(Contact::fromJSON(o));
    EXPECT_EQ(numeric->getKey(), "");
}

// An empty file still loads, giving an empty book in the loaded state.
TEST_F(BookFixture, FileLinesAsWrittenAndRead) {
    load("");
    ASSERT_EQ(book->getState(), AddressBook::STATE_LOADED);

    // A contact without any text: lone blanks and the reserved -1s; it was
    // given a key of its own.
    ASSERT_EQ(book->addContact(contact("").get()), 0);
    // Every written piece ends with a blank before its tab: columns 0 to 10 are empty, 11 to 13
    // and 15 to 17 hold -1, column 14 holds the new key 1 (no numeric key existed yet), column 18
    // the empty sip id, then the closing blank columns.
    std::string line;
    for (int i = 0; i < 11; ++i) line += " \t";
    line += "-1 \t-1 \t-1 \t1 \t-1 \t-1 \t-1 \t \t";
    line += " \t \t \n";  // description and group
    EXPECT_EQ(TempDir::read(path), line);
    EXPECT_EQ(TempDir::mode(path), 0600);

    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> names;
        std::string check;  // "field=value" of the first contact
    };
    // Column layout of a full line: h323 id in column 4, cell phone in 6, picture in 10, key in
    // 14, sip id in 18, description and group in 19 and 20; a trailing extra column does not stop
    // the line loading.
    const std::string full = "Ann\tSmith\tACME\tMain St\th323:ann\t555\th324m:777\ta@x\tfriends\tboss\tann.png\t-1\t-1\t-1\t"
                             "k1\t-1\t-1\t-1\tsip:ann@x\tdesc\tgrp\textra\n";
    // Reading rules: a short line fills only its first columns, blanks around pieces are trimmed,
    // empty lines add no row, a second row with a key already seen is dropped while later rows
    // still load, and CRLF endings are accepted.
    for (const Case& c :
         {Case{"whole line", full, {"Ann"}, "group=grp"},
          Case{"description", full, {"Ann"}, "description=desc"},
          Case{"picture from column 10", full, {"Ann"}, "picture_file=ann.png"},
          Case{"sip id", full, {"Ann"}, "sip_id=sip:ann@x"},
          Case{"short line", "Bob \tBrown\n", {"Bob"}, "surname=Brown"},
          Case{"blank pieces trimmed", "  Cy  \t\t\n\n", {"Cy"}, "surname="},
          Case{"same key twice", "A\t\t\t\t\t\t\t\t\t\t\t\t\t\tk\nB\t\t\t\t\t\t\t\t\t\t\t\t\t\tk\nC\n", {"A", "C"}, "name=A"},
          Case{"crlf ends", "D\r\nE\r\n", {"D", "E"}, "name=D"}}) {
        SCOPED_TRACE(c.name);
        load(c.file);
        EXPECT_EQ(names(*book), c.names);
        // Checks one value of the first row, given as field=value and split at the first '='.
        UniRef<Contact> first(static_cast<Contact*>(book->getRecordAt(0)));
        ASSERT_TRUE(first);
        const size_t eq = c.check.find('=');
        EXPECT_EQ(std::string(first->getValue(c.check.substr(0, eq).c_str()).c_str()), c.check.substr(eq + 1));
    }
}

// Tabs, newlines and carriage returns inside values are written as blanks so the row keeps its
// columns: "Tab\tName" reads back as "Tab Name", and an unset reserved slot reads back as -1.
TEST_F(BookFixture, EverySavedValueReadsBackInItsColumn) {
    load("");
    UniRef<Contact> c = contact("Tab\tName", "sip:t@x");
    c->description = "line\none";
    c->group = "team";
    c->picture_file = "p.png";
    c->company = "cr\rco";
    ASSERT_EQ(book->addContact(c.get()), 0);

    // Syncing again rereads the file, so every value checked below went through the saved line.
    book->sync(AddressBook::MODE_LOCAL, &rec, nullptr);
    UniRef<Contact> back(static_cast<Contact*>(book->getRecordAt(0)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Tab Name");
    EXPECT_EQ(back->sip_id, "sip:t@x");
    EXPECT_EQ(back->description, "line one");
    EXPECT_EQ(back->group, "team");
    EXPECT_EQ(back->picture_file, "p.png");
    EXPECT_EQ(back->company, "cr co");
    EXPECT_EQ(back->reserved[0], -1);
}

// In local-file mode a contact added without a key gets one of its own:
// one past the largest numeric key, kept by the file.
TEST_F(BookFixture, AContactWithoutKeyGetsOneOfItsOwn) {
    // Ann's key 7 is the largest numeric one and k2 is not a number, so Cy gets 8 and Dee, added
    // after Cy, gets 9.
    load("Ann\t\t\t\t\t\t\t\t\t\t\t\t\t\t7\nBob\t\t\t\t\t\t\t\t\t\t\t\t\t\tk2\n");
    ASSERT_EQ(book->getState(), AddressBook::STATE_LOADED);
    UniRef<Contact> cy = contact("Cy"), dee = contact("Dee");
    ASSERT_EQ(book->addContact(cy.get()), 0);
    ASSERT_EQ(book->addContact(dee.get()), 0);
    EXPECT_EQ(cy->getKey(), "8");
    EXPECT_EQ(dee->getKey(), "9");
    // A key given stays as it is.
    ASSERT_EQ(book->addContact(contact("Eve", "", "e1").get()), 0);

    // Rereading the file shows that both the assigned and the given keys were saved.
    book->sync(AddressBook::MODE_LOCAL, &rec, nullptr);
    UniRef<UniRecord> found(book->findByKey("9"));
    ASSERT_TRUE(found);
    EXPECT_EQ(static_cast<Contact*>(found.get())->name, "Dee");
    EXPECT_TRUE(UniRef<UniRecord>(book->findByKey("e1")));
}

TEST_F(BookFixture, ModesStatesAndTheListener) {
    LogCapture log("AddressBook");
    // No file: state 3 is reported, then 0.
    book->sync(AddressBook::MODE_LOCAL, &rec, nullptr);
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"state 1", "state 3", "state 0"}));
    // The unreadable file is also logged at error level under the AddressBook logger.
    EXPECT_TRUE(log.appender().contains("ERROR|Cannot read local address book"));
    // While the book is not loaded, addContact is refused with kError.
    EXPECT_EQ(book->addContact(contact("x").get()), AddressBook::kError);

    rec.seen.clear();
    load("Ann\nBob\n");
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"state 1", "state 2"}));
    rec.seen.clear();
    UniRef<Contact> cy = contact("Cy", "", "c");
    // A key already in the book is refused: Cy takes key c, and a second contact with c gets
    // kError without any report.
    EXPECT_EQ(book->addContact(cy.get()), 0);
    EXPECT_EQ(book->addContact(contact("Cy again", "", "c").get()), AddressBook::kError);
    UniRef<Contact> dee = contact("Dee");
    // replaceContact hands the old key to the new contact and reports it as an update.
    EXPECT_EQ(book->replaceContact(cy.get(), dee.get()), 0);
    EXPECT_EQ(dee->getKey(), "c");
    EXPECT_TRUE(book->removeContact(dee.get()));
    // A second removal of the same contact finds nothing and returns false without a report; the
    // first one also rewrote the file without Dee.
    EXPECT_FALSE(book->removeContact(dee.get()));
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"added Cy", "updated Dee", "removed Dee"}));
    EXPECT_EQ(TempDir::read(path).find("Dee"), std::string::npos);
    // The table's own operations follow the same rules.
    EXPECT_TRUE(book->addRecord(contact("Eve").get()));
    EXPECT_EQ(names(*book), (std::vector<std::string>{"Ann", "Bob", "Eve"}));

    // While loading, a removal only takes the contact out of the table.
    rec.seen.clear();
    // Runs when state 1 is reported: the three rows of the previous load (Ann, Bob, Eve) are still
    // in the table, so one removal leaves 2, and seen gets no removal report.
    rec.onState = [&](int state) {
        if (state != AddressBook::STATE_LOADING) return;
        UniRef<Contact> first(static_cast<Contact*>(book->getRecordAt(0)));
        EXPECT_TRUE(book->removeContact(first.get()));
        EXPECT_EQ(book->size(), 2);
    };
    book->sync(AddressBook::MODE_LOCAL, &rec, nullptr);
    rec.onState = nullptr;
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"state 1", "state 2"}));

    // Disabled: nothing is loaded and every change is refused.
    rec.seen.clear();
    // Disabled mode reports state 1 then 0, empties the table, and refuses both local and pushed
    // additions.
    book->sync(AddressBook::MODE_DISABLED, &rec, nullptr);
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"state 1", "state 0"}));
    EXPECT_EQ(book->size(), 0);
    EXPECT_EQ(book->addContact(contact("x").get()), AddressBook::kError);
    EXPECT_FALSE(book->addPushed(contact("x").get()));
}

TEST_F(BookFixture, PushedChangesNeedNoServer) {
    // The book has no core, yet pushed changes apply and are reported in the order made; the
    // replacement inherits key 7.
    load("Ann\t\t\t\t\t\t\t\t\t\t\t\t\t\t7\n");
    rec.seen.clear();
    UniRef<Contact> ann(static_cast<Contact*>(book->findByKey("7")));
    ASSERT_TRUE(ann);
    UniRef<Contact> anna = contact("Anna");
    EXPECT_TRUE(book->replacePushed(ann.get(), anna.get()));
    EXPECT_EQ(anna->getKey(), "7");
    EXPECT_TRUE(book->addPushed(contact("Bo", "", "8").get()));
    EXPECT_TRUE(book->removePushed(anna.get()));
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"updated Anna", "added Bo", "removed Anna"}));
    EXPECT_EQ(names(*book), (std::vector<std::string>{"Bo"}));
}

// Two callers of sync at once both get their pass.
TEST_F(BookFixture, ConcurrentSyncsBothReturn) {
    // Both threads sync the same file with no listener; join returns only once both calls have
    // come back, and the book must end loaded.
    TempDir::write(path, "Ann\n");
    std::thread other([&] { book->sync(AddressBook::MODE_LOCAL, nullptr, nullptr); });
    book->sync(AddressBook::MODE_LOCAL, nullptr, nullptr);
    other.join();
    EXPECT_EQ(book->getState(), AddressBook::STATE_LOADED);
}

// parseContactUri trims blanks, drops a scheme matched regardless of case and sets its flag: 1 for
// sip or sips, 2 for h323, 4 for h324m; text without a known scheme, tel: included, is kept whole
// with all three flags (7).
TEST(ContactUri, ParseGivesTextAndFlags) {
    struct Case {
        const char* uri;
        const char* text;
        int flags;
    };
    for (const Case& c : {Case{"  SIPS:bob@x.test  ", "bob@x.test", 1}, Case{"sip:bob", "bob", 1},
                          Case{"H323:1234", "1234", 2}, Case{"h324m:555", "555", 4}, Case{"5551234", "5551234", 7},
                          Case{"tel:1", "tel:1", 7}}) {
        int flags = 0;
        EXPECT_EQ(std::string(AddressBook::parseContactUri(UniStr(c.uri), flags).c_str()), c.text) << c.uri;
        EXPECT_EQ(flags, c.flags) << c.uri;
    }
}

// The look-ups against a book of an engine whose own alias is
// me@Example.Test.
TEST(ContactUri, FindByUriWithTheAliasDomain) {
    // Uses the core's own book, so look-ups see the SIP alias; its domain example.test is matched
    // regardless of case.
    CallEngine e({EndpointHandler::KIND_SIP}, 4, "", [](VorlixCfgParams& p) { p.sip_alias = "me@Example.Test"; });
    ASSERT_TRUE(e.ok);
    UniRef<AddressBook> book = e.core().getAddressBook();
    ASSERT_TRUE(book);
    // Writes straight into the file the core reads, one contact per kind of address, with keys 1
    // to 5 in column 14.
    TempDir::write(book->getCore()->getFile(VorlixCore::FILE_ADDRESS_BOOK).fullPath(),
                   // name, ..., h323_id (4), ..., cell_phone (6), ..., sip_id (18)
                   "Port\t\t\t\t\t\t\t\t\t\t\t\t\t\t1\t\t\t\t sip:bob@example.test:5060 \n"
                   "Secure\t\t\t\t\t\t\t\t\t\t\t\t\t\t2\t\t\t\tSIPS:carol@other.test\n"
                   "Bare\t\t\t\t\t\t\t\t\t\t\t\t\t\t3\t\t\t\tdave\n"
                   "H323\t\t\t\th323:4321\t\t\t\t\t\t\t\t\t4\n"
                   "Mobile\t\t\t\t\t\th324m:0777\t\t\t\t\t\t\t\t5\n");
    book->sync(AddressBook::MODE_LOCAL, nullptr, nullptr);
    ASSERT_EQ(book->size(), 5);
    struct Case {
        const char* uri;
        const char* found;  // name, or "" for none
    };
    for (const Case& c : {Case{"bob", "Port"}, Case{"sip:BOB@Example.test", "Port"}, Case{"bob@other.test", ""},
                          Case{"sips:carol@other.test", "Secure"}, Case{"carol", ""}, Case{"dave@example.test", "Bare"},
                          Case{"dave", "Bare"}, Case{"h323:4321", "H323"}, Case{"sip:4321", ""}, Case{"4321", "H323"},
                          Case{"0777", "Mobile"}, Case{"h324m:0777", "Mobile"}, Case{"h323:0777", ""},
                          Case{"bo", ""}}) {
        int flags = 0;
        const UniStr uri = AddressBook::parseContactUri(UniStr(c.uri), flags);
        UniRef<Contact> found(book->findContactByUri(flags, uri));
        EXPECT_EQ(found ? std::string(found->name.c_str()) : std::string(), c.found) << c.uri;
    }
}
