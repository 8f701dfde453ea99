#pragma once

#include "net/http/HttpActionResult.h"
#include "net/uri/Url.h"

class DSocketWebSocket;

// What a user of HttpServer implements. handleRequest, acceptWebSocket and
// onWorkerFinished run on the worker threads, several at a time, so an
// implementation must be safe for concurrent calls; onServerBusy runs on the
// accept thread, onStarted and onStopped on the caller of start and stop.
class HttpServerListener {
public:
    virtual ~HttpServerListener() = default;

    // remoteIP is the client's IPv4 address in host order.
    virtual HttpActionResult handleRequest(const Url& request, unsigned remoteIP, int workerIndex) = 0;
    // True takes the upgraded connection over; the default refuses it.
    virtual bool acceptWebSocket(DSocketWebSocket* socket) {
        (void)socket;
        return false;
    }
    // An accepted WebSocket answered the upgrade and is open. The caller is
    // the connection's worker, which holds the connection until this
    // returns and the socket closes: a listener may read from it here.
    virtual void onWebSocketOpen(DSocketWebSocket* socket) { (void)socket; }
    // A connection ended with a non-zero result code (see HttpServerWorker).
    virtual void onWorkerFinished(int resultCode, int workerIndex) {
        (void)resultCode;
        (void)workerIndex;
    }
    // A connection was dropped because every worker is busy.
    virtual void onServerBusy() {}
    virtual void onStarted() {}
    virtual void onStopped() {}
};
