/*
 * Keeps two 128-bit keys in process globals and turns strings into printable AES-128-CBC cipher
 * texts and back through OpenSSL. initialize draws the run-time key and a random starting counter
 * once. encryptString takes the next counter, encrypts the text with its terminating NUL and puts
 * the counter in front as hex. decryptString reads that counter back so cipher can rebuild the
 * same vector. cipher does the work for both directions and both keys; the fixed key exists only
 * after setFixedKey has stored one.
 */
#include "jsonapi/StringEncryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"

namespace {

// Only printed by initialize's log lines.
constexpr int kKeyBits = StringEncryption::kKeyBytes * 8;

// Holds the last counter handed out and also serves as the once-only flag for initialize: zero
// means the key draw has not run yet.
std::atomic<uint32_t> g_counter{0};
uint8_t g_key[StringEncryption::kKeyBytes];
// False when the OS generator failed: encryption then fails instead of
// using an all-zero key.
std::atomic<bool> g_keyValid{false};
std::mutex g_initMutex;

// Guards g_fixedKeySet and g_fixedKey together; cipher copies the key out under it, so a
// concurrent setFixedKey never yields half a key.
std::mutex g_fixedKeyMutex;
bool g_fixedKeySet = false;
uint8_t g_fixedKey[StringEncryption::kKeyBytes];

// Returns -1 for any character that is not a hex digit, which every caller treats as rejection.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex digits from the start, skipping blanks and the letter x, up to the
// first other character.
uint32_t parseHex(std::string_view s) {
    // For example, "0000002a" gives 0x2a; with more than eight digits, only the last eight survive
    // because older digits shift out of 32 bits.
    uint32_t v = 0;
    for (char c : s) {
        if (c == ' ' || c == 'x' || c == 'X') continue;
        const int d = hexValue(c);
        if (d < 0) break;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    return v;
}

uint32_t nextCounter() {
    // Zero is never returned because it would look like "not initialised". If the counter stands
    // at 0xffffffff, the first add wraps to 0 and the second add yields 1.
    uint32_t c = g_counter.fetch_add(1) + 1;
    if (c == 0) c = g_counter.fetch_add(1) + 1;
    return c;
}

}  // namespace

void StringEncryption::initialize(UniLogger* logger) {
    {
        std::lock_guard<std::mutex> g(g_initMutex);
        // Only the first call draws; later calls skip straight to the self-test.
        if (g_counter.load() == 0) {
            uint32_t first = 0;
            if (UniRand::secureBytes(&first, sizeof first) && UniRand::secureBytes(g_key, sizeof g_key)) {
                g_counter.store(first == 0 ? 1 : first);
                g_keyValid.store(true);
                if (logger && logger->isInfoEnabled())
                    logger->info("StringEncryption: session key initialized (%d bits).", kKeyBits);
            } else {
                // Wipes whatever part of the key the failed draw may have written.
                OPENSSL_cleanse(g_key, sizeof g_key);
                if (logger && logger->isEnabled(UniLogger::WARN))
                    logger->warn("StringEncryption: Cannot initialize session key (%d bits).", kKeyBits);
                // A non-zero counter stops later calls from retrying, and g_keyValid stays false,
                // so each encryption with the run-time key fails instead of using an unset key.
                g_counter.store(1);
            }
        }
    }
    // The self-test runs only when INFO logging is on; it uses the run-time key and checks both
    // that encryption changed the text and that the text round-trips.
    if (!logger || !logger->isInfoEnabled()) return;
    logger->info("StringEncryption: Testing encryption...");
    std::string plain = "My Plain Text UTF8..";
    // Replaces the last two characters with high bytes so the test also covers non-ASCII input.
    plain[plain.size() - 2] = static_cast<char>(0xC3);
    plain[plain.size() - 1] = static_cast<char>(0xB7);
    const UniStr plainText{std::string_view(plain)};
    const UniStr enc = encryptString(logger, true, plainText);
    if (enc.length() == 0 || enc.view() == plainText.view()) {
        logger->fatal("StringEncryption: ENC FAILED.");
        return;
    }
    const UniStr dec = decryptString(logger, true, enc);
    if (dec.view() == plainText.view()) logger->info("StringEncryption: OK.");
    else logger->fatal("StringEncryption: DEC FAILED.");
}

UniStr StringEncryption::encryptString(UniLogger* logger, bool useRuntimeKey, const UniStrAbstract& text) {
    const uint32_t counter = nextCounter();
    const int n = text.length();
    // The extra zero byte is encrypted too; decryptString relies on it being the last plain byte.
    std::vector<uint8_t> input(static_cast<size_t>(n) + 1, 0);
    if (n > 0) std::memcpy(input.data(), text.data(), static_cast<size_t>(n));
    // Padding always adds 1 to 16 bytes, so 16 spare bytes would be enough and 32 are reserved.
    // For example, 20 text bytes become 21 input bytes and 32 cipher bytes in a 48-byte buffer,
    // giving 8 + 64 hex characters.
    std::vector<uint8_t> output(static_cast<size_t>((n + 1) / 16 * 16 + 16 + 16));
    const int got = cipher(logger, useRuntimeKey, true, counter, input.data(), n + 1, output.data());
    OPENSSL_cleanse(input.data(), input.size());
    if (got <= 0) return UniStr();
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(8 + 2 * static_cast<size_t>(got));
    char head[9];
    // The counter prefix is always eight lowercase hex digits, matching the eight characters
    // decryptString reads back.
    std::snprintf(head, sizeof head, "%08x", counter);
    out.append(head, 8);
    for (int i = 0; i < got; ++i) {
        out.push_back(kHex[output[i] >> 4]);
        out.push_back(kHex[output[i] & 15]);
    }
    return UniStr(std::string_view(out));
}

UniStr StringEncryption::decryptString(UniLogger* logger, bool useRuntimeKey, const UniStrAbstract& cipherText) {
    const std::string_view t = cipherText.view();
    // Cipher texts come in 16-byte blocks, so the hex part is a non-empty multiple of 32
    // characters. An empty text encrypts to the 40-character minimum accepted here.
    if (t.size() < 8 + 32 || (t.size() - 8) % 32 != 0) return UniStr();
    // The prefix is read leniently with parseHex; only the cipher hex after it is checked digit by
    // digit.
    const uint32_t counter = parseHex(t.substr(0, 8));
    const size_t bytes = (t.size() - 8) / 2;
    std::vector<uint8_t> decoded(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        const int hi = hexValue(t[8 + 2 * i]);
        const int lo = hexValue(t[8 + 2 * i + 1]);
        if (hi < 0 || lo < 0) {
            OPENSSL_cleanse(decoded.data(), decoded.size());
            return UniStr();
        }
        decoded[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    std::vector<uint8_t> output(bytes + 16);
    const int got = cipher(logger, useRuntimeKey, false, counter, decoded.data(), static_cast<int>(bytes),
                           output.data());
    OPENSSL_cleanse(decoded.data(), decoded.size());
    UniStr result;
    if (got >= 1) {
        // The final byte should be the encrypted NUL terminator. Forcing it to zero guarantees the
        // C-string read stops inside the buffer, and the read also stops at any earlier NUL.
        output[static_cast<size_t>(got) - 1] = 0;
        result = UniStr(reinterpret_cast<const char*>(output.data()));
    }
    OPENSSL_cleanse(output.data(), output.size());
    return result;
}

int StringEncryption::cipher(UniLogger* logger, bool useRuntimeKey, bool encrypt, uint32_t counter,
                             const uint8_t* input, int length, uint8_t* output) {
    const char* noun = encrypt ? "encryption" : "decryption";
    const char* verb = encrypt ? "encrypt" : "decrypt";
    uint8_t key[kKeyBytes];
    if (useRuntimeKey) {
        if (!g_keyValid.load()) {
            if (logger) logger->error("StringEncryption: Failed to %s string, step=%d.", verb, 3);
            return -1;
        }
        // The key is copied so it can be wiped at the end without touching the global.
        std::memcpy(key, g_key, sizeof key);
    } else {
        std::lock_guard<std::mutex> g(g_fixedKeyMutex);
        if (!g_fixedKeySet) {
            if (logger) logger->error("StringEncryption: no fixed key is configured.");
            return -1;
        }
        std::memcpy(key, g_fixedKey, sizeof key);
    }
    uint8_t iv[16];
    // Each 8-byte half of the vector is the counter's bytes from least significant upward followed
    // by the same four mirrored. For example, 0x11223344 gives 44 33 22 11 11 22 33 44, repeated
    // twice.
    for (int half = 0; half < 2; ++half) {
        uint8_t* p = iv + 8 * half;
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<uint8_t>(counter >> (8 * i));
            p[7 - i] = p[i];
        }
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) {
        OPENSSL_cleanse(key, sizeof key);
        if (logger) logger->error("StringEncryption: failed to allocate cipher context for %s.", noun);
        return -1;
    }
    const int enc = encrypt ? 1 : 0;
    // All locals are declared before the first goto because a jump may not skip an initialisation.
    // step records which OpenSSL call failed for the log.
    int step = 0;
    int total = -1;
    int outl = 0;
    int finl = 0;
    // The cipher is chosen first and the key and vector are supplied later with a null cipher,
    // which keeps the choice already made.
    if (EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, nullptr, nullptr, enc) != 1) goto fail;
    step = 1;
    if (EVP_CIPHER_CTX_set_key_length(ctx, kKeyBytes) != 1) goto fail;
    step = 2;
    if (EVP_CIPHER_CTX_set_padding(ctx, 1) != 1) goto fail;
    step = 3;
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, enc) != 1) goto fail;
    step = 4;
    if (EVP_CipherUpdate(ctx, output, &outl, input, length) != 1) goto fail;
    step = 5;
    // With padding on, decryption of a text with bad padding fails here, and an empty result is
    // also treated as failure.
    if (EVP_CipherFinal_ex(ctx, output + outl, &finl) != 1 || outl + finl <= 0) goto fail;
    total = outl + finl;
    goto done;
fail:
    if (logger) logger->error("StringEncryption: Failed to %s string, step=%d.", verb, step);
    total = -1;
done:
    // The key copy and the context are cleared on both the success and failure paths.
    OPENSSL_cleanse(key, sizeof key);
    if (EVP_CIPHER_CTX_reset(ctx) != 1 && logger) logger->error("StringEncryption: Cipher cleanup failed.");
    EVP_CIPHER_CTX_free(ctx);
    return total;
}

bool StringEncryption::setFixedKey(const UniStrAbstract& hex) {
    std::lock_guard<std::mutex> g(g_fixedKeyMutex);
    const std::string_view t = hex.view();
    if (t.empty()) {
        OPENSSL_cleanse(g_fixedKey, sizeof g_fixedKey);
        g_fixedKeySet = false;
        return true;
    }
    // The text is decoded into a local buffer first, so a bad digit returns false while the stored
    // key is still unchanged.
    if (t.size() != 2 * kKeyBytes) return false;
    uint8_t key[kKeyBytes];
    for (int i = 0; i < kKeyBytes; ++i) {
        const int hi = hexValue(t[2 * i]);
        const int lo = hexValue(t[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        key[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    std::memcpy(g_fixedKey, key, sizeof key);
    OPENSSL_cleanse(key, sizeof key);
    g_fixedKeySet = true;
    return true;
}

void StringEncryption::copyRuntimeKeyForTests(uint8_t out[kKeyBytes]) { std::memcpy(out, g_key, kKeyBytes); }

uint32_t StringEncryption::getCounterForTests() { return g_counter.load(); }
