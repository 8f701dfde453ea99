// MD5 throughput: our digest beside OpenSSL's EVP MD5 over the same buffers,
// from SIP Digest-sized inputs to bulk data. Also HMAC-MD5 of a short text
// (one NTLM signature's work) and a whole NTLMv2 authenticate message.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "net/auth/MD5.h"
#include "net/auth/MsNtlmCodec.h"

namespace {

// Deterministic bytes from a 32-bit linear congruential step, keeping the top byte, whose bits
// vary more than the low ones; every call starts from the same seed, so each shorter input is a
// prefix of a longer one.
std::vector<uint8_t> makeInput(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 0x12345678u;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// A fresh MD5 is built in each iteration, so its setup is timed along with the hashing.
void BM_MD5_Own(benchmark::State& state) {
    auto input = makeInput(static_cast<size_t>(state.range(0)));
    uint8_t out[16];
    for (auto _ : state) {
        MD5 md5;
        md5.update(input.data(), input.size());
        md5.final(out);
        benchmark::DoNotOptimize(out);
    }
    // Bytes per run are iterations times the input size, so the report shows throughput; at 1 <<
    // 20 each iteration counts 1 MiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_MD5_OpenSSL(benchmark::State& state) {
    auto input = makeInput(static_cast<size_t>(state.range(0)));
    uint8_t out[EVP_MAX_MD_SIZE];
    // One context is allocated outside the loop and reset by DigestInit_ex on each pass, so
    // allocation is not timed here, unlike the digest object above.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_md5();
    for (auto _ : state) {
        unsigned len = 0;
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, input.data(), input.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_HMAC_MD5_Signature(benchmark::State& state) {
    // Both inputs come from the same seed, so the 16-byte key equals the first 16 bytes of the
    // 200-byte text.
    auto key = makeInput(16);
    auto text = makeInput(200);
    uint8_t out[16];
    for (auto _ : state) {
        HMAC_MD5::compute(key.data(), key.size(), text.data(), text.size(), out);
        benchmark::DoNotOptimize(out);
    }
}

void BM_NtlmV2AuthenticateMessage(benchmark::State& state) {
    auto key = makeInput(16);
    // The 16 bytes are passed as two 8-byte halves, the start and the start plus 8.
    auto challenges = makeInput(16);
    NtlmBytes targetInfo = makeInput(120);
    for (auto _ : state) {
        // The codec is created inside the loop, so its construction counts toward each message.
        auto codec = MsNtlmCodec::create(MsNtlmCodec::VERSION_2);
        NtlmBytes message = codec->getAuthReq(key.data(), "", "host", "alice@example.com", "password",
                                              challenges.data(), challenges.data() + 8, 0, targetInfo);
        benchmark::DoNotOptimize(message.data());
    }
}

}  // namespace

// Input sizes run from 64 bytes to 1 MiB, the same set for both digests.
BENCHMARK(BM_MD5_Own)->Arg(64)->Arg(256)->Arg(1024)->Arg(16384)->Arg(1 << 20);
BENCHMARK(BM_MD5_OpenSSL)->Arg(64)->Arg(256)->Arg(1024)->Arg(16384)->Arg(1 << 20);
BENCHMARK(BM_HMAC_MD5_Signature);
BENCHMARK(BM_NtlmV2AuthenticateMessage);
