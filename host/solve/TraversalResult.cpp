/*
 * Keeps the outcome of a solve in three in-memory feature classes, for junctions, edges and turns,
 * and describes the classes and network sources behind them. Initialize supplies the storage whose
 * context yields the network and spatial reference, each read once and kept. AddClass gives out
 * the class ids that rows carry. The Fill methods check those ids, write the standard fields and
 * put a shape into a buffer that the caller then stores. Edge rows also offer points to their end
 * junctions; points for rows not stored yet wait in waitingPoints_ until Start, Finish or a reader
 * applies them.
 */
#include "host/solve/TraversalResult.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

#include "host/collections/LongArray.h"
#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/FieldCollection.h"
#include "host/data/RowObject.h"
#include "host/geometry/PolylineObject.h"
#include "host/geometry/geometry_support.h"
#include "host/interfaces/context.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "host/network/NetworkHandle.h"
#include "host/solve/TraversalClass.h"
#include "host/solve/TraversalClassBuilder.h"
#include "platform/com/bstr.h"
#include "platform/geometry/ops.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

namespace host {

namespace geom = platform::geom;

namespace {

const ClassRegistrar kRegistrar({CLSID_TraversalResult, &CreateInstance<TraversalResult>});

constexpr LONG kJunction = 1;
constexpr LONG kEdge = 2;
constexpr LONG kTurn = 3;
// Same value as TraversalClass::kNoClassId. CheckClass lets a row carry it whatever its element
// type, and AddClass presets its output to it, so a refused class leaves no usable id behind.
constexpr LONG kNoClass = -1;

// The standard field names by host::TraversalField role.
constexpr const char16_t* kFieldNames[] = {
    u"SourceID",       u"SourceOID",    u"EID",        u"FromPosition", u"ToPosition",
    u"FromJunctionID", u"ToJunctionID", u"FromEdgeID", u"ToEdgeID",     u"ObjectID",
};
// Ten roles, 0 to 9. A role is at once the index into kFieldNames, the argument of get_FieldName
// and the index into FieldIndexes::at, so a name must sit at the position its TraversalField value
// gives.
constexpr LONG kRoleCount = static_cast<LONG>(std::size(kFieldNames));

// The roles every row of an element type fills, in kFieldNames order.
constexpr LONG kCommonRoles[] = {TraversalField::kSourceID, TraversalField::kSourceOID, TraversalField::kEID};
// Indexes refuses an edge buffer that lacks one of these, but does not ask them of junctions or
// turns. ObjectID is in none of the role lists, because the row building never writes it.
constexpr LONG kEdgeRoles[] = {TraversalField::kFromPosition, TraversalField::kToPosition,
                               TraversalField::kFromJunctionID, TraversalField::kToJunctionID};
constexpr LONG kTurnRoles[] = {TraversalField::kFromEdgeID, TraversalField::kToEdgeID};

// Indexed by element type minus 1, as are elementClasses_, extraFields_ and indexes_: junctions
// (1) at 0, edges (2) at 1, turns (3) at 2.
constexpr const char16_t* kElementClassNames[] = {u"TraversalJunctions", u"TraversalEdges",
                                                  u"TraversalTurns"};

bool IsElementType(LONG type) noexcept {
    return type == kJunction || type == kEdge || type == kTurn;
}

// A network source as the result lists it.
class TraversalSource final : public HostObject<TraversalSource, ITraversalSource> {
public:
    // Everything is fixed at construction, so the object is a snapshot: a class added to the
    // result afterwards shows only in a source object asked for again.
    TraversalSource(LONG elementType,
                    String name,
                    LONG classId,
                    ComPtr<ITraversalClass> traversalClass) noexcept
        : elementType_(elementType),
          name_(std::move(name)),
          classId_(classId),
          class_(std::move(traversalClass)) {}

    ~TraversalSource() = default;

    HRESULT get_ElementType(LONG* type) noexcept override {
        return AnswerValue<"ITraversalSource.get_ElementType", ITraversalSource>(type, elementType_);
    }

    HRESULT get_Name(BSTR* name) noexcept override {
        return AnswerText<"ITraversalSource.get_Name", ITraversalSource>(name, View(name_));
    }

    HRESULT get_ClassID(LONG* classId) noexcept override {
        return AnswerValue<"ITraversalSource.get_ClassID", ITraversalSource>(classId, classId_);
    }

    // S_OK with null while no class of the source's name is added.
    HRESULT get_Class(ITraversalClass** traversalClass) noexcept override {
        return AnswerHeldObject<"ITraversalSource.get_Class", ITraversalSource>(traversalClass, class_);
    }

private:
    LONG elementType_;
    String name_;
    LONG classId_;
    ComPtr<ITraversalClass> class_;
};

// The traversal name of a network source: "ND_" + its name.
String SourceClassName(const NetworkSource& source) {
    // The network keeps its source names in UTF-8 while class names are UTF-16, so the name is
    // converted before it can be compared. AddClass goes the other way: it strips the prefix and
    // converts back to UTF-8 to find the source.
    String name(kTraversalSourcePrefix);
    const std::u16string wide = platform::text::FromUtf8(source.name);
    name.append(wide.data(), wide.size());
    return name;
}

// The fraction along the digitised edge at a position on its source feature, within [0, 1].
double FractionAt(const Edge& edge, double position) noexcept {
    // With a map of two or more points the fraction is interpolated between the neighbours of the
    // position, which relies on ascending positions. For the points (0, 0), (0.4, 0.5) and (1, 1),
    // position 0.7 lies halfway between the last two and gives 0.75. Positions outside the map
    // take the fraction of its nearest end. Fractions may fall as positions rise: (0, 1) and (1,
    // 0) turn 0.25 into 0.75.
    const std::vector<PositionMapPoint>& map = edge.positionMap;
    if (map.size() >= 2) {
        if (position <= map.front().position) {
            return map.front().fraction;
        }
        for (size_t i = 1; i < map.size(); ++i) {
            const PositionMapPoint& a = map[i - 1];
            const PositionMapPoint& b = map[i];
            if (position <= b.position) {
                const double span = b.position - a.position;
                return span > 0.0 ? a.fraction + (position - a.position) / span * (b.fraction - a.fraction)
                                  : a.fraction;
            }
        }
        return map.back().fraction;
    }
    // Without a usable map the edge is taken as linear between its two positions: on an edge from
    // 0.2 to 0.6, position 0.3 gives 0.25.
    const double span = edge.toPosition - edge.fromPosition;
    // Written as a negated comparison so that a NaN span is caught together with zero and negative
    // ones, before the division.
    if (!(span > 0.0)) {
        return 0.0;
    }
    return std::clamp((position - edge.fromPosition) / span, 0.0, 1.0);
}

// The geometry travels as shape buffer bytes: exported from the value, then imported by the new
// polyline. An empty value skips that trip and leaves the line as Make returned it, which is how
// turns and edges without a shape get their polyline.
HRESULT MakePolyline(const geom::Geometry& value,
                     ISpatialReference* reference,
                     ComPtr<IGeometry>* shape) noexcept {
    ComPtr<PolylineObject> line = PolylineObject::Make();
    if (!line) {
        return RaiseOutOfMemory(ITraversalRowBuilder::kIid);
    }
    if (!geom::IsEmpty(value)) {
        geom::ShapeBuffer bytes;
        if (const HRESULT hr = geom::ExportShapeBuffer(value, 0, &bytes); FAILED(hr)) {
            return hr == E_OUTOFMEMORY
                       ? RaiseOutOfMemory(ITraversalRowBuilder::kIid)
                       : RaiseError(hr, ITraversalRowBuilder::kIid, u"The edge shape is refused.");
        }
        IShapeBuffer* buffer = line.Get();
        if (const HRESULT hr = buffer->Import(static_cast<LONG>(bytes.size()), bytes.data()); FAILED(hr)) {
            return hr;
        }
    }
    if (const HRESULT hr = line->putref_SpatialReference(reference); FAILED(hr)) {
        return hr;
    }
    IGeometry* geometry = line.Get();
    *shape = ComPtr<IGeometry>(geometry);
    return S_OK;
}

HRESULT MakePointShape(const geom::Vertex& vertex,
                       ISpatialReference* reference,
                       ComPtr<IGeometry>* shape) noexcept {
    ComPtr<IPoint> point;
    if (const HRESULT hr = MakePoint(vertex, reference, point.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    IGeometry* geometry = point.Get();
    *shape = ComPtr<IGeometry>(geometry);
    return S_OK;
}

// Whether a stored shape value holds no geometry or an empty one.
bool IsEmptyShape(const VARIANT& value) noexcept {
    // Anything that cannot be read as a geometry counts as empty, so WritePointIfEmpty may replace
    // it. Reading punkVal also covers VT_DISPATCH, because IDispatch derives from IUnknown.
    if ((value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) || !value.punkVal) {
        return true;
    }
    ComPtr<IGeometry> geometry;
    if (FAILED(value.punkVal->QueryInterface(IID_PPV_ARGS(geometry.GetAddressOf()))) || !geometry) {
        return true;
    }
    VARIANT_BOOL empty = VARIANT_TRUE;
    // The flag starts as true and a failed call counts as empty too; only a clear answer of "not
    // empty" protects the stored shape.
    return FAILED(geometry->get_IsEmpty(&empty)) || empty != VARIANT_FALSE;
}

// The value goes in as a 32-bit integer. QueryEdgeJunctions accepts a junction id only as VT_I4
// and reads any other type as 0.
HRESULT PutLong(IRowBuffer* buffer, LONG index, LONG value) noexcept {
    return buffer->put_Value(index, HxCore::Variant(static_cast<int32_t>(value)));
}

HRESULT PutDouble(IRowBuffer* buffer, LONG index, double value) noexcept {
    return buffer->put_Value(index, HxCore::Variant(value));
}

// shape is made for this row alone: a host row keeps it without the copy putref_Shape makes.
HRESULT PutShape(IRowBuffer* buffer, IGeometry* shape) noexcept {
    // Buffers are tried from the most to the least specific: a feature buffer that is a host row
    // adopts the shape, another feature buffer gets it by putref_Shape, and so does a plain
    // feature. Adopting is allowed only because the callers make a new shape for each row and keep
    // no use for it afterwards.
    ComPtr<IFeatureBuffer> featureBuffer;
    if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(featureBuffer.GetAddressOf()))) && featureBuffer) {
        if (auto* row = RowObject::FromBuffer(buffer)) {
            return row->AdoptShape(shape);
        }
        return featureBuffer->putref_Shape(shape);
    }
    ComPtr<IFeature> feature;
    if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()))) && feature) {
        return feature->putref_Shape(shape);
    }
    return RaiseError(E_INVALIDARG, ITraversalRowBuilder::kIid, u"The buffer has no shape.");
}

}  // namespace

// Gives the result its network directly instead of through the context. The first network wins:
// once one was given or Network() has looked for one, the call changes nothing, so it has to come
// before anything that needs the network. A null network also counts as given.
void TraversalResult::UseNetwork(std::shared_ptr<const NetworkModel> network) noexcept {
    if (!networkRead_) {
        network_ = std::move(network);
        networkRead_ = true;
    }
}

// Returns a borrowed pointer that network_ keeps alive, or null when there is no network; the
// callers treat null as a normal case. Without storage nothing is marked as read, so a call made
// before Initialize does not spoil a later one.
const NetworkModel* TraversalResult::Network() noexcept {
    if (networkRead_ || !storage_) {
        return network_.get();
    }
    // Set before the attempt, so a context without a network is asked once and not again for every
    // row.
    networkRead_ = true;
    ComPtr<ISolveContext> context;
    if (FAILED(storage_->get_Context(context.GetAddressOf())) || !context) {
        return nullptr;
    }
    ComPtr<INetworkDataset> dataset;
    if (SUCCEEDED(context->get_NetworkDataset(dataset.GetAddressOf()))) {
        network_ = ModelOf(dataset.Get());
    }
    return network_.get();
}

// Works like Network(): read once, borrowed by the caller, null when the context has none. The
// shapes and the geometry definitions of the element classes all take this one reference.
ISpatialReference* TraversalResult::Reference() noexcept {
    if (referenceRead_ || !storage_) {
        return reference_.Get();
    }
    referenceRead_ = true;
    ComPtr<ISolveContext> context;
    if (SUCCEEDED(storage_->get_Context(context.GetAddressOf())) && context) {
        // A failed call must not leave a half-set reference behind, since the read flag would make
        // it the answer for good.
        if (FAILED(context->get_SpatialReference(reference_.ReleaseAndGetAddressOf()))) {
            reference_.Reset();
        }
    }
    return reference_.Get();
}

// Compares names exactly, including case. The pointer leads into classes_, so it must be used
// before another class is added.
const TraversalResult::ClassEntry* TraversalResult::FindClass(std::u16string_view name) const noexcept {
    for (const ClassEntry& entry : classes_) {
        if (View(entry.name) == name) {
            return &entry;
        }
    }
    return nullptr;
}

HRESULT TraversalResult::Initialize(BSTR contextName,
                                    ITraversalStorage* storage,
                                    VARIANT_BOOL useScratch) noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalResult.Initialize">(); FAILED(hr)) {
        return hr;
    }
    return Guarded(ITraversalResult::kIid, [&] {
        // The copy of the name can throw, so it comes first; if it does, the storage and the
        // scratch flag keep their earlier values.
        contextName_.assign(platform::com::BstrView(contextName));
        storage_ = storage;
        useScratch_ = useScratch != VARIANT_FALSE;
        return S_OK;
    });
}

// Gives the class its id and keeps it. A class named after a network source, prefix included,
// takes the id of that source; any other gets the next free number above all source ids. With
// sources 1, 2 and 5, the class for source 2 gets 2, while two classes with names of their own get
// 6 and 7. Names must be unique and not empty. Name and element type are copied into the entry,
// and the later checks use those copies.
HRESULT TraversalResult::AddClass(ITraversalClass* traversalClass, LONG* classId) noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalResult.AddClass">(); FAILED(hr)) {
        return hr;
    }
    if (!traversalClass || !classId) {
        return NullPointer();
    }
    *classId = kNoClass;
    // The id can be set only through the internal interface, so a foreign implementation of
    // ITraversalClass is refused before anything is stored.
    ComPtr<IHostTraversalClass> internal;
    if (FAILED(traversalClass->QueryInterface(IID_PPV_ARGS(internal.GetAddressOf()))) || !internal) {
        return Fail(E_INVALIDARG, u"The class is not a traversal class of this host.");
    }
    HxCore::BString name;
    LONG elementType = 0;
    if (const HRESULT hr = traversalClass->get_Name(&name); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = traversalClass->get_ElementType(&elementType); FAILED(hr)) {
        return hr;
    }
    if (name.View().empty()) {
        return Fail(E_INVALIDARG, u"A traversal class needs a name.");
    }
    if (FindClass(name.View())) {
        return Fail(E_INVALIDARG, u"The result has a class of that name already.");
    }
    return Guarded(ITraversalResult::kIid, [&] {
        const NetworkModel* network = Network();
        // Zero means the counter is not set up yet. It is worked out at the first class, from the
        // network known then; without a network the numbering starts at 1.
        if (nextClassId_ == 0) {
            int32_t largest = 0;
            if (network) {
                for (const NetworkSource& source : network->Sources()) {
                    largest = std::max(largest, source.id);
                }
            }
            nextClassId_ = largest + 1;
        }
        LONG id = 0;
        const std::u16string_view prefix(kTraversalSourcePrefix);
        // A name with the prefix but no matching source is no error: id stays 0 and the class is
        // numbered like any other.
        if (network && name.View().starts_with(prefix)) {
            const std::string sourceName = platform::text::ToUtf8(name.View().substr(prefix.size()));
            if (const NetworkSource* source = network->FindSourceByName(sourceName)) {
                id = source->id;
            }
        }
        const bool fromSource = id != 0;
        if (!fromSource) {
            id = nextClassId_;
        }
        ClassEntry entry;
        entry.object = traversalClass;
        entry.name.assign(name.View());
        entry.id = id;
        entry.elementType = elementType;
        // The last step here that can throw. The counter moves and the class learns its id only
        // afterwards, so running out of memory uses up no number and leaves the class as it was.
        classes_.push_back(std::move(entry));
        if (!fromSource) {
            ++nextClassId_;
        }
        internal->SetClassID(id);
        *classId = id;
        return S_OK;
    });
}

// An unknown name is no error: the answer is S_OK with null, so callers have to test the pointer
// as well as the result.
HRESULT TraversalResult::ClassByName(BSTR name, ITraversalClass** traversalClass) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalResult.ClassByName", ITraversalResult>(traversalClass);
        FAILED(hr)) {
        return hr;
    }
    *traversalClass = nullptr;
    const ClassEntry* entry = FindClass(platform::com::BstrView(name));
    return entry ? entry->object.CopyTo(traversalClass) : S_OK;
}

// Brings an existing table up to date with the extra fields. A null table means the classes are
// not made yet; MakeElementClasses will then pass the same extras to BuildTraversalFields.
HRESULT TraversalResult::AddMissingFields(InMemoryTable* table, IFields* extra) noexcept {
    if (!table || !extra) {
        return S_OK;
    }
    return ForEachField(extra, [&](IField* field) {
        HxCore::BString name;
        const HRESULT hr = field ? field->get_Name(&name) : E_POINTER;
        // Running out of memory is reported as itself; every other failure to get a name, a null
        // field included, becomes E_INVALIDARG.
        if (hr == E_OUTOFMEMORY) {
            return hr;
        }
        if (FAILED(hr)) {
            return Fail(E_INVALIDARG, u"The extra fields hold a field without a name.");
        }
        // Only the name decides. A field the table already has is left as it is, even if the given
        // one has another type, so repeating the call with the same fields adds nothing.
        return table->Store().FindField(name.View()) >= 0 ? S_OK : table->AddField(field);
    });
}

// May be called before or after the tables exist. The fields are remembered for tables still to be
// made, then added to those already there. Nothing is removed: a field that an earlier call added
// stays in its table when a later call leaves it out.
HRESULT TraversalResult::SetExtraFields(IFields* junctionFields,
                                        IFields* edgeFields,
                                        IFields* turnFields) noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalResult.SetExtraFields">(); FAILED(hr)) {
        return hr;
    }
    IFields* const given[kElementTypes] = {junctionFields, edgeFields, turnFields};
    for (size_t i = 0; i < kElementTypes; ++i) {
        extraFields_[i] = given[i];
    }
    for (size_t i = 0; i < kElementTypes; ++i) {
        if (const HRESULT hr = AddMissingFields(elementClasses_[i].Get(), given[i]); FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Makes the three tables on first need, in a memory workspace of their own. Checking the first is
// enough, because the members are set together once all three are made. The spatial reference is
// fixed at this point through the geometry definitions.
HRESULT TraversalResult::MakeElementClasses() noexcept {
    if (elementClasses_[0]) {
        return S_OK;
    }
    ComPtr<MemoryWorkspace> workspace = MemoryWorkspace::Create(u"TraversalResult", false);
    if (!workspace) {
        return RaiseOutOfMemory(ITraversalResult::kIid);
    }
    // Tables collect here first, so a failure on the second or third leaves the members empty and
    // a later call starts over.
    ComPtr<InMemoryTable> made[kElementTypes];
    const HxCore::BString shapeField(kShapeFieldName);
    for (size_t i = 0; i < kElementTypes; ++i) {
        const HxCore::BString name(kElementClassNames[i]);
        if (name.IsNull() || shapeField.IsNull()) {
            return RaiseOutOfMemory(ITraversalResult::kIid);
        }
        ComPtr<IFields> fields;
        // The loop index runs from 0 and element types from 1, hence the offset.
        const LONG elementType = static_cast<LONG>(i) + 1;
        if (const HRESULT hr =
                BuildTraversalFields(elementType, Reference(), extraFields_[i].Get(), fields.GetAddressOf());
            FAILED(hr)) {
            return hr;
        }
        ComPtr<IFeatureClass> featureClass;
        if (const HRESULT hr =
                workspace->CreateFeatureClass(name, fields.Get(), nullptr, nullptr, FeatureType::kSimple,
                                              shapeField, nullptr, featureClass.GetAddressOf());
            FAILED(hr)) {
            return hr;
        }
        // The workspace made it, so the feature class is an in-memory table.
        made[i] = ComPtr<InMemoryTable>(static_cast<InMemoryTable*>(featureClass.Get()));
    }
    // The workspace is kept beside its tables for as long as the result holds them. Nothing from
    // here on can fail.
    workspace_ = std::move(workspace);
    for (size_t i = 0; i < kElementTypes; ++i) {
        elementClasses_[i] = std::move(made[i]);
    }
    return S_OK;
}

HRESULT TraversalResult::get_ElementClass(LONG elementType, IFeatureClass** featureClass) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalResult.get_ElementClass", ITraversalResult>(featureClass);
        FAILED(hr)) {
        return hr;
    }
    *featureClass = nullptr;
    if (!IsElementType(elementType)) {
        return Fail(E_INVALIDARG, u"The element type is not junction, edge or turn.");
    }
    if (const HRESULT hr = MakeElementClasses(); FAILED(hr)) {
        return hr;
    }
    // A reader may come before Finish, so points whose junction rows are stored by now are written
    // first; otherwise those rows would still show empty shapes.
    if (const HRESULT hr = ApplyWaitingPoints(); FAILED(hr)) {
        return hr;
    }
    return elementClasses_[elementType - 1]->QueryInterface(IID_PPV_ARGS(featureClass));
}

// Empties the rows but keeps the tables, their fields, the added classes and their ids, so the
// result can be filled again with the same class ids.
HRESULT TraversalResult::Clear() noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalResult.Clear">(); FAILED(hr)) {
        return hr;
    }
    for (const ComPtr<InMemoryTable>& table : elementClasses_) {
        if (table) {
            if (const HRESULT hr = table->Truncate(); FAILED(hr)) {
                return hr;
            }
        }
    }
    // Waiting points are keyed by junction row id and belong to the rows just removed. Left in
    // place, they could be written to new rows that get the same ids.
    waitingPoints_.clear();
    return S_OK;
}

HRESULT TraversalResult::put_State(VARIANT_BOOL complete) noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalResult.put_State">(); FAILED(hr)) {
        return hr;
    }
    complete_ = complete != VARIANT_FALSE;
    return S_OK;
}

HRESULT TraversalResult::get_State(VARIANT_BOOL* complete) noexcept {
    return AnswerValue<"ITraversalResult.get_State", ITraversalResult>(
        complete, complete_ ? VARIANT_TRUE : VARIANT_FALSE);
}

// Makes the property set with its three starting values on the first request. It is stored only
// when complete, so a failure leaves nothing half filled and the next request tries again. Later
// requests get the same object, so a caller's changes to it stay visible.
HRESULT TraversalResult::MakeProperties() noexcept {
    if (properties_) {
        return S_OK;
    }
    ComPtr<PropertySet> properties = PropertySet::Make();
    if (!properties) {
        return RaiseOutOfMemory(ITraversalResult::kIid);
    }

    const struct {
        const char16_t* name;
        HxCore::Variant value;
    } kInitial[] = {
        {u"HasGapsInEdgeCumulativeImpedances", HxCore::Variant(false)},
        {u"TraversedSoftRestrictionAttributes", HxCore::Variant(u"")},
        {u"FeaturesPopulatedInForwardTraversalOrder", HxCore::Variant(true)},
    };

    for (const auto& property : kInitial) {
        const HxCore::BString name(property.name);
        // A variant of type VT_ERROR stands for a value that could not be allocated, here the text
        // one, and is reported as lack of memory.
        if (name.IsNull() || property.value.vt == VT_ERROR) {
            return RaiseOutOfMemory(ITraversalResult::kIid);
        }
        if (const HRESULT hr = properties->SetProperty(name, property.value); FAILED(hr)) {
            return hr;
        }
    }
    properties_ = std::move(properties);
    return S_OK;
}

HRESULT TraversalResult::get_Properties(IPropertySet** properties) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalResult.get_Properties", ITraversalResult>(properties);
        FAILED(hr)) {
        return hr;
    }
    *properties = nullptr;
    if (const HRESULT hr = MakeProperties(); FAILED(hr)) {
        return hr;
    }
    *properties = properties_.Get();
    (*properties)->AddRef();
    return S_OK;
}

HRESULT TraversalResult::get_SourceCount(LONG* count) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalResult.get_SourceCount", ITraversalResult>(count);
        FAILED(hr)) {
        return hr;
    }
    // Having no network is not an error here: the count is 0, so a loop over the sources simply
    // does not run.
    const NetworkModel* network = Network();
    *count = network ? static_cast<LONG>(network->Sources().size()) : 0;
    return S_OK;
}

// Makes a new source object on each call. The index runs from 0 to the source count minus 1;
// without a network every index is out of range and fails, whereas get_SourceByName then answers
// S_OK with null.
HRESULT TraversalResult::get_Source(LONG index, ITraversalSource** source) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalResult.get_Source", ITraversalResult>(source);
        FAILED(hr)) {
        return hr;
    }
    *source = nullptr;
    const NetworkModel* network = Network();
    if (!network || index < 0 || static_cast<size_t>(index) >= network->Sources().size()) {
        return Fail(E_INVALIDARG, u"The source index is out of range.");
    }
    return Guarded(ITraversalResult::kIid, [&] {
        const NetworkSource& model = network->Sources()[static_cast<size_t>(index)];
        String name = SourceClassName(model);
        // The lookup must come before the name is moved into the new source, which leaves the
        // local string without its text.
        const ClassEntry* entry = FindClass(View(name));
        ComPtr<TraversalSource> made = TraversalSource::Make(
            static_cast<LONG>(model.elementType), std::move(name), static_cast<LONG>(model.id),
            entry ? entry->object : ComPtr<ITraversalClass>());
        if (!made) {
            return RaiseOutOfMemory(ITraversalResult::kIid);
        }
        *source = static_cast<ITraversalSource*>(made.Detach());
        return S_OK;
    });
}

// Expects the name with its prefix, as ITraversalSource answers it, and compares exactly. No match
// gives S_OK with null.
HRESULT TraversalResult::get_SourceByName(BSTR name, ITraversalSource** source) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalResult.get_SourceByName", ITraversalResult>(source);
        FAILED(hr)) {
        return hr;
    }
    *source = nullptr;
    const NetworkModel* network = Network();
    if (!network) {
        return S_OK;
    }
    return Guarded(ITraversalResult::kIid, [&] {
        const std::span<const NetworkSource> sources = network->Sources();
        for (size_t i = 0; i < sources.size(); ++i) {
            if (View(SourceClassName(sources[i])) == platform::com::BstrView(name)) {
                // Delegates by index, so both ways of asking build the source and find its class
                // in the same manner.
                return get_Source(static_cast<LONG>(i), source);
            }
        }
        return S_OK;
    });
}

HRESULT TraversalResult::get_FieldName(LONG role, BSTR* name) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalResult.get_FieldName", ITraversalResult>(name);
        FAILED(hr)) {
        return hr;
    }
    *name = nullptr;
    // Checked before the role is used as an index into kFieldNames; valid values are 0 to 9.
    if (role < 0 || role >= kRoleCount) {
        return Fail(E_INVALIDARG, u"The field role is unknown.");
    }
    if (FAILED(CopyToBstr(kFieldNames[role], name))) {
        return RaiseOutOfMemory(ITraversalResult::kIid);
    }
    return S_OK;
}

HRESULT TraversalResult::InferGeometry(BSTR, IEnvelope*, ITrackCancel*) noexcept {
    return EnterOperation<"ITraversalResult.InferGeometry">();
}

HRESULT TraversalResult::Update(IQueryFilter*, IUnknown*, ITrackCancel*) noexcept {
    return EnterOperation<"ITraversalResult.Update">();
}

// ---- Rows through other rows

HRESULT TraversalResult::get_NetworkDataset(INetworkDataset** dataset) noexcept {
    if (const HRESULT hr =
            EnterChecked<"ITraversalResultQuery.get_NetworkDataset", ITraversalResultQuery>(dataset);
        FAILED(hr)) {
        return hr;
    }
    *dataset = nullptr;
    // Asks the context each time, because the caller wants the dataset object and Network() keeps
    // only the model. Missing storage, context or dataset all end in S_OK with null.
    ComPtr<ISolveContext> context;
    if (!storage_ || storage_->get_Context(context.GetAddressOf()) != S_OK || !context) {
        return S_OK;
    }
    ComPtr<INetworkDataset> found;
    if (FAILED(context->get_NetworkDataset(found.GetAddressOf()))) {
        return S_OK;
    }
    *dataset = found.Detach();
    return S_OK;
}

// Answers the junction rows at the two ends of an edge row as a cursor over this result's junction
// table. The row is read through its fields by name, so it needs the two junction id fields but
// need not come from this result's own edge table.
HRESULT TraversalResult::QueryEdgeJunctions(IRow* edgeRow,
                                            VARIANT_BOOL recycling,
                                            ICursor** junctions) noexcept {
    if (const HRESULT hr =
            EnterChecked<"ITraversalResultQuery.QueryEdgeJunctions", ITraversalResultQuery>(junctions);
        FAILED(hr)) {
        return hr;
    }
    *junctions = nullptr;
    if (!edgeRow) {
        return Fail<ITraversalResultQuery>(E_INVALIDARG, u"No edge row was given.");
    }
    ComPtr<IFields> fields;
    if (const HRESULT hr = edgeRow->get_Fields(fields.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    // The two indexes are looked up once per field collection: a reader asks for every edge row.
    if (!fields || fields.Get() != endFields_.Get()) {
        // The kept endFields_ holds a reference to its collection, so a new collection cannot turn
        // up at the same address and match by mistake. Members change only after both fields are
        // found, which keeps the earlier pair of indexes valid after a failure.
        const LONG roles[2] = {TraversalField::kFromJunctionID, TraversalField::kToJunctionID};
        LONG found[2] = {-1, -1};
        for (int i = 0; i < 2 && fields; ++i) {
            const HxCore::BString name(kFieldNames[roles[i]]);
            if (name.IsNull()) {
                return RaiseOutOfMemory(ITraversalResultQuery::kIid);
            }
            if (const HRESULT hr = fields->FindField(name, &found[i]); FAILED(hr)) {
                return hr;
            }
        }
        if (found[0] < 0 || found[1] < 0) {
            return Fail<ITraversalResultQuery>(E_INVALIDARG, u"The row has no junction fields.");
        }
        endFields_ = std::move(fields);
        endIndexes_[0] = found[0];
        endIndexes_[1] = found[1];
    }
    LONG ends[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        HxCore::Variant value;
        if (const HRESULT hr = edgeRow->get_Value(endIndexes_[i], &value); FAILED(hr)) {
            return hr;
        }
        // An empty or differently typed value reads as 0, which the next loop takes as "no
        // junction at this end".
        ends[i] = value.vt == VT_I4 ? value.lVal : 0;
    }
    ComPtr<LongArray> oids = LongArray::Make();
    if (!oids) {
        return RaiseOutOfMemory(ITraversalResultQuery::kIid);
    }
    for (int i = 0; i < 2; ++i) {
        // Skips absent ends and names a junction once when both ends are the same: 4 and 7 give
        // two rows, 4 and 4 one, 0 and 7 only row 7, 0 and 0 none.
        if (ends[i] > 0 && (i == 0 || ends[1] != ends[0])) {
            if (const HRESULT hr = oids->Add(ends[i]); FAILED(hr)) {
                return hr;
            }
        }
    }
    // The tables may not exist yet if the row came from elsewhere. Waiting points follow, so that
    // the cursor shows junction shapes which edge rows have supplied.
    if (const HRESULT hr = MakeElementClasses(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = ApplyWaitingPoints(); FAILED(hr)) {
        return hr;
    }
    return elementClasses_[kJunction - 1]->GetRows(oids.Get(), recycling, junctions);
}

// ---- Row building

HRESULT TraversalResult::Start() noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalRowBuilder.Start">(); FAILED(hr)) {
        return hr;
    }
    // Points left from earlier filling are written now if their rows have been stored since; the
    // others go on waiting.
    return ApplyWaitingPoints();
}

HRESULT TraversalResult::Finish() noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalRowBuilder.Finish">(); FAILED(hr)) {
        return hr;
    }
    // Junction rows stored after the edges that end at them get their points here. A point whose
    // row is still absent is kept and not reported as an error.
    return ApplyWaitingPoints();
}

// A row may name no class (-1) or an added class of its own element type. If id 2 belongs to an
// edge class, for instance, FillTurn with 2 is refused, as is any id that AddClass never gave out.
HRESULT TraversalResult::CheckClass(LONG classId, LONG elementType) const noexcept {
    if (classId == kNoClass) {
        return S_OK;
    }
    for (const ClassEntry& entry : classes_) {
        if (entry.id == classId) {
            if (entry.elementType != elementType) {
                return RaiseError(E_INVALIDARG, ITraversalRowBuilder::kIid,
                                  u"The class holds rows of another element type.");
            }
            return S_OK;
        }
    }
    return RaiseError(E_INVALIDARG, ITraversalRowBuilder::kIid, u"No class of the result has that id.");
}

// Finds where each role sits in the buffer's fields. One set of indexes is kept per element type,
// so filling junctions, edges and turns in alternation causes no new lookups as long as each type
// keeps its field collection. The pointer handed back leads into that cache and holds until a
// buffer of the same type brings other fields.
HRESULT TraversalResult::Indexes(IRowBuffer* buffer,
                                 LONG elementType,
                                 const FieldIndexes** indexes) noexcept {
    ComPtr<IFields> fields;
    if (const HRESULT hr = buffer->get_Fields(fields.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    if (!fields) {
        return RaiseError(E_INVALIDARG, ITraversalRowBuilder::kIid, u"The buffer has no fields.");
    }
    FieldIndexes& cached = indexes_[elementType - 1];
    // Comparing pointers is enough because the cache keeps a reference to the collection. The
    // fresh set replaces the old one only after all ten lookups have worked.
    if (cached.fields.Get() != fields.Get()) {
        FieldIndexes fresh;
        for (LONG role = 0; role < kRoleCount; ++role) {
            const HxCore::BString name(kFieldNames[role]);
            if (name.IsNull()) {
                return RaiseOutOfMemory(ITraversalRowBuilder::kIid);
            }
            if (const HRESULT hr = fields->FindField(name, &fresh.at[role]); FAILED(hr)) {
                return hr;
            }
        }
        fresh.fields = std::move(fields);
        cached = std::move(fresh);
    }
    const auto missing = [&](std::span<const LONG> roles) {
        return std::any_of(roles.begin(), roles.end(), [&](LONG role) { return cached.at[role] < 0; });
    };
    // Runs on cached indexes too, so a collection lacking a needed field is refused on each call
    // and not only the first. A role whose index is negative was not found.
    if (missing(kCommonRoles) || (elementType == kEdge && missing(kEdgeRoles)) ||
        (elementType == kTurn && missing(kTurnRoles))) {
        return RaiseError(E_INVALIDARG, ITraversalRowBuilder::kIid,
                          u"The buffer lacks standard fields of its element type.");
    }
    *indexes = &cached;
    return S_OK;
}

// The part common to all three kinds of row. Class, fields and element id are checked before the
// first value is written, so a refused row leaves its buffer untouched.
HRESULT TraversalResult::BeginRow(IRowBuffer* buffer,
                                  LONG elementType,
                                  LONG classId,
                                  LONG sourceOid,
                                  LONG eid,
                                  const FieldIndexes** indexes) noexcept {
    if (const HRESULT hr = CheckClass(classId, elementType); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = Indexes(buffer, elementType, indexes); FAILED(hr)) {
        return hr;
    }
    // Element ids count from 1, so in a network of 5 turns the id 5 passes and 6 fails. An id of 0
    // or below passes as "no network element"; the Fill methods then look nothing up in the
    // network. Without a network the id is not checked at all.
    if (const NetworkModel* network = Network()) {
        const int32_t count = elementType == kJunction ? network->JunctionCount()
                              : elementType == kEdge   ? network->EdgeCount()
                                                       : network->TurnCount();
        if (eid > count) {
            return RaiseError(kElementIdDoesNotExist, ITraversalRowBuilder::kIid,
                              elementType == kJunction ? u"The junction does not exist."
                              : elementType == kEdge   ? u"The edge does not exist."
                                                       : u"The turn does not exist.");
        }
    }
    HRESULT hr = PutLong(buffer, (*indexes)->at[TraversalField::kSourceID], classId);
    if (SUCCEEDED(hr)) {
        hr = PutLong(buffer, (*indexes)->at[TraversalField::kSourceOID], sourceOid);
    }
    if (SUCCEEDED(hr)) {
        hr = PutLong(buffer, (*indexes)->at[TraversalField::kEID], eid);
    }
    return hr;
}

// Writes the common fields and a point. With a positive eid and a network the point takes the
// junction's coordinates; otherwise it is made from an untouched vertex, and if that makes an
// empty point, an edge row ending here can supply one later.
HRESULT TraversalResult::FillJunction(
    IRowBuffer* buffer, LONG classId, LONG sourceOid, LONG eid, ILongArray*) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalRowBuilder.FillJunction", ITraversalRowBuilder>(buffer);
        FAILED(hr)) {
        return hr;
    }
    const FieldIndexes* indexes = nullptr;
    HRESULT hr = BeginRow(buffer, kJunction, classId, sourceOid, eid, &indexes);
    // The network is used only after BeginRow has checked eid against its count, so JunctionAt is
    // not asked for an id above the range.
    const NetworkModel* network = SUCCEEDED(hr) ? Network() : nullptr;
    geom::Vertex vertex;
    if (network && eid > 0) {
        const Junction& junction = network->JunctionAt(eid);
        vertex.x = junction.x;
        vertex.y = junction.y;
        vertex.z = junction.z;
    }
    ComPtr<IGeometry> shape;
    if (SUCCEEDED(hr)) {
        hr = MakePointShape(vertex, Reference(), &shape);
    }
    if (SUCCEEDED(hr)) {
        hr = PutShape(buffer, shape.Get());
    }
    return hr;
}

// Cuts the travelled part out of the edge's geometry. No network, no positive eid or a shapeless
// edge all end in an empty polyline, not in an error.
HRESULT TraversalResult::EdgeShape(LONG eid, double low, double high, ComPtr<IGeometry>* shape) noexcept {
    geom::Geometry piece;
    const NetworkModel* network = Network();
    if (network && eid > 0 && !network->EdgeAt(eid).shapeless) {
        const Edge& edge = network->EdgeAt(eid);
        // Positions refer to the source feature, while the cut needs fractions along the edge.
        // Travel against the digitised direction shows as from greater than to: on a linear edge
        // from 0 to 1, low 1 and high 0.25 give fractions 1 and 0.25, and the piece is turned
        // round below.
        const double from = FractionAt(edge, low);
        const double to = FractionAt(edge, high);
        if (const HRESULT hr = geom::SubCurve(edge.geometry, from, to, true, &piece); FAILED(hr)) {
            return hr == E_OUTOFMEMORY
                       ? RaiseOutOfMemory(ITraversalRowBuilder::kIid)
                       : RaiseError(hr, ITraversalRowBuilder::kIid, u"The edge has no usable shape.");
        }
        // The piece runs the digitised way; against it, the row's shape follows the travel.
        if (from > to) {
            geom::Reverse(&piece);
        }
    }
    return MakePolyline(piece, Reference(), shape);
}

// Writes the common fields, both positions, both junction row ids and the shape, then offers the
// points at the two ends to the junction rows. Low and high mean start and end of travel:
// lowPosition goes to FromPosition even when it is the larger number.
HRESULT TraversalResult::FillEdge(IRowBuffer* buffer,
                                  LONG classId,
                                  LONG sourceOid,
                                  LONG eid,
                                  double lowPosition,
                                  double highPosition,
                                  LONG lowJunctionRow,
                                  LONG highJunctionRow,
                                  LONG) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalRowBuilder.FillEdge", ITraversalRowBuilder>(buffer);
        FAILED(hr)) {
        return hr;
    }
    // NaN fails every comparison, so FractionAt would return the map's last fraction or NaN
    // itself. It is refused before anything is written to the buffer.
    if (std::isnan(lowPosition) || std::isnan(highPosition)) {
        return RaiseError(E_INVALIDARG, ITraversalRowBuilder::kIid, u"An edge position is not a number.");
    }
    const FieldIndexes* indexes = nullptr;
    HRESULT hr = BeginRow(buffer, kEdge, classId, sourceOid, eid, &indexes);
    const NetworkModel* network = SUCCEEDED(hr) ? Network() : nullptr;
    ComPtr<IGeometry> shape;
    if (SUCCEEDED(hr)) {
        hr = PutDouble(buffer, indexes->at[TraversalField::kFromPosition], lowPosition);
    }
    if (SUCCEEDED(hr)) {
        hr = PutDouble(buffer, indexes->at[TraversalField::kToPosition], highPosition);
    }
    if (SUCCEEDED(hr)) {
        hr = PutLong(buffer, indexes->at[TraversalField::kFromJunctionID], lowJunctionRow);
    }
    if (SUCCEEDED(hr)) {
        hr = PutLong(buffer, indexes->at[TraversalField::kToJunctionID], highJunctionRow);
    }
    if (SUCCEEDED(hr)) {
        hr = EdgeShape(eid, lowPosition, highPosition, &shape);
    }
    if (SUCCEEDED(hr)) {
        hr = PutShape(buffer, shape.Get());
    }
    // Ends here after a failure, and also after success when there is no edge geometry to take end
    // points from.
    if (FAILED(hr) || !network || eid <= 0 || network->EdgeAt(eid).shapeless) {
        return hr;
    }
    // The junction rows at the two ends take the edge's points there unless they have their own.
    const Edge& edge = network->EdgeAt(eid);

    const struct {
        LONG row;
        double position;
    } ends[] = {{lowJunctionRow, lowPosition}, {highJunctionRow, highPosition}};

    for (const auto& end : ends) {
        // Junction row ids start at 1; 0 or below means the edge names no row at this end.
        if (end.row <= 0) {
            continue;
        }
        geom::Vertex point;
        // A point that cannot be found is passed over, because the edge row itself is already
        // complete; the junction just gets no point from this edge. A failure to store an offered
        // point, by contrast, is returned.
        if (geom::PointAtDistance(edge.geometry, FractionAt(edge, end.position), true, geom::kExtendNone,
                                  &point) != S_OK) {
            continue;
        }
        if (const HRESULT offered = OfferJunctionPoint(end.row, point); FAILED(offered)) {
            return offered;
        }
    }
    return S_OK;
}

// Writes the common fields and the two edge row ids. The ids are stored as given, without checking
// that such edge rows exist.
HRESULT TraversalResult::FillTurn(
    IRowBuffer* buffer, LONG classId, LONG sourceOid, LONG eid, LONG fromEdgeRow, LONG toEdgeRow) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalRowBuilder.FillTurn", ITraversalRowBuilder>(buffer);
        FAILED(hr)) {
        return hr;
    }
    const FieldIndexes* indexes = nullptr;
    HRESULT hr = BeginRow(buffer, kTurn, classId, sourceOid, eid, &indexes);
    ComPtr<IGeometry> shape;
    if (SUCCEEDED(hr)) {
        hr = PutLong(buffer, indexes->at[TraversalField::kFromEdgeID], fromEdgeRow);
    }
    if (SUCCEEDED(hr)) {
        hr = PutLong(buffer, indexes->at[TraversalField::kToEdgeID], toEdgeRow);
    }
    if (SUCCEEDED(hr)) {
        // An empty polyline rather than no shape at all, which fits the polyline geometry type of
        // the turn class.
        hr = MakePolyline(geom::Geometry{}, Reference(), &shape);
    }
    if (SUCCEEDED(hr)) {
        hr = PutShape(buffer, shape.Get());
    }
    return hr;
}

// Gives a stored junction row a point unless it has a shape already. S_FALSE means the row, or the
// table itself, does not exist yet, and both callers rely on it to keep the point waiting. S_OK
// means the matter is settled, whether or not anything was written.
HRESULT TraversalResult::WritePointIfEmpty(LONG row, const geom::Vertex& point) noexcept {
    InMemoryTable* junctions = elementClasses_[0].Get();
    const TableStore::Row* stored = junctions ? junctions->Store().Find(row) : nullptr;
    if (!stored) {
        return S_FALSE;
    }
    TableStore& store = junctions->Store();
    const LONG shapeIndex = store.ShapeField();
    // A table without a usable shape field also counts as settled; otherwise its points would wait
    // forever.
    if (shapeIndex < 0 || static_cast<size_t>(shapeIndex) >= stored->size() ||
        !IsEmptyShape((*stored)[static_cast<size_t>(shapeIndex)])) {
        return S_OK;
    }
    ComPtr<IGeometry> shape;
    if (const HRESULT hr = MakePointShape(point, Reference(), &shape); FAILED(hr)) {
        return hr;
    }
    return Guarded(ITraversalRowBuilder::kIid, [&] {
        // Changes a copy and puts it back whole, so a failure on the way leaves the stored row as
        // it was. A copied value of type VT_ERROR is taken as a failed allocation and thrown, to
        // be reported like any other lack of memory; without this check a damaged value would
        // overwrite a good one.
        TableStore::Row values(*stored);
        for (const HxCore::Variant& value : values) {
            if (value.vt == VT_ERROR) {
                throw std::bad_alloc();
            }
        }
        HxCore::Variant value(static_cast<IUnknown*>(shape.Get()));
        // The swap moves the point into the row copy and leaves the old empty shape in the local,
        // which releases it at the end of the scope.
        values[static_cast<size_t>(shapeIndex)].Swap(value);
        store.Put(row, std::move(values));
        return S_OK;
    });
}

// The first point offered to a junction wins. When several edges meet at row 3, the first one sets
// its point, and the later ones find it either waiting or already written.
HRESULT TraversalResult::OfferJunctionPoint(LONG row, const geom::Vertex& point) noexcept {
    if (waitingPoints_.contains(row)) {
        return S_OK;
    }
    const HRESULT hr = WritePointIfEmpty(row, point);
    // Only S_FALSE continues to the waiting list; success and real errors both go straight back to
    // FillEdge.
    if (hr != S_FALSE) {
        return hr;
    }
    return Guarded(ITraversalRowBuilder::kIid, [&] {
        waitingPoints_.emplace(row, point);
        return S_OK;
    });
}

// Writes the points whose rows have appeared and keeps the rest. On an error it stops with the
// current point still in the list, so a later call takes it up again. With nothing waiting it
// costs next to nothing, which lets the readers call it every time.
HRESULT TraversalResult::ApplyWaitingPoints() noexcept {
    for (auto it = waitingPoints_.begin(); it != waitingPoints_.end();) {
        const HRESULT hr = WritePointIfEmpty(it->first, it->second);
        if (FAILED(hr)) {
            return hr;
        }
        // Erasing invalidates the iterator, so the loop continues from the one that erase returns.
        it = hr == S_FALSE ? std::next(it) : waitingPoints_.erase(it);
    }
    return S_OK;
}

}  // namespace host
