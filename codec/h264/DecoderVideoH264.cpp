/*
 * Derives an H.264 stream's sample aspect ratio. getSampleAspectRatio prefers the VUI's
 * aspect_ratio_idc, using either a table entry or an explicit width:height. When that yields
 * nothing, it falls back to sampleAspectRatioForSize on the coded size in 16-pixel units, with CIF
 * treated as square.
 */
#include "codec/h264/DecoderVideoH264.h"

#include "codec/h264/H264Syntax.h"

#include <cstdint>
#include <limits>

namespace {

// Table E-1 of H.264 by aspect_ratio_idc; 0 (unspecified) for index 0.
constexpr int kSarTable[17][2] = {
    {0, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11},  {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1},
};
// The aspect_ratio_idc value meaning the ratio is given explicitly as sar_width:sar_height.
constexpr int kExtendedSar = 255;

// 12:11 is the non-square CIF sample shape.
double cifRatio(bool squareCif) { return squareCif ? 1.0 : 12.0 / 11.0; }

}  // namespace

DecoderVideoH264::DecoderVideoH264(Reader* source) : DecoderVideo(CodecClass::H264, source) {}

double DecoderVideoH264::getSampleAspectRatio(const H264RBSP_SPS* sps) {
    if (!sps) return 0.0;
    if (sps->vui_parameters_present_flag && sps->vui.aspect_ratio_info_present_flag) {
        const int idc = sps->vui.aspect_ratio_idc;
        double ratio = 0.0;
        if (idc == kExtendedSar) {
            // A zero width or height means "unspecified", not a division.
            if (sps->vui.sar_width > 0 && sps->vui.sar_height > 0)
                ratio = static_cast<float>(sps->vui.sar_width) / static_cast<float>(sps->vui.sar_height);
        } else if (idc >= 0 && idc <= 16) {
            // For example, idc 2 gives 12/11, while idc 0 gives 0 and falls through to the size.
            ratio = static_cast<double>(kSarTable[idc][0]) / kSarTable[idc][1];
        }
        // A zero ratio falls through to the coded size. That covers idc 0, idc 17 to 254, and
        // explicit values with a zero side.
        if (ratio != 0.0) return ratio;
    }
    // The counts come off the wire: a size no int holds is no known size.
    auto pixels = [](int unitsMinus1) {
        // For example, 21 gives 352 and 17 gives 288; a negative or overflowing count gives 0,
        // which matches no width.
        const int64_t n = 16 * (int64_t(unitsMinus1) + 1);
        return n > 0 && n <= std::numeric_limits<int>::max() ? static_cast<int>(n) : 0;
    };
    // The fallback passes squareCif true, so 352x288 yields 1.0 rather than 12/11.
    return sampleAspectRatioForSize(pixels(sps->pic_width_in_mbs_minus1), pixels(sps->pic_height_in_map_units_minus1),
                                    true);
}

double DecoderVideoH264::sampleAspectRatioForSize(int width, int height, bool squareCif) {
    // The width picks the family. -1.0 comes only from unlisted widths or from 352 with an
    // unlisted height; other listed widths default to 1.0, or to the CIF ratio for 704.
    switch (width) {
        case 352:
            switch (height) {
                case 240: return 10.0 / 11.0;
                case 288: return cifRatio(squareCif);
                case 480: return 20.0 / 11.0;
                case 576: return 24.0 / 11.0;
                default: return -1.0;
            }
        case 480:
            if (height == 576) return 18.0 / 11.0;
            if (height == 480) return 15.0 / 11.0;
            return 1.0;
        case 528:
            if (height == 576) return 16.0 / 11.0;
            if (height == 480) return 40.0 / 33.0;
            return 1.0;
        case 704:
            if (height == 480) return 10.0 / 11.0;
            // 704 with any height except 480 counts as CIF.
            return cifRatio(squareCif);
        case 128:
        case 176:
            return cifRatio(squareCif);
        case 720:
            if (height == 480) return 10.0 / 11.0;
            return 1.0;
        case 320:
        case 640:
        case 800:
        case 960:
        case 1024:
        case 1280:
        case 1600:
        case 1920:
            return 1.0;
        default:
            return -1.0;
    }
}
