#pragma once

#include <functional>
#include <utility>

#include "base/json/JSON.h"
#include "base/core/UniRef.h"
#include "base/containers/UniTable.h"
#include "jsonapi/CoreTableHandler.h"

// A list handler over a table the caller fills, for running the list query
// without a store: blank makes an empty row of the table's kind, toJSON
// shows a row.
class TableRows : public CoreTableHandler {
public:
    TableRows(VorlixCoreJSON& fe, UniTable* table, std::function<UniRecord*()> blank,
              std::function<JSON_object(UniRecord*)> toJSON)
        : CoreTableHandler(fe, nullptr),
          m_table(UniRef<UniTable>::retain(table)),
          m_blank(std::move(blank)),
          m_toJSON(std::move(toJSON)) {}
    bool handleCommand(const UniStr&, int, int, bool, const JSON_object&, JSON_object&, const UniStr&) override {
        return false;
    }
    UniTable* getTable() override { return UniRef<UniTable>::retain(m_table.get()).detach(); }
    void lockTable(UniTable* t) override { t->lock(); }
    void unlockTable(UniTable* t) override { t->unlock(); }
    UniStrArray getSortableFields(const UniStrArray& names) override {
        UniRef<UniRecord> blank{m_blank()};
        return keepFieldsOf(*blank, names);
    }
    JSON_object recordToJSON(UniRecord* record) override { return m_toJSON(record); }
    const char* getListCommandName() const override { return "getRows"; }
    const char* getListResultKey() const override { return "rows"; }

private:
    UniRef<UniTable> m_table;
    std::function<UniRecord*()> m_blank;
    std::function<JSON_object(UniRecord*)> m_toJSON;
};
