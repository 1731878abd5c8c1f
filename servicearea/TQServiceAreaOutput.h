#pragma once

// TQServiceAreaOutput: the service area solve's writer of the traversal result. It adds a "Facilities"
// class to the result and a "FacilityID" field to the junction, edge and turn classes, starts each facility
// with a row at its location carrying the facility's "Attr_" values, and writes the edges a line traversal
// reached so that every edge row continues the cumulative values of the row it was reached from. Every row
// is stamped with the ObjectID of the facility being written.
//
// Order of use: construct; BeginTraversal once; per facility BeginFacility, AppendEdgeRow and
// AppendPartialEdgeRow in parent-first order, CloseTraversalResult and ClearFacilityRows. The row indexes
// that AppendEdgeRow hands out are local to one facility. One writer serves one solve on one thread.

#include <cstdint>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/variant.h"

#include "containers/HeapArray.h"
#include "containers/PagedTable.h"
#include "solver/PathEdge.h"
#include "solver/SearchLocation.h"
#include "solver/TQSolverOutput.h"

namespace meridane {

struct ServiceAreaLineLabel;

class TQServiceAreaOutput final : public TQSolverOutput {
public:
    static constexpr std::u16string_view kFacilitiesClass = u"Facilities";
    static constexpr std::u16string_view kFacilityIdField = u"FacilityID";

    TQServiceAreaOutput();
    ~TQServiceAreaOutput() override = default;

    // Binds the base writer (barriersSkipped as its edge-interval flag, no soft restrictions), the context's
    // Facilities class with its "Attr_" fields, and creates the traversal result with its facilities class
    // and FacilityID fields. fromFacility: rows run away from the facilities.
    [[nodiscard]] HRESULT BeginTraversal(ISolveContext* context,
                                         IForwardStar* forwardStar,
                                         VARIANT_BOOL fromFacility,
                                         uint8_t barriersSkipped) noexcept;

    // A new fields collection holding "FacilityID" (32-bit integer). E_POINTER for a null out-pointer.
    [[nodiscard]] static HRESULT CreateFacilityIdFields(IFields** fields) noexcept;

    // Starts the rows of a facility: its "Attr_" values (0 for null) as starting values and its start row.
    // E_NOTIMPL when the facilities are held in the library's in-memory TIN class; E_OUTOFMEMORY (1042)
    // when the value arrays cannot be sized.
    [[nodiscard]] HRESULT BeginFacility(const solver::SearchLocation& facility) noexcept;

    // The whole edge of a label, continuing the row at parentRow (-1: from the facility's start row);
    // *rowIndex receives the index later rows may continue from. E_OUTOFMEMORY (1042) when the row cannot be
    // remembered.
    [[nodiscard]] HRESULT AppendEdgeRow(const ServiceAreaLineLabel& label,
                                        int32_t parentRow,
                                        int32_t* rowIndex) noexcept;

    // A stretch of fraction `fraction` of a label's edge from its start (or from the facility's position),
    // ending at a point that is no junction; no row index is handed out.
    [[nodiscard]] HRESULT AppendPartialEdgeRow(const ServiceAreaLineLabel& label,
                                               double fraction,
                                               int32_t parentRow,
                                               uint8_t complete) noexcept;

    // Forgets the rows of the facility just written.
    void ClearFacilityRows() noexcept;

    // Puts the current facility's ObjectID into the FacilityID field of the row's class (1 junction, 2
    // edge, any other value turn).
    HRESULT StampTraversalRow(LONG elementType, IRowBuffer* row) noexcept override;

    bool FromFacility() const noexcept { return fromFacility_ != VARIANT_FALSE; }

    LONG FacilitiesClassId() const noexcept { return facilitiesClassId_; }

    int32_t StartRow() const noexcept { return startRow_; }

    // The rows remembered for the current facility.
    uint32_t RowCount() const noexcept { return rowTable_.count(); }

private:
    // What a later row needs of an earlier one: its end junction row, its edge row and the last edge row
    // that begins a stored turn.
    struct RowReferences {
        LONG endJunctionRow = -1;
        LONG lastEdgeRow = -1;
        LONG lastTurnEdgeRow = -1;
    };

    [[nodiscard]] HRESULT BindFacilitiesClass(IClassContainer* classes) noexcept;
    [[nodiscard]] HRESULT CreateFacilityTraversalResult() noexcept;
    [[nodiscard]] HRESULT ReadInitialValues(const solver::SearchLocation& facility) noexcept;
    // The start position of a label's row, its references and values (from the facility or parentRow) into
    // the working state; E_INVALIDARG for a parent row that was never handed out.
    [[nodiscard]] HRESULT PrepareRow(const ServiceAreaLineLabel& label,
                                     int32_t parentRow,
                                     double* start,
                                     RowReferences* references) noexcept;

    VARIANT_BOOL fromFacility_ = VARIANT_TRUE;
    ComPtr<ITable> facilities_;
    HeapArray<LONG> attrFields_;
    LONG facilitiesClassId_ = -1;
    LONG facilityIdFields_[3] = {-1, -1, -1};
    solver::SearchLocation facility_;
    HxCore::Variant facilityId_;
    int32_t startRow_ = -1;
    HeapArray<double> initialValues_;
    HeapArray<double> currentValues_;
    PagedTable<RowReferences> rowTable_;
    // The cumulative values of row r at r x count .. r x count + count - 1.
    PagedTable<double> rowValues_{0.0};
};

}  // namespace meridane
