#pragma once

#include <string>

#include "base/ReferencedObject.h"

// An event subscription held by the endpoint, as subscriber or notifier.
// This is the part listeners need (role, event, presence); the state
// machine and the endpoint's bookkeeping build on it.
class TlcSubscription : public ReferencedObject {
public:
    enum Role { ROLE_SUBSCRIBER = 0, ROLE_NOTIFIER = 1 };
    enum PresenceStatus { PRESENCE_NONE = 0, PRESENCE_OPEN = 1, PRESENCE_INACTIVE = 2, PRESENCE_INUSE = 3,
                          PRESENCE_CLOSED = 4 };

    TlcSubscription(int role, std::string event) : m_role(role), m_event(std::move(event)) {}

    int getRole() const { return m_role; }
    const std::string& getEvent() const { return m_event; }
    int getPresenceStatus() const { return m_presenceStatus; }
    const std::string& getPresenceNote() const { return m_presenceNote; }

    // Stores the status and its note; a notifier sends them at once.
    void setPresence(int status, const std::string& note);

    // Protocol: send the current state to the subscriber.
    virtual bool notify() = 0;

private:
    int m_role;
    std::string m_event;
    int m_presenceStatus = PRESENCE_NONE;
    std::string m_presenceNote;
};
