#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The device's own contacts: the people of a vCard file in the root
// folder, readable only once the user has granted access.
struct LabeledValue {
    std::string value;
    // The value's label as shown ("mobile", "home", "work" ...); empty
    // when the card gives none.
    std::string label;
};

struct DevicePerson {
    // Position in the book, from 1.
    int32_t recordID = 0;
    std::string compositeName;
    std::vector<LabeledValue> phones;
    std::vector<LabeledValue> emails;
    // The card's own picture (PNG or JPEG bytes); empty without one.
    std::string imageData;
};

enum class PersonProperty { PHONE, EMAIL };

class DeviceAddressBook {
public:
    static constexpr const char* kFileName = "Contacts.vcf";
    // Larger files are not read: a contacts file is never this big.
    static constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
    static constexpr size_t kMaxPeople = 20000;

    // The book of <root>/Contacts.vcf; a missing file is an empty book.
    // Null only when the file exists but cannot be read.
    static std::shared_ptr<DeviceAddressBook> open();
    static std::shared_ptr<DeviceAddressBook> openAtPath(const std::string& path);

    // The user's answer to the access question (no access until given).
    static bool accessGranted();
    static void setAccessGranted(bool granted);
    // Asks for access; the completion gets the answer.
    void requestAccess(const std::function<void(bool granted)>& completion) const;

    // The people in file order; none without access.
    std::vector<DevicePerson> people() const;

    // The people of a vCard text (versions 2.1 to 4.0); cards without a
    // name, phone or e-mail are kept (with what they have).
    static std::vector<DevicePerson> parse(std::string_view text);

private:
    std::vector<DevicePerson> m_people;
};
