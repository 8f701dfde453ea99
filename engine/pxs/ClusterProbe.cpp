/*
 * Picks PXS cluster nodes. ClusterProbe resolves a name through the RFC 3263 procedure, asks each
 * resolved address for a cluster description, and creates one ClusterNodeProbe per distinct node
 * address. selectNodes starts them all and polls their atomic states every 50 ms. Each node probe
 * sends one HTTPS describeNode request on its own thread, stores the user count, elapsed time and
 * system id, then publishes a final state with a release store. Completed probes become Result
 * candidates that orderCandidates filters by speed and sorts by load. reset moves probes from
 * m_active into m_finished, and they are destroyed, their threads stopped, only when the
 * ClusterProbe goes.
 */
#include "engine/pxs/ClusterProbe.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/system/UniIPAndPort.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniRedact.h"
#include "base/threads/UniThread.h"
#include "base/time/UniTime.h"
#include "net/dns/DNSClient.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpActionResult.h"
#include "net/sockets/NetUtils.h"
#include "net/uri/URI.h"
#include "sip/RFC3263.h"

namespace {

UniStr httpsUrl(const UniStr& host, int port, const char* path) {
    std::string u = "https://";
    u += host.c_str();
    if (port != 443) u += ":" + std::to_string(port);
    u += path;
    return UniStr(u.c_str());
}

// Every answer line for a DEBUG dump, secrets hidden.
std::string answerLines(const HttpActionResult* answer) {
    // A null answer gives an empty dump.
    return answer ? std::string(UniRedact::redactPairs(answer->toString().view()).view()) : std::string();
}

bool endsWithIgnoreCase(const UniStr& text, const UniStr& tail) {
    // Case-insensitive suffix test: text "eu-Node7" ends with tail "node7"; a tail longer than the
    // text never matches.
    if (tail.length() > text.length()) return false;
    return UniStr(text.c_str() + (text.length() - tail.length())).equalsIgnoreCase(tail.c_str());
}

}  // namespace

// ---- ClusterNodeProbe ----

ClusterNodeProbe::ClusterNodeProbe(int index, const UniStr& nodeAddress, const UniStr& systemId, int32_t netType,
                                   int port, const UniStr& peerName, const PXSRequestSetup& setup)
    : m_logger(UniLogger::getLogger("ClusterNodeProbe")),
      m_index(index),
      m_nodeAddress(nodeAddress),
      m_netType(netType) {
    // The thread runs this probe's run(); it is created even when construction fails, so the
    // destructor can always stop it.
    m_thread = new UniThread(this, 3);
    m_thread->setName("ClusterNodeProbe");
    addExpectedSystemId(systemId);
    m_url = httpsUrl(nodeAddress, port, kPath);
    m_logger->debug("url for address [%s]: [%s]", nodeAddress.c_str(), m_url.c_str());
    Url url(m_url);
    // A URL without a host, or a setup that refuses the request (for example when there is no
    // certificate), leaves no request and STATE_FAIL_INVALID_URL, so start() will refuse the
    // probe.
    if (url.isValid() && *url.getHost() != '\0') {
        UrlList list;
        list.add(url);
        m_request = std::make_unique<HttpAction>(list);
        if (setup && setup(*m_request, peerName)) {
            m_logger->debug("Setup http action to cluster node %s:%d...", url.getHost(), url.getPort());
            m_request->setKeepAlive();
            m_state = STATE_READY;
            return;
        }
        m_request.reset();
    }
    m_state = STATE_FAIL_INVALID_URL;
}

ClusterNodeProbe::~ClusterNodeProbe() {
    m_thread->stop(true);
    delete m_thread;
}

void ClusterNodeProbe::addExpectedSystemId(const UniStr& id) {
    // Blank ids are not stored; a node without any stored id accepts whatever id it reports.
    if (!id.trim().isEmpty()) m_expectedSystemIds.add(id);
}

UniStr ClusterNodeProbe::getSystemId() const { return m_systemId; }

bool ClusterNodeProbe::start() {
    // Only a READY probe starts; a failed construction or a second start returns false.
    if (getState() != STATE_READY) return false;
    // RUNNING is set before the thread starts because run() checks for it; a thread that cannot
    // start is recorded as an HTTP failure so the poll loop stops waiting on it.
    m_state = STATE_RUNNING;
    if (!m_thread->start()) {
        m_state = STATE_FAIL_HTTP_RESPONSE;
        return false;
    }
    return true;
}

void ClusterNodeProbe::run() {
    if (getState() != STATE_RUNNING || !m_request) return;
    // Elapsed is wall-clock milliseconds kept in uint32_t and covers both timeouts given to
    // execute.
    const uint32_t t0 = UniTime::currentTimeMillis();
    HttpActionResult* answer = m_request->execute(kTimeoutMs, kSecondTimeoutMs);
    m_elapsed = UniTime::currentTimeMillis() - t0;
    const bool failed = answer == nullptr || answer->isError();
    if (m_logger->isDebugEnabled())
        m_logger->debug("Probe result for cluster node %s, hasErrors[%s]:\n%s", describe().c_str(),
                        failed ? "YES" : "NO", answerLines(answer).c_str());
    if (failed) {
        const Url url(m_url);
        m_logger->info("Failed probing cluster node %s:%d...", url.getHost(), url.getPort());
        // On failure, registered users stays -1 and the system id stays "NA".
        m_state.store(STATE_FAIL_HTTP_RESPONSE, std::memory_order_release);
        return;
    }
    int32_t state = STATE_RUNNING;
    // A missing count leaves -1; strtol turns non-numeric text into 0.
    if (answer->hasKey("registered_users"))
        m_registeredUsers = static_cast<int32_t>(std::strtol(answer->getValue("registered_users").c_str(), nullptr, 10));
    const UniStr id = answer->getValue("system_id");
    // A missing or blank system_id is recorded as "MISSING" and fails the probe whatever the
    // expected ids are.
    if (!answer->hasKey("system_id") || id.trim().isEmpty()) {
        m_systemId = "MISSING";
        state = STATE_INVALID_SYSTEM_ID;
    } else {
        m_systemId = id;
    }
    m_logger->info("Probe result for cluster node %s, registered users [%d], elapsed [%d]", describe().c_str(),
                   m_registeredUsers, static_cast<int>(m_elapsed));
    // With no expected ids any reported id is accepted; otherwise one expected id must end with
    // the reported one, case ignored, so expected "CL-ab12" accepts "AB12".
    if (state == STATE_RUNNING) {
        if (m_expectedSystemIds.size() == 0) {
            state = STATE_COMPLETED;
        } else {
            state = STATE_INVALID_SYSTEM_ID;
            for (int i = 0; i < m_expectedSystemIds.size(); ++i)
                if (endsWithIgnoreCase(m_expectedSystemIds.get(i), m_systemId)) state = STATE_COMPLETED;
            if (state != STATE_COMPLETED)
                m_logger->warn("Invalid system id for cluster node %s, registered users [%d], elapsed [%d]",
                               describe().c_str(), m_registeredUsers, static_cast<int>(m_elapsed));
        }
    }
    // This release store comes after every result field is written, so a reader whose acquire load
    // sees the final state also sees the users, elapsed time and system id.
    m_state.store(state, std::memory_order_release);
}

UniStr ClusterNodeProbe::describe() const {
    // Builds one log line with the index, expected ids, reported id, address, net type and state.
    std::string ids;
    for (int i = 0; i < m_expectedSystemIds.size(); ++i) {
        if (i) ids += ", ";
        ids += m_expectedSystemIds.get(i).c_str();
    }
    std::string d = "Probe ID [" + std::to_string(m_index) + "]";
    d += " - Expected SysIDs [" + ids + "]";
    d += std::string(" - SysID [") + m_systemId.c_str() + "]";
    d += std::string(" - IP [") + m_nodeAddress.c_str() + "]";
    d += std::string(" - type [") + getNetTypeName(m_netType) + "]";
    d += std::string(" - state [") + getStateName(getState()) + "]";
    return UniStr(d.c_str());
}

const char* ClusterNodeProbe::getStateName(int32_t state) {
    switch (state) {
        case STATE_INITIALIZED: return "Initialized";
        case STATE_READY: return "Ready";
        case STATE_RUNNING: return "Running";
        case STATE_COMPLETED: return "Completed";
        case STATE_FAIL_INVALID_URL: return "FailInvalidUrl";
        case STATE_FAIL_HTTP_RESPONSE: return "FailHttpResponse";
        case STATE_INVALID_SYSTEM_ID: return "InvalidSystemID";
        case STATE_ABORTED: return "Aborted";
        default: return "Unknown";
    }
}

const char* ClusterNodeProbe::getNetTypeName(int32_t type) {
    switch (type) {
        case NET_WAN: return "WAN";
        case NET_LAN: return "LAN";
        case NET_UNKNOWN: return "UNKNOWN";
        // NET_UNKNOWN prints "UNKNOWN"; a value outside the enum prints "Unknown".
        default: return "Unknown";
    }
}

// ---- ClusterProbe ----

ClusterProbe::ClusterProbe(PXSRequestSetup setup, int port, uint32_t dnsServer, int dnsPort)
    : m_logger(UniLogger::getLogger("ClusterProbe")), m_setup(std::move(setup)), m_port(port) {
    m_active.reserve(8);
    m_finished.reserve(8);
    m_dns = std::make_unique<DNSClient>(dnsServer, dnsPort, 0, 0, 256, 256);
    const uint32_t ip = m_dns->getServerIP();
    // A name server IP of 0 is logged as "Invalid".
    m_logger->info("Creating ClusterProbe and dedicated DNSClient with DNS IP: %s",
                   ip ? NetUtils::formatIPv4Address(ip).c_str() : "Invalid");
}

ClusterProbe::~ClusterProbe() {
    // reset moves the active probes into m_finished; clearing it destroys each probe, whose
    // destructor stops its thread, and the DNS client is released only after all probes.
    reset();
    m_finished.clear();  // joins every probe's thread
    m_dns.reset();
}

void ClusterProbe::reset() {
    // Indexes restart at 0 for each description; old probes are moved to m_finished rather than
    // destroyed, because their threads may still run.
    m_probeCounter = 0;
    for (auto& p : m_active) m_finished.push_back(std::move(p));
    m_active.clear();
}

bool ClusterProbe::probe(const UniStrArray& names, UniStrArray& addresses, const UniStr& forcedAddress) {
    // The output is cleared first, so a false return leaves it empty.
    addresses = UniStrArray();
    if (!forcedAddress.isEmpty()) {
        addresses.add(forcedAddress);
        return true;
    }
    for (int i = 0; i < names.size(); ++i) {
        // Names are tried in order; the first whose cluster yields any selected node wins and
        // later names are not resolved.
        if (resolveCluster(names.get(i)) && selectNodes(addresses) && addresses.size() > 0) {
            m_logger->info("Successfully probed cluster nodes");
            break;
        }
    }
    if (addresses.size() == 0) m_logger->info("Could not select preferred node in cluster");
    return addresses.size() > 0;
}

bool ClusterProbe::resolveCluster(const UniStr& name) {
    reset();
    m_clusterName = name;
    UniStrArray list;
    const URI uri(name, "sip");
    UniIPAndPortArray targets;
    // Only non-zero IPv4 targets are kept; their ports are dropped and m_port is used instead.
    if (performRFC3263Procedure(m_logger, m_dns.get(), kRFC3263UDP | kRFC3263TCP | kRFC3263TLS, uri, targets)) {
        for (int i = 0; i < targets.size(); ++i) {
            const uint32_t ip = targets.get(i).getAddress();
            if (ip != 0) list.add(NetUtils::formatIPv4Address(ip));
        }
    }
    // When resolution gives nothing, the name itself is tried as an address.
    if (list.size() == 0) list.add(name);
    return describeCluster(list);
}

bool ClusterProbe::describeCluster(const UniStrArray& addresses) {
    reset();
    for (int a = 0; a < addresses.size(); ++a) {
        const UniStr address = addresses.get(a);
        const UniStr url = httpsUrl(address, m_port, kDescribePath);
        m_logger->debug("Setup http action to cluster: %s...", url.c_str());
        UrlList list;
        list.add(url);
        HttpAction action(list);
        if (!m_setup || !m_setup(action, m_clusterName)) {
            m_logger->info("Cluster description probe failed for cluster IP: %s", address.c_str());
            continue;
        }
        action.setKeepAlive();
        HttpActionResult* answer = action.execute(kDescribeTimeoutMs, kDescribeTimeoutMs);
        if (answer == nullptr || answer->isError()) {
            m_logger->info("Cluster description probe failed for cluster IP: %s", address.c_str());
            continue;
        }
        // A missing nodes_count or a count of 0 or less skips this address.
        const long count = std::strtol(answer->getValue("nodes_count").c_str(), nullptr, 10);
        if (!answer->hasKey("nodes_count") || count <= 0) {
            m_logger->info("Cluster description probe failed: no active nodes found for cluster IP: %s",
                           address.c_str());
            continue;
        }
        bool complete = true;
        // Node i is described by the keys "i_system_id", "i_node_ip" and "i_net_type"; with
        // nodes_count 2, all six keys from 0_ and 1_ must be present.
        for (long i = 0; i < count && complete; ++i) {
            const std::string n = std::to_string(i);
            const std::string idKey = n + "_system_id", ipKey = n + "_node_ip", typeKey = n + "_net_type";
            if (!answer->hasKey(idKey.c_str()) || !answer->hasKey(ipKey.c_str()) || !answer->hasKey(typeKey.c_str())) {
                complete = false;
                break;
            }
            const UniStr type = answer->getValue(typeKey.c_str());
            // Net type text other than WAN or LAN, in any case, becomes NET_UNKNOWN.
            const int32_t netType = type.equalsIgnoreCase("WAN")   ? ClusterNodeProbe::NET_WAN
                                    : type.equalsIgnoreCase("LAN") ? ClusterNodeProbe::NET_LAN
                                                                   : ClusterNodeProbe::NET_UNKNOWN;
            addNodeProbe(answer->getValue(ipKey.c_str()), answer->getValue(idKey.c_str()), netType);
        }
        if (!complete) {
            // An incomplete description drops the probes it already created, and the next address
            // is asked.
            reset();
            continue;
        }
        m_logger->info("Cluster description probe completed successfully for cluster IP: %s", address.c_str());
        // The first address with a complete description ends the search.
        return true;
    }
    return false;
}

void ClusterProbe::addNodeProbe(const UniStr& nodeAddress, const UniStr& systemId, int32_t netType) {
    // Duplicate node addresses share one probe that collects every system id listed for them.
    for (auto& p : m_active) {
        if (p->getNodeAddress() == nodeAddress) {
            p->addExpectedSystemId(systemId);
            return;
        }
    }
    // The index is the probe's order of creation since the last reset.
    m_active.push_back(std::make_unique<ClusterNodeProbe>(m_probeCounter++, nodeAddress, systemId, netType, m_port,
                                                          m_clusterName, m_setup));
}

bool ClusterProbe::selectNodes(UniStrArray& addresses) {
    addresses = UniStrArray();
    if (m_active.empty()) return false;
    m_logger->debug("Starting probes");
    if (m_logger->isDebugEnabled())
        for (auto& p : m_active) m_logger->debug("Probe index [%d], info [%s]", p->getIndex(), p->describe().c_str());
    // Probes that failed in construction are never started; their final state keeps them out of
    // the waiting below.
    for (auto& p : m_active)
        if (p->getState() == ClusterNodeProbe::STATE_READY) p->start();

    bool running = false, completed = false;
    do {
        running = false;
        for (auto& p : m_active) {
            const int32_t s = p->getState();
            // States below 102 are initialized, ready and running, so this marks a probe whose
            // result is still pending.
            if (s < 102) {
                running = true;
            } else if (!completed && !p->isAborted() && s == ClusterNodeProbe::STATE_COMPLETED) {
                completed = true;
                m_logger->debug("First completed probe found: %s exit waiting loop after last wait delay",
                                p->describe().c_str());
            }
        }
        // The sleep follows every pass, so even after a probe completes, one more 50 ms passes
        // before the loop ends, giving other probes that interval to finish.
        UniThread::sleepMillis(kPollMs);
    } while (running && !completed);
    m_logger->debug("Probing completed");

    std::vector<Result> candidates;
    // This minimum only feeds the debug log; orderCandidates computes its own.
    uint32_t minElapsed = 1000000;
    for (auto& p : m_active) {
        if (p->isAborted()) continue;
        const int32_t s = p->getState();
        // Probes still pending after the wait are marked aborted and ignored; their threads keep
        // running and they stay owned until a reset moves them to m_finished.
        if (s <= ClusterNodeProbe::STATE_RUNNING) {
            p->abort();
            continue;
        }
        // Only COMPLETED probes are candidates; failed and mismatched ones are dropped.
        if (s != ClusterNodeProbe::STATE_COMPLETED) continue;
        candidates.push_back({p->getIndex(), p->getNodeAddress(), p->describe(), p->getElapsed(),
                              p->getRegisteredUsers()});
        if (p->getElapsed() < minElapsed) minElapsed = p->getElapsed();
        // At most kMaxCandidates are gathered; later probes in m_active are not looked at.
        if (static_cast<int>(candidates.size()) >= kMaxCandidates) {
            m_logger->warn("Maximum number of probes reached [%d], skipping exceeding ones", kMaxCandidates);
            break;
        }
    }
    if (candidates.empty()) return false;
    m_logger->debug("Valid probes count [%d] min TS [%d]", static_cast<int>(candidates.size()),
                    static_cast<int>(minElapsed));
    orderCandidates(m_logger, candidates, addresses);
    return addresses.size() > 0;
}

void ClusterProbe::orderCandidates(UniLogger* logger, const std::vector<Result>& candidates, UniStrArray& addresses) {
    uint32_t minElapsed = 1000000;
    for (const Result& c : candidates)
        if (c.elapsed < minElapsed) minElapsed = c.elapsed;
    const bool debug = logger && logger->isDebugEnabled();
    if (debug)
        for (const Result& c : candidates)
            logger->debug("Candidate probe index [%d], info [%s], elapsed TS [%u], delta TS [%u], registered users [%d]",
                          c.index, c.info.c_str(), c.elapsed, c.elapsed - minElapsed, c.registeredUsers);
    if (logger) logger->debug("Selecting and ordering best probes");
    // The window is measured from the fastest of all, so one pass drops the
    // slow ones; picking the fewest users again and again, the earlier on a
    // tie, is a stable sort by users.
    std::vector<size_t> order;
    order.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].elapsed - minElapsed <= kKeepWithinMs) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return candidates[a].registeredUsers < candidates[b].registeredUsers;
    });
    for (size_t i : order) {
        const Result& c = candidates[i];
        if (debug)
            logger->debug("Adding probe index [%d], info [%s], elapsed TS [%u], delta TS [%u], registered users [%d]",
                          c.index, c.info.c_str(), c.elapsed, c.elapsed - minElapsed, c.registeredUsers);
        // Addresses are appended to what the caller holds; selectNodes clears it first.
        addresses.add(c.address);
    }
}
