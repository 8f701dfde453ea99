#pragma once

#include "base/threads/Runnable.h"
#include "net/sockets/DSocketConnectionListener.h"
#include "net/sockets/DSocketTCP.h"

class UniThread;

// Listening TCP socket. Accepts on its own "DSocketTCP listener" thread or
// through explicit accept calls.
class DSocketTCPServer : public DSocketTCP, public Runnable {
public:
    DSocketTCPServer();
    ~DSocketTCPServer() override;

    // ERR_ALREADY_LISTENING when a listener is set, ERR_LISTEN when the
    // system refuses.
    bool listen(DSocketConnectionListener* listener, int backlog, bool withThread);
    // Waits up to timeoutMs (when 0 or more) for a connection, accepts it and
    // hands it to the listener. False on time-out or error.
    bool accept(int timeoutMs);
    // Ends the accept thread, closes, tells the listener.
    void stop();

    // The accept loop.
    void run() override;

protected:
    ReaderDSocket* createReader() override { return nullptr; }
    WriterDSocket* createWriter() override { return nullptr; }

private:
    DSocketConnectionListener* m_listener = nullptr;
    UniThread* m_thread = nullptr;
    // Wakes the accepting thread for its stop: it waits for a connection
    // without a time-out.
    int m_stopFd = -1;
    UniMutex m_listenMutex;
};
