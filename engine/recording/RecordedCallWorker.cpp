/*
 * Stub worker that never plays or transcodes: each constructor only sets the mode, start returns
 * false and stop returns 0.
 */
#include "engine/recording/RecordedCallWorker.h"

RecordedCallWorker::RecordedCallWorker(VorlixCore*, RecordedCall*) : m_mode(MODE_PLAYBACK) {}

RecordedCallWorker::RecordedCallWorker(VorlixCore*, RecordedCall*, const UniStrAbstract&)
    : m_mode(MODE_TRANSCODING) {}

bool RecordedCallWorker::start() { return false; }

int RecordedCallWorker::stop() { return 0; }
