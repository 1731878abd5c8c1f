#pragma once

// ServiceAreaLineTraversal: for one facility, every stretch of network reachable from it (or, travelling
// toward the facility, from which it can be reached) within its cutoff, found by a label-setting search over
// edges and written as traversal rows through the solve's TQServiceAreaOutput. A label is one edge (or a
// stretch of it) in one direction entered through one turn-from edge; labels live in a paged store for the
// whole facility, are found by their key in a skip list and are ordered by end cost in a 4-ary heap. The
// forward star supplies adjacencies with barriers, restrictions and U-turns applied; costs are evaluated
// here, at the time of day of their accumulated cost when a start time is given.
//
// One traversal serves one facility on one thread: construct, set the start time, Traverse, destroy. The
// first page of labels lies inside the object, so it is large.

#include <cstdint>

#include "host/interfaces/messages.h"
#include "host/interfaces/traversal.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "containers/HeapArray.h"
#include "containers/PagedLabelHeap.h"
#include "containers/SimpleArray.h"
#include "containers/SkipList.h"
#include "servicearea/ServiceAreaLineLabel.h"
#include "solver/SearchLocation.h"

struct INetworkAttribute;

namespace meridane {

class TQServiceAreaOutput;

class ServiceAreaLineTraversal {
public:
    // Pops between two polls of the track-cancel object.
    static constexpr uint32_t kCancelInterval = 1024;
    static constexpr int32_t kLabelPage = 4096;

    // Throws std::bad_alloc when a first block cannot be had.
    ServiceAreaLineTraversal();
    ~ServiceAreaLineTraversal() = default;

    ServiceAreaLineTraversal(const ServiceAreaLineTraversal&) = delete;
    ServiceAreaLineTraversal& operator=(const ServiceAreaLineTraversal&) = delete;

    // An OLE date (UTC when the network has time zones); 0 evaluates without time.
    void SetStartTime(double startTime) noexcept { startTime_ = startTime; }

    void SetHasTimeZones(bool hasTimeZones) noexcept { hasTimeZones_ = hasTimeZones ? 1 : 0; }

    // Expands the facility up to the cutoff and writes its rows through the writer, whose BeginTraversal has
    // run. restrictions are the restriction attributes to evaluate by time. E_INVALIDARG for a negative
    // cutoff or a null forward star, writer or out-pointer; E_INVALIDARG with 1052 for a restriction that is
    // time-aware for no element type; E_ABORT when cancelled; E_OUTOFMEMORY when a label cannot be stored.
    // A facility that cannot leave its location sets *partial and writes nothing.
    [[nodiscard]] HRESULT Traverse(const solver::SearchLocation& facility,
                                   int32_t impedanceAttributeId,
                                   double cutoff,
                                   const HeapArray<int32_t>& restrictions,
                                   IForwardStar* forwardStar,
                                   TQServiceAreaOutput* writer,
                                   ITrackCancel* cancelTracker,
                                   int32_t* expansionCount,
                                   uint8_t* partial) noexcept;

    // Orders labels by edge id, then direction, then turn-from edge id.
    static int CompareLabelKeys(const ServiceAreaLineLabel* a, const ServiceAreaLineLabel* b) noexcept;

    // Costs at accumulated cost c; cost -1 and notTraversable when a restriction holds or the cost is
    // negative.
    [[nodiscard]] HRESULT EvaluateEdge(
        INetworkEdge* edge, double from, double to, double c, double* cost, bool* notTraversable) noexcept;
    [[nodiscard]] HRESULT EvaluateJunction(INetworkJunction* junction,
                                           double c,
                                           double* cost,
                                           bool* notTraversable) noexcept;
    [[nodiscard]] HRESULT EvaluateTurn(INetworkTurn* turn,
                                       double c,
                                       double* cost,
                                       bool* notTraversable) noexcept;

    // Where the accumulated cost from `from` (start cost c0) reaches the cutoff: position 1.0 when the rest
    // of the edge fits. Backward: the mirror below `to`.
    [[nodiscard]] HRESULT FindCutoffPositionForward(INetworkEdge* edge,
                                                    double from,
                                                    double startCost,
                                                    double* position) noexcept;
    [[nodiscard]] HRESULT FindCutoffPositionBackward(INetworkEdge* edge,
                                                     double to,
                                                     double startCost,
                                                     double* position) noexcept;

    // Labels stored for this facility (start labels included).
    int32_t LabelCount() const noexcept { return store_.count(); }

private:
    using LabelMap = SkipList<ServiceAreaLineLabel>;

    struct HeapFields {
        static double key(const ServiceAreaLineLabel* label) noexcept { return label->endCost; }

        static bool has_parent(const ServiceAreaLineLabel* label) noexcept {
            return label->parent != nullptr;
        }

        static int32_t& heap_index(ServiceAreaLineLabel* label) noexcept { return label->slot; }
    };

    static int CompareNodes(const ServiceAreaLineLabel* key,
                            const ServiceAreaLineLabel* nodeKey,
                            const LabelMap::CursorRecord* cursor);

    // Set-up (ServiceAreaLineTraversal.cpp).
    [[nodiscard]] HRESULT ReadTimeDependence(const HeapArray<int32_t>& restrictions) noexcept;
    [[nodiscard]] HRESULT CreateScratchElements() noexcept;
    [[nodiscard]] HRESULT EvaluationTime(INetworkElement* element, double c, DATE* time) noexcept;
    [[nodiscard]] HRESULT IsRestrictedByTime(INetworkElement* element,
                                             const HeapArray<int32_t>& list,
                                             INetworkEdge* edge,
                                             double from,
                                             double to,
                                             DATE time,
                                             bool* restricted) noexcept;
    [[nodiscard]] HRESULT Evaluate(INetworkElement* element,
                                   INetworkEdge* edge,
                                   double from,
                                   double to,
                                   double c,
                                   const HeapArray<int32_t>& restrictions,
                                   VARIANT_BOOL timeAware,
                                   double* cost,
                                   bool* notTraversable) noexcept;
    // The impedance of the element (an edge over [from, to]) at accumulated cost c, restrictions aside.
    [[nodiscard]] HRESULT ReadImpedance(INetworkElement* element,
                                        INetworkEdge* edge,
                                        double from,
                                        double to,
                                        double c,
                                        VARIANT_BOOL timeAware,
                                        double* cost) noexcept;
    // A time-dependent edge restriction holds for [from, to] at accumulated cost c.
    [[nodiscard]] HRESULT EdgeRestrictedAt(
        INetworkEdge* edge, double from, double to, double c, bool* restricted) noexcept;
    [[nodiscard]] HRESULT IsBlocked(INetworkElement* element, bool* blocked) noexcept;

    // The expansion.
    [[nodiscard]] HRESULT Expand(bool* cannotLeave) noexcept;
    [[nodiscard]] HRESULT StartOnEdge(uint32_t direction, bool* barred, bool* restricted) noexcept;
    [[nodiscard]] HRESULT RelaxAdjacencies(INetworkJunction* junction,
                                           double cost,
                                           INetworkEdge* arrival,
                                           INetworkEdge* turnFrom,
                                           ServiceAreaLineLabel* parent) noexcept;
    [[nodiscard]] HRESULT Relax(const ServiceAreaLineLabel& label) noexcept;
    [[nodiscard]] HRESULT PollCancel() noexcept;
    [[nodiscard]] HRESULT StoreLabel(const ServiceAreaLineLabel& label,
                                     ServiceAreaLineLabel** stored) noexcept;

    // The rows (ServiceAreaLineTraversal_rows.cpp).
    struct EdgeGroup {
        ServiceAreaLineLabel* best[2] = {nullptr, nullptr};
    };

    [[nodiscard]] HRESULT WriteReachedPaths() noexcept;
    [[nodiscard]] HRESULT WriteEdgeRows() noexcept;
    // Calls visit(group) for every edge group of the map but the facility's edge, in key order, and gathers
    // the facility edge's group.
    template <typename Visit>
    [[nodiscard]] HRESULT ForEachEdgeGroup(Visit&& visit, EdgeGroup* facilityGroup) noexcept;
    [[nodiscard]] HRESULT WritePathTo(ServiceAreaLineLabel* label) noexcept;
    [[nodiscard]] HRESULT WriteLabelRow(ServiceAreaLineLabel* label, double fraction) noexcept;
    [[nodiscard]] HRESULT WriteStartLabelRow(ServiceAreaLineLabel* label,
                                             double fraction,
                                             double maximum) noexcept;
    [[nodiscard]] HRESULT WriteFrontierStretch(ServiceAreaLineLabel* label,
                                               double fraction,
                                               double from,
                                               int32_t parentRow) noexcept;
    [[nodiscard]] HRESULT WriteWholeOrPart(ServiceAreaLineLabel* label,
                                           double fraction,
                                           bool whole,
                                           int32_t parentRow) noexcept;
    [[nodiscard]] HRESULT SplitSharedEdge(
        ServiceAreaLineLabel* l1, ServiceAreaLineLabel* l2, double base, double* f1, double* f2) noexcept;
    [[nodiscard]] HRESULT SplitFacilityEdge(ServiceAreaLineLabel* s,
                                            ServiceAreaLineLabel* t,
                                            ServiceAreaLineLabel* u,
                                            double p,
                                            double* a,
                                            double* b,
                                            double* c) noexcept;
    [[nodiscard]] HRESULT WriteFacilityEdgeOneSide(ServiceAreaLineLabel* s,
                                                   ServiceAreaLineLabel* r,
                                                   uint32_t direction) noexcept;
    [[nodiscard]] HRESULT WriteFacilityEdgeBothSides(ServiceAreaLineLabel* s1,
                                                     ServiceAreaLineLabel* r1,
                                                     ServiceAreaLineLabel* s2,
                                                     ServiceAreaLineLabel* r2) noexcept;
    // The cost of the stretch [from, to] (in the label's direction) of a label's edge at its start cost.
    [[nodiscard]] HRESULT StretchCost(const ServiceAreaLineLabel* label,
                                      double from,
                                      double to,
                                      double* cost) noexcept;
    [[nodiscard]] HRESULT QueryLabelEdge(const ServiceAreaLineLabel* label) noexcept;

    bool Forward() const noexcept { return forward_ != VARIANT_FALSE; }

    static int32_t ParentRow(const ServiceAreaLineLabel* label) noexcept {
        return label->parent ? label->parent->slot : -1;
    }

    // The solve's objects.
    TQServiceAreaOutput* writer_ = nullptr;
    ComPtr<ITrackCancel> cancelTracker_;
    int32_t expansions_ = 0;
    uint32_t pops_ = 0;
    ComPtr<IForwardStar> forwardStar_;
    VARIANT_BOOL forward_ = VARIANT_TRUE;
    ComPtr<INetworkQuery> query_;

    // The facility.
    solver::SearchLocation facility_;
    int64_t facilityEdge_ = -1;

    // Costs.
    int32_t impedanceId_ = -1;
    ComPtr<INetworkAttribute> impedance_;
    double cutoff_;
    // Days per impedance unit; -1.0 for units that are no time.
    double unitFactor_ = -1.0;
    VARIANT_BOOL junctionTimeAware_ = VARIANT_FALSE;
    VARIANT_BOOL edgeTimeAware_ = VARIANT_FALSE;
    VARIANT_BOOL turnTimeAware_ = VARIANT_FALSE;
    double startTime_ = 0.0;
    uint8_t hasTimeZones_ = 0;
    uint8_t timeDependent_ = 0;
    HeapArray<int32_t> junctionRestrictions_;
    HeapArray<int32_t> edgeRestrictions_;
    HeapArray<int32_t> turnRestrictions_;

    // Labels.
    PagedLabelHeap<ServiceAreaLineLabel, HeapFields> heap_;
    LabelMap map_;
    SimpleArray<ServiceAreaLineLabel, kLabelPage> store_;
    HeapArray<ServiceAreaLineLabel*> ancestors_{8};
    ServiceAreaLineLabel* startLabels_[2] = {nullptr, nullptr};

    // Scratch elements.
    ComPtr<IForwardStarAdjacencies> adjacencies_;
    ComPtr<INetworkJunction> junction_;
    ComPtr<INetworkJunction> farJunction_;
    ComPtr<INetworkEdge> edge_;
    ComPtr<INetworkEdge> arrivalEdge_;
    ComPtr<INetworkEdge> turnFromEdge_;
    ComPtr<INetworkTurn> turn_;
};

}  // namespace meridane
