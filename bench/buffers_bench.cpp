/*
 * Measures throughput of the FifoPacketsQ ring, bit reads from BitReaderMem, and the project's
 * Base64 encoder and decoder next to OpenSSL's EVP_EncodeBlock and EVP_DecodeBlock. Every input
 * comes from pattern, so runs are repeatable, and both decoders read the same encoded text.
 * Processed bytes always count the raw payload: 1200 per push and pop, and the 4096 unencoded
 * bytes for Base64 in both directions.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "base/strings/Base64.h"
#include "base/streams/BitReader.h"
#include "base/containers/FifoPacketsQ.h"

namespace {

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 0x12345678;
    for (auto& b : v) {
        // Linear congruential step that wraps modulo 2^32; only the top byte is kept because the
        // low bits of such a generator repeat with short periods.
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

void BM_FifoPacketsQ_PushPop1200(benchmark::State& state) {
    // The benchmark argument, 0 or 1, selects the synchronized flag passed to the queue.
    const bool synced = state.range(0) != 0;
    FifoPacketsQ q(0, 64 * 1024, synced);
    const auto pkt = pattern(1200);
    // Larger than the 1200-byte packet, so each pop has room for a whole record.
    std::vector<uint8_t> out(1500);
    // Keep a few packets queued so records wrap around the ring.
    for (int i = 0; i < 8; ++i) q.push(pkt.data(), 1200);
    for (auto _ : state) {
        q.push(pkt.data(), 1200);
        // One push and one pop per iteration keep the depth between 8 and 9 records, so the
        // positions keep moving around the ring.
        benchmark::DoNotOptimize(q.pop(out.data(), 1500));
    }
    state.SetBytesProcessed(state.iterations() * 1200);
}
BENCHMARK(BM_FifoPacketsQ_PushPop1200)->Arg(0)->Arg(1)->ArgName("synchronized");

void BM_BitReaderMem_ReadBits(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const auto data = pattern(64 * 1024);
    // Rounds the bit count down to a multiple of the width so no read runs past the buffer: 64 KiB
    // is 524,288 bits, and width 13 gives 40,329 reads covering 524,277 bits.
    const int64_t bitsPerPass = static_cast<int64_t>(data.size()) * 8 / width * width;
    for (auto _ : state) {
        BitReaderMem r(data.data(), static_cast<int>(data.size()));
        uint64_t sum = 0;
        // The sum goes to DoNotOptimize so the reads cannot be discarded.
        for (int64_t i = 0; i < bitsPerPass; i += width) sum += static_cast<uint64_t>(r.readBits(width));
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * bitsPerPass / 8);
}
BENCHMARK(BM_BitReaderMem_ReadBits)->Arg(1)->Arg(5)->Arg(8)->Arg(13)->Arg(32);

constexpr int kB64Input = 4096;

void BM_Base64_Encode(benchmark::State& state) {
    const auto in = pattern(kB64Input);
    std::vector<char> out(EncoderBase64::getEncodedLength(kB64Input));
    EncoderBase64 e;
    for (auto _ : state) benchmark::DoNotOptimize(e.encode(out.data(), in.data(), kB64Input));
    state.SetBytesProcessed(state.iterations() * kB64Input);
}
BENCHMARK(BM_Base64_Encode);

void BM_OpenSSL_EVP_EncodeBlock(benchmark::State& state) {
    const auto in = pattern(kB64Input);
    // One extra byte because EVP_EncodeBlock writes a terminating NUL after the text.
    std::vector<unsigned char> out(EncoderBase64::getEncodedLength(kB64Input) + 1);
    for (auto _ : state) benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), in.data(), kB64Input));
    state.SetBytesProcessed(state.iterations() * kB64Input);
}
BENCHMARK(BM_OpenSSL_EVP_EncodeBlock);

std::vector<char> encodedPattern() {
    const auto in = pattern(kB64Input);
    // Zero-filled with one extra byte so the text is NUL-terminated, since getDecodedLength
    // receives only a pointer.
    std::vector<char> text(EncoderBase64::getEncodedLength(kB64Input) + 1, '\0');
    EncoderBase64 e;
    e.encode(text.data(), in.data(), kB64Input);
    return text;
}

void BM_Base64_Decode(benchmark::State& state) {
    const auto text = encodedPattern();
    // The length excludes that terminator.
    const int textLen = static_cast<int>(text.size()) - 1;
    std::vector<char> out(DecoderBase64::getDecodedLength(text.data()));
    DecoderBase64 d;
    for (auto _ : state)
        benchmark::DoNotOptimize(d.decode(text.data(), textLen, out.data(), static_cast<int>(out.size())));
    state.SetBytesProcessed(state.iterations() * kB64Input);
}
BENCHMARK(BM_Base64_Decode);

void BM_OpenSSL_EVP_DecodeBlock(benchmark::State& state) {
    const auto text = encodedPattern();
    const int textLen = static_cast<int>(text.size()) - 1;
    // EVP_DecodeBlock writes 3 bytes for each 4 characters, including padding.
    std::vector<unsigned char> out(textLen / 4 * 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), textLen));
    state.SetBytesProcessed(state.iterations() * kB64Input);
}
BENCHMARK(BM_OpenSSL_EVP_DecodeBlock);

}  // namespace
