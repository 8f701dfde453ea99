#pragma once

class DSocketTCPServer;
class DSocketTCPClient;

// Told of connections a server accepts. onConnectionAccepted runs on the
// accept thread (or the caller of accept); the client is released when it
// returns, so a listener that keeps it takes its own reference.
class DSocketConnectionListener {
public:
    virtual ~DSocketConnectionListener() = default;
    virtual void onConnectionAccepted(DSocketTCPServer* server, DSocketTCPClient* client) = 0;
    virtual void onListenStarted(DSocketTCPServer* server) { (void)server; }
    virtual void onListenStopped(DSocketTCPServer* server) { (void)server; }
};
