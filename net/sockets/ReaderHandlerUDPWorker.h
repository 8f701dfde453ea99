#pragma once

#include <poll.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/threads/Runnable.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"

class DSocketUDP;
class ReaderHandlerUDP;
class ReaderHandlerUDPListener;
class UniLogger;
class UniThread;

// One thread of the UDP reader pool: waits on its sockets and on a loopback
// control socket (through which the pool wakes it when its set changes) and
// hands each datagram to the socket's receiver.
class ReaderHandlerUDPWorker : public Runnable {
public:
    ReaderHandlerUDPWorker(ReaderHandlerUDP* pool, uint32_t controlAddress, UniLogger* log);
    ~ReaderHandlerUDPWorker() override;

    ReaderHandlerUDPWorker(const ReaderHandlerUDPWorker&) = delete;
    ReaderHandlerUDPWorker& operator=(const ReaderHandlerUDPWorker&) = delete;

    void run() override;
    void setStopRequested(bool stop) override;

    // Binds the control socket and starts the thread; true when it runs.
    bool start();
    // Ends the thread (waiting for it) and lets the control socket go.
    void stop();
    // Makes the thread rebuild its set of sockets.
    void wake();

    // The map from socket to receiver; no references change hands here.
    // A socket added again takes the new receiver and moves to the end.
    void add(DSocketUDP* socket, ReaderHandlerUDPListener* receiver);
    // The receiver the socket had, or null; waits for a delivery in
    // progress to that receiver to end.
    ReaderHandlerUDPListener* remove(DSocketUDP* socket);
    bool contains(DSocketUDP* socket);
    DSocketUDP* getSocketAt(int index);
    ReaderHandlerUDPListener* getListenerAt(int index);
    int getCount();
    DSocketUDP* findSocketOf(ReaderHandlerUDPListener* receiver);

    bool isRunning() const;
    uint32_t getControlAddress() const noexcept { return m_controlAddress; }
    // The control socket's local port, 0 when there is none.
    int getControlPort();
    // "ReaderHandlerUDPWorker[threadID=..., numSockets=..., ctrlPort=...]"
    UniStr toString();

private:
    struct Entry {
        DSocketUDP* socket;
        ReaderHandlerUDPListener* receiver;
    };

    bool bindControlSocket();
    void rebuildSet();
    // Reads up to 16 datagrams of one socket.
    void readSocket(DSocketUDP* socket, uint8_t* buffer);
    // True when the control socket brought a wake-up.
    bool readControlSocket();
    // Locks the socket's current receiver without ever blocking while the
    // map lock is held; null when the socket is no longer registered.
    ReaderHandlerUDPListener* lockReceiverOf(DSocketUDP* socket);

    UniMutex m_lock;  // the map and the control socket
    std::vector<Entry> m_entries;
    std::unordered_map<DSocketUDP*, ReaderHandlerUDPListener*> m_index;
    UniThread* m_thread;
    ReaderHandlerUDP* m_pool;
    DSocketUDP* m_control = nullptr;
    uint32_t m_controlAddress;
    UniLogger* m_log;

    // Used by the worker thread only.
    std::vector<pollfd> m_pollSet;
    std::vector<uint8_t> m_readyByFd;
    std::vector<int> m_marked;
    std::vector<DSocketUDP*> m_ready;
};
