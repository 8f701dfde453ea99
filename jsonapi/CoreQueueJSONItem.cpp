/*
 * Builds queue entries and renders them as text for the queue's failure log.
 */
#include "jsonapi/CoreQueueJSONItem.h"

#include <string>

// A null event name is stored as an empty string.
CoreQueueJSONItem::CoreQueueJSONItem(int seqN_, const char* eventName, const UniStrAbstract& text)
    : appID(-1), seqN(seqN_), broadcast(true), isEvent(true), str1(eventName ? eventName : ""), str2(text) {}

CoreQueueJSONItem::CoreQueueJSONItem(int appID_, int seqN_, bool broadcast_, const UniStrAbstract& s1,
                                     const UniStrAbstract& s2, const UniStrAbstract& s3)
    : appID(appID_), seqN(seqN_), broadcast(broadcast_), isEvent(false), str1(s1), str2(s2), str3(s3) {}

// str2 holds the whole envelope or params, so the logged line can be long.
UniStr CoreQueueJSONItem::toString() const {
    std::string s = "appID=" + std::to_string(appID) + ", seqN=" + std::to_string(seqN) +
                    ", broadcast=" + (broadcast ? "true" : "false") + ", str1=<";
    s.append(str1.view());
    s += ">, str2=<";
    s.append(str2.view());
    s += ">, str3=<";
    s.append(str3.view());
    s += ">";
    return UniStr(std::string_view(s));
}
