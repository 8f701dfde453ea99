/*
 * Exercises two pieces of the authentication code. AuthChallenge splits a challenge header into a
 * scheme and a parameter list and answers lookups by parameter name. AuthSSPI runs an NTLM client
 * session with no socket. challengeText builds a server challenge message byte by byte, setOpaque
 * hands it to the session, and handshake turns it into a token, which the tests decode and read
 * field by field with field(). Later tests check that signing hands out sequence numbers in order
 * and without duplicates across threads, how non-NTLM packages answer, and that the password stays
 * out of the captured log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/strings/Base64.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/tests/support/LogCapture.h"
#include "net/auth/AuthChallenge.h"
#include "net/auth/AuthSSPI.h"
#include "support/ntlm_support.h"

namespace {

using namespace ntlm_test;

// ------------------------------------------------------- AuthChallenge

TEST(AuthChallengeTest, SchemeAndQuotedParameters) {
    // The leading and trailing blanks must be trimmed from the scheme and from the parameter text.
    // Quoted values come back without their quotes. getParameter takes both a char pointer and a
    // UniStr, and an absent name gives an empty string rather than an error.
    AuthChallenge c("  NTLM realm=\"SIP Communications Service\", targetname=\"sip/srv.example.com\", "
                    "version=4  ");
    EXPECT_STREQ("NTLM", c.getScheme().c_str());
    EXPECT_STREQ("realm=\"SIP Communications Service\", targetname=\"sip/srv.example.com\", version=4",
                 c.getParametersText().c_str());
    EXPECT_STREQ("SIP Communications Service", c.getParameter("realm").c_str());
    EXPECT_STREQ("sip/srv.example.com", c.getParameter(UniStr("targetname")).c_str());
    EXPECT_STREQ("4", c.getParameter("version").c_str());
    EXPECT_STREQ("", c.getParameter("opaque").c_str());
    EXPECT_TRUE(c.hasParameter("realm"));
    EXPECT_FALSE(c.hasParameter(UniStr("opaque")));
}

// Each row gives a header, the name looked up, whether hasParameter must report it, and the value
// getParameter must return. An absent parameter always expects the empty value, so the two calls
// must agree.
TEST(AuthChallengeTest, ParameterTable) {
    const struct {
        const char* header;
        const char* name;
        bool present;
        const char* value;
    } cases[] = {
        // unquoted values end at a blank or comma
        {"Digest realm=example.com,nonce=abc", "realm", true, "example.com"},
        {"Digest realm=example.com nonce=abc", "realm", true, "example.com"},
        {"Digest realm=example.com,nonce=abc", "nonce", true, "abc"},
        // names match without regard to case
        {"Digest REALM=\"x\"", "realm", true, "x"},
        {"Digest Realm=\"x\"", "REALM", true, "x"},
        // whole names only: a longer name or a prefix does not match
        {"Digest realmname=\"a\", realm=\"b\"", "realm", true, "b"},
        {"Digest realm=\"b\"", "realm2", false, ""},
        {"Digest xrealm=\"a\"", "realm", false, ""},
        // text inside a quoted value is not a parameter
        {"Digest opaque=\"x, realm=evil\", realm=\"good\"", "realm", true, "good"},
        {"Digest opaque=\"a realm=evil\"", "realm", false, ""},
        // commas and blanks inside quotes, escapes, blanks around "="
        {"Digest realm=\"a, b c\", nonce=\"n\"", "realm", true, "a, b c"},
        {"Digest realm=\"say \\\"hi\\\"\"", "realm", true, "say \"hi\""},
        {"Digest realm = \"spaced\" , nonce = n", "nonce", true, "n"},
        {"Digest realm = \"spaced\" , nonce = n", "realm", true, "spaced"},
        // empty values, an unterminated quote
        {"Digest realm=, nonce=\"\"", "realm", true, ""},
        {"Digest realm=, nonce=\"\"", "nonce", true, ""},
        {"Digest realm=\"open", "realm", true, "open"},
        // first occurrence wins
        {"Digest realm=a, realm=b", "realm", true, "a"},
        // a token68 is no parameter; the scheme is none either
        {"NTLM TlRMTVNTUAACAAAA", "TlRMTVNTUAACAAAA", false, ""},
        {"Digest realm=a", "Digest", false, ""},
        {"Basic", "realm", false, ""},
        {"Digest realm=a", "", false, ""},
    };
    // A fresh AuthChallenge is built for each row so that no parse state carries over. The header
    // and name are streamed into the failure message so that a failing row can be identified.
    for (const auto& c : cases) {
        AuthChallenge challenge(c.header);
        EXPECT_EQ(c.present, challenge.hasParameter(c.name)) << c.header << " / " << c.name;
        EXPECT_STREQ(c.value, challenge.getParameter(c.name).c_str()) << c.header << " / " << c.name;
    }
}

// A header with no blank is all scheme, so the parameter text is empty and every lookup fails.
TEST(AuthChallengeTest, HeaderWithoutBlank) {
    AuthChallenge c("Negotiate");
    EXPECT_STREQ("Negotiate", c.getScheme().c_str());
    EXPECT_STREQ("", c.getParametersText().c_str());
    EXPECT_FALSE(c.hasParameter("realm"));

    // The cast selects the const char* constructor explicitly. A null header must give an empty
    // scheme and empty parameters rather than failing.
    AuthChallenge empty(static_cast<const char*>(nullptr));
    EXPECT_STREQ("", empty.getScheme().c_str());
    EXPECT_STREQ("", empty.getParametersText().c_str());
}

// --------------------------------------------- AuthSSPI, scheme NTLM

std::string challengeText() {
    // MsvAvNbDomainName "Domain", MsvAvEOL
    const uint8_t info[] = {2, 0, 12, 0, 'D', 0, 'o', 0, 'm', 0, 'a', 0, 'i', 0, 'n', 0, 0, 0, 0, 0};
    // Builds the fixed 56-byte part of a challenge message. memcpy copies 8 bytes, so the
    // signature ends with its terminating NUL.
    Bytes m(56, 0);
    std::memcpy(m.data(), "NTLMSSP", 8);
    // Message type 2 goes at offset 8, in little-endian order.
    putLe32(m, 8, 2);
    // A 32-bit flags word at offset 20, copied as it stands.
    putLe32(m, 20, 0x62898215);
    // The eight challenge bytes at offsets 24 to 31 run 0x11, 0x22 and so on up to 0x88. They are
    // fixed so that the resulting token is repeatable.
    for (int i = 0; i < 8; ++i) m[24 + i] = static_cast<uint8_t>(0x11 * (i + 1));
    // The target-information descriptor at offset 40 holds a length, a maximum length and, at 44,
    // the offset 56. That offset points just past the fixed part, where the insert below places
    // the data.
    putLe16(m, 40, sizeof(info));
    putLe16(m, 42, sizeof(info));
    putLe32(m, 44, 56);
    m.insert(m.end(), info, info + sizeof(info));
    // The session expects the challenge as base64 text, the same form setOpaque receives in the
    // other tests.
    UniStr text = EncoderBase64().encode(m.data(), static_cast<int>(m.size()));
    return text.c_str();
}

// Reads a descriptor at `at`: a 16-bit length at `at` and a 32-bit offset at `at`+4. It returns
// the bytes it points to, or an empty vector when they would run past the message. For example,
// field(m, 36) yields the user-name bytes.
Bytes field(const Bytes& m, size_t at) {
    uint32_t length = le16(m, at), offset = le32(m, at + 4);
    if (offset + length > m.size()) return {};
    return Bytes(m.begin() + offset, m.begin() + offset + length);
}


// The session is created with new, and each test ends it with release(). The realm argument
// becomes the domain part of the user name in the token, or is left out when it is empty.
AuthSSPI* ntlmSession(const char* realm = "example.com") {
    return new AuthSSPI(AuthSSPI::ROLE_CLIENT, "NTLM", "SIP Communications Service", "",
                        "sip/srv.example.com", "alice", realm, "s3cret!");
}

TEST(AuthSSPINtlmTest, HandshakeTurnsTheChallengeIntoAToken) {
    AuthSSPI* s = ntlmSession();
    // A new NTLM session is a security context, starts at sequence number 1 and reports state 1.
    EXPECT_TRUE(s->isSecurityContext());
    EXPECT_EQ(1u, s->getSequenceNumber());
    EXPECT_EQ(1, s->getState());

    // Before the server's challenge: nothing to answer yet.
    EXPECT_TRUE(s->handshake(static_cast<DSocket*>(nullptr)));
    EXPECT_TRUE(s->getToken().isEmpty());

    ASSERT_TRUE(s->setOpaque(challengeText().c_str()));
    ASSERT_TRUE(s->handshake(static_cast<DSocket*>(nullptr)));
    UniStr token = s->getToken();
    Bytes m = unbase64(token);
    // 72 bytes cover every fixed field read below. The domain descriptor at 28 and 32 shows length
    // 0 at offset 72, so the variable data starts at byte 72.
    ASSERT_GE(m.size(), 72u);
    EXPECT_EQ(0, std::memcmp(m.data(), "NTLMSSP", 8));
    EXPECT_EQ(3u, le32(m, 8));
    EXPECT_EQ(0u, le16(m, 28));   // no domain: the realm is in the user name
    EXPECT_EQ(72u, le32(m, 32));
    // The user name is the user and realm in upper case, joined with "@" and encoded as UTF-16.
    EXPECT_EQ(utf16("ALICE@EXAMPLE.COM"), field(m, 36));
    EXPECT_EQ(utf16("HOST"), field(m, 44));
    // The response length at offset 20 is the 20 bytes of target information from challengeText
    // plus 48, which is 68.
    EXPECT_EQ(20u + 48u, le16(m, 20));  // NTLMv2 over the target information
    // The flags word at offset 60 of the answer is checked as an exact value. It differs from the
    // flags that the challenge sent.
    EXPECT_EQ(0x62988255u, le32(m, 60));

    // A challenge that is not one fails and keeps the token.
    s->setState(7);
    // A base64 text that is not a challenge message. The handshake must fail with
    // AUTH_ERR_BUILD_CONTEXT and keep the earlier token.
    s->setOpaque("bm90IGEgY2hhbGxlbmdl");
    EXPECT_FALSE(s->handshake(static_cast<DSocket*>(nullptr)));
    EXPECT_EQ(AuthSSPI::AUTH_ERR_BUILD_CONTEXT, s->getLastError());
    EXPECT_EQ(token, s->getToken());
    EXPECT_EQ(7, s->getState());
    s->release();
}

TEST(AuthSSPINtlmTest, SignUsesAndAdvancesTheSequenceNumber) {
    AuthSSPI* s = ntlmSession();
    s->setOpaque(challengeText().c_str());
    ASSERT_TRUE(s->handshake(static_cast<DSocket*>(nullptr)));
    const char data[] = "<NTLM><crand><1><realm><target><call-id><1><REGISTER>";

    // Filling the buffer with 'x' shows whether a refused call wrote anything at all.
    char out[64];
    std::memset(out, 'x', sizeof(out));
    // A signature needs 32 hex characters, so a capacity of 31 is refused and the sequence number
    // is not consumed.
    EXPECT_EQ(AuthSSPI::AUTH_ERR_SIGN, s->sign(data, sizeof(data) - 1, out, 31));
    EXPECT_EQ('x', out[0]);
    EXPECT_EQ(1u, s->getSequenceNumber());  // a refused call uses no number

    // With room for exactly 32 characters, the call succeeds and writes no terminator. The first 8
    // hex characters and characters 24 to 31 are checked as little-endian 32-bit values, and the
    // later group carries the sequence number.
    ASSERT_EQ(32, s->sign(data, sizeof(data) - 1, out, 32));
    std::string first(out, 32);
    EXPECT_EQ(std::string::npos, first.find_first_not_of("0123456789abcdef"));
    EXPECT_EQ("01000000", first.substr(0, 8));
    EXPECT_EQ("01000000", first.substr(24, 8));  // sequence number 1
    EXPECT_EQ(2u, s->getSequenceNumber());

    // With room to spare, the call still returns 32 and writes a NUL at index 32.
    ASSERT_EQ(32, s->sign(data, sizeof(data) - 1, out, sizeof(out)));
    EXPECT_EQ('\0', out[32]);
    std::string second(out, 32);
    // The same data signed under sequence number 2 must give a different signature.
    EXPECT_NE(first, second);
    EXPECT_EQ("02000000", second.substr(24, 8));

    // After two signs the number is 3. nextSequenceNumber advances it and returns the new value,
    // 4, which getSequenceNumber then reports.
    EXPECT_EQ(4u, s->nextSequenceNumber());
    EXPECT_EQ(4u, s->getSequenceNumber());
    EXPECT_EQ(AuthSSPI::AUTH_ERR_SIGN, s->sign(nullptr, 4, out, sizeof(out)));
    s->release();
}

// Four threads sign 50 times each, 200 signatures in all. The mutex guards only the shared vector,
// not the session.
TEST(AuthSSPINtlmTest, ConcurrentSignersGetDistinctNumbers) {
    AuthSSPI* s = ntlmSession();
    s->setOpaque(challengeText().c_str());
    ASSERT_TRUE(s->handshake(static_cast<DSocket*>(nullptr)));
    std::mutex mutex;
    std::vector<std::string> numbers;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                char out[32];
                ASSERT_EQ(32, s->sign("x", 1, out, 32));
                std::lock_guard<std::mutex> g(mutex);
                numbers.emplace_back(out + 24, 8);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Sorting brings equal strings next to each other. adjacent_find finding none proves that
    // every signature carried its own number.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers.end(), std::adjacent_find(numbers.begin(), numbers.end()));
    // The counter starts at 1, and 200 signatures advance it to 201.
    EXPECT_EQ(201u, s->getSequenceNumber());
    s->release();
}

TEST(AuthSSPINtlmTest, SessionsWithoutNtlmContext) {
    char out[64];
    // A Kerberos session still counts as a security context. Its handshake refuses the NTLM
    // challenge with AUTH_ERR_UNSUPPORTED_PACKAGE, it produces no token, it cannot sign, and its
    // sequence number stays at 0.
    AuthSSPI* kerberos = new AuthSSPI(AuthSSPI::ROLE_CLIENT, "Kerberos", "realm", "", "target", "u", "r", "p");
    EXPECT_TRUE(kerberos->isSecurityContext());
    kerberos->setOpaque(challengeText().c_str());
    EXPECT_FALSE(kerberos->handshake(static_cast<DSocket*>(nullptr)));
    EXPECT_EQ(AuthSSPI::AUTH_ERR_UNSUPPORTED_PACKAGE, kerberos->getLastError());
    EXPECT_TRUE(kerberos->getToken().isEmpty());
    EXPECT_EQ(AuthSSPI::AUTH_ERR_UNIMPLEMENTED, kerberos->sign("x", 1, out, sizeof(out)));
    EXPECT_EQ(0u, kerberos->getSequenceNumber());
    kerberos->release();

    // A TLS session is not a security context. Its signing is unimplemented, and its sequence
    // number and state both stay at 0.
    AuthSSPI* tls = new AuthSSPI(AuthSSPI::ROLE_CLIENT, "TLS", "localhost");
    EXPECT_FALSE(tls->isSecurityContext());
    EXPECT_TRUE(tls->getToken().isEmpty());
    EXPECT_EQ(AuthSSPI::AUTH_ERR_UNIMPLEMENTED, tls->sign("x", 1, out, sizeof(out)));
    EXPECT_EQ(0u, tls->nextSequenceNumber());
    EXPECT_EQ(0, tls->getState());
    tls->release();
}

// With an empty realm the user name is the upper-cased user alone, with no "@".
TEST(AuthSSPINtlmTest, EmptyRealmLeavesTheBareUserName) {
    AuthSSPI* s = ntlmSession("");
    s->setOpaque(challengeText().c_str());
    ASSERT_TRUE(s->handshake(static_cast<DSocket*>(nullptr)));
    Bytes m = unbase64(s->getToken());
    EXPECT_EQ(utf16("ALICE"), field(m, 36));
    s->release();
}

TEST(AuthSSPINtlmTest, PasswordNeverReachesTheLog) {
    // Captures the listed loggers while the test drives a successful handshake, a sign, and a
    // failing handshake with another challenge. It then searches the collected text.
    LoggersCapture capture({"libbrantenet.Ntlm", "raderudiravuv.Ntlm", "raderudiravuv.AuthSSPI"});
    AuthSSPI* s = ntlmSession();
    s->setOpaque(challengeText().c_str());
    EXPECT_TRUE(s->handshake(static_cast<DSocket*>(nullptr)));
    char out[32];
    s->sign("abc", 3, out, sizeof(out));
    s->setOpaque("AAAA");
    s->handshake(static_cast<DSocket*>(nullptr));
    s->release();
    const std::string log = capture.all();
    // Finding "getAuthReq()" proves that the capture saw the session's output, so the password
    // check after it cannot pass on an empty log.
    EXPECT_NE(std::string::npos, log.find("getAuthReq()"));
    EXPECT_EQ(std::string::npos, log.find("s3cret!"));
}

}  // namespace
