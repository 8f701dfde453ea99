#include "jsonapi/CommandTableJSON.h"

#include "base/JSON.h"
#include "base/JSONText.h"
#include "base/UniThread.h"
#include "jsonapi/TableHandlerJSON.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace {

using C = DispatcherCommandJSON;

constexpr C kCommands[] = {
    {"makeCall", C::HANDLER, nullptr},
    {"dropCall", C::HANDLER, nullptr},
    {"sendFECC", C::HANDLER, nullptr},
    {"setCameraPrivacyMode", C::HANDLER, nullptr},
    {"setMicMuted", C::HANDLER, nullptr},
    {"setSpeakerMuted", C::HANDLER, nullptr},
    {"setCallOnHold", C::HANDLER, nullptr},
    {"getSoftphoneInfo", C::HANDLER, nullptr},
    {"getCallInfo", C::HANDLER, nullptr},
    {"enableMicSignalPowerNotification", C::HANDLER, nullptr},
    {"sendDTMF", C::HANDLER, nullptr},
    {"getCoreSettings", C::HANDLER, nullptr},
    {"setCoreSettings", C::HANDLER, nullptr},
    {"getApplicationSettings", C::HANDLER, nullptr},
    {"setApplicationSettings", C::HANDLER, nullptr},
    {"performAuthentication", C::HANDLER, nullptr},
    {"getAppInfo", C::HANDLER, nullptr},
    {"getRemotePartyInfo", C::HANDLER, nullptr},
    {"syncContacts", C::CONTACTS, nullptr},
    {"syncHistory", C::HISTORY, nullptr},
    {"getContacts", C::CONTACTS, nullptr},
    {"searchServerContacts", C::CONTACTS, nullptr},
    {"getContact", C::CONTACTS, nullptr},
    {"getContactByUri", C::CONTACTS, nullptr},
    {"saveContact", C::CONTACTS, nullptr},
    {"deleteContact", C::CONTACTS, nullptr},
    {"searchContacts", C::CONTACTS, nullptr},
    {"getHistory", C::HISTORY, nullptr},
    {"getHistoryEntry", C::HISTORY, nullptr},
    {"deleteHistoryEntry", C::HISTORY, nullptr},
    {"searchHistory", C::HISTORY, nullptr},
    {"deleteHistory", C::HISTORY, nullptr},
    {"syncRecordedCalls", C::RECORDED_CALLS, nullptr},
    {"getRecordedCalls", C::RECORDED_CALLS, nullptr},
    {"getRecordedCall", C::RECORDED_CALLS, nullptr},
    {"saveRecordedCall", C::RECORDED_CALLS, nullptr},
    {"deleteRecordedCall", C::RECORDED_CALLS, nullptr},
    {"getVideoCaptureDevices", C::HANDLER, nullptr},
    {"getAudioCaptureDevices", C::HANDLER, nullptr},
    {"getAudioPlaybackDevices", C::HANDLER, nullptr},
    {"getNotificationDevices", C::HANDLER, nullptr},
    {"getVideoCaptureDeviceFormats", C::HANDLER, nullptr},
    {"getFlasherDevices", C::HANDLER, nullptr},
    {"startNotificationPlayback", C::HANDLER, nullptr},
    {"stopNotificationPlayback", C::HANDLER, nullptr},
    {"setSpeakerLevel", C::HANDLER, nullptr},
    {"setAudioNotificationPlaybackDeviceLevel", C::HANDLER, nullptr},
    {"setMicLevel", C::HANDLER, nullptr},
    {"getSpeakerLevel", C::HANDLER, nullptr},
    {"getAudioNotificationPlaybackDeviceLevel", C::HANDLER, nullptr},
    {"getMicLevel", C::HANDLER, nullptr},
    {"sendInstantMsg", C::HANDLER, nullptr},
    {"sendPublish", C::HANDLER, nullptr},
    {"getPresEntries", C::HANDLER, nullptr},
    {"startPresentation", C::HANDLER, nullptr},
    {"stopPresentation", C::HANDLER, nullptr},
    {"showVideoComposer", C::HANDLER, nullptr},
    {"getVideoComposerLayoutsForState", C::NO_EFFECT, nullptr},
    {"getVideoComposerCurrentState", C::NO_EFFECT, nullptr},
    {"setVideoComposerLayout", C::NO_EFFECT, nullptr},
    {"getVideoComposerCurrentLayout", C::NO_EFFECT, nullptr},
    {"openVideoCaptureDriverSettings", C::DRIVER_SETTINGS, nullptr},
    {"startRecordingCall", C::HANDLER, nullptr},
    {"stopRecordingCall", C::HANDLER, nullptr},
    {"startPlaybackRecordedCall", C::HANDLER, nullptr},
    {"stopPlaybackRecordedCall", C::HANDLER, nullptr},
    {"startTranscodingRecordedCall", C::HANDLER, nullptr},
    {"stopTranscodingRecordedCall", C::HANDLER, nullptr},
    {"processDebugString", C::HANDLER, nullptr},
    {"registerEndpoint", C::HANDLER, nullptr},
    {"setAppGuiPosition", C::HANDLER, nullptr},
    {"setUserSettings", C::HANDLER, nullptr},
    {"setCoreTranslations", C::HANDLER, nullptr},
    {"getCoreTranslations", C::HANDLER, nullptr},
    {"performUpdate", C::HANDLER, nullptr},
    {"stopUpdate", C::HANDLER, nullptr},
    {"skipUpdate", C::HANDLER, nullptr},
    {"notifyIdle", C::HANDLER, nullptr},
    {"setPublishBlocked", C::HANDLER, nullptr},
    {"quit", C::HANDLER, nullptr},
    {"__x_vorlix_se264p", C::HANDLER, nullptr},
    {"__x_vorlix_ge264p", C::HANDLER, nullptr},
    {"setUIInteractionEnabled", C::HANDLER, nullptr},
};

bool forward(VorlixCoreJSON& fe, TableHandlerJSON::Kind kind, int appID, int seqN, bool broadcast,
             const UniStr& command, const JSON_object& params, JSON_object& result, const UniStr& appData) {
    TableHandlerJSON* handler = fe.getTableHandler(kind);
    if (!handler) {
        // Lists exist once the engine has started.
        result.set("error", "UNINITIALIZED");
        return true;
    }
    return handler->handleCommand(command, appID, seqN, broadcast, params, result, appData);
}

}  // namespace

bool sameCommandName(std::string_view a, std::string_view b) noexcept { return jsontext::equalsIgnoreCase(a, b); }

std::span<const DispatcherCommandJSON> getDispatcherCommands() { return kCommands; }

int findDispatcherCommand(std::string_view name) {
    for (size_t i = 0; i < std::size(kCommands); ++i)
        if (sameCommandName(name, kCommands[i].name)) return static_cast<int>(i);
    return -1;
}

bool dispatchCommandJSON(VorlixCoreJSON& fe, int appID, int seqN, bool broadcast, const UniStr& command,
                         const JSON_object& params, JSON_object& result, const UniStr& appData) {
    // A quitting front end drops every command without a word.
    if (fe.isQuitting() || fe.isQuitDone()) return true;
    const int i = findDispatcherCommand(command.view());
    if (i < 0) return false;
    const DispatcherCommandJSON& c = kCommands[i];
    switch (c.route) {
        case C::HANDLER:
            if (!c.handler) return false;
            c.handler(fe, params, result);
            return true;
        case C::CONTACTS:
            return forward(fe, TableHandlerJSON::CONTACTS, appID, seqN, broadcast, command, params, result, appData);
        case C::HISTORY:
            return forward(fe, TableHandlerJSON::HISTORY, appID, seqN, broadcast, command, params, result, appData);
        case C::RECORDED_CALLS:
            return forward(fe, TableHandlerJSON::RECORDED_CALLS, appID, seqN, broadcast, command, params, result,
                           appData);
        case C::NO_EFFECT: return true;
        case C::DRIVER_SETTINGS:
            // Starting a running job does nothing: a second request while
            // the dialogue is up is ignored.
            if (UniThread* t = fe.getDriverSettingsThread()) t->start();
            return true;
    }
    return false;
}
