// The device's contacts file: any bytes as vCard text, and every person
// made into a contact record; the history's date texts through the same
// fixed-format reader.
#include <cstdint>
#include <string>

#include "app/ContactRecord.h"
#include "app/platform/DateFormatter.h"
#include "app/platform/DeviceAddressBook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const DevicePerson& p : DeviceAddressBook::parse(text)) ContactRecord::initWithPersonRecordRef(p);
    static const DateFormatter history("yyyyMMddHHmmssSSS", DateFormatter::Zone::LOCAL);
    static const DateFormatter utc("yyyy-MM-dd'T'HH:mm:ss'Z'", DateFormatter::Zone::UTC);
    history.dateFromString(text);
    utc.dateFromString(text);
    return 0;
}
