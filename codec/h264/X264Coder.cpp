/*
 * Drives the x264 encoder with low-latency baseline settings. open passes the result of fillParams
 * to the library and keeps the parameters the library resolved; the reconfigure methods edit that
 * copy and hand it back. encode points a reused picture descriptor at the caller's I420 block and
 * appends only kept NAL units to out. open and the destructor both call close.
 */
#include "codec/h264/X264Coder.h"

#include "base/logging/UniLogger.h"
#include "codec/video/CodecThreads.h"

X264Coder::~X264Coder() { close(); }

int X264Coder::threadsForSize(int width, int height) { return codecthreads::forSize(width, height); }

void X264Coder::fillParams(x264_param_t& p, const Settings& s, UniLogger* log) {
    // The preset comes first and the baseline profile last, so the profile's limits apply over the
    // values set in between.
    x264_param_default_preset(&p, "superfast", "zerolatency");
    p.i_width = s.width;
    p.i_height = s.height;
    p.i_frame_reference = 1;
    // Truncated to a whole rate: 29.97 gives 29/1.
    p.i_fps_num = static_cast<uint32_t>(static_cast<int>(s.frameRate));
    p.i_fps_den = 1;
    // One key frame per ten minutes: the receiver asks for more when it
    // needs them.
    p.i_keyint_max = static_cast<int>(s.frameRate * 600);
    p.i_keyint_min = p.i_keyint_max;
    p.i_scenecut_threshold = 0;
    p.b_intra_refresh = 0;
    p.b_vfr_input = 0;
    if (log) log->info("Starting bitrate at %d", s.bitrate);
    // Bit/s to kbit/s: 1500000 gives 1500. Peak rate and VBV buffer equal the average, which is
    // one second's worth of data.
    const int kbps = s.bitrate / 1000;
    p.rc.i_bitrate = kbps;
    p.rc.i_vbv_max_bitrate = kbps;
    p.rc.i_vbv_buffer_size = kbps;
    p.i_nal_hrd = X264_NAL_HRD_NONE;
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.i_bframe = 0;
    // The default 1300 caps slices at 1250 bytes.
    p.i_slice_max_size = s.maxPacketSize - 50;
    p.i_log_level = X264_LOG_NONE;
    p.i_threads = threadsForSize(s.width, s.height);
    x264_param_apply_profile(&p, "baseline");
}

bool X264Coder::open(const Settings& s, UniLogger* log) {
    close();
    x264_param_t p;
    fillParams(p, s, log);
    // The size is checked after fillParams, so the bitrate is logged even for a rejected size.
    if (s.width <= 0 || s.height <= 0) return false;
    m_encoder = x264_encoder_open(&p);
    if (!m_encoder) return false;
    x264_picture_init(&m_picture);
    m_picture.img.i_csp = X264_CSP_I420;
    m_picture.img.i_plane = 3;
    // The parameters are read back after opening, so m_params holds the values the library
    // actually resolved.
    x264_encoder_parameters(m_encoder, &m_params);
    m_width = s.width;
    m_height = s.height;
    return true;
}

void X264Coder::close() {
    if (m_encoder) x264_encoder_close(m_encoder);
    m_encoder = nullptr;
    m_width = m_height = 0;
}

bool X264Coder::getParameters(x264_param_t& p) {
    if (!m_encoder) return false;
    x264_encoder_parameters(m_encoder, &p);
    return true;
}

bool X264Coder::reconfigureBitrate(int bitrate) {
    if (!m_encoder) return false;
    x264_param_t& p = m_params;
    const int kbps = bitrate / 1000;
    p.rc.i_bitrate = kbps;
    p.rc.i_vbv_max_bitrate = kbps;
    p.rc.i_vbv_buffer_size = kbps;
    return x264_encoder_reconfig(m_encoder, &p) == 0;
}

bool X264Coder::reconfigureFramerate(double frameRate) {
    if (!m_encoder) return false;
    x264_param_t& p = m_params;
    p.i_fps_num = static_cast<uint32_t>(static_cast<int>(frameRate));
    p.i_keyint_max = static_cast<int>(frameRate * 600);
    p.i_keyint_min = p.i_keyint_max;
    return x264_encoder_reconfig(m_encoder, &p) == 0;
}

int X264Coder::encode(const uint8_t* i420, bool keyFrame, std::vector<uint8_t>& out) {
    if (!m_encoder || !i420) return -1;
    // Planes in place: the library copies the picture before it returns.
    const size_t luma = static_cast<size_t>(m_width) * m_height;
    const size_t chroma = static_cast<size_t>(m_width / 2) * (m_height / 2);
    uint8_t* y = const_cast<uint8_t*>(i420);
    m_picture.img.plane[0] = y;
    m_picture.img.plane[1] = y + luma;
    m_picture.img.plane[2] = y + luma + chroma;
    m_picture.img.i_stride[0] = m_width;
    m_picture.img.i_stride[1] = m_width / 2;
    m_picture.img.i_stride[2] = m_width / 2;
    m_picture.i_type = keyFrame ? X264_TYPE_KEYFRAME : X264_TYPE_AUTO;
    // Timestamps rise by one per call.
    ++m_picture.i_pts;

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t coded;
    const int size = x264_encoder_encode(m_encoder, &nals, &count, &m_picture, &coded);
    if (size < 0) return -1;
    if (size == 0) return 0;
    const size_t before = out.size();
    for (int i = 0; i < count; ++i) {
        // Other types from the library, such as SEI, are dropped.
        if (!isKeptNalType(nals[i].i_type)) continue;
        out.insert(out.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
    }
    return static_cast<int>(out.size() - before);
}
