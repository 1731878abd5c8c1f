#pragma once

// The plain functions of a VRP solve's binding to its context: field indexes by name, the reset of the
// references a context's classes registered, and the copy of one object's persisted state into another.

#include <cstddef>
#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

struct IClassContainer;
struct ITable;
struct IUnknown;

namespace meridane {

// A field to look up and where its index goes.
struct FieldIndexEntry {
    const char16_t* name = nullptr;
    int32_t* index = nullptr;
};

// Each entry's field index in turn. A null table or list, or a field the table lacks (its index then -1),
// gives E_INVALIDARG with "Invalid argument." and ends the look-up; a failure of the table is returned.
[[nodiscard]] HRESULT FindFieldIndexes(ITable* table, size_t count, const FieldIndexEntry* entries) noexcept;

// Lets every class of the collection that registers references drop them; E_POINTER with "Invalid
// pointer." for a null collection. The drops' results are not looked at.
[[nodiscard]] HRESULT ResetClassReferences(IClassContainer* classes) noexcept;

// The target takes the source's persisted state through a memory stream. E_INVALIDARG without a message
// when either object does not persist to a stream or the two are of different classes.
[[nodiscard]] HRESULT CopyObjectState(IUnknown* source, IUnknown* target) noexcept;

}  // namespace meridane
