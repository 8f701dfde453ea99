#pragma once

#include <string>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"
#include "net/uri/Url.h"

class AuthCertificate;
class HttpGet;

// Receives one download: the content length (when the server sends one),
// the answer head, then the body in blocks. A false answer stops the
// transfer. Called on the thread that runs HttpGet::execute.
class HttpGetListener : public ReferencedObject {
public:
    // From the status line to the empty line inclusive.
    virtual bool onHeader(HttpGet* get, const UniStr& head);
    virtual bool onContentLength(HttpGet* get, int length);
    virtual bool onData(HttpGet* get, const void* data, int length);
};

// Fetches one URL with a single HTTP/1.0 GET and streams the answer to its
// listener. Made for one download, executed once.
class HttpGet {
public:
    // Results of execute besides the delivered byte count.
    static constexpr int ERR_CONNECT = -1;
    static constexpr int ERR_READ = -2;
    static constexpr int ERR_WRITE = -3;
    static constexpr int ERR_HEAD_TOO_LONG = -4;
    static constexpr int ERR_LENGTH = -5;
    static constexpr int ERR_STOPPED = -6;
    // The server answered with a status other than 2xx (or no HTTP status).
    static constexpr int ERR_STATUS = -7;

    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    static constexpr int BUFFER_SIZE = 65536;

    // Keeps a reference to the listener (null allowed).
    HttpGet(const Url& url, HttpGetListener* listener);
    HttpGet(const HttpGet&) = delete;
    HttpGet& operator=(const HttpGet&) = delete;
    virtual ~HttpGet();

    // Handed to the TLS session of an https URL (see AuthSSPI).
    virtual void setPeerCheck(int value);
    // The certificate the server must present, on top of the chain and
    // host-name checks; keeps a reference (null clears).
    virtual void setClientCertificate(AuthCertificate* certificate);
    // A CA file trusted in place of the process default (empty: default).
    void setCAFile(const char* caFile) { m_caFile = caFile ? caFile : ""; }

    // The number of body bytes delivered, or one of the ERR_* codes.
    int execute(int timeoutMs);

    const Url& getUrl() const { return m_url; }

private:
    int transfer(class DSocketTCPClient* client, int timeoutMs);

    Url m_url;
    HttpGetListener* m_listener;
    int m_peerCheck = 0;
    AuthCertificate* m_certificate = nullptr;
    std::string m_caFile;
};
