/*
 * Downloads one URL. execute opens a TCP client (with TLS for https), and transfer writes one
 * HTTP/1.0 GET head and collects the answer head in a fixed buffer. It then checks the status and
 * Content-Length and hands the listener the length, the head and each body block, in that order.
 * Any listener callback returning false ends the transfer with ERR_STOPPED. The listener and the
 * pinned certificate are reference-counted and held for the object's lifetime.
 */
#include "net/http/HttpGet.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/streams/ByteStream.h"
#include "net/auth/AuthCertificate.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/http/HttpActionSupport.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"

namespace {

// "HTTP/x.y 2xx ..."
bool isSuccessStatus(std::string_view head) {
    // A status line shorter than "HTTP/1.0 200" cannot hold a code; e.g. "HTTP/1.1 204\r\n" gives
    // the first blank at 8, code "204", then a CR at 12.
    if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) return false;
    const size_t sp = head.find(' ');
    if (sp == std::string_view::npos || sp + 3 >= head.size()) return false;
    const char* code = head.data() + sp + 1;
    return code[0] == '2' && code[1] >= '0' && code[1] <= '9' && code[2] >= '0' && code[2] <= '9' &&
           (sp + 4 == head.size() || head[sp + 4] == ' ' || head[sp + 4] == '\r');
}

}  // namespace

bool HttpGetListener::onHeader(HttpGet*, const UniStr&) { return true; }

bool HttpGetListener::onContentLength(HttpGet*, int) { return true; }

bool HttpGetListener::onData(HttpGet*, const void*, int) { return true; }

HttpGet::HttpGet(const Url& url, HttpGetListener* listener) : m_url(url), m_listener(listener) {
    if (m_listener != nullptr) m_listener->addRef();
}

HttpGet::~HttpGet() {
    if (m_listener != nullptr) m_listener->release();
    if (m_certificate != nullptr) m_certificate->release();
}

void HttpGet::setPeerCheck(int value) { m_peerCheck = value; }

void HttpGet::setClientCertificate(AuthCertificate* certificate) {
    // The new certificate gets its reference before the old one loses its own.
    if (certificate == m_certificate) return;
    if (certificate != nullptr) certificate->addRef();
    if (m_certificate != nullptr) m_certificate->release();
    m_certificate = certificate;
}

int HttpGet::execute(int timeoutMs) {
    DSocketTCPClient* client = httpclient::newClient(m_url, m_peerCheck, m_certificate, std::string(), m_caFile);
    int rc = ERR_CONNECT;
    // The socket is disconnected and released on every path, including a failed connect.
    if (client->connect(m_url.getHost(), m_url.getPort(), CONNECT_TIMEOUT_MS)) {
        rc = transfer(client, timeoutMs);
    }
    client->disconnect();
    client->release();
    return rc;
}

int HttpGet::transfer(DSocketTCPClient* client, int timeoutMs) {
    WriterDSocket* writer = client->getWriter();
    if (writer == nullptr) return ERR_WRITE;
    std::unique_ptr<WriterDSocket, void (*)(WriterDSocket*)> writerRef(
        writer, [](WriterDSocket* w) { w->release(); });
    if (writer->getLastError() != 0) return ERR_WRITE;
    ReaderDSocket* reader = client->getReader();
    if (reader == nullptr) return ERR_READ;
    std::unique_ptr<ReaderDSocket, void (*)(ReaderDSocket*)> readerRef(
        reader, [](ReaderDSocket* r) { r->release(); });
    if (reader->getLastError() != 0) return ERR_READ;
    reader->setTimeout(timeoutMs);
    writer->setTimeout(timeoutMs);

    using httpclient::lineSafe;
    const std::string& os = httpclient::osDescription();
    // An empty path becomes "/" so the request line always has a target.
    const std::string_view path = *m_url.getPath() ? m_url.getPath() : "/";
    const std::string_view query = m_url.getQuery();
    const std::string_view host = m_url.getHost();
    // A control character in any part would let the URL add its own lines to the request, so such
    // a request is never written.
    if (!lineSafe(path) || !lineSafe(query) || !lineSafe(host) || !lineSafe(os)) return ERR_WRITE;
    std::string head;
    head.reserve(128 + path.size() + query.size());
    head.append("GET ").append(path).append(query).append(" HTTP/1.0\r\nUser-Agent: Brantel-HttpGet/1.3 (");
    head.append(os).append(")\r\nHost: ").append(host).push_back(':');
    // The Host line always names the port, even the scheme's default.
    head.append(std::to_string(m_url.getPort())).append("\r\n\r\n");
    if (writer->write(head.data(), static_cast<int>(head.size())) != static_cast<int>(head.size())) {
        return ERR_WRITE;
    }

    std::unique_ptr<char[]> buffer(new char[BUFFER_SIZE]);
    char* buf = buffer.get();
    int filled = 0;
    bool headDone = false;
    long long announced = -1;
    long long delivered = 0;
    for (;;) {
        // Before the end of the head the reads append after what is buffered; once the head is
        // done each read reuses the whole buffer.
        const int n = headDone ? reader->read(buf, BUFFER_SIZE)
                               : reader->read(buf + filled, BUFFER_SIZE - filled);
        if (n < 1) {
            const int error = reader->getLastError();
            // A TLS peer that closes without close_notify after the whole
            // announced body truncated nothing.
            const bool complete = headDone && announced >= 0 && announced == delivered;
            if (error != 0 && error != AbstractByteStream::END_OF_FILE && !complete) return ERR_READ;
            // Closed before the answer head was complete: no answer.
            if (!headDone) return ERR_READ;
            // Without a Content-Length the body simply ends when the server closes, as HTTP/1.0
            // allows; with one, any shortfall or excess is ERR_LENGTH.
            if (announced >= 0 && announced != delivered) return ERR_LENGTH;
            return static_cast<int>(delivered);
        }
        if (headDone) {
            delivered += n;
            if (m_listener != nullptr && !m_listener->onData(this, buf, n)) return ERR_STOPPED;
            continue;
        }
        // The terminator may straddle two reads, so the scan backs up three bytes: with 10 bytes
        // buffered ending in "\r\n\r", it starts at 7.
        const int scanFrom = filled >= 3 ? filled - 3 : 0;
        filled += n;
        const std::string_view data(buf, static_cast<size_t>(filled));
        const size_t end = data.find("\r\n\r\n", static_cast<size_t>(scanFrom));
        if (end == std::string_view::npos) {
            // A head that fills all of BUFFER_SIZE without its empty line is refused.
            if (filled >= BUFFER_SIZE) return ERR_HEAD_TOO_LONG;
            continue;
        }
        const size_t headLength = end + 4;
        const std::string answerHead(buf, headLength);
        // Error pages are never delivered as the file.
        if (!isSuccessStatus(answerHead)) return ERR_STATUS;
        // Only up to the last header's CRLF is scanned, leaving out the empty line; the limit
        // keeps the value within int for onContentLength.
        announced = httpclient::contentLength(std::string_view(answerHead).substr(0, end + 2), 0x7fffffff);
        if (announced == -2) return ERR_LENGTH;
        if (announced >= 0 && m_listener != nullptr &&
            !m_listener->onContentLength(this, static_cast<int>(announced))) {
            return ERR_STOPPED;
        }
        const int rest = filled - static_cast<int>(headLength);
        // Body bytes that came with the head move to the buffer's start so they can be passed on
        // as one block.
        memmove(buf, buf + headLength, static_cast<size_t>(rest));
        headDone = true;
        if (m_listener != nullptr &&
            !m_listener->onHeader(this, UniStr(std::string_view(answerHead)))) {
            return ERR_STOPPED;
        }
        if (rest > 0) {
            delivered += rest;
            if (m_listener != nullptr && !m_listener->onData(this, buf, rest)) return ERR_STOPPED;
        }
    }
}
