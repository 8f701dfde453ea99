/*
 * Ignores every argument and reports NOT_AVAILABLE, leaving output untouched.
 */
#include "codec/picture/VideoDenoise.h"

int VideoDenoise::denoise(const uint8_t*, uint8_t*, int, int, int, int, const uint8_t*) {
    return NOT_AVAILABLE;
}
