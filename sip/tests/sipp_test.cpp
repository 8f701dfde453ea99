// sipp as a real peer: its built-in client scenario over one TCP
// connection against a small answering harness on the SIP connection, the
// message parser and the message builder. Every request must arrive whole,
// read as a valid message and get its answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/core/UniRef.h"
#include "net/sockets/DSocketConnectionListener.h"
#include "net/sockets/DSocketTCPClient.h"
#include "net/sockets/DSocketTCPServer.h"
#include "net/sockets/ReaderDSocket.h"
#include "net/sockets/WriterDSocket.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/SIPHeaderFieldURI.h"
#include "sip/SIPRFC2616Connection.h"
#include "sip/SIPRequest.h"
#include "sip/SIPResponse.h"

namespace {

// Plays the SIP manager: one reading thread per accepted connection, a 200
// to every request but ACK, written straight to the socket.
class Harness : public RFC2616Listener, public DSocketConnectionListener {
public:
    // Any text that is not a valid, complete request only increments broken. Valid requests are
    // counted per method under the lock.
    void onMessage(RFC2616Connection* c, const char* data, int length, uint32_t, int, uint32_t, int) override {
        UniRef<SIPMessage> m(SIPMessage::createFromText(nullptr, std::string_view(data, static_cast<size_t>(length))));
        if (!m || !m->isValid() || !m->isRequest() || !m->isComplete()) {
            ++broken;
            return;
        }
        {
            std::lock_guard<std::mutex> g(mutex);
            ++requests[std::string(m->getMethodName().view())];
        }
        // An ACK gets no answer. Every other request gets a 200.
        if (m->getMethod() == SIPMethodMask::ACK) return;
        SIPResponse ok(nullptr, 200);
        // The 200 reuses the request's Via, From, To, Call-ID and CSeq. A To without a tag gets
        // one, so the answer sets up a dialog.
        for (int id : {SIP_HDR_VIA, SIP_HDR_FROM, SIP_HDR_TO, SIP_HDR_CALL_ID, SIP_HDR_CSEQ}) ok.copyFields(id, m.get());
        UniRef<SIPHeaderField> to(ok.getField(SIP_HDR_TO));
        auto* toField = dynamic_cast<SIPHeaderField_ToFrom*>(to.get());
        if (toField && toField->getTag().isEmpty()) toField->generateTag();
        UniRef<SIPHeaderField_Contact> contact(
            new SIPHeaderField_Contact(UniStr(), URI(("sip:harness@127.0.0.1:" + std::to_string(port) + ";transport=tcp").c_str(), "sip")));
        ok.addField(contact.get());
        UniRef<SIPHeaderField_integer> noBody(new SIPHeaderField_integer(SIP_HDR_CONTENT_LENGTH, 0));
        ok.addField(noBody.get());
        // The answer is written straight to the connection's socket. A missing writer or a short
        // write increments unsent, and a writer that was obtained is always released.
        const UniStr text = ok.toString(false);
        WriterDSocket* writer = c->getSocket()->getWriter();
        if (!writer || writer->write(text.data(), text.length()) != text.length()) ++unsent;
        if (writer) writer->release();
    }

    void onConnectionAccepted(DSocketTCPServer*, DSocketTCPClient* client) override {
        // Each accepted client gets its own connection and its own reader thread. The thread polls
        // in 50 ms steps and reads only when the socket is readable, until stop is set or the
        // connection starts closing.
        auto* conn = new SIPRFC2616Connection(this, client);
        std::lock_guard<std::mutex> g(mutex);
        connections.push_back(conn);
        readers.emplace_back([this, conn, client] {
            while (!stop && !conn->isClosing())
                if (ReaderDSocket::waitReadable(client, 50) == 0) conn->readAvailable();
        });
    }

    // stop is set and every reader joined before any connection is released, so no thread touches
    // a released connection.
    ~Harness() override {
        stop = true;
        for (auto& t : readers) t.join();
        for (auto* c : connections) c->release();
    }

    // Uses operator[], so asking about a method that was never seen records it and returns 0.
    int count(const std::string& method) {
        std::lock_guard<std::mutex> g(mutex);
        return requests[method];
    }

    // The port written into each 200's Contact. It stays 0 until something sets it.
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> broken{0};
    std::atomic<int> unsent{0};
    std::mutex mutex;
    std::map<std::string, int> requests;
    std::vector<SIPRFC2616Connection*> connections;
    std::vector<std::thread> readers;
};

TEST(SippPeer, BuiltInClientScenarioOverTcp) {
    // The test is skipped where sipp is missing, instead of failing.
    if (!sipp_test::hasSipp()) GTEST_SKIP() << "sipp is not installed";
    Harness harness;
    sipp_test::expectCallsThrough(harness, 300);
}

}  // namespace
