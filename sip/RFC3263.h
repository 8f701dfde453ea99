#pragma once

#include "base/system/UniIPAndPort.h"
#include "base/strings/UniStr.h"
#include "net/uri/URI.h"

class DNSClient;
class UniLogger;

// Server location for a SIP or SIPS next hop (RFC 3263): a numeric target
// is used as it is, a name with a port is looked up by A records, a name
// without one by NAPTR, then SRV, then A records. NAPTR records are
// followed by order and preference, SRV targets by priority and, inside a
// priority, in weighted random order (RFC 2782). Free functions without
// state; every DNS query blocks up to kRFC3263TimeoutMs.

// Bits of the transport mask.
constexpr int kRFC3263UDP = 1;
constexpr int kRFC3263TCP = 2;
constexpr int kRFC3263TLS = 4;
constexpr int kRFC3263SCTP = 8;
constexpr int kRFC3263TimeoutMs = 10000;

// Empties out, then appends the destinations in the order found. True
// when there is one at least (always for a numeric target). offered (when
// given) gets the transports the target's NAPTR records name (mask bits),
// 0 when it has none: a server that lists its transports serves no other.
bool performRFC3263Procedure(UniLogger* log, DNSClient* dns, int transportMask, const URI& uri,
                             UniIPAndPortArray& out, int* offered = nullptr);
// The number of destinations appended.
int resolveA(UniLogger* log, DNSClient* dns, const UniStr& host, const UniStr& transport, int port,
             UniIPAndPortArray& out, int timeoutMs);
int resolveSRV(UniLogger* log, DNSClient* dns, const UniStr& name, const UniStr& transport,
               UniIPAndPortArray& out, int timeoutMs);
