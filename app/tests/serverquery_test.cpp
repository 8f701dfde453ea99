/*
 * Runs ServerQuery against the stub HTTPS server of RestTest and checks several things: how the
 * relative URL is built and escaped, how a response envelope is sorted into the success, error or
 * failure callback, what transport and TLS failures do, how long a query lives, whose credentials
 * each request carries, and what is logged. Outcome collects what the callbacks saw, and send()
 * points all three callbacks of one query at the same Outcome. Each test drives the loop with
 * runUntil until a callback has fired, often runs it a little longer to catch a second one, and
 * then reads stub().records(), which holds one entry per request the stub received.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ServerQuery.h"
#include "app/tests/support/RestFixture.h"
#include "base/tests/support/LogCapture.h"
#include "base/tests/support/Shell.h"

namespace {

// What a query's callbacks saw.
struct Outcome {
    // Callback names in the order they fired; every test expects exactly one entry.
    std::vector<std::string> calls;
    // Copied when the callback runs, so it stays empty if the query was null or no callback came.
    std::optional<AppValue> response;
    std::string data;
    // Each callback overwrites this, so it reflects the last call only.
    bool nullQuery = false;

    // The lambda keeps a raw pointer to this Outcome, so the Outcome must outlive any callback the
    // query can still make.
    ServerQuery::Callback record(const std::string& name) {
        return [this, name](ServerQuery* q) {
            calls.push_back(name);
            // A null query reaches the callback when sending is refused before any query exists,
            // as with missing stored credentials.
            nullQuery = q == nullptr;
            if (q) {
                response = q->response();
                data = q->responseData();
            }
        };
    }
    // True after any callback, whatever its kind.
    bool done() const { return !calls.empty(); }
    std::string context() const {
        if (!response) return "<none>";
        const AppValue* c = response->find("context");
        return c && c->isString() ? c->asString() : "<no context>";
    }
};

// Goes through the stored-credential path, so the request uses the account the fixture stored, and
// the result can be null when nothing is stored.
std::shared_ptr<ServerQuery> send(Outcome& out, const std::string& command, const AppValue& params = AppValue(),
                                  bool fileDownload = false) {
    return sendStoredCredentialQuery(command, params, fileDownload, out.record("success"), out.record("error"),
                                     out.record("failure"));
}

// The URL test expects query pairs in the order they are given here.
AppValue params(std::initializer_list<std::pair<const char*, AppValue>> pairs) {
    AppValue v = AppValue::object();
    for (const auto& [k, val] : pairs) v.set(k, val);
    return v;
}

// An empty subclass that gives these tests their own suite over RestTest.
class ServerQueryTest : public RestTest {};

// The cases cover a null and an empty object adding no "?", an integer written in decimal, pairs
// joined with "&", a command's own query kept as is, each key and value escaped separately, CR LF
// escaped, and a space in the command escaped as %20.
TEST_F(ServerQueryTest, BuildsTheRelativeURL) {
    struct Case {
        std::string command;
        AppValue params;
        std::string url;
    } cases[] = {
        {"locations/index", AppValue(), "locations/index"},
        {"locations/index", AppValue::object(), "locations/index"},
        {"phone_numbers/dids", params({{"location_id", 12}}), "phone_numbers/dids?location_id=12"},
        {"phone_numbers/dids", params({{"location_id", 12}, {"areacode", "217"}}),
         "phone_numbers/dids?location_id=12&areacode=217"},
        {"branding_info/?device=iphone", AppValue(), "branding_info/?device=iphone"},
        // Each key and value is escaped alone: "&" and "=" stay inside it.
        {"x", params({{"a b", "c&d=e?f"}}), "x?a%20b=c%26d%3De%3Ff"},
        {"x", params({{"k", "line\r\nInjected: 1"}}), "x?k=line%0D%0AInjected%3A%201"},
        {"bad command", AppValue(), "bad%20command"},
    };
    // url() holds only the command-relative part, without the base URL.
    for (const auto& c : cases) {
        auto q = ServerQuery::serverQueryWithCommand(c.command, c.params);
        EXPECT_EQ(q->url(), c.url) << c.command;
    }
}

// Three references are checked: Python's quote with nothing safe, libcurl's curl_easy_escape, and
// the curl command line, whose request must decode to the same query on the stub.
TEST_F(ServerQueryTest, EscapingMatchesPythonAndCurl) {
    const std::vector<std::string> values = {"plain", "12", "a&b=c", "sp ace", "/slash?", "ünï", "~-._", "%41+"};
    for (const auto& v : values) {
        std::string hex;
        // The value goes to Python as hex so no shell quoting can change its bytes; "12" becomes
        // "3132", and the UTF-8 bytes of "ünï" pass unchanged.
        for (unsigned char c : v) {
            char b[3];
            snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        const std::string py = runShell("/usr/bin/python3 -c \"import urllib.parse,sys;sys.stdout.write("
                                        "urllib.parse.quote(bytes.fromhex('" +
                                        hex + "'), safe=''))\"");
        EXPECT_EQ(HTTPClient::escape(v), py) << v;
    }

    // curl's own escaping, and its command line's, give the same value.
    for (const auto& v : values) {
        // The explicit length means non-ASCII bytes count as bytes, and the returned buffer is
        // owned by curl and must be released with curl_free.
        char* c = curl_easy_escape(nullptr, v.data(), static_cast<int>(v.size()));
        EXPECT_EQ(HTTPClient::escape(v), c) << v;
        curl_free(c);
    }
    Outcome out;
    // Sending this request first makes it records[0].
    send(out, "verify", params({{"k", "a&b=c d/é"}}));
    ASSERT_TRUE(runUntil([&] { return out.done(); }));
    int rc = -1;
    // The command line uses the same CA and basic credentials; timeout bounds a hung curl to ten
    // seconds.
    runShell("timeout 10 curl -s -o /dev/null --cacert " + stub().caFile() + " -u demo:demo-password --get " +
                 "--data-urlencode 'k=a&b=c d/é' " + stub().baseURL() + "verify",
             &rc);
    ASSERT_EQ(rc, 0);
    auto records = stub().records();
    // Exactly two requests arrived: the client's first and curl's second.
    ASSERT_EQ(records.size(), 2u);
    // Every reserved character is escaped, and é appears as its two UTF-8 bytes.
    EXPECT_EQ(records[0]["raw_query"].asString(), "k=a%26b%3Dc%20d%2F%C3%A9");
    // Only the decoded queries must agree; the raw strings may be encoded differently.
    EXPECT_TRUE(records[0]["query"] == records[1]["query"]) << records[1]["raw_query"].asString();
    // Decoded values are arrays per key, and the first element is the original text.
    EXPECT_EQ(records[0]["query"]["k"].asArray().at(0).asString(), "a&b=c d/é");
}

// Without a file download, OK gives success, while ERR, a missing response_type or a non-JSON body
// give error, with the maintenance text whenever the server sent no message. With a file download,
// a non-JSON or untyped body still counts as success, and only ERR gives error.
TEST_F(ServerQueryTest, JudgesTheEnvelope) {
    const std::string maintenance = ServerQuery::kMaintenanceText;
    struct Case {
        const char* name;
        const char* command;
        const char* mode;
        bool fileDownload;
        const char* call;
        std::string context;  // "" when the response is no error object
    } cases[] = {
        {"list answer", "video_phones/index", "ok", false, "success", ""},
        {"ERR with response", "video_phones/index", "err", false, "error", "The stub was asked to fail."},
        {"ERR without response", "video_phones/index", "err-bare", false, "error", maintenance},
        {"no response_type", "locations/index", "notype", false, "error", maintenance},
        {"not JSON", "locations/index", "nojson", false, "error", maintenance},
        {"file download, not JSON", "locations/index", "nojson", true, "success", ""},
        {"file download, ERR", "locations/index", "err", true, "error", "The stub was asked to fail."},
        {"file download, no type", "locations/index", "notype", true, "success", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds JSON that maps the command to a stub mode, e.g. {"locations/index": "nojson"}.
        stub().setModes(std::string("{\"") + c.command + "\": \"" + c.mode + "\"}");
        Outcome out;
        send(out, c.command, AppValue(), c.fileDownload);
        ASSERT_TRUE(runUntil([&] { return out.done(); }));
        loop().runFor(20);  // a second callback would show now
        ASSERT_EQ(out.calls, std::vector<std::string>{c.call});
        if (!c.context.empty()) {
            EXPECT_EQ(out.context(), c.context);
        } else if (c.fileDownload) {
            EXPECT_FALSE(out.response.has_value());
            EXPECT_FALSE(out.data.empty());
        } else {
            ASSERT_TRUE(out.response.has_value());
            ASSERT_TRUE(out.response->isArray());
            // The stub's list answer has id 11 as its first element.
            EXPECT_EQ((*out.response).asArray().at(0)["id"].asInteger(), 11);
        }
    }
}

// A status of 500, a closed connection or a delay of 4000 ms all give failure only, while 200 ms
// below gives success, so the time-out lies between the two.
TEST_F(ServerQueryTest, TransportFailuresReachTheFailureCallback) {
    struct Case {
        const char* name;
        const char* mode;
    } cases[] = {{"status 500", "500"}, {"closed without answer", "close"}, {"slower than the time-out", "slow:4000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub().setModes(std::string("{\"verify\": \"") + c.mode + "\"}");
        Outcome out;
        send(out, "verify");
        ASSERT_TRUE(runUntil([&] { return out.done(); }));
        loop().runFor(20);
        EXPECT_EQ(out.calls, std::vector<std::string>{"failure"});
        // Even a failure provides a response with some context text.
        EXPECT_NE(out.context(), "<none>");
        EXPECT_FALSE(out.context().empty());
    }
    // A slow answer within the time-out is still a success.
    stub().setModes("{\"verify\": \"slow:200\"}");
    Outcome slow;
    send(slow, "verify");
    ASSERT_TRUE(runUntil([&] { return slow.done(); }));
    EXPECT_EQ(slow.calls, std::vector<std::string>{"success"});
}

TEST_F(ServerQueryTest, RefusesAServerItCannotVerify) {
    // Another CA than the stub's: the handshake must fail.
    TempDir other;
    int rc = -1;
    // A fresh self-signed P-256 certificate valid for one day, unrelated to the stub's CA.
    runShell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -days 1 "
             "-subj /CN=other -keyout " + other / "k.pem" + " -out " + other / "ca.pem" + " 2>/dev/null",
             &rc);
    ASSERT_EQ(rc, 0);
    // The CA file applies to HTTPClient as a whole, so it is restored before any assertion can
    // leave the test early.
    HTTPClient::setCAFile(other / "ca.pem");
    Outcome out;
    send(out, "verify");
    bool done = runUntil([&] { return out.done(); });
    HTTPClient::setCAFile(stub().caFile());
    ASSERT_TRUE(done);
    EXPECT_EQ(out.calls, std::vector<std::string>{"failure"});
    // The handshake failed before any request reached the stub.
    EXPECT_TRUE(stub().records().empty()) << "no request may pass an unverified handshake";

    // A port where nobody listens, through a client of its own.
    int closed = vorlix_test::reservePorts(1);
    // A client of its own with this base URL, so the shared client of ServerQuery stays untouched.
    auto client = HTTPClient::sharedClient("https://127.0.0.1:" + std::to_string(closed) + "/api/");
    std::string error;
    int calls = 0;
    // Both callbacks count, so a doubled completion would show as 2.
    auto op = client->operation(
        client->requestWithMethod("GET", "verify"), [&](HTTPRequestOperation&) { ++calls; },
        [&](HTTPRequestOperation& o) {
            ++calls;
            error = o.errorText();
        });
    op->start();
    ASSERT_TRUE(runUntil([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(error.empty());

    // A URL that would break the request line never leaves the client.
    HTTPRequest split;
    // A raw request, built without ServerQuery's escaping, tests the client's own check of the
    // URL.
    split.url = stub().baseURL() + "verify\r\nX-Injected: 1";
    error.clear();
    op = ServerQuery::httpClient()->operation(split, [&](HTTPRequestOperation&) { error = "succeeded"; },
                                              [&](HTTPRequestOperation& o) { error = o.errorText(); });
    op->start();
    ASSERT_TRUE(runUntil([&] { return !error.empty(); }));
    EXPECT_EQ(error, "unsupported URL");
    EXPECT_TRUE(stub().records().empty());
}

// A query retains itself while in flight; invalidate releases that hold and suppresses callbacks,
// so the reply after 300 ms finds nobody during the 800 ms run.
TEST_F(ServerQueryTest, InvalidateDropsALateCompletion) {
    stub().setModes("{\"verify\": \"slow:300\"}");
    Outcome out;
    std::weak_ptr<ServerQuery> weak;
    {
        auto q = send(out, "verify");
        ASSERT_TRUE(q);
        EXPECT_TRUE(q->isSelfRetained());
        weak = q;
        q->invalidate();
        EXPECT_FALSE(q->isSelfRetained());
    }
    // Once the local pointer is gone, only the self-retention could have kept the query alive.
    EXPECT_TRUE(weak.expired()) << "nobody holds the query after invalidate";
    loop().runFor(800);
    EXPECT_TRUE(out.calls.empty());
}

TEST_F(ServerQueryTest, QueryLivesThroughItsRequestAlone) {
    Outcome out;
    // Only a weak pointer is held here, so the in-flight request alone keeps the query alive until
    // it completes.
    std::weak_ptr<ServerQuery> weak = send(out, "verify");
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(runUntil([&] { return out.done(); }));
    EXPECT_EQ(out.calls, std::vector<std::string>{"success"});
    EXPECT_TRUE(weak.expired());
}

TEST_F(ServerQueryTest, NoStoredCredentialsSendsNothing) {
    // Pass 0 removes the stored password and pass 1 the user name; signIn restores both before
    // each pass.
    for (int missing = 0; missing < 2; ++missing) {
        RestEnvironment::signIn();
        if (missing == 0) setStoredPassword(std::nullopt);
        if (missing == 1) UserDefaults::standard().remove("USER_NAME");
        Outcome out;
        auto q = send(out, "verify");
        // Refusal happens synchronously: there is no query, failure has already fired, and its
        // argument is null.
        EXPECT_EQ(q, nullptr);
        EXPECT_EQ(out.calls, std::vector<std::string>{"failure"});  // at once, before any loop turn
        EXPECT_TRUE(out.nullQuery);
    }
    loop().runFor(50);
    // Even after the loop turns, the stub received nothing.
    EXPECT_TRUE(stub().records().empty());
}

// Credentials are set per query; wrong ones give an error with the server's context rather than a
// transport failure.
TEST_F(ServerQueryTest, EveryRequestCarriesItsOwnBasicCredentials) {
    // Two queries in flight with different accounts: neither borrows the
    // other's credentials.
    stub().setModes("{\"verify\": \"slow:100\"}");
    Outcome a, b;
    auto qa = ServerQuery::serverQueryWithCommand("verify");
    qa->username = "demo";
    qa->password = "demo-password";
    qa->successBlock = a.record("success");
    qa->errorBlock = a.record("error");
    auto qb = ServerQuery::serverQueryWithCommand("locations/index");
    qb->username = "intruder";
    qb->password = "guess";
    qb->successBlock = b.record("success");
    qb->errorBlock = b.record("error");
    // The verify query is slowed by 100 ms, so both are in flight at once.
    qa->sendQuery();
    qb->sendQuery();
    ASSERT_TRUE(runUntil([&] { return a.done() && b.done(); }));
    EXPECT_EQ(a.calls, std::vector<std::string>{"success"});
    EXPECT_EQ(b.calls, std::vector<std::string>{"error"});
    EXPECT_EQ(b.context(), "Invalid username or password.");
    for (const auto& r : stub().records()) {
        EXPECT_EQ(r["auth"].asString(), "Basic");
        // The stub accepted exactly the requests sent as demo.
        EXPECT_EQ(r["auth_ok"].asBool(), r["user"].asString() == "demo") << r["user"].asString();
    }
}

// The err mode forces the error path to log as well; no line may contain the stored password, the
// value of a "password" parameter or the header name.
TEST_F(ServerQueryTest, LogsNeitherPasswordNorAuthorization) {
    LogCapture log("ServerQuery");
    stub().setModes("{\"verify\": \"err\"}");
    Outcome out;
    send(out, "verify", params({{"password", "in-a-query"}}));
    ASSERT_TRUE(runUntil([&] { return out.done(); }));
    EXPECT_TRUE(log.appender().contains("sent using username: demo"));
    EXPECT_TRUE(log.appender().contains("errored with:"));
    for (const auto& line : log.appender().lines()) {
        EXPECT_EQ(line.find("demo-password"), std::string::npos) << line;
        EXPECT_EQ(line.find("in-a-query"), std::string::npos) << line;
        EXPECT_EQ(line.find("Authorization"), std::string::npos) << line;
    }
}

// Only a missing pointer or an AppValue holding null gives nullptr; zero and the string "null"
// come back as the same pointer.
TEST(NilIfNull, OnlyTheNullBecomesNone) {
    AppValue null, zero(0), text("null");
    EXPECT_EQ(nilIfNull(&null), nullptr);
    EXPECT_EQ(nilIfNull(nullptr), nullptr);
    EXPECT_EQ(nilIfNull(&zero), &zero);
    EXPECT_EQ(nilIfNull(&text), &text);
}

}  // namespace
