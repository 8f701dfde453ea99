#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/system/UniIPAndPort.h"
#include "base/core/UniRef.h"

// Command ids of the endpoint queue (0..21), of the call queue (22..64) and
// of the protocol layers (65..81). One table names them all.
enum TlcCommandId : int32_t {
    TlcEndpoint_makeCall = 0,
    TlcEndpoint_gkRegister = 1,
    TlcEndpoint_gkUnregister = 2,
    TlcEndpoint_changeRegStatus = 3,
    TlcEndpoint_changeLocalPresenceStatus = 4,
    TlcEndpoint_sendPublish = 5,
    TlcEndpoint_sendPresenceNotification = 6,
    TlcEndpoint_disposeCall = 7,
    TlcEndpoint_checkSubscriptions = 8,
    TlcEndpoint_subscribe = 9,
    TlcEndpoint_unsubscribe = 10,
    TlcEndpoint_unregisterFromGatekeeper = 11,
    TlcEndpointH323_onReceiveSignalPDU = 12,
    TlcEndpointSIP_onNewSIPMessage = 13,
    TlcEndpointSIP_onTransactionTimerExpired = 14,
    TlcGatekeeper_remoteEndpointCreated = 15,
    TlcGatekeeper_remoteEndpointRegistrationRequest = 16,
    TlcGatekeeper_remoteEndpointUnregistrationRequest = 17,
    TlcGatekeeper_remoteEndpointRegistrationExpired = 18,
    TlcGatekeeper_sendRegistrationResponse = 19,
    TlcGatekeeper_unregisterRemoteEndpoint = 20,
    TlcGatekeeper_registrationRequestTimeout = 21,
    TlcChannel_Close = 22,
    TlcChannel_HandleStateChanged = 23,
    TlcChannel_requestChangeBitrate = 24,
    TlcChannel_requestFastUpdate = 25,
    TlcChannel_requestFastUpdateGOB = 26,
    TlcChannel_requestFastUpdateMB = 27,
    TlcInChannel_Answer = 28,
    TlcInChannel_AnswerT120 = 29,
    TlcOutChannel_Open = 30,
    TlcMedium_CreateChannelIn = 31,
    TlcMedium_CreateChannelOut = 32,
    TlcMedium_requestChangeBitrate = 33,
    TlcMedium_requestFastUpdate = 34,
    TlcMedium_onRequestChangeBitrateRTCP = 35,
    TlcMedium_onRequestFastUpdateRTCP = 36,
    TlcMedium_onRemoteFecModeChanged = 37,
    TlcMedium_onRequestFecStart = 38,
    TlcMedium_onRequestFecStop = 39,
    TlcMedium_setOutputCapability = 40,
    TlcMedium_onCryptoSuiteChanged = 41,
    TlcMedium_proposeNegotiableState = 42,
    TlcCall_proposeNegotiableState = 43,
    TlcCall_negotiateProposed = 44,
    TlcCall_checkNegotiationCompleteForAllMedia = 45,
    TlcCall_monitorTimer = 46,
    TlcCall_Start = 47,
    TlcCall_Answer = 48,
    TlcCall_Drop = 49,
    TlcCall_Redirect = 50,
    TlcCall_Transfer = 51,
    TlcCall_CreateMedium = 52,
    TlcCall_SetSignalingKeepaliveIntervalMs = 53,
    TlcCall_SendKeepAliveSignaling = 54,
    TlcCall_SendCapabiities = 55,
    TlcCall_SendZEZARequest = 56,
    TlcCall_SendPublish = 57,
    TlcCall_SendUserInput = 58,
    TlcCall_StartDirectMediaPathProcedure = 59,
    TlcCall_Ring = 60,
    TlcCall_SetRemoteOnHold = 61,
    TlcCall_HandleStateChanged = 62,
    TlcCall_sendPresentationTokenResponse = 63,
    TlcCall_sendRemotePresentationTokenOwnershipMessage = 64,
    H323_OnReceiveSignalSetup = 65,
    H323_HandleReceiveSignalPDU = 66,
    H323_HandleSignalPDU = 67,
    H323_OnH245Request = 68,
    H323_HandleControlData = 70,
    H323_HandleGkPDU = 71,
    H323_HandleGkServerPDU = 72,
    H323_StartControlNegotiations = 73,
    TlcCallOH323_onRasRequest = 74,
    TlcCallOH323_onRasResponse = 75,
    SIP_onNewSIPMessage = 76,
    SIP_onNewSIPInvite = 77,
    SIP_handleSIPTransactionTimer = 78,
    SIP_handleSIPDialogTimer = 79,
    SIP_handleSend183WithSDP = 80,
    SIP_handleEmuIncomingH239Message = 81,
    TlcCommandId_Last = 81,
};

// The name of a command id for log lines; "unknown" outside 0..81 (and for
// 69, which the table itself names so).
const char* TlcCommandName(int id);

// One queued command of the endpoint queue or of a call queue. Whoever posts
// it hands over the record and one reference per argument; the consumer
// drops them after handling (UniRef and std::any let go on destruction).
// A command uses only the slots it needs.
struct TlcMethodContext {
    TlcMethodContext() = default;
    explicit TlcMethodContext(int32_t commandId) : id(commandId) {}

    int32_t id = 0;
    // Further arguments by position: references (UniRef<T>), texts
    // (std::string), numbers, text arrays (std::vector<std::string>) and
    // records the protocol layers define.
    std::vector<std::any> args;
    // The object argument (a call, channel, medium, client ...) and a second
    // one where a command needs two.
    UniRef<ReferencedObject> object;
    UniRef<ReferencedObject> object2;
    std::string text;
    UniIPAndPort address;
    bool hasAddress = false;
    // ints[0] is the int argument of the endpoint commands.
    int32_t ints[4] = {0, 0, 0, 0};
    // Stamped by the post operation on the monotonic millisecond clock.
    uint32_t enqueueTime = 0;

    // The argument at index as T, or null when it is missing or of another
    // type.
    template <class T>
    const T* arg(size_t index) const {
        return index < args.size() ? std::any_cast<T>(&args[index]) : nullptr;
    }
    // The object argument as T (the poster knows its type), or null.
    template <class T>
    T* objectAs() const {
        return dynamic_cast<T*>(object.get());
    }
};

using TlcMethodContextPtr = std::unique_ptr<TlcMethodContext>;
