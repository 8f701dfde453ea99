/*
 * Holds the layout texts the engine applies to its composers, and the direct setting of the
 * presentation stream. The texts are parsed by VideoComposerLayout::setFromString, which changes
 * only streams the layout already lists. A block naming a stream the composer lacks therefore has
 * no effect, and where two blocks name one stream, the earlier block wins.
 */
#include "media/VideoComposerDefaults.h"

#include "media/VideoComposerLayout.h"

namespace VideoComposerDefaults {

const char* const kMainLayout =
    "VIDEO_DST_HEAD_UP_DISPLAY = { enabled = true, priority = 8, halign = center, valign = center, "
    "keep_aspect_ratio = false, crop_y = false, ignore_if_invalid = true } "
    "VIDEO_DST_LOCAL = { enabled = true, priority = 2, halign = center, valign = center, "
    "keep_aspect_ratio = true } "
    "VIDEO_DST_SECONDARY_0_REMOTE = { enabled = false, priority = 1, keep_aspect_ratio = true }";

// Builds one slide block from the stream name and the priority, which the preprocessor turns into
// text; the slide is hidden, centred, cropped both ways and keeps its aspect ratio.
// VORLIX_SLIDE("X", 95) yields X = { enabled = false, priority = 95, ... }.
#define VORLIX_SLIDE(name, prio)                                                            \
    name " = { enabled = false, priority = " #prio ", keep_aspect_ratio = true, crop_y = true, " \
         "crop_x = true, halign = center, valign = center } "

const char* const kLineOutLayout =
    "VIDEO_DST_SLIDE_STARTING_CALL = { enabled = false, priority = 90, keep_aspect_ratio = true, "
    "halign = center, valign = center } "
    VORLIX_SLIDE("VIDEO_DST_SLIDE_CALL_ON_HOLD", 95)
    VORLIX_SLIDE("VIDEO_SRC_SLIDE_PRIVACY_MODE", 92)
    VORLIX_SLIDE("VIDEO_SRC_SLIDE_AUDIO_ONLY", 90)
    VORLIX_SLIDE("VIDEO_SRC_SLIDE_NO_WEBCAM", 90)
    "VIDEO_DST_RECORDING_OVERLAY = { enabled = false, priority = 100, keep_aspect_ratio = true, "
    "crop_y = true, halign = center, valign = center } "
    "VIDEO_DST_LOCAL = { enabled = true, priority = 10, keep_aspect_ratio = true, halign = center, "
    "valign = center, crop_y = true } "
    "VIDEO_DST_SECONDARY_0_REMOTE = { enabled = false, priority = 20, keep_aspect_ratio = true } "
    "VIDEO_SRC_CAM = { enabled = false } "
    "VIDEO_SRC_LINE_0_REMOTE = { enabled = false } "
    "VIDEO_SRC_LINE_1_REMOTE = { enabled = false } "
    "VIDEO_SRC_LINE_0_REMOTE_H239 = { enabled = false } "
    "VIDEO_SRC_LINE_1_REMOTE_H239 = { enabled = false } "
    "VIDEO_SRC_LINE_0_LOCAL_H239 = { enabled = false } "
    "VIDEO_SRC_LINE_1_LOCAL_H239 = { enabled = false }";

#undef VORLIX_SLIDE

bool applyPresentationLayout(VideoComposerLayout& layout) {
    using L = InternalRendererVCompLayout;
    L record;
    if (!layout.getStreamLayout(kLocalH239, record)) return false;
    constexpr int32_t kBits = L::HALIGN_CENTER | L::VALIGN_CENTER | L::KEEP_ASPECT_RATIO;  // 26
    record.enabled = 1;
    // The assignment replaces every flag, so any crop, border or mouse bits the layout held are
    // cleared, while mask marks only the three bits as explicitly set; priority, position and
    // scale keep the layout's values.
    record.flags = kBits;
    record.mask = kBits;
    return layout.setStreamLayout(kLocalH239, record);
}

}  // namespace VideoComposerDefaults
