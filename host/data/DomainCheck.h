#pragma once

// The domain check of a row's put: a value that is not a member of its field's domain is refused. Empty
// and null values are members of every domain (nullability is the field's own check).

#include "host/data/TableStore.h"
#include "platform/com/types.h"

namespace host {

// S_OK when the field has no domain or value is a member of it; E_INVALIDARG, raised with IRowBuffer's IID
// and a text naming the field and the domain, when it is not; a failure of the domain is returned as it is.
[[nodiscard]] HRESULT CheckDomain(const TableStore::FieldDefinition& field, const VARIANT& value) noexcept;

}  // namespace host
