/*
 * Holds a locked, sorted table of application records and rebuilds it from a platform enumeration.
 * Each record keeps five text fields, addressed by index or by the names in kFieldNames. compare
 * orders records by plain text comparison of one column, and clone copies every field and the
 * editable flag. A rebuild takes the old records under the lock and enumerates outside it. It then
 * swaps in the fresh records under the lock, releases the old ones, sorts by name and tells the
 * listener before and after; refresh adds a notice to the application afterwards.
 */
#include "engine/core/ApplicationList.h"

#include "base/logging/UniLogger.h"
#include "base/containers/UniVector.h"
#include "engine/core/VorlixApplication.h"
#include "engine/core/VorlixCore.h"

namespace {

// Position i here is the field index used by m_values, getFieldName and getFieldIndex, so the
// order must match the header's field numbering.
constexpr const char* kFieldNames[ApplicationListEntry::kFieldCount] = {"name", "id", "process", "title",
                                                                        "fullscreen"};

}  // namespace

ApplicationListEntry::ApplicationListEntry(const UniStrAbstract& name, const UniStrAbstract& id) {
    m_values[0] = UniStr(name);
    m_values[1] = UniStr(id);
    // A new entry starts as not fullscreen; process and title stay empty.
    m_values[4] = "0";
}

UniStr ApplicationListEntry::getValueAt(int column) const {
    return column >= 0 && column < kFieldCount ? m_values[column] : UniStr();
}

UniStr ApplicationListEntry::getFieldName(int column) const {
    return column >= 0 && column < kFieldCount ? UniStr(kFieldNames[column]) : UniStr();
}

int ApplicationListEntry::getFieldIndex(const UniStrAbstract& name) const {
    for (int i = 0; i < kFieldCount; ++i)
        if (name.view() == kFieldNames[i]) return i;
    return -1;
}

bool ApplicationListEntry::setValueImpl(const UniStrAbstract& name, const UniStrAbstract& value) {
    const int i = getFieldIndex(name);
    if (i < 0) return false;
    m_values[i] = UniStr(value);
    return true;
}

int ApplicationListEntry::compare(int column, const UniRecord& other) const {
    const int c = getValueAt(column).view().compare(other.getValueAt(column).view());
    // This is text order, not numeric order: an id of "10" sorts before "9".
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

UniRecord* ApplicationListEntry::clone() const {
    auto* copy = new ApplicationListEntry(m_values[0], m_values[1]);
    for (int i = 2; i < kFieldCount; ++i) copy->m_values[i] = m_values[i];
    copy->setEditable(isEditable());
    return copy;
}

ApplicationList::ApplicationList(VorlixCore* core) : m_core(core), m_logger(UniLogger::getLogger("ApplicationList")) {
    rebuild();
}

ApplicationList::~ApplicationList() = default;

void ApplicationList::setListener(ApplicationListListener* listener) {
    lock();
    m_listener = listener;
    unlock();
}

void ApplicationList::enumerate(std::vector<UniRef<ApplicationListEntry>>&) {}

int ApplicationList::rebuild() {
    lock();
    if (m_listener) m_listener->onApplicationListChange(1);
    // The previous records are captured before the lock is dropped. They are released, and the
    // snapshot vector deleted, only after the fresh records have replaced them.
    UniVector* snapshot = getRecords();
    unlock();

    std::vector<UniRef<ApplicationListEntry>> fresh;
    enumerate(fresh);

    lock();
    removeAll();
    for (const UniRef<ApplicationListEntry>& e : fresh) addRecord(e.get());
    for (int i = 0; i < snapshot->size(); ++i) static_cast<UniRecord*>(snapshot->elementAt(i))->release();
    delete snapshot;
    setSortField("name", true);
    sortMerge();
    m_logger->debug("Application list rebuilt: %d entries.", size());
    if (m_listener) m_listener->onApplicationListChange(2);
    unlock();
    return 0;
}

int ApplicationList::refresh() {
    rebuild();
    // These checks run after the rebuild, so a shutdown that begins during the rebuild skips the
    // notice.
    if (m_core && !m_core->isStopping() && m_core->getApplication())
        m_core->getApplication()->notifyApplicationListChanged();
    return 0;
}
