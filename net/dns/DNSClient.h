#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/threads/Runnable.h"
#include "base/system/UniFile.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"

class DNSRequest;
class DNSResponse;
class DNSResourceRecord;
class DNSResourceRecordArray;
class DSocketUDP;
class ReaderDSocket;
class WriterDSocket;
class UniLogger;
class UniThread;

// The engine's stub resolver: queries one name server over UDP (TCP when
// an answer comes back truncated), matches answers on its own reader
// thread, resends with back-off, follows CNAME aliases and NS referrals,
// caches answers and failures, and answers first from the hosts file.
// resolve blocks the calling thread; several threads may resolve at once.
// The reader sleeps in poll on its socket (its 30 ms period bounds the wait
// so resends and expiry keep their pace) and wakes resolvers through a
// condition as soon as it has matched an answer.
class DNSClient : public Runnable {
public:
    static constexpr int DNS_RESULT_NO_ERROR = 0;
    static constexpr int DNS_RESULT_ERROR_TIMEOUT_EXPIRED = -1;
    static constexpr int DNS_RESULT_ERROR_SOCKET_BINDING = -2;
    static constexpr int DNS_RESULT_ERROR_SOCKET_WRITING = -3;
    static constexpr int DNS_RESULT_ERROR_SOCKET_READING = -4;
    static constexpr int DNS_RESULT_ERROR_QUESTION_SERIALIZE = -5;
    static constexpr int DNS_RESULT_ERROR_RESPONSE_PARSING = -6;
    static constexpr int DNS_RESULT_ERROR_UNABLE_TO_RESOLVE = -7;
    static constexpr int DNS_RESULT_ERROR_TOO_MANY_REFERRALS = -8;
    static constexpr int DNS_RESULT_ERROR_TOO_MANY_CNAMES = -9;

    static constexpr const char* HOSTS_MARKER = "#VORLIX_DNSCLIENT_ENTRY#";

    // serverAddress 0 takes the first valid system name server; localAddress
    // 0 leaves the interface to the system. Addresses in host order.
    DNSClient(uint32_t serverAddress, int serverPort, uint32_t localAddress, int localPort, int cacheLimit,
              int hostsLimit, const char* hostsPath = "/etc/hosts");
    ~DNSClient() override;
    DNSClient(const DNSClient&) = delete;
    DNSClient& operator=(const DNSClient&) = delete;

    // The reader loop ("DNSClient UDP Reader").
    void run() override;

    // On 0 the matching records are added to out (shared with the cache:
    // never change them); otherwise out is left alone.
    virtual int resolve(const char* name, int type, int cls, DNSResourceRecordArray& out, int timeoutMs);

    static const char* getResultName(int code);

    uint32_t getLocalIP() const noexcept { return m_localAddress.load(); }
    int getLocalPort() const noexcept { return m_localPort.load(); }
    uint32_t getServerIP() const noexcept { return m_serverAddress.load(); }
    int getServerPort() const noexcept { return m_serverPort.load(); }
    // No socket is re-bound; a new server is used by the next query.
    void setLocalIP(uint32_t ip) noexcept { m_localAddress = ip; }
    void setLocalPort(int port) noexcept { m_localPort = port; }
    void setServerIP(uint32_t ip) noexcept { m_serverAddress = ip; }
    void setServerPort(int port) noexcept { m_serverPort = port; }

    // The port the UDP socket is bound to now (it changes between queries
    // unless a local port is configured), 0 without a socket.
    int getSocketPort() const;

    // The alias of the first CNAME answer; false without one.
    virtual bool findCNAME(const DNSResponse* response, UniStr& out) const;

    // Tunables (the defaults suit the engine; tests shorten them).
    void setResendInterval(int ms) noexcept { m_resendInterval = ms; }
    void setBackOff(bool on) noexcept { m_backOff = on; }
    // Both wake the reader, which may be sleeping towards the old period.
    void setHostsCheckPeriod(int cycles) noexcept {
        m_hostsCheckPeriod = cycles;
        wakeReader();
    }
    void setCacheTrimPeriod(int cycles) noexcept {
        m_cacheTrimPeriod = cycles;
        wakeReader();
    }
    void setTTLCeiling(int seconds) noexcept { m_ttlCeiling = seconds; }
    void setNegativeTTL(int seconds) noexcept { m_negativeTTL = seconds; }
    int getCacheSize() const;
    int getHostsCount() const;

    // Cache and host entries (also used directly by tests and benchmarks).
    virtual bool lookupHosts(const char* name, int type, int cls, DNSResourceRecordArray& out);
    virtual int lookupCache(const char* name, int type, int cls, DNSResourceRecordArray& out);
    virtual int lookupAnswer(const char* name, int type, int cls, const DNSResponse* response,
                             DNSResourceRecordArray& out);
    virtual int lookup(const char* name, int type, int cls, const DNSResponse* response,
                       DNSResourceRecordArray& out);
    virtual bool cacheAnswers(const DNSResponse* response);
    virtual bool cacheAdd(DNSResourceRecord* record);
    virtual bool cacheRemove(DNSResourceRecord* record);
    virtual void limitCache(int limit, bool force);
    virtual void cacheNegative(const char* name, int type, int cls, int code, const DNSResponse* response);
    virtual int copyRecords(const DNSResourceRecordArray& records, bool skipNegative,
                            DNSResourceRecordArray& out);
    virtual bool isRecordValid(const DNSResourceRecord* record, uint32_t nowMs) const;
    virtual bool loadHosts();
    virtual void clearHosts();

protected:
    virtual int sendRequest(const char* name, int type, int cls, uint32_t server, DNSRequest** outRequest);
    // server (uint32_t)-1 means the client's server.
    virtual int send(DNSRequest* request, uint32_t server);
    virtual bool addPendingRequest(DNSRequest* request);
    virtual bool removePending(DNSRequest* request);
    // Only from the queried server's address and port, with the same id
    // and the same single question.
    virtual bool matchResponse(DNSResponse* response, uint32_t fromAddress, int fromPort);
    virtual bool takeResponse(DNSRequest* request, DNSResponse** outResponse);
    virtual void storeResponse(DNSResponse* response);
    virtual int resolveBlocking(const char* name, int type, int cls, uint32_t server, uint32_t startMs,
                                int timeoutMs, DNSResponse** outResponse);
    virtual int resolveWithCNAME(const char* name, int type, int cls, uint32_t server, int referralsLeft,
                                 int aliasesLeft, uint32_t startMs, int timeoutMs, DNSResourceRecordArray& out);
    virtual void logRecord(int level, uint32_t nowMs, const char* label, const DNSResourceRecord* record,
                           bool fromHosts);
    virtual bool isExpired(uint32_t startMs, int timeoutMs) const;
    virtual int nextRequestId();

private:
    using CacheList = std::list<DNSResourceRecord*>;

    void handleDatagram(const uint8_t* data, int n, uint32_t from, int fromPort);
    // The whole answer over TCP after a truncated one.
    int queryTCP(DNSRequest* request, uint32_t startMs, int timeoutMs, DNSResponse** outResponse);
    void openSocket();
    // A bound, non-blocking socket at the local address (and a random port
    // unless one is configured), or null.
    DSocketUDP* bindSocket(bool quiet);
    void installSocket(DSocketUDP* socket, ReaderDSocket*& oldReader, WriterDSocket*& oldWriter,
                       DSocketUDP*& oldSocket);
    // Puts a fresh socket in place before a query once the current one has
    // carried one and nothing is awaited; any thread.
    void rotateSocket();
    void wakeReader();
    void detectServer(uint32_t configured);
    // Cache internals; the cache mutex is held.
    static std::string cacheKey(const UniStr& name, int type, int cls);
    void cacheErase(CacheList::iterator it);
    int64_t hostsFileSize() const;
    bool onCnameChain(const DNSResponse* response, const char* name, const UniStr& owner) const;

    std::atomic<uint32_t> m_serverAddress{0};
    std::atomic<int> m_serverPort{53};
    std::atomic<uint32_t> m_localAddress{0};
    std::atomic<int> m_localPort{0};
    UniLogger* m_log;
    int m_wakeFd = -1;  // eventfd: a new socket to wait on, or the stop
    DSocketUDP* m_socket = nullptr;
    ReaderDSocket* m_reader = nullptr;
    WriterDSocket* m_writer = nullptr;
    UniThread* m_thread = nullptr;
    std::atomic<int> m_sendsOnSocket{0};

    mutable UniMutex m_pendingMutex;
    std::vector<DNSRequest*> m_pending;  // newest first
    mutable UniMutex m_responsesMutex;
    std::vector<DNSResponse*> m_responses;  // newest first
    std::condition_variable_any m_responseArrived;  // with m_responsesMutex

    // Newest first; the index finds the records of one name, type and class.
    mutable UniMutex m_cacheMutex;
    CacheList m_cache;
    std::unordered_map<std::string, std::vector<CacheList::iterator>> m_cacheIndex;

    mutable UniMutex m_hostsMutex;
    std::vector<DNSResourceRecord*> m_hosts;  // file order
    UniFile m_hostsFile;

    int m_cacheLimit;
    int m_hostsLimit;
    std::atomic<int> m_hostsCheckPeriod{4000};
    std::atomic<int> m_cacheTrimPeriod{2880000};
    std::atomic<int> m_resendCheckPeriod{8};
    std::atomic<int> m_resendInterval{500};
    std::atomic<bool> m_backOff{true};
    std::atomic<int> m_ttlCeiling{604800};
    std::atomic<int> m_negativeTTL{60};
};
