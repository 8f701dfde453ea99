/*
 * The transform is empty: order is ignored, the length stays 0 and transform writes nothing.
 */
#include "codec/audio/FFTReal.h"

FFTReal::FFTReal(int) {}

FFTReal::~FFTReal() = default;

int FFTReal::transform(const int16_t*, float*) { return 0; }
