#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <vector>

#include "../../base/tests/support/LogCapture.h"
#include "../../base/tests/support/TempDir.h"
#include "../../base/tests/support/Wait.h"
#include "base/measure/Measure.h"
#include "base/measure/MeasureRepo.h"
#include "base/containers/UniVector.h"
#include "codec/audio/AudioJitterBuffer.h"

namespace {

// A fill-level window on a clock the test moves.
class ManualWindow : public TimeMovingWindowInt {
public:
    explicit ManualWindow(std::atomic<uint32_t>& clock)
        : TimeMovingWindowInt(AudioJitterBuffer::kWindowMs, AudioJitterBuffer::kWindowCapacity), m_clock(clock) {}

protected:
    uint32_t nowMillis() const override { return m_clock.load(); }

private:
    std::atomic<uint32_t>& m_clock;
};

struct Harness {
    std::atomic<uint32_t> clock{100000};
    LogCapture log{"zuvodevadevirov.AudioJitterBuffer"};
    std::unique_ptr<AudioJitterBuffer> jb;

    Harness(int rate, int target, int maxDelay, int threshold, int recovery, bool adaptive) {
        jb = std::make_unique<AudioJitterBuffer>(rate, target, maxDelay, threshold, recovery, adaptive, "jb-Mix-1->0",
                                                 nullptr, std::make_unique<ManualWindow>(clock));
    }
    // Puts count samples counting up from first.
    int put(int count, int first = 0) {
        std::vector<int16_t> s(count);
        std::iota(s.begin(), s.end(), static_cast<int16_t>(first));
        return jb->put(s.data(), count);
    }
    bool logged(const std::string& text) { return log.appender().contains(text); }
};

TEST(AudioJitterBufferTest, CapacityAndRecovery) {
    Harness h(16000, 40, 500, 40, 40, false);
    EXPECT_TRUE(h.logged("Created AudioJitterBuffer (jb-Mix-1->0) with Freq=16000"));
    // 16000 bytes of ring keep 2 free: 7999 samples.
    EXPECT_EQ(h.put(9000), 7999);
    EXPECT_TRUE(h.logged("jb-Mix-1->0: AudioJitterBuffer: FIFO reached maxDelay. Discarding 1001 samples."));
    EXPECT_TRUE(h.logged("jb-Mix-1->0: recovery complete! 499ms"));
    EXPECT_EQ(h.jb->getAvailable(), 7999);
    // Discarding with a null target empties it.
    EXPECT_EQ(h.jb->get(nullptr, h.jb->getAvailable()), 7999);
    EXPECT_EQ(h.jb->getAvailable(), 0);

    // Starving: nothing until 40 ms (640 samples) are back.
    h.jb->onStarving();
    EXPECT_TRUE(h.logged("jb-Mix-1->0: Starving. Start recovering..."));
    h.put(639);
    EXPECT_TRUE(h.logged("jb-Mix-1->0: still recovering... 39ms"));
    int16_t out[320];
    EXPECT_EQ(h.jb->getAvailable(), 0);
    EXPECT_EQ(h.jb->get(out, 320), 0);
    h.put(1, 639);
    EXPECT_TRUE(h.jb->getAvailable() == 640);
    EXPECT_EQ(h.jb->get(out, 320), 320);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[319], 319);

    // Starving twice logs once.
    h.log.appender().clear();
    h.jb->onStarving();
    h.jb->onStarving();
    int starving = 0;
    for (const auto& l : h.log.appender().lines()) starving += l.find("Starving") != std::string::npos;
    EXPECT_EQ(starving, 1);

    // reset empties but keeps the state.
    h.jb->reset();
    EXPECT_EQ(h.jb->getFillMs(), 0);
    EXPECT_TRUE(h.jb->isRecovering());
}

// A fill level that stays at 100 ms for the whole window (once an early
// 20 ms has aged out): 60 ms are dropped
// and the window starts again, so no second drop follows at once.
TEST(AudioJitterBufferTest, DropsExcessDelay) {
    Harness h(16000, 40, 500, 40, 0, false);
    h.put(320);   // 20 ms: the window's minimum for the next 6 s
    h.put(1280);  // 100 ms
    int16_t out[160];
    for (int t = 10; t <= 6000; t += 10) {
        h.clock += 10;
        h.put(160);
        ASSERT_EQ(h.jb->get(out, 160), 160);
        if (h.logged("Dropping")) FAIL() << "dropped early at " << t;
    }
    h.clock += 10;
    h.put(160);
    ASSERT_EQ(h.jb->get(out, 160), 160);
    EXPECT_TRUE(h.logged("jb-Mix-1->0: Delay too big. Dropping 60ms."));
    EXPECT_EQ(h.jb->getFillMs(), 40);
    h.log.appender().clear();
    h.clock += 10;
    h.put(160);
    h.jb->get(out, 160);
    EXPECT_FALSE(h.logged("Dropping"));
}

struct AdaptiveCase {
    int fillMs;  // held for the window
    bool removing;
    const char* start;
};

// Window minimum 71 ms starts removing (one sample fewer per block), 9 ms
// starts adding (one repeated); small blocks are never touched.
TEST(AudioJitterBufferTest, AdaptiveSteering) {
    const AdaptiveCase cases[] = {
        {71, true, "fifoSizeMinMs(71ms) is signicantly higher than target delay (40ms). Start removing delay."},
        {9, false, "fifoSizeMinMs (9ms) is signicantly lower than target delay (40ms). Start adding delay."},
    };
    for (const AdaptiveCase& c : cases) {
        Harness h(16000, 40, 500, 200, 0, true);
        h.put(c.fillMs * 16 + 16);
        int16_t out[200];
        ASSERT_EQ(h.jb->get(out, 1), 1);  // leaves c.fillMs
        ASSERT_TRUE(h.logged(c.start)) << c.fillMs;

        // 100 samples: untouched.
        h.put(100);
        const int before = h.jb->getAvailable();
        EXPECT_EQ(h.jb->get(out, 100), 100);
        EXPECT_EQ(h.jb->getAvailable(), before - 100);
        EXPECT_EQ(out[99], out[98] + 1);

        // 160 samples: one removed from the buffer, or one repeated in out.
        const int content = h.jb->getAvailable();
        const int got = h.jb->get(out, 160);
        EXPECT_EQ(got, 160);
        if (c.removing) {
            EXPECT_EQ(h.jb->getAvailable(), content - 161);
        } else {
            EXPECT_EQ(h.jb->getAvailable(), content - 159);
            EXPECT_EQ(out[159], out[158]);
        }
    }
}

// Steering stops once the minimum is back at the target.
TEST(AudioJitterBufferTest, AdaptiveStops) {
    Harness h(8000, 40, 500, 200, 0, true);
    h.put(8 * 80);  // 80 ms
    int16_t out[160];
    h.jb->get(out, 1);
    ASSERT_TRUE(h.logged("Start removing delay."));
    // Draining to 40 ms or less puts a minimum at the target.
    while (h.jb->getFillMs() > 40) h.jb->get(out, 160);
    EXPECT_TRUE(h.logged("is now in an acceptable range of the target delay (40ms). Stop removing delay."));
}

// With a repository the five measures are set to 0 on reset and when the
// buffer goes; without one nothing is posted.
TEST(AudioJitterBufferTest, MeasuresGoToTheRepository) {
    TempDir dir;
    MeasureRepo repo;
    const char* names[] = {"jb-Mix-1->0.jbSize", "jb-Mix-1->0.jbRecovering", "jb-Mix-1->0.mw_jbMin",
                           "jb-Mix-1->0.mw_jbAvg", "jb-Mix-1->0.mw_jbMax"};
    UniVector ms;
    for (const char* n : names) {
        Measure* m = new Measure(n, Measure::SAMPLE_COUNT);
        ms.addElement(m);
    }
    const std::string path = dir / "jb.csv";
    ASSERT_TRUE(repo.addTarget("jb", ms, path.c_str(), 20));
    for (int i = 0; i < ms.size(); ++i) static_cast<Measure*>(ms.elementAt(i))->release();
    repo.setEnabled(true);
    {
        AudioJitterBuffer quiet(8000, 40, 500, 40, 40, false, "jb-Mix-1->0", nullptr);
        quiet.reset();
        AudioJitterBuffer jb(8000, 40, 500, 40, 40, false, "jb-Mix-1->0", &repo);
        std::vector<int16_t> s(400, 1);
        jb.put(s.data(), 400);
        jb.reset();
    }
    // Two samples for each measure, over however many lines they took.
    double totals[5] = {};
    ASSERT_TRUE(waitFor([&] {
        for (double& t : totals) t = 0;
        std::string text = TempDir::read(path);
        size_t at = 0;
        while ((at = text.find('\n', at)) != std::string::npos) {
            ++at;
            unsigned ms0 = 0;
            double v[5];
            if (sscanf(text.c_str() + at, "%u, %lf, %lf, %lf, %lf, %lf", &ms0, &v[0], &v[1], &v[2], &v[3], &v[4]) == 6)
                for (int i = 0; i < 5; ++i) totals[i] += v[i];
        }
        return totals[0] == 2 && totals[4] == 2;
    }));
    for (double t : totals) EXPECT_EQ(t, 2);
}

}  // namespace
