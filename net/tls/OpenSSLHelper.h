#pragma once

#include "base/strings/UniStr.h"

// One-time set-up of the OpenSSL library, and the process-wide TLS settings.
// Every user of OpenSSL in the engine calls init first.
class OpenSSLHelper {
public:
    // True the first time in the process (logs "SSL initialized."), false
    // afterwards. Thread-safe.
    static bool init();

    // PEM file of CAs a TLS client trusts; empty (the default) means the
    // system trust store.
    static void setCAFile(const char* path);
    static UniStr getCAFile();

    // Lets the peer check 0x7fffffff accept any server certificate. Off by
    // default; every use logs a warning.
    static void setAllowAnyServer(bool allow);
    static bool getAllowAnyServer();
};
