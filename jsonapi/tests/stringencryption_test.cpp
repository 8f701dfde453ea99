/*
 * Checks that StringEncryption turns strings into lowercase hex text, made of an 8-digit counter
 * followed by AES-128-CBC blocks, and back again. The session key is set up once per suite by
 * initialize, whose log lines are checked. Each encryption then takes the next counter, and the
 * counter fixes the initialization vector, so equal texts encrypt differently. A byte-for-byte
 * comparison with the openssl command line pins down the key, vector and padding. A separate test
 * covers the fixed-key mode, which fails until a key is set.
 */
#include "jsonapi/StringEncryption.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/logging/UniLogger.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"

namespace {

UniLogger* logger() { return UniLogger::getLogger("VorlixCoreJSON"); }

// Passes true as the second argument, unlike the false that the fixed-key test shows needs a
// configured key.
std::string enc(const std::string& s) {
    return std::string(StringEncryption::encryptString(logger(), true, UniStr(std::string_view(s))).view());
}
std::string dec(const std::string& s) {
    return std::string(StringEncryption::decryptString(logger(), true, UniStr(std::string_view(s))).view());
}

class StringCipher : public ::testing::Test {
protected:
    // Runs once before the suite's tests, so every test shares one session key and one counter
    // sequence.
    static void SetUpTestSuite() {
        LogCapture log("VorlixCoreJSON");
        StringEncryption::initialize(log.logger());
        EXPECT_TRUE(log.appender().contains("INFO |StringEncryption: session key initialized (128 bits)."));
        EXPECT_TRUE(log.appender().contains("INFO |StringEncryption: Testing encryption..."));
        EXPECT_TRUE(log.appender().contains("INFO |StringEncryption: OK."));
    }
};

TEST_F(StringCipher, LengthsAndRoundTrips) {
    // Each length is 8 counter digits plus 32 hex digits per 16-byte block. The text is encrypted
    // with a trailing zero byte and padded to whole blocks, with a full padding block when it is
    // already aligned. So 14+1 bytes fit one block (40 digits), 15+1 need a second block (72), and
    // 100+1 need 112 bytes, seven blocks. The non-ASCII text counts as 11 bytes.
    struct Case {
        std::string text;
        size_t length;
    } cases[] = {
        {"", 40}, {"abc", 40}, {std::string(14, 'x'), 40}, {std::string(15, 'x'), 72}, {std::string(100, 'y'), 8 + 32 * 7},
        {"\xc3\xb7 division", 40},
    };
    for (const Case& c : cases) {
        const std::string e = enc(c.text);
        EXPECT_EQ(e.size(), c.length) << c.text;
        EXPECT_EQ(e.find_first_not_of("0123456789abcdef"), std::string::npos) << e;
        EXPECT_EQ(dec(e), c.text);
    }
}

TEST_F(StringCipher, MalformedCipherTextsDecryptToNothing) {
    const std::string good = enc("hello");
    std::string badHex = good;
    badHex[20] = 'g';
    // Each bad form decrypts to an empty string: a counter with no block, a length that is not 8
    // plus whole blocks, a non-hex digit inside, one extra digit, and no text at all.
    for (const std::string& bad : {std::string(8, '0'), good.substr(0, 39), badHex, good + "0", std::string()})
        EXPECT_EQ(dec(bad), "") << bad;
}

TEST_F(StringCipher, CountersFollowEachOtherAndProtectTheFirstBlock) {
    // 32 bytes plus the trailing zero make three blocks, so blocks after the first exist to stay
    // intact.
    const std::string a = enc("same text here, two blocks long!");
    const std::string b = enc("same text here, two blocks long!");
    EXPECT_NE(a, b);
    // The counter digits parse as hex: the second encryption's counter is exactly one more than
    // the first one's.
    EXPECT_EQ(std::stoul(b.substr(0, 8), nullptr, 16), std::stoul(a.substr(0, 8), nullptr, 16) + 1);
    // Another counter means another vector: the first block decrypts wrong
    // (or the padding check fails); later blocks are intact.
    std::string changed = a;
    // Changes only the last counter digit, always to a different digit, so only the vector
    // changes; in CBC only the first block depends on it.
    changed[7] = changed[7] == '0' ? '1' : '0';
    const std::string d = dec(changed);
    EXPECT_NE(d, "same text here, two blocks long!");
    // Either the padding check rejects the result and it is empty, or it decrypts and its first 16
    // bytes differ.
    if (!d.empty()) {
        EXPECT_NE(d.substr(0, 16), "same text here, ");
    }
}

TEST_F(StringCipher, BytesMatchOpenSSLCommandLine) {
    TempDir dir;
    const std::string text = "interop check";
    const std::string e = enc(text);
    uint8_t key[StringEncryption::kKeyBytes];
    StringEncryption::copyRuntimeKeyForTests(key);
    char hex[3];
    std::string keyHex;
    for (uint8_t k : key) {
        std::snprintf(hex, sizeof hex, "%02x", k);
        keyHex += hex;
    }
    const std::string c = e.substr(0, 8);
    // Counter bytes from least significant: c0 c1 c2 c3 c3 c2 c1 c0, twice.
    const std::string c0 = c.substr(6, 2), c1 = c.substr(4, 2), c2 = c.substr(2, 2), c3 = c.substr(0, 2);
    // For counter "0000002a", c0 is "2a" and c1 to c3 are "00", so half is "2a0000000000002a", and
    // the 16-byte vector is half twice.
    const std::string half = c0 + c1 + c2 + c3 + c3 + c2 + c1 + c0;
    // The zero byte is appended because the encrypted text includes it.
    TempDir::write(dir / "in.bin", text + std::string(1, '\0'));
    // od prints each byte as lowercase hex and tr strips spaces and newlines, giving the same form
    // as the text after the counter; timeout bounds an openssl that hangs.
    const std::string cmd = "timeout 10 openssl enc -aes-128-cbc -K " + keyHex + " -iv " + half + half + " -in " +
                            (dir / "in.bin") + " | od -An -v -tx1 | tr -d ' \\n'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {0};
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    ASSERT_GT(n, 0u) << "openssl did not run";
    EXPECT_EQ(c + std::string(buf, n), e);
}

TEST(StringCipherFixedKey, NeedsAConfiguredKey) {
    LogCapture log("VorlixCoreJSON");
    uint8_t in[4] = {'a', 'b', 'c', 0};
    uint8_t out[32];
    // Mode false with no key set fails with -1 and logs the error.
    EXPECT_EQ(StringEncryption::cipher(log.logger(), false, true, 1, in, 4, out), -1);
    EXPECT_TRUE(log.appender().contains("ERROR|StringEncryption: no fixed key is configured."));
    EXPECT_FALSE(StringEncryption::setFixedKey(UniStr("abc")));
    ASSERT_TRUE(StringEncryption::setFixedKey(UniStr("000102030405060708090a0b0c0d0e0f")));
    // "abc" with its zero byte, 4 bytes, becomes one 16-byte block; decrypting returns all 4
    // bytes, so back reads as a C string.
    EXPECT_EQ(StringEncryption::cipher(log.logger(), false, true, 1, in, 4, out), 16);
    uint8_t back[48];
    EXPECT_EQ(StringEncryption::cipher(log.logger(), false, false, 1, out, 16, back), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back)), "abc");
    // A wrong counter on decryption: the padding check fails at the last step.
    uint8_t bad[48];
    // Counter 2 gives another vector: the result may fail the padding check or decrypt to wrong
    // bytes, so the log is checked only on failure.
    const int r = StringEncryption::cipher(log.logger(), false, false, 2, out, 16, bad);
    if (r < 0) {
        EXPECT_TRUE(log.appender().contains("ERROR|StringEncryption: Failed to decrypt string, step=5."));
    }
    EXPECT_TRUE(StringEncryption::setFixedKey(UniStr()));
}

}  // namespace
