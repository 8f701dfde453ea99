#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/threads/Runnable.h"
#include "base/events/UniEvent.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniVector.h"
#include "net/sockets/DSocketConnectionListener.h"
#include "net/http/HttpActionResult.h"
#include "net/http/HttpServerListener.h"
#include "net/uri/Url.h"

class DSocketTCPClient;
class DSocketTCPServer;
class DSocketWebSocket;
class HttpRequestHead;
class HttpServer;
class ReaderDSocket;
class UniLogger;
class UniThread;
class WriterDSocket;

// Serves one connection at a time on its own "HttpServerWorker" thread: reads
// one request head, answers it (or hands an upgraded connection to the
// listener) and closes the connection.
class HttpServerWorker : public Runnable {
public:
    static constexpr int RESULT_SERVED = 0;
    static constexpr int RESULT_NO_STREAMS = -1;
    static constexpr int RESULT_READ_FAILED = -2;
    static constexpr int RESULT_WRITE_FAILED = -3;
    // A request head may not be larger, and must arrive whole within
    // HEAD_DEADLINE_MS (or the server's read time-out when shorter).
    static constexpr int MAX_HEAD = 8 * 1024;
    static constexpr int HEAD_DEADLINE_MS = 1000;

    // Starts its thread through the server's thread-start hook; see
    // isStarted.
    HttpServerWorker(HttpServer* server, int index);
    ~HttpServerWorker() override;

    // False when the thread could not be started: the worker must not be
    // given a connection.
    bool isStarted() const noexcept { return m_started; }

    void run() override;
    virtual int getResultCode() const { return m_resultCode.load(std::memory_order_acquire); }

    // False when busy; else takes a reference to the client and wakes the
    // thread.
    bool assign(DSocketTCPClient* client);
    void finish();

    int getIndex() const noexcept { return m_index; }
    bool isBusy() const noexcept { return m_busy.load(std::memory_order_acquire); }

private:
    void serve();
    // Reads up to and including the blank line that ends the head, never
    // past it (what follows may be WebSocket frames). A result code.
    int readHead(std::string& head);
    void watchWebSocket();

    HttpServer* m_server;
    const int m_index;
    UniThread* m_thread = nullptr;
    UniEvent m_event;
    DSocketTCPClient* m_client = nullptr;
    ReaderDSocket* m_reader = nullptr;
    WriterDSocket* m_writer = nullptr;
    DSocketWebSocket* m_webSocket = nullptr;
    std::atomic<bool> m_busy{false};
    std::atomic<int> m_resultCode{RESULT_SERVED};
    bool m_started = false;
};

// A small HTTP/1.0 server: one request per connection, each served by a
// pooled worker thread, answered with the listener's result text.
//
// For the engine's local API the access guard is turned on
// (enableLocalGuard): the server then only binds to loopback, and answers
// only requests that carry "Authorization: Bearer <token>" with the
// install's token, name the server's own loopback address and port in Host,
// and carry no Origin (no web page can send them).
class HttpServer : public DSocketConnectionListener {
public:
    // maxWorkers of 0 or less means no limit; readTimeoutMs bounds every
    // read and write of a connection.
    HttpServer(uint32_t bindIp, int port, int maxWorkers, int readTimeoutMs, int noDelay);
    ~HttpServer() override;

    void onConnectionAccepted(DSocketTCPServer* server, DSocketTCPClient* client) override;
    void onListenStarted(DSocketTCPServer* server) override;
    void onListenStopped(DSocketTCPServer* server) override;

    // False when already started or the bind or listen fails (and, with
    // the guard on, when the bind address is not a loopback address).
    virtual bool start();
    virtual void stop();
    virtual void setListener(HttpServerListener* listener);

    // The listener's answer, or res=ERR "HttpListener not configured".
    HttpActionResult dispatch(const Url& request, unsigned remoteIP, int workerIndex);
    bool acceptWebSocket(DSocketWebSocket* socket);
    void webSocketOpened(DSocketWebSocket* socket);
    // The subprotocol a guarded WebSocket carries ("<prefix><token>"), or
    // empty.
    std::string webSocketProtocol() const;
    void workerDone(HttpServerWorker* worker);

    // Requires every request to carry the token (at least 32 characters);
    // an empty token turns the guard off. False when the token is too short
    // or the server is not bound to a loopback address.
    bool enableLocalGuard(const UniStrAbstract& token);
    bool isGuarded() const;
    // Checks a request head against the guard: 0 when it may pass, else
    // the HTTP status to refuse it with, and the reason in *reason.
    int checkAccess(const HttpRequestHead& head, std::string* reason) const;

    // What a browser page needs on top of the guard (all off by default).
    // publicPaths: GET paths answered without the token once Host (and any
    // Origin) passed; they must be fixed assets holding no data, and are
    // answered with a content security policy of 'self', nosniff and no
    // caching. allowOwnOrigin: an Origin of exactly
    // "http://<bind address>:<port>" is let through (any other is still
    // refused). webSocketProtocolPrefix: a WebSocket carries the token as
    // the subprotocol "<prefix><token>" (browsers cannot set Authorization
    // there), and one without it is refused.
    struct PageAccess {
        std::vector<std::string> publicPaths;
        bool allowOwnOrigin = false;
        std::string webSocketProtocolPrefix;
    };
    void setPageAccess(PageAccess access);
    // Whether the guard lets the request through as a public asset.
    bool isPublicAsset(const HttpRequestHead& head) const;
    // "http://<bind address>:<port>" (port 0 while stopped).
    std::string ownOrigin() const;

    // The install's token kept in the file at path: read when the file
    // holds one, else made from the system's secure random source and saved
    // (mode 0600, atomically). Empty when neither works.
    static UniStr loadAccessToken(const char* path);

    // Starts a worker's thread; UniThread::start unless replaced (tests make
    // thread creation fail through it). A worker whose thread does not start
    // is not used: its connection takes the busy path.
    using ThreadStarter = std::function<bool(UniThread&)>;
    void setThreadStarter(ThreadStarter starter);
    bool startThread(UniThread& thread);

    // The port actually listened on (useful with port 0), 0 when stopped.
    int getPort() const noexcept { return m_boundPort.load(std::memory_order_acquire); }
    int getReadTimeout() const noexcept { return m_readTimeoutMs; }
    int getWorkerCount();

private:
    // True for a 127.x.x.x bind address; else logs why the guard refuses.
    bool bindsToLoopback() const;

    UniLogger* m_log;
    HttpServerListener* m_listener = nullptr;
    UniMutex m_listenerMutex;
    const uint32_t m_bindIp;
    const int m_port;
    const int m_maxWorkers;
    const int m_readTimeoutMs;
    const int m_noDelay;
    std::atomic<int> m_boundPort{0};

    UniMutex m_startMutex;
    UniMutex m_mutex;
    bool m_destroying = false;
    int m_workersCreated = 0;
    UniVector m_idle;
    UniVector m_busy;
    DSocketTCPServer* m_socket = nullptr;

    mutable UniMutex m_guardMutex;
    std::string m_token;
    PageAccess m_page;
    UniMutex m_starterMutex;
    ThreadStarter m_threadStarter;
};
