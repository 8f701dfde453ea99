/*
 * Defines the core's event object, which carries a numeric code and a text parameter given at
 * construction, and optionally an endpoint handler with a user name and password attached
 * afterwards by setCredentials. getCodeName turns the core's event codes into lower-case names for
 * display.
 */
#include "engine/core/VorlixCoreEv.h"

VorlixCoreEv::VorlixCoreEv(EvEventProducer* producer, EvEventDescriptor* descriptor, int32_t code,
                           const UniStrAbstract& text)
    : EvEvent(producer, descriptor), m_code(code), m_params(text) {}

// The handler pointer is stored as given. The user name and password are copied into the event.
void VorlixCoreEv::setCredentials(EndpointHandler* handler, const UniStrAbstract& user,
                                  const UniStrAbstract& password) {
    m_handler = handler;
    m_user = UniStr(user);
    m_password = UniStr(password);
}

// Returns "?" for any code that is not listed.
const char* VorlixCoreEv::getCodeName(int code) {
    switch (code) {
        case CORE_EV_INIT_ENDPOINT_SIP: return "init_endpoint_sip";
        case CORE_EV_INIT_ENDPOINT_H323: return "init_endpoint_h323";
        case CORE_EV_INIT_ENDPOINT_RTSP: return "init_endpoint_rtsp";
        case CORE_EV_INIT_ENDPOINT_EMU: return "init_endpoint_emu";
        case CORE_EV_INIT_PATHKEELCLIENT: return "init_pathkeelclient";
        case CORE_EV_UNINIT_ENDPOINT_SIP: return "uninit_endpoint_sip";
        case CORE_EV_UNINIT_ENDPOINT_H323: return "uninit_endpoint_h323";
        case CORE_EV_UNINIT_ENDPOINT_RTSP: return "uninit_endpoint_rtsp";
        case CORE_EV_UNINIT_ENDPOINT_EMU: return "uninit_endpoint_emu";
        case CORE_EV_UNINIT_PATHKEELCLIENT: return "uninit_pathkeelclient";
        case CORE_EV_PXS_RECOVER_REGISTRATION: return "pxs_recover_registration";
        case CORE_EV_NOTIFICATION_STOPPED: return "notification_stopped";
        case CORE_EV_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY: return "init_endpoint_sip_after_random_delay";
        case CORE_EV_SET_ENDPOINT_USERNAME_AND_PASSWORD: return "set_endpoint_username_and_password";
        case CORE_EV_REINIT_ENDPOINT_SIP_IN_1000MS: return "reinit_endpoint_sip_in_1000ms";
        default: return "?";
    }
}
