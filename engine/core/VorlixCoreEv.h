#pragma once

#include <cstdint>
#include <memory>

#include "base/events/EvEvent.h"
#include "base/strings/UniStr.h"

class EndpointHandler;

// Codes of the core's own events. Each runs on the core's reporter thread,
// in posting order (VorlixCore::onEvent).
enum VorlixCoreEventCode : int32_t {
    CORE_EV_INIT_ENDPOINT_SIP = 1,
    CORE_EV_INIT_ENDPOINT_H323 = 2,
    CORE_EV_INIT_ENDPOINT_RTSP = 3,
    CORE_EV_INIT_ENDPOINT_EMU = 4,
    CORE_EV_INIT_PATHKEELCLIENT = 5,
    CORE_EV_UNINIT_ENDPOINT_SIP = 6,
    CORE_EV_UNINIT_ENDPOINT_H323 = 7,
    CORE_EV_UNINIT_ENDPOINT_RTSP = 8,
    CORE_EV_UNINIT_ENDPOINT_EMU = 9,
    CORE_EV_UNINIT_PATHKEELCLIENT = 10,
    CORE_EV_PXS_RECOVER_REGISTRATION = 11,
    CORE_EV_NOTIFICATION_STOPPED = 12,
    CORE_EV_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY = 15,
    CORE_EV_SET_ENDPOINT_USERNAME_AND_PASSWORD = 16,
    CORE_EV_REINIT_ENDPOINT_SIP_IN_1000MS = 17,
};

// The one descriptor of every core event; it declares no fields.
class VorlixCoreEvDesc : public EvEventDescriptor {
public:
    static constexpr int32_t kId = 0x36c47852;
    int32_t getId() const override { return kId; }
    const char* getName() const override { return "VorlixCoreEvent"; }
    int getFieldCount() const override { return 0; }
    const char* getFieldName(int) const override { return nullptr; }
    const char* getFieldUnit(int) const override { return nullptr; }
    int getFieldType(int) const override { return 0; }
};

// One core event: its code and text, and for code 16 the endpoint handler
// that asked for credentials with the user name and password it gets. The
// password never reaches a log line.
class VorlixCoreEv : public EvEvent {
public:
    VorlixCoreEv(EvEventProducer* producer, EvEventDescriptor* descriptor, int32_t code, const UniStrAbstract& text);

    const void* getFieldData(int) override { return nullptr; }

    int32_t getCode() const noexcept { return m_code; }
    const UniStr& getParams() const noexcept { return m_params; }
    EndpointHandler* getEndpointHandler() const noexcept { return m_handler; }
    const UniStr& getUserName() const noexcept { return m_user; }
    const UniStr& getPassword() const noexcept { return m_password; }
    void setCredentials(EndpointHandler* handler, const UniStrAbstract& user, const UniStrAbstract& password);
    // Kept until the event goes, handled or dropped.
    void hold(std::shared_ptr<void> token) { m_hold = std::move(token); }

    // "init_endpoint_sip" ... as printed in the log; "?" for codes without
    // a name (13, 14, 17 and everything outside 1 to 16).
    static const char* getCodeName(int code);

private:
    int32_t m_code;
    UniStr m_params;
    EndpointHandler* m_handler = nullptr;  // not owned
    UniStr m_user;
    UniStr m_password;
    std::shared_ptr<void> m_hold;
};
