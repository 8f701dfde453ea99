// The software update check and download against a python HTTPS server
// with a test CA.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/tests/support/LogCapture.h"
#include "base/tests/support/TempDir.h"
#include "base/tests/support/Wait.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixUpdate.h"
#include "engine/tests/support/EngineRoot.h"
#include "engine/tests/support/PxsServer.h"
#include "net/tests/support/tls_support.h"

namespace {

struct Certs {
    tls_test::TempDir dir;
    bool ok = tls_test::makeCA(dir, "ca") && tls_test::makeLeaf(dir, "server", "ca", "localhost", "IP:127.0.0.1");
};

Certs& certs() {
    static Certs c;
    return c;
}

class UpdateCore : public RecordingCore {
public:
    using RecordingCore::RecordingCore;
    void notifyUpdateProgress(int64_t value, int64_t total) override {
        std::lock_guard<std::mutex> g(m);
        progress.push_back(value);
        totals.push_back(total);
    }
    void notifyUpdateReady(const UniStr& path) override {
        std::lock_guard<std::mutex> g(m);
        ready = path.c_str();
    }
    std::vector<int64_t> progressCopy() {
        std::lock_guard<std::mutex> g(m);
        return progress;
    }
    bool finished() {
        std::lock_guard<std::mutex> g(m);
        return !progress.empty() && progress.back() < 0;
    }
    std::mutex m;
    std::vector<int64_t> progress, totals;
    std::string ready;
};

class Update : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certs().ok);
        server = std::make_unique<PxsServer>(serverDir, "127.0.0.1", certs().dir.file("server.pem"),
                                             certs().dir.file("server.key"));
        ASSERT_GT(server->port(), 0);
        port = server->port();
        product = loopbackProduct();
        product.setValue("pxsCAFile", certs().dir.file("ca.pem").c_str());
        product.setValue("lid", "vorlix-linux");
        core = std::make_unique<UpdateCore>(product);
        core->createPathsAndFiles();
        cfg = std::make_unique<VorlixCfg>(core.get(), product);
        configure("/upd/info", true);
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }
    void configure(const std::string& path, bool enable, const std::string& scheme = "") {
        VorlixCfgParams d = cfg->getDefaultParams();
        d.URL_Upgrade = UniStr(((scheme.empty() ? base() : scheme) + path).c_str());
        d.enableUpgrades = enable;
        cfg->setDefaultParams(d);
        cfg->applyDefaults();
    }
    void info(const std::string& body) {
        PxsServer::Route r;
        r.body = body;
        server->set("/upd/info", r);
    }
    void file(long size, long closeAfter = -1, int chunkDelayMs = 0) {
        PxsServer::Route r;
        r.size = size;
        r.closeAfter = closeAfter;
        r.chunkDelayMs = chunkDelayMs;
        server->set("/files/app.bin", r);
    }
    std::string localFile() const {
        return std::string(core->getPath(VorlixCore::PATH_UPDATES).c_str()) + "/" + std::to_string(getuid()) +
               "_app.bin";
    }

    EngineRoot root;
    TempDir serverDir;
    std::unique_ptr<PxsServer> server;
    int port = 0;
    ProductInfo product;
    std::unique_ptr<UpdateCore> core;
    std::unique_ptr<VorlixCfg> cfg;
};

}  // namespace

TEST_F(Update, CheckTable) {
    const std::string fileUrl = "updateFileUrl=" + base() + "/files/app.bin\r\n";
    struct Case {
        std::string doc;
        bool enable;
        const char* skip;
        uint64_t result;
        const char* line;
    } cases[] = {
        {"minimumRequiredVersion=8.2.0\r\nlatestAvailableVersion=8.1.0\r\n" + fileUrl, true, "", 0x10000000,
         "Forced update needed"},
        {"minimumRequiredVersion=8.1\r\n" + fileUrl, true, "", 0, "Minimum required version = 8.1"},
        {"latestAvailableVersion=8.1.40\r\nlatestAvailableBuild=72200\r\n" + fileUrl, true, "", 0x20000000,
         "Conditional update available"},
        {"latestAvailableVersion=8.1.40\r\nlatestAvailableBuild=72191\r\n" + fileUrl, true, "", 0,
         "Latest available version = 8.1.40 build 72191"},
        {"latestAvailableVersion=8.1.41\r\n" + fileUrl, true, "8.1.41", 0, "Update skipped [user preferences]"},
        {"latestAvailableVersion=8.1.41\r\n" + fileUrl, true, "8.1.40", 0x20000000, "Conditional update available"},
        {"minimumRequiredVersion=9.0\r\n" + fileUrl, false, "", 0, "Autoupdate not enabled"},
        {"", true, "", 0, "Latest available version = 0"},
        {"latestAvailableVersion=9.0\r\nupdateFileUrl=http://127.0.0.1/files/app.bin\r\n", true, "", 0,
         "Update file address is not https: no update is offered"},
    };
    for (const Case& c : cases) {
        info(c.doc);
        configure("/upd/info", c.enable);
        cfg->setVersionToSkip(UniStr(c.skip));
        server->clearRequests();
        LoggersCapture logs({"VorlixCfg"});
        EXPECT_EQ(cfg->checkForUpdate(), c.result) << c.doc;
        EXPECT_EQ(logs.count(c.line), 1) << c.doc << "\n" << logs.all();
        const std::string r = server->requests().at(0);
        EXPECT_NE(r.find("\"lid\": \"vorlix-linux\", \"v\": \"8.1.40-b72191\", \"platform\": \"IOS_IPHONE\""),
                  std::string::npos)
            << r;
    }
    cfg->setVersionToSkip(UniStr("8.1.40"));
    EXPECT_EQ(std::string(cfg->getVersionToSkip().c_str()), "8.1.40");

    // A plain HTTP information address is not asked at all.
    configure("/upd/info", true, "http://127.0.0.1:" + std::to_string(server->port()));
    server->clearRequests();
    EXPECT_EQ(cfg->checkForUpdate(), 0u);
    EXPECT_TRUE(server->requests().empty() || server->requests()[0].empty());
    // No answer: an ERROR line and no update.
    server.reset();
    configure("/upd/info", true);
    LoggersCapture logs({"VorlixCfg"});
    EXPECT_EQ(cfg->checkForUpdate(), 0u);
    EXPECT_EQ(logs.count("Failed to get valid server autoupdate data from"), 1) << logs.all();
}

TEST_F(Update, DownloadReportsEachPercentOnce) {
    info("latestAvailableVersion=8.2.0\r\nupdateFileUrl=" + base() + "/files/app.bin\r\n");
    ASSERT_EQ(cfg->checkForUpdate(), 0x20000000u);
    file(300000);
    LoggersCapture logs({"VorlixUpdate"}, UniLogger::INFO);
    ASSERT_TRUE(cfg->performUpdate());
    ASSERT_TRUE(waitFor([&] { return core->finished(); }, 20000));
    const std::vector<int64_t> p = core->progressCopy();
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p.front(), 0);
    EXPECT_EQ(p.back(), -1);
    EXPECT_LE(p.size(), 102u);
    for (size_t i = 2; i + 1 < p.size(); ++i) EXPECT_GT(p[i], p[i - 1]);
    EXPECT_EQ(p[p.size() - 2], 300000);
    EXPECT_EQ(core->totals.back(), 300000);
    ASSERT_TRUE(waitFor([&] { return !core->ready.empty(); }));
    EXPECT_EQ(core->ready, localFile());
    struct stat st {};
    ASSERT_EQ(stat(localFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 300000);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(logs.count("Launching update: \"" + localFile() + "\""), 1) << logs.all();
}

TEST_F(Update, StoppedOrBrokenDownloadsLeaveNoFile) {
    info("latestAvailableVersion=8.2.0\r\nupdateFileUrl=" + base() + "/files/app.bin\r\n");
    ASSERT_EQ(cfg->checkForUpdate(), 0x20000000u);

    file(4096 * 400, -1, 20);
    ASSERT_TRUE(cfg->performUpdate());
    ASSERT_TRUE(waitFor([&] { return core->progressCopy().size() >= 2; }));
    EXPECT_EQ(cfg->stopUpdate(), 1);
    ASSERT_TRUE(waitFor([&] { return core->finished(); }));
    EXPECT_EQ(core->progressCopy().back(), -3);
    EXPECT_NE(access(localFile().c_str(), F_OK), 0);

    core->progress.clear();
    file(100000, 30000);
    ASSERT_TRUE(cfg->performUpdate());
    ASSERT_TRUE(waitFor([&] { return core->finished(); }));
    EXPECT_EQ(core->progressCopy().back(), -2);
    EXPECT_NE(access(localFile().c_str(), F_OK), 0);
    EXPECT_TRUE(core->ready.empty());
}

TEST(UpdateFileName, OnlySafeCharacters) {
    const std::string uid = std::to_string(getuid()) + "_";
    struct Case {
        const char* url;
        std::string name;
    } cases[] = {
        {"https://u.test/files/app-1.2_x.bin", uid + "app-1.2_x.bin"},
        {"https://u.test/files/.hidden", uid + "hidden"},
        {"https://u.test/files/a%2F..%2Fb", ""},
        {"https://u.test/files/a%2Fb", uid + "a2Fb"},
        {"https://u.test/files/", ""},
        {"https://u.test/files/..", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(VorlixUpdate::localFileName(Url(c.url)).c_str()), c.name) << c.url;
}
