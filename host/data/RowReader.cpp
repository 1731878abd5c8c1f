/*
 * Forwards each lookup by object id to the table's RowOf, passing the reader's own interface id,
 * and holds a table reference from construction to destruction.
 */
#include "host/data/RowReader.h"

#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/data/InMemoryTable.h"

namespace host {

RowReader::RowReader(InMemoryTable* table) noexcept : table_(table) {
    table_->AddRef();
}

RowReader::~RowReader() {
    table_->Release();
}

HRESULT RowReader::GetRow(LONG oid, IRow** row) noexcept {
    if (const HRESULT hr = EnterChecked<"IRowReader.GetRow", IRowReader>(row); FAILED(hr)) {
        return hr;
    }
    return table_->RowOf(oid, IRowReader::kIid, row);
}

}  // namespace host
