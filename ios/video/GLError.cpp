/*
 * Drains and logs pending GL errors and formats info-log text. Both go through one logger, made on
 * the first call.
 */
#include "ios/video/GLError.h"

#include <cstdio>

#include "base/logging/UniLogger.h"
#include "ios/platform/gl/GLES.h"
#include "ios/platform/gl/SystemLog.h"

namespace {
UniLogger* logger() {
    static UniLogger* l = UniLogger::getLogger("zerevedivuzevor.VideoComposer_iOS");
    return l;
}
}  // namespace

bool checkGLError(const char* step) {
    bool any = false;
    // glGetError returns one error per call, so it is called until it gives GL_NO_ERROR, and each
    // error is logged.
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        any = true;
        logger()->error("GL ERROR after %s: 0x%x", step, static_cast<unsigned>(e));
        char text[256];
        std::snprintf(text, sizeof text, "GL ERROR after %s: 0x%x", step, static_cast<unsigned>(e));
        systemLog(text);
    }
    return any;
}

void logGLError(const char* format, const char* text) {
    char line[4096];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // snprintf cuts any text past 4095 characters, so a long info log arrives truncated.
    std::snprintf(line, sizeof line, format, text);
#pragma GCC diagnostic pop
    logger()->error("%s", line);
}
