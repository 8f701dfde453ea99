#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"

class JSON_object;

// A colour with alpha in RGB and in YUV (BT.601, studio range); each form
// is computed from the other on demand.
class UniColor {
public:
    enum Flags : int32_t {
        RGB_VALID = 1,
        YUV_VALID = 2,
    };

    // Black in both forms, alpha 0.
    UniColor() = default;
    UniColor(const UniColor& other) = default;
    virtual ~UniColor() = default;
    virtual UniColor& operator=(const UniColor& other);
    // All eight fields equal.
    virtual bool operator==(const UniColor& other) const;

    // Store what they are given; the other form becomes stale.
    void setRGBA(int r, int g, int b, int alpha);
    void setYUVA(int y, int u, int v, int alpha);

    // rrggbbaa as hexadecimal (blanks and 'x' are skipped).
    void parseHex(const UniStrAbstract& text);
    void parseHex(const char* text);
    // rrggbbaa, lower-case, from the stored RGB fields as they are.
    UniStr toString() const;

    // Compute the form first when it is stale.
    void getRGB(int& r, int& g, int& b);
    void getRGBA(int& r, int& g, int& b, int& alpha);
    void getYUV(int& y, int& u, int& v);
    void getYUVA(int& y, int& u, int& v, int& alpha);
    int getAlpha() const noexcept { return m_alpha; }
    int getFlags() const noexcept { return m_flags; }

    // Compares in the form this colour holds (the other's is computed).
    bool isSameColor(UniColor& other);

    // {"r":..,"g":..,"b":..} (no alpha).
    JSON_object toJSON() const;
    // Needs "r", "g" and "b"; then alpha 255. False and no change otherwise.
    bool fromJSON(const JSON_object& json);

    void updateYUV();
    void updateRGB();

private:
    int32_t m_r = 0;
    int32_t m_g = 0;
    int32_t m_b = 0;
    int32_t m_y = 16;
    int32_t m_u = 128;
    int32_t m_v = 128;
    int32_t m_alpha = 0;
    int32_t m_flags = RGB_VALID | YUV_VALID;
};
