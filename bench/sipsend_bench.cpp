// sendRequest of an INVITE of about 800 bytes with SDP (completion, the
// per-destination copy, the Via, Contact and SDP rewrite, serialising, the
// client transaction and the datagram) beside serialising the same INVITE
// alone: the ratio is what the send path costs over the text itself. An ACK
// with the same body shows the path without a transaction.
#include <benchmark/benchmark.h>

#include <string>

#include "sdp/SDPDescSession.h"
#include "sip/SIPMessageSDP.h"
#include "sip/tests/support/SipStack.h"

using namespace sip_test;

namespace {

const char* const kOffer =
    "v=0\r\n"
    "o=tester 1 1 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 127.0.0.1\r\n"
    "t=0 0\r\n"
    "m=audio 4000 RTP/AVP 0 8 101\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "m=video 4002 RTP/AVP 96\r\n"
    "c=IN IP4 127.0.0.1\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\r\n";

struct Sender {
    Sender() : config(loopbackConfig(freeSipPort(true))) {
        config.useTCP = false;
        config.useTLS = false;
        config.productName = "Vorlix";
        config.productVersion = "1.0";
        manager = std::make_unique<TestSIPManager>(nullptr, config);
        manager->openSignalingSockets();
        // Nobody listens there: the datagrams are dropped by the kernel.
        target = "sip:bob@127.0.0.1:" + std::to_string(freeSipPort()) + ";transport=udp";
    }
    ~Sender() {
        manager->destroyTransactions(false);
        manager->stopSignaling();
    }
    UniRef<SIPRequest> request(int method) {
        SIPManager* sip = manager.get();
        UniRef<SIPRequest> r(method == SIPMethodMask::ACK
                                 ? static_cast<SIPRequest*>(new SIPRequestACK(sip, URI(target.c_str(), "sip")))
                                 : new SIPRequest(sip, method, URI(target.c_str(), "sip")));
        UniRef<SIPHeaderField_ToFrom> to(new SIPHeaderField_ToFrom(true, UniStr("Bob"), URI(target.c_str(), "sip")));
        r->addField(to.get());
        UniRef<SIPHeaderField_ToFrom> from(
            new SIPHeaderField_ToFrom(false, UniStr("Tester"), URI("sip:tester@127.0.0.1", "sip")));
        from->generateTag();
        r->addField(from.get());
        r->complete();
        sip->addContact(r.get(), SIPManager::URI_KIND_SIP);
        sip->setAllow(r.get());
        sip->setAccept(r.get());
        sip->addUserAgent(r.get());
        UniRef<SDPDescSession> sdp(sipParseSDP(UniStr(kOffer)));
        r->setSDP(sdp.get());
        return r;
    }

    TlcEpConfig config;
    std::unique_ptr<TestSIPManager> manager;
    std::string target;
};

void BM_SendRequestInvite(benchmark::State& state) {
    Sender s;
    UniRef<SIPRequest> invite = s.request(SIPMethodMask::INVITE);
    state.counters["bytes"] = invite->toString(false).length();
    int pending = 0;
    for (auto _ : state) {
        // A new transaction each time, as for a new INVITE.
        UniRef<SIPRequest> copy(static_cast<SIPRequest*>(invite->clone()));
        benchmark::DoNotOptimize(s.manager->sendRequest(copy.get()));
        if (++pending == 256) {
            state.PauseTiming();
            s.manager->destroyTransactions(false);
            pending = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendRequestInvite);

void BM_SendRequestAckWithBody(benchmark::State& state) {
    Sender s;
    UniRef<SIPRequest> ack = s.request(SIPMethodMask::ACK);
    for (auto _ : state) benchmark::DoNotOptimize(s.manager->sendRequest(ack.get()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendRequestAckWithBody);

void BM_SerialiseInvite(benchmark::State& state) {
    Sender s;
    UniRef<SIPRequest> invite = s.request(SIPMethodMask::INVITE);
    for (auto _ : state) benchmark::DoNotOptimize(invite->toString(false));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialiseInvite);

}  // namespace
