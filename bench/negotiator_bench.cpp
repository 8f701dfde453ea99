// Negotiation cost per offer and answer: choosing the output against a
// remote description of 20 capabilities (first pair of the ladder, and a
// walk down most of it), and building the local descriptors. Nothing
// outside does this work; the figures are kept for later comparison.
#include <benchmark/benchmark.h>

#include "telephony/capabilities/Negotiator.h"
#include "telephony/call/TlcEndpoint.h"

namespace {

constexpr int32_t kFormats = 0x12;  // QCIF and CIF

// 13 audio, 5 video and 2 user-input capabilities, as a SIP peer offers them.
UniRef<CapDescriptors> remoteOf20() {
    const int32_t rx = CAPCLASS_G7221C | CAPCLASS_G7221 | CAPCLASS_G722 | CAPCLASS_G711U | CAPCLASS_G711A |
                       CAPCLASS_G729 | CAPCLASS_G7231 | CAPCLASS_H264 | CAPCLASS_H263 | CAPCLASS_H261 |
                       CAPCLASS_UI_RFC2833 | CAPCLASS_UI_DTMF;
    Negotiator peer(1, TLC_PROTOCOL_SIP, 5120, 5120, rx, rx, 0x4, kFormats, kFormats);
    return peer.createLocalCapDescriptors();
}

void negotiate(benchmark::State& state, int32_t tx) {
    UniRef<CapDescriptors> remote = remoteOf20();
    Negotiator n(1, TLC_PROTOCOL_SIP, 5120, 5120, tx, tx, 0x4, kFormats, kFormats);
    for (auto _ : state) {
        Capability* audio = nullptr;
        Capability* video = nullptr;
        bool ok = n.negotiateOutput(remote.get(), &audio, &video, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(video);
    }
}

void BM_NegotiateOutput_FirstPair(benchmark::State& state) {
    negotiate(state, CAPCLASS_H264 | CAPCLASS_G7221C | CAPCLASS_G711U);
}

// Only H.261 and G.723.1 in common: most of the ladder is walked.
void BM_NegotiateOutput_LongLadder(benchmark::State& state) {
    negotiate(state, CAPCLASS_H261 | CAPCLASS_G7231 | CAPCLASS_OPUS | CAPCLASS_AMR);
}

void BM_CreateLocalCapDescriptors(benchmark::State& state) {
    Negotiator n(1, TLC_PROTOCOL_SIP, 5120, 5120, 0x7FFFFFFF, 0x7FFFFFFF, 0x4, kFormats, kFormats);
    n.setH239ReceiveParameters(CAPCLASS_H264 | CAPCLASS_H263, kFormats);
    for (auto _ : state) {
        UniRef<CapDescriptors> local = n.createLocalCapDescriptors();
        benchmark::DoNotOptimize(local.get());
    }
}

}  // namespace

BENCHMARK(BM_NegotiateOutput_FirstPair);
BENCHMARK(BM_NegotiateOutput_LongLadder);
BENCHMARK(BM_CreateLocalCapDescriptors);
