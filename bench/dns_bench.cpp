/*
 * Hand-builds a DNS SRV response in wire format and times how fast DNSResponse decodes it. It also
 * fills a DNSClient cache with 16384 A records and times one case-insensitive lookup against it.
 * For comparison, the same lookup is timed as a scan over a vector of the same records.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/UniRef.h"
#include "net/dns/DNSClient.h"
#include "net/dns/DNSMessage.h"
#include "net/dns/DNSResourceRecord.h"

namespace {

// Appends v as two bytes, high byte first, in network order.
void put16(std::vector<uint8_t>& b, int v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// Writes a name as length-prefixed labels ending in a zero byte. For example, "sip0.example.com"
// becomes 4 "sip0" 7 "example" 3 "com" 0. An empty name yields only the zero.
void putName(std::vector<uint8_t>& b, const std::string& n) {
    size_t start = 0;
    while (start < n.size()) {
        size_t dot = n.find('.', start);
        if (dot == std::string::npos) dot = n.size();
        b.push_back(uint8_t(dot - start));
        b.insert(b.end(), n.begin() + long(start), n.begin() + long(dot));
        start = dot + 1;
    }
    b.push_back(0);
}

// An SRV answer of ten records, owners compressed to the question's name as
// servers send them.
std::vector<uint8_t> tenRecordAnswer() {
    std::vector<uint8_t> b;
    // The 12-byte header holds the ID, flags, then counts of 1 question, 10 answers and no
    // authority or additional records.
    put16(b, 0x1234);
    put16(b, 0x8180);
    put16(b, 1);
    put16(b, 10);
    put16(b, 0);
    put16(b, 0);
    putName(b, "_sip._udp.example.com");
    // The question is type 33 (SRV) in class 1 (IN).
    put16(b, 33);
    put16(b, 1);
    for (int i = 0; i < 10; ++i) {
        // 0xC0 followed by 12 is a compression pointer to offset 12, where the question name
        // starts right after the header.
        b.push_back(0xC0);
        b.push_back(12);
        put16(b, 33);
        put16(b, 1);
        // The 32-bit TTL is written as two 16-bit halves, 0 and 300, giving 300 seconds.
        put16(b, 0);
        put16(b, 300);
        std::vector<uint8_t> rdata;
        // The rdata is built apart from the record, so its length can be written before it. It
        // holds priority 10, weight 20+i, port 5060+i, and an uncompressed target name.
        put16(rdata, 10);
        put16(rdata, 20 + i);
        put16(rdata, 5060 + i);
        putName(rdata, "sip" + std::to_string(i) + ".example.com");
        put16(b, int(rdata.size()));
        b.insert(b.end(), rdata.begin(), rdata.end());
    }
    return b;
}

void BM_DecodeTenRecordAnswer(benchmark::State& state) {
    const std::vector<uint8_t> msg = tenRecordAnswer();
    for (auto _ : state) {
        UniRef<DNSResponse> r(new DNSResponse());
        int n = r->decode(msg.data(), int(msg.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(msg.size()));
}
BENCHMARK(BM_DecodeTenRecordAnswer);

constexpr int kCacheRecords = 16384;

UniRef<DNSResourceRecord> cachedRecord(int i) {
    const std::string line = "host" + std::to_string(i) + ".example.com IN A 10.0." + std::to_string((i >> 8) & 0xFF) +
                             "." + std::to_string(i & 0xFF);
    UniRef<DNSResourceRecord> r(DNSResourceRecord::fromText(line.c_str(), 0));
    r->setTTL(3600);
    return r;
}

// A full cache answering one name (the hit sits at the old end of the cache).
void BM_CacheHitFullCache(benchmark::State& state) {
    DNSClient client(0x7F000001, 9, 0, 0, kCacheRecords, 16, "/nonexistent/hosts");
    for (int i = 0; i < kCacheRecords; ++i) client.cacheAdd(cachedRecord(i).get());
    for (auto _ : state) {
        DNSResourceRecordArray out;
        // The upper-case query only finds "host0.example.com" if the name match ignores case; type
        // 1 and class 1 ask for A records in IN.
        int n = client.lookupCache("HOST0.example.com", 1, 1, out);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_CacheHitFullCache);

// The same lookup as a walk over every cached record, for comparison.
void BM_CacheHitLinearWalk(benchmark::State& state) {
    std::vector<UniRef<DNSResourceRecord>> cache;
    // Filled newest first, so host0 comes last. The loop has no early exit, so every iteration
    // checks all 16384 records.
    for (int i = kCacheRecords - 1; i >= 0; --i) cache.push_back(cachedRecord(i));
    const char* name = "HOST0.example.com";
    const int length = int(strlen(name));
    for (auto _ : state) {
        DNSResourceRecordArray out;
        int n = 0;
        for (const auto& r : cache) {
            // Type, class and length are compared first, so most records are rejected before the
            // case-insensitive string compare.
            if (r->getType() == 1 && r->getClass() == 1 && r->getName().length() == length &&
                r->getName().equalsIgnoreCase(name)) {
                out.add(r.get());
                ++n;
            }
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_CacheHitLinearWalk);

}  // namespace
