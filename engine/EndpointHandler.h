#pragma once

#include <cstdint>

#include "base/ReferencedObject.h"
#include "base/UniStr.h"

class VorlixCore;

// What the core asks of a per-protocol endpoint handler (SIP, H.323, RTSP,
// EMU). The core creates, initialises and stops handlers only on its
// reporter thread; an object stopped by an "uninit" event is kept, and the
// next "init" event initialises the same object again.
//
// The protocol handlers derive from this; the operations they do not need
// keep the empty answers here.
class EndpointHandler : public ReferencedObject {
public:
    // Endpoint kinds (the bits of the configuration store's rate hand-over).
    enum Kind : int32_t { KIND_SIP = 1, KIND_H323 = 2, KIND_RTSP = 8, KIND_EMU = 16 };
    // Registration states of the telephony core: 2 and 4 count as status ok.
    enum Status : int32_t {
        STATUS_CREATED = 0,
        STATUS_REGISTERING = 1,
        STATUS_REGISTERED = 2,
        STATUS_UNREGISTERING = 3,
        STATUS_UNREGISTERED = 4,
    };

    EndpointHandler(VorlixCore* core, int32_t kind) : m_core(core), m_kind(kind) {}

    VorlixCore* getCore() const noexcept { return m_core; }
    int32_t getKind() const noexcept { return m_kind; }

    // Starts the endpoint and its registration; false when that failed.
    virtual bool init() = 0;
    // Stops the endpoint; always true.
    virtual bool uninit() = 0;
    virtual int32_t getStatus() const { return STATUS_CREATED; }
    // Limits of the running endpoint (bit/s); false without an endpoint.
    virtual bool setMaxRxBitrate(int32_t) { return false; }
    virtual bool setMaxTxBitrate(int32_t) { return false; }
    // Recovers a registration the PXS no longer knows.
    virtual void reRegister() {}
    // A SIP PUBLISH of an event package; false when this endpoint cannot.
    virtual bool sendPublish(const UniStr& /*destination*/, const UniStr& /*eventPackage*/,
                             const UniStr& /*contentType*/, const UniStr& /*body*/) {
        return false;
    }
    // The SIP handler's re-initialisation timer: after a random 50 to 5000
    // ms, or after the given time.
    virtual void startReinitTimer() {}
    virtual void startReinitTimerIn(int32_t) {}
    // Credentials the application gave for this handler's request; use is
    // false when the application refused to give any.
    virtual void setUSernameAndPassword(const UniStr&, const UniStr&, bool) {}

    // ---- Operator services (PXS token, video mail) ----
    // A new PXS token for the SIP manager, sent with every request from
    // now on; nothing for handlers without one.
    virtual void setPXSToken(const UniStr& /*token*/) {}
    // The running endpoint's own alias (SIP: the local alias, H.323: the
    // E.164 number); empty without an endpoint.
    virtual UniStr getLocalAlias() const { return UniStr(); }

protected:
    ~EndpointHandler() override = default;

private:
    VorlixCore* m_core;  // the owner
    int32_t m_kind;
};
