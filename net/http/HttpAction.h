#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"
#include "net/http/HttpActionResult.h"
#include "net/uri/Url.h"

class AuthCertificate;
class DSocketTCPClient;
class Reader;

// A request body for HttpAction: asked, in this order, whether it is empty,
// for its content type, whether its length is known and the length, and for
// a reader over its bytes.
class HttpActionBody : public ReferencedObject {
public:
    virtual bool isEmpty() = 0;
    // Written as "Content-Type" when not empty.
    virtual UniStr getContentType() = 0;
    virtual bool hasLength() = 0;
    virtual int64_t getLength() = 0;
    // A reader with one reference for the caller, or null.
    virtual Reader* getReader() = 0;
};

// The engine's HTTP client for command-style requests: one GET (or POST with
// a body) to the first URL of the list that answers "res=OK", the answer
// read as key=value lines into an HttpActionResult.
//
// One thread uses an action at a time. With keep-alive one connection is
// kept between requests, reused only for the same scheme, host and port.
class HttpAction {
public:
    static constexpr int CONNECT_TIMEOUT_MS = 5000;
    static constexpr int BLOCK_SIZE = 16384;
    // An answer larger than these fails the attempt.
    static constexpr int MAX_HEAD = 65536;
    static constexpr int MAX_BODY = 1024 * 1024;

    HttpAction();
    explicit HttpAction(const UrlList& urls);
    HttpAction(const HttpAction& other);
    // Shares the other's persistent connection, certificate and body.
    HttpAction& operator=(const HttpAction& other);
    virtual ~HttpAction();

    // Keeps the connection between requests. True.
    virtual bool setKeepAlive();
    // Tries the URL at startIndex (0 when out of range); with a negative
    // startIndex every URL in turn until one answers res=OK. The middle two
    // arguments are not used. The result belongs to the action and lives
    // until the next execute; null when the list is empty and nothing was
    // ever sent. The TLS library's state for the calling thread is freed
    // before it returns.
    virtual HttpActionResult* execute(int timeoutMs, int unused1 = 0, int unused2 = 1,
                                      int startIndex = -1);
    virtual UrlList getUrlList() const;
    // The URL at the current index, or the empty Url.
    virtual Url getCurrentUrl() const;
    virtual void setUrlList(const UrlList& urls);
    // Appends name=value to the parameters sent with every URL.
    virtual bool addParameter(const char* name, const char* value, bool encode);
    virtual bool addParameter(const UniStrAbstract& name, const UniStrAbstract& value,
                              bool encode);
    virtual bool addRawParameter(const char* text);
    virtual bool addRawParameter(const UniStrAbstract& text);
    // Keeps a reference; null sends GET again.
    virtual void setBody(HttpActionBody* body);
    virtual void clearParameters();
    virtual void releaseBody();
    // Handed to the TLS session of an https URL (see AuthSSPI).
    virtual void setPeerCheck(int value);
    // The certificate the server must present, on top of the chain and
    // host-name checks; keeps a reference (null clears).
    virtual void setClientCertificate(AuthCertificate* certificate);
    // For https: the name the server must carry (and the SNI) when the URLs
    // hold addresses resolved from it, and a CA file trusted in place of
    // the process default; empty texts go back to the URL's host and the
    // default.
    void setTlsPeer(const char* expectedName, const char* caFile);

    int getCurrentIndex() const { return m_currentIndex; }
    const std::string& getParameters() const { return m_parameters; }

private:
    struct Connection;

    // One attempt on url; fills m_result.
    void attempt(const Url& url, int timeoutMs);
    // A connected client for url (new reference), or null with the
    // description set; reused tells whether it carried an earlier request.
    DSocketTCPClient* connectFor(const Url& url, bool* reused);
    void dropPersistent();
    // Sends the request and reads the answer. False on any failure;
    // gotBytes tells whether any answer byte arrived, ended whether the
    // peer closed, timedOut whether a read ran out of time.
    bool exchange(DSocketTCPClient* client, const Url& url, int timeoutMs, std::string* body,
                  bool* gotBytes, bool* ended, bool* timedOut);
    bool buildHead(const Url& url, std::string* head);

    UrlList m_urls;
    std::string m_parameters;
    HttpActionBody* m_body = nullptr;
    int m_currentIndex = 0;
    bool m_keepAlive = false;
    std::shared_ptr<Connection> m_connection;
    int m_peerCheck = 0;
    AuthCertificate* m_certificate = nullptr;
    std::string m_peerName;
    std::string m_caFile;
    HttpActionResult* m_result = nullptr;
};
