/*
 * Tests the resource player base through a subclass that loads a WAV from a temporary folder. The
 * subclass fakes playback with a worker thread that waits for the sound's length, once or, in
 * repeat mode, up to kMaxRepeats times. setPlaying starts or stops that thread. Listeners hear
 * from the thread only when playback ends by itself; a stop joins the thread without telling them,
 * while a failed start tells them at once. CountingListener counts events and can unregister
 * itself from inside the callback, and tinyWav builds the WAV bytes in memory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "../../base/tests/support/LogCapture.h"
#include "../../base/tests/support/TempDir.h"
#include "../../base/tests/support/Wait.h"
#include "base/streams/FileStream.h"
#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "codec/audio/DecoderWAV.h"
#include "codec/audio/UniWav.h"
#include "media/ResourcePlayer.h"

namespace {

// The test's sound player: loads a WAV file of its folder with DecoderWAV
// and "plays" it on a timer of its length, looping up to 100 times when
// asked; the end of playback reaches the listeners.
class TestSoundPlayer : public ResourcePlayerAudio, private Runnable {
public:
    // Bounds repeat mode so the worker always ends by itself.
    static constexpr int kMaxRepeats = 100;

    explicit TestSoundPlayer(std::string folder)
        : ResourcePlayerAudio("TestSound"), m_folder(std::move(folder)),
          m_logger(UniLogger::getLogger("libbrantelmm.TestSoundPlayer")) {}
    // The worker is stopped before any member is destroyed, because run reads m_sound and m_wake
    // and notifies the listeners.
    ~TestSoundPlayer() override { stopThread(); }
    const char* getClassName() const override { return "TestSoundPlayer"; }

    bool handle_load() override {
        // Playback stops and the old sound is dropped first, so a failed load leaves the player
        // invalid.
        stopThread();
        m_sound.reset();
        const std::string name = getResourceName().c_str();
        // Resource names are relative and stay inside the folder.
        if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos) return false;
        UniRef<Reader> file = UniRef<Reader>::adopt(new ReaderFile((m_folder + "/" + name).c_str()));
        UniRef<DecoderWAV> wav = UniRef<DecoderWAV>::adopt(new DecoderWAV(file.get()));
        // A negative error from the decoder, for example for a file that is missing, counts as a
        // failed load.
        if (wav->getLastError() < 0) return false;
        m_sound = UniRef<UniWav>::adopt(new UniWav(wav.get(), -1));
        return m_sound->isValid();
    }
    bool handle_isValid() override { return static_cast<bool>(m_sound); }
    bool isPlaying() override { return m_playing.load(); }

    bool setPlaying(bool playing) override {
        // Asking for the current state succeeds without doing anything, so a second start neither
        // restarts the thread nor counts again.
        if (playing == m_playing.load()) return true;
        if (!playing) {
            stopThread();
            m_logger->debug("Notification playback stopped.");
            return true;
        }
        // With no sound loaded, listeners are told at once and false is returned; a listener may
        // remove itself during that call.
        if (!m_sound) {
            m_logger->error("Cannot access resource path");
            m_playing = false;
            notifyListeners();
            return false;
        }
        // Joins any worker left over from a play that ended by itself, since run does not clear
        // m_thread.
        stopThread();
        m_playing = true;
        ++m_starts;
        m_logger->debug("Notification playback started.");
        // Clears the stop flag left by the last stop; otherwise the new worker would quit at its
        // first check.
        Runnable::setStopRequested(false);
        m_thread = UniRef<UniThread>::adopt(new UniThread(this));
        m_thread->setName("TestSoundPlayer");
        return m_thread->start();
    }

    int getStarts() const { return m_starts.load(); }
    int getPlays() const { return m_plays.load(); }
    // Samples times 1000 divided by the rate, truncated: 400 samples at 8000 Hz give 50 ms.
    int lengthMs() const { return m_sound ? m_sound->getNumSamples() * 1000 / m_sound->getSampleRate() : 0; }

private:
    void run() override {
        const int repeats = isRepeat() ? kMaxRepeats : 1;
        for (int i = 0; i < repeats; ++i) {
            // Only a stop request cuts a play short (starting the thread
            // signals the event too).
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lengthMs());
            // now is read again after every wait, because a wait may end early when the event is
            // signalled, and waiting continues until end.
            for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
                // Rounding the remainder up avoids a 0 ms wait, which would spin while less than a
                // millisecond is left.
                m_wake.wait(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
                if (isStopRequested()) return;
            }
            ++m_plays;
        }
        // Only a play that runs out clears m_playing and notifies; the stop-request return above
        // tells nobody.
        m_playing = false;
        m_logger->debug("Notification playback stopped.");
        notifyListeners();
    }
    void setStopRequested(bool stop) override {
        Runnable::setStopRequested(stop);
        // Signalling the event wakes a waiting run at once, so it sees the stop without waiting
        // out the sound.
        m_wake.signal();
    }
    // Called before every load and start and from the destructor, so at most one worker exists at
    // a time.
    void stopThread() {
        if (m_thread) m_thread->stop(true);
        m_thread.reset();
        m_playing = false;
    }

    std::string m_folder;
    UniLogger* m_logger;
    UniRef<UniWav> m_sound;
    UniRef<UniThread> m_thread;
    UniEvent m_wake;
    // Written by the worker and read by the test thread, hence atomic.
    std::atomic<bool> m_playing{false};
    std::atomic<int> m_starts{0};
    std::atomic<int> m_plays{0};
};

class CountingListener : public ListenerResourcePlayer {
public:
    void onResourcePlayerEvent(ResourcePlayer* player) override {
        last = player;
        ++events;
        // Removing itself from inside the callback exercises listener removal during notification.
        if (removeSelf) player->removeListener(this);
    }
    std::atomic<int> events{0};
    std::atomic<ResourcePlayer*> last{nullptr};
    bool removeSelf = false;
};

std::string tinyWav(int samples) {
    // Writes v as n little-endian bytes.
    auto le = [](uint32_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += char(v >> (8 * i));
        return s;
    };
    // Standard PCM fmt chunk: size 16, format 1, mono, 8000 Hz, 16000 bytes per second, block
    // align 2, 16 bits.
    const std::string fmt = "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) + le(16000, 4) + le(2, 2) + le(16, 2);
    const std::string data = "data" + le(samples * 2, 4) + std::string(samples * 2, '\x01');
    // The RIFF size counts "WAVE" plus both chunks; for 400 samples that is 4 + 24 + 808 = 836.
    return "RIFF" + le(4 + fmt.size() + data.size(), 4) + "WAVE" + fmt + data;
}

struct Player {
    TempDir dir;
    UniRef<TestSoundPlayer> player;
    Player() {
        // 400 samples at 8000 Hz last 50 ms.
        TempDir::write(dir / "ring.wav", tinyWav(400));  // 50 ms
        player = UniRef<TestSoundPlayer>::adopt(new TestSoundPlayer(dir.str()));
    }
};

TEST(ResourcePlayerTest, PlaysOnceAndTellsListeners) {
    Player p;
    EXPECT_EQ(p.player->getDeviceClass(), UniDevice::RESOURCE_PLAYER_AUDIO);
    UniRef<CountingListener> a = UniRef<CountingListener>::adopt(new CountingListener());
    UniRef<CountingListener> b = UniRef<CountingListener>::adopt(new CountingListener());
    EXPECT_TRUE(p.player->addListener(a.get()));
    // Adding the same listener twice is refused.
    EXPECT_FALSE(p.player->addListener(a.get()));
    EXPECT_TRUE(p.player->addListener(b.get()));
    // Two references: the test's own and the one the player keeps while the listener is
    // registered.
    EXPECT_EQ(a->getRefCount(), 2);

    ASSERT_TRUE(p.player->setResource("ring.wav", false));
    EXPECT_EQ(p.player->lengthMs(), 50);
    EXPECT_TRUE(p.player->setPlaying(true));
    EXPECT_TRUE(p.player->setPlaying(true));  // already playing: nothing new
    EXPECT_EQ(p.player->getStarts(), 1);
    // Each listener gets exactly one event when the single play ends by itself.
    ASSERT_TRUE(waitFor([&] { return a->events.load() == 1 && b->events.load() == 1; }));
    EXPECT_EQ(a->last.load(), p.player.get());
    EXPECT_FALSE(p.player->isPlaying());
    EXPECT_EQ(p.player->getPlays(), 1);

    // Stopping a stopped player does nothing.
    EXPECT_TRUE(p.player->setPlaying(false));
    EXPECT_EQ(a->events.load(), 1);

    p.player->removeListener(a.get());
    // Removing a listener gives back the player's reference.
    EXPECT_EQ(a->getRefCount(), 1);
    p.player->removeAllListeners();
    EXPECT_EQ(b->getRefCount(), 1);
}

// Repeating plays on until stopped; a stop tells nobody.
TEST(ResourcePlayerTest, RepeatsUntilStopped) {
    Player p;
    UniRef<CountingListener> l = UniRef<CountingListener>::adopt(new CountingListener());
    p.player->addListener(l.get());
    ASSERT_TRUE(p.player->setResource("ring.wav", true));
    EXPECT_TRUE(p.player->isRepeat());
    ASSERT_TRUE(p.player->setPlaying(true));
    // At least two completed plays show that the repeat loop is running.
    ASSERT_TRUE(waitFor([&] { return p.player->getPlays() >= 2; }));
    EXPECT_TRUE(p.player->isPlaying());
    EXPECT_TRUE(p.player->setPlaying(false));
    EXPECT_FALSE(p.player->isPlaying());
    // Stopping a repeating play notifies no listener.
    EXPECT_EQ(l->events.load(), 0);
}

// A missing or refused resource: false, the name kept, and a start that
// cannot happen tells the listeners at once (a listener may leave then).
TEST(ResourcePlayerTest, MissingResource) {
    Player p;
    LogCapture log("libbrantelmm.TestSoundPlayer");
    UniRef<CountingListener> l = UniRef<CountingListener>::adopt(new CountingListener());
    l->removeSelf = true;
    p.player->addListener(l.get());
    for (const char* name : {"missing.wav", "../ring.wav", "/etc/passwd", ""}) {
        // Each name is refused, by the path rule or because the file is missing, yet it is still
        // reported as the resource name.
        EXPECT_FALSE(p.player->setResource(name, true)) << name;
        EXPECT_STREQ(p.player->getResourceName().c_str(), name);
    }
    EXPECT_FALSE(p.player->handle_isValid());
    EXPECT_FALSE(p.player->setPlaying(true));
    // The failed start sends one event, and the listener's self-removal inside it leaves no
    // listeners.
    EXPECT_EQ(l->events.load(), 1);
    EXPECT_EQ(p.player->getListenerCount(), 0);
    EXPECT_TRUE(log.appender().contains("Cannot access resource path"));
    EXPECT_FALSE(p.player->isPlaying());
}

}  // namespace
