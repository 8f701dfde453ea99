#pragma once

#include <cstdint>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "net/sockets/ReaderHandlerUDPListener.h"
#include "net/sockets/ReaderHandlerUDPWorker.h"

class DSocketUDP;
class UniLogger;

// Receives the datagrams of many UDP sockets with a few worker threads.
// Users register a socket with its receiver; the datagrams reach the
// receiver on the worker's thread. A worker takes at most 1023 sockets (a
// select set's worth with its control socket, kept as the balancing unit);
// beyond that the pool adds a worker.
class ReaderHandlerUDP : public ReferencedObject {
public:
    static constexpr int kDefaultThreads = 64;
    static constexpr int kMaxSocketsPerWorker = 1023;
    static constexpr uint32_t kLoopback = 0x7F000001;

    // threadCount 0 or less takes kDefaultThreads.
    explicit ReaderHandlerUDP(int threadCount, uint32_t controlAddress = kLoopback);
    ~ReaderHandlerUDP() override;

    ReaderHandlerUDP(const ReaderHandlerUDP&) = delete;
    ReaderHandlerUDP& operator=(const ReaderHandlerUDP&) = delete;

    // Registers the socket (made non-blocking, one reference kept until it
    // is removed). False only when a worker had to be added and could not.
    bool addSocket(DSocketUDP* socket, ReaderHandlerUDPListener* receiver);
    // Removes every socket of the receiver; the number removed. Returns
    // after any delivery in progress to the receiver has ended.
    int removeListener(ReaderHandlerUDPListener* receiver);
    // Evens out the socket counts of the workers (differences below 2).
    void balance();

    int getWorkerCount();
    // The worker at index, or null. For inspection; the pool owns it.
    ReaderHandlerUDPWorker* getWorkerAt(int index);

private:
    int leastLoadedLocked();
    bool addWorkerLocked();
    void removeSocketFrom(ReaderHandlerUDPWorker* worker, DSocketUDP* socket);
    void moveSockets(ReaderHandlerUDPWorker* from, ReaderHandlerUDPWorker* to, int n);

    UniLogger* m_log;
    std::vector<ReaderHandlerUDPWorker*> m_workers;
    UniMutex m_mutex;
};
