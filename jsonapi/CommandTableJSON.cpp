/*
 * Holds the JSON command table and routes each incoming command to its handler. kCommands fixes
 * the names, their matching order and their route; kAreaHandlers supplies the functions, and
 * commands() joins the two by name once. Lookups ignore case and return an index that is valid in
 * both kCommands and the joined table, since both keep the same order. List commands are forwarded
 * to the contacts, history or recorded-calls table handler, which may answer later, while HANDLER
 * commands answer at once through a function call.
 */
#include "jsonapi/CommandTableJSON.h"

#include <array>

#include "base/json/JSON.h"
#include "base/json/JSONText.h"
#include "base/threads/UniThread.h"
#include "jsonapi/CallCommandsJSON.h"
#include "jsonapi/ControlCommandsJSON.h"
#include "jsonapi/CoreSettingsCommandsJSON.h"
#include "jsonapi/InfoCommandsJSON.h"
#include "jsonapi/MediaCommandsJSON.h"
#include "jsonapi/MessagingCommandsJSON.h"
#include "jsonapi/PresentationCommandsJSON.h"
#include "jsonapi/RecordingCommandsJSON.h"
#include "jsonapi/StartupCommandsJSON.h"
#include "jsonapi/TableHandlerJSON.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace {

using C = DispatcherCommandJSON;

// Order matters: findDispatcherCommand returns the first case-insensitive match, and indices into
// this array are also used on commands().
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

// The handlers, one block per area, joined to the entries of the same
// name so that the matching order above stays in one place.
struct AreaHandler {
    // The exact name of a kCommands entry; the join compares case-sensitively, so a spelling that
    // differs in case is never joined.
    const char* name;
    C::Handler handler;
};

// A name missing here leaves its HANDLER entry with a null handler, which dispatchCommandJSON
// answers as an unknown command.
constexpr AreaHandler kAreaHandlers[] = {
    // ---- call commands
    {"makeCall", &CallCommandsJSON::makeCall},
    {"dropCall", &CallCommandsJSON::dropCall},
    {"sendFECC", &CallCommandsJSON::sendFECC},
    {"setCallOnHold", &CallCommandsJSON::setCallOnHold},
    {"getCallInfo", &CallCommandsJSON::getCallInfo},
    {"sendDTMF", &CallCommandsJSON::sendDTMF},
    {"getRemotePartyInfo", &CallCommandsJSON::getRemotePartyInfo},
    {"processDebugString", &CallCommandsJSON::processDebugString},
    // ---- media and device commands
    {"setCameraPrivacyMode", &MediaCommandsJSON::setCameraPrivacyMode},
    {"setMicMuted", &MediaCommandsJSON::setMicMuted},
    {"setSpeakerMuted", &MediaCommandsJSON::setSpeakerMuted},
    {"getSoftphoneInfo", &MediaCommandsJSON::getSoftphoneInfo},
    {"enableMicSignalPowerNotification", &MediaCommandsJSON::enableMicSignalPowerNotification},
    {"getVideoCaptureDevices", &MediaCommandsJSON::getVideoCaptureDevices},
    {"getAudioCaptureDevices", &MediaCommandsJSON::getAudioCaptureDevices},
    {"getAudioPlaybackDevices", &MediaCommandsJSON::getAudioPlaybackDevices},
    {"getNotificationDevices", &MediaCommandsJSON::getNotificationDevices},
    {"getVideoCaptureDeviceFormats", &MediaCommandsJSON::getVideoCaptureDeviceFormats},
    {"getFlasherDevices", &MediaCommandsJSON::getFlasherDevices},
    {"startNotificationPlayback", &MediaCommandsJSON::startNotificationPlayback},
    {"stopNotificationPlayback", &MediaCommandsJSON::stopNotificationPlayback},
    {"setSpeakerLevel", &MediaCommandsJSON::setSpeakerLevel},
    {"setAudioNotificationPlaybackDeviceLevel", &MediaCommandsJSON::setAudioNotificationPlaybackDeviceLevel},
    {"setMicLevel", &MediaCommandsJSON::setMicLevel},
    {"getSpeakerLevel", &MediaCommandsJSON::getSpeakerLevel},
    {"getAudioNotificationPlaybackDeviceLevel", &MediaCommandsJSON::getAudioNotificationPlaybackDeviceLevel},
    {"getMicLevel", &MediaCommandsJSON::getMicLevel},
    // ---- start-up, authentication and application-settings commands
    {"setUserSettings", &StartupCommandsJSON::setUserSettings},
    {"performAuthentication", &StartupCommandsJSON::performAuthentication},
    {"registerEndpoint", &StartupCommandsJSON::registerEndpoint},
    {"getAppInfo", &StartupCommandsJSON::getAppInfo},
    {"getApplicationSettings", &StartupCommandsJSON::getApplicationSettings},
    {"setApplicationSettings", &StartupCommandsJSON::setApplicationSettings},
    // ---- core settings commands
    {"getCoreSettings", &CoreSettingsCommandsJSON::getCoreSettings},
    {"setCoreSettings", &CoreSettingsCommandsJSON::setCoreSettings},
    // ---- recording, playback and transcoding commands
    {"startRecordingCall", &RecordingCommandsJSON::startRecordingCall},
    {"stopRecordingCall", &RecordingCommandsJSON::stopRecordingCall},
    {"startPlaybackRecordedCall", &RecordingCommandsJSON::startPlaybackRecordedCall},
    {"stopPlaybackRecordedCall", &RecordingCommandsJSON::stopPlaybackRecordedCall},
    {"startTranscodingRecordedCall", &RecordingCommandsJSON::startTranscodingRecordedCall},
    {"stopTranscodingRecordedCall", &RecordingCommandsJSON::stopTranscodingRecordedCall},
    // ---- update, messaging and control commands
    {"performUpdate", &InfoCommandsJSON::performUpdate},
    {"stopUpdate", &InfoCommandsJSON::stopUpdate},
    {"skipUpdate", &InfoCommandsJSON::skipUpdate},
    {"sendInstantMsg", &MessagingCommandsJSON::sendInstantMsg},
    {"sendPublish", &MessagingCommandsJSON::sendPublish},
    {"notifyIdle", &MessagingCommandsJSON::notifyIdle},
    {"setPublishBlocked", &MessagingCommandsJSON::setPublishBlocked},
    {"setCoreTranslations", &ControlCommandsJSON::setCoreTranslations},
    {"getCoreTranslations", &ControlCommandsJSON::getCoreTranslations},
    {"setAppGuiPosition", &ControlCommandsJSON::setAppGuiPosition},
    {"quit", &ControlCommandsJSON::quit},
    {"__x_vorlix_se264p", &ControlCommandsJSON::setEncoderParameters},
    {"__x_vorlix_ge264p", &ControlCommandsJSON::getEncoderParameters},
    // ---- video composer and presentation commands
    {"getPresEntries", &PresentationCommandsJSON::getPresEntries},
    {"startPresentation", &PresentationCommandsJSON::startPresentation},
    {"stopPresentation", &PresentationCommandsJSON::stopPresentation},
    {"showVideoComposer", &PresentationCommandsJSON::showVideoComposer},
    {"setUIInteractionEnabled", &PresentationCommandsJSON::setUIInteractionEnabled},
};

using CommandArray = std::array<C, std::size(kCommands)>;

// Built on first use and kept for the life of the process; function-local static initialisation
// runs only once, even with several callers on different threads.
const CommandArray& commands() {
    static const CommandArray table = [] {
        CommandArray t;
        for (size_t i = 0; i < t.size(); ++i) {
            // Each entry is copied with its null handler, then every area block is scanned for the
            // same name; if a name were listed twice, the last match would win.
            t[i] = kCommands[i];
            for (const AreaHandler& a : kAreaHandlers)
                if (std::string_view(a.name) == t[i].name) t[i].handler = a.handler;
        }
        return t;
    }();
    return table;
}

bool forward(VorlixCoreJSON& fe, TableHandlerJSON::Kind kind, int appID, int seqN, bool broadcast,
             const UniStr& command, const JSON_object& params, JSON_object& result, const UniStr& appData) {
    // No handler of that kind means the lists have not been made yet; the command still counts as
    // handled and is answered with an error.
    TableHandlerJSON* handler = fe.getTableHandler(kind);
    if (!handler) {
        // Lists exist once the engine has started.
        result.set("error", "UNINITIALIZED");
        return true;
    }
    // The table handler's verdict is returned, so a name it does not serve comes back as false.
    return handler->handleCommand(command, appID, seqN, broadcast, params, result, appData);
}

}  // namespace

// Shared by the dispatcher and the table handlers so that every name comparison ignores case the
// same way.
bool sameCommandName(std::string_view a, std::string_view b) noexcept { return jsontext::equalsIgnoreCase(a, b); }

std::span<const DispatcherCommandJSON> getDispatcherCommands() { return commands(); }

// A linear scan that returns -1 when the name matches no entry.
int findDispatcherCommand(std::string_view name) {
    for (size_t i = 0; i < std::size(kCommands); ++i)
        if (sameCommandName(name, kCommands[i].name)) return static_cast<int>(i);
    return -1;
}

bool dispatchCommandJSON(VorlixCoreJSON& fe, int appID, int seqN, bool broadcast, const UniStr& command,
                         const JSON_object& params, JSON_object& result, const UniStr& appData) {
    // A quitting front end drops every command without a word.
    if (fe.isQuitting() || fe.isQuitDone()) return true;
    // The index comes from kCommands but is used on the joined table; both keep one order and
    // size.
    const int i = findDispatcherCommand(command.view());
    if (i < 0) return false;
    const DispatcherCommandJSON& c = commands()[i];
    switch (c.route) {
        case C::HANDLER:
            // An entry whose handler was not joined is reported as unhandled rather than called.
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
        // Accepted and answered with an empty result.
        case C::NO_EFFECT: return true;
        case C::DRIVER_SETTINGS:
            // Starting a running job does nothing: a second request while
            // the dialogue is up is ignored.
            if (UniThread* t = fe.getDriverSettingsThread()) t->start();
            return true;
    }
    // Reached only for a route value outside the cases above.
    return false;
}
