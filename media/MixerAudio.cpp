/*
 * Keeps an audio mixer's fixed table of change-listener slots, where a null slot is free, and
 * lists or searches the lines and controls its subclass fills in. A listener joins through its
 * constructor or setMixer and leaves from its destructor. notifyMixerChanged calls each occupied
 * slot in slot order.
 */
#include "media/MixerAudio.h"

#include "base/logging/UniLogger.h"
#include "media/MixerLine.h"

MixerAudioChangeListener::MixerAudioChangeListener(MixerAudio* mixer) { setMixer(mixer); }

MixerAudioChangeListener::~MixerAudioChangeListener() {
    // When the earlier add failed, no slot matches and nothing changes.
    if (m_mixer) m_mixer->removeMixerAudioChangeListener(this);
}

bool MixerAudioChangeListener::setMixer(MixerAudio* mixer) {
    // The mixer is remembered even when the add fails, so the destructor still tries to leave it.
    if (mixer) {
        m_mixer = mixer;
        return mixer->addMixerAudioChangeListener(this);
    }
    if (m_mixer) m_mixer->removeMixerAudioChangeListener(this);
    m_mixer = nullptr;
    return true;
}

MixerAudio::MixerAudio(DeviceClass deviceClass, const char* deviceName)
    : UniDevice(deviceClass, deviceName), m_lines(false, 32), m_controls(false, 32),
      m_logger(UniLogger::getLogger("libbrantelmm.MixerAudio")) {}

MixerAudio::~MixerAudio() = default;

bool MixerAudio::addMixerAudioChangeListener(MixerAudioChangeListener* l) {
    // Clearing any existing entry first means a re-added listener may move to an earlier free
    // slot, and so be told earlier, but it is never listed twice; for a null l this loop changes
    // nothing.
    for (auto& slot : m_slots)
        if (slot == l) slot = nullptr;
    m_logger->debug("%s: Adding MixerAudioChangeListener %p", getName().c_str(), static_cast<void*>(l));
    if (!l) return false;
    for (auto& slot : m_slots) {
        if (!slot) {
            slot = l;
            return true;
        }
    }
    m_logger->error("%s: Could not add MixerAudioChangeListener %p; too many listeners", getName().c_str(),
                    static_cast<void*>(l));
    return false;
}

void MixerAudio::removeMixerAudioChangeListener(MixerAudioChangeListener* l) {
    if (!l) return;
    for (auto& slot : m_slots) {
        if (slot == l) {
            m_logger->debug("%s: Removing MixerAudioChangeListener %p", getName().c_str(),
                            static_cast<void*>(l));
            slot = nullptr;
        }
    }
}

int MixerAudio::getMixerAudioChangeListenerCount() const {
    int n = 0;
    for (auto* slot : m_slots)
        if (slot) ++n;
    return n;
}

void MixerAudio::notifyMixerChanged() {
    for (auto* slot : m_slots)
        if (slot) slot->onMixerChanged(this);
}

UniStr MixerAudio::list(UniVector& elements, int detail) {
    UniStr text;
    for (int i = 0; i < elements.size(); ++i) {
        // Each entry is cast to MixerAudioElement without a check; an empty vector gives an empty
        // string.
        text.append(static_cast<MixerAudioElement*>(elements.elementAt(i))->toString(detail));
        text.append("\n");
    }
    return text;
}

UniStr MixerAudio::listLines(int detail) { return list(m_lines, detail); }

// Entries that are not MixerLine fail the dynamic_cast and are skipped; the first line in list
// order with the type wins.
MixerLine* MixerAudio::findLine(int type) {
    for (int i = 0; i < m_lines.size(); ++i)
        if (auto* line = dynamic_cast<MixerLine*>(static_cast<MixerAudioElement*>(m_lines.elementAt(i))))
            if (line->getLineType() == type) return line;
    return nullptr;
}

UniStr MixerAudio::listControls(int detail) { return list(m_controls, detail); }
