// The SALines writer: every edge row of the lines solve's traversal result becomes one SALines feature per
// break piece, with its shape (measured by the cumulative impedance when asked), its facility, the
// cumulative impedance and accumulated values at both ends and, when asked, its network source and
// positions. Facilities without any line are reported.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/result.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/TQServiceAreaOutput.h"
#include "servicearea/TQServiceAreaSolver.h"
#include "servicearea/tin/ServiceAreaTinInterfaces.h"
#include "solver/LocationUtilities.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// Writes a service area solve's lines in two stages. The first prepares the traversal result
// (travel direction, optional division among facilities, inferred edge shapes), gathers the field
// indexes in one LineFields and sets lineTolerance_; the second walks the edge rows and relies on
// all of that. A row yields pieces, a piece is cut at its facility's breaks into fractions of its
// cost, and a feature is built per pair of fractions. The fractions live in members that the next
// piece overwrites, so they must be used up first. A failed insert ends the writing, while most
// shape failures only cost the shape.
const IID* const kSolverIid = &IID_ITQSolver;

// Two break values closer than this to a stretch's end do not cut it.
constexpr double kBreakTolerance = 0.0001;

HRESULT RaiseInvalidArgument() noexcept {
    return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, kSolverIid);
}

HRESULT RaiseUnexpected() noexcept {
    return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, kSolverIid);
}

// The failures that end the writing where others only leave a piece out.
bool EndsTheWriting(HRESULT hr) noexcept {
    // E_ABORT is also the code WriteLineFeatures sets itself when the cancel tracker says stop.
    // Shape failures with other codes have their error information cleared by the caller, which
    // then goes on.
    return hr == E_OUTOFMEMORY || hr == E_ABORT;
}

// A value that does not convert, a null among them, reads as 0.0 without an error. Code that must
// tell null from zero has to look at the variant's type, as the progress messages do with the
// facility value.
double AsDouble(const HxCore::Variant& value) noexcept {
    HxCore::Variant converted;
    if (value.vt == VT_R8) {
        return value.dblVal;
    }
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_R8))) {
        return 0.0;
    }
    return converted.dblVal;
}

// The output is written on failure too, as 0.0. A null field counts as a successful read of 0.0,
// so the result code reports the field access and not the conversion.
HRESULT ReadDouble(IRow* row, LONG field, double* value) noexcept {
    HxCore::Variant v;
    const HRESULT hr = row->get_Value(field, &v);
    *value = SUCCEEDED(hr) ? AsDouble(v) : 0.0;
    return hr;
}

// The geometry definition of a class's shape field: its Z and M flags and spatial reference.
HRESULT ShapeDefinition(ITable* table,
                        bool* hasZ,
                        bool* hasM,
                        ComPtr<ISpatialReference>* reference) noexcept {
    // Each step runs only while the earlier ones succeeded, and the first failure is carried to
    // the single return at the end. The reference pointer may be null for a caller that wants just
    // the flags, as with the edge class.
    HxCore::BString name;
    LONG index = -1;
    ComPtr<IFields> fields;
    ComPtr<IField> field;
    ComPtr<IGeometryDef> definition;
    HRESULT hr = table->get_ShapeFieldName(&name);
    if (SUCCEEDED(hr)) {
        hr = table->FindField(name, &index);
    }
    if (SUCCEEDED(hr) && index < 0) {
        hr = RaiseUnexpected();
    }
    if (SUCCEEDED(hr)) {
        hr = table->get_Fields(fields.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = fields->get_Field(index, field.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = field->get_GeometryDef(definition.GetAddressOf());
    }
    if (SUCCEEDED(hr) && !definition) {
        hr = RaiseUnexpected();
    }
    // Read into locals first, so that both flags are written on failure as well, as false where
    // they could not be read.
    VARIANT_BOOL z = VARIANT_FALSE;
    VARIANT_BOOL m = VARIANT_FALSE;
    if (SUCCEEDED(hr)) {
        hr = definition->get_HasZ(&z);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->get_HasM(&m);
    }
    if (SUCCEEDED(hr) && reference) {
        hr = definition->get_SpatialReference(reference->ReleaseAndGetAddressOf());
    }
    *hasZ = z != VARIANT_FALSE;
    *hasM = m != VARIANT_FALSE;
    return hr;
}

// The z argument picks the kind of awareness, Z when true and M when false; the last argument is
// the new state. The geometry is changed in place, so whoever shares it sees the change.
HRESULT SetAware(IUnknown* geometry, bool z, VARIANT_BOOL aware) noexcept {
    if (z) {
        ComPtr<IZAware> zAware;
        HRESULT hr = geometry->QueryInterface(IID_PPV_ARGS(zAware.GetAddressOf()));
        return SUCCEEDED(hr) ? zAware->put_ZAware(aware) : hr;
    }
    ComPtr<IMAware> mAware;
    HRESULT hr = geometry->QueryInterface(IID_PPV_ARGS(mAware.GetAddressOf()));
    return SUCCEEDED(hr) ? mAware->put_MAware(aware) : hr;
}

// The stretch [pieceFrom, pieceTo] of a row over [rowFrom, rowTo] (positions along its element), as a piece
// of the row's shape and the share of the row it covers; the whole shape for (nearly) all of the row.
HRESULT ExtractEdgePiece(IPolyline* shape,
                         double rowFrom,
                         double rowTo,
                         double pieceFrom,
                         double pieceTo,
                         bool withZ,
                         double* ratio,
                         ComPtr<IPolyline>* piece) noexcept {
    // Magnitudes are used because positions can run downward along the element. A row from 0.8 to
    // 0.2 with a piece from 0.65 to 0.5 has length 0.6 and ratio 0.25, and the cut runs from 0.25
    // to 0.5 of the shape.
    const double length = std::fabs(rowFrom - rowTo);
    *ratio = length > 0.0 ? std::fabs(pieceFrom - pieceTo) / length : 1.0;
    *piece = shape;
    // A row of almost no length would make the divisions below meaningless, and a ratio above one
    // would reach past the shape, so both take the whole shape with a ratio of exactly 1.
    if (std::fabs(*ratio - 1.0) < 1e-6 || *ratio > 1.0 || length < 1e-6) {
        *ratio = 1.0;
        return S_OK;
    }
    // This alters the row's own shape, which the row's other pieces are cut from as well.
    if (!withZ) {
        (void)SetAware(shape, true, VARIANT_FALSE);
    }
    ComPtr<IPolyline> sub;
    const HRESULT hr =
        shape->GetSubcurve(std::fabs(pieceFrom - rowFrom) / length, std::fabs(pieceTo - rowFrom) / length,
                           VARIANT_TRUE, sub.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // Without a subcurve the piece keeps the whole shape assigned above, and the ratio returns to
    // 1 so that shape and share still agree.
    if (!sub) {
        *ratio = 1.0;
        return S_OK;
    }
    *piece = sub;
    return S_OK;
}

}  // namespace

// The field indexes WriteLineFeatures reads and writes; -1 for the ones not found.
struct TQServiceAreaSolver::LineFields {
    // Entry k here and entry k of lineAccumulations belong to the same attribute.
    // WriteLineFeatures reads one and writes the other by the same position, so the two lists must
    // keep equal length and order.
    std::vector<std::pair<LONG, LONG>> edgeAccumulations;  // (Cumul, Attr)
    std::vector<std::pair<LONG, LONG>> lineAccumulations;  // (ToCumul, FromCumul)
    LONG edgeFacility = -1;
    LONG edgeAttr = -1;
    LONG edgeCumul = -1;
    // Source output needs the four indexes here and the four in lineSource; a single -1 in either
    // array turns it off for the whole class.
    LONG edgeSource[4] = {-1, -1, -1, -1};  // source class id, source ObjectID, from- and to-position
    LONG lineFacility = -1;
    LONG lineFromCumul = -1;
    LONG lineToCumul = -1;
    LONG lineSource[4] = {-1, -1, -1, -1};  // SourceID, SourceOID, FromPosition, ToPosition
    bool linesHasZ = false;
    // When false, the shape runs toward the facility while the cost grows away from it, so
    // fractions of cost are mirrored before they are applied to shapes and positions.
    bool travelFromFacility = true;
    bool measured = false;
    HxCore::String linesTableName;
    // The break values of the facilities' ranges, read once; empty when lines are not split.
    std::vector<std::pair<uint32_t, std::vector<double>>> breaks;
    // Divides the edges among the facilities when lines must not overlap; null otherwise.
    IAllocationPolygonGeneratorImpl* generator = nullptr;
};

// Builds the field names by prefix for the names in accumulateAttributeNames_, in their order.
// Running it over the edges and then over the lines gives lists that match entry by entry, because
// both runs skip the same names.
HRESULT TQServiceAreaSolver::CollectAccumulationFields(ITable* table,
                                                       std::vector<std::pair<LONG, LONG>>* pairs,
                                                       bool traversalSide) noexcept {
    if (!table || !pairs) {
        return RaiseInvalidArgument();
    }
    pairs->clear();
    LONG count = 0;
    // Without a name list there is nothing to accumulate, and the pairs stay empty with S_OK.
    HRESULT hr = accumulateAttributeNames_ ? accumulateAttributeNames_->get_Count(&count) : S_OK;
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        HxCore::BString name;
        hr = accumulateAttributeNames_->get_Element(i, &name);
        // The impedance attribute has fields of its own in LineFields and would otherwise be
        // written twice. A failed read takes the same continue, and the loop condition then ends
        // the loop with that failure.
        if (FAILED(hr) || name.View() == impedanceAttributeName_.View()) {
            continue;
        }
        std::u16string cumulative = traversalSide ? u"Cumul_" : u"ToCumul_";
        std::u16string attribute = traversalSide ? u"Attr_" : u"FromCumul_";
        LONG cumulativeIndex = -1;
        LONG attributeIndex = -1;
        try {
            cumulative += name.View();
            attribute += name.View();
        } catch (const std::bad_alloc&) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
        }
        hr = FindFieldIndex(table, cumulative, &cumulativeIndex);
        if (SUCCEEDED(hr)) {
            hr = FindFieldIndex(table, attribute, &attributeIndex);
        }
        // Half a pair is of no use, since the start value is worked out from both fields, so a
        // class that lacks either one is refused.
        if (SUCCEEDED(hr) && (cumulativeIndex < 0 || attributeIndex < 0)) {
            return RaiseInvalidArgument();
        }
        if (SUCCEEDED(hr)) {
            try {
                pairs->emplace_back(cumulativeIndex, attributeIndex);
            } catch (const std::bad_alloc&) {
                return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
            }
        }
    }
    return hr;
}

HRESULT TQServiceAreaSolver::WriteServiceAreaLines(ISolveContext* context,
                                                   ITrackCancel* cancelTracker,
                                                   ILongArray* facilityIds,
                                                   IStringArray* facilityNames,
                                                   TQServiceAreaOutput* writer) noexcept {
    if (!context || !writer || !facilityIds || !facilityNames) {
        return RaiseInvalidArgument();
    }
    ComPtr<ITraversalResult> traversal;
    HRESULT hr = context->get_TraversalResult(traversal.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!traversal) {
        return RaiseInvalidArgument();
    }
    const bool towardFacility = travelDirection_ == zantTQTravelDirectionToFacility;
    ComPtr<IPropertySet> properties;
    hr = traversal->get_Properties(properties.GetAddressOf());
    if (SUCCEEDED(hr) && properties) {
        // Set before the generator receives the traversal and before the edge shapes are inferred,
        // so both see the direction of this solve.
        hr = properties->SetProperty(
            HxCore::BString(u"TravelDirection"),
            HxCore::Variant(HxCore::BString(towardFacility ? u"TRAVEL_TO" : u"TRAVEL_FROM")));
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Lines that must not overlap are divided among the facilities by the allocation polygon generator.
    ComPtr<IAllocationPolygonGeneratorImpl> generator;
    if (overlapLines_ == VARIANT_FALSE) {
        hr = CreateRunningInstance(CLSID_AllocationPolygonGenerator, &generator);
        // Running out of memory is passed on as it is, because the text below would wrongly blame
        // the class registration.
        if (hr == E_OUTOFMEMORY) {
            return hr;
        }
        if (FAILED(hr)) {
            return RaiseSolverError(
                CLASS_E_CLASSNOTAVAILABLE,
                u"The class AllocationPolygonGenerator, which divides lines that must not "
                u"overlap among the facilities, is not available.",
                kSolverIid);
        }
        std::u16string attrName;
        std::u16string cumulName;
        try {
            attrName = u"Attr_" + std::u16string(impedanceAttributeName_.View());
            cumulName = u"Cumul_" + std::u16string(impedanceAttributeName_.View());
        } catch (const std::bad_alloc&) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
        }
        const HxCore::BString attrText(attrName);
        const HxCore::BString cumulText(cumulName);
        const HxCore::BString facilityText(TQServiceAreaOutput::kFacilityIdField);
        // A null BString here means its text could not be allocated, and the generator must not be
        // given a missing field name.
        if (attrText.IsNull() || cumulText.IsNull() || facilityText.IsNull()) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
        }
        // Passed in and out: the generator gets the current state and may report that the solution
        // is partial.
        VARIANT_BOOL partial = partialSolution_ != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        ComPtr<IEnvelope> unused;
        hr = generator->PrepareEdgePieces(traversal.Get(), attrText, cumulText, facilityText, VARIANT_TRUE,
                                          &partial, messages_.Get(), unused.GetAddressOf());
        // Taken over before the result is checked, so a failing call still leaves its mark. The
        // member is only ever raised here; a false answer does not clear an earlier true.
        if (partial != VARIANT_FALSE) {
            partialSolution_ = VARIANT_TRUE;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (progressor_) {
        (void)progressor_->put_Message(HxCore::BString(LoadMessageText(kMsgInferringEdgeGeometry)));
    }
    // Every traversed edge gets its shape within the junctions' extent; a failed inference (a cancelled one
    // included) would leave rows without shapes, so it ends the writer.
    ComPtr<IFeatureClass> junctions;
    // Stays null when the traversal has no junction class, and the inference is then called
    // without an extent.
    ComPtr<IEnvelope> extent;
    hr = traversal->get_ElementClass(host::ElementTypeCode::kJunction, junctions.GetAddressOf());
    if (SUCCEEDED(hr) && junctions) {
        hr = junctions->get_Extent(extent.GetAddressOf());
    }
    if (SUCCEEDED(hr) && extent) {
        // An edge can bow outside the box around its end junctions, so the box is enlarged before
        // it is used for the inference.
        hr = extent->Expand(1.025, 1.025, VARIANT_TRUE);
    }
    LONG sourceCount = 0;
    if (SUCCEEDED(hr)) {
        hr = traversal->get_SourceCount(&sourceCount);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < sourceCount; ++i) {
        ComPtr<ITraversalSource> source;
        LONG type = 0;
        HxCore::BString name;
        hr = traversal->get_Source(i, source.GetAddressOf());
        if (SUCCEEDED(hr) && source) {
            hr = source->get_ElementType(&type);
        }
        // Only edge sources take part; junction and other sources have no edge shapes to infer.
        // The name that is passed on identifies the source within the traversal.
        if (SUCCEEDED(hr) && source && type == host::ElementTypeCode::kEdge) {
            hr = source->get_Name(&name);
            if (SUCCEEDED(hr)) {
                hr = traversal->InferGeometry(name, extent.Get(), cancelTracker);
            }
        }
    }
    if (FAILED(hr)) {
        return hr;
    }

    ComPtr<ITable> lines;
    hr = GetContextClass(context, u"SALines", lines.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IFeatureClass> lineFeatures;
    // The query only proves that SALines holds features, since shapes are put into its rows later;
    // the writing itself goes through the table interface.
    if (!lines || FAILED(lines->QueryInterface(IID_PPV_ARGS(lineFeatures.GetAddressOf())))) {
        return RaiseUnexpected();
    }
    ComPtr<IFeatureClass> edgeClass;
    hr = traversal->get_ElementClass(host::ElementTypeCode::kEdge, edgeClass.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!edgeClass) {
        return RaiseUnexpected();
    }
    // A plain pointer into edgeClass, which has to stay alive until WriteLineFeatures returns.
    ITable* edges = edgeClass.Get();
    LineFields f;
    std::u16string fromCumulName;
    std::u16string toCumulName;
    std::u16string attrName;
    std::u16string cumulName;
    try {
        const std::u16string_view suffix = impedanceAttributeName_.View();
        fromCumulName = std::u16string(u"FromCumul_").append(suffix);
        toCumulName = std::u16string(u"ToCumul_").append(suffix);
        attrName = std::u16string(u"Attr_").append(suffix);
        cumulName = std::u16string(u"Cumul_").append(suffix);
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
    }
    hr = FindFieldIndex(edges, TQServiceAreaOutput::kFacilityIdField, &f.edgeFacility);
    if (SUCCEEDED(hr)) {
        hr = FindFieldIndex(lines.Get(), TQServiceAreaOutput::kFacilityIdField, &f.lineFacility);
    }
    if (SUCCEEDED(hr)) {
        hr = FindFieldIndex(lines.Get(), fromCumulName, &f.lineFromCumul);
    }
    if (SUCCEEDED(hr)) {
        hr = FindFieldIndex(lines.Get(), toCumulName, &f.lineToCumul);
    }
    if (SUCCEEDED(hr)) {
        hr = CollectAccumulationFields(edges, &f.edgeAccumulations, true);
    }
    if (SUCCEEDED(hr)) {
        hr = CollectAccumulationFields(lines.Get(), &f.lineAccumulations, false);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Guards the entry-by-entry pairing, because WriteLineFeatures indexes the line list with
    // positions taken from the edge list.
    if (f.edgeAccumulations.size() != f.lineAccumulations.size()) {
        return RaiseUnexpected();
    }
    hr = FindFieldIndex(edges, attrName, &f.edgeAttr);
    if (SUCCEEDED(hr)) {
        hr = FindFieldIndex(edges, cumulName, &f.edgeCumul);
    }
    // Without the facility, the cost and the cumulative cost of an edge no line can be worked out,
    // so these three fields are required.
    if (SUCCEEDED(hr) && (f.edgeAttr < 0 || f.edgeCumul < 0 || f.edgeFacility < 0)) {
        hr = RaiseUnexpected();
    }
    // When source information is not asked for, the eight indexes keep their -1 and the row loop
    // leaves out the source values.
    if (SUCCEEDED(hr) && includeSourceInformationOnLines_ != VARIANT_FALSE) {
        static constexpr LONG kRoles[4] = {host::TraversalField::kSourceID, host::TraversalField::kSourceOID,
                                           host::TraversalField::kFromPosition,
                                           host::TraversalField::kToPosition};
        // Parallel to kRoles: entry k of both arrays, of edgeSource and of lineSource describes
        // the same value. Reordering one means reordering the others, and also the fixed positions
        // used in WriteLineFeatures.
        static constexpr std::u16string_view kLineNames[4] = {u"SourceID", u"SourceOID", u"FromPosition",
                                                              u"ToPosition"};
        for (int k = 0; SUCCEEDED(hr) && k < 4; ++k) {
            HxCore::BString name;
            // The traversal is asked for its field name by role, whereas the names on the SALines
            // side are fixed.
            hr = traversal->get_FieldName(kRoles[k], &name);
            if (SUCCEEDED(hr)) {
                hr = edges->FindField(name, &f.edgeSource[k]);
            }
            if (SUCCEEDED(hr)) {
                hr = FindFieldIndex(lines.Get(), kLineNames[k], &f.lineSource[k]);
            }
        }
    }
    bool linesHasM = false;
    ComPtr<ISpatialReference> reference;
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(lines.Get(), &f.linesTableName);
    }
    if (SUCCEEDED(hr)) {
        hr = ShapeDefinition(lines.Get(), &f.linesHasZ, &linesHasM, &reference);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadBreakValues(&f.breaks);
    }
    double falseX = 0.0;
    double falseY = 0.0;
    double xyUnits = 0.0;
    if (SUCCEEDED(hr) && reference) {
        hr = reference->GetFalseOriginAndUnits(&falseX, &falseY, &xyUnits);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // With 10000 units the tolerance is 0.0002. Without a spatial reference it is 0.0, and since a
    // length is not negative, no piece then counts as too short.
    lineTolerance_ = xyUnits > 0.0 ? 2.0 / xyUnits : 0.0;
    f.travelFromFacility = travelDirection_ == zantTQTravelDirectionFromFacility;
    f.measured = outputLines_ == zantTQOutputLineTrueShapeWithMeasure;
    f.generator = generator.Get();
    return WriteLineFeatures(cancelTracker, edges, lines.Get(), f, facilityIds, facilityNames, writer);
}

// Collects one list of break values per ranges object, under the facility index it names. The
// result stays empty when lines are not split, and ComputeBreakPieces then answers with a single
// piece.
HRESULT TQServiceAreaSolver::ReadBreakValues(
    std::vector<std::pair<uint32_t, std::vector<double>>>* breaks) noexcept {
    breaks->clear();
    if (!breakRanges_ || splitLinesAtBreaks_ == VARIANT_FALSE) {
        return S_OK;
    }
    LONG count = 0;
    HRESULT hr = breakRanges_->get_Count(&count);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<IUnknown> element;
        ComPtr<IPartitionAccumulationRanges> ranges;
        uint32_t index = 0;
        hr = breakRanges_->get_Element(i, element.GetAddressOf());
        if (FAILED(hr)) {
            break;
        }
        // An element that is no ranges object holds no breaks.
        if (!element || FAILED(element->QueryInterface(IID_PPV_ARGS(ranges.GetAddressOf())))) {
            continue;
        }
        ComPtr<IDoubleArray> values;
        hr = ranges->GetIndex(&index);
        if (SUCCEEDED(hr)) {
            hr = ranges->GetRanges(values.GetAddressOf());
        }
        LONG n = 0;
        if (SUCCEEDED(hr) && values) {
            hr = values->get_Count(&n);
        }
        // Both cases take the continue, but a failure is kept in the result code and ends the
        // loop, while a ranges object without values is merely passed over.
        if (FAILED(hr) || !values) {
            continue;
        }
        // One set for all facilities answers for each of them only when it stands alone.
        if (index == 0xFFFFFFFFu && count != 1) {
            continue;
        }
        try {
            // The entry is added first and filled through the reference. That reference holds only
            // until the next emplace_back on the list, which comes no earlier than the next round.
            std::vector<double>& kept = breaks->emplace_back(index, std::vector<double>()).second;
            kept.reserve(static_cast<size_t>(n));
            for (LONG k = 0; SUCCEEDED(hr) && k < n; ++k) {
                double b = 0.0;
                hr = values->get_Element(k, &b);
                if (SUCCEEDED(hr)) {
                    kept.push_back(b);
                }
            }
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    return hr;
}

HRESULT TQServiceAreaSolver::ComputeBreakPieces(
    const std::vector<std::pair<uint32_t, std::vector<double>>>& breaks,
    uint32_t facilityId,
    double from,
    double to,
    int32_t* pieces) noexcept {
    *pieces = 1;
    // Cleared before the early return, so a facility without breaks does not inherit the fractions
    // of the piece before it.
    fromFractions_.clear();
    toFractions_.clear();
    hasBreakPieces_ = false;
    const std::vector<double>* values = nullptr;
    for (const auto& [index, kept] : breaks) {
        // The index 0xFFFFFFFF answers for whichever facility is asked about. The first match
        // wins, so the order of the list matters if several entries fit.
        if (index == facilityId || index == 0xFFFFFFFFu) {
            values = &kept;
            break;
        }
    }
    if (!values) {
        return S_OK;
    }
    const double span = std::fabs(to - from);
    try {
        double previous = 0.0;
        for (size_t i = 0; i < values->size(); ++i) {
            const double b = (*values)[i];
            // The piece starts at the previous break, or at 0 when that break lies before the
            // stretch. For a stretch from 6 to 14 the break 5 is behind the start, so the piece
            // ending at 10 runs from 0 to 0.5.
            const double prev = (i == 0 || previous < from) ? 0.0 : std::fabs(previous - from) / span;
            // A break almost at the end is left to the next test; cutting here would leave a
            // sliver shorter than the tolerance behind it.
            if (from < b && b < to && std::fabs(b - to) >= kBreakTolerance) {
                toFractions_.push_back(std::fabs(b - from) / span);
                fromFractions_.push_back(prev);
            }
            // Closes the last piece at exactly 1.0. A stretch of zero length ends here as well,
            // with fractions 0 and 1 and without a division by its span.
            if (std::fabs(b - to) < kBreakTolerance || b > to) {
                toFractions_.push_back(1.0);
                fromFractions_.push_back(prev);
                break;
            }
            previous = b;
        }
    } catch (const std::bad_alloc&) {
        fromFractions_.clear();
        toFractions_.clear();
        return E_OUTOFMEMORY;
    }
    // The caller may read the fraction members only when this flag is set; otherwise the one piece
    // reported stands for the whole stretch.
    hasBreakPieces_ = !toFractions_.empty();
    *pieces = fromFractions_.empty() ? 1 : static_cast<int32_t>(fromFractions_.size());
    return S_OK;
}

// Cuts one piece out of the shape, gives it measures when asked and places it in the buffer. The
// fractions count along the cost, starting at its lower end. The outside-domain flag is only ever
// set here, never reset, so it gathers the answer over many calls.
HRESULT TQServiceAreaSolver::BuildLinePieceShape(IPolyline* shape,
                                                 bool travelFromFacility,
                                                 double fromFraction,
                                                 double toFraction,
                                                 double from,
                                                 double to,
                                                 bool edgeHasZ,
                                                 bool linesHasZ,
                                                 bool measured,
                                                 bool edgeHasM,
                                                 double mMin,
                                                 double mMax,
                                                 IFeatureBuffer* buffer,
                                                 bool* mOutsideDomain) noexcept {
    if (!buffer || !mOutsideDomain || !shape) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, kSolverIid);
    }
    const double span = std::fabs(to - from);
    VARIANT_BOOL empty = VARIANT_FALSE;
    HRESULT hr = shape->get_IsEmpty(&empty);
    if (FAILED(hr)) {
        return hr;
    }
    if (empty != VARIANT_FALSE) {
        // An edge without geometry is still worth a feature if it costs something, and the empty
        // shape is then stored. With neither shape nor cost there is nothing to show, and the
        // failure makes the caller leave the piece out.
        if (span < DBL_EPSILON) {
            return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, kSolverIid);
        }
        if (linesHasZ) {
            (void)SetAware(shape, true, VARIANT_TRUE);
        }
        return buffer->putref_Shape(shape);
    }
    // Cost fractions become shape fractions here. For travel toward the facility 0.1 to 0.6 turns
    // into 0.4 to 0.9, because the shape's end is the one nearest the facility.
    const double s = travelFromFacility ? fromFraction : 1.0 - toFraction;
    const double e = travelFromFacility ? toFraction : 1.0 - fromFraction;
    ComPtr<IPolyline> piece;
    // Z values are kept only if both classes carry them; dropping them before the cut spares the
    // subcurve from working with them.
    if (!(edgeHasZ && linesHasZ)) {
        (void)SetAware(shape, true, VARIANT_FALSE);
    }
    hr = shape->GetSubcurve(s, e, VARIANT_TRUE, piece.GetAddressOf());
    double length = 0.0;
    if (SUCCEEDED(hr) && piece) {
        hr = piece->get_Length(&length);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Both conditions must hold: a very short piece that has a cost is kept, and so is a long one
    // without cost.
    if (!piece || (length < lineTolerance_ && span < DBL_EPSILON)) {
        return RaiseSolverErrorById(E_FAIL, kMsgGeneralFunctionFailure, kSolverIid);
    }
    if (measured) {
        // Measures the edge brought along are not cumulative impedance, so they are dropped before
        // the new ones are interpolated. A shape without measures has to be made M aware first.
        if (edgeHasM) {
            ComPtr<IMAware> m;
            if (SUCCEEDED(piece->QueryInterface(IID_PPV_ARGS(m.GetAddressOf())))) {
                (void)m->DropMs();
            }
        } else {
            hr = SetAware(piece.Get(), false, VARIANT_TRUE);
        }
        // With a cost from 4 to 14 and fractions 0.1 and 0.6 the measures are 5 and 10. Toward the
        // facility the shape starts with 10 and ends with 5, so measures still grow away from the
        // facility.
        const double mFrom = from + span * fromFraction;
        const double mTo = from + span * toFraction;
        const double mStart = travelFromFacility ? mFrom : mTo;
        const double mEnd = travelFromFacility ? mTo : mFrom;
        ComPtr<IMRange> range;
        if (SUCCEEDED(hr)) {
            hr = piece->QueryInterface(IID_PPV_ARGS(range.GetAddressOf()));
        }
        if (SUCCEEDED(hr)) {
            // Both ends are tested because either can be the larger one. Outside the domain the
            // piece loses its measures but is still written, and the caller gives one warning for
            // the whole class.
            if (mStart >= mMin && mStart <= mMax && mEnd >= mMin && mEnd <= mMax) {
                hr = range->InterpolateMs(mStart, mEnd);
            } else {
                *mOutsideDomain = true;
                ComPtr<IMAware> m;
                hr = piece->QueryInterface(IID_PPV_ARGS(m.GetAddressOf()));
                if (SUCCEEDED(hr)) {
                    hr = m->DropMs();
                }
            }
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (edgeHasZ && !linesHasZ) {
        (void)SetAware(piece.Get(), true, VARIANT_FALSE);
    }
    return buffer->putref_Shape(piece.Get());
}

// Reads the edge rows once and inserts the features as it goes. Entry i of the id array and entry
// i of the name array describe the same facility. The cancel tracker may be null, and a failure
// returns before the flush and the warnings at the end.
HRESULT TQServiceAreaSolver::WriteLineFeatures(ITrackCancel* cancelTracker,
                                               ITable* edges,
                                               ITable* lines,
                                               const LineFields& f,
                                               ILongArray* facilityIds,
                                               IStringArray* facilityNames,
                                               TQServiceAreaOutput* writer) noexcept {
    if (!edges || !lines) {
        return RaiseInvalidArgument();
    }
    const bool withSource =
        std::all_of(std::begin(f.edgeSource), std::end(f.edgeSource), [](LONG i) { return i >= 0; }) &&
        std::all_of(std::begin(f.lineSource), std::end(f.lineSource), [](LONG i) { return i >= 0; });
    // Without a spatial reference these limits stay in place, so ordinary measures pass the domain
    // test.
    double mMin = -DBL_MAX;
    double mMax = DBL_MAX;
    bool edgeHasZ = false;
    bool edgeHasM = false;
    bool ignoredZ = false;
    bool ignoredM = false;
    ComPtr<ISpatialReference> reference;
    HRESULT hr = ShapeDefinition(lines, &ignoredZ, &ignoredM, &reference);
    if (SUCCEEDED(hr) && reference) {
        hr = reference->GetMDomain(&mMin, &mMax);
    }
    if (SUCCEEDED(hr)) {
        hr = ShapeDefinition(edges, &edgeHasZ, &edgeHasM, nullptr);
    }
    ComPtr<ICursor> rows;
    ComPtr<ICursor> inserter;
    ComPtr<IFeatureBuffer> buffer;
    if (SUCCEEDED(hr)) {
        hr = edges->Search(nullptr, VARIANT_TRUE, rows.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = lines->Insert(VARIANT_TRUE, inserter.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        // One buffer serves all inserts, so a piece has to put the same set of fields each time; a
        // value left out would carry over from the piece before.
        hr = lines->CreateFeatureBuffer(buffer.GetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    LONG idCount = 0;
    LONG nameCount = 0;
    hr = facilityIds->get_Count(&idCount);
    if (SUCCEEDED(hr)) {
        hr = facilityNames->get_Count(&nameCount);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Facility ObjectID -> whether it has a line, in the order of the ids.
    std::vector<std::pair<LONG, bool>> hasLines;
    try {
        for (LONG i = 0; i < idCount; ++i) {
            LONG id = 0;
            // An id that cannot be read is passed over, and that facility then gets no warning
            // about missing lines.
            if (SUCCEEDED(facilityIds->get_Element(i, &id))) {
                hasLines.emplace_back(id, false);
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Finds the name through the position of the id. The result is empty when the id is unknown or
    // has no name at its position.
    const auto nameOf = [&](LONG facility) {
        for (LONG i = 0; i < idCount && i < nameCount; ++i) {
            LONG id = 0;
            HxCore::BString name;
            if (SUCCEEDED(facilityIds->get_Element(i, &id)) && id == facility &&
                SUCCEEDED(facilityNames->get_Element(i, &name))) {
                return name;
            }
        }
        return HxCore::BString(u"");
    };
    bool mOutside = false;
    // Means that no row has been seen yet, which drives the first progress message and holds back
    // the first step.
    LONG previous = -1;
    ComPtr<IRow> row;
    // The end of the rows comes as a success code other than S_OK, so the loop ends without
    // turning into a failure. The leading test stops it after a body that left a failure in the
    // result code.
    while (SUCCEEDED(hr) && (hr = rows->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row) {
        if (cancelTracker) {
            VARIANT_BOOL keepGoing = VARIANT_TRUE;
            if (SUCCEEDED(cancelTracker->Continue(&keepGoing)) && keepGoing == VARIANT_FALSE) {
                hr = E_ABORT;
                break;
            }
        }
        HxCore::Variant facilityValue;
        hr = row->get_Value(f.edgeFacility, &facilityValue);
        if (FAILED(hr)) {
            break;
        }
        // A null facility becomes 0 here. The original variant is kept beside it and is what the
        // feature receives, so a null stays a null in the lines.
        const LONG facility = static_cast<LONG>(AsDouble(facilityValue));
        if (progressor_) {
            const bool emptyValue = facilityValue.vt == VT_EMPTY || facilityValue.vt == VT_NULL;
            // Rows without a facility, or of merged ranges, belong to no single facility, so one
            // message naming just the class is shown at the first row.
            if (emptyValue || mergeSimilarPolygonRanges_ != VARIANT_FALSE) {
                if (previous == -1) {
                    HxCore::String text;
                    if (text.Format(LoadMessageText(kMsgWritingServiceAreaClass), f.linesTableName.View())) {
                        (void)progressor_->put_Message(HxCore::BString(text.View()));
                    }
                }
            } else if (facility != previous) {
                // The step counts the facility just finished, so there is one step per facility as
                // long as its rows come together. The last one is counted after the flush.
                if (previous != -1) {
                    (void)progressor_->Step();
                }
                HxCore::String text;
                const HxCore::BString name = nameOf(facility);
                if (text.FormatMessage(LoadMessageText(kMsgWritingClassFor), f.linesTableName.View(),
                                       name.View())) {
                    (void)progressor_->put_Message(HxCore::BString(text.View()));
                }
            }
        }
        previous = facility;
        double attr = 0.0;
        double cumul = 0.0;
        hr = ReadDouble(row.Get(), f.edgeAttr, &attr);
        if (SUCCEEDED(hr)) {
            hr = ReadDouble(row.Get(), f.edgeCumul, &cumul);
        }
        if (FAILED(hr)) {
            break;
        }
        // The edge row holds the cost at its end and its own cost: a cumulative 14 with a cost of
        // 10 makes a stretch from 4 to 14.
        const double from = cumul - attr;
        const double to = cumul;
        // Marked as soon as a row arrives, before its shape is known, so the warning at the end is
        // about facilities without edge rows.
        for (auto& entry : hasLines) {
            if (entry.first == facility) {
                entry.second = true;
            }
        }
        ComPtr<IFeature> feature;
        ComPtr<IGeometry> geometry;
        // Works on a copy of the row's shape, because cutting the pieces switches its Z awareness
        // in place.
        ComPtr<IPolyline> shape;
        if (FAILED(row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf())))) {
            continue;
        }
        // A row without a polyline is left out; a shape that cannot be copied ends the writing.
        hr = feature->get_ShapeCopy(geometry.GetAddressOf());
        if (FAILED(hr)) {
            break;
        }
        if (!geometry || FAILED(geometry->QueryInterface(IID_PPV_ARGS(shape.GetAddressOf())))) {
            continue;
        }
        // The accumulated values at the row's start and their amount over it.
        std::vector<std::pair<double, double>> accumulated;
        try {
            // Kept as start and amount so that a fraction can be applied directly: a cumulative 6
            // with an amount of 4 is stored as 2 and 4.
            for (const auto& [cumulField, attrField] : f.edgeAccumulations) {
                double c = 0.0;
                double a = 0.0;
                hr = ReadDouble(row.Get(), cumulField, &c);
                if (SUCCEEDED(hr)) {
                    hr = ReadDouble(row.Get(), attrField, &a);
                }
                if (FAILED(hr)) {
                    break;
                }
                accumulated.emplace_back(c - a, a);
            }
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        double positions[2] = {0.0, 0.0};
        HxCore::Variant sourceClass;
        HxCore::Variant sourceOid;
        if (SUCCEEDED(hr) && withSource) {
            hr = row->get_Value(f.edgeSource[0], &sourceClass);
            if (SUCCEEDED(hr)) {
                hr = row->get_Value(f.edgeSource[1], &sourceOid);
            }
            if (SUCCEEDED(hr)) {
                hr = ReadDouble(row.Get(), f.edgeSource[2], &positions[0]);
            }
            if (SUCCEEDED(hr)) {
                hr = ReadDouble(row.Get(), f.edgeSource[3], &positions[1]);
            }
        }
        if (FAILED(hr)) {
            break;
        }

        // The row's pieces: the whole row, or the stretches the generator gives this facility.
        struct RowPiece {
            double from = 0.0;
            double to = 0.0;
            double positions[2] = {0.0, 0.0};
            double ratio = 1.0;
            ComPtr<IPolyline> shape;
        };

        std::vector<RowPiece> rowPieces;
        // The generator files its pieces under the edge row's ObjectID, so this is the key for the
        // two calls further down.
        LONG oid = 0;
        (void)row->get_OID(&oid);
        try {
            // Without a generator lines may overlap, and the row goes whole to its facility with
            // the default ratio of 1.
            if (!f.generator) {
                RowPiece whole;
                whole.from = from;
                whole.to = to;
                whole.positions[0] = positions[0];
                whole.positions[1] = positions[1];
                whole.shape = shape;
                rowPieces.push_back(std::move(whole));
            } else {
                LONG pieceCount = 0;
                // Read separately from the positions above, which stay 0 unless source information
                // was asked for; the cut needs real ones in either case.
                double rowPositions[2] = {0.0, 0.0};
                ComPtr<ITraversalRow> traversalRow;
                if (FAILED(f.generator->GetEdgePieceCount(static_cast<uint32_t>(oid), &pieceCount)) ||
                    FAILED(row->QueryInterface(IID_PPV_ARGS(traversalRow.GetAddressOf()))) ||
                    FAILED(traversalRow->get_FromPosition(&rowPositions[0])) ||
                    FAILED(traversalRow->get_ToPosition(&rowPositions[1]))) {
                    // If the pieces or the row's positions cannot be had, the row yields no lines
                    // and the walk goes on, so the error information must not linger.
                    ClearSolverError();
                    pieceCount = 0;
                }
                for (LONG k = 0; k < pieceCount; ++k) {
                    RowPiece piece;
                    const HRESULT got =
                        f.generator->GetEdgePiece(static_cast<uint32_t>(oid), k, &piece.positions[0],
                                                  &piece.positions[1], &piece.from, &piece.to);
                    // These codes end the whole writing. Another failure keeps the pieces already
                    // collected for this row and gives up the rest of them.
                    if (got == static_cast<HRESULT>(0x80045014) || EndsTheWriting(got)) {
                        hr = got;
                        break;
                    }
                    if (FAILED(got)) {
                        ClearSolverError();
                        break;
                    }
                    // The ratio is kept with the piece because the accumulated amounts are known
                    // for the whole row and have to be scaled to the piece's share.
                    const HRESULT extracted = ExtractEdgePiece(
                        shape.Get(), rowPositions[0], rowPositions[1], piece.positions[0], piece.positions[1],
                        edgeHasZ && f.linesHasZ, &piece.ratio, &piece.shape);
                    if (EndsTheWriting(extracted)) {
                        hr = extracted;
                        break;
                    }
                    if (FAILED(extracted)) {
                        ClearSolverError();
                        break;
                    }
                    rowPieces.push_back(std::move(piece));
                }
            }
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        for (size_t r = 0; SUCCEEDED(hr) && r < rowPieces.size(); ++r) {
            const RowPiece& piece = rowPieces[r];
            int32_t n = 1;
            // Overwrites the fraction members, so the inner loop must finish with them before the
            // next piece is taken. The count is 1 when no break applies.
            hr = ComputeBreakPieces(f.breaks, static_cast<uint32_t>(facility), piece.from, piece.to, &n);
            // If this is false the count is 1 and the fractions are 0 and 1, so the same loop
            // writes the piece uncut.
            const bool split = hasBreakPieces_ && splitLinesAtBreaks_ != VARIANT_FALSE;
            const double span = std::fabs(piece.to - piece.from);
            for (int32_t j = 0; SUCCEEDED(hr) && j < n; ++j) {
                const double fromFraction = split ? fromFractions_[static_cast<size_t>(j)] : 0.0;
                const double toFraction = split ? toFractions_[static_cast<size_t>(j)] : 1.0;
                const HRESULT built = BuildLinePieceShape(
                    piece.shape.Get(), f.travelFromFacility, fromFraction, toFraction, piece.from, piece.to,
                    edgeHasZ, f.linesHasZ, f.measured, edgeHasM, mMin, mMax, buffer.Get(), &mOutside);
                // A piece without a shape of its own (too short) is left out; a failed allocation or a
                // cancellation would leave lines missing from a solve that succeeded.
                if (EndsTheWriting(built)) {
                    hr = built;
                    break;
                }
                if (FAILED(built)) {
                    ClearSolverError();
                    continue;
                }
                // Cost fractions are used unmirrored, because the cost grows away from the
                // facility in both travel directions. A piece from 4 to 14 with fractions 0.1 and
                // 0.6 gets 5 and 10.
                hr = buffer->put_Value(f.lineFromCumul, HxCore::Variant(piece.from + span * fromFraction));
                if (SUCCEEDED(hr)) {
                    hr = buffer->put_Value(f.lineToCumul, HxCore::Variant(piece.from + span * toFraction));
                }
                if (SUCCEEDED(hr)) {
                    hr = buffer->put_Value(f.lineFacility, facilityValue);
                }
                for (size_t k = 0; SUCCEEDED(hr) && k < accumulated.size(); ++k) {
                    // With a start of 2, an amount of 4, a ratio of 1 and fractions 0.1 and 0.6
                    // the feature gets 2.4 at its near end and 4.4 at its far end. The pair order
                    // in lineAccumulations puts the far end first.
                    const double start = accumulated[k].first;
                    const double amount = accumulated[k].second * piece.ratio;
                    hr = buffer->put_Value(f.lineAccumulations[k].first,
                                           HxCore::Variant(start + toFraction * amount));
                    if (SUCCEEDED(hr)) {
                        hr = buffer->put_Value(f.lineAccumulations[k].second,
                                               HxCore::Variant(start + fromFraction * amount));
                    }
                }
                if (SUCCEEDED(hr) && withSource) {
                    // The traversal row names its source by class id, and the writer translates
                    // that into the source id stored with the lines.
                    const LONG classId = static_cast<LONG>(AsDouble(sourceClass));
                    // Negative when the positions run downward, and the sums below then count down
                    // from the first one without a special case.
                    const double d = piece.positions[1] - piece.positions[0];
                    // Mirrored in the same way as the shape, so positions and geometry describe
                    // the same stretch. From 0.2 to 0.7 with fractions 0.1 and 0.6, travel from
                    // the facility gives 0.25 and 0.5, travel toward it 0.4 and 0.65.
                    const double p0 = f.travelFromFacility ? piece.positions[0] + d * fromFraction
                                                           : piece.positions[0] + d * (1.0 - toFraction);
                    const double p1 = f.travelFromFacility ? piece.positions[0] + d * toFraction
                                                           : piece.positions[0] + d * (1.0 - fromFraction);
                    hr = buffer->put_Value(f.lineSource[0],
                                           HxCore::Variant(int32_t{writer->SourceIdOfClass(classId)}));
                    if (SUCCEEDED(hr)) {
                        hr = buffer->put_Value(f.lineSource[1], sourceOid);
                    }
                    if (SUCCEEDED(hr)) {
                        hr = buffer->put_Value(f.lineSource[2], HxCore::Variant(p0));
                    }
                    if (SUCCEEDED(hr)) {
                        hr = buffer->put_Value(f.lineSource[3], HxCore::Variant(p1));
                    }
                }
                // A row that cannot be inserted ends the writing: its lines would be missing from a solve
                // that succeeded.
                if (SUCCEEDED(hr)) {
                    HxCore::Variant oid;
                    hr = inserter->InsertRow(buffer.Get(), &oid);
                }
            }
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Inserts may still be held back by the cursor, so a write error can surface as late as this
    // call and has to be returned.
    hr = inserter->Flush();
    if (FAILED(hr)) {
        return hr;
    }
    // Counts the last facility, whose end no later row announces. When polygons are merged this is
    // the only step taken.
    if (progressor_) {
        (void)progressor_->Step();
    }
    for (const auto& [id, has] : hasLines) {
        if (has) {
            continue;
        }
        LONG index = -1;
        for (LONG i = 0; i < idCount && index < 0; ++i) {
            LONG value = 0;
            if (SUCCEEDED(facilityIds->get_Element(i, &value)) && value == id) {
                index = i;
            }
        }
        // A facility without an entry in the name array could not be named in the warning, so it
        // is passed over.
        if (index < 0 || index >= nameCount) {
            continue;
        }
        const HxCore::BString name = nameOf(id);
        hr = AddFormattedSolverWarning(messages_.Get(), 0, kMsgAllEdgesExcluded, name.View(),
                                       facilitiesTableName_.View());
        if (FAILED(hr)) {
            return hr;
        }
        // Marks the solution as partial only when lines may overlap. With the edges divided among
        // the facilities, one that ends up without lines does not count as that.
        if (!f.generator) {
            partialSolution_ = VARIANT_TRUE;
        }
    }
    // One warning covers the class, however many pieces lost their measures.
    if (mOutside) {
        hr = AddFormattedSolverWarning(messages_.Get(), 0, kMsgMValuesOutsideDomain, f.linesTableName.View());
    }
    return hr;
}

}  // namespace meridane
