// Contacts and call history of the controller: first bodies, to be
// replaced by the full ones.
#include "app/QelCore.h"

#include "app/CallHistoryRecord.h"
#include "app/ContactRecord.h"
#include "app/StoreEntities.h"

QelCore::ContactList QelCore::contactRecords() { return {}; }
std::map<std::string, QelCore::ContactList> QelCore::numberContactRecordDictionary() { return {}; }
QelCore::ContactList QelCore::sortedContactRecords() { return {}; }
QelCore::ContactList QelCore::sortedFavoriteContactRecords() { return {}; }
std::shared_ptr<DBAddressBookEntry> QelCore::findDBAddressBookEntryWithAddress(const std::string&) { return nullptr; }
std::shared_ptr<DBVideoPhone> QelCore::currentPhoneObject() { return nullptr; }
void QelCore::useDeviceContacts() {}
void QelCore::checkContacts() {}
void QelCore::forceUpdate() { checkContacts(); }
void QelCore::setupContactCheck() {}
void QelCore::suspendContactCheck() {}
void QelCore::startContinuousContactUpdatesWithInterval(double seconds) { m_contactUpdateInterval = seconds; }
void QelCore::stopContinuousContactUpdates() { m_contactUpdateInterval = 0; }
void QelCore::addressBookEntriesIndexSuccess(ServerQuery* query) { removeQuery(query); }
void QelCore::addressBookEntriesIndexError(ServerQuery* query) { removeQuery(query); }
void QelCore::addressBookEntriesIndexFailure(ServerQuery* query) { removeQuery(query); }
void QelCore::storeAddressBookEntries(const AppValue&) {}
void QelCore::pullCallHistoryFromCache() {}
void QelCore::getCallHistoryResult(const AppValue&) {}
void QelCore::syncHistoryResult(const AppValue&) {}
