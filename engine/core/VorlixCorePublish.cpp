// The core's side of the PUBLISH requests: the server's pushed changes of
// the address book and the calls log, instant messages both ways and the
// server's request to reset the SIP connection. Which senders may push
// these packages is the SIP layer's decision; this side checks content.
#include <string>

#include "base/json/JSON.h"
#include "base/streams/UniBody.h"
#include "base/logging/UniLogger.h"
#include "engine/addressbook/AddressBook.h"
#include "engine/logs/CallsLogger.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/core/EngineEvents.h"
#include "engine/core/VorlixApplication.h"
#include "engine/core/VorlixCore.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcRegClient.h"

namespace {

// Only these four PUBLISH event types get content checks here. Every other type goes to the
// application raw.
constexpr const char* kContactsEvent = "x-vorlix-contacts";
constexpr const char* kImEvent = "x-vorlix-im";
constexpr const char* kCallHistoryEvent = "x-vorlix-callhistory";
constexpr const char* kResetConnectionEvent = "x-vorlix-reset-connection";
constexpr const char* kJsonType = "application/json";
constexpr const char* kImContentType = "application/json; charset=utf-8";
// A destination with this prefix names an address-book key, not an address.
constexpr const char* kContactPrefix = "contact:";

// The text of a string member; false when absent or not a string.
bool stringMember(const JSON_object& object, const char* key, UniStr& out) {
    JSON_primitive* p = object.getPrimitivePtrForKey(key);
    // The output is left as it was when the member is absent or not a string.
    return p && p->getString(out);
}

// The "id" of a pushed contact: its text, or the decimal text of a number.
UniStr contactKeyOf(const JSON_object& element) {
    // A missing id, or one that is neither a string nor an integer, gives an empty key. For
    // example, 42 becomes "42".
    JSON_primitive* id = element.getPrimitivePtrForKey("id");
    if (!id) return UniStr();
    UniStr text;
    if (id->getString(text)) return text;
    int64_t number = 0;
    if (id->isNumber() && id->getINT64_T(number)) return UniStr(std::to_string(number).c_str());
    return UniStr();
}

// The domain part of the configured alias from its first '@', trimmed;
// empty without one.
UniStr aliasDomain(const UniStr& alias) {
    const std::string text(alias.c_str());
    const size_t at = text.find('@');
    if (at == std::string::npos) return UniStr();
    // The result keeps the '@'. For example, "me@host " gives "@host". Only trailing spaces and
    // tabs are removed.
    std::string domain = text.substr(at);
    while (!domain.empty() && (domain.back() == ' ' || domain.back() == '\t')) domain.pop_back();
    return UniStr(domain.c_str());
}

}  // namespace

// Every path returns true, whatever happened to the request. An unknown type is offered to the
// application and only logged when not taken.
bool VorlixCore::onPublish(int endpointValue, const UniStr& eventType, const UniBody& body, int flag) {
    const char* event = eventType.c_str();
    const bool handled = eventType == kContactsEvent || eventType == kImEvent || eventType == kCallHistoryEvent ||
                         eventType == kResetConnectionEvent;
    if (!handled) {
        m_logger->info("PUBLISH(eventType[%s]): no pre processing required for eventType. Passing to application.",
                       event);
        const bool taken = !m_stopping && m_application &&
                           m_application->onRawPublish(endpointValue, eventType, body.getContent(), flag);
        if (!taken) m_logger->warn("PUBLISH(eventType[%s]): error processing publish, event.", event);
        return true;
    }
    // Known types need a content type that starts with "application/json" and a body that parses.
    // Otherwise the request is logged and ignored.
    if (!body.contentType.startsWith(kJsonType)) {
        m_logger->warn("PUBLISH(eventType[%s]): Wrong contentType[%s]. Ignoring.", event, body.contentType.c_str());
        return true;
    }
    const UniStr content = body.getContent();
    JSON_object object;
    if (!object.parse(content)) {
        m_logger->warn("PUBLISH(eventType[%s]): Failed to parse contentType[%s] content[%s]. Ignoring.", event,
                       body.contentType.c_str(), content.c_str());
        return true;
    }
    if (eventType == kContactsEvent)
        onContactsPublish(object);
    else if (eventType == kImEvent)
        onInstantMessagePublish(object);
    else if (eventType == kCallHistoryEvent)
        onCallHistoryPublish(object);
    else
        onResetConnectionPublish();
    return true;
}

void VorlixCore::onContactsPublish(const JSON_object& body) {
    UniStr event;
    stringMember(body, "event", event);
    // A missing "event" member leaves the text empty, so it is rejected too.
    if (!(event == "contactNotification")) {
        m_logger->warn("PUBLISH(eventType[x-vorlix-contacts],event[%s]): Unsupported event. Ignoring.", event.c_str());
        return;
    }
    UniRef<AddressBook> book = getAddressBook();
    JSON_array* details = body.getArrayForKey("details");
    // Without an address book or a "details" array, nothing happens. Elements lacking a "contact"
    // object, or one that Contact::fromJSON rejects, are skipped.
    for (int i = 0; book && details && i < details->size(); ++i) {
        JSON_object* element = details->getObjectAt(i);
        auto* contactObject =
            element ? static_cast<JSON_object*>(element->getValuePtrForKey("contact", JSON_abstract::JSONTYPE_OBJECT))
                    : nullptr;
        if (!contactObject) continue;
        UniRef<Contact> contact(Contact::fromJSON(*contactObject));
        if (!contact) continue;
        const UniStr key = contactKeyOf(*element);
        UniStr type;
        stringMember(*element, "type", type);
        // "created" and "updated" both work as an upsert by key: an existing contact is replaced,
        // otherwise the new one is keyed and added. Lookup and change happen under one book lock.
        if (type == "created" || type == "updated") {
            book->lock();
            UniRef<Contact> old(static_cast<Contact*>(book->findByKey(key.c_str())));
            if (old) {
                book->replacePushed(old.get(), contact.get());
            } else {
                contact->setKey(key);
                book->addPushed(contact.get());
            }
            book->unlock();
        } else if (type == "deleted") {
            book->lock();
            // Deleting an unknown key does nothing.
            UniRef<Contact> old(static_cast<Contact*>(book->findByKey(key.c_str())));
            if (old) book->removePushed(old.get());
            book->unlock();
        } else {
            m_logger->warn(
                "PUBLISH(eventType[x-vorlix-contacts],contactNotification[%s]): Unsupported contactNotification. "
                "Ignoring.",
                type.c_str());
        }
    }
}

void VorlixCore::onInstantMessagePublish(const JSON_object& body) {
    UniStr event;
    stringMember(body, "event", event);
    if (!(event == "onInstantMsgReceived")) {
        m_logger->warn("PUBLISH(eventType[x-vorlix-im],event[%s]): Unsupported event. Ignoring.", event.c_str());
        return;
    }
    JSON_array* details = body.getArrayForKey("details");
    // A non-object element is read as this empty object, so it fails the required-member check
    // below.
    static const JSON_object kEmpty;
    for (int i = 0; details && i < details->size(); ++i) {
        JSON_object* found = details->getObjectAt(i);
        const JSON_object& element = found ? *found : kEmpty;
        // The timestamp is optional and stays empty when absent. The four other members must all
        // be strings.
        UniStr timestamp, values[4];
        stringMember(element, "timestamp", timestamp);
        static const char* const kRequired[4] = {"sourceUri", "destinationUri", "message", "contentType"};
        for (int k = 0; k < 4; ++k) {
            if (!stringMember(element, kRequired[k], values[k])) {
                // The first incomplete element ends the whole batch.
                m_logger->warn("PUBLISH(eventType[x-vorlix-im],onInstantMsgReceived): Unable to find \"%s\". Ignoring.",
                               kRequired[k]);
                // Messages from earlier elements have already been delivered. Later elements are
                // not read.
                return;
            }
        }
        if (!m_stopping && m_application)
            m_application->onInstantMessage(timestamp, values[0], values[1], values[3], values[2]);
    }
}

void VorlixCore::onCallHistoryPublish(const JSON_object& body) {
    UniStr event;
    stringMember(body, "event", event);
    if (!(event == "historyEntryNotification")) {
        m_logger->warn("PUBLISH(eventType[x-vorlix-callhistory],event[%s]): Unsupported event. Ignoring.",
                       event.c_str());
        return;
    }
    UniRef<CallsLogger> log = getCallsLogger();
    JSON_array* details = body.getArrayForKey("details");
    for (int i = 0; log && details && i < details->size(); ++i) {
        JSON_object* element = details->getObjectAt(i);
        auto* entryObject =
            element ? static_cast<JSON_object*>(element->getValuePtrForKey("historyEntry", JSON_abstract::JSONTYPE_OBJECT))
                    : nullptr;
        // Elements lacking a "historyEntry" object, or one LogLine::fromJSON rejects, are skipped,
        // even for deletions.
        if (!entryObject) continue;
        UniRef<LogLine> entry(LogLine::fromJSON(*entryObject, this));
        if (!entry) continue;
        UniStr type;
        stringMember(*element, "type", type);
        bool hasId = false;
        const int64_t id = element->getINT64_TForKey("id", &hasId);
        if (type == "created") {
            // A created entry is added without looking up any id.
            log->addPushed(entry.get());
        } else if (type == "updated" || type == "deleted") {
            log->lock();
            // Updates and deletions need a numeric "id". Without one, or with an unknown id,
            // nothing changes.
            UniRef<LogLine> old(hasId ? static_cast<LogLine*>(log->findByKey(id)) : nullptr);
            if (old && type == "updated") log->replacePushed(old.get(), entry.get());
            if (old && type == "deleted") log->removePushed(old.get());
            log->unlock();
        } else {
            m_logger->warn(
                "PUBLISH(eventType[x-vorlix-callhistory],historyEntryNotification[%s]): Unsupported "
                "historyEntryNotification. Ignoring.",
                type.c_str());
        }
    }
}

void VorlixCore::onResetConnectionPublish() {
    UniRef<EndpointHandler> sip(getSIPEndpointHandler());
    // Without a SIP handler or endpoint, the request is dropped, not deferred.
    if (!sip || !sip->getEndpoint()) return;
    if (hasActiveCall()) {
        // Re-registering now would cut the call: served at its end.
        m_connectionResetPending = true;
        return;
    }
    resetSIPConnection();
}

void VorlixCore::resetSIPConnection() {
    UniRef<EndpointHandler> sip(getSIPEndpointHandler());
    TlcEndpoint* endpoint = sip ? sip->getEndpoint() : nullptr;
    if (!endpoint) return;
    const int count = endpoint->getRegClientCount();
    // Each registration client is marked unregistered with the same reason text.
    for (int i = 0; i < count; ++i) {
        UniRef<TlcRegClientLocal> client = endpoint->getRegClient(i);
        if (client)
            endpoint->changeRegStatus(client.get(), TlcRegClient::UNREGISTERED, nullptr, "#PXS_CONNECTION_RESET#");
    }
}

UniStr VorlixCore::resolveContactAddress(const UniStr& destination) {
    // Anything without the "contact:" prefix is returned unchanged. So is an empty key, a missing
    // book, or a key with no contact.
    if (!destination.startsWith(kContactPrefix)) return destination;
    const UniStr key(destination.c_str() + std::char_traits<char>::length(kContactPrefix));
    UniRef<AddressBook> book = getAddressBook();
    if (key.isEmpty() || !book) return destination;
    UniStr address;
    {
        book->lock();
        UniRef<Contact> contact(static_cast<Contact*>(book->findByKey(key.c_str())));
        if (contact) address = contact->sip_id;
        book->unlock();
        if (!contact) return destination;
    }
    // For example, "contact:42" with sip_id "bob" and alias "me@host" gives "sip:bob@host". An
    // existing "sip:" or "sips:" prefix is kept as it is.
    std::string result = address.startsWith("sip:") || address.startsWith("sips:") ? "" : "sip:";
    result += address.c_str();
    if (address.indexOf('@') < 0) result += aliasDomain(getCfgParams().sip_alias).c_str();
    return UniStr(result.c_str());
}

bool VorlixCore::sendInstantMessage(const UniStr& destination, const UniStr& message) {
    const UniStr target = resolveContactAddress(destination);
    JSON_object body;
    body.set("contentType", "text/plain; charset=utf-8");
    body.set("sourceUri", "contact:self");
    body.set("message", message);
    // The body keeps the destination as given, such as "contact:42", while the request goes to the
    // resolved target. The result is sendPublish's.
    body.set("destinationUri", destination);
    return sendPublish(target, UniStr(kImEvent), UniStr(kImContentType), body.toString());
}
