/*
 * Holds decoded H.264 header syntax, one integer field per syntax element, named as in the
 * standard. H264NALUnit::parse reads the header byte and hands the unescaped RBSP to the virtual
 * parseRbsp, which the SPS, PPS and slice classes override. Any other unit type is accepted
 * without its body being read. Slices need the owning parser to find their parameter sets, so they
 * must be built with one; SPS and PPS can be built without.
 */
#pragma once

#include <cstdint>
#include <vector>

class BitReaderMem;
class ParserByteStreamH264;

// H.264 syntax read from hostile bytes: every read is bounded by the RBSP's
// end, so a cut or corrupt unit gives wrong values, never a read past it.
class H264SyntaxElement {
public:
    // Virtual so units can be deleted through a base pointer.
    virtual ~H264SyntaxElement() = default;
    // ue(v): up to 30 leading zero bits; -1 for more or a read error.
    static int64_t readUE(BitReaderMem& br);
    // se(v): the ue code mapped by parity; 0 on failure.
    static int64_t readSE(BitReaderMem& br);
    // One bit; 0 on failure.
    static int64_t readFlag(BitReaderMem& br);
};

// One scaling list: size is 16 or 64 as read, and list holds the scales after the deltas are
// applied.
struct H264_scaling_list : H264SyntaxElement {
    int size = 16;
    // Sized for the 8x8 case; read must not be given more than 64 entries.
    int list[64] = {};
    int useDefaultScalingMatrixFlag = 0;
    void read(BitReaderMem& br, int n);
};

struct H264_hrd_parameters : H264SyntaxElement {
    // Capacity for CPB entries; read masks the count so it never indexes past 32.
    static constexpr int kMaxCpb = 32;
    int cpb_cnt_minus1 = 0, bit_rate_scale = 0, cpb_size_scale = 0;
    // int64 so that readUE's -1 on failure is kept apart from a coded value.
    int64_t bit_rate_value_minus1[kMaxCpb] = {}, cpb_size_value_minus1[kMaxCpb] = {};
    int cbr_flag[kMaxCpb] = {};
    int initial_cpb_removal_delay_length_minus1 = 0, cpb_removal_delay_length_minus1 = 0,
        dpb_output_delay_length_minus1 = 0, time_offset_length = 0;
    void read(BitReaderMem& br);
};

struct H264_vui_parameters : H264SyntaxElement {
    // When a present flag is 0, read leaves that group's fields untouched.
    int aspect_ratio_info_present_flag = 0, aspect_ratio_idc = 0, sar_width = 0, sar_height = 0;
    int overscan_info_present_flag = 0, overscan_appropriate_flag = 0;
    int video_signal_type_present_flag = 0, video_format = 0, video_full_range_flag = 0,
        colour_description_present_flag = 0, colour_primaries = 0, transfer_characteristics = 0,
        matrix_coefficients = 0;
    int chroma_loc_info_present_flag = 0, chroma_sample_loc_type_top_field = 0,
        chroma_sample_loc_type_bottom_field = 0;
    int timing_info_present_flag = 0;
    // Unsigned because the coded fields are 32 bits wide; 0 when the read failed.
    uint32_t num_units_in_tick = 0, time_scale = 0;
    int fixed_frame_rate_flag = 0;
    int nal_hrd_parameters_present_flag = 0, vcl_hrd_parameters_present_flag = 0;
    H264_hrd_parameters nal_hrd, vcl_hrd;
    int low_delay_hrd_flag = 0, pic_struct_present_flag = 0;
    int bitstream_restriction_flag = 0, motion_vectors_over_pic_boundaries_flag = 0,
        max_bytes_per_pic_denom = 0, max_bits_per_mb_denom = 0, log2_max_mv_length_horizontal = 0,
        log2_max_mv_length_vertical = 0, num_reorder_frames = 0, max_dec_frame_buffering = 0;
    void read(BitReaderMem& br);
};

class H264NALUnit : public H264SyntaxElement {
public:
    // parser is needed only by slices to look up parameter sets; it is not owned here.
    explicit H264NALUnit(ParserByteStreamH264* parser = nullptr) : m_parser(parser) {}
    // Unit from its header byte on (no start code); 1 when parsed.
    int parse(const uint8_t* data, int length);

    // -1 until parse has read a header byte.
    int forbidden_zero_bit = -1, nal_ref_idc = -1, nal_unit_type = -1;

    // RBSP of a unit without its header byte: emulation prevention removed.
    static void toRbsp(const uint8_t* data, int length, std::vector<uint8_t>& out);

protected:
    // Default for unit types without their own syntax: reads nothing and reports success.
    virtual int parseRbsp(BitReaderMem& br) { (void)br; return 1; }
    ParserByteStreamH264* m_parser;
};

class H264RBSP_SPS : public H264NALUnit {
public:
    using H264NALUnit::H264NALUnit;
    int profile_idc = 0, constraint_set0_flag = 0, constraint_set1_flag = 0, constraint_set2_flag = 0,
        constraint_set3_flag = 0, reserved_zero_4bits = 0, level_idc = 0, seq_parameter_set_id = 0;
    int chroma_format_idc = 1, separate_colour_plane_flag = 0, bit_depth_luma_minus8 = 0,
        bit_depth_chroma_minus8 = 0, qpprime_y_zero_transform_bypass_flag = 0,
        seq_scaling_matrix_present_flag = 0;
    // Twelve entries cover the 4:4:4 case.
    int seq_scaling_list_present_flag[12] = {};
    H264_scaling_list scaling_lists[12];
    int log2_max_frame_num_minus4 = 0, pic_order_cnt_type = 0, log2_max_pic_order_cnt_lsb_minus4 = 0;
    int delta_pic_order_always_zero_flag = 0;
    int64_t offset_for_non_ref_pic = 0, offset_for_top_to_bottom_field = 0;
    int num_ref_frames_in_pic_order_cnt_cycle = 0;
    // 256 entries match the 0..255 mask applied to the cycle count.
    int64_t offset_for_ref_frame[256] = {};
    // frame_mbs_only_flag starts at 1, so a fresh SPS describes frame-only coding.
    int num_ref_frames = 0, gaps_in_frame_num_value_allowed_flag = 0, pic_width_in_mbs_minus1 = 0,
        pic_height_in_map_units_minus1 = 0, frame_mbs_only_flag = 1, mb_adaptive_frame_field_flag = 0,
        direct_8x8_inference_flag = 0, frame_cropping_flag = 0, frame_crop_left_offset = 0,
        frame_crop_right_offset = 0, frame_crop_top_offset = 0, frame_crop_bottom_offset = 0,
        vui_parameters_present_flag = 0;
    H264_vui_parameters vui;

protected:
    int parseRbsp(BitReaderMem& br) override;
};

class H264RBSP_PPS : public H264NALUnit {
public:
    using H264NALUnit::H264NALUnit;
    int pic_parameter_set_id = 0, seq_parameter_set_id = 0, entropy_coding_mode_flag = 0,
        pic_order_present_flag = 0, num_slice_groups_minus1 = 0, slice_group_map_type = 0;
    // Per-group lists, cleared on each parse and filled according to slice_group_map_type.
    std::vector<int64_t> run_length_minus1, top_left, bottom_right, slice_group_id;
    int slice_group_change_direction_flag = 0;
    int64_t slice_group_change_rate_minus1 = 0, pic_size_in_map_units_minus1 = 0;
    int num_ref_idx_l0_active_minus1 = 0, num_ref_idx_l1_active_minus1 = 0, weighted_pred_flag = 0,
        weighted_bipred_idc = 0, pic_init_qp_minus26 = 0, pic_init_qs_minus26 = 0,
        chroma_qp_index_offset = 0, deblocking_filter_control_present_flag = 0,
        constrained_intra_pred_flag = 0, redundant_pic_cnt_present_flag = 0;

protected:
    int parseRbsp(BitReaderMem& br) override;
};

class H264RBSP_Slice : public H264NALUnit {
public:
    using H264NALUnit::H264NALUnit;
    // After parsing, slice_type holds 0..4 for any coded type 0..9.
    int first_mb_in_slice = 0, slice_type = 0, pic_parameter_set_id = 0, frame_num = 0,
        field_pic_flag = 0, bottom_field_flag = 0, idr_pic_id = 0, pic_order_cnt_lsb = 0;
    // int64 because these come from se(v) reads.
    int64_t delta_pic_order_cnt_bottom = 0, delta_pic_order_cnt[2] = {};

protected:
    int parseRbsp(BitReaderMem& br) override;
};
