/*
 * Draws a renewal's stop from the pool of its route's folder, leaving the renewal's own stop field
 * for the caller to set.
 */
#include "vrp/engine/model/Renewal.h"

#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

Renewal_stop* Renewal::make_stop(Route_segment* owner) noexcept {
    Folder& folder = *route->folder();
    return folder.make_stop<Renewal_stop>(Folder::kRenewalStopPool, folder, *this, owner);
}

}  // namespace meridane::VRP
