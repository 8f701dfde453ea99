#include "codec/audio/G7221FrameCore.h"

// No core is linked yet: the coders report themselves unsupported.
std::unique_ptr<G7221FrameCore> G7221FrameCore::create(int) { return nullptr; }
