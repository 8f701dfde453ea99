// Presentation and video sharing of the application object, and the call
// events that end or switch a sharing.
#include "base/logging/UniLogger.h"
#include "engine/core/EngineEvents.h"
#include "engine/calls/LineController.h"
#include "engine/calls/LinesManager.h"
#include "engine/media/MediaManager.h"
#include "engine/core/VorlixApplication.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/core/VorlixCore.h"

namespace {
// Bit of the channel states: the send channel is open.
constexpr int kOutChannelOpen = 2;
}  // namespace

// Gives the name of a share type for the log lines below. Any value other than the three known
// types yields "?".
const char* VorlixApplication::getShareTypeName(int type) {
    switch (type) {
    case SHARE_TYPE_NONE: return "NONE";
    case SHARE_TYPE_VIDEOSHARE: return "VIDEOSHARE";
    case SHARE_TYPE_H239: return "H239";
    default: return "?";
    }
}

// Returns null when there is no core, no lines manager, or no controller for the line. Every
// per-line method below checks the result before using it.
UniRef<LineController> VorlixApplication::getLine(int line) {
    LinesManager* lines = m_core ? m_core->getLinesManager() : nullptr;
    return lines ? lines->getLineController(line) : nullptr;
}

// Returns false when there is no media manager, or when the line's sharing state afterwards
// differs from the one asked for. The capture format and the event change only on a real
// transition. Example: was=false, enable=true, and the line now shares, so it logs, calls
// setVideoEncoderCaptureFormat(line, false) and, if notify is set, sends
// CALL_EVENT_VIDEOSHARING_TX. Asking for the state the line is already in returns true with no
// event.
bool VorlixApplication::setStandardVideoSharing(int line, bool enable, bool notify) {
    MediaManager* media = m_core->getMediaManager();
    const bool was = media && media->isVideoSharing(line);
    // The media manager reports no result: the switch held when the line
    // now shares as asked.
    if (media) media->setVideoSharing(line, enable);
    const bool ok = media && media->isVideoSharing(line) == enable;
    if (!ok) {
        m_logger->error("Failed to %s standard video sharing on line %d", enable ? "enable" : "disable", line);
        return false;
    }
    m_logger->info("%s standard video sharing on line %d (was %s).", enable ? "Enabled" : "Disabled", line,
                   was ? "Enabled" : "Disabled");
    if (was != enable) {
        m_core->setVideoEncoderCaptureFormat(line, !enable);
        if (notify)
            m_core->notifyCallEvent(line, enable ? CALL_EVENT_VIDEOSHARING_TX : CALL_EVENT_VIDEOSHARING_TX_END, 0);
    }
    return true;
}

// Picks the share type a line ends in and opens or closes the channels to match. Asking for a type
// the call cannot carry stores SHARE_TYPE_NONE and returns false, but still stops whatever was
// shared.
bool VorlixApplication::setApplicationShareType(int line, int type, bool active) {
    UniRef<LineController> lc = getLine(line);
    if (!lc) {
        m_logger->error("Could not set application share type because line %d does not exist", line);
        return false;
    }
    // H.239 counts as open only when the out-state has the send-channel bit and presentation is
    // allowed. For example, a state of 3 has bit 2 set.
    const bool h239Open = (m_core->getH239OutState(line) & kOutChannelOpen) && m_core->isPresentationAllowed(line);
    int newType = type;
    bool result = true;
    bool done = false;
    // Video sharing needs the send bit of the video out-state. Without it, the request becomes
    // NONE and goes through the generic block below, which turns standard sharing off.
    if (type == SHARE_TYPE_VIDEOSHARE && !(m_core->getVideoOutState(line) & kOutChannelOpen)) {
        m_logger->info("Trying to enable standard video sharing on line %d but video out channel is not available",
                       line);
        newType = SHARE_TYPE_NONE;
        result = false;
    } else if (type == SHARE_TYPE_H239) {
        if (m_core->isH239Available(line)) {
            // Standard sharing is turned off without an event, so that only the H.239 channel
            // carries the presentation.
            setStandardVideoSharing(line, false, false);
            if (h239Open && !active) {
                m_logger->info("Closing H.239 video out channel on line %d", line);
                m_core->closeH239Channel();
            } else if (!h239Open && active) {
                m_logger->info("Opening H.239 video out channel on line %d", line);
                m_core->openH239Channel();
            }
            // Skips the generic block, which would close the H.239 channel that was just opened or
            // kept.
            done = true;
        } else {
            m_logger->info("Trying to enable H.239 video sharing on line %d but H.239 is not available", line);
            newType = SHARE_TYPE_NONE;
            result = false;
        }
    }
    // Closes any open H.239 channel first. Only an active VIDEOSHARE request turns standard
    // sharing on. Every other case, for example VIDEOSHARE with active=false, turns it off with an
    // event and stores NONE.
    if (!done) {
        if (h239Open) {
            m_logger->info("Closing H.239 video out channel on line %d", line);
            m_core->closeH239Channel();
        }
        if (newType == SHARE_TYPE_VIDEOSHARE && active) {
            setStandardVideoSharing(line, true, true);
        } else {
            setStandardVideoSharing(line, false, true);
            newType = SHARE_TYPE_NONE;
        }
    }
    m_logger->info("Setting application share type for line %d to %s", line, getShareTypeName(newType));
    // Stores the type actually reached, while onShareTypeChanged on the next line gets the type
    // and flag that were asked for.
    lc->setAppShareType(newType);
    onShareTypeChanged(line, type, active);
    return result;
}

int VorlixApplication::getApplicationShareType(int line) {
    UniRef<LineController> lc = getLine(line);
    return lc ? lc->getAppShareType() : SHARE_TYPE_NONE;
}

// The window, fullscreen flag and option are stored on the line whatever happens next. Grabbing
// gets the window only when restriction is set and the line shares VIDEOSHARE or H239. With
// restriction and no such type, fullscreen is also forced off. Without restriction, grabbing gets
// no window and fullscreen stays as given.
bool VorlixApplication::startSharingApplication(int line, bool fullscreen, const UniStr& windowId, bool restriction,
                                                bool option) {
    UniRef<LineController> lc = getLine(line);
    if (!lc) {
        m_logger->warn("Could not start sharing application because line %d does not exist", line);
        return false;
    }
    lc->setSharedWindow(windowId);
    lc->setFullscreen(fullscreen);
    lc->setSharingOption(option);
    UniStr handedOn;
    if (restriction) {
        const int type = lc->getAppShareType();
        if (type == SHARE_TYPE_VIDEOSHARE || type == SHARE_TYPE_H239)
            handedOn = windowId;
        else
            fullscreen = false;
    }
    activateVideoGrabbing(fullscreen, handedOn, option);
    return true;
}

// The window id string is parsed as hexadecimal into the handle the media manager grabs from.
void VorlixApplication::activateVideoGrabbing(bool fullscreen, const UniStr& windowId, bool option) {
    m_logger->info("Activating video grabbing from window [%s] (fullscreen %s)", windowId.c_str(),
                   fullscreen ? "enabled" : "disabled");
    if (MediaManager* media = m_core->getMediaManager())
        media->setWindowGrabbing(fullscreen, static_cast<uintptr_t>(windowId.parseHex()), option);
}

UniStr VorlixApplication::getSharedWindowId(int line) {
    UniRef<LineController> lc = getLine(line);
    return lc ? lc->getSharedWindow() : UniStr();
}

bool VorlixApplication::getSharingOption(int line) {
    UniRef<LineController> lc = getLine(line);
    return lc && lc->getSharingOption();
}

bool VorlixApplication::isH239Available(int line) { return m_core->isH239Available(line); }
bool VorlixApplication::hasH239Capability(int line) { return m_core->hasH239Capability(line); }
bool VorlixApplication::hasVideoCapability(int line) { return m_core->hasVideoCapability(line); }
VorlixCfgParams VorlixApplication::getCfgParams() const { return m_core->getCfgParams(); }

// Does nothing when the line shares nothing. Otherwise it switches the current type off and
// restarts grabbing with fullscreen off and no restriction. The window is kept on the line, but
// grabbing is not handed it.
void VorlixApplication::endSharing(int line, int event) {
    const int type = getApplicationShareType(line);
    if (type == SHARE_TYPE_NONE) return;
    // A presentation that ended leaves its window shared; a failed one or
    // an ended call shares nothing more.
    const UniStr window = event == CALL_EVENT_VIDEO_H239_TX_END ? getSharedWindowId(line) : UniStr();
    setApplicationShareType(line, type, false);
    startSharingApplication(line, false, window, false, getSharingOption(line));
}

// Forwards each event to onCallEvent, at the bottom for most cases. The H.239 end and failure
// events, and the video-to-H.239 switch, return without forwarding when the line does not share
// the matching type. The switch cases forward the event themselves and return.
void VorlixApplication::handleCallEvent(int line, int event, int detail) {
    m_logger->info("Line[%d]: Call event %s (%s)", line, getCallEventName(event), getCallEventDetailName(detail));
    switch (event) {
    case CALL_EVENT_VIDEO_H239_TX_END:
    case CALL_EVENT_VIDEO_H239_TX_FAILED:
        if (getApplicationShareType(line) != SHARE_TYPE_H239) return;
        endSharing(line, event);
        break;
    case CALL_EVENT_STATE_TERMINATED:
        endSharing(line, event);
        break;
    case CALL_EVENT_VIDEO_TX_END:
        // An ended video send clears a video share and resets the stored window and option.
        if (getApplicationShareType(line) == SHARE_TYPE_VIDEOSHARE) {
            setApplicationShareType(line, SHARE_TYPE_NONE, false);
            startSharingApplication(line, false, UniStr(), false, false);
        }
        break;
    case CALL_EVENT_VIDEO_H239_TX:
        if (getApplicationShareType(line) == SHARE_TYPE_H239) {
            const UniStr window = getSharedWindowId(line);
            // A window id that parses to zero is treated as fullscreen. Restriction is set, so the
            // H239 type lets the window reach grabbing.
            startSharingApplication(line, window.parseHex() == 0, window, true, getSharingOption(line));
        }
        break;
    case CALL_EVENT_VIDEOSHARING_TO_VIDEO_H239:
        if (getApplicationShareType(line) != SHARE_TYPE_VIDEOSHARE) return;
        // A switch from video sharing is handled like the reverse switch only when the line is
        // video sharing.
        [[fallthrough]];
    case CALL_EVENT_VIDEO_H239_TO_VIDEOSHARING: {
        const UniStr window = getSharedWindowId(line);
        if (window.isEmpty()) {
            // Nothing to switch to: the switch failed. The failure is told
            // whatever the line shared, so the front end is never left
            // waiting for a switch that does not come.
            m_logger->info("Line[%d]: Call event %s (%s)", line, getCallEventName(CALL_EVENT_VIDEO_H239_TX_FAILED),
                           getCallEventDetailName(0));
            endSharing(line, CALL_EVENT_VIDEO_H239_TX_FAILED);
            onCallEvent(line, CALL_EVENT_VIDEO_H239_TX_FAILED, 0);
            return;
        }
        // The switch event is forwarded before the line changes type. The target type is the
        // opposite of the one being left, so H239_TO_VIDEOSHARING stores VIDEOSHARE.
        onCallEvent(line, event, detail);
        setApplicationShareType(line,
                                event == CALL_EVENT_VIDEO_H239_TO_VIDEOSHARING ? SHARE_TYPE_VIDEOSHARE : SHARE_TYPE_H239,
                                true);
        // The sharing option is reset to false on a switch, unlike the H.239 start above, which
        // keeps it.
        startSharingApplication(line, window.parseHex() == 0, window, true, false);
        return;
    }
    default:
        break;
    }
    onCallEvent(line, event, detail);
}
