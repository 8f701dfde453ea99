/*
 * Stores a subscription's presence and, for a notifier, sends it.
 */
#include "telephony/TlcSubscription.h"

void TlcSubscription::setPresence(int status, const std::string& note) {
    m_presenceStatus = status;
    m_presenceNote = note;
    if (m_role == ROLE_NOTIFIER) notify();
}
