/*
 * Tests the reset handler singleton and the echo canceller's setup, enable logging and per-signal
 * dump recording. TestCanceller holds each reset on a condition variable until open() is called,
 * so the handler can be watched while a reset is still running. threadNamed scans the process's
 * thread names to confirm that the handler's worker thread exists. The recording tests set a
 * canceller up on a temporary folder, write pieces to each signal, and then check the dump files'
 * contents and permission bits.
 */
#include <gtest/gtest.h>
#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "../../base/tests/support/LogCapture.h"
#include "../../base/tests/support/TempDir.h"
#include "../../base/tests/support/Wait.h"
#include "base/system/UniFile.h"
#include "base/platform/OsInfo.h"
#include "media/AECResetHandler.h"
#include "media/EchoCanceller.h"

namespace {

// A canceller whose reset waits until the test opens a gate.
class TestCanceller : public EchoCanceller {
public:
    explicit TestCanceller(std::atomic<int>* destroyed = nullptr, int frameLength = 160)
        : EchoCanceller("TestAEC", frameLength), m_destroyed(destroyed) {}
    ~TestCanceller() override {
        // The counter lets a test see the moment the last reference drops; a null pointer means
        // the test does not track destruction.
        if (m_destroyed) ++*m_destroyed;
    }

    bool configure(const UniFile& config) override {
        // Keeps the path handed in, so a test can compare it with the ini path given to
        // setUpForLine.
        configured = config.getFullPath().c_str();
        return true;
    }
    void detachCapture(int) override {}
    void detachRender(int) override {}
    void setEncoderInfo(int) override {}
    // resetsStarted is counted before blocking, so a test can tell that a reset has entered. The
    // predicate wait returns at once if open() already ran, and it also absorbs spurious wakeups.
    void resetState() override {
        ++resetsStarted;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open; });
        ++resetsDone;
    }

    void open() {
        // Setting the flag under the mutex means a reset cannot check the predicate, miss the
        // change and then sleep for ever.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

    std::string configured;
    std::atomic<int> resetsStarted{0};
    std::atomic<int> resetsDone{0};

private:
    std::atomic<int>* m_destroyed;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Guarded by m_mutex and never set back to false, so once the gate is open every later reset
    // passes straight through.
    bool m_open = false;
};

// Each directory under /proc/self/task is a thread of this process, and its comm file holds that
// thread's name, which the kernel cuts to 15 characters. Entries whose comm cannot be read fail
// getline and are skipped.
bool threadNamed(const std::string& name) {
    DIR* d = opendir("/proc/self/task");
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string n;
        if (std::getline(comm, n) && n == name) found = true;
    }
    closedir(d);
    return found;
}

// A second request while a reset runs is dropped; clearing the target keeps
// the running reset's canceller alive until it returns.
TEST(AECResetHandlerTest, OneResetAtATime) {
    LogCapture log("AEC");
    AECResetHandler& h = AECResetHandler::getInstance();
    EXPECT_EQ(&h, &AECResetHandler::getInstance());
    // Waits for the handler's worker thread to show up by name before any request is made.
    ASSERT_TRUE(waitFor([] { return threadNamed("AECResetHandler"); }));

    // With no target, a request must neither run anything nor leave the handler busy.
    h.setTarget(nullptr);
    h.requestReset();  // no target: nothing
    EXPECT_FALSE(h.isBusy());

    std::atomic<int> destroyed{0};
    // The test holds the only reference it creates and gives it up later with release().
    auto* c = new TestCanceller(&destroyed);
    h.setTarget(c);
    h.requestReset();
    // Waiting until resetState has been entered makes the checks below deterministic, because the
    // reset is now blocked on the gate.
    ASSERT_TRUE(waitFor([&] { return c->resetsStarted.load() == 1; }));
    EXPECT_TRUE(h.isBusy());
    h.requestReset();
    h.requestReset();
    // Exactly two lines: each dropped request logs once, and neither the target-less request nor
    // the accepted one logs anything.
    EXPECT_EQ(log.appender().lines().size(), 2u);
    EXPECT_TRUE(log.appender().contains("AEC reset ignored...already in progress"));

    h.setTarget(nullptr);
    // Drops the test's own reference; the canceller survives only through the reference held by
    // the running reset.
    c->release();
    EXPECT_EQ(destroyed.load(), 0);  // the running reset still holds it
    // Opening the gate lets the blocked reset finish; the handler then lets go, and the
    // destruction counter reaches 1.
    c->open();
    ASSERT_TRUE(waitFor([&] { return destroyed.load() == 1; }));
    EXPECT_TRUE(waitFor([&] { return !h.isBusy(); }));

    // The handler takes requests again afterwards, once per request.
    UniRef<TestCanceller> next = UniRef<TestCanceller>::adopt(new TestCanceller());
    // Opened in advance, so each reset on this canceller returns without blocking.
    next->open();
    h.setTarget(next.get());
    h.requestReset();
    // Waiting for not-busy as well is needed: a request sent while the first reset is still
    // running would be dropped as in progress.
    ASSERT_TRUE(waitFor([&] { return next->resetsDone.load() == 1 && !h.isBusy(); }));
    h.requestReset();
    ASSERT_TRUE(waitFor([&] { return next->resetsDone.load() == 2; }));
    // Leaves the singleton, which outlives this test, without a target before next is destroyed at
    // the end of the scope.
    h.setTarget(nullptr);
}

// The expected dump path for a signal index is the folder joined with the canceller's own name
// table entry.
std::string dump(const std::string& folder, int signal) { return folder + "/" + EchoCanceller::kDumpNames[signal]; }

// Four dump files below the dump folder, 0600, holding what was recorded.
TEST(EchoCancellerTest, RecordersDumpTheSignals) {
    TempDir dir;
    LogCapture log("AEC");
    UniRef<TestCanceller> c = UniRef<TestCanceller>::adopt(new TestCanceller(nullptr, 10));
    // The ini path is handed to configure, and the second argument becomes the dump folder for
    // every signal.
    c->setUpForLine(UniFile((dir / "aec.ini").c_str()), dir.str().c_str());
    EXPECT_EQ(c->configured, dir / "aec.ini");
    EXPECT_TRUE(c->isEnabled());
    EXPECT_TRUE(log.appender().contains("TestAEC AEC enabled."));
    for (int s = 0; s < EchoCanceller::SIGNAL_COUNT; ++s) EXPECT_EQ(std::string(c->getDumpPath(s).c_str()), dump(dir.str(), s));
    EXPECT_STREQ(EchoCanceller::kDumpNames[EchoCanceller::SIGNAL_S_OUT], "aec_sOut.pcm");

    c->setRecording(true);
    EXPECT_TRUE(c->isRecording());
    EXPECT_TRUE(log.appender().contains("Recorders are started"));
    std::string sent[EchoCanceller::SIGNAL_COUNT];
    // Piece size is (round*13 + s*7) % 120 + 1, so sizes range from 1 to 120 bytes. For example,
    // round 3 and signal 2 give (39 + 14) % 120 + 1 = 54. The fill letter 'a'+s+round tells
    // signals and rounds apart in the file.
    for (int round = 0; round < 7; ++round) {
        for (int s = 0; s < EchoCanceller::SIGNAL_COUNT; ++s) {
            // Pieces smaller and larger than a block (40 bytes) and the FIFO.
            const std::string piece((round * 13 + s * 7) % 120 + 1, char('a' + s + round));
            c->record(s, piece.data(), int(piece.size()));
            sent[s] += piece;
        }
    }
    // The files are read right after stopping, so stopping is expected to have written out
    // everything recorded.
    c->setRecording(false);
    EXPECT_FALSE(c->isRecording());
    EXPECT_TRUE(log.appender().contains("Recorders are stopped"));
    for (int s = 0; s < EchoCanceller::SIGNAL_COUNT; ++s) {
        EXPECT_EQ(TempDir::read(dump(dir.str(), s)), sent[s]) << s;
        // Every dump file must be owner read/write only.
        EXPECT_EQ(TempDir::mode(dump(dir.str(), s)), 0600) << s;
    }
    // Not recording: nothing is kept.
    c->record(0, "zz", 2);
    // The file is unchanged, so the record call above made while stopped appended nothing.
    EXPECT_EQ(TempDir::read(dump(dir.str(), 0)), sent[0]);

    // Recording again truncates; a new path switches recording off.
    c->setRecording(true);
    // Changing any dump path turns recording off.
    c->setDumpPath(EchoCanceller::SIGNAL_R_IN, (dir / "other.pcm").c_str());
    EXPECT_FALSE(c->isRecording());
    EXPECT_EQ(TempDir::read(dump(dir.str(), 1)), "");

    c->setEnabled(false);
    EXPECT_TRUE(log.appender().contains("TestAEC AEC disabled."));
}

TEST(EchoCancellerTest, UnavailableAndDefaultFolder) {
    TempDir dir;
    LogCapture log("AEC");
    UniRef<TestCanceller> c = UniRef<TestCanceller>::adopt(new TestCanceller());
    // The dump folder does not exist, so starting the recorders fails and logs that they are
    // unavailable.
    c->setUpForLine(UniFile("aec.ini"), (dir / "missing/folder").c_str());
    c->setRecording(true);
    EXPECT_FALSE(c->isRecording());
    EXPECT_TRUE(log.appender().contains("Recorders are unavailable"));

    // No dump folder: the engine's root folder, never the working folder.
    const std::string root = OsInfo::rootFolder();
    // The root folder is swapped only around setUpForLine and restored at once. The dump path
    // check below shows that the empty folder was resolved at setup time.
    OsInfo::setRootFolder(dir.str());
    c->setUpForLine(UniFile("aec.ini"), "");
    OsInfo::setRootFolder(root);
    EXPECT_EQ(std::string(c->getDumpPath(EchoCanceller::SIGNAL_R_OUT).c_str()), dir / "aec_rOut.pcm");
    c->setRecording(true);
    EXPECT_TRUE(c->isRecording());
    c->setRecording(false);
    // The sIn dump exists with mode 0600 even though nothing was recorded into it.
    EXPECT_EQ(TempDir::mode(dir / "aec_sIn.pcm"), 0600);
}

}  // namespace
