#include "host/solve/ClassFromDefinition.h"

#include "platform/com/types.h"

namespace host {

HRESULT CreateClassFromDefinition(IClassDefinition*, IWorkspace*, ITable** table) noexcept {
    if (!table) {
        return E_POINTER;
    }
    *table = nullptr;
    return E_NOTIMPL;
}

}  // namespace host
