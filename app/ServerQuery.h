#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/AppValue.h"
#include "app/platform/HTTPClient.h"

// One authenticated GET to the provider's REST API. The answer is the
// envelope {"response_type", "response"}; exactly one of the three
// callbacks runs per completed query: success, error ("ERR" or no
// envelope), or failure (transport, TLS, status outside 2xx).
//
// Main thread only. While the request runs the query holds itself
// (selfRetain), so a caller need not keep it; the request's completions
// hold it weakly and do nothing once it is gone.
class ServerQuery : public std::enable_shared_from_this<ServerQuery> {
public:
    // A callback gets the query; the failure callback of
    // sendStoredCredentialQuery gets null when nothing was sent.
    using Callback = std::function<void(ServerQuery* query)>;

    // The error context of an "ERR" answer without details, or of an answer
    // that is no envelope.
    static constexpr const char* kMaintenanceText =
        "The server is temporarily unable to service your request due to maintenance downtime or "
        "capacity problems. Please try again later.";

    // The base URL ("https://host/api/"); a copy is kept.
    static void setServerURLString(const std::string& url);
    static std::string serverURLString();
    // The shared client, made from the base URL on the first call; later
    // calls return it even after the base URL changed.
    static std::shared_ptr<HTTPClient> httpClient();

    // Tests: a transport that takes every sent query in place of HTTP and
    // later settles it with answer() or fail(), on the main thread. Null
    // restores HTTP.
    using Transport = std::function<void(const std::shared_ptr<ServerQuery>& query)>;
    static void setTransportForTesting(Transport transport);

    static std::shared_ptr<ServerQuery> serverQueryWithCommand(const std::string& command,
                                                               const AppValue& parameters = AppValue());

    // Builds url: the command, then "?" and the pairs when there are any.
    ServerQuery(const std::string& command, const AppValue& parameters);

    std::string username;
    std::string password;
    AppValue parameters;
    Callback successBlock;
    Callback errorBlock;
    Callback failureBlock;
    bool fileDownload = false;

    // The relative URL built at creation.
    const std::string& url() const { return m_url; }
    // The running or finished request; null before sendQuery.
    const std::shared_ptr<HTTPRequestOperation>& request() const { return m_request; }
    // After completion: the payload on success, the error details (an
    // object with "context") otherwise; none before, and for a file
    // download's success.
    const std::optional<AppValue>& response() const { return m_response; }
    bool isSelfRetained() const { return m_selfRetain != nullptr; }

    // Sends the request; once per query.
    void sendQuery();
    void requestFinished(HTTPRequestOperation& operation);
    void requestFailed(HTTPRequestOperation& operation);
    // The outcome of a query sent through a test transport: the answer's
    // body as the server would send it, or a transport failure.
    void answer(const std::string& body);
    void fail(const std::string& errorText);
    void handleErrorResponseDict(const std::optional<AppValue>& parsed);
    // Cancels the request and drops selfRetain; nothing else.
    void invalidate();

    // The answer's raw bytes (file downloads); empty before an answer.
    std::string responseData() const;
    // The transport error's description; empty when there was none.
    std::string errorText() const;

private:
    std::string m_url;
    std::shared_ptr<HTTPRequestOperation> m_request;
    std::optional<AppValue> m_response;
    std::shared_ptr<ServerQuery> m_selfRetain;
    bool m_sent = false;
    std::string m_failText;
    std::string m_testBody;

    void finishWithBody(const std::string& body);
    void failWithText(const std::string& text);
};

// Sends command with the stored user name ("USER_NAME") and password. When
// either is missing nothing is sent: failure runs at once with null and the
// result is null.
std::shared_ptr<ServerQuery> sendStoredCredentialQuery(const std::string& command, const AppValue& parameters,
                                                       bool fileDownload, ServerQuery::Callback success,
                                                       ServerQuery::Callback error,
                                                       ServerQuery::Callback failure);

// The account password in the keychain item "password"; none when absent.
std::optional<std::string> storedPassword();
// Stores the password; none removes the item.
void setStoredPassword(const std::optional<std::string>& password);

// None for the JSON null (and for no value), else the value.
const AppValue* nilIfNull(const AppValue* value);
