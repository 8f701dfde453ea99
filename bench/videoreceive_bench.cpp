// Frame assembly of received video: 1080p H.264 frames of 60 RTP packets
// of 1200 bytes through the video handler's receive path (sequence check,
// the current-frame queue, the move through the decoder buffer into the
// decoder queue), beside copying the same packets straight into a packet
// queue. Packets per second; a 1080p call at 4 Mbit/s brings about 420.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/containers/FifoPacketsQ.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/video/VideoDecoder.h"
#include "rtp/PacketRtp.h"
#include "rtp/PacketsQRTP.h"

namespace {

constexpr int kPacketsPerFrame = 60;
constexpr int kPayload = 1200;
constexpr uint32_t kTicksPerFrame = 3000;  // 30 fps at 90 kHz

// One frame's packets; the caller renumbers them.
struct Frame {
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<PacketRtp> packets;
    Frame() {
        bytes.assign(kPacketsPerFrame, std::vector<uint8_t>(PacketRtp::HEADER_SIZE + kPayload, 0x5A));
        for (auto& b : bytes) packets.emplace_back(b.data(), int(b.size()));
    }
    void stamp(uint16_t& seq, uint32_t ts) {
        for (int i = 0; i < kPacketsPerFrame; ++i) {
            PacketRtp& p = packets[size_t(i)];
            p.payloadType = 96;
            p.sequenceNumber = seq++;
            p.timestamp = ts;
            p.ssrc = 0x1234;
            p.marker = i == kPacketsPerFrame - 1;
            p.writeHeader();
            p.parse();
        }
    }
};

void BM_HandlerFrameAssembly(benchmark::State& state) {
    // A handler without a medium: no call, no session, only its queues.
    UniRef<MediumHandlerV> handler(new MediumHandlerV(nullptr));
    handler->getDecoder()->stopThread();
    UniRef<PacketsQRTP> decoderQueue = handler->getDecoderQueue();
    Frame f;
    uint16_t seq = 1;
    uint32_t ts = 0;
    for (auto _ : state) {
        f.stamp(seq, ts += kTicksPerFrame);
        for (PacketRtp& p : f.packets) handler->onRtpPacket(nullptr, &p, 0);
        state.PauseTiming();
        decoderQueue->clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPacketsPerFrame);
}
BENCHMARK(BM_HandlerFrameAssembly);

void BM_PlainCopyIntoQueue(benchmark::State& state) {
    FifoPacketsQ queue(MediumHandlerV::kDecoderQueuePackets, MediumHandlerV::kDecoderQueueBytes, true);
    Frame f;
    uint16_t seq = 1;
    uint32_t ts = 0;
    for (auto _ : state) {
        f.stamp(seq, ts += kTicksPerFrame);
        for (PacketRtp& p : f.packets) benchmark::DoNotOptimize(queue.push(p.buffer, p.length));
        state.PauseTiming();
        queue.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPacketsPerFrame);
}
BENCHMARK(BM_PlainCopyIntoQueue);

}  // namespace
