/*
 * Serves the local HTTP API on a listening socket. The accept callback hands each connection to a
 * worker taken from an idle list, or newly created up to maxWorkers. The worker thread reads the
 * head without consuming what follows it and applies the optional token guard. It then either
 * upgrades to a WebSocket and holds the connection until it closes, or dispatches the URL to the
 * listener and writes the answer. When done, the worker drains unread bytes, closes the connection
 * and returns itself to the idle list through workerDone; separate mutexes guard the worker lists,
 * the guard settings, the listener and the listening socket.
 */
#include "net/http/HttpServer.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>

#include "base/config/UniConfig.h"
#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "base/threads/UniThread.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/http/DSocketWebSocket.h"
#include "net/http/HttpRequestHead.h"
#include "net/sockets/NetUtils.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"

namespace {

constexpr int kMinTokenLength = 32;

std::string dotted(uint32_t ip) { return std::string(NetUtils::formatIPv4Address(ip).view()); }

// "HTTP/1.0 <status>", a content type, the length, the body.
std::string buildAnswer(const char* statusLine, const HttpActionResult& result, const char* extraHeaders = "") {
    // The body's byte length goes into Content-Length; a content header set on the result must end
    // in CRLF, as it is placed before Content-Length as a whole line.
    UniStr body = result.toString(false);
    std::string answer;
    answer.reserve(static_cast<size_t>(body.length()) + 128);
    answer.append(statusLine);
    if (result.hasContentHeader())
        answer.append(result.getContentHeader().c_str());
    else
        answer.append("Content-Type: text/plain;charset=ISO-8859-1\r\n");
    answer.append("Content-Length: ").append(std::to_string(body.length())).append("\r\n");
    // Extra headers come after the length and before the empty line that ends the head.
    answer.append(extraHeaders);
    answer.append("\r\n");
    answer.append(body.c_str(), static_cast<size_t>(body.length()));
    return answer;
}

// What a page's own assets are answered with: they may only run what the
// server itself serves, are never sniffed into another type, never cached.
constexpr const char* kAssetHeaders =
    "Content-Security-Policy: default-src 'self'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Cache-Control: no-store\r\n";

bool sameSecret(const std::string& given, const std::string& token) {
    // CRYPTO_memcmp takes the same time wherever the bytes differ; only the length is compared
    // early.
    return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

bool isHexToken(const std::string& s) {
    // Needs at least kMinTokenLength hexadecimal digits; any other character fails.
    if (s.size() < static_cast<size_t>(kMinTokenLength)) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- worker

HttpServerWorker::HttpServerWorker(HttpServer* server, int index) : m_server(server), m_index(index) {
    m_thread = new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL);
    m_thread->setName("HttpServerWorker");
    // Whether the thread ran decides whether the destructor waits for it; the server drops a
    // worker whose thread did not start.
    m_started = m_server->startThread(*m_thread);
}

HttpServerWorker::~HttpServerWorker() {
    // Sets the stop flag before waking the thread so that the woken loop sees it and leaves.
    setStopRequested(true);
    m_event.signal();
    if (m_started) m_thread->stop(true);
    m_thread->release();
}

bool HttpServerWorker::assign(DSocketTCPClient* client) {
    bool expected = false;
    // Only an idle worker takes a connection: the exchange flips m_busy from false to true
    // atomically, so two callers cannot both succeed.
    if (!client || !m_busy.compare_exchange_strong(expected, true)) return false;
    m_resultCode = RESULT_SERVED;
    // The worker keeps its own reference until finish releases it.
    client->addRef();
    m_client = client;
    m_event.signal();
    return true;
}

void HttpServerWorker::run() {
    for (;;) {
        // Sleeps until assign hands over a connection or the destructor asks for a stop.
        m_event.wait(-1);
        if (m_client) {
            // A connection received with a stop already requested is closed unserved, with a read
            // failure code.
            if (isStopRequested())
                m_resultCode = RESULT_READ_FAILED;
            else
                serve();
            finish();
        }
        if (isStopRequested()) break;
    }
    // A connection handed over just before the stop is closed, not leaked.
    if (m_client) {
        m_resultCode = RESULT_READ_FAILED;
        finish();
    }
    // The thread is detached: free what OpenSSL keeps for it (the WebSocket
    // handshake digests) before the owner is told the body has ended, not
    // whenever the thread itself goes away, which may be after the process.
    OPENSSL_thread_stop();
}

int HttpServerWorker::readHead(std::string& head) {
    using Clock = std::chrono::steady_clock;
    int limitMs = HEAD_DEADLINE_MS;
    const int readTimeout = m_server->getReadTimeout();
    // The head deadline is HEAD_DEADLINE_MS, or the server's read timeout when that is positive
    // and shorter.
    if (readTimeout > 0 && readTimeout < limitMs) limitMs = readTimeout;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    const int fd = m_client->getDescriptor();
    static constexpr char kEnd[] = "\r\n\r\n";
    int matched = 0;
    char peek[MAX_HEAD];
    head.clear();

    for (;;) {
        if (isStopRequested()) return RESULT_READ_FAILED;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return RESULT_READ_FAILED;
        pollfd p{fd, POLLIN, 0};
        // Short slices so that a stop request is seen.
        int r = poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
        if (r == 0 || (r < 0 && errno == EINTR)) continue;
        // POLLNVAL means the descriptor is no longer open.
        if (r < 0 || (p.revents & POLLNVAL)) return RESULT_READ_FAILED;

        const size_t room = MAX_HEAD - head.size();
        // A head that reaches MAX_HEAD bytes without its end fails the read.
        if (room == 0) return RESULT_READ_FAILED;
        // Peek first: bytes after the head belong to whoever takes the
        // connection over, so only the head itself is consumed.
        ssize_t n = recv(fd, peek, room, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return RESULT_READ_FAILED;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return RESULT_READ_FAILED;
        }
        ssize_t take = n;
        bool complete = false;
        // matched carries over between peeks, so a terminator split across two arrivals is still
        // found; a CR that breaks a partial match starts a new one, e.g. "\r\n\r\r\n\r\n" ends at
        // its last byte.
        for (ssize_t i = 0; i < n; ++i) {
            if (peek[i] == kEnd[matched]) {
                ++matched;
            } else {
                matched = peek[i] == '\r' ? 1 : 0;
            }
            if (matched == 4) {
                take = i + 1;
                complete = true;
                break;
            }
        }
        ssize_t got = 0;
        while (got < take) {
            // Consumes exactly the bytes peeked, up to and including the terminator; a short or
            // failed read here ends the head.
            ssize_t m = recv(fd, peek + got, static_cast<size_t>(take - got), MSG_DONTWAIT);
            if (m < 0 && errno == EINTR) continue;
            if (m <= 0) return RESULT_READ_FAILED;
            got += m;
        }
        head.append(peek, static_cast<size_t>(take));
        if (complete) return RESULT_SERVED;
    }
}

// Holds the worker busy, checking every 10 ms, for as long as the WebSocket stays connected or
// until a stop is requested.
void HttpServerWorker::watchWebSocket() {
    while (!isStopRequested() && m_webSocket->isConnected()) UniThreadAbstract::sleepMillis(10);
}

void HttpServerWorker::serve() {
    m_writer = m_client->getWriter();
    m_reader = m_client->getReader();
    if (!m_writer || !m_reader) {
        m_resultCode = RESULT_NO_STREAMS;
        return;
    }
    const int timeout = m_server->getReadTimeout();
    // Both directions use the server's read timeout.
    m_reader->setTimeout(timeout);
    m_writer->setTimeout(timeout);

    std::string head;
    int r = readHead(head);
    if (r != RESULT_SERVED) {
        m_resultCode = r;
        return;
    }
    HttpRequestHead request(head);
    if (request.isMalformed()) {
        // A Host that names no host could send the dispatched URL elsewhere.
        HttpActionResult result;
        result.setError(400, "Malformed request head");
        std::string answer = buildAnswer("HTTP/1.0 400 Bad Request\r\n", result);
        // A write that sends nothing marks the result; the connection is closed by finish either
        // way.
        if (m_writer->write(answer.data(), static_cast<int>(answer.size())) < 1) m_resultCode = RESULT_WRITE_FAILED;
        return;
    }

    std::string reason;
    // checkAccess returns 0 to let the request through, 401 for a missing or wrong token and 403
    // for a refused Origin or Host.
    const int refusal = m_server->checkAccess(request, &reason);
    if (refusal != 0) {
        HttpActionResult result;
        result.setError(refusal, reason.c_str());
        std::string answer =
            buildAnswer(refusal == 401 ? "HTTP/1.0 401 Unauthorized\r\n" : "HTTP/1.0 403 Forbidden\r\n", result);
        if (m_writer->write(answer.data(), static_cast<int>(answer.size())) < 1) m_resultCode = RESULT_WRITE_FAILED;
        return;
    }

    if (request.wantsWebSocket()) {
        m_webSocket = new DSocketWebSocket(DSOCKET_TYPE_WEBSOCKET_SERVER, m_client);
        // The guard let it through, so it offered exactly this one.
        m_webSocket->setProtocol(m_server->webSocketProtocol());
        // When the listener refuses the socket, nothing is written and the result stays
        // RESULT_SERVED; the connection is closed by finish.
        if (m_server->acceptWebSocket(m_webSocket)) {
            // The head read earlier is passed in because readHead consumed it from the socket.
            if (m_webSocket->handshake(head)) {
                m_server->webSocketOpened(m_webSocket);
                watchWebSocket();
            } else {
                m_resultCode = RESULT_WRITE_FAILED;
            }
        }
        return;
    }

    Url url = request.toUrl("http");
    // Every dispatched request is answered with status 200, with any error carried in the result's
    // text; listed public assets also get the security headers.
    HttpActionResult result = m_server->dispatch(url, m_client->getRemoteIP(), m_index);
    std::string answer =
        buildAnswer("HTTP/1.0 200 OK\r\n", result, m_server->isPublicAsset(request) ? kAssetHeaders : "");
    if (m_writer->write(answer.data(), static_cast<int>(answer.size())) < 1) m_resultCode = RESULT_WRITE_FAILED;
}

void HttpServerWorker::finish() {
    if (m_reader) {
        m_reader->release();
        m_reader = nullptr;
    }
    if (m_writer) {
        m_writer->release();
        m_writer = nullptr;
    }
    if (m_webSocket) {
        m_webSocket->release();
        m_webSocket = nullptr;
    }
    if (m_client) {
        // Unread request bytes (an ignored body) would turn the close into a
        // reset that can destroy the answer in flight.
        const int fd = m_client->getDescriptor();
        if (fd >= 0) {
            char sink[4096];
            // At most 16 reads of 4096 bytes, 64 KiB, are drained; recv without blocking stops at
            // the first empty, closed or failed read.
            for (int i = 0; i < 16; ++i) {
                ssize_t n = recv(fd, sink, sizeof(sink), MSG_DONTWAIT);
                if (n <= 0) break;
            }
        }
        m_client->disconnect();
        m_client->release();
        m_client = nullptr;
    }
    // m_busy is cleared before workerDone so that the worker can take the next connection as soon
    // as the server lists it as idle.
    m_busy.store(false, std::memory_order_release);
    m_server->workerDone(this);
}

// ---------------------------------------------------------------- server

HttpServer::HttpServer(uint32_t bindIp, int port, int maxWorkers, int readTimeoutMs, int noDelay)
    : m_log(UniLogger::getLogger("raderudiravuv.HttpServer")),
      m_bindIp(bindIp),
      m_port(port),
      m_maxWorkers(maxWorkers),
      m_readTimeoutMs(readTimeoutMs),
      m_noDelay(noDelay),
      m_idle(false, 32),
      m_busy(false, 32) {}

HttpServer::~HttpServer() {
    stop();
    // Workers are moved out under the mutex, and m_destroying is set so that workerDone no longer
    // puts a finishing worker back on the idle list.
    UniVector workers(false, 32);
    {
        UniMutexLock lock(m_mutex);
        m_destroying = true;
        for (int i = 0; i < m_idle.size(); ++i) workers.addElement(m_idle.elementAt(i));
        for (int i = 0; i < m_busy.size(); ++i) workers.addElement(m_busy.elementAt(i));
        m_idle.removeAllElements();
        m_busy.removeAllElements();
    }
    // Without the mutex: a worker that finishes its connection takes it.
    for (int i = 0; i < workers.size(); ++i) delete static_cast<HttpServerWorker*>(workers.elementAt(i));
}

void HttpServer::setListener(HttpServerListener* listener) {
    UniMutexLock lock(m_listenerMutex);
    m_listener = listener;
}

static HttpServerListener* currentListener(UniMutex& mutex, HttpServerListener* const& listener) {
    UniMutexLock lock(mutex);
    return listener;
}

bool HttpServer::start() {
    UniMutexLock startLock(m_startMutex);
    // Already listening: a second start is refused.
    if (m_socket) return false;
    // A guarded server only ever listens on a loopback address.
    if (isGuarded() && !bindsToLoopback()) return false;
    auto* socket = new DSocketTCPServer();
    socket->setReuseAddress(true);
    if (!socket->bind(m_bindIp, m_port)) {
        m_log->error("Cannot bind to %s:%d", dotted(m_bindIp).c_str(), m_port);
        socket->release();
        return false;
    }
    // The locally bound port is kept here and reset to 0 whenever the socket is given up.
    m_boundPort = socket->getLocalPort();
    if (!socket->listen(this, 128, true)) {
        m_log->error("Cannot listen on %s:%d", dotted(m_bindIp).c_str(), m_port);
        m_boundPort = 0;
        socket->release();
        return false;
    }
    m_socket = socket;
    return true;
}

void HttpServer::stop() {
    UniMutexLock startLock(m_startMutex);
    // After one stop, further calls find the socket null and return at once.
    DSocketTCPServer* socket = m_socket;
    m_socket = nullptr;
    if (!socket) return;
    socket->stop();
    socket->release();
    m_boundPort = 0;
}

void HttpServer::onListenStarted(DSocketTCPServer* server) {
    (void)server;
    if (HttpServerListener* l = currentListener(m_listenerMutex, m_listener)) l->onStarted();
}

void HttpServer::onListenStopped(DSocketTCPServer* server) {
    (void)server;
    if (HttpServerListener* l = currentListener(m_listenerMutex, m_listener)) l->onStopped();
}

void HttpServer::onConnectionAccepted(DSocketTCPServer* server, DSocketTCPClient* client) {
    (void)server;
    client->setNoDelay(m_noDelay != 0);
    HttpServerWorker* worker = nullptr;
    bool threadFailed = false;
    {
        UniMutexLock lock(m_mutex);
        if (m_idle.size() > 0) {
            worker = static_cast<HttpServerWorker*>(m_idle.removeElementAt(0));
        } else if (m_maxWorkers <= 0 || m_workersCreated < m_maxWorkers) {
            worker = new HttpServerWorker(this, m_workersCreated);
            if (worker->isStarted()) {
                ++m_workersCreated;
            } else {
                // Without its thread it could never serve; it does not count
                // toward the limit.
                m_log->error("Cannot start an HTTP worker thread, connection dropped");
                delete worker;
                worker = nullptr;
                threadFailed = true;
            }
        }
        // The worker is listed as busy before assign, still under the mutex, so workerDone finds
        // it there.
        if (worker) m_busy.addElement(worker);
    }
    if (!worker) {
        if (!threadFailed) m_log->info("Every HTTP worker is busy, connection dropped");
        if (HttpServerListener* l = currentListener(m_listenerMutex, m_listener)) l->onServerBusy();
        client->disconnect();
        return;
    }
    // The worker's thread serves the connection; this accept callback returns at once.
    worker->assign(client);
}

void HttpServer::workerDone(HttpServerWorker* worker) {
    // Read before the worker is idle: the accept thread may hand it the next
    // connection at once, which clears the code.
    const int code = worker->getResultCode();
    {
        UniMutexLock lock(m_mutex);
        if (!m_destroying) {
            m_busy.removeElement(worker);
            m_idle.addElement(worker);
        }
    }
    // A zero result code is not reported to the listener.
    if (code != 0) {
        if (HttpServerListener* l = currentListener(m_listenerMutex, m_listener))
            l->onWorkerFinished(code, worker->getIndex());
    }
}

void HttpServer::setThreadStarter(ThreadStarter starter) {
    UniMutexLock lock(m_starterMutex);
    m_threadStarter = std::move(starter);
}

bool HttpServer::startThread(UniThread& thread) {
    ThreadStarter starter;
    {
        UniMutexLock lock(m_starterMutex);
        // The starter is copied under the lock and called without it, so a slow starter does not
        // block setThreadStarter; with none set, the thread starts itself.
        starter = m_threadStarter;
    }
    return starter ? starter(thread) : thread.start();
}

int HttpServer::getWorkerCount() {
    UniMutexLock lock(m_mutex);
    return m_workersCreated;
}

HttpActionResult HttpServer::dispatch(const Url& request, unsigned remoteIP, int workerIndex) {
    if (HttpServerListener* l = currentListener(m_listenerMutex, m_listener))
        return l->handleRequest(request, remoteIP, workerIndex);
    // Without a listener, every request gets an error result.
    HttpActionResult result;
    result.setResult(false);
    result.setValue("errorDescription", "HttpListener not configured");
    return result;
}

bool HttpServer::acceptWebSocket(DSocketWebSocket* socket) {
    if (HttpServerListener* l = currentListener(m_listenerMutex, m_listener)) return l->acceptWebSocket(socket);
    return false;
}

void HttpServer::webSocketOpened(DSocketWebSocket* socket) {
    if (HttpServerListener* l = currentListener(m_listenerMutex, m_listener)) l->onWebSocketOpen(socket);
}

// ---------------------------------------------------------------- access guard

bool HttpServer::enableLocalGuard(const UniStrAbstract& token) {
    std::string value(token.view());
    // An empty token turns the guard off; a non-empty one needs kMinTokenLength characters and a
    // loopback bind.
    if (!value.empty() && value.size() < static_cast<size_t>(kMinTokenLength)) return false;
    if (!value.empty() && !bindsToLoopback()) return false;
    UniMutexLock lock(m_guardMutex);
    m_token = value;
    return true;
}

bool HttpServer::bindsToLoopback() const {
    if ((m_bindIp >> 24) == 127) return true;
    m_log->error("The local API server must be bound to a loopback address, not %s", dotted(m_bindIp).c_str());
    return false;
}

bool HttpServer::isGuarded() const {
    UniMutexLock lock(m_guardMutex);
    return !m_token.empty();
}

int HttpServer::checkAccess(const HttpRequestHead& head, std::string* reason) const {
    std::string token;
    {
        UniMutexLock lock(m_guardMutex);
        token = m_token;
    }
    // No token: every request is let through unchecked.
    if (token.empty()) return 0;
    PageAccess page;
    {
        UniMutexLock lock(m_guardMutex);
        page = m_page;
    }

    // A browser names the page that sent the request; no other page may use
    // the server.
    auto origins = head.header("Origin");
    if (!origins.empty()) {
        const bool own = page.allowOwnOrigin && origins.size() == 1 && origins[0] == ownOrigin();
        if (!own) {
            *reason = "Requests from web pages are not allowed";
            return 403;
        }
    }

    // Only our own loopback address and port: a foreign name here is a page
    // that rebound its host name to this address.
    auto hosts = head.header("Host");
    bool hostOk = false;
    if (hosts.size() == 1) {
        const std::string& h = hosts[0];
        const int port = getPort();
        // Splits at the last colon: "localhost:8080" passes on port 8080, while "localhost" alone
        // passes only when the port is 80; the name must be the bound address in dotted form, or
        // localhost in any case.
        size_t colon = h.rfind(':');
        std::string name = colon == std::string::npos ? h : h.substr(0, colon);
        bool portOk = colon == std::string::npos ? port == 80 : h.substr(colon + 1) == std::to_string(port);
        bool nameOk = name == dotted(m_bindIp) || strcasecmp(name.c_str(), "localhost") == 0;
        hostOk = portOk && nameOk;
    }
    if (!hostOk) {
        *reason = "Host not allowed";
        return 403;
    }

    // Public assets need no token, but only after the Origin and Host checks have passed.
    if (isPublicAsset(head)) return 0;

    if (head.wantsWebSocket() && !page.webSocketProtocolPrefix.empty()) {
        const std::string wanted = page.webSocketProtocolPrefix + token;
        bool offered = false;
        for (const std::string& line : head.header("Sec-WebSocket-Protocol")) {
            size_t at = 0;
            // Splits each offered list at commas, e.g. "a, b" gives items "a" and "b" after
            // trimming; every item is compared, without stopping at a match.
            while (at <= line.size()) {
                size_t comma = line.find(',', at);
                if (comma == std::string::npos) comma = line.size();
                std::string item = line.substr(at, comma - at);
                while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.erase(0, 1);
                while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.pop_back();
                offered = sameSecret(item, wanted) || offered;
                at = comma + 1;
            }
        }
        if (!offered) {
            *reason = "Access token missing or wrong";
            return 401;
        }
        // A WebSocket request with a protocol prefix configured is decided by the offered protocol
        // alone; the Authorization header is not consulted.
        return 0;
    }

    auto auth = head.header("Authorization");
    bool tokenOk = false;
    // Needs exactly one Authorization line, with the Bearer scheme in any case and something after
    // it.
    if (auth.size() == 1 && auth[0].size() > 7 && strncasecmp(auth[0].c_str(), "Bearer ", 7) == 0) {
        std::string given = auth[0].substr(7);
        while (!given.empty() && (given.front() == ' ' || given.front() == '\t')) given.erase(0, 1);
        tokenOk = sameSecret(given, token);
    }
    if (!tokenOk) {
        *reason = "Access token missing or wrong";
        return 401;
    }
    return 0;
}

void HttpServer::setPageAccess(PageAccess access) {
    UniMutexLock lock(m_guardMutex);
    m_page = std::move(access);
}

bool HttpServer::isPublicAsset(const HttpRequestHead& head) const {
    // Only a plain GET without a query can be a public asset, and its path must equal a listed
    // path exactly.
    if (!head.hasGet() || head.wantsWebSocket() || !head.query().empty()) return false;
    UniMutexLock lock(m_guardMutex);
    for (const std::string& p : m_page.publicPaths)
        if (head.path() == p) return true;
    return false;
}

// The origin a browser sends for pages served from this server's bound address and port.
std::string HttpServer::ownOrigin() const { return "http://" + dotted(m_bindIp) + ":" + std::to_string(getPort()); }

std::string HttpServer::webSocketProtocol() const {
    UniMutexLock lock(m_guardMutex);
    // Empty unless both a token and a protocol prefix are set; otherwise the prefix followed by
    // the token, the one protocol the guard accepts.
    if (m_token.empty() || m_page.webSocketProtocolPrefix.empty()) return std::string();
    return m_page.webSocketProtocolPrefix + m_token;
}

UniStr HttpServer::loadAccessToken(const char* path) {
    if (!path || !*path) return UniStr();
    std::string text;
    UniConfig::ReadResult r = UniConfig::readWholeFile(path, text);
    // An existing file is reused when, after trailing whitespace is removed, it holds at least
    // kMinTokenLength hex digits and nothing else.
    if (r.code == 0) {
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        if (isHexToken(text)) {
            // Only the owner may read it, whoever made the file.
            chmod(path, S_IRUSR | S_IWUSR);
            return UniStr(std::string_view(text));
        }
    }
    // Otherwise a new token is made of 32 random bytes written as 64 lowercase hex digits and
    // stored with a trailing newline; a failure of either step returns an empty token.
    unsigned char bytes[32];
    if (!UniRand::secureBytes(bytes, sizeof(bytes))) return UniStr();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 15]);
    }
    int written = 0;
    if (UniConfig::writeFileAtomically(path, token + "\n", written) != 0) return UniStr();
    return UniStr(std::string_view(token));
}
