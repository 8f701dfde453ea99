#include "net/tls/OpenSSLHelper.h"

#include <atomic>
#include <mutex>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/logging/UniLogger.h"
#include "net/sockets/NetUtils.h"

namespace {

std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}

UniStr& caFileSetting() {
    static UniStr path;
    return path;
}

std::atomic<bool> g_allowAnyServer{false};

}  // namespace

bool OpenSSLHelper::init() {
    // OpenSSL 3 locks itself; what is left is loading strings and algorithms
    // once and telling the log.
    static std::once_flag once;
    bool first = false;
    std::call_once(once, [&first] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        // OpenSSL writes to sockets with write(2): a peer that went away
        // must give an error, not end the process.
        NetUtils::initialize();
        first = true;
        UniLogger::getLogger("raderudiravuv.OpenSSLHelper")->info("SSL initialized.");
    });
    return first;
}

void OpenSSLHelper::setCAFile(const char* path) {
    std::lock_guard<std::mutex> guard(settingsMutex());
    caFileSetting() = path ? path : "";
}

UniStr OpenSSLHelper::getCAFile() {
    std::lock_guard<std::mutex> guard(settingsMutex());
    return caFileSetting();
}

void OpenSSLHelper::setAllowAnyServer(bool allow) {
    g_allowAnyServer.store(allow, std::memory_order_relaxed);
}

bool OpenSSLHelper::getAllowAnyServer() {
    return g_allowAnyServer.load(std::memory_order_relaxed);
}
