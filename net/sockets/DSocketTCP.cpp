/*
 * Fixes every TCP socket's system type and protocol to SOCK_STREAM and IPPROTO_TCP.
 */
#include "net/sockets/DSocketTCP.h"

#include <netinet/in.h>
#include <sys/socket.h>

DSocketTCP::DSocketTCP(int32_t typeCode, int descriptor)
    : DSocketIP(typeCode, SOCK_STREAM, IPPROTO_TCP, descriptor) {}

DSocketTCP::~DSocketTCP() = default;
