// A recording's main file: the older binary header or the key file, read
// from a real file as the recorded-call list does. An older header that
// loads is written again and must read back the same.
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "base/core/UniRef.h"
#include "engine/recording/RecordedCall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool older = data[0] & 1;
    const std::string path = fuzz::tempFolder() + (older ? "/in.dat" : "/in.rec");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    UniRef<RecordedCall> rc(new RecordedCall());
    rc->setFiles(UniFile(path.c_str()));
    if (!rc->loadInfo()) return 0;
    for (int i = 0; i < rc->getFieldCount(); ++i) (void)rc->getValueAt(i);
    if (!older) return 0;

    const std::string again = fuzz::tempFolder() + "/again.dat";
    UniRef<RecordedCall> copy(static_cast<RecordedCall*>(rc->clone()));
    copy->setFiles(UniFile(again.c_str()));
    fuzz::check(copy->saveInfo(), "older header written");
    UniRef<RecordedCall> back(new RecordedCall());
    back->setFiles(UniFile(again.c_str()));
    fuzz::check(back->loadInfo(), "older header read back");
    fuzz::check(back->getName() == rc->getName(), "name", rc->getName().view(), back->getName().view());
    fuzz::check(back->getDescription() == rc->getDescription(), "description", rc->getDescription().view(),
                back->getDescription().view());
    return 0;
}
