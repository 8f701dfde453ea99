// A received RTP packet goes from the session through the medium to its
// listener and to the call's bitrate controller. That dispatch is put beside
// a direct virtual call of the same listener. The second benchmark runs one
// monitor tick of a call with four media (statistics and the controller's
// input).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <atomic>

#include "base/tests/support/Wait.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtpSession.h"
#include "rtp/tests/support/RtpSamples.h"
#include "telephony/tests/support/TestMedia.h"

namespace {

using namespace tlctest;

class NoopListener : public TlcMediumListener {
public:
    void onRtpPacket(RtpSession*, Packet*, uint32_t) override { benchmark::ClobberMemory(); }
};

class CountingAibc : public AIBC_Abstract {
public:
    CountingAibc() : AIBC_Abstract("bench") {}
    std::atomic<int> inputs{0};
    void rateControl(const AIBC_Input&) override { ++inputs; }
    int onRtpPacket(int, RtpSession*, PacketRtp*, uint32_t) override { return 0; }
};

struct Setup {
    Setup() {
        TlcEpConfig config = testConfig(2);
        config.rtpPortMin = 52000;
        config.rtpPortMax = 52400;
        ep.setListener(&el);
        ep.initialize(0, config);
        el.onCall = [this](TlcCall* c) {
            giveTestMedia(c);
            c->setBitrateController(aibc.get());
        };
        ep.makeCall("bob@127.0.0.1");
        el.calls.waitFor(1);
        call = static_cast<TestCall*>(el.calls.all()[0]);
        waitFor([&] { return call->getState() == TlcCall::CALLSTATE_DIALTONE; });
    }
    ~Setup() {
        call->drop(TlcCall::CALLSTATEMODE_DISCONNECTED_LOCAL);
        ep.uninitialize();
        el.releaseCalls();
    }
    UniRef<CountingAibc> aibc{new CountingAibc()};
    TestEndpoint ep;
    RecordingEndpointListener el;
    TestCall* call = nullptr;
};

void BM_MediumRtpDispatch(benchmark::State& state) {
    Setup s;
    UniRef<TlcMedium> m = s.call->getMedium(TlcMedium::VIDEO);
    NoopListener l;
    m->setListener(&l);
    m->setDirection(TLC_MEDIUM_DIR_RXTX);
    auto bytes = sampleRtp(1, 3000, 1234, 96, 1000, 0x22);
    PacketRtp p(bytes.data(), static_cast<int>(bytes.size()));
    p.parseHeader();
    for (auto _ : state) m->onRtpReceived(m->getSession().get(), &p, 1);
    m->setListener(nullptr);
}
BENCHMARK(BM_MediumRtpDispatch);

void BM_DirectListenerCall(benchmark::State& state) {
    NoopListener l;
    TlcMediumListener* listener = &l;
    benchmark::DoNotOptimize(listener);
    auto bytes = sampleRtp(1, 3000, 1234, 96, 1000, 0x22);
    PacketRtp p(bytes.data(), static_cast<int>(bytes.size()));
    for (auto _ : state) listener->onRtpPacket(nullptr, &p, 1);
}
BENCHMARK(BM_DirectListenerCall);

void BM_MonitorTickFourMedia(benchmark::State& state) {
    Setup s;
    for (auto _ : state) {
        const int before = s.aibc->inputs.load();
        // Ticks closer than 500 ms are skipped: wait out the gap unmeasured.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(510));
        state.ResumeTiming();
        s.call->postCommand(TlcCall_monitorTimer);
        while (s.aibc->inputs.load() == before) std::this_thread::yield();
    }
}
BENCHMARK(BM_MonitorTickFourMedia)->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace
