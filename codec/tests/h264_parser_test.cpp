/*
 * Checks the H.264 byte-stream parser against hand-built streams and against x264 streams made by
 * ffmpeg. Stream assembles Annex B data, Parser ties a memory reader to its own copy of the bytes,
 * and slice writes minimal slice headers bit by bit. The tests cover unit reading with and without
 * start codes, error returns, parameter-set parsing through emulation prevention, STAP-A expansion
 * and grouping into access units. The last test walks an x264 stream unit by unit beside ffmpeg's
 * trace_headers dump and compares field values by name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../base/tests/support/TempDir.h"
#include "../../net/tests/support/tls_support.h"
#include "base/streams/MemStream.h"
#include "base/core/UniRef.h"
#include "codec/h264/ParserByteStreamH264.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 176x144 baseline SPS (id 0, POC type 0, 4-bit lsb) and its PPS (id 0).
const Bytes kSps = {0x67, 0x42, 0xC0, 0x0D, 0xDA, 0x0B, 0x13, 0x20};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

// unit appends a three-byte start code, or four when four is set, then the unit, and returns the
// stream for chaining.
struct Stream {
    Bytes data;
    Stream& unit(const Bytes& u, bool four = false) {
        if (four) data.push_back(0);
        data.insert(data.end(), {0, 0, 1});
        data.insert(data.end(), u.begin(), u.end());
        return *this;
    }
};

// The reader does not copy: the parser owns the bytes it reads.
struct Parser {
    // bytes is declared before src, and members are built in declaration order, so the reader
    // points into an already filled vector; p comes last because it needs src.
    Bytes bytes;
    UniRef<ReaderMem> src;
    ParserByteStreamH264 p;
    explicit Parser(Bytes b)
        : bytes(std::move(b)), src(new ReaderMem(bytes.data(), int(bytes.size()))), p(src.get()) {}
};

// Slice header bits: first_mb 0 ue, slice_type ue, pps 0 ue, frame_num 4 bits,
// [idr_pic_id ue], poc lsb 4 bits, then padding.
Bytes slice(int type, int frameNum, int poc, int idrId = 0, int refIdc = 3) {
    // For example slice(1, 1, 2) gives the bits 1 011 1 0001 0010 1, padded to 1011 1000 1001
    // 0100, so the unit is 61 B8 94 80.
    std::string bits = "1";                    // first_mb_in_slice 0
    bits += type == 5 ? "0001000" : "011";     // slice_type 7 (I) or 2 (I)
    bits += "1";                               // pps id 0
    for (int i = 3; i >= 0; --i) bits += ((frameNum >> i) & 1) ? '1' : '0';
    // Only IDR slices carry idr_pic_id; ue(0) is 1 and ue(1) is 010.
    if (type == 5) bits += idrId == 0 ? "1" : "010";
    for (int i = 3; i >= 0; --i) bits += ((poc >> i) & 1) ? '1' : '0';
    bits += "1";
    while (bits.size() % 8) bits += '0';
    // nal_ref_idc sits above the five type bits, so refIdc 3 with type 5 gives 0x65.
    Bytes b = {uint8_t((refIdc << 5) | type)};
    for (size_t i = 0; i < bits.size(); i += 8) b.push_back(uint8_t(std::stoi(bits.substr(i, 8), nullptr, 2)));
    b.push_back(0x80);
    return b;
}

}  // namespace

TEST(H264ParserTest, UnitsStartCodesAndEnd) {
    Stream s;
    s.unit(kSps, true).unit(kPps);
    Parser ps(s.data);
    uint8_t buf[64];
    // With the third argument true, the start code is copied ahead of the unit and counted: 4 + 8
    // = 12 here.
    ASSERT_EQ(ps.p.readNALUnit(buf, sizeof buf, true), 4 + int(kSps.size()));
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(ps.p.getLastNalUnitType(), 7);
    // The last unit has no start code after it: returned whole.
    ASSERT_EQ(ps.p.readNALUnit(buf, sizeof buf, true), 3 + int(kPps.size()));
    EXPECT_EQ(Bytes(buf, buf + 7), (Bytes{0, 0, 1, 0x68, 0xCE, 0x3C, 0x80}));
    // -900 signals the end of the stream once every unit has been read.
    EXPECT_EQ(ps.p.readNALUnit(buf, sizeof buf, true), -900);

    const H264RBSP_SPS* sps = ps.p.getSPS(0);
    ASSERT_NE(sps, nullptr);
    EXPECT_EQ(sps->profile_idc, 66);
    EXPECT_EQ(sps->level_idc, 13);
    EXPECT_EQ(sps->pic_width_in_mbs_minus1, 10);
    EXPECT_EQ(sps->pic_height_in_map_units_minus1, 8);

    Parser small(s.data);
    // A buffer too small for the unit yields -3, whether or not the start code is requested.
    EXPECT_EQ(small.p.readNALUnit(buf, 3, true), -3);
    EXPECT_EQ(small.p.readNALUnit(buf, 5, false), -3);
}

TEST(H264ParserTest, EmulationPreventionAndIdsModulo) {
    // The same SPS fields with an emulation-prevention byte: level 0, id 0,
    // log2_max_frame_num 0 ... gives 00 00 in the payload.
    const Bytes plain = {0x67, 0x42, 0x00, 0x00, 0xFF, 0xFF};  // level_idc 0, then ue 0 and flags 1
    const Bytes escaped = {0x67, 0x42, 0x00, 0x00, 0x03, 0xFF, 0xFF};
    // Both forms must parse to the same fields, so the 03 byte after 00 00 is removed before the
    // fields are read.
    for (const Bytes* u : {&plain, &escaped}) {
        Parser ps(Stream().unit(*u).data);
        uint8_t buf[32];
        ASSERT_GT(ps.p.readNALUnit(buf, sizeof buf, false), 0);
        ASSERT_NE(ps.p.getSPS(0), nullptr);
        EXPECT_EQ(ps.p.getSPS(0)->profile_idc, 66);
        EXPECT_EQ(ps.p.getSPS(0)->level_idc, 0);
        EXPECT_EQ(ps.p.getSPS(0)->pic_width_in_mbs_minus1, 0);
        EXPECT_EQ(ps.p.getSPS(0)->gaps_in_frame_num_value_allowed_flag, 1);
        EXPECT_EQ(ps.p.getSPS(0)->frame_cropping_flag, 1);
    }
    // PPS id 300: ue(300) = 8 zeros, 1, then 300 + 1 - 256 = 45 in 8 bits.
    // 0000 0000 1001 0110 1 (sps 0) ... padded with ones.
    const Bytes pps = {0x68, 0x00, 0x96, 0xFF, 0xFF};
    Parser ps(Stream().unit(pps).data);
    uint8_t buf[32];
    ASSERT_GT(ps.p.readNALUnit(buf, sizeof buf, false), 0);
    // Id 300 is kept modulo 256, so the set is found under 300 - 256 = 44.
    EXPECT_NE(ps.p.getPPS(44), nullptr);
    EXPECT_EQ(ps.p.getPPS(44)->pic_parameter_set_id, 44);
}

TEST(H264ParserTest, StapAExpandsInPlace) {
    // 0x78 is type 24 (STAP-A) with nal_ref_idc 3; each aggregated unit follows a two-byte
    // big-endian size.
    Bytes stap = {0x78, 0, uint8_t(kSps.size())};
    stap.insert(stap.end(), kSps.begin(), kSps.end());
    stap.insert(stap.end(), {0, uint8_t(kPps.size())});
    stap.insert(stap.end(), kPps.begin(), kPps.end());
    const Bytes idr = slice(5, 0, 0);
    Parser ps(Stream().unit(stap).unit(idr).data);
    uint8_t buf[64];
    // Units taken from the aggregate come back one per call with a four-byte start code, before
    // the unit that followed the aggregate.
    ASSERT_EQ(ps.p.readNALUnit(buf, sizeof buf, true), 4 + int(kSps.size()));
    EXPECT_EQ(ps.p.getLastNalUnitType(), 7);
    ASSERT_EQ(ps.p.readNALUnit(buf, sizeof buf, true), 4 + int(kPps.size()));
    EXPECT_EQ(ps.p.getLastNalUnitType(), 8);
    ASSERT_EQ(ps.p.readNALUnit(buf, sizeof buf, true), 3 + int(idr.size()));
    EXPECT_EQ(ps.p.getLastNalUnitType(), 5);

    Bytes bad = stap;
    bad[2] = 100;  // first size past the aggregate
    Parser pb(Stream().unit(bad).unit(idr).data);
    // A size past the aggregate's end yields -7 for the whole aggregate, and the next call goes on
    // with the following unit.
    EXPECT_EQ(pb.p.readNALUnit(buf, sizeof buf, true), -7);
    EXPECT_EQ(pb.p.readNALUnit(buf, sizeof buf, true), 3 + int(idr.size()));
}

TEST(H264ParserTest, AccessUnits) {
    Stream s;
    s.unit(slice(5, 0, 0));  // before any parameter set: dropped
    s.unit(kSps, true).unit(kPps).unit(slice(5, 0, 0)).unit(slice(5, 0, 0));  // two slices, one IDR picture
    s.unit(slice(1, 1, 2)).unit(slice(1, 1, 2));  // next picture, two slices
    s.unit(slice(1, 2, 4));                        // new frame_num
    s.unit(slice(5, 2, 4, 1));                     // IDR after non-IDR, equal frame_num
    s.unit(kSps, true);                            // closes the last picture
    Parser ps(s.data);
    std::vector<uint8_t> au(1 << 20);
    std::vector<int> lengths;
    std::vector<int> firstTypes;
    // Up to 20 calls; the loop stops at the first negative result, which here is the end of the
    // stream.
    for (int i = 0; i < 20; ++i) {
        const int n = ps.p.readAccessUnit(au.data(), int(au.size()));
        if (n < 0) break;
        lengths.push_back(n);
        // au[2] == 1 means a three-byte start code, so the unit type sits in au[3], otherwise in
        // au[4]. An empty result is recorded as -1.
        firstTypes.push_back(n > 0 ? (au[2] == 1 ? au[3] : au[4]) & 0x1F : -1);
    }
    const int idr = 3 + int(slice(5, 0, 0).size()), p1 = 3 + int(slice(1, 1, 2).size());
    // The first result is 0 for the slice that came before any parameter set. The SPS and the PPS
    // each come out alone, then the two IDR slices together and the two slices of frame_num 1. The
    // slice with a new frame_num follows, and last the IDR that shares frame_num 2 with the
    // picture before it.
    const std::vector<int> want = {0, 4 + int(kSps.size()), 3 + int(kPps.size()), 2 * idr, 2 * p1,
                                   3 + int(slice(1, 2, 4).size())};
    EXPECT_EQ(lengths, (std::vector<int>{want[0], want[1], want[2], want[3], want[4], want[5],
                                         3 + int(slice(5, 2, 4, 1).size())}));
    EXPECT_EQ(firstTypes, (std::vector<int>{-1, 7, 8, 5, 1, 1, 5}));

    // An access unit that does not fit the caller's buffer.
    Parser small(Stream().unit(kSps).unit(kPps).data);
    uint8_t tiny[4];
    // Four bytes cannot hold the SPS with its start code (3 + 8 = 11), so -3 comes back.
    EXPECT_EQ(small.p.readAccessUnit(tiny, sizeof tiny), -3);
}

TEST(H264ParserTest, TooManyUnitsInOneAccessUnit) {
    Stream s;
    s.unit(kSps).unit(kPps);
    for (int i = 0; i < 300; ++i) s.unit({0x0C, 0xFF});  // filler-like type 12 belongs to the unit
    Parser ps(s.data);
    std::vector<uint8_t> au(1 << 20);
    EXPECT_GT(ps.p.readAccessUnit(au.data(), int(au.size())), 0);  // the SPS
    // After the SPS, the PPS and the 300 type-12 units all join one access unit, and the parser
    // gives up on it with -13.
    EXPECT_EQ(ps.p.readAccessUnit(au.data(), int(au.size())), -13);
}

// Fields ffmpeg's trace_headers prints, against ours, for x264 streams.
namespace {

using Fields = std::map<std::string, long long>;
using tls_test::readFile;
using tls_test::runCommand;

// Runs ffmpeg's trace_headers bitstream filter over a stream copy and turns its log into one block
// per listed header, in stream order. Each block maps a field name to its value.
std::vector<std::pair<std::string, Fields>> traceHeaders(const std::string& file) {
    int code = 0;
    const std::string out = runCommand({"timeout", "60", "ffmpeg", "-hide_banner", "-i", file, "-c", "copy",
                                        "-bsf:v", "trace_headers", "-f", "null", "-"},
                                       &code);
    std::vector<std::pair<std::string, Fields>> blocks;
    std::istringstream in(out);
    std::string line;
    bool inExtradata = false;
    while (std::getline(in, line)) {
        const auto tag = line.find("[trace_headers @");
        if (tag == std::string::npos) continue;
        std::string text = line.substr(line.find("] ", tag) + 2);
        // Lines between an Extradata title and the next Packet: line are skipped, so only the
        // packets' own headers make blocks.
        if (text == "Extradata") { inExtradata = true; continue; }
        if (text.rfind("Packet:", 0) == 0) { inExtradata = false; continue; }
        if (inExtradata) continue;
        if (text == "Sequence Parameter Set" || text == "Picture Parameter Set" || text == "Slice Header" ||
            text == "Supplemental Enhancement Information" || text == "Access Unit Delimiter") {
            blocks.push_back({text, {}});
            continue;
        }
        // Field lines begin with a bit position; the name is the second word and the value follows
        // the last " = ".
        if (blocks.empty() || text.empty() || !isdigit(static_cast<unsigned char>(text[0]))) continue;
        std::istringstream f(text);
        std::string pos, name;
        f >> pos >> name;
        const auto eq = text.rfind(" = ");
        if (eq == std::string::npos) continue;
        // A name seen twice in one block keeps the later value.
        blocks.back().second[name] = std::stoll(text.substr(eq + 3));
    }
    return blocks;
}

// Only names present in both maps are compared, so fields ffmpeg did not print, and fields we do
// not list, go unchecked.
void compare(const Fields& want, const std::map<std::string, long long>& ours, const std::string& what) {
    for (const auto& [name, value] : ours) {
        auto it = want.find(name);
        if (it == want.end()) continue;  // not present in this stream
        EXPECT_EQ(value, it->second) << what << " " << name;
    }
}

// Keys use ffmpeg's field names, some different from ours, e.g. max_num_ref_frames for
// num_ref_frames. Only the first HRD bit rate and buffer size are listed.
std::map<std::string, long long> spsFields(const H264RBSP_SPS& s) {
    const auto& v = s.vui;
    return {{"profile_idc", s.profile_idc}, {"level_idc", s.level_idc},
            {"seq_parameter_set_id", s.seq_parameter_set_id}, {"chroma_format_idc", s.chroma_format_idc},
            {"bit_depth_luma_minus8", s.bit_depth_luma_minus8},
            {"seq_scaling_matrix_present_flag", s.seq_scaling_matrix_present_flag},
            {"log2_max_frame_num_minus4", s.log2_max_frame_num_minus4},
            {"pic_order_cnt_type", s.pic_order_cnt_type},
            {"log2_max_pic_order_cnt_lsb_minus4", s.log2_max_pic_order_cnt_lsb_minus4},
            {"max_num_ref_frames", s.num_ref_frames}, {"pic_width_in_mbs_minus1", s.pic_width_in_mbs_minus1},
            {"pic_height_in_map_units_minus1", s.pic_height_in_map_units_minus1},
            {"frame_mbs_only_flag", s.frame_mbs_only_flag}, {"direct_8x8_inference_flag", s.direct_8x8_inference_flag},
            {"frame_cropping_flag", s.frame_cropping_flag}, {"frame_crop_bottom_offset", s.frame_crop_bottom_offset},
            {"vui_parameters_present_flag", s.vui_parameters_present_flag},
            {"aspect_ratio_idc", v.aspect_ratio_idc}, {"timing_info_present_flag", v.timing_info_present_flag},
            {"num_units_in_tick", v.num_units_in_tick}, {"time_scale", v.time_scale},
            {"fixed_frame_rate_flag", v.fixed_frame_rate_flag},
            {"nal_hrd_parameters_present_flag", v.nal_hrd_parameters_present_flag},
            {"cpb_cnt_minus1", v.nal_hrd.cpb_cnt_minus1}, {"bit_rate_scale", v.nal_hrd.bit_rate_scale},
            {"cpb_size_scale", v.nal_hrd.cpb_size_scale}, {"bit_rate_value_minus1[0]", v.nal_hrd.bit_rate_value_minus1[0]},
            {"cpb_size_value_minus1[0]", v.nal_hrd.cpb_size_value_minus1[0]},
            {"initial_cpb_removal_delay_length_minus1", v.nal_hrd.initial_cpb_removal_delay_length_minus1},
            {"dpb_output_delay_length_minus1", v.nal_hrd.dpb_output_delay_length_minus1},
            {"low_delay_hrd_flag", v.low_delay_hrd_flag}, {"bitstream_restriction_flag", v.bitstream_restriction_flag},
            {"log2_max_mv_length_vertical", v.log2_max_mv_length_vertical},
            {"max_num_reorder_frames", v.num_reorder_frames}, {"max_dec_frame_buffering", v.max_dec_frame_buffering}};
}

// Likewise, bottom_field_pic_order_in_frame_present_flag is our pic_order_present_flag.
std::map<std::string, long long> ppsFields(const H264RBSP_PPS& p) {
    return {{"pic_parameter_set_id", p.pic_parameter_set_id}, {"seq_parameter_set_id", p.seq_parameter_set_id},
            {"entropy_coding_mode_flag", p.entropy_coding_mode_flag},
            {"bottom_field_pic_order_in_frame_present_flag", p.pic_order_present_flag},
            {"num_slice_groups_minus1", p.num_slice_groups_minus1},
            {"num_ref_idx_l0_default_active_minus1", p.num_ref_idx_l0_active_minus1},
            {"num_ref_idx_l1_default_active_minus1", p.num_ref_idx_l1_active_minus1},
            {"weighted_pred_flag", p.weighted_pred_flag}, {"weighted_bipred_idc", p.weighted_bipred_idc},
            {"pic_init_qp_minus26", p.pic_init_qp_minus26}, {"chroma_qp_index_offset", p.chroma_qp_index_offset},
            {"deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag},
            {"constrained_intra_pred_flag", p.constrained_intra_pred_flag},
            {"redundant_pic_cnt_present_flag", p.redundant_pic_cnt_present_flag}};
}

std::map<std::string, long long> sliceFields(const H264RBSP_Slice& s) {
    return {{"nal_unit_type", s.nal_unit_type}, {"nal_ref_idc", s.nal_ref_idc},
            {"first_mb_in_slice", s.first_mb_in_slice}, {"pic_parameter_set_id", s.pic_parameter_set_id},
            {"frame_num", s.frame_num}, {"idr_pic_id", s.idr_pic_id}, {"pic_order_cnt_lsb", s.pic_order_cnt_lsb}};
}

}  // namespace

TEST(H264ParserTest, FieldsEqualFfmpegTraceForX264Streams) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"baseline", {"-profile:v", "baseline", "-x264-params", "slices=2"}},
        {"high", {"-profile:v", "high", "-x264-params", "cqm=jvt:nal-hrd=vbr", "-b:v", "500k", "-maxrate", "500k",
                  "-bufsize", "500k"}},
    };
    // baseline writes two slices per picture. high adds the JVT scaling matrices and NAL HRD
    // parameters, so those SPS fields are checked too.
    for (const auto& c : cases) {
        const std::string file = dir / (std::string(c.name) + ".h264");
        std::vector<std::string> cmd = {"timeout", "60", "ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc=size=320x180:rate=25", "-t", "1", "-c:v", "libx264", "-pix_fmt",
                                        "yuv420p"};
        cmd.insert(cmd.end(), c.args.begin(), c.args.end());
        cmd.insert(cmd.end(), {"-f", "h264", file});
        int code = 0;
        runCommand(cmd, &code);
        if (code != 0) GTEST_SKIP() << "ffmpeg with libx264 is not usable here";
        const auto blocks = traceHeaders(file);
        ASSERT_FALSE(blocks.empty());

        const std::string bytes = readFile(file);
        Parser ps(Bytes(bytes.begin(), bytes.end()));
        std::vector<uint8_t> buf(1 << 20);
        size_t next = 0;
        int slices = 0;
        for (;;) {
            // Units are read without start codes until -900; any other non-positive result fails.
            const int n = ps.p.readNALUnit(buf.data(), int(buf.size()), false);
            if (n == -900) break;
            ASSERT_GT(n, 0);
            const int t = ps.p.getLastNalUnitType();
            // Each unit type maps to the title ffmpeg prints; a type not listed becomes "?" and
            // fails the title check below.
            const char* kind = t == 7 ? "Sequence Parameter Set" : t == 8 ? "Picture Parameter Set"
                               : (t >= 1 && t <= 5) ? "Slice Header" : t == 6 ? "Supplemental Enhancement Information"
                                                                             : "?";
            ASSERT_LT(next, blocks.size());
            ASSERT_EQ(blocks[next].first, kind) << c.name << " unit " << next;
            // Parameter sets are looked up under id 0 only.
            if (t == 7) compare(blocks[next].second, spsFields(*ps.p.getSPS(0)), c.name);
            if (t == 8) compare(blocks[next].second, ppsFields(*ps.p.getPPS(0)), c.name);
            if (t >= 1 && t <= 5) {
                compare(blocks[next].second, sliceFields(ps.p.getCurrentSlice()), c.name);
                ++slices;
            }
            ++next;
        }
        // Every trace block must have a matching unit, with at least 25 slices for one second of
        // pictures at 25 per second.
        EXPECT_EQ(next, blocks.size());
        EXPECT_GE(slices, 25);

        // Every picture comes out as one access unit (parameter sets and SEI alone).
        Parser au(Bytes(bytes.begin(), bytes.end()));
        int pictures = 0;
        // Parameter sets and SEI come out as their own access units, so only results starting with
        // a slice count as pictures.
        for (int n; (n = au.p.readAccessUnit(buf.data(), int(buf.size()))) != -900;) {
            ASSERT_GE(n, 0);
            const int first = (buf[2] == 1 ? buf[3] : buf[4]) & 0x1F;
            if (first >= 1 && first <= 5) ++pictures;
        }
        EXPECT_EQ(pictures, 24) << c.name;  // the 25th stays buffered at the end of the stream
    }
}
