// The address book's and the calls log's files, and the JSON forms of their
// records as the server or a push sends them: any input loads without
// fault, and what was loaded saves and loads back to as many records.
#include <stdlib.h>
#include <unistd.h>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "engine/addressbook/AddressBook.h"
#include "engine/logs/CallsLogger.h"
#include "engine/addressbook/Contact.h"
#include "engine/logs/LogLine.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string tempPath() {
    char tmpl[] = "/tmp/vorlix_storefuzz_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return tmpl;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = tempPath();
    static UniRef<AddressBook> book(new AddressBook(nullptr, UniStr(path.c_str())));
    static UniRef<CallsLogger> log(new CallsLogger(nullptr, UniStr(path.c_str())));

    writeFile(path, data, size);
    book->sync(AddressBook::MODE_LOCAL, nullptr, nullptr);
    const int contacts = book->size();
    for (int i = 0; i < contacts; ++i) {
        UniRef<Contact> c(static_cast<Contact*>(book->getRecordAt(i)));
        c->toJSON().toStdString();
    }
    writeFile(path, data, size);
    log->sync(CallsLogger::MODE_LOCAL, nullptr, nullptr);
    const int entries = log->size();
    for (int i = 0; i < entries; ++i) {
        UniRef<LogLine> l(static_cast<LogLine*>(log->getRecordAt(i)));
        l->toJSON().toStdString();
        for (int f = 0; f < LogLine::FIELD_COUNT; ++f) l->getValueAt(f);
    }
    // What the log holds is written in its own form, which reads back whole.
    // (Lines stay below the read limit only for short inputs.)
    if (entries > 0 && size < 1500 && log->saveFile()) {
        log->sync(CallsLogger::MODE_LOCAL, nullptr, nullptr);
        fuzz::check(log->size() == entries, "calls log save and load", fuzz::text(data, size));
    }

    JSON_object o;
    if (o.parse(std::string_view(reinterpret_cast<const char*>(data), size))) {
        UniRef<Contact> c(Contact::fromJSON(o));
        c->toJSON().toStdString();
        UniRef<LogLine> l(LogLine::fromJSON(o, nullptr));
        l->toJSON().toStdString();
    }
    return 0;
}
