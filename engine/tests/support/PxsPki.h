#pragma once

// Certificates of the stand-in PXS, made once per test program by openssl:
// a test CA, the server's leaf for pxs.test and 127.0.0.1 to 127.0.0.3, a
// twin, a leaf with another name and one from another CA.
#include <string>

#include "net/tests/support/tls_support.h"

inline constexpr const char* kPxsSans = "DNS:pxs.test,IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3";

struct Pki {
    tls_test::TempDir dir;
    bool ok = false;
    Pki() {
        ok = tls_test::makeCA(dir, "ca") && tls_test::makeCA(dir, "otherca") &&
             tls_test::makeLeaf(dir, "server", "ca", "pxs.test", kPxsSans) &&
             tls_test::makeLeaf(dir, "twin", "ca", "pxs.test", kPxsSans) &&
             tls_test::makeLeaf(dir, "wrongname", "ca", "other.test", "DNS:other.test") &&
             tls_test::makeLeaf(dir, "untrusted", "otherca", "pxs.test", kPxsSans);
    }
    std::string pem(const std::string& n) const { return dir.file(n + ".pem"); }
    std::string key(const std::string& n) const { return dir.file(n + ".key"); }
};

inline Pki& pki() {
    static Pki p;
    return p;
}
