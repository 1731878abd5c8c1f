/*
 * Answers category lookups by forwarding them to the platform's class registry.
 */
#include "platform/hxcore/categorymgr.h"

namespace HxCore {

std::vector<CLSID> CategoryMgr::ClassesOf(REFCATID catid) {
    return platform::com::ClassesImplementingCategory(catid);
}

}  // namespace HxCore
