// One provisioning exchange over loopback TLS (the python stand-in PXS)
// beside curl fetching the same URL with the same CA and pinned key: the
// difference is the engine's share. Also the node choice over 256
// completed cluster probes.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/system/UniRand.h"
#include "base/platform/OsInfo.h"
#include "engine/pxs/ClusterProbe.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"

namespace {

// Returns std::system's raw status; callers only compare it with zero or hand it to DoNotOptimize.
int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// A file that is missing or unreadable yields an empty string, which the port wait loop below
// relies on.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Certificates, the stand-in server and a provisioned-mode store.
class PxsBench {
public:
    PxsBench() {
        char tmpl[] = "/tmp/vorlix_pxsbench_XXXXXX";
        // mkdtemp rewrites tmpl in place, so m_dir takes the generated name; on failure m_dir
        // stays empty and the destructor skips the removal.
        m_dir = mkdtemp(tmpl) ? tmpl : "";
        const std::string d = m_dir;
        ok = sh("cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key"
                " -out ca.pem -days 2 -subj /CN=ca -addext basicConstraints=critical,CA:TRUE >/dev/null 2>&1 &&"
                " openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout s.key -out s.pem"
                " -days 2 -subj /CN=pxs -CA ca.pem -CAkey ca.key -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1 &&"
                " openssl x509 -in s.pem -pubkey -noout > s.pub") == 0;
        std::ofstream(d + "/routes.json")
            << "{\"/VorlixCarrierServer/provisioning\":{\"body\":\"res=OK\\r\\nversionPXS=3.0.0\\r\\ntoken=t\\r\\n\"}}";
        // The server ends when its standard input closes.
        int in[2];
        // The child reads the pipe's read end as its standard input, and the parent keeps only the
        // write end, so closing that end in the destructor is what stops the server.
        if (pipe(in) == 0) {
            m_pid = fork();
            if (m_pid == 0) {
                dup2(in[0], 0);
                close(in[1]);
                const std::string script = std::string(VORLIX_SOURCE_DIR) + "/engine/tests/data/pxs_server.py";
                // timeout 600 also ends the server after ten minutes if the pipe is never closed;
                // the server is given a port file to write its port into.
                execlp("timeout", "timeout", "600", "/usr/bin/python3", script.c_str(), (d + "/routes.json").c_str(),
                       (d + "/log").c_str(), (d + "/port").c_str(), "127.0.0.1", (d + "/s.pem").c_str(),
                       (d + "/s.key").c_str(), static_cast<char*>(nullptr));
                // Reached only when execlp fails; _exit keeps the child from running the parent's
                // exit handlers and static destructors.
                _exit(127);
            }
            close(in[0]);
            m_stdin = in[1];
        }
        // Polls for the port file at most 500 times, 10 ms apart, about five seconds in all.
        for (int i = 0; i < 500 && slurp(d + "/port").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // atoi gives 0 for an empty or non-numeric port file, which leaves ok false.
        port = std::atoi(slurp(d + "/port").c_str());
        ok = ok && port > 0;
        // The root folder is moved into the temporary directory before the core is created and
        // creates its paths and files.
        OsInfo::setRootFolder(d + "/root");
        product.setValue("localAddresses", "loopback");
        product.setValue("pxsMode", "1");
        product.setValue("pxsServers", "*127.0.0.1");
        product.setValue("pxsPort", std::to_string(port).c_str());
        product.setValue("pxsCertificate", (d + "/s.pem").c_str());
        product.setValue("pxsCAFile", (d + "/ca.pem").c_str());
        core = std::make_unique<VorlixCore>("Vorlix", product);
        core->createPathsAndFiles();
        cfg = std::make_unique<VorlixCfg>(core.get(), product);
        cfg->setPXSCredentials("alice", "secret");
        // Probe once so that the cluster probe's DNS client exists.
        cfg->getClusterProbe();
    }
    // Engine objects go first while the server still runs, then the pipe is closed so the server
    // exits, the child is reaped, and the directory removed.
    ~PxsBench() {
        cfg.reset();
        core.reset();
        if (m_stdin >= 0) close(m_stdin);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
        OsInfo::setRootFolder("");
        if (!m_dir.empty()) sh("rm -rf '" + m_dir + "'");
    }
    // curl gets the same CA file and the server's public key to pin, discards the body, and with
    // -f returns nonzero on an HTTP error.
    std::string curlCommand() const {
        return "curl -sf --cacert " + m_dir + "/ca.pem --pinnedpubkey " + m_dir +
               "/s.pub -o /dev/null 'https://127.0.0.1:" + std::to_string(port) +
               "/VorlixCarrierServer/provisioning?platform=IOS_IPHONE&version=8.1.40&userLogin=alice'";
    }

    bool ok = false;
    int port = 0;
    ProductInfo product;
    std::unique_ptr<VorlixCore> core;
    std::unique_ptr<VorlixCfg> cfg;

private:
    std::string m_dir;
    pid_t m_pid = -1;
    int m_stdin = -1;
};

// Function-local static: setup runs once, on first use, and both network benchmarks share the one
// server; it is destroyed when the program exits.
PxsBench& bench() {
    static PxsBench b;
    return b;
}

void BM_ProvisioningExchange(benchmark::State& state) {
    PxsBench& b = bench();
    // ok is false when certificate generation failed or no port could be read.
    if (!b.ok) {
        state.SkipWithError("no openssl or python3");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(b.cfg->performPXSProvisioning(false));
}
BENCHMARK(BM_ProvisioningExchange)->Unit(benchmark::kMillisecond);

void BM_CurlSameUrl(benchmark::State& state) {
    PxsBench& b = bench();
    if (!b.ok) {
        state.SkipWithError("no openssl or python3");
        return;
    }
    const std::string cmd = b.curlCommand();
    // Each iteration starts a shell and a curl process, so process start-up is part of the
    // measured time.
    for (auto _ : state) benchmark::DoNotOptimize(sh(cmd));
}
BENCHMARK(BM_CurlSameUrl)->Unit(benchmark::kMillisecond);

void BM_SelectNodes256(benchmark::State& state) {
    std::vector<ClusterProbe::Result> results;
    UniRand* r = UniRand::getInstance();
    for (int i = 0; i < ClusterProbe::kMaxCandidates; ++i)
        results.push_back({i, UniStr(("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)).c_str()),
                           UniStr("probe"), static_cast<uint32_t>(r->nextInt(10, 120)), r->nextInt(0, 1000)});
    for (auto _ : state) {
        // out is created anew each iteration, so every ordering starts from an empty array.
        UniStrArray out;
        ClusterProbe::orderCandidates(nullptr, results, out);
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_SelectNodes256);

}  // namespace
