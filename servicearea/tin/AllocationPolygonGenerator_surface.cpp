// The facility cost surface: a TIN over the facility's extent whose heights are the cumulative impedances of
// the traversed pieces, with what the traversal did not reach raised above the largest cost and a fence of
// points around the data, so that the contours at the break values close.

#include <algorithm>
#include <cmath>
#include <new>

#include "host/interfaces/host_guids.h"
#include "platform/hxcore/variant.h"
#include "platform/os/scope_guard.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"
#include "servicearea/tin/MinimumImpedanceSelection.h"

namespace meridane {

namespace {

// The host TIN refuses an addition that brings nothing new with this code; it is passed over.
constexpr HRESULT kTinNothingAdded = static_cast<HRESULT>(0x80040833u);
constexpr HRESULT kCannotCreateTin = static_cast<HRESULT>(0x80045015u);

// A multiple of the largest cost, or the substitute used when that multiple is 0.
double CostLevel(double maxCost, double factor, double whenZero) noexcept {
    // The fence heights come from here. A largest cost of 10 with factor 1.2 gives 12. A largest
    // cost of 0 would put the fence level with the data, so the callers pass 0.0001 for that case
    // to keep it above.
    const double z = factor * maxCost;
    return z == 0.0 ? whenZero : z;
}

// The kind of reference is told by the interfaces it answers to: one that is neither projected nor
// geographic counts as unknown. The results of the two queries are not needed, as a refused one
// leaves its pointer null. The reference itself must not be null.
bool IsUnknownCoordinateSystem(ISpatialReference* reference) noexcept {
    ComPtr<IProjectedCoordinateSystem> projected;
    ComPtr<IGeographicCoordinateSystem> geographic;
    reference->QueryInterface(IID_PPV_ARGS(projected.GetAddressOf()));
    reference->QueryInterface(IID_PPV_ARGS(geographic.GetAddressOf()));
    return !projected && !geographic;
}

// An addition that failed only because it added nothing keeps the surface as it is.
HRESULT AdditionResult(HRESULT hr) noexcept {
    return hr == kTinNothingAdded ? S_OK : hr;
}

}  // namespace

// Sets the TIN's edit switch for the life of the scope. A scope inside another (a fence inside a populate
// operation) puts back what it found, so that the outer one can go on adding; the outermost one leaves the
// switch off on every way out.
class AllocationPolygonGenerator::EditScope {
public:
    explicit EditScope(ITinEdit* edit) noexcept : edit_(edit) {
        // A null edit interface makes the whole scope a no-op, here and in the destructor.
        if (edit_) {
            edit_->get_IsEditing(&before_);
            edit_->put_IsEditing(VARIANT_TRUE);
        }
    }

    ~EditScope() {
        if (edit_) {
            edit_->put_IsEditing(before_ != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE);
        }
    }

    // A copy would put the switch back a second time, at the end of its own life and possibly in
    // the middle of another scope's additions.
    EditScope(const EditScope&) = delete;
    EditScope& operator=(const EditScope&) = delete;

private:
    // Not owned: the TIN behind it has to outlive the scope, so tinEdit_ must not be replaced
    // while a scope on it is open.
    ITinEdit* edit_;
    VARIANT_BOOL before_ = VARIANT_FALSE;
};

// Works only after the set-up, and runs under GuardComCall because helpers below it throw
// std::bad_alloc. With exclusive polygons the extent is first narrowed to this facility's pieces,
// since CreatePolygonTin sizes the TIN from extent_; otherwise the extent already held is used for
// that step.
HRESULT AllocationPolygonGenerator::BuildFacilitySurface(int32_t facilityId) noexcept {
    return GuardComCall(&IAllocationPolygonGenerator::kIid, [&]() -> HRESULT {
        if (!setUpDone_) {
            return E_FAIL;
        }
        currentFacilityId_ = facilityId;
        if (exclusivePolygons_ != VARIANT_FALSE) {
            extent_.Reset();
            const HRESULT hr = ComputePolygonExtent(edgePieces_, facilityId);
            // S_FALSE ends the build here as well, before a TIN is created.
            if (hr != S_OK) {
                return hr;
            }
        }
        return BuildFacilityTin(facilityId);
    });
}

// Creates an empty TIN, then fills it from the source shapes or from straight pieces, depending on
// detailedPolygons_. An S_FALSE from the creation means there was no usable extent; it goes back
// to the caller unchanged and nothing is put into the TIN.
HRESULT AllocationPolygonGenerator::BuildFacilityTin(int32_t facilityId) {
    const HRESULT hr = CreatePolygonTin();
    if (hr != S_OK || !tin_) {
        return hr;
    }
    return detailedPolygons_ != VARIANT_FALSE ? PopulatePolygonTinFromShapes(facilityId)
                                              : PopulatePolygonTinFromPieces(facilityId);
}

// Replaces the previous TIN with an empty one sized to extent_, then sets the tolerances that the
// populate and trim steps measure by. The tolerances depend on the TIN's extent and on the kind of
// spatial reference, so they are chosen last. Returns S_FALSE when the extent is missing or empty.
HRESULT AllocationPolygonGenerator::CreatePolygonTin() {
    if (!traversalResult_) {
        return E_FAIL;
    }
    // The three pointers are interfaces of one and the same TIN, so they are dropped together and
    // set together. tin_ is assigned last, once both other interfaces have been obtained; until
    // then it stays null, which BuildFacilityTin tests.
    tin_.Reset();
    tinEdit_.Reset();
    tinSurface_.Reset();
    ComPtr<ITin> tin;
    if (FAILED(CreateRunningInstance(CLSID_Tin, &tin)) || !tin ||
        FAILED(tin->QueryInterface(IID_PPV_ARGS(tinEdit_.GetAddressOf()))) ||
        FAILED(tin->QueryInterface(IID_PPV_ARGS(tinSurface_.GetAddressOf())))) {
        tinEdit_.Reset();
        tinSurface_.Reset();
        return RaiseGeneratorError(kCannotCreateTin, kMsgUnableToCreateTin);
    }
    tin_ = std::move(tin);
    EditScope editing(tinEdit_.Get());
    if (!extent_) {
        return S_FALSE;
    }
    VARIANT_BOOL empty = VARIANT_TRUE;
    // An extent whose state cannot be read is treated as an empty one.
    if (FAILED(extent_->get_IsEmpty(&empty)) || empty != VARIANT_FALSE) {
        return S_FALSE;
    }
    double width = 0.0;
    double height = 0.0;
    extent_->get_Width(&width);
    extent_->get_Height(&height);
    const double largerSide = std::max(width, height);

    // The enlargement is made on a copy, because extent_ is read again later in its true size, by
    // AddOtherFacilityWalls to choose pieces and by TrimPolygonSurface to look for a starting
    // triangle.
    ComPtr<IEnvelope> copy;
    if (const HRESULT hr = CreateRunningInstance(CLSID_Envelope, &copy); FAILED(hr)) {
        return hr;
    }
    double xMin = 0.0;
    double yMin = 0.0;
    double xMax = 0.0;
    double yMax = 0.0;
    if (const HRESULT hr = extent_->QueryCoords(&xMin, &yMin, &xMax, &yMax); FAILED(hr)) {
        return hr;
    }
    copy->putref_SpatialReference(spatialReference_.Get());
    if (const HRESULT hr = copy->PutCoords(xMin, yMin, xMax, yMax); FAILED(hr)) {
        return hr;
    }
    // The factors are ratios: an extent of 100 by 40 becomes 200 by 80 about the same centre,
    // which leaves room around the data for the fence.
    if (const HRESULT hr = copy->Expand(2.0, 2.0, VARIANT_TRUE); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = tinEdit_->InitNew(copy.Get()); FAILED(hr)) {
        return hr;
    }
    // Without a reference there is nothing to convert metres with, so both tolerances keep the
    // values they had.
    if (!spatialReference_) {
        return S_OK;
    }
    if (!IsUnknownCoordinateSystem(spatialReference_.Get())) {
        return SetProjectedTolerances(copy.Get(), largerSide);
    }
    return SetUnknownSystemTolerances();
}

// Leaves tolerance_ at either 1 m or 5 cm and featureTolerance_ at 1 m, both in map units. The
// value first put into tolerance_ is an interim one that serves just for the choice between the
// two. largerSide is that of the true extent, while tinExtent is the doubled copy.
HRESULT AllocationPolygonGenerator::SetProjectedTolerances(IEnvelope* tinExtent, double largerSide) {
    double xMin = 0.0;
    double yMin = 0.0;
    double xMax = 0.0;
    double yMax = 0.0;
    tinExtent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    const double diagonal = std::hypot(xMax - xMin, yMax - yMin);
    // The largest absolute coordinate counts as well as the size of the area, since rounding grows
    // with the coordinates: with x up to 500000, y up to 4000000 and a diagonal of 3000 the
    // magnitude is 4000000.
    const double magnitude =
        std::max({diagonal, std::fabs(xMin), std::fabs(yMin), std::fabs(xMax), std::fabs(yMax)});
    // From the reference's own tolerance, not the last TIN's: 0.05 m once chosen would otherwise turn every
    // later TIN's tolerance into 1 m, so the same facility would get another surface when built again.
    tolerance_ = std::max(20.0 * CoordinateTolerance(magnitude), referenceTolerance_);
    double oneMeter = 0.0;
    double fiveCentimeters = 0.0;
    double oneKilometer = 0.0;
    if (const HRESULT hr = ConvertMetersToMapUnits(1.0, &oneMeter); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = ConvertMetersToMapUnits(0.05, &fiveCentimeters); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = ConvertMetersToMapUnits(1000.0, &oneKilometer); FAILED(hr)) {
        return hr;
    }
    featureTolerance_ = oneMeter;
    // On a map in metres, an interim tolerance of 0.01 and a larger side of 800 give 0.05. A
    // larger side of 1200, or an interim tolerance of 0.05 or more, gives 1.
    tolerance_ = (fiveCentimeters <= tolerance_ || oneKilometer <= largerSide) ? oneMeter : fiveCentimeters;
    return S_OK;
}

// With no known unit of length the tolerances are taken from the grid of a reference rebuilt over
// the same domain. A reference without high precision, or one that cannot tell, leaves both
// tolerances untouched.
HRESULT AllocationPolygonGenerator::SetUnknownSystemTolerances() {
    VARIANT_BOOL highPrecision = VARIANT_FALSE;
    if (FAILED(spatialReference_->get_IsHighPrecision(&highPrecision)) || highPrecision == VARIANT_FALSE) {
        return S_OK;
    }
    double xMin = 0.0;
    double xMax = 0.0;
    double yMin = 0.0;
    double yMax = 0.0;
    ComPtr<IEnvelope> domain;
    ComPtr<ISpatialReferenceEnvironment> environment;
    ComPtr<ISpatialReference> reference;
    // GetDomain delivers both x values before the y values, whereas PutCoords takes the lower
    // corner and then the upper one, so the arguments change order between the two calls.
    if (SUCCEEDED(spatialReference_->GetDomain(&xMin, &xMax, &yMin, &yMax)) &&
        SUCCEEDED(CreateRunningInstance(CLSID_Envelope, &domain)) &&
        SUCCEEDED(domain->PutCoords(xMin, yMin, xMax, yMax)) &&
        SUCCEEDED(CreateRunningInstance(CLSID_SpatialReferenceEnvironment, &environment))) {
        // A second attempt with the flag turned off follows a refusal. The pointer is cleared
        // first so that nothing from the first attempt is mistaken for a result.
        if (FAILED(environment->CreateWithDefaultResolution(domain.Get(), VARIANT_TRUE,
                                                            reference.GetAddressOf()))) {
            reference.Reset();
            environment->CreateWithDefaultResolution(domain.Get(), VARIANT_FALSE, reference.GetAddressOf());
        }
    }
    double falseX = 0.0;
    double falseY = 0.0;
    double units = 0.0;
    // Units of 10000 give 2 / 10000 = 0.0002 for both tolerances. When no usable units are found,
    // tolerance_ stays as it is and the feature tolerance becomes a hundred times that. The test
    // for units above 0 also guards the division.
    if (reference && SUCCEEDED(reference->GetFalseOriginAndUnits(&falseX, &falseY, &units)) && units > 0.0) {
        tolerance_ = 2.0 / units;
        featureTolerance_ = tolerance_;
    } else {
        featureTolerance_ = 100.0 * tolerance_;
    }
    return S_OK;
}

void AllocationPolygonGenerator::ShowBuildingProgress(int32_t facilityId) noexcept {
    if (!stepProgressor_) {
        return;
    }
    HxCore::String text;
    // The id -1 stands for all facilities in one surface, so there is no facility name to show.
    if (facilityId == -1) {
        text.FormatMessage(LoadMessageText(kMsgBuildingClass), outputClassName_.View());
    } else {
        HxCore::String facility;
        GetFacilityName(static_cast<uint32_t>(facilityId), &facility);
        text.FormatMessage(LoadMessageText(kMsgBuildingFor), outputClassName_.View(), facility.View());
    }
    (void)stepProgressor_->put_Message(HxCore::BString(text.View()));
}

// Appends copies of the wanted pieces, so pieces must come in empty. For -1 it takes everything
// and leaves extent_ alone. For one facility it also recomputes extent_, and without exclusive
// polygons it then reduces the pieces to those chosen by SelectMinimumImpedancePieces.
HRESULT AllocationPolygonGenerator::CollectFacilityPieces(int32_t facilityId,
                                                          PagedArray<TraversedPiece>& pieces) {
    for (int32_t i = 0; i < edgePieces_.count(); ++i) {
        const TraversedPiece& piece = *edgePieces_.at(i);
        if ((facilityId == -1 || piece.FacilityID == facilityId) && !pieces.append(piece)) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
    }
    if (facilityId == -1) {
        return S_OK;
    }
    extent_.Reset();
    // The pieces are already those of one facility, so no further selection by id is asked for.
    // S_FALSE passes this test; PopulatePolygonTinFromShapes therefore looks at extent_ itself
    // afterwards.
    if (const HRESULT hr = ComputePolygonExtent(pieces, -1); FAILED(hr)) {
        return hr;
    }
    if (exclusivePolygons_ != VARIANT_FALSE) {
        return S_OK;
    }
    // The selection reads pieces while it writes its result, so it gets an array of its own, which
    // is then copied back over the emptied input.
    PagedArray<TraversedPiece> selected(TraversedPiece::Empty());
    if (!SelectMinimumImpedancePieces(pieces, facilityId, false, travelFromFacility_, selected) ||
        !pieces.clear()) {
        return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
    }
    for (int32_t i = 0; i < selected.count(); ++i) {
        if (!pieces.append(*selected.at(i))) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
    }
    return S_OK;
}

// The caller's line is reused for one addition after another: its vertices are set anew each time
// from count triples of x, y and z. It must be Z aware, as CreateZAwareLine makes it, and the TIN
// must be open for editing.
HRESULT AllocationPolygonGenerator::AddLineZ(
    IPolyline* line, const double* xyz, LONG count, LONG code, LONG tag) {
    ComPtr<IPointCollection> points;
    if (const HRESULT hr = line->QueryInterface(IID_PPV_ARGS(points.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = points->SetPointsZ(count, xyz); FAILED(hr)) {
        return hr;
    }
    return AdditionResult(tinEdit_->AddShapeZ(line, code, tag));
}

HRESULT AllocationPolygonGenerator::AddPointZ(
    IPoint* point, double x, double y, double z, LONG code, LONG tag) {
    point->PutCoords(x, y);
    point->put_Z(z);
    // The height is handed over twice, on the point and as a separate value of the call; both must
    // be the same z.
    const HxCore::Variant value(z);
    return AdditionResult(tinEdit_->AddPointZ(point, code, tag, value));
}

// Draws each usable piece as a straight hard line whose height runs from the cost at its near end
// to the cost at its far end, then lets FinishSurface fence and trim the result. Line and point
// objects are created once and reused for the whole loop.
HRESULT AllocationPolygonGenerator::PopulatePolygonTinFromPieces(int32_t facilityId) {
    EditScope editing(tinEdit_.Get());
    if (const HRESULT hr = PollCancel(); FAILED(hr)) {
        return hr;
    }
    ShowBuildingProgress(facilityId);
    PagedArray<TraversedPiece> pieces(TraversedPiece::Empty());
    if (const HRESULT hr = CollectFacilityPieces(facilityId, pieces); FAILED(hr)) {
        return hr;
    }
    ComPtr<IPolyline> line;
    ComPtr<IPoint> point;
    if (const HRESULT hr = CreateZAwareLine(&line); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = CreateRunningInstance(CLSID_Point, &point); FAILED(hr)) {
        return hr;
    }
    // With both trim distances at 0, TrimPolygonSurface adds nothing, so the ends at the largest
    // cost are closed by markers here.
    const bool markEnds = trimDistance_ == 0.0 && trimDistanceMeters_ == 0.0;
    const double pullIn = 4.0 * tolerance_;
    for (int32_t i = 0; i < pieces.count(); ++i) {
        if (const HRESULT hr = PollCancel(); FAILED(hr)) {
            return hr;
        }
        TraversedPiece piece = *pieces.at(i);
        if (piece.SourceID == 0xFFFFFFFFu || piece.HasUnknownPoint()) {
            continue;
        }
        const double length = std::hypot(piece.X2 - piece.X1, piece.Y2 - piece.Y1);
        const bool reachesMax = piece.ToCost == maxCost_;
        // Twice the pull-in is the shortest length that can lose it at both ends. With a tolerance
        // of 0.05 the pull-in is 0.2 and the limit 0.4; a piece 10 long then keeps the part from
        // 0.02 to 0.98. A piece ending exactly at the largest cost is neither dropped nor
        // shortened, so the surface does reach that cost.
        if (length < 8.0 * tolerance_ && !reachesMax) {
            continue;
        }
        // The piece is made to span 0 to 1, so that the fractions given to MovePieceEnds are
        // measured along the piece and not along the source line it was cut from. Working on a
        // copy leaves edgePieces_ unchanged.
        piece.FromPosition = 0.0;
        piece.ToPosition = 1.0;
        if (!reachesMax) {
            MovePieceEnds(&piece, pullIn / length, (length - pullIn) / length);
        }
        // The line runs away from the facility: toward the facilities its first vertex is the piece's far
        // end.
        const double xFirst = travelFromFacility_ ? piece.X1 : piece.X2;
        const double yFirst = travelFromFacility_ ? piece.Y1 : piece.Y2;
        const double xLast = travelFromFacility_ ? piece.X2 : piece.X1;
        const double yLast = travelFromFacility_ ? piece.Y2 : piece.Y1;
        // The costs keep their order while the vertices may have been swapped: FromCost belongs to
        // the first vertex of the line and ToCost to the last.
        const double xyz[6] = {xFirst, yFirst, piece.FromCost, xLast, yLast, piece.ToCost};
        const LONG tag = static_cast<LONG>(piece.EdgeOID);
        if (const HRESULT hr = AddLineZ(line.Get(), xyz, 2, host::TinAddition::kHardLine, tag); FAILED(hr)) {
            return hr;
        }
        if (!markEnds) {
            continue;
        }
        LONG extension = 0;
        if (piece.FromCost == maxCost_) {
            extension = host::CurveExtension::kAtStart;
        } else if (reachesMax) {
            extension = host::CurveExtension::kAtEnd;
        } else {
            continue;
        }
        // A marker just beyond the end at the largest cost, so that the contour there closes across the line.
        if (const HRESULT hr = line->QueryPoint(1.01, VARIANT_TRUE, extension, point.Get()); FAILED(hr)) {
            return hr;
        }
        double x = 0.0;
        double y = 0.0;
        point->QueryCoords(&x, &y);
        if (const HRESULT hr =
                AddPointZ(point.Get(), x, y, 1.2 * maxCost_, host::TinAddition::kMassPoint, tag);
            FAILED(hr)) {
            return hr;
        }
    }
    // Walls are needed just for a single facility; with -1 the pieces of the other facilities are
    // already in the surface at their own costs.
    if (exclusivePolygons_ != VARIANT_FALSE && facilityId != -1) {
        if (const HRESULT hr = AddOtherFacilityWalls(line.Get()); FAILED(hr)) {
            return hr;
        }
    }
    return FinishSurface(facilityId);
}

HRESULT AllocationPolygonGenerator::PopulatePolygonTinFromShapes(int32_t facilityId) {
    EditScope editing(tinEdit_.Get());
    if (const HRESULT hr = PollCancel(); FAILED(hr)) {
        return hr;
    }
    ShowBuildingProgress(facilityId);
    if (const HRESULT hr = CollectBreakValues(); FAILED(hr)) {
        return hr;
    }
    PagedArray<TraversedPiece> pieces(TraversedPiece::Empty());
    if (const HRESULT hr = CollectFacilityPieces(facilityId, pieces); FAILED(hr)) {
        return hr;
    }
    // No piece, or none with a place: nothing to draw for the facility.
    if (pieces.count() == 0 || !extent_) {
        return S_FALSE;
    }
    // The upper bound of the sort is inclusive, which is why an empty list has to be turned away
    // before. Sorting brings the pieces of one source object together for AddSourceFeatures.
    pieces.sort(0, pieces.count() - 1, piece_order::BySourceObject);
    if (const HRESULT hr = AddSourceFeatures(pieces); FAILED(hr)) {
        return hr;
    }
    return FinishSurface(facilityId);
}

HRESULT AllocationPolygonGenerator::CreateZAwareLine(ComPtr<IPolyline>* line) {
    if (const HRESULT hr = CreateRunningInstance(CLSID_Polyline, line); FAILED(hr)) {
        return hr;
    }
    ComPtr<IZAware> zAware;
    if (const HRESULT hr = (*line)->QueryInterface(IID_PPV_ARGS(zAware.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    (*line)->putref_SpatialReference(spatialReference_.Get());
    return zAware->put_ZAware(VARIANT_TRUE);
}

// Puts the other facilities' pieces into the surface above the largest cost, so that this
// facility's contours do not run across them. Only pieces with both ends inside extent_, borders
// included, are used. extent_ must be set.
HRESULT AllocationPolygonGenerator::AddOtherFacilityWalls(IPolyline* line) {
    double xMin = 0.0;
    double yMin = 0.0;
    double xMax = 0.0;
    double yMax = 0.0;
    if (const HRESULT hr = extent_->QueryCoords(&xMin, &yMin, &xMax, &yMax); FAILED(hr)) {
        return hr;
    }
    const auto inside = [&](double x, double y) {
        return x >= xMin && x <= xMax && y >= yMin && y <= yMax;
    };
    // VisitTrimTriangle and IsTrimPointFree recognise a wall by this height, within 0.001, so the
    // factor has to be changed in those places too.
    const double wall = 1.1 * maxCost_;
    const double pullIn = 3.0 * tolerance_;
    for (int32_t i = 0; i < edgePieces_.count(); ++i) {
        TraversedPiece piece = *edgePieces_.at(i);
        if (piece.SourceID == 0xFFFFFFFFu || piece.HasUnknownPoint() ||
            piece.FacilityID == currentFacilityId_ || !inside(piece.X1, piece.Y1) ||
            !inside(piece.X2, piece.Y2)) {
            continue;
        }
        const double length = std::hypot(piece.X2 - piece.X1, piece.Y2 - piece.Y1);
        if (length < 5.0 * tolerance_) {
            continue;
        }
        piece.FromPosition = 0.0;
        piece.ToPosition = 1.0;
        MovePieceEnds(&piece, pullIn / length, (length - pullIn) / length);
        const double xyz[6] = {piece.X1, piece.Y1, wall, piece.X2, piece.Y2, wall};
        // A wall that cannot go in leaves a gap the exclusive clipping still closes; only running out of
        // memory ends the surface, as it would leave it silently incomplete.
        if (AddLineZ(line, xyz, 2, host::TinAddition::kHardLine, static_cast<LONG>(piece.EdgeOID)) ==
            E_OUTOFMEMORY) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// The order matters: the fence must be in before trimming, because the trimming walks through the
// area between the fence and the reached lines. The fence around the eight points of the extent is
// the fallback when the buffered one fails. The last FinishEdits takes in what trimming added.
HRESULT AllocationPolygonGenerator::FinishSurface(int32_t facilityId) {
    if (FAILED(AddBufferFence())) {
        if (const HRESULT hr = AddExtentFence(); FAILED(hr)) {
            return hr;
        }
    }
    if (exclusivePolygons_ != VARIANT_FALSE) {
        if (const HRESULT hr = PrepareExclusivePolygons(); FAILED(hr)) {
            return hr;
        }
    }
    if (stepProgressor_) {
        stepProgressor_->Step();
    }
    if (const HRESULT hr = TrimPolygonSurface(facilityId); FAILED(hr)) {
        return hr;
    }
    return tinEdit_->FinishEdits(0, 0);
}

// Lays points at 1.2 times the largest cost along a buffer around the area the TIN covers. It
// returns an error, not S_FALSE, when it has no ring to follow, since that is what makes
// FinishSurface turn to AddExtentFence.
HRESULT AllocationPolygonGenerator::AddBufferFence() {
    if (!tin_) {
        return E_FAIL;
    }
    EditScope editing(tinEdit_.Get());
    // The additions so far must be finished first, so that the data area asked for next includes
    // them. The scope above then leaves editing on for the populate operation that called.
    if (const HRESULT hr = tinEdit_->FinishEdits(0, 0); FAILED(hr)) {
        return hr;
    }
    ComPtr<IPolygon> area;
    if (FAILED(tin_->get_DataArea(area.GetAddressOf())) || !area) {
        return E_FAIL;
    }
    ComPtr<IEnvelope> box;
    if (const HRESULT hr = area->get_Envelope(box.GetAddressOf()); FAILED(hr) || !box) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    double width = 0.0;
    double height = 0.0;
    box->get_Width(&width);
    box->get_Height(&height);
    ComPtr<ITopologicalOperator> topology;
    if (const HRESULT hr = area->QueryInterface(IID_PPV_ARGS(topology.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    ComPtr<IGeometry> buffered;
    // One hundredth of the mean side plus three trim distances: for a box of 1000 by 600 and a
    // trim distance of 50 this is 8 + 150 = 158. The ring thus lies beyond the trim points, which
    // stand 1.05 trim distances from their line.
    const double distance = (width + height) / 2.0 * 0.01 + 3.0 * trimDistance_;
    if (const HRESULT hr = topology->Buffer(distance, buffered.GetAddressOf()); FAILED(hr) || !buffered) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    ComPtr<IPointCollection> ring;
    if (const HRESULT hr = buffered->QueryInterface(IID_PPV_ARGS(ring.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    LONG count = 0;
    ring->get_PointCount(&count);
    if (count == 0) {
        return E_FAIL;
    }
    const double z = CostLevel(maxCost_, 1.2, 0.0001);
    const HxCore::Variant value(z);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IPoint> vertex;
        if (const HRESULT hr = ring->get_Point(i, vertex.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
        vertex->put_Z(z);
        if (const HRESULT hr =
                AdditionResult(tinEdit_->AddPointZ(vertex.Get(), host::TinAddition::kMassPoint, 0, value));
            FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT AllocationPolygonGenerator::AddExtentFence() {
    if (!tin_) {
        return E_FAIL;
    }
    EditScope editing(tinEdit_.Get());
    if (const HRESULT hr = tinEdit_->FinishEdits(0, 0); FAILED(hr)) {
        return hr;
    }
    ComPtr<IEnvelope> box;
    if (const HRESULT hr = tin_->get_Extent(box.GetAddressOf()); FAILED(hr) || !box) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    double width = 0.0;
    double height = 0.0;
    box->get_Width(&width);
    box->get_Height(&height);
    // With fewer than 100 pieces the box grows by its height in x and by its width in y. A level
    // row of pieces, 100 wide and 0 high, so gains room in y, where a ratio would leave the height
    // at 0. Larger sets grow by two hundredths.
    const HRESULT expanded = edgePieces_.count() < 100 ? box->Expand(height, width, VARIANT_FALSE)
                                                       : box->Expand(1.02, 1.02, VARIANT_TRUE);
    if (FAILED(expanded)) {
        return expanded;
    }
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
    box->QueryCoords(&x0, &y0, &x1, &y1);
    const double xm = (x0 + x1) / 2.0;
    const double ym = (y0 + y1) / 2.0;
    // The four corners and the middles of the four sides, in order around the box from the lower
    // left.
    const double corners[8][2] = {{x0, y0}, {x0, ym}, {x0, y1}, {xm, y1},
                                  {x1, y1}, {x1, ym}, {x1, y0}, {xm, y0}};
    ComPtr<IPoint> point;
    if (const HRESULT hr = CreateRunningInstance(CLSID_Point, &point); FAILED(hr)) {
        return hr;
    }
    const double z = CostLevel(maxCost_, 2.0, 0.0001);
    for (const auto& corner : corners) {
        if (const HRESULT hr =
                AddPointZ(point.Get(), corner[0], corner[1], z, host::TinAddition::kMassPoint, 0);
            FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Starts from the whole line, 0 to 1, and takes away what each piece covers; what is left in
// intervals is uncovered, in no particular order. Pieces 0.2 to 0.5 and 0.7 to 0.4 leave first 0
// to 0.2 and 0.5 to 1, then 0 to 0.2 and 0.7 to 1. Running out of memory is thrown, not returned.
void AllocationPolygonGenerator::ComputeUncoveredIntervals(const HeapArray<TraversedPiece>& pieces,
                                                           HeapArray<CostInterval>& intervals) {
    constexpr double kEps = 1e-6;
    // The first argument is the number to remove and the second the position, so this empties
    // whatever the caller passed in.
    intervals.remove(intervals.count(), 0);
    if (!intervals.append(CostInterval{0.0, 1.0})) {
        throw std::bad_alloc();
    }
    for (const TraversedPiece& piece : pieces) {
        const double lo = std::min(piece.FromPosition, piece.ToPosition);
        const double hi = std::max(piece.FromPosition, piece.ToPosition);
        // Replacements go to the end and are visited in the same walk.
        for (int32_t i = 0; i < intervals.count();) {
            const double a = intervals[i].lo;
            const double b = intervals[i].hi;
            // An interval goes entirely when it is shorter than the tolerance or covered up to the
            // tolerance at both ends, so rounding leaves no slivers behind.
            const bool removed = std::fabs(a - b) < kEps || (lo <= a + kEps && hi >= b - kEps);
            const bool cutsLow = a < lo && lo < b;
            const bool cutsHigh = a < hi && hi < b;
            if (!removed && !cutsLow && !cutsHigh) {
                ++i;
                continue;
            }
            // The ends were copied into a and b beforehand because the entry disappears here. The
            // index is not advanced, as another interval may now stand at this position.
            intervals.remove(1, i);
            bool ok = true;
            if (!removed && cutsLow) {
                ok = intervals.append(CostInterval{a, lo}) &&
                     (!cutsHigh || intervals.append(CostInterval{hi, b}));
            } else if (!removed) {
                ok = intervals.append(CostInterval{hi, b});
            }
            if (!ok) {
                throw std::bad_alloc();
            }
        }
    }
}

}  // namespace meridane
