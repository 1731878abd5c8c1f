/*
 * Computes the costs between a route's stops by writing the stops as rows into an inner solve
 * context, running an inner OD cost matrix solver on it and reading the resulting matrix.
 * Initialize creates the solver and context and finds the two input tables; after that the cycle
 * BeginInputs, AddLocation per stop, Solve repeats for each route. Open cursors mark the input
 * phase and a bound matrix marks the query phase: Insert refuses to run without the first, and the
 * cost and index lookups refuse without the second. BindMatrix links the phases by turning
 * attribute names into the matrix indices that GetCost and query use.
 */
#include "route/InternalODCostMatrixProblem.h"

#include <utility>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/result.h"
#include "platform/hxcore/variant.h"
#include "platform/text/case.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "route/TQRouteSolver.h"
#include "solver/InternalODContext.h"
#include "solver/interfaces/od_cost_matrix.h"
#include "solver/interfaces/solver.h"

namespace meridane {

namespace {

// The high bit is set, so FAILED() is true for this code. The literal does not fit a signed 32-bit
// value, hence the cast.
constexpr HRESULT kInputsFailed = static_cast<HRESULT>(0x800450D4);

// Gets a class of the context by name as a table. On a failed lookup *table is left as it was;
// after a successful one its old reference is released before the new one is stored.
HRESULT FindClass(ISolveContext* context, std::u16string_view name, ComPtr<ITable>* table) noexcept {
    ComPtr<IClassContainer> classes;
    ComPtr<IUnknown> found;
    HxCore::BString text;
    HRESULT hr = context->get_Classes(classes.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = text.Assign(name);
    }
    if (SUCCEEDED(hr)) {
        hr = classes->get_ClassByName(text, found.GetAddressOf());
    }
    // A lookup can succeed and still give no object. Turning that into a failure keeps the
    // QueryInterface below from being called through a null pointer.
    if (SUCCEEDED(hr) && !found) {
        hr = E_FAIL;
    }
    return SUCCEEDED(hr) ? found->QueryInterface(IID_PPV_ARGS(table->ReleaseAndGetAddressOf())) : hr;
}

}  // namespace

// Ends the insert phase but keeps the table and curbField, which Open and Insert need again for
// the next route. Resetting an empty pointer does nothing, so closing twice, or before any Open,
// is harmless.
void InternalODCostMatrixProblem::Inputs::Close() noexcept {
    location.Reset();
    buffer.Reset();
    cursor.Reset();
}

// Releases what was obtained from the inner context before the context itself: matrix, open rows,
// tables, solver, context. Written out like this, the order does not depend on how the members are
// declared in the header.
InternalODCostMatrixProblem::~InternalODCostMatrixProblem() {
    matrix_.Reset();
    destinations_.Close();
    origins_.Close();
    destinations_.table.Reset();
    origins_.table.Reset();
    innerSolver_.Reset();
    innerContext_.Reset();
}

// Sets up the object for a whole series of routes. Go on to BeginInputs only after this has
// succeeded, since Open uses the two tables without testing them.
HRESULT InternalODCostMatrixProblem::Initialize(ITQSolverImpl* routeSolver,
                                                BSTR impedanceAttributeName,
                                                ISolveContext* context) noexcept {
    if (!context || !routeSolver) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    HRESULT hr = impedanceAttributeName_.Assign(platform::com::BstrView(impedanceAttributeName));
    if (FAILED(hr)) {
        return hr;
    }
    // With no accumulate name, BindMatrix skips the search for a second attribute and query
    // reports a distance of 0.
    accumulateAttributeName_.Clear();
    solver::InternalODContext inner;
    const solver::InternalODSettings settings{impedanceAttributeName_, nullptr, VARIANT_TRUE};
    if (FAILED(hr = solver::CreateInternalODContext(routeSolver, context, settings, &inner))) {
        return hr;
    }
    // The members are replaced only once creation has succeeded, so a failure in
    // CreateInternalODContext leaves the previous pair in place.
    innerSolver_ = std::move(inner.solver);
    innerContext_ = std::move(inner.context);
    HxCore::BString curb;
    // The chain stops at the first failure with its code in hr. The order matters: the tables must
    // be there before FindField is called on them, and curb must hold the field name. The field
    // positions are found once here and reused for the rows of later routes.
    if (FAILED(hr = FindClass(innerContext_.Get(), u"Origins", &origins_.table)) ||
        FAILED(hr = FindClass(innerContext_.Get(), u"Destinations", &destinations_.table)) ||
        FAILED(hr = curb.Assign(u"CurbApproach")) ||
        FAILED(hr = origins_.table->FindField(curb, &origins_.curbField))) {
        return hr;
    }
    return destinations_.table->FindField(curb, &destinations_.curbField);
}

// Closing first empties the three pointers before GetAddressOf hands out their addresses, and lets
// go of a cursor left from an input phase that never reached Solve.
HRESULT InternalODCostMatrixProblem::Open(Inputs* inputs) noexcept {
    inputs->Close();
    HRESULT hr = inputs->table->Insert(VARIANT_TRUE, inputs->cursor.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = inputs->table->CreateFeatureBuffer(inputs->buffer.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = inputs->buffer->QueryInterface(IID_PPV_ARGS(inputs->location.GetAddressOf()));
    }
    // The cursor is tested as well as hr, because Insert takes a non-null cursor as the sign that
    // the inputs are open. A failure closes everything again, so no half-opened set remains, and
    // the original code is replaced by kInputsFailed.
    if (FAILED(hr) || !inputs->cursor || !inputs->buffer) {
        inputs->Close();
        return RaiseSolverErrorById(kInputsFailed, kMsgInternalODProblemFailed, &IID_ITQVRPSolver);
    }
    return S_OK;
}

// Starts a route's input phase. The rows are cleared before the new cursors are opened, so the
// clearing cannot touch rows of the new route. The matrix is not dropped here but in Solve.
HRESULT InternalODCostMatrixProblem::BeginInputs() noexcept {
    if (!innerContext_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    // The rows of the last route go, so that the matrix holds this route's stops only.
    ComPtr<ISolveContextEdit> edit;
    HRESULT hr = innerContext_->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        hr = edit->ClearRows();
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(hr = Open(&origins_))) {
        return hr;
    }
    return Open(&destinations_);
}

// Writes one row through the buffer that Open created, which is reused from stop to stop. Shape,
// location and curb approach are all set again on each call, so no value of the previous stop
// carries over. A failed setter skips InsertRow, so an incomplete row is not stored.
HRESULT InternalODCostMatrixProblem::Insert(Inputs* inputs,
                                            IGeometry* shape,
                                            INetworkLocation* location,
                                            const VARIANT& curb,
                                            VARIANT* newRowId) noexcept {
    // There is no cursor before BeginInputs and none after Solve, which closes both; adding a stop
    // then is an error in the call order.
    if (!inputs->cursor) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    HRESULT hr = inputs->buffer->putref_Shape(shape);
    if (SUCCEEDED(hr)) {
        // This interface was queried from the buffer itself, so the network location set through
        // it belongs to the same row that InsertRow stores below.
        hr = inputs->location->putref_NetworkLocation(location);
    }
    if (SUCCEEDED(hr)) {
        hr = inputs->buffer->put_Value(inputs->curbField, curb);
    }
    if (SUCCEEDED(hr)) {
        hr = inputs->cursor->InsertRow(inputs->buffer.Get(), newRowId);
    }
    return hr;
}

// Inserts into Origins first, then Destinations. If the second insert fails, the Origins row is
// not taken back and the two classes no longer line up, so the caller has to give up this route;
// the next BeginInputs clears both.
HRESULT InternalODCostMatrixProblem::AddLocation(IGeometry* shape,
                                                 INetworkLocation* location,
                                                 LONG curbApproach,
                                                 LONG* newRowId) noexcept {
    *newRowId = -1;
    HxCore::Variant curb(static_cast<int32_t>(curbApproach));
    HxCore::Variant id;
    HRESULT hr = Insert(&origins_, shape, location, curb, &id);
    if (SUCCEEDED(hr)) {
        // The Origins row id is discarded, so the second insert starts from an empty variant and
        // the id returned is the one from Destinations.
        id.Clear();
        hr = Insert(&destinations_, shape, location, curb, &id);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *newRowId = id.vt == VT_I4 ? id.lVal : -1;
    // Success does not guarantee an id: when the id comes back as something other than VT_I4, the
    // row has been added but *newRowId is -1.
    return S_OK;
}

// Moves from the input phase to the query phase: close the inputs, run the inner solver, bind its
// result. After a successful run the return value is that of BindMatrix, so a success code other
// than S_OK from the inner solver is not passed on; a partial result shows in *isPartialSolution.
HRESULT InternalODCostMatrixProblem::Solve(ITrackCancel* cancelTracker,
                                           VARIANT_BOOL* isPartialSolution) noexcept {
    // Releasing the cursors flushes the rows they inserted.
    origins_.Close();
    destinations_.Close();
    // Dropped before the run, so that after a failed inner solve the lookups report an error
    // instead of answering with the costs of the previous route.
    matrix_.Reset();
    ComPtr<IGPMessages> messages;
    ComPtr<ITQSolverImpl> impl;
    HRESULT hr = CreateRunningInstance(CLSID_GPMessages, &messages);
    if (SUCCEEDED(hr)) {
        hr = innerSolver_->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        hr = impl->ExecuteSolve(innerContext_.Get(), messages.Get(), cancelTracker, isPartialSolution);
    }
    return FAILED(hr) ? hr : BindMatrix();
}

// Takes the matrix from the inner context's result and finds the positions of the wanted
// attributes in it. The matrix addresses costs by attribute index, so the names are compared once
// here rather than on each cost lookup.
HRESULT InternalODCostMatrixProblem::BindMatrix() noexcept {
    ComPtr<ITQResult> result;
    HRESULT hr = innerContext_->get_Result(result.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // No result, a result that is not an OD cost matrix and a null matrix pointer are all reported
    // as the same error.
    if (!result || FAILED(result->QueryInterface(IID_PPV_ARGS(matrix_.GetAddressOf()))) || !matrix_) {
        return TQRouteSolver::RaiseRouteSolverError(
            E_UNEXPECTED, "InternalODCostMatrix::Solve: no matrix object", __LINE__);
    }
    ComPtr<IStringArray> names;
    LONG count = 0;
    if (FAILED(hr = matrix_->get_AttributeNames(names.GetAddressOf())) ||
        FAILED(hr = names->get_Count(&count))) {
        return hr;
    }
    if (count == 0) {
        return TQRouteSolver::RaiseRouteSolverError(
            E_FAIL, "InternalODCostMatrix::Solve: OD matrix has no cost attributes", __LINE__);
    }
    // A later equal name overwrites an earlier one.
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        if (FAILED(hr = names->get_Element(i, &name))) {
            return hr;
        }
        // Case is ignored: with the matrix attributes Length and Minutes and the impedance
        // "minutes", i = 0 does not match, i = 1 does, and impedanceIndex_ becomes 1.
        if (platform::text::EqualsNoCase(name.View(), impedanceAttributeName_.View())) {
            impedanceIndex_ = i;
        }
        if (!accumulateAttributeName_.View().empty() &&
            platform::text::EqualsNoCase(name.View(), accumulateAttributeName_.View())) {
            accumulateIndex_ = i;
        }
    }
    if (impedanceIndex_ < 0) {
        return TQRouteSolver::RaiseRouteSolverError(
            E_FAIL, "InternalODCostMatrix::Solve: Cannot find impedance attribute", __LINE__);
    }
    // The second attribute is optional, so a negative index is an error only when a name was set.
    // The impedance has no such exception, as both GetCost and query depend on it.
    if (!accumulateAttributeName_.View().empty() && accumulateIndex_ < 0) {
        return TQRouteSolver::RaiseRouteSolverError(
            E_FAIL, "InternalODCostMatrix::Solve: Cannot find accumulate attribute", __LINE__);
    }
    return S_OK;
}

// The cost is preset to -1, the same sign that means no route, so a caller has to check the
// HRESULT first and then the sign. The indices are passed to the matrix without a range check
// here.
HRESULT InternalODCostMatrixProblem::GetCost(LONG from, LONG to, double* cost) const noexcept {
    *cost = -1.0;
    if (!matrix_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    return matrix_->GetCost(from, to, impedanceIndex_, cost);
}

HRESULT InternalODCostMatrixProblem::GetOriginIndex(INetworkLocation* location,
                                                    LONG curbApproach,
                                                    LONG* index) const noexcept {
    *index = -1;
    if (!matrix_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    const HRESULT hr = matrix_->GetOriginIndex(location, curbApproach, index);
    // Success codes are flattened to S_OK, so a code such as S_FALSE does not reach the caller;
    // whether the location was found is told by *index alone.
    return FAILED(hr) ? hr : S_OK;
}

// Gives the impedance as time and the accumulate attribute as distance. True means that the matrix
// answered, not that a route exists, since a negative cost is passed on unchanged in time.
// Failures give a plain false with no error text raised here, and the outputs are then not to be
// used: time may already be filled when the distance lookup fails.
bool InternalODCostMatrixProblem::query(uint32_t from, uint32_t to, double& time, double& distance) {
    time = 0.0;
    distance = 0.0;
    if (!matrix_ ||
        FAILED(matrix_->GetCost(static_cast<LONG>(from), static_cast<LONG>(to), impedanceIndex_, &time))) {
        return false;
    }
    // Without a second attribute the distance stays 0 and the query still succeeds: an impedance
    // of 12.5 gives time 12.5, distance 0 and true.
    if (accumulateIndex_ < 0) {
        return true;
    }
    return SUCCEEDED(
        matrix_->GetCost(static_cast<LONG>(from), static_cast<LONG>(to), accumulateIndex_, &distance));
}

}  // namespace meridane
