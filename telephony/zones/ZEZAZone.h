#pragma once

#include <cstdint>
#include <string>

#include "base/core/ReferencedObject.h"

// A clickable rectangle the remote side marks on the video it sends, in
// fractions of the picture (x1, y1 top left), with an optional DTMF key
// and tooltip. Guarded by the owning handler's mutex.
class ZEZAZone : public ReferencedObject {
public:
    // key 0: none. Enabled; then set.
    ZEZAZone(int32_t id, char key, const std::string& tooltip, double x, double y, double width, double height);

    // Corners from position and size, the key in upper case; returns isValid.
    bool set(char key, const std::string& tooltip, double x, double y, double width, double height);
    // Inside the picture with a positive size; key none, a digit or A to F.
    bool isValid() const;
    // "id_=   3,  ON, x1_=0.100000, ... DTMF=5, tooltip_=[...]"
    std::string toString() const;

    int32_t getId() const { return m_id; }
    char getKey() const { return m_key; }
    double getX1() const { return m_x1; }
    double getY1() const { return m_y1; }
    double getX2() const { return m_x2; }
    double getY2() const { return m_y2; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }
    const std::string& getTooltip() const { return m_tooltip; }

protected:
    ~ZEZAZone() override = default;

private:
    int32_t m_id;
    char m_key = 0;
    double m_x1 = 0, m_y1 = 0, m_x2 = 0, m_y2 = 0;
    bool m_enabled = true;
    std::string m_tooltip;
};
