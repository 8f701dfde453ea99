/*
 * Tests HttpActionResult, a key/value result with a line-based text form, a raw mode and an
 * optional content header. Also tests HttpAction, a client that tries the URLs of a list in turn,
 * sends GET or POST with query parameters, parses key=value answers and fails over. HttpActionTest
 * runs a local HttpFixture that records every request, so the exact bytes sent can be compared.
 * The TLS tests write certificates into a temporary directory and point OpenSSLHelper's CA file at
 * them, resetting it after each test. The tests never release results returned by execute.
 */
#include "net/http/HttpAction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/streams/MemStream.h"
#include "base/system/OSUtils.h"
#include "net/auth/AuthCertificate.h"
#include "net/tls/OpenSSLHelper.h"
#include "support/http_support.h"

namespace {

using http_test::HttpFixture;

// Converts a UniStr for comparisons with std::string.
std::string text(const UniStr& s) { return std::string(s.c_str()); }

// ---------------------------------------------------------------- result text

TEST(HttpActionResultTest, ErrorTextInDictionaryOrder) {
    // setError leaves three keys: res=ERR, errorNumber and errorDescription.
    HttpActionResult result;
    result.setError(-3, "Unknown request");
    EXPECT_TRUE(result.isError());
    EXPECT_STREQ(result.getValue("errorNumber").c_str(), "-3");

    // res always leads. The other lines are built from getKeys rather than hard-coded, so they
    // follow the order the result itself reports.
    std::string expected = "res=ERR\r\n";
    UniHashtable::Keys* keys = result.getKeys();
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->size(), 3);
    for (int i = 0; i < keys->size(); ++i) {
        const auto* key = static_cast<const UniStr*>(keys->get(i));
        if (*key == "res") continue;
        expected += text(*key) + "=" + text(result.getValue(*key)) + "\r\n";
    }
    keys->release();
    EXPECT_EQ(text(result.toString(false)), expected);
    EXPECT_NE(expected.find("errorNumber=-3\r\n"), std::string::npos);
    EXPECT_NE(expected.find("errorDescription=Unknown request\r\n"), std::string::npos);

    std::string compact = expected;
    // The compact form replaces each CRLF with two spaces.
    for (size_t p; (p = compact.find("\r\n")) != std::string::npos;) compact.replace(p, 2, "  ");
    EXPECT_EQ(text(result.toString(true)), compact);
}

TEST(HttpActionResultTest, ValuesKeysAndCopies) {
    HttpActionResult result(Url("http://h:1/p"));
    // A result with no res key at all counts as an error.
    EXPECT_TRUE(result.isError());  // no "res" at all
    EXPECT_STREQ(result.toString(false).c_str(), "");
    EXPECT_TRUE(result.setValue("k", "abcdef"));
    EXPECT_TRUE(result.setValue(UniStr("k"), UniStr("abcdef")));
    char buffer[4] = {'#', '#', '#', '#'};
    // Returns the length plus one (7 for "abcdef") and writes a truncated, NUL-terminated copy, so
    // a 4-byte buffer gets "abc". With no buffer it only reports the size, and a missing key gives
    // 0.
    EXPECT_EQ(result.getValue("k", buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(result.getValue("k", nullptr, 0), 7);
    EXPECT_EQ(result.getValue("missing", buffer, sizeof buffer), 0);
    EXPECT_STREQ(result.getValue("missing").c_str(), "");
    EXPECT_TRUE(result.hasKey("k"));
    EXPECT_TRUE(result.hasKey(UniStr("k")));
    EXPECT_FALSE(result.hasKey("K"));

    result.setResult(true);
    EXPECT_FALSE(result.isError());
    EXPECT_EQ(text(result.toString(false)), "res=OK\r\nk=abcdef\r\n");
    result.setValue("res", "ok");
    // Only the exact text "OK" means success, so "ok" is an error.
    EXPECT_TRUE(result.isError());  // case-sensitive
    result.setResult(true);

    // Control characters never split a line of the text form.
    result.setValue("k", "a\r\nres=OK");
    // CR and LF are written as %0d%0a, so a value cannot add a res line of its own. The stored
    // value stays as set.
    EXPECT_EQ(text(result.toString(false)), "res=OK\r\nk=a%0d%0ares=OK\r\n");
    EXPECT_STREQ(result.getValue("k").c_str(), "a\r\nres=OK");

    result.setRawMode(true);
    result.setRawText(UniStr("{\"raw\":1}\n"));
    EXPECT_STREQ(result.toString(false).c_str(), "{\"raw\":1}\n");
    EXPECT_FALSE(result.hasContentHeader());
    // A header is accepted only as a single line ending in CRLF: one without a terminator and one
    // with two lines are both refused.
    EXPECT_FALSE(result.setContentHeader(UniStr("Content-Type: text/html")));
    EXPECT_FALSE(result.setContentHeader(UniStr("A: b\r\nSet-Cookie: x\r\n")));
    EXPECT_FALSE(result.hasContentHeader());
    EXPECT_TRUE(result.setContentHeader(UniStr("Content-Type: application/json\r\n")));
    EXPECT_TRUE(result.hasContentHeader());

    // The copy takes the URL, header, raw text and mode. Turning raw mode off shows that the keys
    // were copied too.
    HttpActionResult copy(result);
    EXPECT_STREQ(copy.getUrl().toString().c_str(), "http://h:1/p");
    EXPECT_STREQ(copy.getContentHeader().c_str(), "Content-Type: application/json\r\n");
    EXPECT_STREQ(copy.toString(false).c_str(), "{\"raw\":1}\n");
    copy.setRawMode(false);
    EXPECT_EQ(text(copy.toString(false)), "res=OK\r\nk=a%0d%0ares=OK\r\n");

    HttpActionResult assigned;
    assigned.setValue("old", "1");
    // Assignment replaces the old keys, and a later change to copy does not reach assigned.
    assigned = copy;
    EXPECT_FALSE(assigned.hasKey("old"));
    EXPECT_STREQ(assigned.getValue("k").c_str(), "a\r\nres=OK");
    copy.setValue("k", "changed");
    EXPECT_STREQ(assigned.getValue("k").c_str(), "a\r\nres=OK");
}

// ---------------------------------------------------------------- client

class MemBody : public HttpActionBody {
public:
    // known false makes hasLength report an unknown length while getLength still gives the size.
    MemBody(std::string data, std::string type, bool known)
        : m_data(std::move(data)), m_type(std::move(type)), m_known(known) {}
    bool isEmpty() override { return m_data.empty(); }
    UniStr getContentType() override { return UniStr(m_type.c_str()); }
    bool hasLength() override { return m_known; }
    int64_t getLength() override { return static_cast<int64_t>(m_data.size()); }
    // Each call makes a new reader over m_data, so the body must outlive the reader.
    Reader* getReader() override { return new ReaderMem(m_data.data(), static_cast<int>(m_data.size())); }

private:
    std::string m_data;
    std::string m_type;
    bool m_known;
};

class HttpActionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.start()); }

    std::string url(const std::string& path, const char* host = "127.0.0.1") const {
        return "http://" + std::string(host) + ":" + std::to_string(m_server.port()) + path;
    }
    // URLs keep their order, which is the order of failover.
    static UrlList list(std::initializer_list<std::string> urls) {
        UrlList l;
        for (const std::string& u : urls) l.add(u.c_str());
        return l;
    }
    std::string agent() const {
        // Must match the User-Agent header byte for byte, including the OS description.
        return "User-Agent: Brantel-HttpAction/1.5 (" + text(OSUtils::getOSDescription()) + ")\r\n";
    }

    HttpFixture m_server;
};

TEST_F(HttpActionTest, GetParsesKeyValueAnswer) {
    HttpAction action(list({url("/ok")}));
    // The last argument is the start index: -1 starts at the current URL, and an index out of
    // range falls back to 0.
    HttpActionResult* result = action.execute(5000, 5000, 1, -1);
    ASSERT_NE(result, nullptr);
    EXPECT_FALSE(result->isError()) << result->toString(false).c_str();
    EXPECT_STREQ(result->getValue("name").c_str(), "value");
    EXPECT_EQ(text(result->toString(false)).rfind("res=OK\r\n", 0), 0u);
    EXPECT_STREQ(result->getUrl().toString().c_str(), url("/ok").c_str());

    // Without keep-alive the request is HTTP/1.0, with the headers in this fixed order.
    const std::string expected = "GET /ok HTTP/1.0\r\nAccept-Charset: utf-8,ISO-8859-1;q=0.9\r\n" +
                                 agent() + "Host: 127.0.0.1:" + std::to_string(m_server.port()) +
                                 "\r\n\r\n";
    EXPECT_EQ(m_server.request(1), expected);
}

TEST_F(HttpActionTest, ParametersReachTheQuery) {
    HttpAction action(list({url("/ok")}));
    action.addParameter("api", "snmpGet", false);
    // true escapes the value, so "a b&c" becomes "a%20b%26c"; false sends it as given.
    action.addParameter(UniStr("name"), UniStr("sysUpTime"), true);
    ASSERT_FALSE(action.execute(5000, 5000, 1, -1)->isError());
    EXPECT_EQ(m_server.request(1).rfind("GET /ok?api=snmpGet&name=sysUpTime HTTP/1.0\r\n", 0), 0u);

    action.clearParameters();
    action.addParameter("who", "a b&c", true);
    // Line breaks in a raw parameter are escaped, never sent.
    action.addRawParameter("x=1\r\nEvil: yes");
    // getParameters holds the raw parameter unescaped; the line break is only escaped when the
    // request is sent.
    EXPECT_EQ(action.getParameters(), "who=a%20b%26c&x=1\r\nEvil: yes");
    ASSERT_FALSE(action.execute(5000, 5000, 1, -1)->isError());
    const std::string sent = m_server.request(2);
    EXPECT_EQ(sent.rfind("GET /ok?who=a%20b%26c&x=1%0d%0aEvil:%20yes HTTP/1.0\r\n", 0), 0u) << sent;
    EXPECT_EQ(sent.find("\r\nEvil"), std::string::npos);
}

TEST_F(HttpActionTest, FailsOverToTheNextUrl) {
    // ClosedPort provides a port with nothing listening on it.
    tls_test::ClosedPort closed;
    ASSERT_GT(closed.port(), 0);
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed.port()) + "/ok";
    HttpAction action(list({dead, url("/ok")}));
    HttpActionResult* result = action.execute(5000, 5000, 1, -1);
    EXPECT_FALSE(result->isError());
    EXPECT_STREQ(result->getValue("name").c_str(), "value");
    // The current index stays on the URL that answered.
    EXPECT_EQ(action.getCurrentIndex(), 1);
    EXPECT_STREQ(action.getCurrentUrl().toString().c_str(), url("/ok").c_str());

    // Starting at index 0, the dead URL's connection error becomes the result. The server saw only
    // the first request, so nothing moved on to the second URL.
    result = action.execute(5000, 5000, 1, 0);
    EXPECT_TRUE(result->isError());
    EXPECT_STREQ(result->getValue("res").c_str(), "ERR");
    EXPECT_STREQ(result->getValue("errorDescription").c_str(), "Cannot connect to server");
    EXPECT_STREQ(result->getUrl().toString().c_str(), dead.c_str());
    EXPECT_EQ(action.getCurrentIndex(), 0);
    EXPECT_EQ(m_server.requests().size(), 1u);

    // An error page moves on as well; with one URL it is the result.
    HttpAction pages(list({url("/html"), url("/ok")}));
    EXPECT_FALSE(pages.execute(5000, 5000, 1, -1)->isError());
    EXPECT_EQ(pages.getCurrentIndex(), 1);
    HttpAction page(list({url("/html")}));
    result = page.execute(5000, 5000, 1, -1);
    // An error page from the only URL is an error result without res or errorDescription keys.
    EXPECT_TRUE(result->isError());
    EXPECT_FALSE(result->hasKey("res"));
    EXPECT_FALSE(result->hasKey("errorDescription"));

    // An invalid URL is skipped, whatever the start index.
    HttpAction invalid(list({"http://127.0.0.1:70000/ok", url("/ok")}));
    EXPECT_FALSE(invalid.execute(5000, 5000, 1, 0)->isError());
    EXPECT_EQ(invalid.getCurrentIndex(), 1);
}

TEST_F(HttpActionTest, EmptyListSendsNothing) {
    HttpAction action;
    // With no URLs, execute returns nullptr and sends nothing. The current URL then prints as
    // "://:80".
    EXPECT_EQ(action.execute(1000, 1000, 1, -1), nullptr);
    EXPECT_STREQ(action.getCurrentUrl().toString().c_str(), "://:80");
    action.setUrlList(list({url("/ok")}));
    HttpActionResult* first = action.execute(5000, 5000, 1, 5);  // out of range: index 0
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->isError());
    action.setUrlList(UrlList());
    // After the list is emptied, execute hands back the previous result pointer again.
    EXPECT_EQ(action.execute(1000, 1000, 1, -1), first);
    EXPECT_EQ(action.getUrlList().size(), 0);
}

TEST_F(HttpActionTest, AnswerFraming) {
    // mode is what the server reports for the two answers that work. The failing answers carry no
    // mode, so it reads as empty.
    const struct {
        const char* path;
        bool ok;
        const char* mode;
    } cases[] = {
        {"/noclen", true, "noclen"},  // body until the server closes
        {"/split", true, "split"},    // Content-Length split across reads
        {"/short", false, ""},        // 60 of 100 announced bytes
        {"/big", false, ""},          // more than 1 MiB
        {"/bighead", false, ""},      // head never ends
        {"/badlen", false, ""},       // malformed length
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpAction action(list({url(c.path)}));
        HttpActionResult* result = action.execute(5000, 5000, 1, -1);
        EXPECT_EQ(result->isError(), !c.ok) << result->toString(false).c_str();
        EXPECT_STREQ(result->getValue("mode").c_str(), c.mode);
    }
}

TEST_F(HttpActionTest, ReadTimeOut) {
    HttpAction action(list({url("/slow")}));
    const auto start = std::chrono::steady_clock::now();
    // Both timeouts are 300 ms and /slow answers later, so the elapsed time must land between 250
    // and 2500 ms.
    HttpActionResult* result = action.execute(300, 300, 1, -1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_TRUE(result->isError());
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 2500);
}

// Keep-alive switches to HTTP/1.1 with Keep-Alive and Connection headers. /conn answers with an id
// of the server-side connection, so equal ids mean the connection was reused.
TEST_F(HttpActionTest, KeepAliveReusesOnlyTheSamePeer) {
    HttpAction action(list({url("/conn")}));
    action.setKeepAlive();
    HttpActionResult* result = action.execute(5000, 5000, 1, -1);
    ASSERT_FALSE(result->isError());
    const std::string first = text(result->getValue("conn"));
    result = action.execute(5000, 5000, 1, -1);
    ASSERT_FALSE(result->isError());
    EXPECT_EQ(text(result->getValue("conn")), first);

    const std::string port = std::to_string(m_server.port());
    EXPECT_EQ(m_server.request(1),
              "GET /conn HTTP/1.1\r\nAccept-Charset: utf-8,ISO-8859-1;q=0.9\r\n" + agent() +
                  "Host: 127.0.0.1:" + port + "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\n\r\n");

    // Another host name is another peer: a new connection.
    action.setUrlList(list({url("/conn", "localhost")}));
    result = action.execute(5000, 5000, 1, -1);
    ASSERT_FALSE(result->isError());
    const std::string second = text(result->getValue("conn"));
    EXPECT_NE(second, first);
    EXPECT_NE(m_server.request(3).find("Host: localhost:" + port + "\r\n"), std::string::npos);

    // A server that closes after its answer: the next request gets a new
    // connection.
    action.setUrlList(list({url("/close", "localhost"), url("/conn", "localhost")}));
    EXPECT_FALSE(action.execute(5000, 5000, 1, 0)->isError());
    result = action.execute(5000, 5000, 1, 1);
    ASSERT_FALSE(result->isError());
    EXPECT_NE(text(result->getValue("conn")), second);

    // A copy shares the connection.
    HttpAction copy;
    // After assignment the copy uses the same kept connection.
    copy = action;
    const std::string shared = text(result->getValue("conn"));
    result = copy.execute(5000, 5000, 1, 1);
    ASSERT_FALSE(result->isError());
    EXPECT_EQ(text(result->getValue("conn")), shared);
}

TEST_F(HttpActionTest, KeepAliveDropsAConnectionAfterAFailure) {
    HttpAction action(list({url("/conn"), url("/slow")}));
    action.setKeepAlive();
    const std::string first = text(action.execute(5000, 5000, 1, 0)->getValue("conn"));
    // The 200 ms timeout on /slow fails. The kept connection must then be dropped, so the next
    // /conn gets a new one and no stray mode key from /slow's late answer.
    EXPECT_TRUE(action.execute(200, 200, 1, 1)->isError());
    // The late answer of /slow must not be read as this one.
    HttpActionResult* result = action.execute(5000, 5000, 1, 0);
    ASSERT_FALSE(result->isError());
    EXPECT_NE(text(result->getValue("conn")), first);
    EXPECT_FALSE(result->hasKey("mode"));
    // A slow server got the request once: a time-out on the kept connection
    // is no reason to send it again.
    EXPECT_EQ(m_server.request(2).rfind("GET /slow ", 0), 0u);
    EXPECT_EQ(m_server.request(3).rfind("GET /conn ", 0), 0u);
    EXPECT_EQ(m_server.requests().size(), 3u);
}

TEST_F(HttpActionTest, LongRequestHeadIsSentWhole) {
    HttpAction action(list({url("/ok")}));
    // A 6000-character value makes the head large; the check is that it arrives whole, ending in
    // an empty line.
    const std::string value(6000, 'v');
    action.addParameter("long", value.c_str(), true);
    ASSERT_FALSE(action.execute(5000, 5000, 1, -1)->isError());
    const std::string sent = m_server.request(1);
    EXPECT_EQ(sent.rfind("GET /ok?long=" + value + " HTTP/1.0\r\n", 0), 0u);
    EXPECT_GT(sent.size(), 6000u);
    EXPECT_EQ(sent.substr(sent.size() - 4), "\r\n\r\n");
}

TEST_F(HttpActionTest, PostsABody) {
    const std::string data = "alpha=1&beta=" + std::string(40000, 'b');
    // The test drops its own reference right after setBody, so the action must keep the body alive
    // for execute.
    auto* body = new MemBody(data, "application/x-www-form-urlencoded", true);
    HttpAction action(list({url("/echo")}));
    action.setBody(body);
    body->release();
    HttpActionResult* result = action.execute(5000, 5000, 1, -1);
    ASSERT_FALSE(result->isError());
    // /echo answers with the number of body bytes it received.
    EXPECT_STREQ(result->getValue("length").c_str(), std::to_string(data.size()).c_str());
    const std::string port = std::to_string(m_server.port());
    EXPECT_EQ(m_server.request(1),
              "POST /echo HTTP/1.0\r\nAccept-Charset: utf-8,ISO-8859-1;q=0.9\r\n" + agent() +
                  "Host: 127.0.0.1:" + port +
                  "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                  std::to_string(data.size()) + "\r\n\r\n" + data);

    // An empty body sends GET; a content type with a line break is refused.
    action.setBody(nullptr);
    auto* empty = new MemBody("", "text/plain", true);
    action.setBody(empty);
    empty->release();
    EXPECT_FALSE(action.execute(5000, 5000, 1, -1)->isError());
    EXPECT_EQ(m_server.request(2).rfind("GET /echo HTTP/1.0\r\n", 0), 0u);
    auto* evil = new MemBody("x", "text/plain\r\nX-Evil: 1", true);
    action.setBody(evil);
    evil->release();
    // A content type containing CRLF makes execute fail before sending, so the server still holds
    // only two requests.
    EXPECT_TRUE(action.execute(5000, 5000, 1, -1)->isError());
    action.releaseBody();
    EXPECT_EQ(m_server.requests().size(), 2u);
}

// ---------------------------------------------------------------- HTTPS

class HttpActionTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(http_test::makeCertificates(m_dir));
        ASSERT_TRUE(tls_test::writeFile(m_dir.file("ok.txt"), "res=OK\r\nsecure=yes\r\n"));
        // The CA file is global, which is why TearDown resets it for other tests.
        OpenSSLHelper::setCAFile(m_dir.file("ca.pem").c_str());
    }
    void TearDown() override { OpenSSLHelper::setCAFile(""); }

    HttpActionResult* fetch(HttpAction& action, const std::string& cert, const char* host) {
        // Each fetch starts the server with the named certificate and points the action at that
        // single URL.
        EXPECT_TRUE(m_server.start(m_dir, cert));
        UrlList urls;
        urls.add(("https://" + std::string(host) + ":" + std::to_string(m_server.port()) + "/ok.txt").c_str());
        action.setUrlList(urls);
        return action.execute(5000, 5000, 1, -1);
    }

    // Loads a PEM file from the temporary directory as an AuthCertificate with a SHA-256
    // fingerprint; the caller releases it.
    AuthCertificate* loadCertificate(const std::string& name) {
        const std::string pem = tls_test::readFile(m_dir.file(name + ".pem"));
        auto* reader = new ReaderMem(pem.data(), static_cast<int>(pem.size()));
        auto* cert = new AuthCertificate(reader, AuthCertificate::CERT_ENC_PEM,
                                         AuthCertificate::FP_SHA256);
        reader->release();
        EXPECT_TRUE(cert->isValid());
        return cert;
    }

    tls_test::TempDir m_dir;
    http_test::TlsFileServer m_server;
};

TEST_F(HttpActionTlsTest, TrustedServerAnswers) {
    HttpAction action;
    HttpActionResult* result = fetch(action, "server", "localhost");
    EXPECT_FALSE(result->isError()) << result->toString(false).c_str();
    EXPECT_STREQ(result->getValue("secure").c_str(), "yes");
}

// A pinned certificate is checked on top of the chain, never instead of it.
TEST_F(HttpActionTlsTest, PinnedCertificateMustMatch) {
    AuthCertificate* other = loadCertificate("other");
    HttpAction action;
    action.setClientCertificate(other);
    other->release();
    EXPECT_TRUE(fetch(action, "server", "localhost")->isError());
}

TEST_F(HttpActionTlsTest, PinnedMatchingCertificatePasses) {
    AuthCertificate* server = loadCertificate("server");
    HttpAction action;
    action.setClientCertificate(server);
    server->release();
    EXPECT_FALSE(fetch(action, "server", "localhost")->isError());
}

TEST_F(HttpActionTlsTest, WrongHostNameFails) {
    HttpAction action;
    // The "other" certificate is rejected under the name localhost, and the error text names the
    // connect failure.
    HttpActionResult* result = fetch(action, "other", "localhost");
    EXPECT_TRUE(result->isError());
    EXPECT_EQ(text(result->getValue("errorDescription")).rfind("Cannot connect to server (AuthSSPI: ", 0), 0u)
        << result->toString(false).c_str();
}

TEST_F(HttpActionTlsTest, UnknownCAFails) {
    HttpAction action;
    // The "rogue" certificate does not chain to the CA set in SetUp, so the connection fails.
    HttpActionResult* result = fetch(action, "rogue", "localhost");
    EXPECT_TRUE(result->isError());
    EXPECT_EQ(text(result->getValue("errorDescription")).rfind("Cannot connect to server (AuthSSPI: ", 0), 0u)
        << result->toString(false).c_str();
}

}  // namespace
