/*
 * Builds and checks zones: the constructor and set turn a position and size into corners with an
 * upper-case key, isValid tests the result, and toString formats a zone for logs.
 */
#include "telephony/zones/ZEZAZone.h"

#include <cctype>
#include <cstdio>

ZEZAZone::ZEZAZone(int32_t id, char key, const std::string& tooltip, double x, double y, double width, double height)
    : m_id(id) {
    set(key, tooltip, x, y, width, height);
}

bool ZEZAZone::set(char key, const std::string& tooltip, double x, double y, double width, double height) {
    m_x1 = x;
    m_y1 = y;
    // Example: x 0.9 with width 0.2 gives x2 1.1, which isValid rejects.
    m_x2 = x + width;
    m_y2 = y + height;
    // The unsigned char cast keeps toupper defined for negative chars; 'a' becomes 'A' and passes.
    m_key = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    m_tooltip = tooltip;
    return isValid();
}

bool ZEZAZone::isValid() const {
    // Written so that NaN fails every test.
    const bool inside = m_x1 >= 0 && m_x1 < 1 && m_y1 >= 0 && m_y1 < 1 && m_x2 > 0 && m_x2 <= 1 && m_y2 > 0 &&
                        m_y2 <= 1 && m_x2 > m_x1 && m_y2 > m_y1;
    const bool key = m_key == 0 || (m_key >= '0' && m_key <= '9') || (m_key >= 'A' && m_key <= 'F');
    return inside && key;
}

std::string ZEZAZone::toString() const {
    char buf[192];
    std::snprintf(buf, sizeof buf, "id_=%4d, %3s, x1_=%f, y1_=%f, x2_=%f, y2_=%f, DTMF=%c, tooltip_=[", m_id,
                  m_enabled ? "ON" : "OFF", m_x1, m_y1, m_x2, m_y2, m_key ? m_key : '-');
    // The tooltip is appended after formatting, so the 192-byte buffer never truncates it.
    return buf + m_tooltip + "]";
}
