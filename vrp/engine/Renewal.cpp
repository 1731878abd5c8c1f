/*
 * Makes a renewal's stop from the folder's pool, reached through the route, which must therefore
 * be set.
 */
#include "vrp/engine/Renewal.h"

#include "vrp/engine/Folder.h"
#include "vrp/engine/Route.h"
#include "vrp/engine/Stop.h"

namespace meridane::VRP {

Renewal_stop* Renewal::make_stop(Route_segment* owner) noexcept {
    Folder& folder = *route->folder();
    return folder.make_stop<Renewal_stop>(Folder::kRenewalStopPool, folder, *this, owner);
}

}  // namespace meridane::VRP
