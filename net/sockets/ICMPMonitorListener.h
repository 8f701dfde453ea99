#pragma once

// Notifications about ICMP monitoring. Nothing produces them yet; the
// operations have no fixed meaning and empty bodies for implementers to
// inherit.
class ICMPMonitorListener {
public:
    virtual ~ICMPMonitorListener() = default;

    virtual void onICMPNotification1() {}
    virtual void onICMPNotification2() {}
    virtual void onICMPNotification3() {}
    virtual void onICMPNotification4() {}
    virtual void onICMPNotification5() {}
    virtual void onICMPNotification6() {}
    virtual void onICMPNotification7() {}
    virtual void onICMPNotification8() {}
    virtual void onICMPNotification9() {}
    virtual void onICMPNotification10() {}
    virtual void onICMPNotification11() {}
    virtual void onICMPNotification12() {}
    virtual void onICMPNotification13() {}
    virtual void onICMPNotification14() {}
    virtual void onICMPNotification15() {}
    virtual void onICMPNotification16() {}
    virtual void onICMPNotification17() {}
    virtual void onICMPNotification18() {}
    virtual void onICMPNotification19() {}
    virtual void onICMPNotification20() {}
    virtual void onICMPNotification21() {}
};
