#include "jsonapi/VorlixApplicationJSON.h"

VorlixApplicationJSON::VorlixApplicationJSON(const char* name, VorlixCoreJSON* frontEnd)
    : VorlixApplication(name), m_frontEnd(frontEnd) {}

VorlixApplicationJSON::~VorlixApplicationJSON() { stop(); }

void VorlixApplicationJSON::onCallEvent(int, int, int) {}

void VorlixApplicationJSON::onEndpointEvent(int, int, int, const UniIPAndPort*, const UniStr&) {}
