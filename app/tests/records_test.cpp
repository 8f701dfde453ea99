/*
 * Checks the record types built from server and device data. Call-history entries yield the remote
 * party's digits, a duration text, the dates and a call type. The date formatter parses strictly.
 * Contact records are built from a store entry and from the cards of the device address book,
 * which is read only while access is granted. The entry() helper builds a history entry in which
 * each case varies one field.
 */
#include <gtest/gtest.h>

#include "app/Avatar.h"
#include "app/CallHistoryRecord.h"
#include "app/ContactRecord.h"
#include "app/LocalStore.h"
#include "app/platform/DateFormatter.h"
#include "app/platform/DeviceAddressBook.h"
#include "base/tests/support/TempDir.h"

namespace {

// 1 x 1 PNG.
const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// A null start or end leaves that key out; the id is always "17".
AppValue entry(const char* start, const char* end, const char* type = "incoming",
               const char* remote = "sip:2125551234@example.org") {
    AppValue e = AppValue::object();
    e.set("id", "17");
    if (start) e.set("start_date", start);
    if (end) e.set("end_date", end);
    e.set("call_type", type);
    e.set("remote_party", remote);
    return e;
}

// Only digits before the first @ are kept, so a text with no @ keeps every digit (the second case
// gives 92), and a text starting with @ gives an empty string.
TEST(CallHistoryRecord, DigitsBeforeTheFirstAt) {
    struct Case {
        const char* text;
        const char* digits;
    } cases[] = {{"sip:2125551234@host9.example.org", "2125551234"},
                 {"host9.example2.org", "92"},
                 {"+1 (212) 555-1234@a@b", "12125551234"},
                 {"@123", ""},
                 {"", ""}};
    for (auto& c : cases) EXPECT_EQ(digitsBeforeAt(c.text), c.digits) << c.text;
    EXPECT_EQ(CallHistoryRecord(entry(nullptr, nullptr), {}).phoneNumber(), "2125551234");
}

// Durations below a minute truncate to whole seconds and longer ones to whole minutes: 59.9 s
// gives 59 SEC, 60 s and 119 s give 1 MIN, 3599 s gives 59 MIN. An end 5.5 s before the start
// gives -5 SEC, and a missing or unparseable date gives 0 SEC.
TEST(CallHistoryRecord, DurationAndDatesInTheHistoryFormat) {
    struct Case {
        const char* start;
        const char* end;
        const char* duration;
    } cases[] = {
        {"20240301101500000", "20240301101559900", "59 SEC"},
        {"20240301101500000", "20240301101600000", "1 MIN"},
        {"20240301101500000", "20240301101659000", "1 MIN"},
        {"20240301100000000", "20240301105959000", "59 MIN"},
        {"20240301101505500", "20240301101500000", "-5 SEC"},
        {"20240301101500000", nullptr, "0 SEC"},
        {"2024-03-01 10:15", "20240301101600000", "0 SEC"},
    };
    for (auto& c : cases) EXPECT_EQ(CallHistoryRecord(entry(c.start, c.end), {}).duration(), c.duration) << c.end;

    // The 16-digit end does not fit the 17-digit format and yields no date. The start keeps its
    // raw text and formats back to the same string, milliseconds included.
    CallHistoryRecord r(entry("20240301101500250", "2024030110150025"), {});
    EXPECT_EQ(r.rawDateString(), "20240301101500250");
    ASSERT_TRUE(r.startDate());
    EXPECT_FALSE(r.endDate());
    EXPECT_EQ(DateFormatter(CallHistoryRecord::kDateFormat, DateFormatter::Zone::LOCAL).stringFromDate(*r.startDate()),
              "20240301101500250");
    EXPECT_EQ(r.vorlixID(), AppValue("17"));
}

TEST(CallHistoryRecord, CallTypes) {
    struct Case {
        const char* type;
        int value;
    } cases[] = {{"incoming", 1}, {"outgoing", 2}, {"missed", 3}, {"Incoming", 0}, {"", 0}};
    // Only the exact lowercase names map to 1, 2 and 3; a different case, an empty text or a
    // missing key gives 0.
    for (auto& c : cases) EXPECT_EQ(CallHistoryRecord(entry(nullptr, nullptr, c.type), {}).callType(), c.value);
    AppValue noType = entry(nullptr, nullptr);
    noType.remove("call_type");
    EXPECT_EQ(CallHistoryRecord(noType, {}).callType(), 0);
}

TEST(DateFormatter, ParsesOnlyWholeRealDates) {
    DateFormatter utc("yyyy-MM-dd'T'HH:mm:ss'Z'", DateFormatter::Zone::UTC);
    // 86401 is one day and one second after the epoch. A non-leap February 29, month 13, a missing
    // or trailing part, and a one-digit month all fail.
    EXPECT_EQ(utc.dateFromString("1970-01-02T00:00:01Z"), 86401.0);
    EXPECT_EQ(utc.dateFromString("2024-02-29T12:00:00Z"), 1709208000.0);
    for (const char* bad : {"2023-02-29T12:00:00Z", "2024-13-01T00:00:00Z", "2024-01-01 00:00:00",
                            "2024-01-01T00:00:00", "2024-01-01T00:00:00Zx", "", "2024-1-01T00:00:00Z"})
        EXPECT_FALSE(utc.dateFromString(bad)) << bad;
    EXPECT_EQ(utc.stringFromDate(1709208000.0), "2024-02-29T12:00:00Z");
}

TEST(ContactRecord, FromAStoreEntry) {
    auto store = LocalStore::openAtPath(":memory:");
    auto e = store->insertEntityForClass<DBAddressBookEntry>();
    e->setValueForKey("databaseID", AppValue(42));
    e->setValueForKey("label", AppValue("Spanish relay"));
    e->setValueForKey("address", AppValue("8665550100"));
    e->setValueForKey("avatarURLString", AppValue("/avatars/42/face.png"));
    e->setValueForKey("favorite", AppValue(1));
    e->setValueForKey("readOnly", AppValue(true));
    // The label becomes the name and the address a single number without a label. Favorite 1
    // counts as a favorite, and readOnly makes the record not editable. The avatar carries the
    // entry's database ID and URL.
    auto r = ContactRecord::initWithAddressBookEntry(*e);
    EXPECT_EQ(r->name, "Spanish relay");
    ASSERT_EQ(r->numbers.size(), 1u);
    EXPECT_EQ(r->numbers[0], AppValue(AppValue::Object{{"value", AppValue("8665550100")}}));
    EXPECT_TRUE(r->isFavorite());
    EXPECT_FALSE(r->isEditable());
    EXPECT_EQ(r->abRecordID, 0);
    EXPECT_EQ(store->findEntityWithID(r->dbAddressBookEntryID), e);
    ASSERT_TRUE(r->avatar);
    EXPECT_EQ(r->avatar->databaseID, 42);
    EXPECT_EQ(r->avatar->remoteImageURLString, "/avatars/42/face.png");
}

// Without access the book lists no one and answers the request with false. The file itself has
// folded lines, escaped commas, typed numbers, a base64 photo, a URL photo and a line outside any
// card, which is ignored.
TEST(DeviceAddressBook, ReadsTheCardsOnlyWithAccess) {
    TempDir dir;
    const std::string path = dir / DeviceAddressBook::kFileName;
    TempDir::write(path, std::string("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ana Ruiz\\, MD\r\n"
                                     "N:Ruiz;Ana;;;\r\nTEL;TYPE=CELL,VOICE:(212) 555-\r\n 1234\r\n"
                                     "item1.TEL;type=HOME:+1 646 555 0000\r\nTEL:555\r\n"
                                     "EMAIL;TYPE=INTERNET,WORK:ana@example.org\r\n"
                                     "PHOTO;ENCODING=b;TYPE=PNG:") +
                             kPngBase64 +
                             "\r\nEND:VCARD\r\n"
                             "BEGIN:VCARD\nVERSION:4.0\nN:Lee;Bo;;Dr.;\nEMAIL:bo@example.org\n"
                             "PHOTO:http://example.invalid/bo.png\nEND:VCARD\n"
                             "FN:outside any card\n");
    auto book = DeviceAddressBook::openAtPath(path);
    ASSERT_TRUE(book);
    DeviceAddressBook::setAccessGranted(false);
    EXPECT_TRUE(book->people().empty());
    bool answer = true;
    book->requestAccess([&](bool granted) { answer = granted; });
    EXPECT_FALSE(answer);

    DeviceAddressBook::setAccessGranted(true);
    auto people = book->people();
    DeviceAddressBook::setAccessGranted(false);
    ASSERT_EQ(people.size(), 2u);
    // The escaped comma is unescaped. The second card has no full name, so prefix, given and
    // family names from N make it up.
    EXPECT_EQ(people[0].compositeName, "Ana Ruiz, MD");
    EXPECT_EQ(people[1].compositeName, "Dr. Bo Lee");
    EXPECT_TRUE(people[1].imageData.empty());

    auto ana = ContactRecord::initWithPersonRecordRef(people[0]);
    // Record IDs number the cards from 1 in file order.
    EXPECT_EQ(ana->abRecordID, 1);
    EXPECT_FALSE(ana->isFavorite());
    EXPECT_FALSE(ana->isEditable());
    auto pair = [](const char* v, const char* l) {
        return AppValue(AppValue::Object{{"value", AppValue(v)}, {"label", AppValue(l)}});
    };
    // Type parameters become labels and numbers keep only their digits; the folded number is
    // joined across its line break.
    EXPECT_EQ(ana->numbers, (AppValue::Array{pair("2125551234", "mobile"), pair("16465550000", "home"),
                                             pair("555", "")}));
    EXPECT_EQ(ana->emailAddresses, (AppValue::Array{pair("ana@example.org", "work")}));
    ASSERT_TRUE(ana->avatar);
    ASSERT_TRUE(ana->avatar->localImage);
    EXPECT_TRUE(ana->avatar->remoteImageURLString.empty());
    auto bo = ContactRecord::initWithPersonRecordRef(people[1]);
    EXPECT_EQ(bo->abRecordID, 2);
    EXPECT_TRUE(bo->numbers.empty());
    // A photo given only as a URL yields no image data and no avatar.
    EXPECT_FALSE(bo->avatar);

    // A missing file still opens a book.
    EXPECT_TRUE(DeviceAddressBook::openAtPath(dir / "missing.vcf"));
}

}  // namespace
