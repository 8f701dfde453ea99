// The telephone-event check runs for every outgoing audio packet: with
// nothing queued it should cost about a function call. H.224 HDLC receive
// is put beside the bare HDLC reader that it wraps.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/streams/BitReader.h"
#include "base/containers/FifoBuffer.h"
#include "base/streams/FifoStream.h"
#include "base/streams/HdlcReader.h"
#include "rtp/PacketRtp.h"
#include "telephony/h224/H224Handler.h"
#include "telephony/call/RFC2833Handler.h"

namespace {

// Baseline for BM_FillPacketIdle: noinline keeps a real call. DoNotOptimize keeps the buffer in
// use, and the function always returns 0.
__attribute__((noinline)) int emptyCall(uint8_t* buffer, int length) {
    benchmark::DoNotOptimize(buffer);
    return length & 0;
}

void BM_EmptyCall(benchmark::State& state) {
    // The same 172-byte buffer as BM_FillPacketIdle, so the two compare call for call.
    uint8_t buf[172] = {};
    for (auto _ : state) benchmark::DoNotOptimize(emptyCall(buf, sizeof buf));
}
BENCHMARK(BM_EmptyCall);

void BM_FillPacketIdle(benchmark::State& state) {
    // Nothing is ever queued on this handler, so fillPacket takes its idle path on every
    // iteration.
    RFC2833Handler h(nullptr);
    uint8_t buf[172] = {};
    for (auto _ : state) benchmark::DoNotOptimize(h.fillPacket(buf, sizeof buf));
}
BENCHMARK(BM_FillPacketIdle);

struct Quiet : H224Listener {
    void onH281Message(const H281Message&) override {}
    void onClientList(int) override {}
    void onClientListRequest() override {}
};

// An HDLC payload carrying a camera command padded to a typical size.
std::vector<uint8_t> hdlcPayload() {
    H224Handler tx(nullptr, true);
    std::vector<uint8_t> data(200, 0x55);
    data[0] = 0x01;
    uint8_t buf[400];
    PacketRtp p(buf, sizeof buf);
    tx.send(H224ClientID(0x01), 8000, 100, data.data(), int(data.size()), p);
    // Drops the 12-byte fixed RTP header and keeps the rest of the packet up to p.length, the HDLC
    // data that receive expects.
    return std::vector<uint8_t>(buf + 12, buf + p.length);
}

void BM_H224HdlcReceive(benchmark::State& state) {
    const auto payload = hdlcPayload();
    Quiet quiet;
    // Quiet ignores every callback, so the timing covers only HDLC decoding inside receive.
    H224Handler rx(&quiet, true);
    for (auto _ : state) benchmark::DoNotOptimize(rx.receive(payload.data(), int(payload.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
}
BENCHMARK(BM_H224HdlcReceive);

void BM_BareHdlcReader(benchmark::State& state) {
    const auto payload = hdlcPayload();
    // Data flows fifo → byte reader → bit reader → HDLC reader. Each iteration refills the fifo
    // with one payload and drains it to END_OF_FILE.
    FifoBufferST fifo(4096);
    auto* src = new ReaderWrapFifoBuffer(&fifo);
    auto* bits = new BitReaderWrap(src);
    auto* hdlc = new ReaderHDLC(bits);
    uint8_t frame[2048];
    for (auto _ : state) {
        fifo.write(payload.data(), int(payload.size()));
        int n = 0;
        for (int b; (b = hdlc->readByte()) != Reader::END_OF_FILE;)
            if (b >= 0 && n < int(sizeof frame)) frame[n++] = static_cast<uint8_t>(b);
        benchmark::DoNotOptimize(frame);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(payload.size()));
    // Released in the reverse order of construction, outermost reader first.
    hdlc->release();
    bits->release();
    src->release();
}
BENCHMARK(BM_BareHdlcReader);

}  // namespace
