// Call recording. Each recorded RTP packet becomes one ZID record (a 24-byte
// header, then the packet) written through the recording's writer over an
// appending file, as the medium handlers do per packet; beside it the same
// bytes go out through plain buffered stdio writes (fwrite of the header
// and of the packet). Sizes: a G.711 packet (172 bytes) and a full video
// packet (1200 bytes). The files are started afresh every 16384 records so
// that a long run does not fill the disk.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/streams/FileStream.h"
#include "base/core/UniRef.h"
#include "codec/zid/PacketZIDWriterV3.h"
#include "codec/zid/ZIDFormat.h"
#include "rtp/RtpBytes.h"

namespace {

constexpr int kRecordsPerFile = 16384;

// A private folder, removed again when the program ends.
struct BenchFolder {
    BenchFolder() {
        char tmpl[] = "/tmp/vorlix_bench_rec_XXXXXX";
        const char* d = mkdtemp(tmpl);
        path = d ? d : "";
    }
    ~BenchFolder() {
        if (!path.empty()) rmdir(path.c_str());
    }
    std::string path;
};

std::string benchFile() {
    static BenchFolder folder;
    return folder.path + "/stream.zid";
}

std::vector<uint8_t> rtpPacket(int size) {
    std::vector<uint8_t> p(static_cast<size_t>(size), 0x5A);
    p[0] = 0x80;
    p[1] = 0x80 | 96;
    return p;
}

void BM_ZIDWriterPerPacket(benchmark::State& state) {
    const auto packet = rtpPacket(static_cast<int>(state.range(0)));
    const std::string path = benchFile();
    auto open = [&] {
        std::remove(path.c_str());
        UniRef<WriterFile> file(new WriterFile(path.c_str(), WriterFile::MODE_APPEND));
        return UniRef<PacketZIDWriterV3>(new PacketZIDWriterV3(file.get(), ZIDFormat::TAG_VORL));
    };
    auto writer = open();
    uint32_t ts = 0;
    int n = 0;
    for (auto _ : state) {
        if (++n == kRecordsPerFile) {
            state.PauseTiming();
            writer = nullptr;
            writer = open();
            n = 0;
            state.ResumeTiming();
        }
        int w = writer->writePacket(packet.data(), static_cast<int>(packet.size()), ZIDFormat::H264, ts += 40);
        benchmark::DoNotOptimize(w);
    }
    writer = nullptr;
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size() + 24));
}

void BM_PlainBufferedWrite(benchmark::State& state) {
    const auto packet = rtpPacket(static_cast<int>(state.range(0)));
    const std::string path = benchFile();
    auto open = [&] {
        std::remove(path.c_str());
        return std::fopen(path.c_str(), "ab");
    };
    FILE* f = open();
    if (!f) {
        state.SkipWithError("cannot open the file");
        return;
    }
    uint8_t header[24];
    uint32_t ts = 0;
    int n = 0;
    for (auto _ : state) {
        if (++n == kRecordsPerFile) {
            state.PauseTiming();
            std::fclose(f);
            f = open();
            n = 0;
            state.ResumeTiming();
        }
        rtpbytes::put32(header, ZIDFormat::MAGIC_ZID3);
        rtpbytes::put32(header + 4, ZIDFormat::TAG_VORL);
        rtpbytes::put32(header + 8, ZIDFormat::H264);
        rtpbytes::put32(header + 12, ts += 40);
        rtpbytes::put32(header + 16, 1);
        rtpbytes::put32(header + 20, static_cast<uint32_t>(packet.size()));
        size_t w = std::fwrite(header, 1, sizeof header, f);
        w += std::fwrite(packet.data(), 1, packet.size(), f);
        benchmark::DoNotOptimize(w);
    }
    if (f) std::fclose(f);
    std::remove(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packet.size() + 24));
}

}  // namespace

BENCHMARK(BM_ZIDWriterPerPacket)->Arg(172)->Arg(1200);
BENCHMARK(BM_PlainBufferedWrite)->Arg(172)->Arg(1200);
