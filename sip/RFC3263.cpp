/*
 * Turns a SIP URI into a list of IPv4, port and transport destinations by following the RFC 3263
 * steps. A literal IPv4 target is used directly, and a URI with an explicit port gets only an A
 * lookup. Otherwise NAPTR records are tried when no transport is given, then SRV names for each
 * transport, and finally an A lookup on a default port. Every step appends to the one output
 * array, which is cleared at the start. resolveSRV orders the records with orderSrv and resolves
 * each target through resolveA, and usableRecord filters the records and logs why any are skipped.
 */
#include "sip/RFC3263.h"

#include <algorithm>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/system/UniRand.h"
#include "net/dns/DNSClient.h"
#include "net/dns/DNSRData.h"
#include "net/dns/DNSResourceRecord.h"
#include "net/sockets/NetUtils.h"
#include "sip/SIPText.h"

namespace {

// Well-known DNS record type numbers for A, SRV and NAPTR, and the Internet class, as passed to
// DNSClient::resolve.
constexpr int kTypeA = 1;
constexpr int kTypeSRV = 33;
constexpr int kTypeNAPTR = 35;
constexpr int kClassIN = 1;

// count is the number of results the last lookup added, while the loop lists the whole array.
// Nothing is formatted unless debug logging is on.
void logDestinations(UniLogger* log, const UniIPAndPortArray& out, int count, const UniStr& uriText,
                     const char* why) {
    if (!log->isDebugEnabled()) return;
    log->debug("performRFC3263Procedure: found %d results for URI \"%s\" (%s):", count, uriText.c_str(), why);
    for (int i = 0; i < out.size(); ++i)
        log->debug("                         [%3d]: %s", i, out.get(i).toString().c_str());
}

// Values copied out of an SRV record, so the ordering step does not need the DNS records
// themselves.
struct Srv {
    int ttl;
    int priority;
    int weight;
    int port;
    UniStr target;
};

// Priority ascending; inside one priority a weighted random draw without
// replacement, zero weights first so that they can still be chosen.
std::vector<Srv> orderSrv(std::vector<Srv> records) {
    // A stable sort keeps records with equal priority in the order DNS returned them.
    std::stable_sort(records.begin(), records.end(),
                     [](const Srv& a, const Srv& b) { return a.priority < b.priority; });
    std::vector<Srv> ordered;
    ordered.reserve(records.size());
    size_t i = 0;
    while (i < records.size()) {
        size_t j = i;
        while (j < records.size() && records[j].priority == records[i].priority) ++j;
        std::vector<Srv> group(records.begin() + static_cast<long>(i), records.begin() + static_cast<long>(j));
        std::stable_partition(group.begin(), group.end(), [](const Srv& s) { return s.weight == 0; });
        while (!group.empty()) {
            int sum = 0;
            for (const Srv& s : group) sum += s.weight;
            // A weighted draw. Weights are summed cumulatively, and the first record whose running
            // sum reaches pick is taken. Example: weights 0, 10, 30 give a sum of 40. A pick of 0
            // takes the zero-weight record, because 0 >= 0. A pick of 25 passes 0 and 10 and takes
            // the third record at 40. The chosen record is then removed and the sum is computed
            // again.
            const int pick = UniRand::getInstance()->nextInt(0, sum);
            int running = 0;
            // If no running sum reaches pick, the last record is taken.
            size_t chosen = group.size() - 1;
            for (size_t k = 0; k < group.size(); ++k) {
                running += group[k].weight;
                if (running >= pick) {
                    chosen = k;
                    break;
                }
            }
            ordered.push_back(group[chosen]);
            group.erase(group.begin() + static_cast<long>(chosen));
        }
        i = j;
    }
    return ordered;
}

// The record's data when it is a decoded record of the type; otherwise
// null, after the DEBUG line that says why. prefix is the query's column
// ("DNS QUERY A:    "), expected the "A=1" of the type line.
template <class Data>
Data* usableRecord(UniLogger* log, const char* prefix, const char* expected, int type, DNSResourceRecord* r, int i) {
    // A record is rejected when it is null, has another type, has data of another class, or has
    // data that was not decoded. Each case logs a DEBUG line with the record's index.
    if (!r) {
        log->debug("%s record[%d] is NULL.", prefix, i);
        return nullptr;
    }
    if (r->getType() != type) {
        log->debug("%s type of record[%d] is %d instead of %s.", prefix, i, r->getType(), expected);
        return nullptr;
    }
    auto* data = dynamic_cast<Data*>(r->getRData());
    if (!data || !r->hasDecodedData()) {
        log->debug("%s record[%d] has no data.", prefix, i);
        return nullptr;
    }
    return data;
}

}  // namespace

// Returns how many A records it appended, each with the given port and transport. It returns 0 on
// a DNS error or when no record is usable.
int resolveA(UniLogger* log, DNSClient* dns, const UniStr& host, const UniStr& transport, int port,
             UniIPAndPortArray& out, int timeoutMs) {
    log->debug("DNS QUERY A:     resolving \"%s\", transport=\"%s\", port=%d timeout=%d.", host.c_str(),
               transport.c_str(), port, timeoutMs);
    DNSResourceRecordArray records;
    const int code = dns->resolve(host.c_str(), kTypeA, kClassIN, records, timeoutMs);
    if (code != DNSClient::DNS_RESULT_NO_ERROR) {
        log->debug("DNS QUERY A:     cannot resolve, error=%s (%d)", DNSClient::getResultName(code), code);
        return 0;
    }
    const int transportCode = UniIPAndPort::parseTransport(transport);
    int added = 0;
    for (int i = 0; i < records.getCount(); ++i) {
        DNSResourceRecord* r = records.get(i);
        auto* data = usableRecord<DNSRDataA>(log, "DNS QUERY A:    ", "A=1", kTypeA, r, i);
        if (!data) continue;
        // The column header is logged only before the first usable record.
        if (added == 0) log->debug("              TTL  IP");
        log->debug("IN A    %9d  %s", r->getTTL(), NetUtils::formatIPv4Address(data->getAddress()).c_str());
        out.add(UniIPAndPort(data->getAddress(), port, transportCode));
        ++added;
    }
    if (added == 0) log->debug("DNS QUERY A:     no results found.");
    return added;
}

// Returns the total number of addresses from all SRV targets. A target without usable A records
// adds nothing, and the remaining targets are still resolved.
int resolveSRV(UniLogger* log, DNSClient* dns, const UniStr& name, const UniStr& transport,
               UniIPAndPortArray& out, int timeoutMs) {
    log->debug("DNS QUERY SRV:   resolving \"%s\", transport=\"%s\", timeout=%d.", name.c_str(), transport.c_str(),
               timeoutMs);
    DNSResourceRecordArray records;
    const int code = dns->resolve(name.c_str(), kTypeSRV, kClassIN, records, timeoutMs);
    if (code != DNSClient::DNS_RESULT_NO_ERROR) {
        log->debug("DNS QUERY SRV:   cannot resolve, error=%s (%d)", DNSClient::getResultName(code), code);
        return 0;
    }
    std::vector<Srv> good;
    for (int i = 0; i < records.getCount(); ++i) {
        DNSResourceRecord* r = records.get(i);
        auto* data = usableRecord<DNSRDataSRV>(log, "DNS QUERY SRV:  ", "SRV=33", kTypeSRV, r, i);
        if (!data) continue;
        if (good.empty()) log->debug("              TTL   Priority     Weight    Port  Target");
        log->debug("IN SRV  %9d  %9d  %9d  %6d  %s", r->getTTL(), data->getPriority(), data->getWeight(),
                   data->getPort(), data->getTarget().c_str());
        good.push_back({r->getTTL(), data->getPriority(), data->getWeight(), data->getPort(), data->getTarget()});
    }
    if (good.empty()) {
        log->debug("DNS QUERY SRV:   no results found.");
        return 0;
    }
    int total = 0;
    for (const Srv& s : orderSrv(std::move(good))) total += resolveA(log, dns, s.target, transport, s.port, out, timeoutMs);
    return total;
}

bool performRFC3263Procedure(UniLogger* log, DNSClient* dns, int transportMask, const URI& uri,
                             UniIPAndPortArray& out, int* offered) {
    // Both outputs are reset first, so the caller sees only what this call found.
    out.removeAll();
    if (offered) *offered = 0;
    const UniStr uriText = uri.toString();
    // maddr, when present, takes precedence over the host.
    UniStr target = uri.getParameter("maddr");
    const bool fromMaddr = !target.isEmpty();
    if (!fromMaddr) target = uri.getHost();
    log->debug("performRFC3263Procedure: target for URI \"%s\" is %s (taken from %s).", uriText.c_str(),
               target.c_str(), fromMaddr ? "maddr" : "host");
    // The transport is uppercased so that the later comparisons with "UDP", "TCP" and "TLS" ignore
    // case.
    UniStr transport = uri.getParameter("transport").toUpperCase();
    const bool secure = siptext::equalsIgnoreCase(uri.getScheme().view(), "sips");

    // For sips, a missing transport becomes TLS. An explicit UDP only logs a warning and is kept.
    auto secureTransportRule = [&]() {
        if (!transport.isEmpty()) {
            if (secure && transport.equals("UDP"))
                log->warn("performRFC3263Procedure: Invalid UDP transport for SIPS URI \"%s\".", uriText.c_str());
        } else if (secure) {
            transport = "TLS";
        }
    };

    // A literal IPv4 target needs no DNS, and the URI's port is used as it stands.
    if (NetUtils::isIPv4Address(target.c_str())) {
        secureTransportRule();
        out.add(UniIPAndPort(NetUtils::parseIPv4Address(target.c_str()), uri.getPort(),
                             UniIPAndPort::parseTransport(transport)));
        log->debug("performRFC3263Procedure: URI \"%s\" resolves as %s (isIP).", uriText.c_str(),
                   out.get(0).toString().c_str());
        return true;
    }

    // An explicit port skips NAPTR and SRV entirely.
    if (uri.hasPort()) {
        log->debug("performRFC3263Procedure: doing A search for URI \"%s\" (noTransport, noIP, hasPort)...",
                   uriText.c_str());
        secureTransportRule();
        const int n = resolveA(log, dns, target, transport, uri.getPort(), out, kRFC3263TimeoutMs);
        if (n == 0)
            log->error("performRFC3263Procedure: cannot resolve URI \"%s\" (noIP, hasPort).", uriText.c_str());
        else
            logDestinations(log, out, n, uriText, "noIP, hasPort");
        return n > 0;
    }

    int total = 0;
    int used = 0;
    if (transport.isEmpty()) {
        log->debug("performRFC3263Procedure: doing NAPTR search for URI \"%s\" (noTransport, noIP, noPort)...",
                   uriText.c_str());
        DNSResourceRecordArray records;
        if (dns->resolve(target.c_str(), kTypeNAPTR, kClassIN, records, kRFC3263TimeoutMs) ==
            DNSClient::DNS_RESULT_NO_ERROR) {
            struct Naptr {
                int order;
                int preference;
                UniStr replacement;
                const char* transport;
            };
            std::vector<Naptr> usable;
            for (int i = 0; i < records.getCount(); ++i) {
                DNSResourceRecord* r = records.get(i);
                if (!r || r->getType() != kTypeNAPTR || !r->hasDecodedData()) continue;
                auto* data = dynamic_cast<DNSRDataNAPTR*>(r->getRData());
                // Records with a regular expression are skipped, so only those that give a
                // replacement name are used.
                if (!data || !data->getRegExp().isEmpty()) continue;
                std::string_view service = data->getService().view();
                const char* t = nullptr;
                int bit = 0;
                // SIPS+D2T is accepted for any scheme, while the UDP and TCP services are accepted
                // only for sip. offered collects the bit of each accepted service whether or not
                // its SRV lookup finds addresses.
                if (siptext::equalsIgnoreCase(service, "SIPS+D2T")) {
                    t = "TLS";
                    bit = kRFC3263TLS;
                } else if (!secure && siptext::equalsIgnoreCase(service, "SIP+D2U")) {
                    t = "UDP";
                    bit = kRFC3263UDP;
                } else if (!secure && siptext::equalsIgnoreCase(service, "SIP+D2T")) {
                    t = "TCP";
                    bit = kRFC3263TCP;
                }
                if (t) usable.push_back({data->getOrder(), data->getPreference(), data->getReplacement(), t});
                if (offered) *offered |= bit;
            }
            // Records are sorted by order, then by preference, and ties keep their DNS order.
            std::stable_sort(usable.begin(), usable.end(), [](const Naptr& a, const Naptr& b) {
                return a.order != b.order ? a.order < b.order : a.preference < b.preference;
            });
            // Each usable NAPTR is resolved and all results accumulate. Because used counts each
            // attempt, any usable NAPTR skips the SRV step, even one that gives no addresses.
            for (const Naptr& n : usable) {
                total += resolveSRV(log, dns, n.replacement, UniStr(n.transport), out, kRFC3263TimeoutMs);
                ++used;
            }
        }
        if (used == 0) log->debug("DNS QUERY NAPTR: no results found.");
    }

    if (used == 0) {
        struct Pair {
            const char* transport;
            const char* prefix;
        };
        std::vector<Pair> pairs;
        // Without a transport, sip tries the transports in the mask in the order TCP, UDP, TLS,
        // SCTP, and sips tries TLS only. For sips, TCP and TLS both map to _sips._tcp.
        if (transport.isEmpty() && !secure) {
            if (transportMask & kRFC3263TCP) pairs.push_back({"TCP", "_sip._tcp."});
            if (transportMask & kRFC3263UDP) pairs.push_back({"UDP", "_sip._udp."});
            if (transportMask & kRFC3263TLS) pairs.push_back({"TLS", "_sips._tcp."});
            if (transportMask & kRFC3263SCTP) pairs.push_back({"SCTP", "_sip._sctp."});
        } else if (transport.isEmpty()) {
            pairs.push_back({"TLS", "_sips._tcp."});
        } else if (!secure) {
            if (transport.equals("TCP"))
                pairs.push_back({"TCP", "_sip._tcp."});
            else if (transport.equals("UDP"))
                pairs.push_back({"UDP", "_sip._udp."});
            else if (transport.equals("TLS"))
                pairs.push_back({"TLS", "_sips._tcp."});
            else
                log->debug("performRFC3263Procedure: unsupported protocol %s in URI \"%s\".", transport.c_str(),
                           uriText.c_str());
        } else {
            if (transport.equals("TCP"))
                pairs.push_back({"TCP", "_sips._tcp."});
            else if (transport.equals("TLS"))
                pairs.push_back({"TLS", "_sips._tcp."});
            else
                log->debug("performRFC3263Procedure: unsupported protocol %s in SIPS URI \"%s\".",
                           transport.c_str(), uriText.c_str());
        }
        if (!pairs.empty()) {
            UniStr what = transport.isEmpty() ? UniStr("all supported protocols") : UniStr("protocol ") + transport;
            log->debug("performRFC3263Procedure: doing SRV search for %s...", what.c_str());
        }
        for (const Pair& p : pairs) {
            total += resolveSRV(log, dns, UniStr(p.prefix) + target, UniStr(p.transport), out, kRFC3263TimeoutMs);
            // The search stops at the first SRV name that yields any address.
            if (total > 0) return true;
        }
    }

    if (total == 0) {
        // The fallback port is 5060. An explicit transport takes uri.getPort(), which this path
        // reaches only for a URI without a port. A sips URI without a transport becomes TLS on
        // 5061.
        int port = 5060;
        if (!transport.isEmpty()) {
            port = uri.getPort();
        } else if (secure) {
            transport = "TLS";
            port = 5061;
        }
        const int n = resolveA(log, dns, target, transport, port, out, kRFC3263TimeoutMs);
        if (n == 0) {
            log->error("performRFC3263Procedure: cannot resolve URI \"%s\" (noSRVFound).", uriText.c_str());
            return false;
        }
        logDestinations(log, out, n, uriText, "noSRVFound");
        return true;
    }
    // Reached when the NAPTR records led to at least one address.
    return true;
}
