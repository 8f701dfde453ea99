#pragma once

#include "base/strings/UniStr.h"

// One entry of a JSON queue: a command (worker), or a response or event
// (pump). Owned by the queue that holds it.
class CoreQueueJSONItem {
public:
    // An event item: appID -1, broadcast true.
    CoreQueueJSONItem(int seqN, const char* eventName, const UniStrAbstract& text);
    // A command or response item.
    CoreQueueJSONItem(int appID, int seqN, bool broadcast, const UniStrAbstract& str1, const UniStrAbstract& str2,
                      const UniStrAbstract& str3);
    virtual ~CoreQueueJSONItem() = default;

    // "appID=…, seqN=…, broadcast=true|false, str1=<…>, str2=<…>, str3=<…>"
    UniStr toString() const;

    int appID;
    int seqN;
    bool broadcast;
    bool taken = false;
    bool isEvent;
    UniStr str1;  // command or event name
    UniStr str2;  // params text, or the whole envelope
    UniStr str3;  // appData text (commands only)
};
