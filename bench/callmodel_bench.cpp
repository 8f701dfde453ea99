// The bitrate controller sees every received video packet: a packet inside
// a frame (one lock, a few compares) and a packet that starts a frame (two
// window updates and the drift) are put beside a bare lock of the same
// mutex kind. A screen-zone request of 20 lines is put beside splitting the
// same text into lines, the floor of any line protocol.
#include <benchmark/benchmark.h>

#include <string>

#include "base/measure/MeasureRepo.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "rtp/PacketRtp.h"
#include "telephony/zones/AIBC_Connections2.h"
#include "telephony/call/TlcMedium.h"
#include "telephony/zones/ZEZAHandler.h"

namespace {

void BM_BareLock(benchmark::State& state) {
    UniMutex m;
    int x = 0;
    for (auto _ : state) {
        UniMutexLock lock(m);
        benchmark::DoNotOptimize(++x);
    }
}
BENCHMARK(BM_BareLock);

// packetsPerFrame 1: every packet starts a frame.
void BM_AibcOnRtpPacket(benchmark::State& state) {
    const int perFrame = static_cast<int>(state.range(0));
    MeasureRepo repo;  // disabled: samples are dropped as in a normal run
    uint32_t now = 0;
    UniRef<AIBC_Connections2> aibc(new AIBC_Connections2("bench", &repo, [&now] { return now; }));
    uint8_t buf[64] = {};
    PacketRtp p(buf, sizeof buf);
    uint16_t seq = 0;
    uint32_t ts = 0;
    int inFrame = 0;
    for (auto _ : state) {
        p.sequenceNumber = seq++;
        p.marker = ++inFrame == perFrame;
        p.timestamp = ts;
        if (p.marker) {
            inFrame = 0;
            ts += 3000;
            now += 33;
        }
        benchmark::DoNotOptimize(aibc->onRtpPacket(TlcMedium::VIDEO, nullptr, &p, now));
    }
}
BENCHMARK(BM_AibcOnRtpPacket)->Arg(1)->Arg(8);

std::string zezaRequest() {
    std::string r;
    for (int i = 0; i < 16; ++i)
        r += "ScreenZone: " + std::to_string(i) + ", 0.1, 0.2, 0.3, 0.4, " + std::to_string(i % 10) +
             ", \"Zone, number " + std::to_string(i) + "\"\r\n";
    r += "ScreenZone: 3, OFF\r\nScreenZone: *, ON\r\nOpenLink: https://example.test/zones\r\nScreenZone: 99, DELETE\r\n";
    return r;
}

void BM_ZezaSplitLines(benchmark::State& state) {
    const std::string request = zezaRequest();
    for (auto _ : state) {
        std::string out = "Version: 1.0\r\n";
        size_t i = 0;
        while (i < request.size()) {
            size_t e = request.find_first_of("\r\n", i);
            if (e == std::string::npos) e = request.size();
            if (e > i) out += request.substr(i, e - i).substr(0, 4) + "\r\n";
            i = e + 1;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ZezaSplitLines);

void BM_ZezaHandleRequest(benchmark::State& state) {
    const std::string request = zezaRequest();
    UniRef<ZEZAHandler> h(new ZEZAHandler());
    for (auto _ : state) benchmark::DoNotOptimize(h->handleRequest(request));
}
BENCHMARK(BM_ZezaHandleRequest);

}  // namespace
