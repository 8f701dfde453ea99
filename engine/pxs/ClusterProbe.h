#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/threads/Runnable.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"

class DNSClient;
class HttpAction;
class UniLogger;
class UniThread;

// Puts the PXS certificate, the name to check and the CA file on a request;
// false when no request may be sent (no certificate).
using PXSRequestSetup = std::function<bool(HttpAction& action, const UniStr& peerName)>;

// One node of a PXS cluster, probed once on its own thread
// ("ClusterNodeProbe") with a describeNode request. The selecting thread
// polls the state and the aborted flag without a lock: the probe's thread
// writes its results before it publishes the final state.
class ClusterNodeProbe : public Runnable {
public:
    enum State : int32_t {
        STATE_INITIALIZED = 0,
        STATE_READY = 100,
        STATE_RUNNING = 101,
        STATE_COMPLETED = 200,
        STATE_FAIL_INVALID_URL = 400,
        STATE_FAIL_HTTP_RESPONSE = 401,
        STATE_INVALID_SYSTEM_ID = 402,
        STATE_ABORTED = 403,
    };
    enum NetType : int32_t { NET_UNKNOWN = 0, NET_WAN = 100, NET_LAN = 101 };

    static constexpr int kTimeoutMs = 1500;
    static constexpr int kSecondTimeoutMs = 500;
    static constexpr const char* kPath = "/VorlixCarrierServer/useragentapi?api=describeNode";

    // port is the PXS's HTTPS port; peerName the configured name the
    // cluster was reached under.
    ClusterNodeProbe(int index, const UniStr& nodeAddress, const UniStr& systemId, int32_t netType, int port,
                     const UniStr& peerName, const PXSRequestSetup& setup);
    // Waits for the probe's thread.
    ~ClusterNodeProbe() override;

    // Starts the thread; only from STATE_READY.
    bool start();
    void run() override;
    UniStr describe() const;

    void addExpectedSystemId(const UniStr& id);
    int getIndex() const { return m_index; }
    const UniStr& getNodeAddress() const { return m_nodeAddress; }
    int32_t getState() const { return m_state.load(std::memory_order_acquire); }
    bool isAborted() const { return m_aborted.load(); }
    void abort() { m_aborted = true; }
    // Valid once the state is final.
    int32_t getRegisteredUsers() const { return m_registeredUsers; }
    uint32_t getElapsed() const { return m_elapsed; }
    UniStr getSystemId() const;

    static const char* getStateName(int32_t state);
    static const char* getNetTypeName(int32_t type);

private:
    UniThread* m_thread = nullptr;
    UniLogger* m_logger;
    UniStr m_url;
    std::unique_ptr<HttpAction> m_request;
    int m_index;
    int32_t m_registeredUsers = -1;
    uint32_t m_elapsed = 0;
    std::atomic<bool> m_aborted{false};
    UniStr m_nodeAddress;
    std::atomic<int32_t> m_state{STATE_INITIALIZED};
    UniStr m_systemId{"NA"};
    UniStrArray m_expectedSystemIds;
    int32_t m_netType;
};

// Turns PXS names into node addresses, fastest and least loaded first: each
// name is resolved as SIP resolves a domain, the cluster describes its
// nodes, every node is probed in parallel, and the nodes within 50 ms of
// the fastest are kept, fewest registered users first. Probes are released
// only when the ClusterProbe goes, so a probe abandoned while its thread
// still runs stays alive until then.
class ClusterProbe {
public:
    static constexpr int kDescribeTimeoutMs = 2500;
    static constexpr int kPollMs = 50;
    static constexpr uint32_t kKeepWithinMs = 50;
    static constexpr int kMaxCandidates = 256;
    static constexpr const char* kDescribePath = "/VorlixCarrierServer/useragentapi?api=describeCluster";

    // dnsServer 0 takes the system's name server.
    ClusterProbe(PXSRequestSetup setup, int port, uint32_t dnsServer = 0, int dnsPort = 53);
    ~ClusterProbe();
    ClusterProbe(const ClusterProbe&) = delete;
    ClusterProbe& operator=(const ClusterProbe&) = delete;

    // The node addresses for the names (the forced address alone when it
    // is set); false when none was selected.
    bool probe(const UniStrArray& names, UniStrArray& addresses, const UniStr& forcedAddress);
    bool resolveCluster(const UniStr& name);
    bool describeCluster(const UniStrArray& addresses);
    bool selectNodes(UniStrArray& addresses);
    void addNodeProbe(const UniStr& nodeAddress, const UniStr& systemId, int32_t netType);
    void reset();

    // The name the selected addresses were reached under (for the TLS check).
    const UniStr& getClusterName() const { return m_clusterName; }
    int getActiveCount() const { return static_cast<int>(m_active.size()); }

    // What the choice looks at of a finished probe.
    struct Result {
        int index;
        UniStr address;
        UniStr info;
        uint32_t elapsed;
        int32_t registeredUsers;
    };
    // The choice among completed probes (in probe order): drop those more
    // than 50 ms behind the fastest, then fewest users first (the earlier on
    // a tie). Appends to addresses.
    static void orderCandidates(UniLogger* logger, const std::vector<Result>& candidates, UniStrArray& addresses);

private:
    UniLogger* m_logger;
    PXSRequestSetup m_setup;
    int m_port;
    int m_probeCounter = 0;
    std::vector<std::unique_ptr<ClusterNodeProbe>> m_active;
    std::vector<std::unique_ptr<ClusterNodeProbe>> m_finished;
    std::unique_ptr<DNSClient> m_dns;
    UniStr m_clusterName;
};
