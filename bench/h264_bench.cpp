// The H.264 byte-stream parser beside libavcodec's parser on a 10 s 720p
// x264 stream (made once with ffmpeg in /tmp), and FU-A per 720p picture.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/h264/ParserByteStreamH264.h"
#include "rtp/RtpBytes.h"
#include "rtp/RtpH264Utils.h"

namespace {

// The stream is made once per process. If the file is missing it runs ffmpeg, and if ffmpeg is
// absent or fails, the file stays missing and the vector stays empty.
const std::vector<uint8_t>& stream720p() {
    static std::vector<uint8_t> data = [] {
        const std::string path = "/tmp/vorlix_bench_720p.h264";
        std::ifstream probe(path, std::ios::binary);
        if (!probe)
            std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=30 -t 10 -c:v libx264 "
                         "-preset ultrafast -pix_fmt yuv420p -f h264 " + path).c_str());
        std::ifstream f(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }();
    return data;
}

void BM_ParseUnits_Ours(benchmark::State& st) {
    const auto& d = stream720p();
    // 1 << 20 bytes, 1 MiB, is the most one unit or access unit can be given.
    std::vector<uint8_t> buf(1 << 20);
    for (auto _ : st) {
        // A fresh reader and parser each iteration start the stream from its first byte.
        UniRef<ReaderMem> src(new ReaderMem(d.data(), int(d.size())));
        ParserByteStreamH264 p(src.get());
        while (p.readNALUnit(buf.data(), int(buf.size()), true) > 0) {
        }
    }
    // Each iteration reads the whole stream, so the byte rate is stream size times iterations over
    // time.
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_ParseUnits_Ours)->Unit(benchmark::kMillisecond);

void BM_ParseAccessUnits_Ours(benchmark::State& st) {
    const auto& d = stream720p();
    std::vector<uint8_t> buf(1 << 20);
    for (auto _ : st) {
        UniRef<ReaderMem> src(new ReaderMem(d.data(), int(d.size())));
        ParserByteStreamH264 p(src.get());
        // 0 keeps the loop going. Only a negative return ends it.
        while (p.readAccessUnit(buf.data(), int(buf.size())) >= 0) {
        }
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_ParseAccessUnits_Ours)->Unit(benchmark::kMillisecond);

void BM_ParseAccessUnits_Libavcodec(benchmark::State& st) {
    const auto& d = stream720p();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    for (auto _ : st) {
        AVCodecParserContext* pc = av_parser_init(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        const uint8_t* in = d.data();
        int left = int(d.size());
        while (left > 0) {
            uint8_t* out = nullptr;
            int outSize = 0;
            // The return value is the number of bytes consumed. The loop ends once the parser has
            // taken all input.
            const int used = av_parser_parse2(pc, ctx, &out, &outSize, in, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            in += used;
            left -= used;
            benchmark::DoNotOptimize(out);
        }
        av_parser_close(pc);
        avcodec_free_context(&ctx);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(d.size()));
}
BENCHMARK(BM_ParseAccessUnits_Libavcodec)->Unit(benchmark::kMillisecond);

// A 720p I picture of x264 is about 60 KB; one NAL unit of that size.
void BM_FuAFragmentAndReassemble720p(benchmark::State& st) {
    // A 12-byte RTP header comes before a 60000-byte NAL unit. 0x80 sets RTP version 2, 0x80 | 96
    // sets the marker bit and payload type 96, and 0x65 is an IDR slice NAL header with
    // nal_ref_idc 3.
    std::vector<uint8_t> pkt(12 + 60000);
    pkt[0] = 0x80;
    pkt[1] = 0x80 | 96;
    pkt[12] = 0x65;
    for (size_t i = 13; i < pkt.size(); ++i) pkt[i] = uint8_t(i);
    RtpH264Utils u;
    FuaReassemblyState s;
    std::vector<uint8_t> buf(70000);
    for (auto _ : st) {
        int seq = 1;
        // With a 1200-byte limit, the 60000-byte unit splits into some 50 FU-A packets.
        FifoPacketsQ& q = u.fragmentFuA(pkt.data(), int(pkt.size()), &seq, 1200);
        // The reassembly state is reset each iteration so that every picture starts from an empty
        // state.
        RtpH264Utils::initFUAState(s);
        int r = -1;
        // Each fragment is popped and fed to the reassembler in order. r keeps the last result,
        // which is the one that closes the unit.
        for (int n; (n = q.pop(buf.data(), int(buf.size()))) > 0;) r = RtpH264Utils::reassembleFuA(s, buf.data(), n, int(buf.size()));
        benchmark::DoNotOptimize(r);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(pkt.size()));
}
BENCHMARK(BM_FuAFragmentAndReassemble720p);

}  // namespace
