// The adaptive incoming bitrate control on a clock of the test's own: the
// request arithmetic, loss and delay drift, the ramp-up steps, and a real
// H.264 stream from ffmpeg replayed through a growing delay.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/tests/support/TestPorts.h"
#include "base/measure/Measure.h"
#include "base/measure/MeasureRepo.h"
#include "base/core/UniRef.h"
#include "base/containers/UniVector.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Shell.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtpEndpoint.h"
#include "rtp/RtpSessionDSocket.h"
#include "rtp/tests/support/PeerAddress.h"
#include "rtp/tests/support/RtpSamples.h"
#include "telephony/zones/AIBC_Connections2.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/tests/support/TestMedia.h"

namespace {

// One call to the listener, stamped with the test clock at the moment it came.
struct Request {
    AIBC_Output out;
    int requested;
    uint32_t at;
};

class Recorder : public AIBC_Listener {
public:
    void onBitrateChangeRequest(const AIBC_Output& out, int requested) override {
        std::lock_guard<std::mutex> g(m);
        // Recorders without a clock, as in the per-case tests, stamp 0.
        requests.push_back({out, requested, clock ? *clock : 0});
    }
    std::vector<Request> take() {
        std::lock_guard<std::mutex> g(m);
        // Empties the list, so each take returns only the requests since the previous take.
        return std::exchange(requests, {});
    }
    const uint32_t* clock = nullptr;
    std::mutex m;
    std::vector<Request> requests;
};

// Opens the arithmetic to the test.
class Aibc : public AIBC_Connections2 {
public:
    // The controller reads time only through this clock, so tests move time by assigning to the
    // fixture's now.
    Aibc(MeasureRepo* repo, Clock clock) : AIBC_Connections2("test", repo, std::move(clock)) {}
    using AIBC_Connections2::request;
};

// Builds a video-only input with no loss. callMaxRx 0 serves the tests as "no call maximum"; audio
// gets 64000 and the presentation maximum stays at 4000000.
AIBC_Input videoInput(int callMaxRx, int videoMaxRx = 4000000, uint32_t curRx = 500000, double loss = 0) {
    AIBC_Input in;
    in.callMaxRx = callMaxRx;
    in.videoMaxRx = videoMaxRx;
    in.h239MaxRx = 4000000;
    in.audioMaxRx = 64000;
    in.videoActive = true;
    in.callCurRx = curRx;
    in.videoStats.rx.residualLossPercentage = loss;
    return in;
}

class AibcTest : public ::testing::Test {
protected:
    // The lambda reads now through this, so each new value applies to the controller's next call.
    AibcTest() : aibc(new Aibc(&repo, [this] { return now; })) {
        rec.clock = &now;
        aibc->setListener(&rec);
    }
    // Detaches the recorder before it is destroyed with the fixture.
    ~AibcTest() override { aibc->setListener(nullptr); }

    // One packet per frame, marker set; ts advances with the media clock.
    void frame(uint32_t mediaMs, uint32_t transitMs, int type = TlcMedium::VIDEO) {
        uint8_t buf[64] = {};
        PacketRtp p(buf, sizeof buf);
        p.marker = true;
        p.sequenceNumber = seq++;
        // 90 ticks per millisecond: a media time of 1000 ms gives time stamp 90000.
        p.timestamp = mediaMs * 90;
        // Arrival is media time plus transit, so a transit that grows from frame to frame is what
        // the controller sees as delay drift.
        now = mediaMs + transitMs;
        aibc->onRtpPacket(type, nullptr, &p, now);
    }
    // Brings the controller into RAMP_UP at 29501 ms, with inputs of the given
    // call maximum each second before.
    void reachRampUp(const AIBC_Input& in) {
        // Ticks at 0, 1000, ..., 29000. The controller leaves RECOVER only on a call after 29500
        // ms, hence the last tick at 29501.
        for (now = 0; now < 29501; now += 1000) aibc->rateControl(in);
        now = 29501;
        aibc->rateControl(in);
        ASSERT_EQ(AIBC_Connections2::STATE_RAMP_UP, aibc->getState());
    }

    MeasureRepo repo;
    uint32_t now = 0;
    uint16_t seq = 1;
    Recorder rec;
    UniRef<Aibc> aibc;
};

TEST_F(AibcTest, RequestSplitsTheTotal) {
    struct Case {
        const char* what;
        AIBC_Input in;
        int bitrate;
        int share;
        bool sent;
        int video, h239, total;
    };
    AIBC_Input both = videoInput(1000000, 2000000);
    both.h239Active = true;
    both.h239MaxRx = 2000000;
    AIBC_Input bothNarrow = both;
    bothNarrow.videoMaxRx = 200000;
    bothNarrow.h239MaxRx = 500000;
    AIBC_Input withAudio = videoInput(0, 2000000);
    withAudio.audioActive = true;
    AIBC_Input presentation = videoInput(0, 2000000);
    presentation.videoActive = false;
    presentation.h239Active = true;
    presentation.h239MaxRx = 300000;
    // Worked cases: with audio active, 500000 minus 64000 leaves 436000 for video, and share 30 of
    // 1000000 gives 300000 video and 700000 presentation. Share 95 falls back to 50, and each
    // stream is capped at its own maximum while the total stays as asked. Requests below 96000 are
    // raised to it, but never above a call maximum. A request above the call maximum, or a
    // negative one, sends nothing and leaves the last request at -1.
    const Case cases[] = {
        {"floor of 96000", videoInput(0), 50000, 30, true, 96000, -1, 96000},
        {"video maximum", videoInput(0, 80000), 50000, 30, true, 80000, -1, 96000},
        {"call maximum equals", videoInput(300000), 300000, 30, true, 300000, -1, 300000},
        {"floor above call maximum", videoInput(90000), 50000, 30, true, 90000, -1, 90000},
        {"above call maximum", videoInput(500000), 600000, 30, false, 0, 0, -1},
        {"negative", videoInput(0), -1, 30, false, 0, 0, -1},
        {"audio share", withAudio, 500000, 30, true, 436000, -1, 500000},
        {"video 30 %", both, 1000000, 30, true, 300000, 700000, 1000000},
        {"video 50 %", both, 1000000, 95, true, 500000, 500000, 1000000},
        {"narrow maxima", bothNarrow, 1000000, 30, true, 200000, 500000, 1000000},
        {"presentation only", presentation, 500000, 30, true, -1, 300000, 500000},
    };
    for (const Case& c : cases) {
        now = 0;
        // A fresh controller per case keeps one case's last request and share from leaking into
        // the next.
        UniRef<Aibc> a(new Aibc(&repo, [this] { return now; }));
        Recorder r;
        a->setListener(&r);
        a->setVideoSharePercent(c.share);
        a->request(c.in, c.bitrate);
        const auto got = r.take();
        ASSERT_EQ(c.sent ? 1u : 0u, got.size()) << c.what;
        EXPECT_EQ(c.total, a->getLastRequest()) << c.what;
        if (!c.sent) continue;
        EXPECT_EQ(c.video, got[0].out.bitrateVideoRX) << c.what;
        EXPECT_EQ(c.h239, got[0].out.bitrateVideoH239RX) << c.what;
        EXPECT_EQ(c.bitrate, got[0].requested) << c.what;
        a->setListener(nullptr);
    }
}

TEST_F(AibcTest, VideoShareOutsideTenToNinetyBecomesFifty) {
    // Pairs of given and kept value: the bounds 10 and 90 are kept, and anything outside them
    // becomes 50.
    const std::pair<int, int> cases[] = {{95, 50}, {9, 50}, {10, 10}, {90, 90}, {-1, 50}, {30, 30}};
    for (auto [given, kept] : cases) {
        aibc->setVideoSharePercent(given);
        EXPECT_EQ(kept, aibc->getVideoSharePercent()) << given;
    }
}

TEST_F(AibcTest, RecoversAfterThirtySecondsThenRampsUpEveryFiveAndAHalf) {
    LogCapture log("AIBC");
    const AIBC_Input in = videoInput(0);
    // Sixty ticks 500 ms apart, the last one at exactly 29500.
    for (now = 0; now <= 29500; now += 500) aibc->rateControl(in);
    EXPECT_EQ(AIBC_Connections2::STATE_RECOVER, aibc->getState());  // 29500 is not past 29500
    now = 29501;
    aibc->rateControl(in);
    EXPECT_EQ(AIBC_Connections2::STATE_RAMP_UP, aibc->getState());
    EXPECT_TRUE(log.appender().contains("INFO |Changing status to: AIBC_CONNECTIONS2_STATE_RAMP_UP"));
    // Exactly 5500 ms after entering RAMP_UP is not yet enough for a step; the next millisecond
    // is.
    now += 5500;
    aibc->rateControl(in);
    EXPECT_TRUE(rec.take().empty());
    now += 1;
    aibc->rateControl(in);
    // No call maximum and no request yet: 384000, one 64000 step.
    auto got = rec.take();
    ASSERT_EQ(1u, got.size());
    // 448000 = 384000 + 64000. It is one step above the starting rate, and the starting rate
    // becomes the last good one.
    EXPECT_EQ(448000, got[0].requested);
    EXPECT_EQ(384000, aibc->getLastGood());
    now += 5501;
    aibc->rateControl(in);
    got = rec.take();
    ASSERT_EQ(1u, got.size());
    // The second step comes 5501 ms after the first, another 64000 up. The logged output is the
    // first request's, with -1 for the inactive presentation stream.
    EXPECT_EQ(512000, got[0].requested);
    EXPECT_TRUE(log.appender().contains("INFO |Sending bitrate change request AIBC_Output[bitrateVideoRX=448000, "
                                        "bitrateVideoH239RX=-1]"));
    EXPECT_TRUE(log.appender().contains("DEBUG|AIBC_Connections2::rateControl.drift=0 ,packetLossDrift=0.000000"));
}

TEST_F(AibcTest, RampUpStepsDependOnTheCurrentRate) {
    struct Case {
        int from;     // the previous input's call maximum: the current rate
        int callMax;  // of the input that ramps
        int expected; // -1: no request
    };
    // Steps are 32000 up to 256000, 64000 up to 768000 and 128000 above that: 256001 gives 320001
    // and 768001 gives 896001. A call maximum caps the step (270000), and a call maximum at or
    // below the current rate sends nothing.
    const Case cases[] = {
        {256000, 0, 288000},       {256001, 0, 320001},   {768000, 0, 832000},   {768001, 0, 896001},
        {256000, 270000, 270000}, {256000, 256000, -1}, {1000000, 900000, -1},
    };
    for (const Case& c : cases) {
        now = 0;
        UniRef<Aibc> a(new Aibc(&repo, [this] { return now; }));
        Recorder r;
        a->setListener(&r);
        // Runs twice, at 0 and at 29501, which is enough to reach RAMP_UP.
        for (now = 0; now <= 29501; now += 29501) a->rateControl(videoInput(c.from));
        ASSERT_EQ(AIBC_Connections2::STATE_RAMP_UP, a->getState());
        now = 29501 + 5501;
        a->rateControl(videoInput(c.callMax));
        const auto got = r.take();
        if (c.expected < 0) {
            EXPECT_TRUE(got.empty()) << c.from << " to " << c.callMax;
        } else {
            ASSERT_EQ(1u, got.size()) << c.from;
            EXPECT_EQ(c.expected, got[0].requested) << c.from;
            EXPECT_EQ(c.expected, got[0].out.bitrateVideoRX) << c.from;
        }
        // The rate before the step stays the last good one, whether or not a step was sent.
        EXPECT_EQ(c.from, a->getLastGood());
        a->setListener(nullptr);
    }
}

TEST_F(AibcTest, LossDriftDropsTheBitrate) {
    struct Case {
        double loss;
        int requested;  // -1: none
        int recoverTime;
        const char* line;
    };
    // Loss of exactly 3 % changes nothing. Above 3 and up to 10 %, the drop is logged against the
    // last known good rate, with 60 s to recover. Above 10 % it drops to 350000, 0.7 of the 500000
    // being received, with 30 s to recover.
    const Case cases[] = {
        {3.0, -1, 30000, nullptr},
        {10.0, 800000, 60000, "Dropping bitrate to 90% of last known good [800000]. packetLossDrift = 10.000000 > 3"},
        {10.5, 350000, 30000, "AIBC_Connections2. Dropping bitrate. packetLossDrift=10.500000 > 10"},
    };
    for (const Case& c : cases) {
        LogCapture log("AIBC");
        now = 0;
        UniRef<Aibc> a(new Aibc(&repo, [this] { return now; }));
        Recorder r;
        a->setListener(&r);
        now = 0;
        a->rateControl(videoInput(1000000, 4000000, 500000, 0));
        // The loss window has forgotten the first sample; the floor keeps 0.
        now = 5000;
        a->rateControl(videoInput(1000000, 4000000, 500000, c.loss));
        const auto got = r.take();
        EXPECT_EQ(c.recoverTime, a->getRecoverTime()) << c.loss;
        if (c.requested < 0) {
            EXPECT_TRUE(got.empty()) << c.loss;
        } else {
            ASSERT_EQ(1u, got.size()) << c.loss;
            EXPECT_EQ(c.requested, got[0].requested) << c.loss;
            EXPECT_TRUE(log.appender().contains(std::string("INFO |") + c.line)) << c.loss;
            EXPECT_EQ(AIBC_Connections2::STATE_RECOVER, a->getState());
        }
        a->setListener(nullptr);
    }
}

TEST_F(AibcTest, LossDriftAfterRampUpDropsToNinetyPercentOfLastGood) {
    reachRampUp(videoInput(0));
    now += 5501;
    aibc->rateControl(videoInput(0));
    // After one step the last good rate is the 384000 start.
    ASSERT_EQ(384000, aibc->getLastGood());
    rec.take();
    now += 5000;
    aibc->rateControl(videoInput(0, 4000000, 500000, 5));
    const auto got = rec.take();
    ASSERT_EQ(1u, got.size());
    // 345600 = 0.9 × 384000: a loss of 5 % after ramp-up drops to 90 % of the last good rate.
    EXPECT_EQ(345600, got[0].requested);
}

TEST_F(AibcTest, DelayDriftInRampUp) {
    for (int extra : {50, 51}) {
        now = 0;
        UniRef<Aibc> a(new Aibc(&repo, [this] { return now; }));
        // Replacing the fixture's controller makes frame() and reachRampUp act on this one.
        aibc = a;
        aibc->setListener(&rec);
        reachRampUp(videoInput(0));
        now = 29501 + 5501;
        aibc->rateControl(videoInput(0));  // ramps: last good 384000
        rec.take();
        uint32_t media = 40000;
        // Sixty frames 33 ms apart set the baseline: about 2 s at a steady 20 ms transit.
        for (int i = 0; i < 60; ++i, media += 33) frame(media, 20);  // two seconds of calm
        // Then about 3 s with transit raised by extra. A drift of 50 ms is tolerated; 51 drops to
        // the last good 384000 with 60 s to recover.
        for (int i = 0; i < 90; ++i, media += 33) frame(media, 20 + extra);
        const auto got = rec.take();
        if (extra == 50) {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(50, aibc->getDrift());
            EXPECT_EQ(AIBC_Connections2::STATE_RAMP_UP, aibc->getState());
        } else {
            ASSERT_EQ(1u, got.size());
            EXPECT_EQ(384000, got[0].requested);
            EXPECT_EQ(60000, aibc->getRecoverTime());
            EXPECT_EQ(AIBC_Connections2::STATE_RECOVER, aibc->getState());
        }
        aibc->setListener(nullptr);
    }
}

TEST_F(AibcTest, DelayDriftInRecoverAndTheFirstSecondOfHistory) {
    LogCapture log("AIBC");
    now = 0;
    // Call maximum 2000000, with 1000000 being received.
    aibc->rateControl(videoInput(2000000, 4000000, 1000000));
    // Delay grows fast from the first frame: the first second yields nothing.
    // The history starts with the second frame, at 1083 ms.
    uint32_t media = 1000, transit = 20;
    // Transit grows 30 ms per 33 ms frame, and every frame arriving before 2080 ms must leave the
    // drift at 0.
    for (; media + transit < 2080; media += 33, transit += 30) {
        frame(media, transit);
        ASSERT_EQ(0, aibc->getDrift()) << now;
    }
    // Keeps feeding frames until the first request, at most up to a media time of 4000 ms.
    for (; rec.requests.empty() && media < 4000; media += 33, transit += 30) frame(media, transit);
    const auto got = rec.take();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(700000, got[0].requested);  // 0.7 x the largest receive rate
    EXPECT_GT(aibc->getDrift(), 300);
    EXPECT_EQ(30000, aibc->getRecoverTime());
    EXPECT_TRUE(log.appender().contains("INFO |Dropping bitrate to 700000. drift = "));
    // The floor started again with the decrease.
    frame(media, transit + 500);
    EXPECT_EQ(0, aibc->getDrift());
}

TEST_F(AibcTest, PresentationPacketsCountOnlyWhenVideoIsInactive) {
    // The same H.239 packets are fed twice. With video active they must not count (drift 0); with
    // only presentation active, the 100 ms transit step shows as drift 100.
    AIBC_Input presentation = videoInput(2000000);
    presentation.videoActive = false;
    presentation.h239Active = true;
    for (int round = 0; round < 2; ++round) {
        now = 0;
        UniRef<Aibc> a(new Aibc(&repo, [this] { return now; }));
        aibc = a;
        now = 0;
        aibc->rateControl(round == 0 ? videoInput(2000000) : presentation);
        uint32_t media = 1000;
        for (int i = 0; i < 60; ++i, media += 33) frame(media, 20, TlcMedium::VIDEO_H239);
        for (int i = 0; i < 60; ++i, media += 33) frame(media, 120, TlcMedium::VIDEO_H239);
        EXPECT_EQ(round == 0 ? 0 : 100, aibc->getDrift()) << round;
        // An audio packet with a large transit leaves the drift alone in both rounds.
        frame(media, 500, TlcMedium::AUDIO);
        EXPECT_EQ(round == 0 ? 0 : 100, aibc->getDrift()) << round;
    }
}

TEST_F(AibcTest, DriftGoesToTheMeasurementRepository) {
    TempDir dir;
    // A last-value measure named rateControl.drift, which the repository writes to aibc.csv in a
    // temporary directory.
    UniRef<Measure> drift(new Measure("rateControl.drift", Measure::LAST_VALUE));
    UniVector ms;
    ms.addElement(drift.get());
    ASSERT_TRUE(repo.addTarget("aibc", ms, (dir / "aibc.csv").c_str(), 100));
    repo.setEnabled(true);
    uint32_t media = 1000;
    for (int i = 0; i < 60; ++i, media += 33) frame(media, 20);
    for (int i = 0; i < 61; ++i, media += 33) frame(media, 120);
    EXPECT_EQ(100, aibc->getDrift());
    // Polled with waitFor rather than checked once.
    EXPECT_TRUE(waitFor([&] { return drift->getValue() == 100; }));
    repo.removeTarget("aibc");
}

// ffmpeg sends two seconds of H.264 to a session on loopback; the packets are
// replayed on the test's clock, looped to cover two minutes, through a delay
// that grows for a few seconds and then drains.
TEST_F(AibcTest, RealStreamThroughGrowingDelayFallsThenRecovers) {
    // Needs ffmpeg on the path to produce the stream.
    if (runShell("command -v ffmpeg").find("ffmpeg") == std::string::npos) GTEST_SKIP() << "ffmpeg is not installed";
    struct Rec : RtpSessionListener {
        // Only sequence number, time stamp and marker are kept; the packet itself is not stored.
        void onRtpReceived(RtpSession*, PacketRtp* p, uint32_t) override {
            std::lock_guard<std::mutex> g(m);
            pkts.push_back({p->sequenceNumber, p->timestamp, p->marker});
        }
        void onRtcpReceived(RtpSession*, PacketRtcp*, uint32_t) override {}
        size_t count() {
            std::lock_guard<std::mutex> g(m);
            return pkts.size();
        }
        struct P {
            uint16_t seq;
            uint32_t ts;
            bool marker;
        };
        std::mutex m;
        std::vector<P> pkts;
    } received;
    // Sixty-four ports are reserved, the range in which the endpoint below opens its session.
    const int first = vorlix_test::reservePorts(64);
    UniRef<RtpEndpointDSocket> ep(new RtpEndpointDSocket(peers::kLoop, first, first + 63, 0, 1, 2, peers::kLoop));
    UniRef<RtpSession> s(ep->openSession("VIDEO"));
    ASSERT_TRUE(s);
    s->setListener(&received);
    // Payload type 96 at 90 kHz, so time stamps divide by 90 into milliseconds.
    s->setInputClockRate(96, 90000);
    const int port = peers::localPort(s.get(), RtpSession::PROTO_RTP);
    // -re sends in real time: 2 s of a 352x288 test pattern at 30 frames per second and 600
    // kbit/s. timeout ends ffmpeg after 20 s.
    runShell("timeout 20 ffmpeg -nostdin -loglevel error -re -f lavfi -i testsrc=size=352x288:rate=30 -t 2 "
             "-c:v libx264 -pix_fmt yuv420p -b:v 600k -f rtp rtp://127.0.0.1:" +
             std::to_string(port) + " >/dev/null 2>&1");
    ASSERT_TRUE(waitFor([&] { return received.count() >= 60; }, 5000)) << received.count();
    // Shut down first so no callback adds to pkts while it is copied without the lock.
    s->shutdown();
    const auto clip = received.pkts;
    // Did the stream carry frames of several packets, and markers?
    int markers = 0;
    for (const auto& p : clip) markers += p.marker;
    ASSERT_GT(markers, 30);
    ASSERT_GT(clip.size(), static_cast<size_t>(markers));

    const uint32_t ts0 = clip.front().ts;
    // One clip's span plus 3000 ticks, about one frame at 30 fps. Each loop's first frame thus
    // follows the last one of the previous loop.
    const uint32_t clipTicks = clip.back().ts - ts0 + 3000;
    // A queue builds up from 45 s to 49 s, then drains at twice the rate.
    auto delay = [](uint32_t mediaMs) -> uint32_t {
        if (mediaMs < 45000) return 10;
        // Rises 1 ms per 5 ms of media time, reaching 810 ms at 49 s.
        if (mediaMs < 49000) return 10 + (mediaMs - 45000) / 5;
        // Falls 1 ms per 2 ms, back to 10 ms at 50.6 s.
        if (mediaMs < 50600) return 810 - (mediaMs - 49000) / 2;
        return 10;
    };
    // The input claims 600000 being received, the basis for the drop to 0.7.
    AIBC_Input in = videoInput(0, 4000000, 600000);
    uint32_t nextInput = 0;
    std::vector<int> requested;
    std::vector<uint32_t> when;
    for (uint32_t loop = 0; now < 125000; ++loop) {
        for (const auto& p : clip) {
            uint8_t buf[64] = {};
            PacketRtp pkt(buf, sizeof buf);
            pkt.marker = p.marker;
            // Sequence numbers and time stamps continue across loops; the sequence number wraps at
            // 16 bits.
            pkt.sequenceNumber = static_cast<uint16_t>(p.seq + loop * clip.size());
            pkt.timestamp = p.ts - ts0 + loop * clipTicks;
            const uint32_t media = pkt.timestamp / 90;
            now = media + delay(media);
            // rateControl runs once for each full second of test clock that has passed before this
            // packet arrives.
            while (now >= nextInput) {
                aibc->rateControl(in);
                nextInput += 1000;
            }
            aibc->onRtpPacket(TlcMedium::VIDEO, s.get(), &pkt, now);
            for (const auto& r : rec.take()) {
                requested.push_back(r.requested);
                when.push_back(r.at);
            }
        }
    }
    // Up in steps from 35 s, down to the last good rate when the delay
    // grows, further down to 70 % of what arrived, then up again once the
    // recovery time has passed in calm.
    std::string trace;
    for (size_t i = 0; i < requested.size(); ++i) trace += std::to_string(when[i]) + ":" + std::to_string(requested[i]) + " ";
    SCOPED_TRACE(trace);
    ASSERT_GE(requested.size(), 5u);
    // The first ramp-up step, 384000 + 64000.
    EXPECT_EQ(448000, requested[0]);
    size_t fall = 0;
    while (fall + 1 < requested.size() && requested[fall + 1] > requested[fall]) ++fall;
    ASSERT_LT(fall + 2, requested.size());
    // The first drop is 64000 below the top request, or 128000 when the top is above 768000.
    EXPECT_EQ(requested[fall], requested[fall + 1] + (requested[fall] >= 768001 ? 128000 : 64000));
    EXPECT_GE(when[fall + 1], 45000u);
    EXPECT_EQ(420000, requested[fall + 2]);  // 0.7 x 600000
    EXPECT_LT(when[fall + 2], 50000u);
    ASSERT_GT(requested.size(), fall + 3);
    EXPECT_GT(requested.back(), 420000);
    // The climb resumes only after more than 29500 ms of calm following the drop to 70 %.
    EXPECT_GT(when[fall + 3], when[fall + 2] + 29500);
    EXPECT_EQ(AIBC_Connections2::STATE_RAMP_UP, aibc->getState());
}

// Two calls on loopback; the receiving call's controller sees the video
// packets through its medium while their time stamps fall behind more and
// more, and the call asks its peer for less over the signalling.
TEST(AibcCall, GrowingDelayOnALiveCallAsksThePeerForLess) {
    using namespace tlctest;
    // Counts the monitor inputs that report video arriving, so the delay starts growing only once
    // the controller sees traffic.
    struct Counting : AIBC_Connections2 {
        Counting() : AIBC_Connections2("live") {}
        void rateControl(const AIBC_Input& in) override {
            if (in.videoActive && in.callCurRx > 0) ++receiving;
            AIBC_Connections2::rateControl(in);
        }
        std::atomic<int> receiving{0};
    };
    MediaCalls f;
    TestCall* ca = f.make();
    TestCall* cb = f.make();
    ASSERT_TRUE(ca && cb);
    UniRef<Counting> aibc(new Counting());
    // The controller sits on the receiving call.
    cb->setBitrateController(aibc.get());
    TestMedium* a = MediaCalls::medium(ca, TlcMedium::VIDEO);
    TestMedium* b = MediaCalls::medium(cb, TlcMedium::VIDEO);
    // a only sends and b only receives.
    ASSERT_TRUE(connectMedia(a, b, TLC_MEDIUM_DIR_TX, TLC_MEDIUM_DIR_RX));

    // One packet per 10 ms frame; once the monitor has reported video
    // arriving, the time stamps fall behind by half a millisecond per ms.
    const auto t0 = std::chrono::steady_clock::now();
    long growFrom = -1;
    uint16_t sn = 1;
    bool asked = false;
    while (!asked && msSince(t0) < 15000) {
        const long t = msSince(t0);
        if (growFrom < 0 && aibc->receiving.load() > 0) growFrom = t;
        // Once video is seen, time stamps lag by half a millisecond per elapsed millisecond.
        const long behind = growFrom < 0 ? 0 : (t - growFrom) / 2;
        auto pkt = sampleRtp(sn++, static_cast<uint32_t>((t + 100000 - behind) * 90), a->getSession()->getLocalSsrc(),
                             96, 40, 0x11);
        pkt[1] |= 0x80;  // marker: every packet ends its frame
        a->sendRtpPacket(pkt.data(), static_cast<int>(pkt.size()), 96);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The call's request to its peer shows up as an action starting with "bitrate:".
        for (const std::string& act : b->actions.all()) asked = asked || act.rfind("bitrate:", 0) == 0;
    }
    ASSERT_GE(growFrom, 0) << "the monitor never reported video arriving";
    ASSERT_TRUE(asked) << "drift " << aibc->getDrift();
    // 70 % of a few kbit/s received is below the floor of 96000, all of it video.
    EXPECT_TRUE(hasEvent(b->actions, "bitrate:96000"));
    EXPECT_EQ(96000, aibc->getLastRequest());
    EXPECT_EQ(AIBC_Connections2::STATE_RECOVER, aibc->getState());
    // Detached before the calls are torn down.
    cb->setBitrateController(nullptr);
}

}  // namespace
