// The configuration store's share of reading and writing the user
// configuration file: readUserConfig + writeUserConfig of a full file beside
// UniConfigSections alone parsing and saving the same file. Also compare of
// two full records, which every settings change runs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/config/UniConfig.h"
#include "base/config/UniConfigSections.h"
#include "base/platform/OsInfo.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"

namespace {

// A runtime root with a full configuration file, removed at the end.
class BenchRoot {
public:
    BenchRoot() {
        char tmpl[] = "/tmp/vorlix_bench_XXXXXX";
        m_dir = mkdtemp(tmpl) ? tmpl : "";
        OsInfo::setRootFolder(m_dir);
        product.setValue("localAddresses", "loopback");
        core = std::make_unique<VorlixCore>("Vorlix", product);
        core->createPathsAndFiles();
        cfg = std::make_unique<VorlixCfg>(core.get(), product);
        VorlixCfgParams p = cfg->getParams();
        p.sip_alias = "alice@example.test";
        p.sip_authPassword = "secret";
        p.http_password = "web";
        p.noWebcamSlide = "nocam.png";
        cfg->setParams(p, true, true, false);
    }
    ~BenchRoot() {
        cfg.reset();
        core.reset();
        OsInfo::setRootFolder("");
        if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string path() const { return core->getFile(VorlixCore::FILE_MAIN_CFG).fullPath(); }

    ProductInfo product;
    std::unique_ptr<VorlixCore> core;
    std::unique_ptr<VorlixCfg> cfg;

private:
    std::string m_dir;
};

void BM_Store_ReadWrite(benchmark::State& state) {
    BenchRoot root;
    for (auto _ : state) {
        benchmark::DoNotOptimize(root.cfg->readUserConfig());
        benchmark::DoNotOptimize(root.cfg->writeUserConfig());
    }
}

void BM_Sections_ParseSave(benchmark::State& state) {
    BenchRoot root;
    const std::string path = root.path();
    for (auto _ : state) {
        UniConfigSections file(false, path.c_str(), nullptr, true, UniConfig::BOOL_DIGITS);
        benchmark::DoNotOptimize(file.save());
    }
}

void BM_Params_Compare(benchmark::State& state) {
    VorlixCfgParams a, b;
    b.transit_useAlwaysTunnelMedia = true;  // the last field: nothing is skipped
    for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}

}  // namespace

BENCHMARK(BM_Store_ReadWrite);
BENCHMARK(BM_Sections_ParseSave);
BENCHMARK(BM_Params_Compare);
