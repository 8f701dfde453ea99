#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"

class UniLogger;

// Printable AES-128-CBC cipher texts for texts that never leave the
// process: "%08x" of a message counter, then the cipher bytes in hex. The
// vector is derived from the counter and nothing authenticates the text,
// so a cipher text is malleable; the run-time key lives in memory only, so
// a text decrypts only in the process that made it.
class StringEncryption {
public:
    static constexpr int kKeyBytes = 16;

    // Draws the run-time key and the first counter once per process from
    // the OS generator and, when the logger admits INFO, runs a self-test.
    static void initialize(UniLogger* logger);
    // Empty on failure (also when no key could be drawn).
    static UniStr encryptString(UniLogger* logger, bool useRuntimeKey, const UniStrAbstract& text);
    // Empty on failure or for a malformed cipher text.
    static UniStr decryptString(UniLogger* logger, bool useRuntimeKey, const UniStrAbstract& cipherText);
    // Output bytes, or -1. output holds at least length + 16 bytes. The
    // fixed key is read from setFixedKey; without one the call fails.
    static int cipher(UniLogger* logger, bool useRuntimeKey, bool encrypt, uint32_t counter, const uint8_t* input,
                      int length, uint8_t* output);

    // The fixed key's setting: 32 hexadecimal digits; false (setting left
    // as it was) for anything else. An empty text removes it.
    static bool setFixedKey(const UniStrAbstract& hex);

    // Test hooks: the run-time key, and the last counter used.
    static void copyRuntimeKeyForTests(uint8_t out[kKeyBytes]);
    static uint32_t getCounterForTests();
};
