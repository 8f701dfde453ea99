#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Linux facilities behind NetUtils and the sockets. Addresses in host order.
namespace netplatform {

// First IPv4 address of host (getaddrinfo); false when it does not resolve.
bool lookupFirstIPv4(const char* host, uint32_t* ip);

// The preferred source address the kernel's routing table gives for
// destination (rtnetlink RTM_GETROUTE). Returns 1 with *source set, 0 when
// there is no route or the route names no source address, -1 on a socket
// failure with *stage (1 open, 2 write, 3 read) and *err set.
int routeSource(uint32_t destination, uint32_t* source, int* stage, int* err);

// The IPv4 "nameserver" entries of a resolv.conf file, among the first
// three entries as the C library's resolver takes them; like the resolver,
// 127.0.0.1 when the file names no server at all.
std::vector<std::string> readNameServers(const char* path);

// Link-layer addresses of every interface with one of six bytes or more
// (getifaddrs, AF_PACKET), first six bytes each. Interfaces without a real
// one (loopback's is all zero, tunnels have none) are left out.
std::vector<std::vector<uint8_t>> linkAddresses();

}  // namespace netplatform
