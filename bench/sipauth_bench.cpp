// Digest responses per second: ours (three MD5s and the hex texts) beside
// the same three digests of the same strings through OpenSSL's EVP MD5,
// and the whole credentials text a re-sent request carries.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <string>

#include "sip/SIPAuth.h"

namespace {

// A fixed nonce and client nonce, so both digest benchmarks hash the same strings.
const char* kNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
const char* kCnonce = "0a4f113b0a4f113b";

// One call yields the response from user, realm, password, method, URI, nonce, count, client nonce
// and qop.
void BM_DigestResponse_Own(benchmark::State& state) {
    for (auto _ : state) {
        UniStr r = SIPAuth::computeDigestResponse("alice", "example.test", "secret", "REGISTER",
                                                  "sip:example.test", kNonce, "00000001", kCnonce, "auth");
        benchmark::DoNotOptimize(r);
    }
}

// Reuses one context, which each DigestInit_ex resets, and returns lowercase hex with the high
// nibble first: 16 MD5 bytes give 32 characters.
std::string evpHex(EVP_MD_CTX* ctx, const std::string& text) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, text.data(), text.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    static const char hex[] = "0123456789abcdef";
    std::string s(2 * len, '0');
    for (unsigned i = 0; i < len; ++i) {
        s[2 * i] = hex[out[i] >> 4];
        s[2 * i + 1] = hex[out[i] & 15];
    }
    return s;
}

void BM_DigestResponse_OpenSSL(benchmark::State& state) {
    // The context is made once, outside the timed loop.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        const std::string ha1 = evpHex(ctx, "alice:example.test:secret");
        const std::string ha2 = evpHex(ctx, "REGISTER:sip:example.test");
        // The response digest over HA1, nonce, count, client nonce, qop and HA2, joined by colons.
        std::string r = evpHex(ctx, ha1 + ":" + kNonce + ":00000001:" + kCnonce + ":auth:" + ha2);
        benchmark::DoNotOptimize(r);
    }
    EVP_MD_CTX_free(ctx);
}

void BM_DigestCredentialsText(benchmark::State& state) {
    // The challenge is passed in on every call, so whatever work makeDigestCredentials does on it
    // is timed.
    const UniStr challenge(R"(Digest realm="example.test", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", qop="auth")");
    for (auto _ : state) {
        UniStr text = SIPAuth::makeDigestCredentials(challenge, "alice", "secret", "REGISTER", "sip:example.test",
                                                     kCnonce);
        benchmark::DoNotOptimize(text);
    }
}

}  // namespace

BENCHMARK(BM_DigestResponse_Own);
BENCHMARK(BM_DigestResponse_OpenSSL);
BENCHMARK(BM_DigestCredentialsText);
