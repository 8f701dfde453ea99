#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/LocalStore.h"
#include "app/VideoPhoneModule.h"
#include "app/platform/AppValue.h"

class NumberAcquisitionModule;
class DBLocation;

// The user-facing side of ordering a number (a screen). Main thread; the
// module comes first in every call.
class NumberAcquisitionModuleDelegate {
public:
    virtual ~NumberAcquisitionModuleDelegate() = default;
    virtual void numberAcquisitionStarted(NumberAcquisitionModule& module) = 0;
    // The user must choose a location, then call assignLocation.
    virtual void numberAcquisitionNeedsLocation(NumberAcquisitionModule& module,
                                                const std::optional<std::string>& message) = 0;
    // The user must choose one of the server's "area_codes", then call
    // assignAreaCode.
    virtual void numberAcquisitionNeedsAreaCode(NumberAcquisitionModule& module, const AppValue& areaCodes) = 0;
    // The server's "message" of an ordered number.
    virtual void numberAcquisitionSuccess(NumberAcquisitionModule& module, const AppValue& message) = 0;
    virtual void numberAcquisitionFailed(NumberAcquisitionModule& module, const std::vector<std::string>& messages) = 0;
};

// Orders a number for the account from "phone_numbers/dids": loads the
// locations, has the delegate choose one (and, when the server asks, an
// area code) and sends until the server reports "ORDERED" or fails. Made
// with std::make_shared: running requests hold it weakly. Main thread.
class NumberAcquisitionModule : public std::enable_shared_from_this<NumberAcquisitionModule> {
public:
    enum State { STATE_IDLE = 0, STATE_WAITING_SERVER = 1, STATE_WAITING_LOCATION = 2, STATE_WAITING_AREACODE = 3 };

    static constexpr const char* kNoNumbersText = "No numbers available for chosen location.";
    static constexpr const char* kUnknownResponseText = "Unknown response from server.";
    static constexpr const char* kErrorText = "An Error occured.";

    NumberAcquisitionModule();

    int state() const { return m_state; }
    const std::shared_ptr<LocalStore>& localStore() const { return m_localStore; }
    // Also the location module's store.
    void setLocalStore(std::shared_ptr<LocalStore> store);

    std::weak_ptr<NumberAcquisitionModuleDelegate> delegate;
    const std::shared_ptr<LocationModule>& locationModule() const { return m_locationModule; }
    std::shared_ptr<DBLocation> chosenLocation;
    std::string chosenAreaCode;

    void acquireNumber();
    // Stores the choice; sends when the dialogue waits for it.
    void assignLocation(std::shared_ptr<DBLocation> location);
    void assignAreaCode(const std::string& areaCode);

    void didsAttemptLocationOnly();
    void didsAttemptLocationAndAreacode();
    void didsLocationAttemptSuccessResponse(const AppValue& response);
    void didsLocationAndAreacodeSuccessRespones(const AppValue& response);
    // The value as a list of texts (a list as it is; none gives
    // kErrorText) to the delegate; back to idle.
    void notifyDelegateOfError(const AppValue* value);

private:
    void sendDids(const AppValue& parameters, bool withAreaCode);
    std::shared_ptr<NumberAcquisitionModuleDelegate> liveDelegate() const { return delegate.lock(); }

    int m_state = STATE_IDLE;
    std::shared_ptr<LocalStore> m_localStore;
    std::shared_ptr<LocationModule> m_locationModule;
};
