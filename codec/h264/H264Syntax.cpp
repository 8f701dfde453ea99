/*
 * Reads H.264 parameter sets and slice headers bit by bit. parse splits a NAL unit's header byte
 * into its three fields and strips emulation-prevention bytes from the rest. The resulting RBSP
 * goes to the parseRbsp override for the unit's type. SPS and PPS fill only their own fields,
 * while a slice header looks up its PPS and SPS through the parser that built it and stops without
 * them. Exp-Golomb reads give -1 on failure, which the int helpers pass through as a plain value;
 * failed fixed-width reads and flags give 0.
 */
#include "codec/h264/H264Syntax.h"

#include <algorithm>

#include "base/streams/BitReader.h"
#include "codec/h264/ParserByteStreamH264.h"

// Counts leading zeros up to the first 1 bit, then adds the next zeros bits to 2^zeros - 1: bits
// 00101 give zeros 2 and rest 01, so 3 + 1 = 4. Capping at 30 zeros keeps the largest result, 2^31
// - 2, inside an int.
int64_t H264SyntaxElement::readUE(BitReaderMem& br) {
    int zeros = 0;
    for (;;) {
        const int b = br.readBit();
        if (b < 0) return -1;
        if (b == 1) break;
        if (++zeros > 30) return -1;
    }
    // A lone 1 bit codes 0 and has no suffix to read.
    if (zeros == 0) return 0;
    const int64_t rest = br.readBits(zeros);
    if (rest < 0) return -1;
    return ((int64_t(1) << zeros) - 1) + rest;
}

// Maps codes to signed values by parity: 1 gives 1, 2 gives -1, 3 gives 2, 4 gives -2. A failed
// code gives 0, not -1.
int64_t H264SyntaxElement::readSE(BitReaderMem& br) {
    const int64_t k = readUE(br);
    if (k < 0) return 0;
    return (k & 1) ? (k + 1) / 2 : -(k / 2);
}

// A failed bit read counts as 0.
int64_t H264SyntaxElement::readFlag(BitReaderMem& br) {
    const int b = br.readBit();
    return b < 0 ? 0 : b;
}

namespace {
// Fields are stored as int; a failed read (-1) or an absurd value stays a
// plain number, never an index.
int bits(BitReaderMem& br, int n) {
    const int64_t v = br.readBits(n);
    return v < 0 ? 0 : static_cast<int>(v);
}
// Narrows readUE's result to int; -1 stays -1, and every value the 30-zero cap allows fits.
int ue(BitReaderMem& br) { return static_cast<int>(H264SyntaxElement::readUE(br)); }
int flag(BitReaderMem& br) { return static_cast<int>(H264SyntaxElement::readFlag(br)); }
}  // namespace

// Each scale is the previous one plus a signed delta, wrapped into 0..255. Once a delta yields 0,
// no more deltas are read and every later entry repeats the last scale. A 0 at the first position
// sets the default-matrix flag. n must not exceed 64, the capacity of list.
void H264_scaling_list::read(BitReaderMem& br, int n) {
    size = n;
    int lastScale = 8, nextScale = 8;
    useDefaultScalingMatrixFlag = 0;
    for (int j = 0; j < n; ++j) {
        if (nextScale != 0) {
            const int64_t delta = readSE(br);
            // The double modulo keeps negative sums in range: lastScale 8 with delta -10 gives
            // ((-2 % 256) + 256) % 256 = 254.
            nextScale = static_cast<int>(((lastScale + delta) % 256 + 256) % 256);
            useDefaultScalingMatrixFlag = (j == 0 && nextScale == 0);
        }
        list[j] = nextScale == 0 ? lastScale : nextScale;
        lastScale = list[j];
    }
}

void H264_hrd_parameters::read(BitReaderMem& br) {
    cpb_cnt_minus1 = ue(br);
    bit_rate_scale = bits(br, 4);
    cpb_size_scale = bits(br, 4);
    // Masking with 31 keeps the loop within the 32 entries of each array whatever the count holds;
    // a failed read (-1) gives -1 & 31 = 31, so 32 entries are read.
    const int n = (cpb_cnt_minus1 & 31) + 1;
    for (int i = 0; i < n; ++i) {
        bit_rate_value_minus1[i] = readUE(br);
        cpb_size_value_minus1[i] = readUE(br);
        cbr_flag[i] = flag(br);
    }
    initial_cpb_removal_delay_length_minus1 = bits(br, 5);
    cpb_removal_delay_length_minus1 = bits(br, 5);
    dpb_output_delay_length_minus1 = bits(br, 5);
    time_offset_length = bits(br, 5);
}

// Fields are read in bitstream order. Each optional group is read only when its present flag is
// set, and fields of an absent group keep the values they already held.
void H264_vui_parameters::read(BitReaderMem& br) {
    aspect_ratio_info_present_flag = flag(br);
    if (aspect_ratio_info_present_flag) {
        aspect_ratio_idc = bits(br, 8);
        if (aspect_ratio_idc == 255) {
            sar_width = bits(br, 16);
            sar_height = bits(br, 16);
        }
    }
    overscan_info_present_flag = flag(br);
    if (overscan_info_present_flag) overscan_appropriate_flag = flag(br);
    video_signal_type_present_flag = flag(br);
    if (video_signal_type_present_flag) {
        video_format = bits(br, 3);
        video_full_range_flag = flag(br);
        colour_description_present_flag = flag(br);
        if (colour_description_present_flag) {
            colour_primaries = bits(br, 8);
            transfer_characteristics = bits(br, 8);
            matrix_coefficients = bits(br, 8);
        }
    }
    chroma_loc_info_present_flag = flag(br);
    if (chroma_loc_info_present_flag) {
        chroma_sample_loc_type_top_field = ue(br);
        chroma_sample_loc_type_bottom_field = ue(br);
    }
    timing_info_present_flag = flag(br);
    if (timing_info_present_flag) {
        // Read as int64 so that a failure (-1) is told apart from a large 32-bit value before
        // narrowing to uint32_t.
        const int64_t a = br.readBits(32), b = br.readBits(32);
        num_units_in_tick = a < 0 ? 0 : static_cast<uint32_t>(a);
        time_scale = b < 0 ? 0 : static_cast<uint32_t>(b);
        fixed_frame_rate_flag = flag(br);
    }
    nal_hrd_parameters_present_flag = flag(br);
    if (nal_hrd_parameters_present_flag) nal_hrd.read(br);
    vcl_hrd_parameters_present_flag = flag(br);
    if (vcl_hrd_parameters_present_flag) vcl_hrd.read(br);
    // low_delay_hrd_flag is coded only when at least one HRD set was present.
    if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) low_delay_hrd_flag = flag(br);
    pic_struct_present_flag = flag(br);
    bitstream_restriction_flag = flag(br);
    if (bitstream_restriction_flag) {
        motion_vectors_over_pic_boundaries_flag = flag(br);
        max_bytes_per_pic_denom = ue(br);
        max_bits_per_mb_denom = ue(br);
        log2_max_mv_length_horizontal = ue(br);
        log2_max_mv_length_vertical = ue(br);
        num_reorder_frames = ue(br);
        max_dec_frame_buffering = ue(br);
    }
}

// Drops each 0x03 that follows two or more zero bytes and restarts the zero count, so 00 00 03 01
// becomes 00 00 01. The dropped byte is never counted as a zero.
void H264NALUnit::toRbsp(const uint8_t* data, int length, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(static_cast<size_t>(length > 0 ? length : 0));
    int zeros = 0;
    for (int i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

// Returns 0 for null or empty input; otherwise returns what the type's parseRbsp returns. The
// header fields are set even when that call fails.
int H264NALUnit::parse(const uint8_t* data, int length) {
    if (!data || length < 1) return 0;
    forbidden_zero_bit = (data[0] >> 7) & 1;
    nal_ref_idc = (data[0] >> 5) & 3;
    nal_unit_type = data[0] & 0x1F;
    std::vector<uint8_t> rbsp;
    toRbsp(data + 1, length - 1, rbsp);
    rbsp.resize(rbsp.size() + 4, 0);  // whole last word; the end below still bounds it
    BitReaderMem br(rbsp.data(), static_cast<int>(rbsp.size()) - 4);
    return parseRbsp(br);
}

// Fields the bitstream omits keep their previous values, except chroma_format_idc, which is reset
// to 1 (4:2:0) because only the four listed profiles code it.
int H264RBSP_SPS::parseRbsp(BitReaderMem& br) {
    profile_idc = bits(br, 8);
    constraint_set0_flag = flag(br);
    constraint_set1_flag = flag(br);
    constraint_set2_flag = flag(br);
    constraint_set3_flag = flag(br);
    reserved_zero_4bits = bits(br, 4);
    level_idc = bits(br, 8);
    seq_parameter_set_id = ue(br);
    chroma_format_idc = 1;
    if (profile_idc == 100 || profile_idc == 110 || profile_idc == 122 || profile_idc == 144) {
        chroma_format_idc = ue(br);
        if (chroma_format_idc == 3) separate_colour_plane_flag = flag(br);
        bit_depth_luma_minus8 = ue(br);
        bit_depth_chroma_minus8 = ue(br);
        qpprime_y_zero_transform_bypass_flag = flag(br);
        seq_scaling_matrix_present_flag = flag(br);
        if (seq_scaling_matrix_present_flag) {
            // 4:4:4 (chroma_format_idc 3) has twelve lists and the other formats eight; the first
            // six are 4x4 lists of 16 entries, the rest 8x8 lists of 64.
            const int lists = chroma_format_idc == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                seq_scaling_list_present_flag[i] = flag(br);
                if (seq_scaling_list_present_flag[i]) scaling_lists[i].read(br, i < 6 ? 16 : 64);
            }
        }
    }
    log2_max_frame_num_minus4 = ue(br);
    pic_order_cnt_type = ue(br);
    if (pic_order_cnt_type == 0) {
        log2_max_pic_order_cnt_lsb_minus4 = ue(br);
    } else if (pic_order_cnt_type == 1) {
        delta_pic_order_always_zero_flag = flag(br);
        offset_for_non_ref_pic = readSE(br);
        offset_for_top_to_bottom_field = readSE(br);
        // Masked to 0..255 to fit the 256 entries of offset_for_ref_frame; a failed read (-1)
        // becomes 255.
        num_ref_frames_in_pic_order_cnt_cycle = ue(br) & 0xFF;
        for (int i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) offset_for_ref_frame[i] = readSE(br);
    }
    num_ref_frames = ue(br);
    gaps_in_frame_num_value_allowed_flag = flag(br);
    pic_width_in_mbs_minus1 = ue(br);
    pic_height_in_map_units_minus1 = ue(br);
    frame_mbs_only_flag = flag(br);
    if (!frame_mbs_only_flag) mb_adaptive_frame_field_flag = flag(br);
    direct_8x8_inference_flag = flag(br);
    frame_cropping_flag = flag(br);
    if (frame_cropping_flag) {
        frame_crop_left_offset = ue(br);
        frame_crop_right_offset = ue(br);
        frame_crop_top_offset = ue(br);
        frame_crop_bottom_offset = ue(br);
    }
    vui_parameters_present_flag = flag(br);
    if (vui_parameters_present_flag) vui.read(br);
    return 1;
}

int H264RBSP_PPS::parseRbsp(BitReaderMem& br) {
    // Masks keep the ids within 0..255 and 0..31 whatever was coded.
    pic_parameter_set_id = ue(br) & 0xFF;
    seq_parameter_set_id = ue(br) & 31;
    entropy_coding_mode_flag = flag(br);
    pic_order_present_flag = flag(br);
    // Masked so there are at most eight slice groups.
    num_slice_groups_minus1 = ue(br) & 7;
    run_length_minus1.clear();
    top_left.clear();
    bottom_right.clear();
    slice_group_id.clear();
    if (num_slice_groups_minus1 > 0) {
        slice_group_map_type = ue(br);
        if (slice_group_map_type == 0) {
            for (int i = 0; i <= num_slice_groups_minus1; ++i) run_length_minus1.push_back(readUE(br));
        } else if (slice_group_map_type == 2) {
            for (int i = 0; i < num_slice_groups_minus1; ++i) {
                top_left.push_back(readUE(br));
                bottom_right.push_back(readUE(br));
            }
        } else if (slice_group_map_type >= 3 && slice_group_map_type <= 5) {
            slice_group_change_direction_flag = flag(br);
            slice_group_change_rate_minus1 = readUE(br);
        } else if (slice_group_map_type == 6) {
            pic_size_in_map_units_minus1 = readUE(br);
            // bitsPerId becomes the smallest n with 2^n at least the group count: two groups need
            // 1 bit, five groups need 3.
            int bitsPerId = 0;
            while ((1 << bitsPerId) < num_slice_groups_minus1 + 1) ++bitsPerId;
            // Bounded by the data: a huge count stops at the end of the unit.
            for (int64_t i = 0; i <= pic_size_in_map_units_minus1; ++i) {
                const int64_t v = br.readBits(bitsPerId);
                if (v < 0) break;
                slice_group_id.push_back(v);
            }
        }
    }
    num_ref_idx_l0_active_minus1 = ue(br);
    num_ref_idx_l1_active_minus1 = ue(br);
    weighted_pred_flag = flag(br);
    weighted_bipred_idc = bits(br, 2);
    pic_init_qp_minus26 = static_cast<int>(readSE(br));
    pic_init_qs_minus26 = static_cast<int>(readSE(br));
    chroma_qp_index_offset = static_cast<int>(readSE(br));
    deblocking_filter_control_present_flag = flag(br);
    constrained_intra_pred_flag = flag(br);
    redundant_pic_cnt_present_flag = flag(br);
    return 1;
}

// Returns 0, leaving the rest unread, when there is no parser, no PPS for the slice's id, or no
// SPS for that PPS. Those sets must be parsed into the parser first.
int H264RBSP_Slice::parseRbsp(BitReaderMem& br) {
    first_mb_in_slice = ue(br);
    slice_type = ue(br);
    // Types 5..9 mean the same as 0..4 with the added promise that the whole picture shares the
    // type, so they are folded down.
    if (slice_type >= 5 && slice_type <= 9) slice_type -= 5;
    pic_parameter_set_id = ue(br) & 0xFF;
    const H264RBSP_PPS* pps = m_parser ? m_parser->getPPS(pic_parameter_set_id) : nullptr;
    const H264RBSP_SPS* sps = pps ? m_parser->getSPS(pps->seq_parameter_set_id) : nullptr;
    if (!pps || !sps) return 0;
    // The width comes from the SPS, clamped to 4..16 bits so that a corrupt SPS cannot ask for a
    // negative or oversized read; log2_max_frame_num_minus4 of 2 reads 6 bits.
    frame_num = bits(br, std::clamp(sps->log2_max_frame_num_minus4 + 4, 4, 16));
    field_pic_flag = bottom_field_flag = 0;
    if (!sps->frame_mbs_only_flag) {
        field_pic_flag = flag(br);
        if (field_pic_flag) bottom_field_flag = flag(br);
    }
    // Only IDR units (type 5 in the header byte) code idr_pic_id.
    if (nal_unit_type == 5) idr_pic_id = ue(br);
    // Reset so that order-count fields this slice does not code read as 0 rather than a previous
    // slice's values.
    delta_pic_order_cnt_bottom = delta_pic_order_cnt[0] = delta_pic_order_cnt[1] = 0;
    if (sps->pic_order_cnt_type == 0) {
        pic_order_cnt_lsb = bits(br, std::clamp(sps->log2_max_pic_order_cnt_lsb_minus4 + 4, 4, 16));
        if (pps->pic_order_present_flag && !field_pic_flag) delta_pic_order_cnt_bottom = readSE(br);
    }
    if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
        delta_pic_order_cnt[0] = readSE(br);
        if (pps->pic_order_present_flag && !field_pic_flag) delta_pic_order_cnt[1] = readSE(br);
    }
    return 1;
}
