/*
 * Checks UniRedact's three masking forms against tables of input and expected output. redact works
 * on header lines. The value of a credential header, including folded continuation lines, becomes
 * one [redacted], and inline keys in crypto lines are masked up to the next space, | or ;.
 * redactJson replaces the whole value of a secret member at any depth, and redactPairs masks
 * values in name=value pairs split by line ends or &. Some names that merely contain such letters,
 * such as spin or pinned, are left alone.
 */
#include "base/logging/UniRedact.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies the result out through view() so EXPECT_EQ can compare and print plain std::string
// values.
std::string redact(const std::string& s) { return std::string(UniRedact::redact(s).view()); }

// Only a header name at the start of a line counts: a name inside a Subject value, a
// WWW-Authenticate challenge and a text with no line end stay unchanged.
TEST(UniRedact, HidesCredentialsAndKeysOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Authorization: Digest username=\"a\", response=\"abc\"\r\n",
         "Authorization: [redacted]\r\n"},
        {"proxy-authorization :Digest x\r\n\tnonce=\"folded\"\r\nVia: v\r\n",
         "proxy-authorization : [redacted]\r\nVia: v\r\n"},
        {"X-Brantel-PXS-Token: 0123456789\n", "X-Brantel-PXS-Token: [redacted]\n"},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32\r\n",
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:[redacted]|2^20|1:32\r\n"},
        {"a=crypto:2 X INLINE:key1 inline:key2;lifetime\r\n", "a=crypto:2 X INLINE:[redacted] inline:[redacted];lifetime\r\n"},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"},
        {"Subject: about Authorization: nothing\r\n", "Subject: about Authorization: nothing\r\n"},
        {"no line end Authorization", "no line end Authorization"},
        {"", ""},
    };
    // Streaming c.in prints the failing input, since table rows have no names of their own.
    for (const Case& c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
    EXPECT_TRUE(UniRedact::isSecretHeader("AUTHORIZATION"));
    // Header names match whatever their case, but a trailing space makes the name differ.
    EXPECT_FALSE(UniRedact::isSecretHeader("Authorization "));
}

}  // namespace

namespace {

std::string redactJson(const std::string& s) { return std::string(UniRedact::redactJson(s).view()); }

// A secret value of any type (string, number, array, object, null or true) is replaced by the
// quoted string [redacted].
TEST(UniRedact, JsonFormHidesSecretMembersAtAnyDepth) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {R"({"command":"performAuthentication","params":{"username":"bob","password":"s3cr\"et"}})",
         R"({"command":"performAuthentication","params":{"username":"bob","password":"[redacted]"}})"},
        {R"({"result":{"sip_authPassword":"hunter2","PIN":1234,"userPin":"9","sip_pin":[1,{"a":2}]}})",
         R"({"result":{"sip_authPassword":"[redacted]","PIN":"[redacted]","userPin":"[redacted]","sip_pin":"[redacted]"}})"},
        {R"([{"Token" : {"x":"y"}, "apiSECRET":null, "pwd":true}])",
         R"([{"Token" : "[redacted]", "apiSECRET":"[redacted]", "pwd":"[redacted]"}])"},
        // Not secret: "pin" inside a word, values that only look like keys.
        {R"({"spin":1,"shipping":"pin","pinned":2,"note":"password"})",
         R"({"spin":1,"shipping":"pin","pinned":2,"note":"password"})"},
        // Garbled text is still scanned; an unterminated secret is cut off.
        {R"({"passwd":"abc)", R"({"passwd":"[redacted]")"},
        {"not json at all", "not json at all"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(redactJson(c.in), c.out) << c.in;
}

// A value runs to the line end or the next &, so a value with a space such as x y is masked whole;
// a pair with an empty name stays as it is.
TEST(UniRedact, PairFormHidesSecretValues) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"res=OK\r\ntoken=abc\r\ndefSIP_authPassword=x y\r\nversionPXS=2.5\r\n",
         "res=OK\r\ntoken=[redacted]\r\ndefSIP_authPassword=[redacted]\r\nversionPXS=2.5\r\n"},
        {"/p?platform=IOS_IPHONE&userLogin=bob&userPassword=czNjcmV0&token=t1",
         "/p?platform=IOS_IPHONE&userLogin=bob&userPassword=[redacted]&token=[redacted]"},
        {"spin=1\nnote=password\n=token", "spin=1\nnote=password\n=token"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(UniRedact::redactPairs(c.in).view()), c.out) << c.in;
}

}  // namespace
