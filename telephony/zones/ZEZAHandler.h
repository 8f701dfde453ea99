#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "telephony/zones/ZEZAZone.h"

// Hears what the remote side asks of the screen zones. Called on the thread
// that handled the request; see ZEZAHandler for which calls hold its lock.
class ZEZAListener {
public:
    virtual ~ZEZAListener() = default;
    // The remote side chose this text: opening it is the application's
    // decision, after the user agrees.
    virtual void onOpenLink(const std::string& /*text*/) {}
    virtual void onZoneChanged(int32_t /*id*/) {}
    virtual void onZoneDeleted(int32_t /*id*/) {}
};

enum ZEZAResult {
    ZEZA_OK = 0,
    ZEZA_INTERNAL_ERROR = -1,
    ZEZA_SYNTAX_ERROR = -2,
    ZEZA_ZONE_NOT_FOUND = -3,
    ZEZA_INVALID_ZONE = -4,
    ZEZA_UNSUPPORTED_COMMAND = -5,
};

// The screen zones of one call and the line protocol ("application/x-zeza")
// the remote side drives them with: every request line gets one result line,
// and no line fails the whole request.
//
// Every zone-list operation holds the recursive mutex. setAllZonesEnabled
// and deleteAllZones call the listener with it held (the listener may call
// getZone on the same thread); the others call it after releasing it.
// The peer chooses every text, so the list and the texts are bounded.
class ZEZAHandler : public ReferencedObject {
public:
    static constexpr int kMaxZones = 256;
    static constexpr size_t kMaxTooltip = 256;
    static constexpr size_t kMaxLink = 2048;

    ZEZAHandler() = default;

    // "Version: 1.0" CR LF, then "<code> <name>" CR LF per non-empty line.
    std::string handleRequest(const std::string& request);

    // Null when there is no such zone.
    UniRef<ZEZAZone> getZone(int32_t id) const;
    int getZoneCount() const;
    // 0, or -4 when the zone is (or became) invalid, -1 when the list is full.
    int defineZone(int32_t id, char key, const std::string& tooltip, double x, double y, double width, double height);
    int setZoneEnabled(int32_t id, bool on);
    int setAllZonesEnabled(bool on);
    int deleteZone(int32_t id);
    int deleteAllZones();

    static const char* getResultName(int code);

    // Set by the call's controller when it attaches, cleared when it leaves;
    // not owned.
    void setListener(ZEZAListener* listener) { m_listener.store(listener); }
    ZEZAListener* getListener() const { return m_listener.load(); }

protected:
    ~ZEZAHandler() override;

private:
    int handleLine(const std::string& line);
    int handleScreenZone(const std::string& value);
    int handleCommand(const std::string& value);
    int handleDefinition(const std::string& value, const std::string& tooltip);

    std::vector<UniRef<ZEZAZone>> m_zones;  // in the order of definition
    std::atomic<ZEZAListener*> m_listener{nullptr};
    mutable UniMutex m_mutex;
    const bool m_resultNames = true;
};
