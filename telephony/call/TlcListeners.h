#pragma once

#include <cstdint>
#include <string>

#include "base/core/UniRef.h"

class CallApplicationParameters;
class CapSet;
class Capability;
class Packet;
class RtpSession;
class TlcCall;
class TlcAliasList;
class TlcChannel;
class TlcMedium;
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
    // A received PUBLISH of an event the SIP layer does not handle itself,
    // with the content type of its body; call may be null.
    virtual bool onInstantMessage(const std::string& source, const std::string& event,
                                  const std::string& contentType, const std::string& body, TlcCall* call);
};

// What a call reports to its controller, always on the call thread. Every
// operation has an empty default. The state callbacks (onDialTone ...
// onIdle) come with the call's state lock held, not its mutex: a listener
// may read the call and post to any call (answer, drop, ring ...) but must
// never wait for another thread that runs this call's state machine. The
// call holds a plain pointer and forgets it after onIdle.
class TlcCallListener {
public:
    virtual ~TlcCallListener() = default;

    // State changes, with the mode of the transition (TlcCall::StateMode).
    virtual void onDialTone(int /*mode*/) {}
    virtual void onProceeding(int /*mode*/) {}
    virtual void onRingback(int /*mode*/) {}
    virtual void onRinging(int /*mode*/) {}
    virtual void onConnected(int /*mode*/) {}
    virtual void onDisconnected(int /*mode*/, const std::string& /*verbose*/) {}
    virtual void onIdle(int /*mode*/) {}
    virtual void onOffering(int /*mode*/) {}
    virtual void onWaitAddressAck(int /*mode*/) {}
    virtual void onIncompleteAddress(int /*mode*/) {}
    // One of the call's media was created; attach its handler here.
    virtual void onMediumCreated(TlcMedium* /*medium*/) {}
    // What the medium would receive, asked while its own receive
    // capabilities are not set yet (an incoming offer is judged before the
    // proposals its media were given are applied); null when unknown.
    virtual UniRef<CapSet> getReceiveCapabilities(TlcMedium* medium);
    // A media session change has been announced to the media.
    virtual void onMediaSessionChanged() {}
    // The call-level negotiation closed (1 call hold, 2 receive bitrate,
    // 4 presentation token).
    virtual void onProposalRejected(int /*rejected*/, int /*retriable*/) {}
    // The outermost media session change began / ended (before the media
    // are told).
    virtual void onMediaSessionChangeStarted() {}
    virtual void onMediaSessionChangeCompleted() {}
    virtual void onPresentationTokenStatusChanged(bool /*owned*/) {}
    // Input received out of band (tones).
    virtual void onUserInput(const std::string& /*text*/) {}
    // Display string and user-to-user information of an incoming call.
    virtual void onRemotePartyInfo(const std::string& /*display*/, const std::string& /*userToUser*/) {}
    // The remote side answered with a redirection: the target the call had
    // asked for, every other offered target, the first target's URI text
    // and a parameter text ("stack=sip").
    virtual void onRedirectRequested(const TlcAliasList& /*requested*/, const TlcAliasList& /*targets*/,
                                     const std::string& /*firstUri*/, const std::string& /*params*/) {}
    // Progress of a transfer this call asked for; other is the call that
    // carries it out. May come on the other call's thread.
    virtual void onTransferStatusChanged(TlcCall* /*other*/, int /*status*/, const std::string& /*verbose*/) {}
    // Progress of a transfer the remote side asked this call to perform.
    virtual void onRemoteTransferStatusChanged(int /*status*/, const std::string& /*verbose*/) {}
    virtual void onRemotePresentationTokenRequest(int /*symmetryBreaking*/) {}
    virtual void onPresentationTokenResponse(bool /*granted*/) {}
    virtual void onRemotePresentationTokenRelease() {}
    virtual void onRemotePresentationTokenOwner() {}
    // About once a second while the call is active.
    virtual void onMonitorTick() {}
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
