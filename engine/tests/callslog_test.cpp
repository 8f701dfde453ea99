// The calls-log record (fields, views, JSON, the remote party's form) and
// the calls log's file, limit and removals, against real files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "engine/addressbook/AddressBook.h"
#include "engine/logs/CallsLogger.h"
#include "engine/logs/LogLine.h"
#include "engine/tests/support/CallEngine.h"
#include "telephony/call/TlcEndpoint.h"

namespace {

// Builds a date from year, month, day, hour, minute and second; the trailing arguments are the
// same for every date these tests build.
UniDate at(int y, int mo, int d, int h, int mi, int s) { return UniDate(y, mo, d, h, mi, s, 0, -1, 0, 1); }

// Builds a record with no core and protocol 0, so the party text is stored exactly as given (see
// the "bob" case in RemotePartyForms); type 1 is outgoing.
UniRef<LogLine> line(const UniDate& start, const UniDate& end, const char* party = "bob", int type = 1,
                     const char* id = "id") {
    UniRef<LogLine> l(new LogLine(nullptr, type, UniStr(id)));
    l->setStartDate(start);
    l->setEndDate(end);
    l->setRemoteParty(UniStr(party), 0);
    return l;
}

// Turns each listener callback into one string in call order, so a test can compare the exact
// sequence of notifications.
struct Recorder : CallsLoggerListener {
    std::vector<std::string> seen;
    void onStateChanged(int state, void*) override { seen.push_back("state " + std::to_string(state)); }
    void onSyncProgress(int a, int b) override { seen.push_back("progress " + std::to_string(a) + "/" + std::to_string(b)); }
    void onEntryAdded(LogLine* e) override { seen.push_back(std::string("added ") + e->getAppCallId().c_str()); }
    void onEntryUpdated(LogLine* e) override { seen.push_back(std::string("updated ") + e->getAppCallId().c_str()); }
    void onEntryRemoved(LogLine* e) override { seen.push_back(std::string("removed ") + e->getAppCallId().c_str()); }
    void onAllEntriesRemoved() override { seen.push_back("all removed"); }
};

// Each test gets its own temporary directory, a logger with no core bound to a file there, and a
// recorder; load() writes the file first and then syncs in local mode with the recorder as
// listener.
struct LogFixture : ::testing::Test {
    TempDir dir;
    std::string path = dir / "log.db";
    UniRef<CallsLogger> log{new CallsLogger(nullptr, UniStr(path.c_str()))};
    Recorder rec;
    void load(const std::string& text) {
        TempDir::write(path, text);
        log->sync(CallsLogger::MODE_LOCAL, &rec, nullptr);
    }
    // getRecordAt returns the base record type, so the result is cast back to LogLine before it is
    // wrapped.
    UniRef<LogLine> entry(int i) { return UniRef<LogLine>(static_cast<LogLine*>(log->getRecordAt(i))); }
};

}  // namespace

TEST(LogLineRecord, FieldIndexesValuesAndViews) {
    UniRef<LogLine> l = line(at(2026, 3, 7, 9, 5, 2), at(2026, 3, 8, 10, 6, 4), "Bob", 2, "c-1");
    struct Index {
        const char* name;
        int index;
    };
    // A format after '@' that shows only the time maps start_date to 6 and end_date to 7; a format
    // that also shows a date part (%d, %y, %Y-%m) keeps the plain date index, and delta keeps 2
    // for any format. Unknown names and wrong case give -1.
    for (const Index& c : {Index{"start_date", 0}, Index{"start_date@%H:%M", 6}, Index{"start_date@%d %H", 0},
                           Index{"start_date@%y", 0}, Index{"end_date@%H:%M:%S", 7}, Index{"end_date@%Y-%m", 1},
                           Index{"delta", 2}, Index{"delta@%M", 2}, Index{"remote_party", 3}, Index{"call_type", 4},
                           Index{"app_call_id", 5}, Index{"remote_party2", -1}, Index{"Call_type", -1}})
        EXPECT_EQ(l->getFieldIndex(UniStr(c.name)), c.index) << c.name;
    // Index 6 is reachable by lookup but has no name of its own, so hasField rejects the time-only
    // name and getFieldName(6) is empty.
    EXPECT_TRUE(l->hasField("delta@%H"));
    EXPECT_FALSE(l->hasField("start_date@%H:%M"));
    EXPECT_EQ(l->getFieldName(6), "");

    struct Value {
        const char* name;
        const char* text;
    };
    // The plain date is 17 digits, seconds plus three millisecond digits. Delta runs from 09:05:02
    // on the 7th to 10:06:04 on the 8th, 25 h 1 min 2 s; hours do not wrap at 24. Literal text in
    // a format is kept, and an unknown name gives an empty value.
    for (const Value& c : {Value{"start_date", "20260307090502000"}, Value{"end_date@%d.%m.%Y", "08.03.2026"},
                           Value{"start_date@%H:%M", "09:05"}, Value{"delta", "25:01:02"}, Value{"delta@%M min", "01 min"},
                           Value{"remote_party", "Bob"}, Value{"call_type", "missed"}, Value{"app_call_id", "c-1"},
                           Value{"other", ""}})
        EXPECT_EQ(std::string(l->getValue(UniStr(c.name)).c_str()), c.text) << c.name;
    EXPECT_EQ(l->getValueAt(LogLine::FIELD_DELTA), "25:01:02");
    // The remote party cannot be set through the generic setter.
    EXPECT_FALSE(l->setValue("remote_party", "x"));
    // Types 0, 1 and 2 have names; any other value, 7 here, gives an empty name.
    for (int t : {0, 1, 2, 7}) EXPECT_STREQ(LogLine::getCallTypeName(t), t == 7 ? "" : t == 0 ? "incoming" : t == 1 ? "outgoing" : "missed");

    // Clone: dates, party, type and id, not the key or the server texts.
    l->setKey(5);
    l->setServerIndex(UniStr("5"));
    UniRef<LogLine> copy(static_cast<LogLine*>(l->clone()));
    // The copy starts without a key, shown by -1.
    EXPECT_EQ(copy->getKey(), -1);
    EXPECT_EQ(copy->getServerIndex(), "");
    EXPECT_EQ(copy->getValue("start_date"), l->getValue("start_date"));
    EXPECT_EQ(copy->getAppCallId(), "c-1");
}

// Both entries are pushed, then sorted ascending by end time of day and by full end date, so date
// and time of day order them differently.
TEST_F(LogFixture, SortingByTimeOfDayIgnoresTheDate) {
    load("");
    UniRef<LogLine> early = line(at(2026, 5, 1, 8, 0, 0), at(2026, 5, 1, 8, 30, 0), "a", 1, "early");
    UniRef<LogLine> late = line(at(2020, 1, 1, 20, 0, 0), at(2020, 1, 1, 21, 0, 0), "B", 0, "late");
    ASSERT_TRUE(log->addPushed(late.get()));
    ASSERT_TRUE(log->addPushed(early.get()));
    // By time of day 08:30 comes before 21:00, although the early entry is six years newer.
    log->setSortField("end_date@%H:%M", true);
    log->sort();
    EXPECT_EQ(entry(0)->getAppCallId(), "early");
    // By full date the 2020 entry comes first.
    log->setSortField("end_date", true);
    log->sort();
    EXPECT_EQ(entry(0)->getAppCallId(), "late");

    // 08:00 against 20:00 for the start time; for the duration, one hour against thirty minutes.
    EXPECT_LT(early->compareAt(LogLine::FIELD_START_TIME_OF_DAY, *late), 0);
    EXPECT_GT(late->compareAt(LogLine::FIELD_DELTA, *early), 0);
    // "a" sorts before "B" although its byte value is higher, so party comparison does not go by
    // raw bytes.
    EXPECT_LT(early->compareAt(LogLine::FIELD_REMOTE_PARTY, *late), 0);
    // Type 1 against type 0 gives exactly 1, and an unknown field index compares as equal.
    EXPECT_EQ(early->compareAt(LogLine::FIELD_CALL_TYPE, *late), 1);
    EXPECT_EQ(early->compareAt(99, *late), 0);
}

TEST(LogLineRecord, JsonFormsAndTheMatchedContact) {
    EngineRoot root;
    VorlixCore core("Vorlix", loopbackProduct());
    core.createPathsAndFiles();
    TempDir::write(core.getFile(VorlixCore::FILE_ADDRESS_BOOK).fullPath(),
                   "Bob\t\t\t\t\t\t\t\t\t\t\t\t\t\t9\t\t\t\tsip:bob@x.test\n");
    UniRef<AddressBook> book = core.getAddressBook();
    book->sync(AddressBook::MODE_LOCAL, nullptr, nullptr);
    ASSERT_EQ(book->size(), 1);

    UniRef<LogLine> l(new LogLine(&core, LogLine::CALL_TYPE_OUTGOING, UniStr("app-7")));
    l->setStartDate(at(2026, 1, 2, 3, 4, 5));
    l->setEndDate(at(2026, 1, 2, 3, 5, 5));
    // With a core outside PXS mode and the SIP protocol, the party gains "sip:", which makes it
    // match the address-book entry.
    l->setRemoteParty(UniStr("bob@x.test"), TLC_PROTOCOL_SIP);
    EXPECT_EQ(l->getRemoteParty(), "sip:bob@x.test");
    l->setKey(12);
    JSON_object o = l->toJSON();
    // The id is written as the key's decimal text. A duration is written only when one was read
    // in, and the matched contact comes before remote_party.
    EXPECT_EQ(o.getStringForKey("id"), "12");
    EXPECT_EQ(o.getStringForKey("start_date"), "20260102030405000");
    EXPECT_EQ(o.getStringForKey("call_type"), "outgoing");
    bool has = false;
    JSON_object* contact = o.getObjectForKey("contact", &has);
    ASSERT_TRUE(has && contact);
    EXPECT_EQ(contact->getIntForKey("id"), 9);
    EXPECT_FALSE(o.hasKey("duration"));
    const std::string text = o.toStdString();
    EXPECT_LT(text.find("\"contact\""), text.find("\"remote_party\""));

    // A party with no matching contact leaves the contact key out.
    l->setRemoteParty(UniStr("sip:nobody@x.test"), 0);
    EXPECT_FALSE(l->toJSON().hasKey("contact"));

    JSON_object in;
    // The 14-digit start date is padded with "000" milliseconds, the end date keeps its 123
    // milliseconds, and the string id sets both the key and the server index.
    in.parse(R"({"id":"44","start_date":"20260102030405","end_date":"20260102031405123","duration":"600",)"
             R"("remote_party":"sip:z","call_type":"2","start_timestamp":"t1","end_timestamp":"t2"})");
    UniRef<LogLine> back(LogLine::fromJSON(in, &core));
    EXPECT_EQ(back->getKey(), 44);
    EXPECT_EQ(back->getServerIndex(), "44");
    EXPECT_EQ(back->getValue("start_date"), "20260102030405000");
    EXPECT_EQ(back->getEndDate().getMillisecond(), 123);
    EXPECT_EQ(back->getCallType(), 2);
    EXPECT_EQ(back->getRemoteParty(), "sip:z");
    JSON_object again = back->toJSON();
    // Duration and the timestamp strings read from JSON are written back unchanged.
    EXPECT_EQ(again.getStringForKey("duration"), "600");
    EXPECT_EQ(again.getStringForKey("end_timestamp"), "t2");

    JSON_object numeric;
    // An id above the 32-bit range is kept in full as the key; with no call_type the type stays
    // unset.
    numeric.parse(R"({"id":8123456789})");
    UniRef<LogLine> n(LogLine::fromJSON(numeric, &core));
    EXPECT_EQ(n->getKey(), 8123456789LL);
    EXPECT_EQ(n->getServerIndex(), "8123456789");
    EXPECT_EQ(n->getCallType(), LogLine::kCallTypeUnset);
}

// The remote party's stored form: outside PXS mode a scheme is added; in
// PXS mode before version 3 the scheme and the user's own domain go.
TEST(LogLineRecord, RemotePartyForms) {
    struct Case {
        const char* text;
        int protocol;
        const char* stored;
    };
    // Without a core the protocol alone decides: SIP adds "sip:", H.323 adds "h323:", an existing
    // "sips:" is kept and protocol 0 leaves the text alone.
    UniRef<LogLine> l(new LogLine(nullptr));
    for (const Case& c : {Case{"bob@x", TLC_PROTOCOL_SIP, "sip:bob@x"}, Case{"1234", TLC_PROTOCOL_H323, "h323:1234"},
                          Case{"sips:bob@x", TLC_PROTOCOL_SIP, "sips:bob@x"}, Case{"bob", 0, "bob"}}) {
        l->setRemoteParty(UniStr(c.text), c.protocol);
        EXPECT_EQ(std::string(l->getRemoteParty().c_str()), c.stored) << c.text;
    }

    // The alias has spaces around it and mixed case, but it still counts as the user's own domain
    // when the party is stored.
    CallEngine e({EndpointHandler::KIND_SIP}, 4, "pxsMode = 1\n",
                 [](VorlixCfgParams& p) { p.sip_alias = " me@Example.Test "; });
    ASSERT_TRUE(e.ok);
    ASSERT_TRUE(e.core().isPXSMode());
    UniRef<LogLine> p(new LogLine(&e.core()));
    // In PXS mode surrounding spaces are trimmed; "sip:" and "h323:" go in any case; the own
    // domain goes whatever its case, while a foreign domain stays. "sips:" is kept even when its
    // domain is dropped.
    for (const Case& c : {Case{"bob@example.test ", TLC_PROTOCOL_SIP, "bob"}, Case{"SIP:bob@other.test", 0, "bob@other.test"},
                          Case{"1234", TLC_PROTOCOL_H323, "1234"}, Case{"H323:55@Example.Test", 0, "55"},
                          Case{"sips:bob@example.test", 0, "sips:bob"}}) {
        p->setRemoteParty(UniStr(c.text), c.protocol);
        EXPECT_EQ(std::string(p->getRemoteParty().c_str()), c.stored) << c.text;
    }
    // Against a version 3 server the full form with scheme and domain is kept.
    e.core().setPXSv3Server(true);
    p->setRemoteParty(UniStr("sip:bob@example.test"), TLC_PROTOCOL_SIP);
    EXPECT_EQ(p->getRemoteParty(), "sip:bob@example.test");
}

TEST_F(LogFixture, FileLinesReadAndWritten) {
    LogCapture capture("CallsLogger");
    // CRLF endings are accepted and the blank line is skipped. A line with three fields is logged
    // as corrupt by its physical line number, 3, and left out. Spaces around " carol " are
    // trimmed, type 7 becomes unset, a missing call id is empty and a sixth field is ignored.
    load("2026-03-07 09:05:02\t2026-03-07 09:15:02\tsip:bob@x\t1\tapp-1\r\n"
         "\r\n"
         "2026-03-07\t2026-03-07\tthree pieces\n"
         "2026-03-08 10:00:00\t2026-03-08 10:00:30\t carol \t7\n"
         "2026-03-09 11:00:00\t2026-03-09 11:00:30\tdan\t2\tapp-3\textra\n");
    // A successful load reports state 1 then state 2, with no per-entry callbacks.
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"state 1", "state 2"}));
    EXPECT_TRUE(capture.appender().contains("WARN |Calls log file is corrupted at line 3: \"2026-03-07\t2026-03-07\tthree pieces\""))
        << capture.appender().lines().size();
    ASSERT_EQ(log->size(), 3);
    EXPECT_EQ(entry(0)->getValue("start_date@%Y-%m-%d %H:%M:%S"), "2026-03-07 09:05:02");
    EXPECT_EQ(entry(0)->getValue("delta"), "00:10:00");
    EXPECT_EQ(entry(0)->getCallType(), 1);
    EXPECT_EQ(entry(0)->getAppCallId(), "app-1");
    EXPECT_EQ(entry(1)->getRemoteParty(), "carol");
    EXPECT_EQ(entry(1)->getCallType(), LogLine::kCallTypeUnset);
    EXPECT_EQ(entry(1)->getAppCallId(), "");
    EXPECT_EQ(entry(2)->getCallType(), 2);
    // Keys come from the table's counter.
    EXPECT_EQ(entry(0)->getKey() + 2, entry(2)->getKey());

    // A value holding a tab or a line end stays in its column.
    ASSERT_TRUE(log->add(line(at(2026, 4, 1, 1, 2, 3), at(2026, 4, 1, 1, 3, 3), "evil\t9\r\nx", 0, "id\t2").get()));
    const std::string text = TempDir::read(path);
    EXPECT_NE(text.find("2026-04-01 01:02:03\t2026-04-01 01:03:03\tevil 9  x\t0\tid 2\r\n"), std::string::npos) << text;
    EXPECT_EQ(TempDir::mode(path), 0600);
    // Reading the file back gives the same cleaned values.
    log->sync(CallsLogger::MODE_LOCAL, &rec, nullptr);
    ASSERT_EQ(log->size(), 4);
    EXPECT_EQ(entry(3)->getRemoteParty(), "evil 9  x");
    EXPECT_EQ(entry(3)->getAppCallId(), "id 2");
}

TEST_F(LogFixture, TheThousandAndFirstEntryPushesOutTheOldest) {
    load("");
    // Ids 0 to 1000 go in; once 1000 entries are held, the oldest is dropped both from memory and
    // from the file.
    for (int i = 0; i < 1001; ++i)
        ASSERT_TRUE(log->add(line(at(2026, 1, 1, 0, 0, 0), at(2026, 1, 1, 0, 0, 1), "p", 1, std::to_string(i).c_str()).get()));
    ASSERT_EQ(log->size(), 1000);
    EXPECT_EQ(entry(0)->getAppCallId(), "1");
    EXPECT_EQ(entry(999)->getAppCallId(), "1000");
    const std::string text = TempDir::read(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
    EXPECT_EQ(text.find("\t0\r\n"), std::string::npos);
}

TEST_F(LogFixture, ChangesByModeAndState) {
    // Not loaded: refused.
    EXPECT_FALSE(log->add(line(at(2026, 1, 1, 0, 0, 0), at(2026, 1, 1, 0, 0, 0)).get()));
    EXPECT_FALSE(log->removeAll());
    // No file: state 3, then 0.
    log->sync(CallsLogger::MODE_LOCAL, &rec, nullptr);
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"state 1", "state 3", "state 0"}));

    load("2026-01-01 00:00:00\t2026-01-01 00:00:00\ta\t1\tone\n2026-01-01 00:00:00\t2026-01-01 00:00:00\tb\t1\ttwo\n");
    rec.seen.clear();
    UniRef<LogLine> one = entry(0);
    // Only the server holds entries that can be replaced.
    EXPECT_FALSE(log->replace(one.get(), line(at(1, 1, 1, 0, 0, 0), at(1, 1, 1, 0, 0, 0)).get()));
    EXPECT_TRUE(log->remove(one.get()));
    // A second removal of the same entry fails.
    EXPECT_FALSE(log->remove(one.get()));
    UniRef<LogLine> three = line(at(2026, 1, 2, 0, 0, 0), at(2026, 1, 2, 0, 0, 0), "c", 0, "three");
    EXPECT_TRUE(log->addPushed(three.get()));
    UniRef<LogLine> four = line(at(2026, 1, 2, 0, 0, 0), at(2026, 1, 2, 0, 0, 0), "d", 0, "four");
    // The replacement takes over the key of the entry it replaces.
    EXPECT_TRUE(log->replacePushed(three.get(), four.get()));
    EXPECT_EQ(four->getKey(), three->getKey());
    EXPECT_TRUE(log->removePushed(four.get()));
    EXPECT_TRUE(log->removeAll());
    EXPECT_EQ(log->size(), 0);
    // Each change sends exactly one callback, in the order it was made, and removeAll also empties
    // the file.
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"removed one", "added three", "updated four", "removed four",
                                                  "all removed"}));
    EXPECT_EQ(TempDir::read(path), "");

    // Disabled: nothing loaded, nothing accepted.
    log->sync(CallsLogger::MODE_DISABLED, &rec, nullptr);
    EXPECT_EQ(log->getState(), CallsLogger::STATE_NOT_LOADED);
    EXPECT_FALSE(log->add(line(at(2026, 1, 1, 0, 0, 0), at(2026, 1, 1, 0, 0, 0)).get()));
}
