/*
 * Runs command-style HTTP requests over the URL list. execute picks each URL in turn and calls
 * attempt, which gets a client from connectFor and calls exchange; exchange writes the head from
 * buildHead and any body, then reads the answer. attempt splits the answer body into key=value
 * lines and stores them in m_result. With keep-alive a shared Connection holds one client between
 * calls: connectFor reuses it only when scheme, host, port, peer name and CA file all match, and
 * attempt drops it after a failure or a peer close. The body and the client certificate are
 * reference counted, with the new reference taken before the old one is released.
 */
#include "net/http/HttpAction.h"

#include <openssl/crypto.h>

#include <chrono>
#include <thread>

#include "base/streams/ByteStream.h"
#include "net/auth/AuthCertificate.h"
#include "net/auth/AuthSSPI.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/http/HttpActionSupport.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"

namespace {

// Strips only spaces and tabs from both ends; an all-blank view comes back empty.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// The kept client, plus the scheme, host, port, peer name and CA file it was opened for, which
// connectFor compares before reuse. It holds one reference of its own; close disconnects, drops
// that reference and nulls the pointer, so calling it again does nothing.
struct HttpAction::Connection {
    DSocketTCPClient* client = nullptr;
    std::string scheme;
    std::string host;
    std::string peerName;
    std::string caFile;
    int port = 0;

    ~Connection() { close(); }
    void close() {
        if (client != nullptr) {
            client->disconnect();
            client->release();
            client = nullptr;
        }
    }
};

HttpAction::HttpAction() = default;

HttpAction::HttpAction(const UrlList& urls) : m_urls(urls) {}

// The default member initialisers run first, so m_result, m_body and m_certificate are null before
// operator= deletes or releases them.
HttpAction::HttpAction(const HttpAction& other) { *this = other; }

HttpAction& HttpAction::operator=(const HttpAction& other) {
    if (this == &other) return *this;
    // The result belongs to this action and is not copied; the copy has none until its next
    // execute.
    delete m_result;
    m_result = nullptr;
    m_urls = other.m_urls;
    m_currentIndex = other.m_currentIndex;
    m_parameters = other.m_parameters;
    m_keepAlive = other.m_keepAlive;
    m_peerCheck = other.m_peerCheck;
    m_peerName = other.m_peerName;
    m_caFile = other.m_caFile;
    // Copying the shared pointer makes both actions use the same kept client, so closing it in one
    // closes it for the other.
    m_connection = other.m_connection;
    // These go through the setters so that this action takes its own reference to each object.
    setClientCertificate(other.m_certificate);
    setBody(other.m_body);
    return *this;
}

HttpAction::~HttpAction() {
    delete m_result;
    releaseBody();
    if (m_certificate != nullptr) m_certificate->release();
}

bool HttpAction::setKeepAlive() {
    m_keepAlive = true;
    if (!m_connection) m_connection = std::make_shared<Connection>();
    return true;
}

UrlList HttpAction::getUrlList() const { return m_urls; }

Url HttpAction::getCurrentUrl() const { return m_urls.get(m_currentIndex); }

void HttpAction::setUrlList(const UrlList& urls) {
    m_urls = urls;
    m_currentIndex = 0;
}

bool HttpAction::addParameter(const char* name, const char* value, bool encode) {
    if (name == nullptr || value == nullptr) return false;
    // Pairs are joined with '&', and the first gets no separator: adding a=1 and then b=2 gives
    // "a=1&b=2".
    if (!m_parameters.empty()) m_parameters.push_back('&');
    if (encode) {
        m_parameters.append(Url::encode(UniStr(name)).c_str());
        m_parameters.push_back('=');
        m_parameters.append(Url::encode(UniStr(value)).c_str());
    } else {
        m_parameters.append(name);
        m_parameters.push_back('=');
        m_parameters.append(value);
    }
    return true;
}

bool HttpAction::addParameter(const UniStrAbstract& name, const UniStrAbstract& value,
                              bool encode) {
    return addParameter(name.c_str(), value.c_str(), encode);
}

bool HttpAction::addRawParameter(const char* text) {
    // Null or empty text adds nothing and still returns true, whereas addParameter returns false
    // on null.
    if (text == nullptr || *text == '\0') return true;
    if (!m_parameters.empty()) m_parameters.push_back('&');
    m_parameters.append(text);
    return true;
}

bool HttpAction::addRawParameter(const UniStrAbstract& text) {
    return addRawParameter(text.c_str());
}

void HttpAction::setBody(HttpActionBody* body) {
    // Setting the same body again does nothing; otherwise the new reference is taken before the
    // old one is dropped.
    if (body == m_body) return;
    if (body != nullptr) body->addRef();
    releaseBody();
    m_body = body;
}

void HttpAction::clearParameters() { m_parameters.clear(); }

void HttpAction::releaseBody() {
    if (m_body != nullptr) {
        m_body->release();
        m_body = nullptr;
    }
}

void HttpAction::setPeerCheck(int value) { m_peerCheck = value; }

// Null arguments become empty strings, and connectFor compares these strings with the kept
// connection's values.
void HttpAction::setTlsPeer(const char* expectedName, const char* caFile) {
    m_peerName = expectedName ? expectedName : "";
    m_caFile = caFile ? caFile : "";
}

void HttpAction::setClientCertificate(AuthCertificate* certificate) {
    if (certificate == m_certificate) return;
    if (certificate != nullptr) certificate->addRef();
    if (m_certificate != nullptr) m_certificate->release();
    m_certificate = certificate;
}

// The second and third arguments are ignored. With three URLs and startIndex -1, indexes 0, 1 and
// 2 are tried in turn until one answers res=OK. With startIndex 1 only index 1 is tried. An
// out-of-range startIndex starts at 0 but, being non-negative, still stops after that URL; a URL
// that stays invalid is skipped in both modes.
HttpActionResult* HttpAction::execute(int timeoutMs, int, int, int startIndex) {
    const int n = m_urls.size();
    // With an empty list the previous result, or null, comes back untouched.
    if (n == 0) return m_result;
    int i = (startIndex >= 0 && startIndex < n) ? startIndex : 0;
    m_currentIndex = i;
    for (;;) {
        Url url = m_urls.get(i);
        // A URL that is invalid as stored gets the http scheme and is checked again.
        if (!url.isValid()) url.setScheme("http");
        // The parameters go into the query of this copy only; the stored list is left unchanged.
        if (!m_parameters.empty()) url.appendQuery(m_parameters.c_str());
        // Each URL gets a fresh result, so after a total failure the caller sees the last URL's
        // result.
        delete m_result;
        m_result = new HttpActionResult(url);
        if (url.isValid()) {
            attempt(url, timeoutMs);
            if (!m_result->isError()) {
                // m_currentIndex then names the URL that answered; when none answers it keeps the
                // starting index.
                m_currentIndex = i;
                break;
            }
            if (startIndex >= 0) break;
        }
        if (++i >= n) break;
    }
    // The caller's thread may be a pooled one (a timer's reporter) that
    // lives on until the process ends: what the TLS library keeps for the
    // thread (its random generators, its error queue) goes now, not in a
    // race with the exit. It is made again on the next use.
    OPENSSL_thread_stop();
    return m_result;
}

void HttpAction::dropPersistent() {
    if (m_connection) m_connection->close();
}

DSocketTCPClient* HttpAction::connectFor(const Url& url, bool* reused) {
    *reused = false;
    if (m_keepAlive) {
        if (!m_connection) m_connection = std::make_shared<Connection>();
        Connection& c = *m_connection;
        // Reuse needs a client that is still connected and the same scheme, host, port, TLS peer
        // name and CA file.
        if (c.client != nullptr && c.client->isConnected() && c.scheme == url.getScheme() &&
            c.host == url.getHost() && c.port == url.getPort() && c.peerName == m_peerName &&
            c.caFile == m_caFile) {
            *reused = true;
            // The caller gets its own reference, and the Connection keeps its own.
            c.client->addRef();
            return c.client;
        }
        // Another peer (or a closed connection): never carry a request, or
        // a TLS session checked for one host, over to another.
        c.close();
    }

    DSocketTCPClient* client = httpclient::newClient(url, m_peerCheck, m_certificate, m_peerName, m_caFile);
    if (!client->connect(url.getHost(), url.getPort(), CONNECT_TIMEOUT_MS)) {
        std::string text = "Cannot connect to server";
        // The TLS session comes with a reference, released below; its last error, if any, is added
        // to the description.
        if (AuthSSPI* session = client->getAuth()) {
            if (session->getLastError() != 0) {
                text.append(" (AuthSSPI: ");
                text.append(session->getLastErrorText());
                text.append(")");
            }
            session->release();
        }
        m_result->setValue("errorDescription", text.c_str());
        client->release();
        return nullptr;
    }
    // The Connection takes a second reference, so the returned one and the kept one are released
    // separately.
    if (m_keepAlive) {
        Connection& c = *m_connection;
        c.client = client;
        c.scheme = url.getScheme();
        c.host = url.getHost();
        c.port = url.getPort();
        c.peerName = m_peerName;
        c.caFile = m_caFile;
        client->addRef();
    }
    return client;
}

bool HttpAction::buildHead(const Url& url, std::string* head) {
    // An empty path becomes "/", and the query is appended exactly as the URL returns it.
    const std::string_view path = *url.getPath() ? url.getPath() : "/";
    const std::string_view query = url.getQuery();
    const std::string_view host = url.getHost();
    const std::string& os = httpclient::osDescription();
    const bool withBody = m_body != nullptr && !m_body->isEmpty();
    UniStr contentType;
    if (withBody) contentType = m_body->getContentType();
    using httpclient::lineSafe;
    // The head is refused when any of these parts fails httpclient::lineSafe, and exchange then
    // sends nothing.
    if (!lineSafe(path) || !lineSafe(query) || !lineSafe(host) || !lineSafe(os) ||
        !lineSafe(contentType.view())) {
        return false;
    }
    std::string& h = *head;
    h.clear();
    h.reserve(256 + path.size() + query.size());
    // A non-empty body makes the request a POST; keep-alive selects HTTP/1.1, otherwise HTTP/1.0
    // is sent.
    h.append(withBody ? "POST " : "GET ");
    h.append(path);
    h.append(query);
    h.append(m_keepAlive ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
    h.append("Accept-Charset: utf-8,ISO-8859-1;q=0.9\r\n");
    h.append("User-Agent: Brantel-HttpAction/1.5 (");
    h.append(os);
    h.append(")\r\nHost: ");
    h.append(host);
    h.push_back(':');
    // The port is always written, even when it is the scheme's default.
    h.append(std::to_string(url.getPort()));
    h.append("\r\n");
    if (withBody) {
        if (!contentType.isEmpty()) {
            h.append("Content-Type: ");
            h.append(contentType.view());
            h.append("\r\n");
        }
        // When the body's length is not known, no Content-Length header is sent.
        if (m_body->hasLength()) {
            h.append("Content-Length: ");
            h.append(std::to_string(static_cast<long long>(m_body->getLength())));
            h.append("\r\n");
        }
    }
    if (m_keepAlive) h.append("Keep-Alive: 300\r\nConnection: keep-alive\r\n");
    h.append("\r\n");
    return true;
}

bool HttpAction::exchange(DSocketTCPClient* client, const Url& url, int timeoutMs,
                          std::string* body, bool* gotBytes, bool* ended, bool* timedOut) {
    *gotBytes = false;
    *ended = false;
    *timedOut = false;
    WriterDSocket* writer = client->getWriter();
    if (writer == nullptr) {
        m_result->setValue("errorDescription", "Error getting socket writer");
        return false;
    }
    ReaderDSocket* reader = client->getReader();
    if (reader == nullptr) {
        m_result->setValue("errorDescription", "Error getting socket reader");
        writer->release();
        return false;
    }
    // Releases the writer and the reader on every return below, since both were obtained as new
    // references.
    struct Release {
        ReferencedObject* a;
        ReferencedObject* b;
        ~Release() {
            a->release();
            b->release();
        }
    } release{writer, reader};
    // The time-out applies to each single read or write call, not to the exchange as a whole.
    reader->setTimeout(timeoutMs);
    writer->setTimeout(timeoutMs);

    std::string head;
    if (!buildHead(url, &head)) return false;
    // A short write of the head fails the exchange without a retry, unlike the body loop below.
    if (writer->write(head.data(), static_cast<int>(head.size())) != static_cast<int>(head.size())) {
        return false;
    }
    if (m_body != nullptr && !m_body->isEmpty()) {
        Reader* source = m_body->getReader();
        if (source == nullptr) return false;
        std::unique_ptr<char[]> block(new char[BLOCK_SIZE]);
        bool ok = true;
        for (;;) {
            const int n = source->read(block.get(), BLOCK_SIZE);
            // Both 0 and END_OF_FILE end the body; any other negative code fails the exchange.
            if (n == 0 || n == AbstractByteStream::END_OF_FILE) break;
            if (n < 0) {
                ok = false;
                break;
            }
            int off = 0;
            // A partial write continues from the offset after a 20 ms pause, and a write of less
            // than one byte fails.
            while (off < n) {
                const int w = writer->write(block.get() + off, n - off);
                if (w < 1) {
                    ok = false;
                    break;
                }
                off += w;
                if (off < n) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!ok) break;
        }
        source->release();
        if (!ok) return false;
    }
    // Without keep-alive the write side is shut so that the server sees where the request ends.
    if (!m_keepAlive) client->shutdownWrite();

    std::string answerHead;
    body->clear();
    bool headDone = false;
    long long contentLength = -1;
    std::unique_ptr<char[]> buffer(new char[BLOCK_SIZE]);
    for (;;) {
        // Once the head is parsed and a length is known, each read asks only for what is missing,
        // so bytes of a later answer on a kept connection are not taken. For example, with a
        // length of 100 and 60 bytes already in the body, want becomes 40.
        int want = BLOCK_SIZE;
        if (headDone && contentLength >= 0) {
            const long long missing = contentLength - static_cast<long long>(body->size());
            if (missing <= 0) break;
            if (missing < want) want = static_cast<int>(missing);
        }
        const int n = reader->read(buffer.get(), want);
        // A read of less than one byte counts as the peer closing when there is no error or the
        // error is END_OF_FILE.
        if (n < 1) {
            const int error = reader->getLastError();
            // Any other error fails the exchange; timedOut is set only for SOCKET_TIMEOUT, and
            // attempt relies on it to avoid sending the request twice.
            if (error != 0 && error != AbstractByteStream::END_OF_FILE) {
                *timedOut = error == AbstractByteStream::SOCKET_TIMEOUT;
                return false;
            }
            *ended = true;
            // No answer at all, or an announced length that never arrived is a cut answer.
            if (!*gotBytes) return false;
            // The peer closed before the announced length had arrived.
            if (headDone && contentLength >= 0 &&
                static_cast<long long>(body->size()) < contentLength) {
                return false;
            }
            break;
        }
        *gotBytes = true;
        if (headDone) {
            body->append(buffer.get(), static_cast<size_t>(n));
        } else {
            // The search restarts 3 bytes before the new data, so a blank line split across two
            // reads is still found: for example, a head ending in "\r\n\r" followed by a read that
            // starts with "\n".
            const size_t scanFrom = answerHead.size() >= 3 ? answerHead.size() - 3 : 0;
            answerHead.append(buffer.get(), static_cast<size_t>(n));
            const size_t end = answerHead.find("\r\n\r\n", scanFrom);
            if (end == std::string::npos) {
                // The answer is refused when MAX_HEAD bytes pass without the blank line that ends
                // the head.
                if (answerHead.size() > static_cast<size_t>(MAX_HEAD)) return false;
                continue;
            }
            // Bytes after the blank line start the body, and the head is cut to end with that
            // blank line.
            body->assign(answerHead, end + 4, std::string::npos);
            answerHead.resize(end + 4);
            headDone = true;
            // A value of -2 fails the exchange; any other negative value leaves the length
            // unknown, so reading goes on until the peer closes.
            contentLength = httpclient::contentLength(answerHead, MAX_BODY);
            if (contentLength == -2) return false;
        }
        // This is checked after every block, so a body over MAX_BODY fails even without an
        // announced length.
        if (body->size() > static_cast<size_t>(MAX_BODY)) return false;
        if (contentLength >= 0 && static_cast<long long>(body->size()) >= contentLength) {
            // Any bytes beyond the announced length are cut off.
            body->resize(static_cast<size_t>(contentLength));
            break;
        }
    }
    return true;
}

// There are at most two rounds; the second happens only when a reused connection failed before any
// answer byte and without a time-out.
void HttpAction::attempt(const Url& url, int timeoutMs) {
    for (int round = 0; round < 2; ++round) {
        bool reused = false;
        DSocketTCPClient* client = connectFor(url, &reused);
        if (client == nullptr) {
            m_result->setResult(false);
            return;
        }
        std::string body;
        bool gotBytes = false;
        bool ended = false;
        bool timedOut = false;
        const bool ok = exchange(client, url, timeoutMs, &body, &gotBytes, &ended, &timedOut);
        // Without keep-alive the client is disconnected after each exchange.
        if (!m_keepAlive) {
            client->disconnect();
        } else if (!ok || ended) {
            // Left-over bytes of a failed answer must not be read as the
            // next one; a closed connection is made again next time.
            dropPersistent();
        }
        client->release();
        // A kept connection the server has meanwhile closed: once more on a
        // new one. A server that is only slow got the request: sending it
        // again would run the command twice.
        if (!ok && reused && !gotBytes && !timedOut && round == 0) continue;
        if (!ok) {
            m_result->setResult(false);
            return;
        }
        // The body is split on CR or LF, and each line holding '=' after at least one character is
        // stored with blanks trimmed from key and value. Lines without '=', or starting with it,
        // are skipped. For example, "res = OK\r\nx=1" gives res=OK and x=1; the CR and the LF
        // produce an empty line between them, which is skipped.
        std::string_view rest(body);
        while (!rest.empty()) {
            size_t end = rest.find_first_of("\r\n");
            if (end == std::string_view::npos) end = rest.size();
            const std::string_view line = rest.substr(0, end);
            // Only one separator character is stepped over, so the LF of a CRLF ends an empty line
            // on the next pass.
            rest.remove_prefix(end < rest.size() ? end + 1 : end);
            const size_t eq = line.find('=');
            if (line.empty() || eq == std::string_view::npos || eq < 1) continue;
            const UniStr key(trimBlanks(line.substr(0, eq)));
            const UniStr value(trimBlanks(line.substr(eq + 1)));
            m_result->setValue(key, value);
        }
        return;
    }
}
