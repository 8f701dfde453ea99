#pragma once

#include <cstdint>
#include <string>

class CallApplicationParameters;
class CapSet;
class Capability;
class Packet;
class RtpSession;
class TlcCall;
class TlcChannel;
class TlcRegClient;
class TlcSubscription;

// What the endpoint reports to the engine core. Every operation but
// onNewCall has a default, so a handler overrides only what it needs. The
// endpoint holds a plain pointer: the listener must outlive its
// registration. Called on the endpoint threads and the SIP layer's threads;
// an implementation that blocks delays the endpoint.
class TlcEndpointListener {
public:
    virtual ~TlcEndpointListener() = default;

    // A local registration client's status changed; server may be null.
    virtual int onChangeRegStatus(TlcRegClient* client, int status, const char* server, const char* reason);
    // A new call is about to start on the endpoint thread; false refuses it.
    virtual bool onNewCall(TlcCall* call, CallApplicationParameters* params) = 0;
    // The endpoint created a subscription; false discards it. By default a
    // notifier of "presence" reports itself online at once.
    virtual bool onIncomingSubscription(TlcSubscription* subscription);
    // A subscriber subscription changed state or received a presence status.
    virtual void onSubscriptionChanged(TlcSubscription* subscription);
    // Credentials for a challenge of realm; user and password come in with
    // the configured values and may be changed, domain is out only. Runs on
    // the SIP authentication thread and may block. False: none given.
    virtual bool onCredentialsRequest(const std::string& realm, std::string& user, std::string& password,
                                      std::string& domain, bool retry);
    // Whether credentials given earlier for realm were accepted.
    virtual int onCredentialsResult(const std::string& realm, bool success);
    // The registrar redirected the registration.
    virtual void onRegistrationRedirect(const std::string& host, int port);
    // A received PUBLISH of an event the SIP layer does not handle itself;
    // call may be null.
    virtual bool onInstantMessage(const std::string& source, const std::string& event, const std::string& body,
                                  TlcCall* call);
};

// What a medium reports to its handler. All defaults do nothing. Called
// from the call thread, the RTP workers and timer threads, always under
// the medium's listener mutex: do not call back into the medium's listener
// registration from here.
class TlcMediumListener {
public:
    virtual ~TlcMediumListener() = default;

    virtual void onStateChanged(int /*state*/) {}
    virtual void onDirectionChanged(uint32_t /*direction*/) {}
    // mask of negotiable elements: 1 input set, 2 direction, 4 output capability
    virtual void onMediaSessionChanged(int /*mask*/) {}
    // Both 0 when everything was accepted.
    virtual void onProposalRejected(int /*rejected*/, int /*retriable*/) {}
    // which: 1 RX, 2 TX, 3 both
    virtual void onCryptoSuiteChanged(uint32_t /*suite*/, int /*keyExchange*/, int /*which*/) {}
    virtual void onInputCapSetChanged(CapSet* /*set*/) {}
    virtual void onOutputCapSetChanged(CapSet* /*set*/) {}
    virtual void onOutputCapabilityChanged(Capability* /*capability*/) {}
    virtual void onRtpPacket(RtpSession* /*session*/, Packet* /*packet*/, uint32_t /*timeMs*/) {}
    virtual void onRtcpPacket(RtpSession* /*session*/, Packet* /*packet*/, uint32_t /*timeMs*/) {}
    virtual void onInChannelCreated(TlcChannel* /*channel*/) {}
    virtual void onOutChannelCreated(TlcChannel* /*channel*/) {}
    virtual void onFastUpdateRequest() {}
    virtual void onVideoFormatRequest(int /*seq*/, int /*payloadType*/, int /*width*/, int /*height*/,
                                      int /*frameRate*/, int /*bitrate*/) {}
    virtual void onVideoFormatEvent(int /*a*/, int /*b*/, int /*c*/) {}
    virtual void onMaxBitrateInChanged(int /*bps*/) {}
    virtual void onMaxBitrateOutChanged(int /*bps*/) {}
    virtual void onFecModeChanged(int /*mode*/) {}
    virtual void onFecStart(int /*mode*/, int /*a*/, int /*b*/, int /*c*/) {}
    virtual void onFecStop() {}
    // 1 behind a NAT, 0 not, -1 unknown
    virtual void onRemoteBehindNat(int /*behind*/) {}
};
