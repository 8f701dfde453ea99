#pragma once

class JSON_object;
class VorlixCoreJSON;
class VorlixCoreJSONListener;

// The commands of the engine's own video window and of presentations:
// showing and hiding the main composer (with the listener that follows
// the call's presentation stream while it is shown), the shareable
// entries, starting a presentation as H.239 or as video sharing, stopping
// it, and the switch of the engine's user-interface interaction. None of
// them answers on success; a presentation that can start in no mode is
// reported by an event.
namespace PresentationCommandsJSON {

// Makes the listener of the shown video window: a new reference, or null.
// The platform layer installs it (this library cannot see the platform's
// classes); without one the window is shown with no listener.
using VideoViewListenerFactory = VorlixCoreJSONListener* (*)();
void setVideoViewListenerFactory(VideoViewListenerFactory factory);

void showVideoComposer(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void getPresEntries(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void startPresentation(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void stopPresentation(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);
void setUIInteractionEnabled(VorlixCoreJSON& frontEnd, const JSON_object& params, JSON_object& result);

}  // namespace PresentationCommandsJSON
