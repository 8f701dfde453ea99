#pragma once

#include <string>

#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "sdp/TlcMediumSDP.h"

class SIPDialog;
class SIPTransaction;

// The SIP form of a call medium. It writes its own m= section of each local
// description, says which negotiable elements can be negotiated now, keeps
// the negotiated output capability, and asks the remote for an intra picture
// or a new receive bitrate with INFO requests ("application/media_control+xml").
//
// One INFO of each kind at a time: a request is refused while the previous
// one's transaction has not reached COMPLETED, so a silent remote cannot
// pile up transactions. A remote whose Allow header lacks INFO gets none; a
// remote that sent no Allow header is taken as allowing it.
//
// Threads: writeSDP, getNegotiableElements and onNegotiationStarted run on
// the call thread; the two requests may come from the medium's timers and
// handlers and are serialised by the INFO mutex (never held while the call
// or dialog locks are needed by another thread waiting on it).
class TlcMediumSIP : public TlcMediumSDP {
public:
    static constexpr const char* kInfoContentType = "application/media_control+xml";
    static constexpr const char* kFastUpdateBody =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control><vc_primitive><to_encoder>"
        "<picture_fast_update></picture_fast_update></to_encoder></vc_primitive></media_control>";

    // Starts DISABLED.
    TlcMediumSIP(TlcCall* call, int type);

    // "ac_primitive", "vc_primitive", "vcpres_primitive"; null for H224.
    static const char* getPrimitiveName(int type);
    // The bitrate-change body for a medium type; empty for H224.
    static std::string makeBitrateBody(int type, int bps);

    // --- TlcMedium ---
    UniRef<TlcInChannel> createInChannel(Capability* capability) override;
    UniRef<TlcOutChannel> createOutChannel(Capability* capability) override;
    // Video and presentation only; false when refused (see the class note),
    // true when sent or when the call has no dialog yet.
    bool sendFastUpdateRequest() override;
    // bps when sent (or no dialog yet), -1 when refused or for H224.
    int sendBitrateRequest(int bps) override;
    int getNegotiableElements() override;
    UniRef<Capability> getOutputCapability() override;
    // The capability of the last received payload type; none before one.
    UniRef<Capability> getInputCapability() override;
    void setOutputCapability(Capability* capability) override;
    // Unencrypted and encrypted media.
    int getSupportedSecurityModes() override { return 3; }
    // Presentation medium of an RFC 4796 call: the proposed direction
    // follows the proposed presentation token.
    void onNegotiationStarted() override;

    // --- TlcMediumSDP ---
    // Writes (or leaves out) this medium's section of a local description
    // (SDPDescriptionFlags). False only when writing the section failed.
    bool writeSDP(SDPDescSession* description, int flags) override;

    // The transactions of the last INFO of each kind (tests and monitoring).
    UniRef<SIPTransaction> getFastUpdateTransaction();
    UniRef<SIPTransaction> getBitrateTransaction();

    // --- Presentation token in RFC 4796 mode. ---
    // Sets the direction of the proposal being negotiated.
    void setNegotiatedDirection(uint32_t direction) { setProposedDirection(direction); }

protected:
    ~TlcMediumSIP() override;

    // What the medium reads of its SIP call (TlcCallSIP): the dialog with a
    // reference, the dialog's Allow test (1, 0, -1 without Allow or dialog),
    // the H.239 emulation mode bits (token control for another call).
    virtual UniRef<SIPDialog> getCallDialog();
    virtual int isCallMethodAllowed(int methodBit);
    virtual uint32_t getCallH239EmulationMode();

private:
    // Sends an INFO with body through the call's dialog, if there is one;
    // slot receives its client transaction. Under the INFO mutex.
    void sendInfo(UniRef<SIPTransaction>& slot, const std::string& body);

    UniMutex m_infoMutex;
    UniRef<SIPTransaction> m_fastUpdateTransaction;  // under the INFO mutex
    UniRef<SIPTransaction> m_bitrateTransaction;     // under the INFO mutex
    UniRef<Capability> m_outputCapability;           // under the medium lock
};
