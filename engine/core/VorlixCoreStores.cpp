/*
 * Creates and releases the address book and the calls log under m_storesLock. Both are built
 * outside the lock and swapped in together, and the getters hand out references taken under the
 * same lock.
 */
#include "engine/addressbook/AddressBook.h"
#include "engine/logs/CallsLogger.h"
#include "engine/core/VorlixCore.h"

void VorlixCore::createStores() {
    UniRef<AddressBook> book(new AddressBook(this, getFile(FILE_ADDRESS_BOOK).getFullPath()));
    UniRef<CallsLogger> log(new CallsLogger(this, getFile(FILE_CALLS_LOG).getFullPath()));
    std::lock_guard<std::mutex> g(m_storesLock);
    m_addressBook = std::move(book);
    m_callsLogger = std::move(log);
}

// After this the getters return empty references until createStores runs again.
void VorlixCore::releaseStores() {
    UniRef<AddressBook> book;
    UniRef<CallsLogger> log;
    {
        std::lock_guard<std::mutex> g(m_storesLock);
        book = std::move(m_addressBook);
        log = std::move(m_callsLogger);
    }
    // Their threads are joined outside the lock, as the last holder lets go.
}

UniRef<AddressBook> VorlixCore::getAddressBook() const {
    std::lock_guard<std::mutex> g(m_storesLock);
    return m_addressBook;
}

UniRef<CallsLogger> VorlixCore::getCallsLogger() const {
    std::lock_guard<std::mutex> g(m_storesLock);
    return m_callsLogger;
}
