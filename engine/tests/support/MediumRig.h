#pragma once

// A call placed through the engine with test media on real UDP sessions: the
// medium under test (its handler is made by the test) and a peer medium of
// the test protocol on loopback whose listener keeps every RTP packet it
// receives.

#include <arpa/inet.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/tests/support/Wait.h"
#include "engine/calls/CallHandler.h"
#include "engine/tests/support/CallEngine.h"
#include "rtp/PacketRtp.h"
#include "telephony/tests/support/TestMedia.h"

// One received RTP packet, parsed.
struct RtpSeen {
    int payloadType = -1;
    bool marker = false;
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    std::vector<uint8_t> payload;
};

// Keeps what the peer receives.
class RtpKeeper : public tlctest::RecordingMediumListener {
public:
    void onRtpPacket(RtpSession*, Packet* p, uint32_t) override {
        PacketRtp rtp(p->buffer, p->length);
        if (rtp.parseHeader() < 0) return;
        RtpSeen s;
        s.payloadType = rtp.payloadType;
        s.marker = rtp.marker;
        s.seq = rtp.sequenceNumber;
        s.timestamp = rtp.timestamp;
        s.ssrc = rtp.ssrc;
        s.payload.assign(rtp.getPayload(), rtp.getPayload() + rtp.getPayloadLength());
        std::lock_guard<std::mutex> g(m_lock);
        m_seen.push_back(std::move(s));
    }
    std::vector<RtpSeen> seen() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_seen;
    }
    size_t count() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_seen.size();
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_lock);
        m_seen.clear();
    }

private:
    std::mutex m_lock;
    std::vector<RtpSeen> m_seen;
};

// An RTP packet over its own bytes, as a session hands one to a listener.
class OwnedRtp {
public:
    OwnedRtp(int pt, uint16_t seq, uint32_t ts, uint32_t ssrc, bool marker, const std::vector<uint8_t>& payload)
        : m_bytes(12 + payload.size()), m_packet(m_bytes.data(), static_cast<int>(m_bytes.size())) {
        m_packet.payloadType = pt;
        m_packet.sequenceNumber = seq;
        m_packet.timestamp = ts;
        m_packet.ssrc = ssrc;
        m_packet.marker = marker;
        m_packet.writeHeader();
        if (!payload.empty()) std::memcpy(m_bytes.data() + 12, payload.data(), payload.size());
        m_packet.parse();
    }
    PacketRtp* get() { return &m_packet; }

private:
    std::vector<uint8_t> m_bytes;
    PacketRtp m_packet;
};

// A test medium that also keeps every proposal made to it.
class ProposalMedium : public tlctest::TestMedium {
public:
    using TestMedium::TestMedium;
    void proposeNegotiableState(const TlcNegotiableMediumState& p) override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_proposals.push_back(p);
        }
        TestMedium::proposeNegotiableState(p);
    }
    std::vector<TlcNegotiableMediumState> proposals() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_proposals;
    }
    // Makes a proposal the active one, as a negotiation would.
    bool activate(const TlcNegotiableMediumState& p) {
        TestMedium::proposeNegotiableState(p);
        return waitFor([&] {
            negotiateProposed();
            return hasActiveProposal();
        });
    }

private:
    std::mutex m_lock;
    std::vector<TlcNegotiableMediumState> m_proposals;
};

class MediumRig {
public:
    // A placed call on line 0 (connected when asked) with a medium of the
    // type and a peer medium on its own call of the same endpoint.
    explicit MediumRig(int type = TlcMedium::AUDIO, bool connected = true) {
        why = "engine";
        if (!engine.ok) return;
        why = "placing the call";
        call = engine.place();
        if (!call) return;
        if (connected) {
            // A peer answers only after the call went out.
            why = "dial tone";
            if (!waitFor([&] { return call->getState() != TlcCall::CALLSTATE_NONE; })) return;
            call->postStateChanged(TlcCall::CALLSTATE_RINGBACK, 0, "");
            call->postStateChanged(TlcCall::CALLSTATE_CONNECTED, TlcCall::CALLSTATEMODE_CONNECTED_CALL, "");
            why = "connected";
            if (!engine.waitEvent("6:0")) return;
        }
        why = "media";
        controller = engine.core().getCallHandler(0);
        // The class masks the handlers check come from the local plan.
        if (controller) controller->createLocalNegotiator();
        medium = UniRef<ProposalMedium>(new ProposalMedium(call.get(), type));
        peerCall = UniRef<tlctest::TestCall>(new tlctest::TestCall(engine.endpoint()));
        peer = UniRef<tlctest::TestMedium>(new tlctest::TestMedium(peerCall.get(), type));
        peer->setListener(&keeper);
        ok = controller && medium->getSession() && peer->getSession();
        if (ok) why.clear();
    }
    ~MediumRig() {
        if (peer) {
            peer->setListener(nullptr);
            peer->setState(TlcMedium::IDLE);
        }
        if (medium) medium->setState(TlcMedium::IDLE);
        peer.reset();
        medium.reset();
        peerCall.reset();
        controller.reset();
        if (call) engine.hangUp();
    }
    // Points the two sessions at each other with the medium's direction.
    bool link(uint32_t direction = TLC_MEDIUM_DIR_RXTX) {
        return tlctest::connectMedia(medium.get(), peer.get(), direction, TLC_MEDIUM_DIR_RXTX);
    }
    // Sends a raw RTP packet from the peer towards the medium.
    int peerSend(int pt, uint16_t seq, uint32_t ts, uint32_t ssrc, bool marker, const std::vector<uint8_t>& payload) {
        OwnedRtp p(pt, seq, ts, ssrc, marker, payload);
        return peer->sendRtpPacket(p.get()->buffer, p.get()->length, pt);
    }

    CallEngine engine;
    UniRef<tlctest::TestCall> call;
    UniRef<CallHandler> controller;
    UniRef<ProposalMedium> medium;
    UniRef<tlctest::TestCall> peerCall;
    UniRef<tlctest::TestMedium> peer;
    RtpKeeper keeper;
    bool ok = false;
    std::string why;  // the step that failed
};
