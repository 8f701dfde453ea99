#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"

class Capability;

// The video handler's capability rules that need nothing of a call: the
// class preferences, the format widening by area and the choice of the
// sending format. The handler feeds them the controller's masks.
namespace MediumHandlerVFilters {

// People video with H.264 or VP8 sends only these (SQCIF, QCIF, CIF, CIF4,
// QHD, HD-720, HD-1080) ...
inline constexpr int32_t kPeopleAreaFormats = 0x21453;
// ... and presentation these (CIF to SXGA without WXGA-800).
inline constexpr int32_t kPresentationFormats = 0xBFF0;
// Below this output (bit/s) people video is not sent at all.
inline constexpr int kMinTransmitBitrate = 8000;

// H.264, H.263, H.261, in that order.
int getPreferredClassCount();
// 0 outside the list.
int32_t getPreferredClass(int index);

// Every known format whose macroblock count does not exceed the largest of
// mask's formats.
int32_t expandFormatMaskByArea(int32_t mask);

// H.264 and VP8 scale by area, so a configured format stands for every
// smaller one.
bool scalesByArea(int32_t capClass);

// An H.264 capability that a Baseline encoder cannot send to.
bool isNonBaselineH264(const Capability* capability);

// The formats a send capability of that class may share with the
// configured ones: people video widened by area, presentation as limited.
int32_t allowedTransmitFormats(int32_t capClass, int32_t configured, bool presentation);

struct FormatChoice {
    int32_t configured = 0;  // after widening and masking
    int32_t remote = 0;
    int32_t format = 0;      // the highest common format; 0 when none
    UniStr description;      // "Configured formats=[…] Remote formats=[…]."
};
FormatChoice chooseVideoFormat(int32_t capClass, int32_t configured, int32_t remote, bool presentation);

}  // namespace MediumHandlerVFilters
