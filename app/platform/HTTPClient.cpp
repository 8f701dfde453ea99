/*
 * Runs HTTPS requests through libcurl on one worker thread per client. A caller gets an
 * HTTPRequest from requestWithMethod, wraps it with operation() and calls start(). start hands the
 * operation to enqueue, and the worker moves it from the pending queue into a curl multi handle.
 * When the transfer ends, complete posts the result to the main loop, where the success or failure
 * callback runs. Calling cancel() before start() only marks the operation, so a later start still
 * queues it but the worker skips it; after start, cancel also asks the worker, through dequeue, to
 * drop the transfer.
 */
#include "app/platform/HTTPClient.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <thread>

#include "ios/platform/MainLoop.h"

namespace {

// Guards the CA file path, which the worker reads for every new transfer.
std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}
std::string& caFileSetting() {
    static std::string s;
    return s;
}
// Read again for each transfer, so a change applies to requests added afterwards.
std::atomic<long> g_timeoutMs{HTTPClient::kDefaultTimeoutMs};

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Renders a parameter for a query: strings as they are, integers in decimal, and other numbers
// with 17 significant digits so they read back unchanged. Booleans become 1 or 0, null becomes
// "<null>", and arrays or objects become compact JSON (empty if they cannot be written).
std::string valueText(const AppValue& v) {
    if (v.isString()) return v.asString();
    if (v.isInteger()) return std::to_string(v.asInteger());
    if (v.isNumber()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", v.asDouble());
        return buf;
    }
    if (v.isBool()) return v.asBool() ? "1" : "0";
    if (v.isNull()) return "<null>";
    return JSONString(v).value_or("");
}

}  // namespace

// The worker: one thread per client driving a curl multi handle. New and
// cancelled operations reach it through queues guarded by m_mutex;
// curl_multi_wakeup interrupts its poll.
struct HTTPClient::Worker {
    std::mutex mutex;
    std::deque<std::shared_ptr<HTTPRequestOperation>> pending;
    std::vector<std::shared_ptr<HTTPRequestOperation>> cancelled;
    bool stopping = false;
    CURLM* multi = nullptr;
    std::thread thread;

    struct Transfer {
        std::shared_ptr<HTTPRequestOperation> op;
        CURL* easy = nullptr;
        std::string body;
        bool overflow = false;
        char errbuf[CURL_ERROR_SIZE] = {};
    };
    std::map<CURL*, std::unique_ptr<Transfer>> running;
};

HTTPRequestOperation::HTTPRequestOperation(std::weak_ptr<HTTPClient> client, HTTPRequest request,
                                           Completion success, Completion failure)
    : m_client(std::move(client)),
      m_request(std::move(request)),
      m_success(std::move(success)),
      m_failure(std::move(failure)) {}

void HTTPRequestOperation::cancel() {
    // exchange makes a second cancel a no-op.
    if (m_cancelled.exchange(true)) return;
    // Not yet queued, so the flag alone keeps the worker and complete from acting on it.
    if (!m_started.load()) return;
    if (auto client = m_client.lock()) client->dequeue(shared_from_this());
}

std::shared_ptr<HTTPClient> HTTPClient::sharedClient(const std::string& baseURL) {
    // Initialised before the clients exist, so OpenSSL's exit handler runs
    // after the clients' workers have stopped.
    globalInit();
    static std::mutex m;
    static std::map<std::string, std::shared_ptr<HTTPClient>> clients;
    std::lock_guard<std::mutex> lock(m);
    auto& c = clients[baseURL];
    if (!c) c = std::make_shared<HTTPClient>(baseURL);
    return c;
}

void HTTPClient::setCAFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    caFileSetting() = path;
}

std::string HTTPClient::caFile() {
    std::lock_guard<std::mutex> lock(settingsMutex());
    return caFileSetting();
}

// Zero or a negative value restores the default.
void HTTPClient::setTimeoutMs(long ms) { g_timeoutMs = ms > 0 ? ms : kDefaultTimeoutMs; }
long HTTPClient::timeoutMs() { return g_timeoutMs.load(); }

std::string HTTPClient::escape(const std::string& text, const std::string& keep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Keeps letters, digits, "-._~" and the characters in keep, and percent-encodes every other
    // byte in upper-case hex: a space gives "%20", and UTF-8 "é" gives "%C3%A9".
    for (unsigned char c : text) {
        if (unreserved(c) || keep.find(static_cast<char>(c)) != std::string::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string HTTPClient::queryString(const AppValue& parameters) {
    std::string out;
    if (!parameters.isObject()) return out;
    // Keys follow the object's insertion order: {"q":"a b","n":2} gives "q=a%20b&n=2".
    for (const auto& [key, value] : parameters.asObject()) {
        if (!out.empty()) out += '&';
        out += escape(key);
        out += '=';
        out += escape(valueText(value));
    }
    return out;
}

bool HTTPClient::resolve(const std::string& path, std::string& url) const {
    for (unsigned char c : path)
        if (c <= 0x20 || c == 0x7f) return false;
    if (path.find("://") != std::string::npos) return false;  // relative only
    // Plain concatenation, so the path must bring its own leading "/". Absolute URLs were already
    // refused, so the base host cannot be replaced.
    url = m_baseURL + path;
    return true;
}

HTTPRequest HTTPClient::requestWithMethod(const std::string& method, const std::string& path,
                                          const AppValue* parameters) const {
    HTTPRequest r;
    r.method = method;
    std::string url;
    // On failure the request keeps an empty URL, which enqueue reports as "unsupported URL".
    if (!resolve(path, url)) return r;
    if (parameters && method == "GET") {
        std::string q = queryString(*parameters);
        // Parameters go into the query only for GET, and "&" joins them to a query the path
        // already has.
        if (!q.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + q;
    }
    r.url = url;
    return r;
}

std::shared_ptr<HTTPRequestOperation> HTTPClient::operation(const HTTPRequest& request,
                                                            HTTPRequestOperation::Completion success,
                                                            HTTPRequestOperation::Completion failure) {
    // shared_from_this requires the client to be owned by a shared_ptr, as sharedClient does; the
    // operation keeps only a weak reference back.
    return std::shared_ptr<HTTPRequestOperation>(
        new HTTPRequestOperation(shared_from_this(), request, std::move(success), std::move(failure)));
}

HTTPClient::HTTPClient(std::string baseURL) : m_baseURL(std::move(baseURL)), m_worker(new Worker) {
    globalInit();
    m_worker->multi = curl_multi_init();
    Worker* w = m_worker.get();
    // The thread reaches the client's state only through the Worker, never through the client
    // object.
    w->thread = std::thread([w] {
        curl_write_callback writeBody = +[](char* data, size_t size, size_t n, void* user) -> size_t {
            auto* t = static_cast<Worker::Transfer*>(user);
            size_t len = size * n;
            // Returning less than the given length makes curl abort the transfer with a write
            // error; overflow records that the cause was the body's size.
            if (t->body.size() + len > kMaxBody) {
                t->overflow = true;
                return 0;  // aborts the transfer
            }
            t->body.append(data, len);
            return len;
        };
        for (;;) {
            std::deque<std::shared_ptr<HTTPRequestOperation>> add;
            std::vector<std::shared_ptr<HTTPRequestOperation>> drop;
            {
                std::lock_guard<std::mutex> lock(w->mutex);
                if (w->stopping) break;
                // Swapping empties both queues under the lock, so transfers are set up without
                // holding it.
                add.swap(w->pending);
                drop.swap(w->cancelled);
            }
            // Cancellations go first. An operation cancelled while still pending is never in
            // running, and the add loop below skips it through isCancelled.
            for (auto& op : drop) {
                for (auto it = w->running.begin(); it != w->running.end(); ++it) {
                    if (it->second->op != op) continue;
                    curl_multi_remove_handle(w->multi, it->first);
                    curl_easy_cleanup(it->first);
                    w->running.erase(it);
                    break;
                }
            }
            for (auto& op : add) {
                if (op->isCancelled()) continue;
                auto t = std::make_unique<Worker::Transfer>();
                t->op = op;
                const HTTPRequest& rq = op->request();
                CURL* e = curl_easy_init();
                t->easy = e;
                curl_easy_setopt(e, CURLOPT_URL, rq.url.c_str());
                // Only HTTPS is allowed, for the first request and for each of up to five
                // redirects. NOSIGNAL keeps curl's timeouts from using signals on this thread.
                curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
                curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
                curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
                curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
                curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
                curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
                curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
                curl_easy_setopt(e, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
                std::string ca = HTTPClient::caFile();
                // libcurl copies string options, so the local ca string may end with this
                // iteration.
                if (!ca.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
                // The connect timeout never exceeds the overall timeout.
                curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::min(kConnectTimeoutMs, timeoutMs()));
                curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs());
                // nullptr restores curl's default method, GET.
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, rq.method == "GET" ? nullptr : rq.method.c_str());
                if (rq.hasCredentials) {
                    curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
                    curl_easy_setopt(e, CURLOPT_USERNAME, rq.username.c_str());
                    curl_easy_setopt(e, CURLOPT_PASSWORD, rq.password.c_str());
                }
                curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeBody);
                // The Transfer lives on the heap, held by running, so this pointer and errbuf stay
                // valid while the map changes.
                curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
                curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
                curl_multi_add_handle(w->multi, e);
                w->running[e] = std::move(t);
            }
            int still = 0;
            curl_multi_perform(w->multi, &still);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(w->multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* e = msg->easy_handle;
                auto it = w->running.find(e);
                if (it == w->running.end()) continue;
                std::unique_ptr<Worker::Transfer> t = std::move(it->second);
                w->running.erase(it);
                CURLcode rc = msg->data.result;
                long status = 0;
                // status stays 0 when no response arrived.
                curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
                std::string error;
                // Each transfer gets at most one error, and the first match wins: overflow, then
                // curl's error (the error buffer's text when filled), then any status outside 200
                // to 299. For example, 404 gives "Request failed: unacceptable status code 404".
                if (t->overflow) {
                    error = "The answer is larger than the client accepts.";
                } else if (rc != CURLE_OK) {
                    error = t->errbuf[0] ? t->errbuf : curl_easy_strerror(rc);
                } else if (status < 200 || status > 299) {
                    error = "Request failed: unacceptable status code " + std::to_string(status);
                }
                curl_multi_remove_handle(w->multi, e);
                curl_easy_cleanup(e);
                auto op = t->op;
                std::string body = std::move(t->body);
                complete(std::move(op), status, std::move(body), std::move(error));
            }
            // Waits up to one second for network activity or for a curl_multi_wakeup from enqueue,
            // dequeue or the destructor.
            curl_multi_poll(w->multi, nullptr, 0, 1000, nullptr);
        }
        // Transfers still running at stop are dropped without any completion.
        for (auto& [e, t] : w->running) {
            curl_multi_remove_handle(w->multi, e);
            curl_easy_cleanup(e);
        }
        w->running.clear();
        // The thread's OpenSSL state (random generators, error queue) goes
        // with it, not at process exit.
        OPENSSL_thread_stop();
    });
}

HTTPClient::~HTTPClient() {
    {
        std::lock_guard<std::mutex> lock(m_worker->mutex);
        m_worker->stopping = true;
    }
    curl_multi_wakeup(m_worker->multi);
    if (m_worker->thread.joinable()) {
        // Joining from the worker thread itself would never return, so in that case the thread is
        // detached instead.
        if (m_worker->thread.get_id() == std::this_thread::get_id())
            m_worker->thread.detach();
        else
            m_worker->thread.join();
    }
    curl_multi_cleanup(m_worker->multi);
}

void HTTPClient::complete(std::shared_ptr<HTTPRequestOperation> op, long status, std::string body,
                          std::string error) {
    // Runs the callbacks on the main loop, whatever thread calls complete; an operation cancelled
    // before then gets neither callback.
    MainLoop::main().async([op, status, body = std::move(body), error = std::move(error)]() mutable {
        if (op->isCancelled()) return;
        op->m_status = status;
        op->m_body = std::move(body);
        op->m_error = std::move(error);
        op->m_finished = true;
        // Success means the error text is empty; the status is not checked again here.
        auto& done = op->m_error.empty() ? op->m_success : op->m_failure;
        if (done) done(*op);
        // Drop the callbacks: they may hold the operation's owner.
        op->m_success = nullptr;
        op->m_failure = nullptr;
    });
}

void HTTPClient::enqueue(std::shared_ptr<HTTPRequestOperation> op) {
    // A URL with a space or control character never reaches the wire.
    const std::string& url = op->request().url;
    // Catches requests whose URL resolve refused (left empty) or that were built by hand. The
    // failure still arrives asynchronously, with status 0.
    if (url.empty() || std::any_of(url.begin(), url.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
        })) {
        complete(std::move(op), 0, std::string(), "unsupported URL");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_worker->mutex);
        m_worker->pending.push_back(std::move(op));
    }
    // Interrupts the worker's poll so the request starts without waiting up to a second.
    curl_multi_wakeup(m_worker->multi);
}

void HTTPClient::dequeue(std::shared_ptr<HTTPRequestOperation> op) {
    {
        std::lock_guard<std::mutex> lock(m_worker->mutex);
        m_worker->cancelled.push_back(std::move(op));
    }
    curl_multi_wakeup(m_worker->multi);
}

void HTTPRequestOperation::start() {
    // A second start is a no-op. If the client is already gone, nothing is queued and no callback
    // ever runs.
    if (m_started.exchange(true)) return;
    if (auto client = m_client.lock()) client->enqueue(shared_from_this());
}
