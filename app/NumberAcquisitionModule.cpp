/*
 * Runs the number order as a small state machine. acquireNumber loads locations through the
 * location module, and the delegate's choices come back through assignLocation or assignAreaCode.
 * sendDids posts to the server and routes the answer by its "status" field. m_state decides
 * whether an assigned value is sent at once or only stored. Callbacks hold the module weakly, and
 * the failure paths end in notifyDelegateOfError, which returns the state to idle.
 */
#include "app/NumberAcquisitionModule.h"

#include "app/ServerQuery.h"
#include "app/StoreEntities.h"

namespace {

// An absent, null or non-text "status" gives an empty text, which both response handlers treat as
// an unknown response.
std::string statusOf(const AppValue& response) {
    const AppValue* s = nilIfNull(response.find("status"));
    return s && s->isString() ? s->asString() : std::string();
}

}  // namespace

NumberAcquisitionModule::NumberAcquisitionModule() : m_locationModule(std::make_shared<LocationModule>()) {}

void NumberAcquisitionModule::setLocalStore(std::shared_ptr<LocalStore> store) {
    m_localStore = store;
    m_locationModule->localStore = std::move(store);
}

void NumberAcquisitionModule::acquireNumber() {
    // The module waits on the server until the location list arrives; the list callbacks below
    // move the state on.
    m_state = STATE_WAITING_SERVER;
    if (auto d = liveDelegate()) d->numberAcquisitionStarted(*this);
    std::weak_ptr<NumberAcquisitionModule> weak = weak_from_this();
    m_locationModule->arrayUpdatedAction = [weak] {
        auto self = weak.lock();
        // A location chosen in an earlier run: the dialogue waits here.
        if (!self || self->chosenLocation) return;
        self->m_state = STATE_WAITING_LOCATION;
        if (auto d = self->liveDelegate()) d->numberAcquisitionNeedsLocation(*self, std::nullopt);
    };
    // The location module's failure texts are wrapped in an array so that notifyDelegateOfError
    // passes each one on as its own message.
    m_locationModule->updateFailureAction = [weak](const std::vector<std::string>& messages) {
        auto self = weak.lock();
        if (!self) return;
        AppValue list = AppValue::array();
        for (const auto& m : messages) list.append(m);
        self->notifyDelegateOfError(&list);
    };
    m_locationModule->pullLocations();
}

void NumberAcquisitionModule::assignLocation(std::shared_ptr<DBLocation> location) {
    chosenLocation = std::move(location);
    // In any other state the choice is only stored for a later request.
    if (m_state == STATE_WAITING_LOCATION) didsAttemptLocationOnly();
}

void NumberAcquisitionModule::assignAreaCode(const std::string& areaCode) {
    chosenAreaCode = areaCode;
    if (m_state == STATE_WAITING_AREACODE) didsAttemptLocationAndAreacode();
}

void NumberAcquisitionModule::sendDids(const AppValue& parameters, bool withAreaCode) {
    m_state = STATE_WAITING_SERVER;
    std::weak_ptr<NumberAcquisitionModule> weak = weak_from_this();
    // Shared by the error and failure paths. The server's "context", when the response has one,
    // becomes the messages; otherwise the delegate gets kErrorText.
    auto onError = [weak](ServerQuery* q) {
        auto self = weak.lock();
        if (!self) return;
        const AppValue* context = q && q->response() ? q->response()->find("context") : nullptr;
        self->notifyDelegateOfError(nilIfNull(context));
    };
    sendStoredCredentialQuery(
        "phone_numbers/dids", parameters, false,
        [weak, withAreaCode](ServerQuery* q) {
            auto self = weak.lock();
            if (!self) return;
            const AppValue response = q && q->response() ? *q->response() : AppValue();
            // withAreaCode chooses which handler reads the answer, since the two accept different
            // statuses.
            if (withAreaCode)
                self->didsLocationAndAreacodeSuccessRespones(response);
            else
                self->didsLocationAttemptSuccessResponse(response);
        },
        onError, onError);
}

void NumberAcquisitionModule::didsAttemptLocationOnly() {
    AppValue params = AppValue::object();
    params.set("location_id", chosenLocation ? chosenLocation->databaseID() : AppValue());
    sendDids(params, false);
}

void NumberAcquisitionModule::didsAttemptLocationAndAreacode() {
    AppValue params = AppValue::object();
    params.set("location_id", chosenLocation ? chosenLocation->databaseID() : AppValue());
    params.set("areacode", chosenAreaCode);
    sendDids(params, true);
}

void NumberAcquisitionModule::didsLocationAttemptSuccessResponse(const AppValue& response) {
    const std::string status = statusOf(response);
    auto d = liveDelegate();
    // ERROR here means no numbers at this location. The state goes back to waiting for a location,
    // so the next assignLocation sends again.
    if (status == "ERROR") {
        m_state = STATE_WAITING_LOCATION;
        if (d) d->numberAcquisitionNeedsLocation(*this, std::string(kNoNumbersText));
    } else if (status == "AREACODES") {
        m_state = STATE_WAITING_AREACODE;
        if (d) d->numberAcquisitionNeedsAreaCode(*this, response["area_codes"]);
    } else if (status == "ORDERED") {
        m_state = STATE_IDLE;
        if (d) d->numberAcquisitionSuccess(*this, response["message"]);
    } else {
        AppValue text(kUnknownResponseText);
        notifyDelegateOfError(&text);
    }
}

void NumberAcquisitionModule::didsLocationAndAreacodeSuccessRespones(const AppValue& response) {
    const std::string status = statusOf(response);
    // Unlike the location-only answer, an ERROR with an area code ends the dialogue with the
    // server's "message", or with kErrorText when that is absent.
    if (status == "ERROR") {
        notifyDelegateOfError(nilIfNull(response.find("message")));
    } else if (status == "ORDERED") {
        m_state = STATE_IDLE;
        if (auto d = liveDelegate()) d->numberAcquisitionSuccess(*this, response["message"]);
    } else {
        AppValue text(kUnknownResponseText);
        notifyDelegateOfError(&text);
    }
}

void NumberAcquisitionModule::notifyDelegateOfError(const AppValue* value) {
    // Each entry becomes text: a text stays as it is, an integer is written in decimal (7 gives
    // "7"), and anything else becomes its JSON, or an empty text when that cannot be written.
    auto text = [](const AppValue& v) {
        if (v.isString()) return v.asString();
        if (v.isInteger()) return std::to_string(v.asInteger());
        return JSONString(v).value_or("");
    };
    std::vector<std::string> messages;
    if (!value) {
        messages.push_back(kErrorText);
    } else if (value->isArray()) {
        for (const auto& v : value->asArray()) messages.push_back(text(v));
    } else {
        messages.push_back(text(*value));
    }
    if (auto d = liveDelegate()) d->numberAcquisitionFailed(*this, messages);
    // The state becomes idle only after the delegate has been told.
    m_state = STATE_IDLE;
}
