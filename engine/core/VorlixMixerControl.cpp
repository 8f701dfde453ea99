/*
 * Wraps one mixer line control as a level or a mute: init checks that the control type fits and
 * takes its range, and mixer change notifications are forwarded to the owner. The control's own
 * lock guards its reads and writes in the constructor, setValue and getValue. A mute on a
 * volume-only control is emulated by driving the volume to its minimum and back.
 */
#include "engine/core/VorlixMixerControl.h"

#include "base/logging/UniLogger.h"

namespace {

using Guard = UniLockGuard<UniMutex>;

// A negative limit reported by the control becomes INT_MAX.
int orMax(int v) { return v < 0 ? INT_MAX : v; }

}  // namespace

VorlixMixerControl::VorlixMixerControl(const char* name, MixerControlOwner* owner, MixerLControl* control, int kind,
                                       MixerAudio* mixer)
    : m_name(name),
      m_owner(owner),
      m_control(control),
      m_kind(kind),
      m_mixer(UniRef<MixerAudio>::retain(mixer)),
      m_logger(UniLogger::getLogger("MediaManager")) {
    // The volume is read after init, so an emulated mute has a value to restore even if unmute
    // comes first.
    if (m_control) {
        init();
        Guard g(m_control->getLock());
        m_volume = m_control->getValue();
    }
    if (mixer) setMixer(mixer);
}

VorlixMixerControl::~VorlixMixerControl() {
    // Leave the mixer while our reference still keeps it alive.
    setMixer(nullptr);
}

bool VorlixMixerControl::init() {
    if (!m_control) return false;
    const int type = m_control->getType();
    if (m_kind == KIND_LEVEL) {
        if (type != MixerLControl::TYPE_SLIDER) {
            m_logger->error("MixerControl \"%s\": Init failed cause MixerLControl is not a slider.", m_name.c_str());
            return false;
        }
        m_minimum = orMax(m_control->getMinimum());
        m_maximum = orMax(m_control->getMaximum());
        m_steps = orMax(m_control->getSteps());
        return true;
    }
    if (m_kind == KIND_MUTE) {
        m_minimum = 0;
        m_maximum = 1;
        m_steps = 1;
        m_emulatedMute = false;
        if (type == MixerLControl::TYPE_SLIDER) {
            m_emulatedMute = true;
            m_logger->warn("MixerControl \"%s\": Emulating MUTE control with VOLUME control.", m_name.c_str());
            return true;
        }
        if (type == MixerLControl::TYPE_SWITCH) return true;
        m_logger->error("MixerControl \"%s\": Control type is not compatible with a MUTE control.", m_name.c_str());
        return false;
    }
    return false;
}

bool VorlixMixerControl::setValue(int value) {
    if (!m_control) return false;
    Guard g(m_control->getLock());
    if (m_kind == KIND_LEVEL) {
        m_control->setValue(value);
        return true;
    }
    if (m_kind != KIND_MUTE) return true;
    if (!m_emulatedMute) {
        m_control->setValue(value != 0 ? 1 : 0);
        return true;
    }
    // The volume's own minimum, which the emulated mute range hides.
    const int floor = m_control->getMinimum() < 0 ? 0 : m_control->getMinimum();
    // Example: a minimum of -5 gives floor 0. Muting at volume 40 stores 40 and sets 0, and
    // unmuting sets 40 again. If the stored volume is the floor, unmuting sets floor + 1, so the
    // line does not stay at the floor and read as muted.
    if (value != 0) {
        m_volume = m_control->getValue();
        m_control->setValue(floor);
    } else {
        if (m_volume == floor) m_volume = floor + 1;
        m_control->setValue(m_volume);
    }
    return true;
}

int VorlixMixerControl::getValue() {
    if (!m_control) return -1;
    Guard g(m_control->getLock());
    if (m_kind == KIND_LEVEL) return m_control->getValue();
    if (m_kind != KIND_MUTE) return -1;
    if (!m_emulatedMute) return m_control->getValue();
    const int floor = m_control->getMinimum() < 0 ? 0 : m_control->getMinimum();
    // An emulated mute reads 1 exactly when the volume sits at the floor.
    return m_control->getValue() == floor ? 1 : 0;
}

void VorlixMixerControl::onMixerChange(MixerLControl* control) {
    // A getValue of -1 filters out a missing control or an unknown kind, so the owner hears only
    // of controls it can read.
    if (control && control == m_control && getValue() != -1 && m_owner) m_owner->onMixerControlChanged(this);
}

void VorlixMixerControl::onMixerChanged(MixerAudio*) { onMixerChange(m_control); }
