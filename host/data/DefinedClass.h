#pragma once

// The definition a class made from a class definition keeps, and the host-only interface through which the
// per-class store and context persistence reach it. Tables keep the record; host/solve fills and reads it.

#include "host/core/storage.h"
#include "host/interfaces/schema.h"
#include "platform/com/unknown.h"

namespace host {

// What a class made from a definition keeps: its definition (a copy of the caller's) and the names of the
// definition's fields when it was last written back, so a later write-back can tell which fields the
// definition lost.
struct DefinitionRecord {
    ComPtr<IClassDefinition> definition;
    Vector<String> fieldNames;
};

}  // namespace host

// Answered by the host's classes that can keep a class definition. The record lives as long as the class.
struct IDefinedClass : IUnknown {
    MERIDANE_INTERFACE(IDefinedClass, "{0E6B7C41-5D2A-4F6E-9C83-71A4B2D9E5C0}");
    virtual host::DefinitionRecord* DefinitionRecordOf() noexcept = 0;
};
