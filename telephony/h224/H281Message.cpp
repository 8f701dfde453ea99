/*
 * Builds far-end camera control messages, whose length follows from the type octet, and renders
 * them as log text. That text shows the axes and directions of an action, the timeout in
 * milliseconds, the video source and mode, or the preset number.
 */
#include "telephony/h224/H281Message.h"

#include <string>

H281Message::H281Message(uint8_t type) {
    m_bytes[0] = type;
    // Type 1 gets 3 (action and timeout), type 4 gets 2, and types 0 or 9 get 1.
    m_length = type == H281_START_ACTION ? 3 : (type >= 2 && type <= 7) ? 2 : 1;
}

const char* H281Message::getTypeName(int type) {
    static const char* const kNames[] = {"START_ACTION",        "CONTINUE_ACTION", "STOP_ACTION",
                                         "SELECT_VIDEO_SOURCE", "VIDEO_SOURCE_SWITCHED",
                                         "STORE_AS_PRESET",     "ACTIVATE_PRESET"};
    // The table is indexed by type minus 1, so only types 1..7 can reach it.
    return (type >= 1 && type <= 7) ? kNames[type - 1] : "[UNKNOWN]";
}

UniStr H281Message::toString() const {
    // A length-0 message prints "[INVALID]" whatever its type octet.
    if (getLength() < 1) return UniStr("[INVALID]");
    const int type = getType();
    std::string text = getTypeName(type);
    if (type >= H281_START_ACTION && type <= H281_STOP_ACTION) {
        const uint8_t a = getParam(0);
        const bool directions = type != H281_STOP_ACTION;
        struct Axis {
            uint8_t bit, dir;
            const char *name, *yes, *no;
        } axes[] = {{H281_PAN, H281_PAN_RIGHT, "PAN", "=RIGHT", "=LEFT"},
                    {H281_TILT, H281_TILT_UP, "TILT", "=UP", "=DOWN"},
                    {H281_ZOOM, H281_ZOOM_IN, "ZOOM", "=IN", "=OUT"},
                    {H281_FOCUS, H281_FOCUS_IN, "FOCUS", "=IN", "=OUT"}};
        text += ' ';
        bool first = true;
        // Axes whose bit is clear are skipped. Action 0xA8 under START_ACTION gives
        // "PAN=LEFT,TILT=DOWN,ZOOM=OUT", since no direction bit is set. STOP_ACTION names the axes
        // only.
        for (const Axis& x : axes) {
            if (!(a & x.bit)) continue;
            if (!first) text += ',';
            first = false;
            text += x.name;
            if (directions) text += (a & x.dir) ? x.yes : x.no;
        }
        if (type == H281_START_ACTION) {
            const int units = getParam(1);
            // Units 0 give 800 ms and 4 give 200 ms, the same rule as getTimeoutMs.
            text += " tout=" + std::to_string(units == 0 ? 800 : units * 50) + "ms";
        }
    } else if (type == H281_SELECT_VIDEO_SOURCE || type == H281_VIDEO_SOURCE_SWITCHED) {
        static const char* const kModes[] = {"MOTION_VIDEO", "[RESERVED]", "[UNKNOWN]", "[UNKNOWN]"};
        // The source number is in the high nibble and the mode in the low two bits: 0x31 gives
        // "vsnum=3 mode=[RESERVED]".
        text += " vsnum=" + std::to_string(getParam(0) >> 4) + " mode=" + kModes[getParam(0) & 3];
    } else if (type == H281_STORE_AS_PRESET || type == H281_ACTIVATE_PRESET) {
        // 0x50 gives "preset=5"; the low nibble is ignored.
        text += " preset=" + std::to_string(getParam(0) >> 4);
    }
    return UniStr(text.c_str());
}
