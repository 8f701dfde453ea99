// Offer/answer per second: a local offer of four media filled from their
// capabilities, and that offer applied to a call as a remote offer, beside
// parsing and writing the same text alone, so the share of the offer/answer
// logic shows in one run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "sdp/tests/support/SdpCalls.h"

namespace {

using namespace sdptest;

struct Setup {
    Setup() : calls(std::make_unique<SdpCalls>()) {
        a = calls->make(TlcMedium::POLICY_ENABLED);
        b = calls->make(TlcMedium::POLICY_ENABLED);
        for (SdpCall* call : {a, b}) {
            giveDefaultCapabilities(call->medium(TlcMedium::AUDIO), call->medium(TlcMedium::VIDEO));
            UniRef<CapSet> slides(new CapSet());
            slides->add(capability(CAPCLASS_H264, 97).get());
            call->medium(TlcMedium::VIDEO_H239)->setInputCapSet(slides.get());
            UniRef<CapSet> fecc(new CapSet());
            fecc->add(capability(CAPCLASS_H224, 100).get());
            call->medium(TlcMedium::H224)->setInputCapSet(fecc.get());
        }
        UniRef<SDPDescSession> d = sessionLines();
        a->run([&] { a->fillLocalSDP(d.get(), a->nextLocalFlags(true)); });
        offer = d->toString().c_str();
    }
    std::unique_ptr<SdpCalls> calls;
    SdpCall* a = nullptr;
    SdpCall* b = nullptr;
    std::string offer;
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_FillLocalOfferFourMedia(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        UniRef<SDPDescSession> d = sessionLines();
        s.a->fillLocalSDP(d.get(), SDPDESC_LOCAL | SDPDESC_OFFER | SDPDESC_UPDATE);
        benchmark::DoNotOptimize(d.get());
    }
}
BENCHMARK(BM_FillLocalOfferFourMedia)->Unit(benchmark::kMicrosecond);

void BM_ProcessRemoteOfferFourMedia(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        UniRef<SDPDescSession> d(new SDPDescSession(s.offer.c_str()));
        d->processRemoteDescription(s.b, SDPDESC_REMOTE | SDPDESC_OFFER | SDPDESC_UPDATE);
        benchmark::DoNotOptimize(d.get());
    }
}
BENCHMARK(BM_ProcessRemoteOfferFourMedia)->Unit(benchmark::kMicrosecond);

// The same text parsed and written back, without offer/answer.
void BM_ParseAndWriteSameOffer(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        UniRef<SDPDescSession> d(new SDPDescSession(s.offer.c_str()));
        benchmark::DoNotOptimize(d->toString());
    }
}
BENCHMARK(BM_ParseAndWriteSameOffer)->Unit(benchmark::kMicrosecond);

}  // namespace
