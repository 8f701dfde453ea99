// The recorded-call list over a real recordings folder: loads on the
// caller's thread and on the loader thread, ids, notifications, and the
// worker that never starts.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/time/UniDate.h"
#include "base/system/UniFile.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "engine/recording/RecordedCall.h"
#include "engine/recording/RecordedCallList.h"
#include "engine/recording/RecordedCallWorker.h"

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every notification as a text, in order, with the thread that made it.
class Events : public RecordedCallListListener {
public:
    // Callbacks arrive on the loader thread, so add() takes the lock. The text for each state
    // carries " cookie" only when a non-null cookie was passed.
    void onStateChanged(int state, void* cookie) override {
        add("state " + std::to_string(state) + (cookie ? " cookie" : ""));
    }
    void onRecordCreated(RecordedCall* r) override { add("created " + name(r)); }
    void onLoadProgress(RecordedCall* r, int total, int remaining, int index) override {
        add("progress " + name(r) + " " + std::to_string(total) + " " + std::to_string(remaining) + " " +
            std::to_string(index));
    }
    void onRecordUpdated(RecordedCall* r) override { add("updated " + name(r)); }
    void onRecordDeleted(RecordedCall* r) override { add("deleted " + name(r)); }

    std::vector<std::string> all() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }
    // Polls through waitFor until the event appears, because asynchronous loads report after
    // loadAsync has returned.
    bool has(const std::string& e) {
        return waitFor([&] {
            for (const std::string& x : all())
                if (x == e) return true;
            return false;
        });
    }
    // Holds one thread id per event, at the same positions as all().
    std::vector<unsigned long> threads() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_threads;
    }

private:
    static std::string name(RecordedCall* r) { return r->getValue("name").c_str(); }
    void add(const std::string& e) {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.push_back(e);
        m_threads.push_back(pthread_self());
    }
    std::mutex m_lock;
    std::vector<std::string> m_events;
    std::vector<unsigned long> m_threads;
};

using Strings = std::vector<std::string>;

struct RecordedCalls : ::testing::Test {
    // A recording saved in the folder under file (kind by its extension).
    void save(const std::string& file, const char* name, int id = -1) {
        UniRef<RecordedCall> r(new RecordedCall());
        // The extension of file decides the kind: .dat saves the older binary header, .rec saves
        // the key file.
        r->setFiles(UniFile(std::string(dir / file).c_str()));
        r->setKey(id);
        r->setValue("name", name);
        // Each saved recording runs from 03:04:05.006 to one minute later.
        r->setStartDate(UniDate(2024, 1, 2, 3, 4, 5, 6, -1, 0, UniDate::FORMAT_COMPACT));
        r->setEndDate(UniDate(2024, 1, 2, 3, 5, 5, 6, -1, 0, UniDate::FORMAT_COMPACT));
        ASSERT_TRUE(r->saveInfo());
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // Each row from getRecordAt is released once its name has been read.
        for (int i = 0; i < list->size(); ++i) {
            UniRecord* row = list->getRecordAt(i);
            out.push_back(row->getValue("name").c_str());
            row->release();
        }
        return out;
    }

    TempDir dir;
    Events events;  // outlives the list's loader thread
    // The list is declared last, so it is destroyed before events and dir. dir / "" gives the
    // folder path with a trailing separator.
    UniRef<RecordedCallList> list{new RecordedCallList(nullptr, UniPath(std::string(dir / "").c_str()))};
};

}  // namespace

TEST_F(RecordedCalls, ALoadOnTheLoaderThreadListsDatBeforeRecAndReportsItsProgress) {
    save("20240102-030405-006.rec", "current", 7);
    save("old.dat", "older");
    // Neither kind, or unreadable: listed files that give no row.
    std::ofstream(dir / "notes.txt") << "x";
    // 27 bytes is too short for the older header, so broken.dat is counted as a file but gives no
    // row.
    std::ofstream(dir / "broken.dat") << std::string(27, 'x');

    int cookie = 0;
    list->loadAsync(RecordedCallList::kCommandRead, &events, &cookie);
    ASSERT_TRUE(events.has("state 2 cookie"));
    const Strings all = events.all();
    // Expects state 1, two progress reports and state 2: one progress report for each file that
    // gave a row.
    ASSERT_EQ(all.size(), 4u) << ::testing::PrintToString(all);
    EXPECT_EQ(all.front(), "state 1 cookie");
    // broken.dat and old.dat come in directory order, before the .rec.
    EXPECT_TRUE(all[1] == "progress older 3 1 2" || all[1] == "progress older 3 2 1") << all[1];
    // The .rec comes last: number 3 of 3, with 0 remaining.
    EXPECT_EQ(all[2], "progress current 3 0 3");
    EXPECT_EQ(list->getState(), RecordedCallList::STATE_LOADED);
    EXPECT_EQ(names(), (Strings{"older", "current"}));
    // Every notification, including the state changes, must come from a thread other than the
    // test's.
    for (unsigned long t : events.threads()) EXPECT_NE(t, pthread_self()) << "notified on the loader thread";

    // The saved id stays; the older kind has none and gets a fresh one.
    UniRecord* row = list->findByKey(7);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->getValue("name"), "current");
    row->release();

    // A second request reloads.
    save("20240102-030406-000.rec", "third");
    list->loadAsync(RecordedCallList::kCommandRead, &events, &cookie);
    // The earlier 4 events plus state 1, three progress reports and state 2 for the three rows now
    // readable: 9 in all.
    EXPECT_TRUE(waitFor([&] { return events.all().size() == 9u; })) << ::testing::PrintToString(events.all());
    EXPECT_EQ(list->size(), 3);
    // Any other command only clears.
    list->loadAsync(0, &events, &cookie);
    ASSERT_TRUE(events.has("state 0 cookie"));
    EXPECT_EQ(list->size(), 0);
    EXPECT_EQ(list->getState(), RecordedCallList::STATE_NOT_LOADED);
}

TEST_F(RecordedCalls, ARecordingWithoutIdGetsOneAndIsSavedWithIt) {
    std::ofstream(dir / "20240102-030405-006.rec") << "name = no id\nstart_date = 20240102030405006\n";
    std::ofstream(dir / "20240102-030405-007.rec") << "id = 4\nname = four\n";
    // A synchronous load with no listener. It still assigns the missing id and writes it back to
    // the file.
    list->loadSync(RecordedCallList::kCommandRead);
    ASSERT_EQ(list->size(), 2);
    int given = -1;
    for (int i = 0; i < list->size(); ++i) {
        UniRecord* row = list->getRecordAt(i);
        auto* r = dynamic_cast<RecordedCall*>(row);
        ASSERT_NE(r, nullptr);
        if (r->getValue("name") == "no id") given = r->getKey();
        row->release();
    }
    // The id given must not clash with the 4 already present in the other file.
    ASSERT_GE(given, 0);
    EXPECT_NE(given, 4);
    EXPECT_NE(readAll(dir / "20240102-030405-006.rec").find("id = " + std::to_string(given)), std::string::npos)
        << readAll(dir / "20240102-030405-006.rec");
}

TEST_F(RecordedCalls, RowChangesAreSavedAndReportedAndClearingNeedsALoad) {
    // Loading the empty folder gives state 1 and state 2 before any row exists, which is the start
    // of the expected event list below.
    list->loadAsync(RecordedCallList::kCommandRead, &events, nullptr);
    ASSERT_TRUE(events.has("state 2"));
    UniRef<RecordedCall> r(new RecordedCall());
    r->setFiles(UniFile(std::string(dir / "20240102-030405-006.rec").c_str()));
    r->setValue("name", "added");
    // Adding the row assigns a key of 0 or more and saves the key file at once.
    ASSERT_TRUE(list->addRecordedCall(r.get()));
    EXPECT_GE(r->getKey(), 0);
    EXPECT_NE(readAll(dir / "20240102-030405-006.rec").find("name = added"), std::string::npos);

    // clone resets the key, so the original key is copied over for replaceRecord to match the row.
    UniRef<RecordedCall> renamed(static_cast<RecordedCall*>(r->clone()));
    renamed->setKey(r->getKey());
    renamed->setValue("name", "renamed");
    ASSERT_TRUE(list->replaceRecord(r.get(), renamed.get()));
    EXPECT_NE(readAll(dir / "20240102-030405-006.rec").find("name = renamed"), std::string::npos);
    ASSERT_TRUE(list->removeRecord(renamed.get()));
    // The row is already gone, so a second remove fails and reports nothing.
    EXPECT_FALSE(list->removeRecord(renamed.get()));
    EXPECT_EQ(events.all(), (Strings{"state 1", "state 2", "created added", "updated renamed", "deleted renamed"}));

    // clear returns the number of rows removed (1 here). It adds two notifications to the five
    // above, the last of them state 2.
    EXPECT_EQ(list->clear(), 1);
    EXPECT_EQ(events.all().size(), 7u);
    EXPECT_EQ(events.all().back(), "state 2");

    // A list never loaded: clearing changes nothing and says nothing.
    Events quiet;
    UniRef<RecordedCallList> fresh(new RecordedCallList(nullptr, UniPath(std::string(dir / "").c_str())));
    int cookie = 0;
    // The never-loaded list still reports state 1 and then state 0 for a non-read command.
    fresh->loadAsync(0, &quiet, &cookie);
    ASSERT_TRUE(quiet.has("state 0 cookie"));
    // With nothing loaded, clear removes 0 rows, removeAll returns false, and neither adds an
    // event.
    EXPECT_EQ(fresh->clear(), 0);
    EXPECT_FALSE(fresh->removeAll());
    EXPECT_EQ(quiet.all(), (Strings{"state 1 cookie", "state 0 cookie"}));
}

TEST(RecordedCallWorker, NeverStarts) {
    UniRef<RecordedCall> r(new RecordedCall());
    UniRef<RecordedCallWorker> playback(new RecordedCallWorker(nullptr, r.get()));
    // The third argument, an output name, selects transcoding mode instead of playback.
    UniRef<RecordedCallWorker> transcoding(new RecordedCallWorker(nullptr, r.get(), UniStr("x")));
    EXPECT_EQ(playback->m_mode, RecordedCallWorker::MODE_PLAYBACK);
    EXPECT_EQ(transcoding->m_mode, RecordedCallWorker::MODE_TRANSCODING);
    // Both modes refuse to start, and report -1 for progress and error code.
    for (const UniRef<RecordedCallWorker>& w : {playback, transcoding}) {
        EXPECT_FALSE(w->start());
        EXPECT_EQ(w->stop(), 0);
        EXPECT_EQ(w->getProgress(), -1);
        EXPECT_EQ(w->getErrorCode(), -1);
    }
}
