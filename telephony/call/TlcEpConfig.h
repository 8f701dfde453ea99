#pragma once

#include <cstdint>

#include "telephony/call/TlcText.h"

class AuthCertificate;

// The settings an endpoint is initialised with. The engine core fills one
// record and the endpoint keeps its own copy; after that only the two
// maximum call bitrates change. Texts hold at most 255 characters (the two
// address lists 1023); longer values are cut. Addresses are IPv4 in host
// byte order. Fields no reader uses are not carried.
//
// authPassword is a secret: never log it or put it in a text form.
struct TlcEpConfig {
    using Text = TlcText<255>;
    using LongText = TlcText<1023>;
    static constexpr int kMaxLocalAddresses = 64;

    TlcEpConfig() = default;
    TlcEpConfig(const TlcEpConfig&) = default;
    TlcEpConfig& operator=(const TlcEpConfig&) = default;
    virtual ~TlcEpConfig() = default;

    bool registrarEnabled = true;
    bool configured = true;
    Text registrarHost;
    int32_t registrarPort = 0;  // 0: the scheme's default
    Text sipDomain;
    bool outboundProxyEnabled = false;
    bool forceRouting = false;
    Text outboundProxyHost;
    int32_t outboundProxyPort = 0;
    Text localAddress;  // local identity "user@host"
    Text e164;          // the E.164 alias (H.323; empty for SIP)
    Text authUserName;
    Text authPassword;
    Text displayText;
    Text anonymousIdentity;
    LongText addressList1;  // ";"-separated
    LongText addressList2;
    int32_t maxBitrateTx = 384000;  // bit/s
    int32_t maxBitrateRx = 384000;
    int32_t maxCalls = 1;
    uint8_t diffServ = 0;
    uint32_t bindAddress = 0;  // 0: any
    int32_t sipPort = 0;       // 0: 5060 (TLS 5061)
    bool useUDP = true;
    bool useTCP = true;
    bool useTLS = true;
    uint32_t natAddress = 0;
    uint32_t localIpAddresses[kMaxLocalAddresses] = {};
    int32_t rtpPortMin = 4000;
    int32_t rtpPortMax = 65535;
    int32_t rtpWaitVideo = 200;  // ms
    int32_t rtpWaitAudio = 20;   // ms
    bool nackEnabled = true;
    int32_t rtpQueueTime = 200;                   // ms
    uint32_t rtpReaderControlAddress = 0x7F000001;  // 127.0.0.1
    int32_t callControlPortMin = 4000;
    int32_t callControlPortMax = 65535;
    Text productName;
    Text productVersion;
    int32_t callEstablishmentTimeout = 0;  // s; 0 or less: protocol default
    int32_t nonInviteTimeout = 0;          // s
    int32_t signalingKeepAlive = 0;        // s; 0: off
    int32_t mediaUdpTimeout = 0;           // s
    int32_t mediaKeepAliveInterval = 0;    // s
    bool sdpInInvite = true;
    bool rportEnabled = false;
    bool mediaAddressCheck = false;
    int32_t registrationMargin = 5;    // s before expiry
    int32_t tcpKeepAliveTime = 220000;  // ms
    bool tcpServerSocket = true;
    bool udpServerSocket = true;
    bool tlsServerSocket = true;
    bool registrarUseTls = false;
    bool outboundProxyUseTls = false;
    bool pxsMode = false;
    Text registrarRealm;
    bool registrarRealmWithAddress = false;
    int32_t securityFlags = 0x7E3;
    AuthCertificate* clientCertificate = nullptr;  // not owned
    AuthCertificate* clientKey = nullptr;          // not owned
};
