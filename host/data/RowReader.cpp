#include "host/data/RowReader.h"

#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/InMemoryTable.h"

namespace host {

RowReader::RowReader(InMemoryTable* table) noexcept : table_(table) {
    table_->AddRef();
}

RowReader::~RowReader() {
    table_->Release();
}

HRESULT RowReader::GetRow(LONG oid, IRow** row) noexcept {
    if (const HRESULT hr = EnterOperation<"IRowReader.GetRow">(); FAILED(hr)) {
        return hr;
    }
    if (!row) {
        return NullPointer();
    }
    return table_->RowOf(oid, IRowReader::kIid, row);
}

}  // namespace host
