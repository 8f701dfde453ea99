#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/platform/AppValue.h"

class HTTPClient;

// One HTTP request as the application builds it: method, absolute URL and
// the Basic credentials of this request alone (never of the client, so one
// module's account cannot ride on another's request).
struct HTTPRequest {
    std::string method = "GET";
    std::string url;
    std::string username;
    std::string password;
    bool hasCredentials = false;

    void setBasicAuthorization(const std::string& user, const std::string& pass) {
        username = user;
        password = pass;
        hasCredentials = true;
    }
};

// A request in flight or done. Completions run on the main loop; after
// cancel() returns neither of them runs. Any status outside 200 to 299 is a
// failure, as is every transport or TLS error.
class HTTPRequestOperation : public std::enable_shared_from_this<HTTPRequestOperation> {
public:
    using Completion = std::function<void(HTTPRequestOperation& operation)>;

    const HTTPRequest& request() const { return m_request; }
    // HTTP status of the answer; 0 before one arrived.
    long statusCode() const { return m_status; }
    // The answer's body as text (UTF-8 bytes as they came) and as bytes.
    const std::string& responseString() const { return m_body; }
    const std::string& responseData() const { return m_body; }
    // The failure's readable description; empty on success.
    const std::string& errorText() const { return m_error; }
    bool isCancelled() const { return m_cancelled.load(); }
    bool isFinished() const { return m_finished; }

    // Asks the client's worker to run the request. Once only.
    void start();
    // Stops the request; no completion runs afterwards. Any thread.
    void cancel();

private:
    friend class HTTPClient;
    HTTPRequestOperation(std::weak_ptr<HTTPClient> client, HTTPRequest request, Completion success,
                         Completion failure);

    std::weak_ptr<HTTPClient> m_client;
    HTTPRequest m_request;
    Completion m_success;
    Completion m_failure;
    long m_status = 0;
    std::string m_body;
    std::string m_error;
    bool m_finished = false;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_started{false};
};

// The HTTP client over libcurl: one shared client per base URL, requests
// run on one worker thread per client (many at once through a multi
// handle), completions posted to the main loop.
//
// TLS is always verified: the peer's chain against the system store or the
// configured CA file, and its host name. There is no way to turn that off.
// Only https is spoken, also after a redirect.
class HTTPClient : public std::enable_shared_from_this<HTTPClient> {
public:
    // Longest wait for the connection (TLS included) and for the whole
    // request: the platform client's usual figure.
    static constexpr long kDefaultTimeoutMs = 60000;
    static constexpr long kConnectTimeoutMs = 30000;
    // Answers larger than this fail rather than grow without bound.
    static constexpr size_t kMaxBody = 16 * 1024 * 1024;

    // The shared client of a base URL ("https://host:port/api/"), created on
    // first use; it lives for the whole process.
    static std::shared_ptr<HTTPClient> sharedClient(const std::string& baseURL);

    // Process-wide settings: a CA file to trust in place of the system
    // store (empty: the system store), and the time-out of each request.
    static void setCAFile(const std::string& path);
    static std::string caFile();
    static void setTimeoutMs(long ms);
    static long timeoutMs();

    // Each key and each value percent-encoded alone (RFC 3986 unreserved
    // kept), joined with "=" and "&" in the object's order; numbers in
    // decimal. Empty for no pairs.
    static std::string queryString(const AppValue& parameters);
    // The percent-encoding of one text: unreserved characters and those of
    // keep stay as they are.
    static std::string escape(const std::string& text, const std::string& keep = std::string());

    const std::string& baseURL() const { return m_baseURL; }
    // The base URL with the relative path appended; false (url untouched)
    // when the path holds control characters or spaces.
    bool resolve(const std::string& path, std::string& url) const;

    // A request for method and path relative to the base URL; GET
    // parameters go into the query string. A path that cannot be resolved
    // gives a request with an empty URL, which fails when started.
    HTTPRequest requestWithMethod(const std::string& method, const std::string& path,
                                  const AppValue* parameters = nullptr) const;
    std::shared_ptr<HTTPRequestOperation> operation(const HTTPRequest& request,
                                                    HTTPRequestOperation::Completion success,
                                                    HTTPRequestOperation::Completion failure);

    explicit HTTPClient(std::string baseURL);
    ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

private:
    friend class HTTPRequestOperation;
    struct Worker;
    void enqueue(std::shared_ptr<HTTPRequestOperation> op);
    // Hands the outcome to the main loop, where the completion runs unless
    // the operation was cancelled meanwhile.
    static void complete(std::shared_ptr<HTTPRequestOperation> op, long status, std::string body,
                         std::string error);
    void dequeue(std::shared_ptr<HTTPRequestOperation> op);

    std::string m_baseURL;
    std::unique_ptr<Worker> m_worker;
};
