#pragma once

class VideoComposerLayout;

// The composers and streams the engine creates, and the layouts it gives
// them. Streams a layout does not name keep the record defaults.
namespace VideoComposerDefaults {

// Composer names.
constexpr const char* kMain = "VCOMP_MAIN";
constexpr const char* kLine0Out = "VCOMP_LINE_0_OUT";
constexpr const char* kLine1Out = "VCOMP_LINE_1_OUT";
constexpr const char* kLine1H239Out = "VCOMP_LINE_1_H239_OUT";

// Stream names.
constexpr const char* kHeadUpDisplay = "VIDEO_DST_HEAD_UP_DISPLAY";
constexpr const char* kLocal = "VIDEO_DST_LOCAL";
constexpr const char* kSecondaryRemote = "VIDEO_DST_SECONDARY_0_REMOTE";
constexpr const char* kSlideStartingCall = "VIDEO_DST_SLIDE_STARTING_CALL";
constexpr const char* kSlideCallOnHold = "VIDEO_DST_SLIDE_CALL_ON_HOLD";
constexpr const char* kSlidePrivacyMode = "VIDEO_SRC_SLIDE_PRIVACY_MODE";
constexpr const char* kSlideAudioOnly = "VIDEO_SRC_SLIDE_AUDIO_ONLY";
constexpr const char* kSlideNoWebcam = "VIDEO_SRC_SLIDE_NO_WEBCAM";
constexpr const char* kRecordingOverlay = "VIDEO_DST_RECORDING_OVERLAY";
constexpr const char* kLocalH239 = "VIDEO_DST_LOCAL_H239";

// Layout text of the screen composer.
extern const char* const kMainLayout;
// Layout text of the outgoing line composers.
extern const char* const kLineOutLayout;
// The presentation composer's stream is set directly: enabled, centred
// both ways and keeping its aspect ratio. False when the layout does not
// list it.
bool applyPresentationLayout(VideoComposerLayout& layout);

}  // namespace VideoComposerDefaults
