// The loader of RouteRenewals: the depots where a route may renew its capacity, the service time of such
// a visit, and the route positions (Sequences) of pre-assigned visits, kept for the pre-assignment check.

#include <new>
#include <vector>

#include "host/interfaces/data.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPRowRules.h"

namespace meridane {

// Routes, depots and their name tables must be loaded before this runs. A faulty row gets its
// messages and is left out while the loop goes on; a failing HRESULT ends the load.
HRESULT TQVRPSolver::ProcessRouteRenewals(InputFlags* flags) noexcept {
    flags->renewalsInvalid = false;
    RowReader rows(*this, VRPClass::kRouteRenewals);
    HRESULT hr = rows.Open();
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<int32_t> sequences;
    // Both the end of the rows and a failed read leave the loop; the return statement tells them
    // apart.
    while ((hr = rows.Next()) == S_OK) {
        const LONG oid = rows.ObjectId();
        HxCore::Variant names[2];
        if (FAILED(hr = rows.Read(kRouteRenewalsRouteName, &names[0])) ||
            FAILED(hr = rows.Read(kRouteRenewalsDepotName, &names[1]))) {
            return hr;
        }
        // The upper-case form serves the lookups, so names match whatever their case; the text as
        // entered goes into the label.
        HxCore::String upper[2];
        BSTR texts[2] = {nullptr, nullptr};
        if (!ReadUpperCaseName(names[0], &upper[0], &texts[0]) ||
            !ReadUpperCaseName(names[1], &upper[1], &texts[1])) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        // The label needs both names. If one is missing, the row is labelled by its object id
        // instead.
        const bool labelled = texts[0] && texts[1]
                                  ? rows.Label().Format(u"%s = \"%s\", %s = \"%s\"", u"RouteName",
                                                        platform::com::BstrView(texts[0]), u"DepotName",
                                                        platform::com::BstrView(texts[1]))
                                  : FormatRowLabel(u"", HxCore::Variant(), oid, &rows.Label());
        if (!labelled) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }

        // Can still be null after a successful call, so later uses test it first.
        VRPRouteRecord* record = nullptr;
        if (FAILED(hr = FindRowRoute(rows, texts[0], upper[0],
                                     "ProcessRouteRenewals: route hash table lookup failure", &record))) {
            return hr;
        }

        VRP::Depot* depot = nullptr;
        int32_t depotOid = -1;
        // One chain, so a row gets at most one depot message. The depot stays null if the name is
        // missing or unknown, or if the depot has no record.
        if (!texts[1]) {
            hr = rows.Fault(kMsgRenewalWithoutDepotName);
        } else if (!depotNames_.find(upper[1].c_str(), &depotOid)) {
            hr = rows.Fault(kMsgRenewalUnknownDepot);
        } else if (const auto found = depotRecords_.find(depotOid); found != depotRecords_.end()) {
            depot = found->second.depot;
        }
        if (FAILED(hr)) {
            return hr;
        }
        if (record && record->route && depot) {
            VRP::Route& route = *record->route;
            // The engine route holds the renewals accepted from earlier rows. A row refused before
            // does not count, so a later row with the same depot can still be accepted.
            for (int32_t i = 0; i < route.renewal_count(); ++i) {
                if (route.renewal_at(i)->depot == depot) {
                    // AddRowMessage is used directly because the message names the other renewal
                    // too; unlike Fault it is not given the row, which is therefore marked by
                    // hand.
                    rows.SetInvalid(true);
                    if (FAILED(hr = AddRowMessage(kMsgRenewalSameDepot, rows.ClassName(),
                                                  static_cast<int32_t>(oid),
                                                  route.renewal_at(i)->renewal_id))) {
                        return hr;
                    }
                    break;
                }
            }
        }

        HxCore::Variant value;
        if (FAILED(hr = rows.Read(kRouteRenewalsServiceTime, &value))) {
            return hr;
        }
        double service = 0.0;
        if (value.vt == VT_R8) {
            // NaN fails every range test: refused with the negative values.
            if (!(value.dblVal >= 0.0)) {
                // Fault returns a failure only if the message could not be added. The row is
                // marked and reading goes on to the Sequences.
                hr = rows.Fault(kMsgRenewalNegativeServiceTime);
            } else if (value.dblVal > oneYearInTimeUnits_) {
                // Compared in the units of the input, before the conversion; exactly one year is
                // still accepted.
                hr = rows.Fault(kMsgRenewalServiceTimeOverOneYear);
            } else {
                service = ToEngineDurationCeil(value.dblVal);
            }
            if (FAILED(hr)) {
                return hr;
            }
        }

        if (FAILED(hr = rows.Read(kRouteRenewalsSequences, &value))) {
            return hr;
        }
        if (const BSTR text = NonBlankText(value)) {
            SequenceListProblem problem = SequenceListProblem::kNone;
            // A failing result means lack of memory. Bad text is told through problem, which is
            // turned into one message below.
            if (FAILED(ParseSequenceList(platform::com::BstrView(text), &sequences, &problem))) {
                return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
            }
            const uint16_t message =
                problem == SequenceListProblem::kNonNumeric    ? kMsgRenewalSequencesNonNumeric
                : problem == SequenceListProblem::kNotPositive ? kMsgRenewalSequencesNotPositive
                : problem == SequenceListProblem::kDuplicate   ? kMsgRenewalSequencesDuplicate
                                                               : 0;
            if (message != 0) {
                if (FAILED(hr = rows.Fault(message))) {
                    return hr;
                }
            } else if (!rows.Invalid() && record && record->objectId > 0) {
                // The method is noexcept, so an exception leaving it would end the process.
                try {
                    renewalObjectIds_.push_back(oid);
                    for (const int32_t sequence : sequences) {
                        // One entry per position: a row with positions 2 and 5 adds two entries
                        // with the same renewal id.
                        renewalSequences_.push_back(VRPRenewalSequence{oid, record->objectId, sequence});
                    }
                } catch (const std::bad_alloc&) {
                    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
                }
            }
        }

        if (rows.Invalid()) {
            flags->renewalsInvalid = true;
            continue;
        }
        // A valid row whose route or depot has no engine object is accepted without adding a
        // renewal.
        if (record && record->route && depot) {
            // The checks above leave the engine nothing to refuse: only memory can fail it here.
            VRP::Renewal* const renewal = record->route->add_renewal(oid, depot);
            if (!renewal) {
                return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
            }
            renewal->service_time = service;
            // The stop holds its own copy of the service time, so the two have to be set together.
            if (renewal->stop) {
                renewal->stop->service_time = service;
            }
        }
    }
    // Next ends the rows with a success code other than S_OK, which callers should not see.
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace meridane
