/*
 * Keeps one process-wide socket factory behind a mutex and creates the default one lazily when
 * none is installed. getInstance and createSocket both fill an empty slot. setInstance swaps the
 * slot: it takes a reference on the new factory and releases the old one after unlocking.
 */
#include "telephony/call/TlcSocketFactory.h"

#include <sys/socket.h>

#include <mutex>

#include "net/sockets/DSocketUDP.h"

namespace {
std::mutex g_factoryLock;
TlcSocketFactory* g_factory = nullptr;  // one reference held
}  // namespace

UniRef<TlcSocketFactory> TlcSocketFactory::getInstance() {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    if (!g_factory) g_factory = new TlcSocketFactory;
    return uniRetain(g_factory);
}

void TlcSocketFactory::setInstance(TlcSocketFactory* factory) {
    TlcSocketFactory* old;
    {
        std::lock_guard<std::mutex> lock(g_factoryLock);
        old = g_factory;
        if (factory) factory->addRef();
        g_factory = factory;
    }
    if (old) old->release();
}

DSocketIP* TlcSocketFactory::createSocket(int socketType, int protocol) {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    if (!g_factory) g_factory = new TlcSocketFactory;
    // The lock stays held through newSocket, so setInstance cannot release this factory while it
    // is still making a socket.
    return g_factory->newSocket(socketType, protocol);
}

DSocketIP* TlcSocketFactory::newSocket(int socketType, int protocol) {
    if (socketType == SOCK_DGRAM) return new DSocketUDP(false);
    return new DSocketIP(0, socketType, protocol, -1);
}
