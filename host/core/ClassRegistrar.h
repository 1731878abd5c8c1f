#pragma once

// Registration of the host's classes in the process class registry. Each host class defines one static
// ClassRegistrar in its .cpp; the registrar registers the class when the host library is loaded and revokes
// it when the library is unloaded, so a closed library leaves no factory behind. RegisterClasses registers
// again every class a test left unregistered. A program that reaches host classes only by CLSID calls it
// once at start: the reference also keeps the linker (--as-needed) from dropping the library as unused.

#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace host {

// (outer, iid, out object) -> HRESULT with the rules of IClassFactory::CreateInstance.
using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** object) noexcept;

// What the class registry learns of one class. Texts may be null (none); create may be null for a class
// that is only described (a row class looked up by its ProgID).
struct ClassDescription {
    CLSID clsid;
    CreateFunction create;
    const char16_t* progId = nullptr;
    const CATID* category = nullptr;
    const char16_t* xmlTypeName = nullptr;
    const char16_t* jsonTypeName = nullptr;
};

class ClassRegistrar {
public:
    explicit ClassRegistrar(const ClassDescription& description) noexcept;
    ~ClassRegistrar();

    ClassRegistrar(const ClassRegistrar&) = delete;
    ClassRegistrar& operator=(const ClassRegistrar&) = delete;

    // Registers the class object and metadata unless the class is registered already.
    HRESULT Register() noexcept;

    // Revokes what Register registered.
    void Revoke() noexcept;

private:
    class Factory;

    ClassDescription description_;
    Factory* factory_ = nullptr;  // owned; lives as long as the registrar
    DWORD cookie_ = 0;
    bool hasInfo_ = false;
};

// Registers every host class that is not registered; the first failure, else S_OK.
HRESULT RegisterClasses() noexcept;

// The number of host classes the library describes.
LONG DescribedClassCount() noexcept;

}  // namespace host
