/*
 * Builds, sends and settles one authenticated GET per ServerQuery, using a process-wide base URL,
 * a shared HTTP client and an optional test transport, the URL and transport guarded by one mutex.
 * The constructor escapes the command and appends the parameters' query string. sendQuery logs the
 * redacted URL, then hands the query to the test transport or to an HTTP operation whose
 * completions reach requestFinished or requestFailed through weak pointers. finishWithBody reads
 * the JSON envelope and picks the success or error callback, failWithText runs the failure
 * callback, and both then drop the self-reference that kept the query alive.
 */
#include "app/ServerQuery.h"

#include <cassert>
#include <mutex>

#include "app/platform/Keychain.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniRedact.h"
#include "ios/platform/UserDefaults.h"

namespace {

UniLogger* logger() { return UniLogger::getLogger("ServerQuery"); }

// The one mutex guards both the base URL and the test transport.
std::mutex& urlMutex() {
    static std::mutex m;
    return m;
}
// Function-local statics are built on first use, so no other file's static initialisation can see
// them unconstructed.
std::string& baseURL() {
    static std::string s;
    return s;
}
ServerQuery::Transport& testTransport() {
    static ServerQuery::Transport t;
    return t;
}

// The command as a URL text: what a URL cannot hold (spaces, controls,
// non-ASCII, "%") escaped; reserved characters kept, so a command may carry
// its own query.
std::string escapeCommand(const std::string& command) {
    return HTTPClient::escape(command, ":/?#[]@!$&'()*+,;=");
}

// The URL with its escapes undone, for the log: control characters shown
// as "?" so an answer cannot forge log lines, credential pairs redacted.
std::string logText(const std::string& url) {
    std::string out;
    for (size_t i = 0; i < url.size(); ++i) {
        char c = url[i];
        // A '%' is decoded only when two hex digits follow; "%zz" or a trailing "%4" is copied as
        // it stands.
        if (c == '%' && i + 2 < url.size() + 0 && isxdigit(static_cast<unsigned char>(url[i + 1])) &&
            isxdigit(static_cast<unsigned char>(url[i + 2]))) {
            c = static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        // Control characters are replaced after decoding, so "%0A" in the URL logs as "?".
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    }
    return UniRedact::redactPairs(out).c_str();
}

std::string oneLine(const std::string& text) {
    // Cut to 2000 bytes before cleaning; control characters become spaces so a multi-line body
    // logs as one line.
    std::string out = text.substr(0, 2000);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return UniRedact::redactJson(out).c_str();
}

// Yields {"context": text}, the shape of the error details that response() holds after an error or
// a failure.
AppValue contextObject(const std::string& text) {
    AppValue v = AppValue::object();
    v.set("context", text);
    return v;
}

}  // namespace

void ServerQuery::setServerURLString(const std::string& url) {
    std::lock_guard<std::mutex> lock(urlMutex());
    baseURL() = url;
}

std::string ServerQuery::serverURLString() {
    std::lock_guard<std::mutex> lock(urlMutex());
    return baseURL();
}

std::shared_ptr<HTTPClient> ServerQuery::httpClient() {
    // Built once in a thread-safe static initialisation from whatever base URL is set at the first
    // call.
    static std::shared_ptr<HTTPClient> client = HTTPClient::sharedClient(serverURLString());
    return client;
}

void ServerQuery::setTransportForTesting(Transport transport) {
    // The same lock as the URL, so sendQuery always copies a whole transport.
    std::lock_guard<std::mutex> lock(urlMutex());
    testTransport() = std::move(transport);
}

std::shared_ptr<ServerQuery> ServerQuery::serverQueryWithCommand(const std::string& command,
                                                                 const AppValue& parameters) {
    return std::make_shared<ServerQuery>(command, parameters);
}

ServerQuery::ServerQuery(const std::string& command, const AppValue& params) : parameters(params) {
    m_url = escapeCommand(command);
    // For command "calls?x=1" and pairs "a=b" the URL becomes "calls?x=1&a=b"; for "calls" it
    // becomes "calls?a=b".
    std::string q = HTTPClient::queryString(parameters);
    // A command that carries its own query gets the pairs after it.
    if (!q.empty()) m_url += (command.find('?') == std::string::npos ? "?" : "&") + q;
}

void ServerQuery::sendQuery() {
    assert(!m_sent && "self.request == nil");
    // Where assertions are compiled out, a second send is simply ignored.
    if (m_sent) return;
    m_sent = true;
    // The check spares building redacted strings when info logging is off.
    if (logger()->isInfoEnabled())
        logger()->info("%s sent using username: %s", logText(m_url).c_str(), oneLine(username).c_str());
    Transport transport;
    {
        std::lock_guard<std::mutex> lock(urlMutex());
        // Copied under the lock and called after it, so a transport may itself call functions that
        // take the non-recursive mutex.
        transport = testTransport();
    }
    if (transport) {
        // Held before the hand-off so the query survives until answer() or fail() settles it, even
        // if the caller lets it go.
        m_selfRetain = shared_from_this();
        transport(m_selfRetain);
        return;
    }
    auto client = httpClient();
    HTTPRequest request = client->requestWithMethod("GET", m_url);
    request.setBasicAuthorization(username, password);
    // Weak captures keep the operation from owning the query; once it is released the completions
    // do nothing.
    std::weak_ptr<ServerQuery> weak = weak_from_this();
    m_request = client->operation(
        request,
        [weak](HTTPRequestOperation& op) {
            if (auto q = weak.lock()) q->requestFinished(op);
        },
        [weak](HTTPRequestOperation& op) {
            if (auto q = weak.lock()) q->requestFailed(op);
        });
    m_request->start();
    // This self-reference is what keeps the query alive while the HTTP request runs.
    if (!m_selfRetain) m_selfRetain = shared_from_this();
}

void ServerQuery::requestFinished(HTTPRequestOperation& operation) { finishWithBody(operation.responseString()); }

void ServerQuery::answer(const std::string& body) {
    // Kept so responseData and the error log can read the body when there is no HTTP operation.
    m_testBody = body;
    finishWithBody(body);
}

void ServerQuery::fail(const std::string& errorText) {
    m_failText = errorText;
    failWithText(errorText);
}

void ServerQuery::finishWithBody(const std::string& body) {
    // Keeps the query alive through its callback even when selfRetain was
    // the last holder.
    auto keep = m_selfRetain;
    std::optional<AppValue> parsed = JSONObject(body);
    const AppValue* type = parsed ? parsed->find("response_type") : nullptr;
    // Only the string "ERR" marks an error; any other value of response_type, or a non-string one,
    // is not an error.
    const bool isErr = type && type->isString() && type->asString() == "ERR";
    // For downloads any non-"ERR" answer, even one that is not JSON, counts as success, and
    // response() stays unset.
    if (fileDownload) {
        if (isErr) {
            handleErrorResponseDict(parsed);
        } else if (successBlock) {
            successBlock(this);
        }
    } else if (isErr) {
        handleErrorResponseDict(parsed);
    } else if (!type) {
        // No envelope: its "response", if any, is no error detail.
        handleErrorResponseDict(std::nullopt);
    } else {
        logger()->info("%s succeeded", logText(m_url).c_str());
        const AppValue* r = parsed->find("response");
        // A missing "response" gives an empty AppValue rather than none.
        m_response = r ? *r : AppValue();
        if (successBlock) successBlock(this);
    }
    // Released last; the local copy above keeps the query alive until this method returns.
    m_selfRetain.reset();
}

void ServerQuery::handleErrorResponseDict(const std::optional<AppValue>& parsed) {
    if (logger()->isEnabled(UniLogger::ERROR))
        logger()->error("%s errored with: %s", logText(m_url).c_str(),
                        oneLine(m_request ? m_request->responseString() : m_testBody).c_str());
    // A missing or JSON-null "response" falls back to the maintenance text as the context.
    const AppValue* r = parsed ? nilIfNull(parsed->find("response")) : nullptr;
    m_response = r ? *r : contextObject(kMaintenanceText);
    if (errorBlock) errorBlock(this);
}

void ServerQuery::requestFailed(HTTPRequestOperation& operation) { failWithText(operation.errorText()); }

void ServerQuery::failWithText(const std::string& text) {
    auto keep = m_selfRetain;
    logger()->error("%s failed with: %s", logText(m_url).c_str(), oneLine(text).c_str());
    m_response = contextObject(text);
    if (failureBlock) failureBlock(this);
    m_selfRetain.reset();
}

void ServerQuery::invalidate() {
    if (m_request) m_request->cancel();
    // No callback runs here; the query is freed once the caller also lets it go.
    m_selfRetain.reset();
}

// With a test transport there is no operation, so the body passed to answer() is returned.
std::string ServerQuery::responseData() const { return m_request ? m_request->responseData() : m_testBody; }

std::string ServerQuery::errorText() const { return m_request ? m_request->errorText() : m_failText; }

std::shared_ptr<ServerQuery> sendStoredCredentialQuery(const std::string& command, const AppValue& parameters,
                                                       bool fileDownload, ServerQuery::Callback success,
                                                       ServerQuery::Callback error,
                                                       ServerQuery::Callback failure) {
    const std::string user = UserDefaults::standard().stringForKey("USER_NAME");
    const std::optional<std::string> pass = storedPassword();
    // An empty user name or a missing or empty password sends nothing.
    if (user.empty() || !pass || pass->empty()) {
        if (failure) failure(nullptr);
        return nullptr;
    }
    auto q = ServerQuery::serverQueryWithCommand(command, parameters);
    q->username = user;
    q->password = *pass;
    q->fileDownload = fileDownload;
    q->successBlock = std::move(success);
    q->errorBlock = std::move(error);
    q->failureBlock = std::move(failure);
    q->sendQuery();
    return q;
}

std::optional<std::string> storedPassword() { return Keychain::standard().get("password"); }

void setStoredPassword(const std::optional<std::string>& password) {
    if (password)
        Keychain::standard().set("password", *password);
    else
        Keychain::standard().remove("password");
}

// Both a null pointer and the JSON null give null, so callers test one condition.
const AppValue* nilIfNull(const AppValue* value) { return value && !value->isNull() ? value : nullptr; }
