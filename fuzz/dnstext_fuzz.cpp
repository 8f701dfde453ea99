// Host entries: the hosts file (plain and extended lines) through the
// resolver's own loader, and the record text form alone.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/core/UniRef.h"
#include "fuzz/FuzzSupport.h"
#include "net/dns/DNSClient.h"
#include "net/dns/DNSResourceRecord.h"

namespace {

struct Hosts {
    std::string path;
    DNSClient* client = nullptr;
    Hosts() {
        char dir[] = "/tmp/vorlix-fuzz-hostsXXXXXX";
        path = std::string(mkdtemp(dir)) + "/hosts";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fclose(f);
        // Nothing is ever asked of the server: only the hosts file is read.
        client = new DNSClient(0x7F000001, 9, 0x7F000001, 0, 64, 256, path.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Hosts hosts;
    const std::string in = fuzz::text(data, size);
    UniRef<DNSResourceRecord> record(DNSResourceRecord::fromText(in.c_str(), 0));
    if (record) (void)record->toString(false);

    std::FILE* f = std::fopen(hosts.path.c_str(), "wb");
    std::fwrite(in.data(), 1, in.size(), f);
    std::fclose(f);
    hosts.client->loadHosts();
    DNSResourceRecordArray out;
    (void)hosts.client->lookupHosts("localhost", 1, 1, out);
    return 0;
}
