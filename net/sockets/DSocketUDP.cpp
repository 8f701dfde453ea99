/*
 * Chooses reader and writer classes by the raw flag: raw sockets get the Raw variants, which
 * handle the headers, and plain ones get the datagram versions.
 */
#include "net/sockets/DSocketUDP.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"

DSocketUDP::DSocketUDP(bool raw)
    : DSocketIP(DSOCKET_TYPE_UDP, raw ? SOCK_RAW : SOCK_DGRAM, IPPROTO_UDP, -1), m_raw(raw) {}

DSocketUDP::~DSocketUDP() = default;

ReaderDSocket* DSocketUDP::createReader() {
    if (m_raw) return new ReaderDSocketRaw(this);
    return new ReaderDSocket(this);
}

WriterDSocket* DSocketUDP::createWriter() {
    if (m_raw) return new WriterDSocketRaw(this);
    return new WriterDSocketUDP(this);
}

bool DSocketUDP::getRawLocalIP(uint32_t* out) {
    if (!m_raw) return false;
    // m_streamMutex guards m_reader, which is created lazily; with no reader yet there is no
    // address to report.
    UniMutexLock lock(m_streamMutex);
    if (!m_reader) return false;
    *out = m_reader->getLastDestination();
    return true;
}
