// A recording's file set, its key file and the older binary header (fixtures
// built and read back by a python3 struct script), and its text fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "base/containers/UniStrArray.h"
#include "base/containers/UniTable.h"
#include "base/tests/support/Shell.h"
#include "base/tests/support/TempDir.h"
#include "engine/recording/RecordedCall.h"
#include "engine/core/VorlixCore.h"
#include "engine/tests/support/EngineRoot.h"

namespace {

// Each test call runs this command with a subcommand appended: "make <fixture> <path>" writes an
// older-kind binary fixture, and "dump <path>" prints the fields it reads back.
const std::string kOlder = std::string("/usr/bin/python3 ") + VORLIX_TEST_DATA "/older_recording.py ";

// Builds a recording whose file set comes from path alone. Nothing is read from or written to disk
// until loadInfo or saveInfo is called.
UniRef<RecordedCall> recordingAt(const std::string& path) {
    UniRef<RecordedCall> rc(new RecordedCall());
    rc->setFiles(UniFile(path.c_str()));
    return rc;
}

// Compact-format date; the millisecond argument defaults to 0, so at(2024, 1, 2, 4, 0, 0) is
// exactly 04:00:00.000.
UniDate at(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return UniDate(y, mo, d, h, mi, s, ms, -1, 0, UniDate::FORMAT_COMPACT);
}

std::string str(const UniStr& s) { return s.c_str(); }

}  // namespace

// A .dat main file marks the older kind, which has only two streams: AI as .psa and VI as .psv.
// Any other extension, including .bin, gets the seven names of the current kind, built as base +
// suffix.
TEST(RecordedCall, FileSetFollowsTheMainFile) {
    struct Case {
        const char* main;
        bool older;
        std::vector<const char*> streams;  // AI AO VI VO VH239I VH239O chat
    } cases[] = {
        {"/r/20240102-030405-006.rec",
         false,
         {"20240102-030405-006_AI.zid", "20240102-030405-006_AO.zid", "20240102-030405-006_VI.zid",
          "20240102-030405-006_VO.zid", "20240102-030405-006_VH239I.zid", "20240102-030405-006_VH239O.zid",
          "20240102-030405-006.txt"}},
        {"/r/old.dat", true, {"old.psa", "", "old.psv", "", "", "", ""}},
        {"/r/other.bin", false, {"other_AI.zid", "other_AO.zid", "other_VI.zid", "other_VO.zid", "other_VH239I.zid",
                                 "other_VH239O.zid", "other.txt"}},
    };
    for (const Case& c : cases) {
        auto rc = recordingAt(c.main);
        EXPECT_EQ(rc->isOlderKind(), c.older) << c.main;
        // Each stream index is checked against the column with the same position in Case::streams,
        // in the order AI, AO, VI, VO, VH239I, VH239O, chat.
        for (int i = 0; i < RecordedCall::STREAM_COUNT; ++i) {
            const UniFile& f = rc->getStreamFile(i);
            // An empty entry means the recording has no file for that stream, so its path must be
            // empty rather than a made-up name.
            if (*c.streams[i] == '\0') {
                EXPECT_TRUE(f.getFullPath().isEmpty()) << c.main << " " << i;
            } else {
                EXPECT_EQ(str(f.getFullPath()), std::string("/r/") + c.streams[i]) << c.main << " " << i;
            }
        }
    }
    // The quoted name is the base name with its extension dropped, wrapped in double quotes.
    EXPECT_EQ(str(recordingAt("/r/20240102-030405-006.rec")->getQuotedFileName()), "\"20240102-030405-006\"");
}

TEST(RecordedCall, OlderKindFixturesLoadWithinTheirBounds) {
    TempDir dir;
    struct Case {
        const char* fixture;
        bool loads;
        std::string name;
        std::string description;
    } cases[] = {
        {"full", true, "Meeting", "Notes"},
        {"short", false, "", ""},  // 27 bytes
        {"minimal", true, "", ""},
        {"long_name", true, std::string(255, 'N'), "desc"},
        {"negative_name", true, "", "ok"},
        {"cut_description", false, "", ""},
        {"no_description", false, "", ""},
    };
    for (const Case& c : cases) {
        // Each fixture is written into the temporary folder as <fixture>.dat, which makes
        // recordingAt treat it as the older kind.
        const std::string path = dir / (std::string(c.fixture) + ".dat");
        int rc = -1;
        runShell(kOlder + "make " + c.fixture + " " + path, &rc);
        ASSERT_EQ(rc, 0) << c.fixture;
        auto r = recordingAt(path);
        // Truncated inputs such as short, cut_description and no_description must make loadInfo
        // return false rather than yield partial fields.
        ASSERT_EQ(r->loadInfo(), c.loads) << c.fixture;
        if (!c.loads) continue;
        EXPECT_EQ(str(r->getName()), c.name) << c.fixture;
        EXPECT_EQ(str(r->getDescription()), c.description) << c.fixture;
        EXPECT_EQ(str(r->getStartDate().toString()), "20240102030405006") << c.fixture;
        // Tuesday 2 January 2024 gives 2, so weekdays are counted from Sunday as 0.
        EXPECT_EQ(r->getStartDate().getWeekday(), 2);
    }
    auto full = recordingAt(dir / "full.dat");
    ASSERT_TRUE(full->loadInfo());
    // The full fixture ends at 04:06:08.012. Against its start of 03:04:05.006, that gives the
    // delta and duration checked below.
    EXPECT_EQ(str(full->getEndDate().toString()), "20240102040608012");
    // 04:06:08.012 minus 03:04:05.006 is 1 h 2 min 3.006 s. The delta is shown without
    // milliseconds.
    EXPECT_EQ(str(full->getValue("delta")), "01:02:03");
    // 3600 + 2·60 + 3 = 3723 whole seconds; the 6 ms remainder is dropped.
    EXPECT_EQ(str(full->getValue("duration_seconds")), "3723");
    // A .dat path with no file behind it fails to load instead of producing an empty record.
    EXPECT_FALSE(recordingAt(dir / "missing.dat")->loadInfo());
}

TEST(RecordedCall, OlderKindIsWrittenAsPythonReadsIt) {
    TempDir dir;
    const std::string path = dir / "rec.dat";
    auto r = recordingAt(path);
    r->setStartDate(UniDate(2023, 12, 31, 23, 59, 58, 500, 0, 0, UniDate::FORMAT_COMPACT));
    // From 23:59:58.500 to 00:00:01.250 is 1.5 s + 1.25 s = 2750 ms. The dump prints this on its
    // second line, so the duration survives the year boundary.
    r->setEndDate(at(2024, 1, 1, 0, 0, 1, 250));  // 2.75 s later, past the new year
    // A 300-character name is longer than the older format can hold; the dump and the reload both
    // show it cut to its first 255 characters.
    r->setName(UniStr(std::string_view(std::string(300, 'x'))));
    r->setDescription("");
    ASSERT_TRUE(r->saveInfo());
    // saveInfo creates the file with owner-only read and write permission.
    EXPECT_EQ(TempDir::mode(path), 0600);
    int rc = -1;
    const std::string dump = runShell(kOlder + "dump " + path, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(dump, "2023 12 0 31 23 59 58 500\n2750\n255 0 283\n" + std::string(255, 'x') + "\n\n");

    auto back = recordingAt(path);
    ASSERT_TRUE(back->loadInfo());
    EXPECT_EQ(str(back->getEndDate().toString()), "20240101000001250");
    EXPECT_EQ(back->getName().length(), 255);
}

TEST(RecordedCall, KeyFileRoundTripsAndKeepsOneLinePerValue) {
    TempDir dir;
    const std::string path = dir / "20240102-030405-006.rec";
    auto r = recordingAt(path);
    r->setKey(7);
    r->setName("Alice");
    r->setDescription("weekly");
    r->setStartDate(at(2024, 1, 2, 3, 4, 5, 6));
    r->setEndDate(at(2024, 1, 2, 4, 0, 0));
    r->setLocalParty("sip:me@127.0.0.1");
    // A remote party that tries to add a key of its own.
    r->setRemoteParty("sip:a@b\r\nid: 99\rx");
    r->setRemoteEndpoint("Peer 1.0");
    ASSERT_TRUE(r->saveInfo());
    EXPECT_EQ(TempDir::mode(path), 0600);

    // Splits the key file on newlines. A final newline leaves start equal to the text size, so it
    // ends the loop without producing an empty stray line.
    const std::string text = TempDir::read(path);
    std::vector<std::string> keys;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string l = text.substr(start, end - start);
        const size_t eq = l.find(" = ");
        // A line counts only if everything before " = " is lowercase letters or underscores. Any
        // line produced by a stray CR or LF in a value fails that test and is reported.
        if (eq != std::string::npos && l.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == eq) keys.push_back(l.substr(0, eq));
        else ADD_FAILURE() << "stray line: " << l;
        start = end + 1;
    }
    // The key file holds exactly these eight keys, in this order, one line each.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "start_date", "end_date", "local_party",
                                              "remote_party", "remote_endpoint"}));
    EXPECT_NE(text.find("start_date = 20240102030405006"), std::string::npos);

    auto back = recordingAt(path);
    ASSERT_TRUE(back->loadInfo());
    EXPECT_EQ(back->getKey(), 7);
    // The CR, LF and lone CR in the remote party each became one space. So "\r\n" turns into two
    // spaces, and the "id: 99" text stays inside the value.
    EXPECT_EQ(str(back->getRemoteParty()), "sip:a@b  id: 99 x");
    EXPECT_EQ(str(back->getLocalParty()), "sip:me@127.0.0.1");
    // From 03:04:05.006 to 04:00:00.000 is 55 min 54.994 s. The delta truncates this to 00:55:54
    // instead of rounding to :55.
    EXPECT_EQ(str(back->getValue("delta")), "00:55:54");
    EXPECT_EQ(back->getEndDate().compare(at(2024, 1, 2, 4, 0, 0)), 0);

    // Missing keys take their defaults.
    const std::string bare = dir / "bare.rec";
    // A key file that holds only a description still loads; every other field falls back to the
    // defaults checked next.
    TempDir::write(bare, "description = x\n");
    auto b = recordingAt(bare);
    ASSERT_TRUE(b->loadInfo());
    EXPECT_EQ(b->getKey(), -1);
    EXPECT_EQ(str(b->getName()), "[unknown]");
    EXPECT_EQ(str(b->getLocalParty()), "[unknown]");
    EXPECT_EQ(str(b->getRemoteParty()), "[unknown]");
    EXPECT_EQ(str(b->getRemoteEndpoint()), "");
    EXPECT_FALSE(b->getStartDate().isValid());
    // A .rec path with no file behind it makes loadInfo return false.
    EXPECT_FALSE(recordingAt(dir / "none.rec")->loadInfo());
}

TEST(RecordedCall, TextFieldsByNameAndIndex) {
    auto r = recordingAt("/nowhere/x.rec");
    r->setName("Bob");
    r->setStartDate(at(2024, 5, 6, 10, 0, 0));
    r->setEndDate(at(2024, 5, 6, 11, 2, 3));
    struct Case {
        const char* name;
        int index;
        const char* value;
    } cases[] = {
        {"name", 0, "Bob"},
        {"description", 1, ""},
        {"start_date", 2, "20240506100000000"},
        {"start_date@%d.%m.%Y", 2, "06.05.2024"},
        {"start_date@%H:%M", 6, "10:00"},
        {"end_date@%y%m%d", 3, "240506"},
        {"end_date@%H:%M:%S", 7, "11:02:03"},
        {"delta", 4, "01:02:03"},
        {"delta@%M min", 4, "02 min"},
        {"size", 5, "0"},
        {"has_text_chat", 11, "false"},
        {"duration_seconds", 12, "3723"},
        {"duration_seconds2", -1, ""},
        {"Name", -1, ""},
        {"remote", -1, ""},
    };
    for (const Case& c : cases) {
        // Field names must match exactly: "Name", the prefix "remote" and "duration_seconds2" all
        // give -1. A suffix starting with @ selects a format for the date or delta field.
        EXPECT_EQ(r->getFieldIndex(c.name), c.index) << c.name;
        EXPECT_EQ(r->hasField(c.name), c.index >= 0) << c.name;
        EXPECT_EQ(str(r->getValue(c.name)), c.value) << c.name;
    }
    // 13 indexes exist. Index 6 (start time) and index 7 (end time) are reached only through
    // formatted names, so getFieldName returns an empty string for 6.
    EXPECT_EQ(r->getFieldCount(), 13);
    EXPECT_EQ(str(r->getFieldName(6)), "");
    EXPECT_EQ(str(r->getFieldName(12)), "duration_seconds");

    // Editable texts and the chat flag are set by name; the rest is refused.
    for (const char* f : {"name", "description", "local_party", "remote_party", "remote_endpoint"}) {
        // Each editable text field is accepted both by setValue and by acceptsField, and reads
        // back as written.
        EXPECT_TRUE(r->setValue(f, "v")) << f;
        EXPECT_TRUE(r->acceptsField(UniStr(f))) << f;
        EXPECT_EQ(str(r->getValue(f)), "v") << f;
    }
    // has_text_chat can be set by name from "true", but acceptsField still refuses it.
    EXPECT_TRUE(r->setValue("has_text_chat", "true"));
    EXPECT_TRUE(r->hasTextChat());
    EXPECT_FALSE(r->acceptsField(UniStr("has_text_chat")));
    // Dates, delta, size, duration and id are computed or assigned elsewhere, so setValue returns
    // false for them.
    for (const char* f : {"start_date", "delta", "size", "duration_seconds", "id"}) EXPECT_FALSE(r->setValue(f, "1")) << f;
}

TEST(RecordedCall, SortingByTimeOfDayByDateAndByChat) {
    UniRef<UniTableInt> table(new UniTableInt());
    struct Row {
        const char* name;
        UniDate start;
        bool chat;
    } rows[] = {
        {"a", at(2024, 1, 3, 9, 0, 0), true},
        {"b", at(2024, 1, 1, 18, 30, 0), false},
        {"c", at(2024, 1, 2, 7, 15, 0), true},
    };
    for (const Row& row : rows) {
        auto r = recordingAt(std::string("/x/") + row.name + ".rec");
        r->setName(row.name);
        r->setStartDate(row.start);
        // End equals start, so sorting by end_date@%H follows the start hours.
        r->setEndDate(row.start);
        r->setHasTextChat(row.chat);
        ASSERT_TRUE(table->addRecord(r.get()));
    }
    auto order = [&](const char* field) {
        table->setSortField(field, true);
        table->sort();
        const UniStrArray names = table->getColumnValues("name");
        std::string s;
        for (int i = 0; i < names.size(); ++i) s += names.get(i).c_str();
        return s;
    };
    // By time of day alone: c at 07:15, a at 09:00, b at 18:30.
    EXPECT_EQ(order("start_date@%H:%M"), "cab");
    // By calendar date: b on 1 January, c on 2 January, a on 3 January.
    EXPECT_EQ(order("start_date@%d.%m.%Y"), "bca");
    EXPECT_EQ(order("end_date@%H"), "cab");
    // The previous sort left the order c, a, b. Sorting stably by chat puts b first, since it has
    // no chat, then keeps c before a.
    EXPECT_EQ(order("has_text_chat"), "bca");  // stable: chat-less first
    EXPECT_EQ(order("name"), "abc");
}

TEST(RecordedCall, SizeDeleteCloneAndCopy) {
    TempDir dir;
    auto r = recordingAt(dir / "s.rec");
    r->setKey(3);
    r->setHasTextChat(true);
    TempDir::write(dir / "s.rec", std::string(10, 'm'));
    TempDir::write(dir / "s_AI.zid", std::string(100, 'a'));
    TempDir::write(dir / "s_VO.zid", std::string(1000, 'v'));
    TempDir::write(dir / "s.txt", std::string(5, 't'));
    TempDir::write(dir / "other.txt", "keep");
    // 10 (.rec) + 100 (_AI) + 1000 (_VO) + 5 (.txt) = 1115. other.txt is not part of the set, so
    // it is not counted.
    EXPECT_EQ(r->getTotalSize(), 1115);
    EXPECT_EQ(str(r->getValue("size")), "1115");

    // The copy constructor keeps the key and gives the new object its own reference count of 1.
    UniRef<RecordedCall> copy(new RecordedCall(*r));
    EXPECT_EQ(copy->getKey(), 3);
    EXPECT_EQ(copy->getRefCount(), 1);
    // clone keeps the files and the chat flag but resets the key to -1, so the copy can receive a
    // new id.
    UniRef<RecordedCall> cloned(static_cast<RecordedCall*>(r->clone()));
    EXPECT_EQ(cloned->getKey(), -1);
    EXPECT_TRUE(cloned->hasTextChat());
    EXPECT_EQ(str(cloned->getStreamFile(RecordedCall::STREAM_VO).getFullPath()), dir / "s_VO.zid");

    // deleteFiles removes only this recording's files and clears its chat flag; other.txt in the
    // same folder survives.
    EXPECT_TRUE(r->deleteFiles());
    EXPECT_FALSE(r->hasTextChat());
    EXPECT_EQ(r->getTotalSize(), 0);
    EXPECT_EQ(TempDir::read(dir / "other.txt"), "keep");
}

TEST(RecordedCall, CoreNamesANewRecordingAfterTheClock) {
    EngineRoot root;
    VorlixCore core("Vorlix", ProductInfo());
    UniRef<RecordedCall> a(core.createRecordedCall());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getKey(), -1);
    EXPECT_EQ(a->getMainFile().getFolder().text(), core.getPath(VorlixCore::PATH_RECORDINGS).text());
    const std::string name = str(a->getMainFile().getName());
    // 23 characters: 8 date digits, '-', 6 time digits, '-', 3 millisecond digits (19 characters),
    // then ".rec".
    EXPECT_EQ(name.size(), 23u) << name;
    for (size_t i = 0; i < name.size() && i < 19; ++i)
        EXPECT_TRUE(i == 8 || i == 15 ? name[i] == '-' : isdigit(static_cast<unsigned char>(name[i]))) << name;
    EXPECT_TRUE(name.ends_with(".rec")) << name;

    // Never the same name twice, however fast they come.
    std::vector<std::string> names{name};
    // Twenty more recordings are created back to back, likely within one millisecond, so the names
    // must stay distinct even then.
    for (int i = 0; i < 20; ++i) {
        UniRef<RecordedCall> next(core.createRecordedCall());
        names.push_back(str(next->getMainFile().getName()));
    }
    std::sort(names.begin(), names.end());
    // After sorting, any duplicate name would sit next to its twin, where adjacent_find would
    // return it.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}
