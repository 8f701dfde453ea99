#include "engine/platform/VideoComposerLinux.h"

VideoComposerLinux::VideoComposerLinux(const char* name, VorlixCore* core)
    : VideoComposerSW(name), m_core(core) {}

VideoComposerLinux::~VideoComposerLinux() = default;
