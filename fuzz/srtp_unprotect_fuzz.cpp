// Received SRTP and SRTCP through the stage: with authentication (the
// common case) and without it (so the bytes reach decryption and the
// length rules), and the AES-CBC payload cipher's header and padding rules.
#include <cstring>
#include <vector>

#include "rtp/RtpStats.h"
#include "rtp/SrtpProcessor.h"

namespace {

// Builds a decrypting stage from the given parameter bits; when makePolicy fails, the stage is
// still returned without a decrypt context, so the unprotect calls run against it either way.
SrtpProcessor* stage(int params) {
    static const uint8_t key[30] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    // Each stage is built once into a static pointer in the entry point and kept for the whole
    // run, together with its stats.
    auto* stats = new RtpStats();
    auto* p = new SrtpProcessor(nullptr, stats);
    SrtpContext c = nullptr;
    SrtpSuiteDescriptor* d = nullptr;
    if (SrtpProcessor::makePolicy(CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, false, params, key, 30, &c, &d))
        p->setDecryptContext(c, d);
    return p;
}

// The length argument tells the context how many bytes of the 32-byte key array to use: 16, 24 or
// 32 below.
PayloadCipherContext* cbc(int suite, int direction, int length) {
    static const uint8_t key[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    return new PayloadCipherContext(suite, key, length, direction, -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Empty input is skipped, and so is input past 4096 bytes, which keeps the copy buffer small.
    if (size == 0 || size > 4096) return 0;
    static SrtpProcessor* authenticated = stage(0);
    static SrtpProcessor* open = stage(SrtpProcessor::PARAM_UNAUTHENTICATED_SRTP |
                                       SrtpProcessor::PARAM_UNAUTHENTICATED_SRTCP);
    static PayloadCipherContext* ciphers[] = {
        cbc(CRYPTO_SUITE_AES_CBC_128, PayloadCipherContext::DIR_DECRYPT, 16),
        cbc(CRYPTO_SUITE_AES_CBC_256, PayloadCipherContext::DIR_DECRYPT, 32),
        cbc(CRYPTO_SUITE_AES_CBC_192, PayloadCipherContext::DIR_ENCRYPT, 24),
    };
    // The 64 spare bytes past the input are room for the payload cipher to grow the data, so its
    // check is against buf.size() and not the input size.
    std::vector<uint8_t> buf(size + 64);
    for (SrtpProcessor* p : {authenticated, open}) {
        for (int rtcp = 0; rtcp < 2; ++rtcp) {
            // Each pass starts from a fresh copy because unprotect works in place and may shorten
            // len.
            std::memcpy(buf.data(), data, size);
            int len = static_cast<int>(size);
            if (rtcp)
                p->unprotectRtcp(buf.data(), len);
            else
                p->unprotectRtp(buf.data(), len);
            // Unprotect may keep or shrink the length but never grow it; a negative or longer len
            // traps so the fuzzer records the input.
            if (len < 0 || len > static_cast<int>(size)) __builtin_trap();
        }
    }
    for (PayloadCipherContext* c : ciphers) {
        std::memcpy(buf.data(), data, size);
        int len = static_cast<int>(size);
        SrtpProcessor::applyPayloadCipher(c, buf.data(), len, static_cast<int>(buf.size()));
        if (len < 0 || len > static_cast<int>(buf.size())) __builtin_trap();
    }
    return 0;
}
