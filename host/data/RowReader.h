#pragma once

// Reads rows of an in-memory table by object id, for callers that fetch single rows often. The field list
// it was made with was checked by the table; every field is delivered. It keeps its table alive and reads
// the table as it is at each call.

#include "host/core/HostObject.h"
#include "host/interfaces/data.h"
#include "platform/com/unknown.h"

namespace host {

class InMemoryTable;

class RowReader final : public HostObject<RowReader, IRowReader> {
public:
    explicit RowReader(InMemoryTable* table) noexcept;
    ~RowReader();

    // IRowReader: a new row object each time; S_FALSE with null for a missing object id.
    HRESULT GetRow(LONG oid, IRow** row) noexcept override;

private:
    InMemoryTable* table_;  // one reference held
};

}  // namespace host
