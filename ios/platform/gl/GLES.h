#pragma once

// The GL ES interface of the video layer. Mesa gives an ES 3 context for an
// ES 2 request, which carries the multisample storage, resolve (blit) and
// discard (invalidate) the drawing view needs as core calls.
#include <GLES3/gl3.h>
