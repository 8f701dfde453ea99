/*
 * Keeps one colour in two forms that convert on demand. setRGBA and setYUVA store one form and
 * mark only it valid. The getters and isSameColor call updateRGB or updateYUV when the wanted flag
 * is clear, and those set the flag so later reads reuse the result. toString and toJSON read the
 * RGB fields as stored, so after setYUVA they show stale values until RGB is refreshed.
 */
#include "base/strings/UniColor.h"

#include <cstdio>

#include "base/json/JSON.h"

namespace {

// Used by updateRGB: YUV values outside the studio range give channels below 0 or above 255, which
// are cut to that range.
int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

}  // namespace

UniColor& UniColor::operator=(const UniColor& o) {
    if (this != &o) {
        m_r = o.m_r;
        m_g = o.m_g;
        m_b = o.m_b;
        m_y = o.m_y;
        m_u = o.m_u;
        m_v = o.m_v;
        m_alpha = o.m_alpha;
        m_flags = o.m_flags;
    }
    return *this;
}

bool UniColor::operator==(const UniColor& o) const {
    return m_r == o.m_r && m_g == o.m_g && m_b == o.m_b && m_y == o.m_y && m_u == o.m_u && m_v == o.m_v &&
           m_alpha == o.m_alpha && m_flags == o.m_flags;
}

void UniColor::setRGBA(int r, int g, int b, int alpha) {
    m_r = r;
    m_g = g;
    m_b = b;
    m_alpha = alpha;
    m_flags = RGB_VALID;
}

void UniColor::setYUVA(int y, int u, int v, int alpha) {
    m_y = y;
    m_u = u;
    m_v = v;
    m_alpha = alpha;
    m_flags = YUV_VALID;
}

void UniColor::parseHex(const UniStrAbstract& text) {
    // The top byte is red and the low byte alpha: "ff000080" gives r 255, g 0, b 0, alpha 128.
    // Fewer digits fill from the low end, so "ff" gives black with alpha 255.
    uint32_t v = static_cast<uint32_t>(text.parseHex());
    setRGBA(static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
            static_cast<int>(v & 0xFF));
}

void UniColor::parseHex(const char* text) { parseHex(UniStr(text)); }

UniStr UniColor::toString() const {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", static_cast<unsigned>(m_r), static_cast<unsigned>(m_g),
                  static_cast<unsigned>(m_b), static_cast<unsigned>(m_alpha));
    return UniStr(buf);
}

void UniColor::getRGB(int& r, int& g, int& b) {
    if (!(m_flags & RGB_VALID)) updateRGB();
    r = m_r;
    g = m_g;
    b = m_b;
}

void UniColor::getRGBA(int& r, int& g, int& b, int& alpha) {
    getRGB(r, g, b);
    alpha = m_alpha;
}

void UniColor::getYUV(int& y, int& u, int& v) {
    if (!(m_flags & YUV_VALID)) updateYUV();
    y = m_y;
    u = m_u;
    v = m_v;
}

void UniColor::getYUVA(int& y, int& u, int& v, int& alpha) {
    getYUV(y, u, v);
    alpha = m_alpha;
}

bool UniColor::isSameColor(UniColor& o) {
    if (m_flags & RGB_VALID) {
        if (!(o.m_flags & RGB_VALID)) o.updateRGB();
        return m_r == o.m_r && m_g == o.m_g && m_b == o.m_b && m_alpha == o.m_alpha;
    }
    if (m_flags & YUV_VALID) {
        if (!(o.m_flags & YUV_VALID)) o.updateYUV();
        return m_y == o.m_y && m_u == o.m_u && m_v == o.m_v && m_alpha == o.m_alpha;
    }
    return false;
}

JSON_object UniColor::toJSON() const {
    JSON_object o;
    o.set("r", m_r);
    o.set("g", m_g);
    o.set("b", m_b);
    return o;
}

bool UniColor::fromJSON(const JSON_object& json) {
    bool okR = false, okG = false, okB = false;
    int r = json.getIntForKey("r", &okR);
    int g = json.getIntForKey("g", &okG);
    int b = json.getIntForKey("b", &okB);
    if (!okR || !okG || !okB) return false;
    // JSON carries no alpha, so a round trip through toJSON and fromJSON comes back opaque.
    setRGBA(r, g, b, 255);
    return true;
}

void UniColor::updateYUV() {
    // Integer BT.601 rounded by +128: white gives y 235, u 128, v 128, and black gives y 16, the
    // defaults. The RGB flag stays set.
    m_y = ((66 * m_r + 129 * m_g + 25 * m_b + 128) >> 8) + 16;
    m_u = ((-38 * m_r - 74 * m_g + 112 * m_b + 128) >> 8) + 128;
    m_v = ((112 * m_r - 94 * m_g - 18 * m_b + 128) >> 8) + 128;
    m_flags |= YUV_VALID;
}

void UniColor::updateRGB() {
    // 4640 is 298 * 16 less 128, folding the y offset and the rounding term together: y 235 with u
    // and v at 128 gives c 65390, shifted to 255; y 16 gives 128, shifted to 0.
    int c = 298 * m_y - 4640;
    int d = m_u - 128;
    int e = m_v - 128;
    m_r = clamp255((c + 409 * e) >> 8);
    m_g = clamp255((c - 208 * e - 100 * d) >> 8);
    m_b = clamp255((c + 516 * d) >> 8);
    m_flags |= RGB_VALID;
}
