/*
 * Checks the device layer's listener rules and its test devices. Capturers push data to listeners,
 * renderers pull data from them, and both hold one reference per listed listener, release it on
 * removal or destruction, and keep a dispatch in progress valid while listeners remove themselves.
 * Further cases cover name lookup in a video enumerator, the device handler's change listeners,
 * instance publishing and screensaver switch, the 16-slot audio mixer listener table, format
 * helpers, and threaded loopback and pattern tests that wait on real capture and render threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/devices/DeviceChangeListener.h"
#include "base/core/UniRef.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Wait.h"
#include "media/AudioFormat.h"
#include "media/Capturer.h"
#include "media/DeviceHandler.h"
#include "media/MMEnumerators.h"
#include "media/MixerAudio.h"
#include "media/Renderer.h"
#include "media/VideoFormat.h"
#include "codec/picture/PixelFormat.h"
#include "media/tests/support/devices/TestDevices.h"

namespace {

// Records the order of calls into a shared journal; may act during its call.
class Recorder : public ListenerCapturer, public ListenerRenderer {
public:
    Recorder(std::vector<std::string>* journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    // The journal entry comes first, so even a listener that removes itself in onCall is recorded
    // as called.
    void onCapturedData(Capturer* c, const void*, int) override {
        m_journal->push_back(m_name);
        if (onCall) onCall(c);
    }
    bool onRendererNeedsData(Renderer*, void* buffer, int length, int) override {
        m_journal->push_back(m_name);
        // Filling the buffer with fillByte makes it visible which listener wrote it last.
        std::memset(buffer, fillByte, static_cast<size_t>(length));
        // Returning false is how a listener refuses a render request; requestData then stops
        // asking the remaining listeners.
        return answer;
    }
    void onRenderingStopRequested(Renderer*) override { m_journal->push_back(m_name + ":stop"); }

    std::function<void(Capturer*)> onCall;
    bool answer = true;
    int fillByte = 1;

private:
    std::vector<std::string>* m_journal;
    std::string m_name;
};

}  // namespace

TEST(DeviceListenersTest, OneEntryAndOneReferencePerListener) {
    std::vector<std::string> journal;
    UniRef<TestCapturerVideo> cam(new TestCapturerVideo("cam", 16, 16, 30));
    UniRef<Recorder> a(new Recorder(&journal, "a"));
    EXPECT_TRUE(cam->addListener(a.get()));
    // A listener can be listed once; the duplicate is refused and takes no extra reference.
    EXPECT_FALSE(cam->addListener(a.get()));
    EXPECT_FALSE(cam->addListener(nullptr));
    EXPECT_EQ(cam->getListenerCount(), 1);
    // The device's list holds one reference, and the UniRef holds the other.
    EXPECT_EQ(a->getRefCount(), 2);
    cam->removeListener(a.get());
    EXPECT_EQ(a->getRefCount(), 1);
    cam->removeListener(a.get());  // not listed: no second release
    EXPECT_EQ(a->getRefCount(), 1);

    // The device lets go of its listeners when it goes.
    cam->addListener(a.get());
    cam.reset();
    // Destroying the device released the listener's list reference, leaving only the test's own.
    EXPECT_EQ(a->getRefCount(), 1);
}

TEST(DeviceListenersTest, ListenerRemovingItselfDuringDispatch) {
    std::vector<std::string> journal;
    UniRef<TestCapturerVideo> cam(new TestCapturerVideo("cam", 16, 16, 30));
    auto* a = new Recorder(&journal, "a");
    UniRef<Recorder> b(new Recorder(&journal, "b"));
    UniRef<Recorder> c(new Recorder(&journal, "c"));
    cam->addListener(a);
    cam->addListener(b.get());
    cam->addListener(c.get());
    int countInCall = 0;
    // The lambda captures a by reference, so it still sees the raw pointer after the test gives up
    // its own reference below.
    a->onCall = [&](Capturer* cap) {
        cap->removeListener(a);
        // Removal drops the list's reference while the dispatch loop still holds its own, so a is
        // alive and its count reads 1; it is freed only when the loop lets go.
        countInCall = a->getRefCount();  // the walk's own reference keeps it
    };
    a->release();  // only the list holds it now
    cam->deliverFrame();
    EXPECT_EQ(countInCall, 1);
    // b moved into a's index and is skipped for this buffer; c is called.
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "c"}));
    journal.clear();
    cam->deliverFrame();
    // With a gone, the list is b then c and the next buffer reaches both, in that order.
    EXPECT_EQ(journal, (std::vector<std::string>{"b", "c"}));
    // The instance name is still unset, so name is empty between the quotes while dev shows the
    // device name.
    EXPECT_EQ(cam->toString(), "class type=CapturerVideo, name=\"\", dev=\"cam\"");
}

TEST(DeviceListenersTest, RequestDataStopsAtFirstRefusal) {
    std::vector<std::string> journal;
    UniRef<TestRendererAudio> spk(new TestRendererAudio("spk", 8000));
    std::vector<uint8_t> buf(160, 0);

    // Without listeners the buffer stays as it is and rendering goes on.
    EXPECT_TRUE(spk->requestData(buf.data(), 160, 0));
    EXPECT_EQ(buf[0], 0);

    UniRef<Recorder> a(new Recorder(&journal, "a"));
    UniRef<Recorder> b(new Recorder(&journal, "b"));
    a->answer = false;
    spk->addListener(a.get());
    spk->addListener(b.get());
    // a answers false, so b is never asked, and the journal holds only a.
    EXPECT_FALSE(spk->requestData(buf.data(), 160, 0));
    EXPECT_EQ(journal, (std::vector<std::string>{"a"}));
    EXPECT_EQ(a->getRefCount(), 2);
    // Refusing does not unlist a: each count is still the list's reference plus the test's.
    EXPECT_EQ(b->getRefCount(), 2);

    journal.clear();
    spk->notifyStopRequested();
    // A stop request goes to every listener in the order they were added, whatever they answered
    // before.
    EXPECT_EQ(journal, (std::vector<std::string>{"a:stop", "b:stop"}));
    spk->setInstanceName(UniStr("line0"));
    EXPECT_EQ(spk->toString(), "class type=RendererAudio, name=\"line0\", dev=\"spk\"");
}

namespace {

class CameraEnumerator : public MMEnumeratorCapturerVideo {
public:
    explicit CameraEnumerator(std::vector<std::string> names)
        : MMEnumeratorCapturerVideo("cams"), m_names(std::move(names)) {}
    CapturerVideo* createCapturerVideo(int index) override {
        return new TestCapturerVideo(getDeviceName(index).c_str(), 32, 32, 15);
    }
    UniStrArray getDeviceNames() override {
        UniStrArray a;
        for (const auto& n : m_names) a.add(UniStr(std::string_view(n)));
        return a;
    }
    UniStr getDefaultName() override { return UniStr(); }

private:
    std::vector<std::string> m_names;
};

}  // namespace

TEST(VideoEnumeratorTest, FindDeviceByNameAndIdentifier) {
    // Each name holds a display part and an identifier, split by the ESC byte; findDevice matches
    // the whole string or the part after ESC.
    CameraEnumerator e({"Back Camera\x1Bid:0", "Front Camera\x1Bid:1", "Plain"});
    e.refresh();
    struct Case {
        const char* name;
        int mode;
        int index;
    } cases[] = {
        {"Front Camera\x1Bid:1", -1, 1},  // whole name
        {"id:1", -1, 1},                  // identifier
        {"Plain", -1, 2},                 // a name without ESC is its own identifier
        {"ID", 2, 0},                     // first two characters, ignoring case
        {"ID", -1, -1},                   // no prefix rule without a mode
        {"id:", 2, -1},                   // the cut identifier must have the given length
        {"id", 0, -1},
        {"Front", -1, -1},                // the base's prefix match does not apply
        {"", -1, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(e.findDevice(c.name, c.mode), c.index) << c.name << " " << c.mode;

    // getDevice looks up by identifier and builds the device through createCapturerVideo, so it
    // reports the full name.
    UniRef<UniDevice> dev(e.getDevice("id:0"));
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->getDeviceClass(), UniDevice::CAPTURER_VIDEO);
    EXPECT_STREQ(dev->getName().c_str(), "Back Camera\x1Bid:0");
    // An unknown name yields null rather than a device.
    EXPECT_EQ(e.getDevice("nothing"), nullptr);
}

namespace {

class ChangeRecorder : public DeviceChangeListener {
public:
    ChangeRecorder(std::vector<std::string>* j, std::string n) : m_j(j), m_n(std::move(n)) {}
    void onDeviceChange(int code) override {
        m_j->push_back(m_n + ":" + std::to_string(code));
        if (onCall) onCall();
    }
    std::function<void()> onCall;

private:
    std::vector<std::string>* m_j;
    std::string m_n;
};

}  // namespace

TEST(DeviceHandlerTest, ListenersAndInstance) {
    LoggersCapture log({"libbrantelmm.DeviceHandler"});
    std::vector<std::string> journal;
    ChangeRecorder a(&journal, "a"), b(&journal, "b");
    {
        TestDeviceHandler h;
        EXPECT_FALSE(h.addDeviceChangeListener(nullptr));
        EXPECT_TRUE(h.addDeviceChangeListener(&a));
        EXPECT_TRUE(h.addDeviceChangeListener(&b));
        // Re-adding a listed listener moves it to the end of the list: the order becomes b, a, and
        // a is still called once.
        EXPECT_TRUE(h.addDeviceChangeListener(&a));  // moves to the end, not doubled
        // A listener may call back into the handler: its mutex is recursive.
        b.onCall = [&] { h.setScreensaverEnabled(true); };
        h.notifyDeviceChange(DeviceChangeListener::kNetworkReachabilityChanged);
        EXPECT_EQ(journal, (std::vector<std::string>{"b:32", "a:32"}));
        h.removeDeviceChangeListener(&a);
        journal.clear();
        h.notifyDeviceChange(1);
        EXPECT_EQ(journal, (std::vector<std::string>{"b:1"}));

        // setInstance returns the handler it replaces, null on first use.
        EXPECT_EQ(DeviceHandler::setInstance(&h), nullptr);
        EXPECT_EQ(DeviceHandler::getInstance(), &h);
        EXPECT_EQ(h.getNetworkInterfaces(), nullptr);
    }
    // A destroyed handler is no longer published.
    EXPECT_EQ(DeviceHandler::getInstance(), nullptr);
    EXPECT_EQ(log.count("Creating"), 1);
    EXPECT_EQ(log.count("Destroying..."), 1);
    EXPECT_EQ(log.count("Destroyed."), 1);
    // Four adds are logged: a, b, and a moved to the end; the null listener is refused before
    // anything is logged.
    EXPECT_EQ(log.count("Adding DeviceChangeListener: "), 4);
    EXPECT_EQ(log.count("Removing DeviceChangeListener: "), 1);
}

TEST(DeviceHandlerTest, ScreensaverFollowsThePlatformSwitch) {
    LoggersCapture log({"libbrantelmm.DeviceHandler"});
    TestDeviceHandler h(false);
    // The screensaver starts enabled, so enabling again returns true without calling the platform
    // switch or logging.
    EXPECT_TRUE(h.setScreensaverEnabled(true));  // already enabled: nothing asked
    EXPECT_EQ(h.getSwitchCalls(), 0);
    EXPECT_EQ(log.count("Screensaver"), 0);

    // A platform that refuses keeps the state, so each call asks again.
    EXPECT_FALSE(h.setScreensaverEnabled(false));
    EXPECT_FALSE(h.setScreensaverEnabled(false));
    EXPECT_TRUE(h.isScreensaverEnabled());
    // Both refusals were tried and logged, so nothing remembers a failed request.
    EXPECT_EQ(log.count("Disabling Screensaver"), 2);

    h.setSwitchAnswer(true);
    EXPECT_TRUE(h.setScreensaverEnabled(false));
    EXPECT_FALSE(h.isScreensaverEnabled());
    EXPECT_TRUE(h.setScreensaverEnabled(false));
    // Three switch calls: the two refused disables and the accepted one; the repeated disable
    // after success made none.
    EXPECT_EQ(h.getSwitchCalls(), 3);
    EXPECT_TRUE(h.setScreensaverEnabled(true));
    EXPECT_TRUE(h.getLastSwitch());
    // Re-enabling goes through the switch once more and logs a single restore.
    EXPECT_EQ(log.count("Restoring Screensaver"), 1);
}

namespace {

class TestMixer : public MixerAudio {
public:
    TestMixer() : MixerAudio(MIXER_CAPTURER_AUDIO, "mic mixer") {}
    const char* getClassName() const override { return "TestMixer"; }
    void changed() { notifyMixerChanged(); }
    void addLine(MixerAudioElement* e) { m_lines.addElement(e); }
};

class CountingMixerListener : public MixerAudioChangeListener {
public:
    using MixerAudioChangeListener::MixerAudioChangeListener;
    void onMixerChanged(MixerAudio*) override { ++calls; }
    int calls = 0;
};

class Line : public MixerAudioElement {
public:
    explicit Line(const char* n) : m_n(n) {}
    UniStr toString(int detail) override { return UniStr(std::string_view(m_n + "/" + std::to_string(detail))); }

private:
    std::string m_n;
};

}  // namespace

TEST(MixerAudioTest, SixteenSlots) {
    LoggersCapture log({"libbrantelmm.MixerAudio"});
    UniRef<TestMixer> mixer(new TestMixer());
    std::vector<std::unique_ptr<CountingMixerListener>> ls;
    // Each listener built with a mixer registers itself in the constructor, filling all 16 slots.
    for (int i = 0; i < 16; ++i) ls.push_back(std::make_unique<CountingMixerListener>(mixer.get()));
    EXPECT_EQ(mixer->getMixerAudioChangeListenerCount(), 16);
    // A listed listener keeps its one slot.
    EXPECT_TRUE(mixer->addMixerAudioChangeListener(ls[3].get()));
    EXPECT_EQ(mixer->getMixerAudioChangeListenerCount(), 16);

    CountingMixerListener extra(nullptr);
    // setMixer tries to register with the full mixer, fails, returns false and logs one error
    // line.
    EXPECT_FALSE(extra.setMixer(mixer.get()));
    EXPECT_EQ(log.count("mic mixer: Could not add MixerAudioChangeListener"), 1);
    EXPECT_FALSE(mixer->addMixerAudioChangeListener(nullptr));

    mixer->changed();
    EXPECT_EQ(ls[0]->calls, 1);
    // Only listed listeners are notified; the refused one sees no call.
    EXPECT_EQ(extra.calls, 0);

    ls[5].reset();  // the destructor unregisters
    EXPECT_EQ(mixer->getMixerAudioChangeListenerCount(), 15);
    // The slot freed by the destructor of ls[5] lets extra register.
    EXPECT_TRUE(extra.setMixer(mixer.get()));
    EXPECT_TRUE(ls[0]->setMixer(nullptr));
    EXPECT_EQ(mixer->getMixerAudioChangeListenerCount(), 15);
    // Two removals are logged: the destructor of ls[5] and setMixer(nullptr) on ls[0].
    EXPECT_EQ(log.count("mic mixer: Removing MixerAudioChangeListener"), 2);

    Line l1("in"), l2("boost");
    mixer->addLine(&l1);
    mixer->addLine(&l2);
    // listLines joins each line's toString at the given detail, each followed by a newline.
    EXPECT_EQ(mixer->listLines(2), "in/2\nboost/2\n");
    EXPECT_EQ(mixer->listControls(2), "");
    // Listeners unregister here, while the mixer still exists.
    ls.clear();
    extra.setMixer(nullptr);
}

TEST(FormatsTest, AudioFormat) {
    AudioFormat none;
    EXPECT_EQ(none.encoding, 0);
    EXPECT_EQ(none.sampleRate, -1);
    EXPECT_FALSE(none.isValid());
    AudioFormat f = AudioFormat::pcm16Mono(16000);
    EXPECT_TRUE(f.isValid());
    // 16000 samples per second times 16 bits gives 256000 bits per second.
    EXPECT_EQ(f.bitRate, 256000);
    EXPECT_EQ(f.bytesPerSample, 2);
}

TEST(FormatsTest, VideoFormatEqualsClampAndText) {
    auto make = [](int lo, int hi, int nominal) {
        VideoFormat f;
        f.width = 640;
        f.height = 480;
        f.pixelFormat = PixelFormat::I420;
        f.longestFrameInterval = lo;
        f.shortestFrameInterval = hi;
        f.nominalFrameInterval = nominal;
        return f;
    };
    // An unset interval on either side matches any value, so these formats are equal.
    EXPECT_TRUE(make(-1, -1, -1).equals(make(33333333, 33333333, 33333333), false));
    EXPECT_FALSE(make(33333333, -1, -1).equals(make(40000000, -1, -1), false));
    VideoFormat other = make(-1, -1, -1);
    other.pixelAspect = 1.0;
    EXPECT_FALSE(make(-1, -1, -1).equals(other, false));
    EXPECT_TRUE(make(-1, -1, -1).equals(other, true));
    VideoFormat mj1 = make(-1, -1, -1), mj2 = make(-1, -1, -1);
    mj1.pixelFormat = mj2.pixelFormat = PixelFormat::MJPG;
    mj2.formatCode = 7;
    // Both formats are MJPG, so their codes -1 and 7 decide, even with the aspect ignored.
    EXPECT_FALSE(mj1.equals(mj2, true));

    VideoFormat c = make(-1, 33333333, -1);
    EXPECT_EQ(c.clampFrameInterval(20000000), 33333333);
    // The longest interval is unset, so nothing caps a large t.
    EXPECT_EQ(c.clampFrameInterval(100000000), 100000000);
    c.longestFrameInterval = 66666666;
    EXPECT_EQ(c.clampFrameInterval(100000000), 66666666);

    struct TextCase {
        VideoFormat f;
        const char* text;
    };
    VideoFormat cif = make(66666666, 33333333, -1);
    cif.width = 352;
    cif.height = 288;
    VideoFormat hz = make(-1, -1, 40000000);
    hz.pixelAspect = 1.0;
    hz.dv = 1;
    hz.pixelFormat = PixelFormat::RGB32;
    EXPECT_STREQ(cif.toString().c_str(), "352x288 I420 FPS=[15..30]");
    EXPECT_STREQ(hz.toString().c_str(), "640x480 1.00 RGB32 25.00Hz (DV)");
    // A default format prints its unset -1 fields as they are.
    EXPECT_STREQ(VideoFormat().toString().c_str(), "-1x-1 ? FPS=[-1..-1]");

    // Copies take the extra data (their own block) but not the rectangles.
    cif.setExtraData("abc", 3);
    cif.sourceRect.right = 9;
    VideoFormat copy(cif);
    EXPECT_EQ(copy.getExtraDataLength(), 3);
    // The copy owns its bytes, so the two pointers differ while the lengths match.
    EXPECT_NE(copy.getExtraData(), cif.getExtraData());
    EXPECT_EQ(copy.sourceRect.right, 0);
    // Self-assignment must leave the extra data intact, which the guard in operator= ensures.
    copy = copy;
    EXPECT_EQ(copy.getExtraDataLength(), 3);
    copy.setExtraData("x", 0);
    // A zero length clears the data, and an empty buffer is reported as null.
    EXPECT_EQ(copy.getExtraData(), nullptr);
}

// The test devices wired as a call would: microphone to a line's buffer,
// the buffer pulled by the loudspeaker's own thread.
namespace {

class Loopback : public ListenerCapturer, public ListenerRenderer {
public:
    void onCapturedData(Capturer*, const void* data, int length) override {
        // The capture thread writes and the render thread reads the queue, so both take the same
        // mutex.
        std::lock_guard<std::mutex> g(m);
        const auto* s = static_cast<const int16_t*>(data);
        // length is in bytes; each 16-bit sample takes two, so 160 bytes add 80 samples.
        q.insert(q.end(), s, s + length / 2);
    }
    bool onRendererNeedsData(Renderer*, void* buffer, int length, int) override {
        std::lock_guard<std::mutex> g(m);
        auto* out = static_cast<int16_t*>(buffer);
        // When the queue holds fewer samples than asked for, only those are written and the rest
        // of the buffer keeps what was there.
        const size_t n = std::min(q.size(), static_cast<size_t>(length / 2));
        for (size_t i = 0; i < n; ++i) out[i] = q[i];
        q.erase(q.begin(), q.begin() + static_cast<long>(n));
        // Returning false is the stop request that makes the loudspeaker end its own thread.
        return !stopNow.load();
    }
    void onRenderingStopRequested(Renderer*) override { stopped = true; }
    std::mutex m;
    std::deque<int16_t> q;
    std::atomic<bool> stopNow{false};
    std::atomic<bool> stopped{false};
};

}  // namespace

TEST(TestDevicesTest, SineThroughPullRenderer) {
    LoggersCapture log({"libbrantelmm.TestRendererAudio"});
    UniRef<TestCapturerAudio> mic(new TestCapturerAudio("mic", 8000, 400.0));
    UniRef<TestRendererAudio> spk(new TestRendererAudio("spk", 8000));
    UniRef<Loopback> line(new Loopback());
    mic->addListener(line.get());
    spk->addListener(line.get());
    ASSERT_TRUE(mic->start(Capturer::kStartStopTimeoutMs));
    EXPECT_EQ(mic->getState(), Capturer::STATE_RUNNING);
    ASSERT_TRUE(spk->handle_setStarted(true, 0));
    std::vector<int16_t> played;
    ASSERT_TRUE(waitFor([&] {
        auto more = spk->takePlayed();
        played.insert(played.end(), more.begin(), more.end());
        // More than 20 samples above 7000 shows that the sine passed through to the loudspeaker,
        // and not only silence.
        return std::count_if(played.begin(), played.end(), [](int16_t s) { return s > 7000; }) > 20;
    }));
    EXPECT_TRUE(mic->stop(Capturer::kStartStopTimeoutMs));
    EXPECT_EQ(mic->getState(), Capturer::STATE_STOPPED);
    const int blocks = mic->getBlocksDelivered();
    EXPECT_GT(blocks, 0);

    // The line asks the loudspeaker to stop: it ends its thread by itself.
    line->stopNow = true;
    ASSERT_TRUE(waitFor([&] { return line->stopped.load(); }));
    EXPECT_FALSE(spk->isStarted());
    EXPECT_EQ(log.count(RendererAudio::kStopRequestedText), 1);
    // The microphone was stopped earlier, so the count of delivered blocks must not grow
    // afterwards.
    EXPECT_EQ(mic->getBlocksDelivered(), blocks);
    mic->removeListener(line.get());
    spk->removeListener(line.get());
    // Both devices dropped their references, leaving the UniRef as the only holder.
    EXPECT_EQ(line->getRefCount(), 1);
}

TEST(TestDevicesTest, PatternCameraDelivers) {
    struct Frames : ListenerCapturer {
        void onCapturedData(Capturer* c, const void* data, int length) override {
            auto* v = static_cast<CapturerVideo*>(c);
            // Each frame must be exactly the buffer size for the camera's format and size.
            ok = ok && length == getFrameBufferSize(v->getPixelFormat(), v->getWidth(), v->getHeight());
            const int n = count++;
            // The first byte of each frame counts frames, cut to 8 bits, so this checks that none
            // were dropped or reordered.
            ok = ok && static_cast<const uint8_t*>(data)[0] == static_cast<uint8_t>(n);
        }
        std::atomic<int> count{0};
        std::atomic<bool> ok{true};
    };
    UniRef<TestCapturerVideo> cam(new TestCapturerVideo("cam", 64, 48, 50));
    UniRef<Frames> frames(new Frames());
    cam->addListener(frames.get());
    EXPECT_EQ(cam->getVideoFormat(0).toString(), "64x48 1.00 I420 50.00Hz");
    EXPECT_TRUE(cam->setVideoFormat(cam->getVideoFormat(0)));
    // A default format is invalid, and the camera refuses it.
    EXPECT_FALSE(cam->setVideoFormat(VideoFormat()));
    ASSERT_TRUE(cam->start(Capturer::kStartStopTimeoutMs));
    ASSERT_TRUE(waitFor([&] { return frames->count.load() >= 5; }));
    cam->stop(Capturer::kStartStopTimeoutMs);
    EXPECT_TRUE(frames->ok.load());
}
