/*
 * Keeps up to kMaxContexts SSL_CTX objects in one process-wide list, most recently used first,
 * under one mutex. acquire() looks up the full config field by field; when peers are verified it
 * also compares the CA file's size, mtime and inode. A hit moves to the front and returns the
 * shared reference; a changed CA file drops the entry so a new context is built; a miss builds a
 * context, puts it first and trims the oldest. Entries and callers hold the same TlsContextRef,
 * made with SSL_CTX_free as its deleter.
 */
#include "net/tls/TlsContextCache.h"

#include <sys/stat.h>

#include <list>
#include <mutex>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "base/logging/UniLogger.h"
#include "net/auth/AuthSSPI.h"

namespace {

// The CA file's identity on disk, so that a replaced file is loaded again.
struct FileStamp {
    // These defaults stand for no path or a file that cannot be read; two such stamps compare
    // equal.
    int64_t size = -1;
    int64_t mtimeNs = -1;
    uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
    FileStamp s;
    struct stat st{};
    if (path.empty() || stat(path.c_str(), &st) != 0) return s;
    s.size = st.st_size;
    // Seconds and nanoseconds in one number, e.g. 1 s and 5 ns give 1000000005.
    s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.inode = st.st_ino;
    return s;
}

struct Entry {
    TlsContextConfig config;
    FileStamp caStamp;
    TlsContextRef context;
};

bool sameConfig(const TlsContextConfig& a, const TlsContextConfig& b) {
    // Certificates, keys and chain are compared as pointers, so configs match only when they share
    // the same objects; the CA file is compared as a path.
    return a.role == b.role && a.verifyPeer == b.verifyPeer && a.caFile == b.caFile &&
           a.certificate == b.certificate && a.key == b.key && a.hasCertificate == b.hasCertificate &&
           a.chain == b.chain && a.hasChain == b.hasChain && a.sessionCertificate == b.sessionCertificate &&
           a.sessionKey == b.sessionKey && a.hasSessionCertificate == b.hasSessionCertificate;
}

std::mutex& cacheMutex() {
    static std::mutex m;
    return m;
}

std::list<Entry>& entries() {
    static std::list<Entry> e;
    return e;
}

UniLogger* logger() {
    static UniLogger* log = UniLogger::getLogger("raderudiravuv.AuthSSPI");
    return log;
}

// Builds the context; null with *error set.
SSL_CTX* build(const TlsContextConfig& c, int* error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    if (!ctx) {
        *error = AuthSSPI::AUTH_ERR_BUILD_CONTEXT;
        return nullptr;
    }
    // Frees the half-built context, clears OpenSSL's error queue, stores the code and returns
    // null.
    auto fail = [&](int code) {
        SSL_CTX_free(ctx);
        ERR_clear_error();
        *error = code;
        return nullptr;
    };
    // Generic method, TLS 1.2 at least.
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
    if (c.hasCertificate) {
        // The key is installed before the certificate, and either failure sets its own error code.
        if (!c.key || SSL_CTX_use_PrivateKey(ctx, c.key) != 1) return fail(AuthSSPI::AUTH_ERR_SERVER_KEY);
        if (!c.certificate || SSL_CTX_use_certificate(ctx, c.certificate) != 1)
            return fail(AuthSSPI::AUTH_ERR_SERVER_CERT);
    }
    if (c.hasChain) {
        // The context owns what it is given: hand it its own reference.
        if (!c.chain || !X509_up_ref(c.chain)) return fail(AuthSSPI::AUTH_ERR_CLIENT_CA_CERT);
        if (SSL_CTX_add_extra_chain_cert(ctx, c.chain) != 1) {
            X509_free(c.chain);
            return fail(AuthSSPI::AUTH_ERR_CLIENT_CA_CERT);
        }
    }
    if (c.hasSessionCertificate) {
        if (!c.sessionCertificate || SSL_CTX_use_certificate(ctx, c.sessionCertificate) != 1)
            return fail(AuthSSPI::AUTH_ERR_SERVER_CERT);
        if (!c.sessionKey || SSL_CTX_use_PrivateKey(ctx, c.sessionKey) != 1)
            return fail(AuthSSPI::AUTH_ERR_SERVER_KEY);
    }
    if (c.verifyPeer) {
        // An empty CA path loads the default trust paths, otherwise only that file.
        int loaded = c.caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                                      : SSL_CTX_load_verify_locations(ctx, c.caFile.c_str(), nullptr);
        if (loaded != 1) {
            logger()->error("AuthSSPI cannot load trusted certificates from %s",
                            c.caFile.empty() ? "the system store" : c.caFile.c_str());
            return fail(AuthSSPI::AUTH_ERR_CERT_GENERIC);
        }
    }
    return ctx;
}

}  // namespace

TlsContextRef TlsContextCache::acquire(const TlsContextConfig& config, int* error) {
    int ignored = 0;
    if (!error) error = &ignored;
    *error = AuthSSPI::AUTH_OK;
    // Without peer checks the stamp stays default, so changes to the CA file cause no rebuild.
    const FileStamp stamp = config.verifyPeer ? stampOf(config.caFile) : FileStamp();
    std::lock_guard<std::mutex> lock(cacheMutex());
    auto& list = entries();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!sameConfig(it->config, config)) continue;
        if (!(it->caStamp == stamp)) {
            // The iterator is invalid after erase; break leaves the loop and builds a new context.
            list.erase(it);  // the CA file changed: build anew
            break;
        }
        // splice moves the node to the front without invalidating it, so it->context is still the
        // hit.
        list.splice(list.begin(), list, it);
        return it->context;
    }
    // Built while the lock is held, so acquires made at the same time wait for it.
    SSL_CTX* ctx = build(config, error);
    if (!ctx) return nullptr;
    TlsContextRef ref(ctx, SSL_CTX_free);
    list.push_front(Entry{config, stamp, ref});
    while (static_cast<int>(list.size()) > kMaxContexts) list.pop_back();
    return ref;
}

int TlsContextCache::size() {
    std::lock_guard<std::mutex> lock(cacheMutex());
    return static_cast<int>(entries().size());
}

void TlsContextCache::clear() {
    std::list<Entry> old;
    {
        std::lock_guard<std::mutex> lock(cacheMutex());
        // The old list is swapped out under the lock and freed after the lock is released, when
        // old goes out of scope.
        old.swap(entries());
    }
}
