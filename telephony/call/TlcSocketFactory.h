#pragma once

#include "base/core/ReferencedObject.h"
#include "base/core/UniRef.h"

class DSocketIP;

// The process-wide maker of signalling sockets, so that a platform or a
// test can install its own. One factory is installed at a time.
class TlcSocketFactory : public ReferencedObject {
public:
    // The installed factory (the default one when none was), referenced.
    static UniRef<TlcSocketFactory> getInstance();
    // Installs factory (null puts the default back at the next use).
    static void setInstance(TlcSocketFactory* factory);
    // A new socket of the installed factory (the caller's reference), or
    // null. socketType is SOCK_DGRAM or SOCK_STREAM.
    static DSocketIP* createSocket(int socketType, int protocol);

protected:
    // The default makes a UDP socket for SOCK_DGRAM and a plain IP socket
    // of that type and protocol otherwise.
    virtual DSocketIP* newSocket(int socketType, int protocol);
};
