/*
 * Serves a network dataset to COM callers from a const in-memory model, which the dataset, its
 * attribute and source objects and its engine share through one DatasetState. Create builds these
 * objects and enters the dataset in the catalog last. Queries then read whichever model the state
 * points at, while enumerators and positioned elements are given that model to keep. A rebuilt
 * network comes in through Republish, which swaps the model only when the schema matches, because
 * the attribute and source objects stay in use by position. The destructor takes back the
 * registrations with the workspace and the catalog.
 */
#include "host/network/NetworkDataset.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/MemoryWorkspace.h"
#include "host/geometry/PolygonObject.h"
#include "host/geometry/ShapeBufferCodec.h"
#include "host/geometry/SpatialReference.h"
#include "host/geometry/geometry_support.h"
#include "host/interfaces/host_guids.h"
#include "host/model/NetworkLocator.h"
#include "host/model/TimeZoneRules.h"
#include "host/network/DatasetCatalog.h"
#include "host/network/DatasetName.h"
#include "host/network/ElementAccess.h"
#include "host/network/EvaluatorObject.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

namespace host {

namespace {

namespace geom = platform::geom;

// The OLE dates of 0100-01-01 and 9999-12-31, the range a date can hold.
constexpr DATE kFirstDate = -657434.0;
// OLE dates count days from 1899-12-30, which is why the first date is negative; both limits are
// whole numbers and so mean midnight.
constexpr DATE kLastDate = 2958465.0;

// The engine behind a dataset: it hands out the topology the dataset's state owns.
class NetworkEngine final : public HostObject<NetworkEngine, INetworkEngine> {
public:
    explicit NetworkEngine(std::shared_ptr<DatasetState> state) noexcept : state_(std::move(state)) {}

    ~NetworkEngine() = default;

    // The answer points into the DatasetState itself and is no copy, so it is valid only while
    // someone holds the state.
    HRESULT get_EngineData(RV::Topology** topology) noexcept override {
        return AnswerValue<"INetworkEngine.get_EngineData", INetworkEngine>(topology, &state_->topology);
    }

private:
    // Sharing the state lets an engine outlive the dataset that made it and still keep the
    // topology it has handed out alive.
    std::shared_ptr<DatasetState> state_;
};

// Type and EID are needed together, because EIDs are counted separately for each element type and
// the same number can name a junction and an edge.
struct ElementKey {
    ElementType type = ElementType::Edge;
    int32_t eid = 0;
};

// New element objects positioned on a fixed list of elements (edges in direction 1), on the plain network.
class ElementEnumerator final : public HostObject<ElementEnumerator, IEnumNetworkElement> {
public:
    // The model is fixed at construction, so the listed EIDs keep their meaning even if the
    // dataset publishes another model during the enumeration.
    explicit ElementEnumerator(std::shared_ptr<const NetworkModel> model) noexcept
        : model_(std::move(model)) {}

    ~ElementEnumerator() = default;

    // The dataset fills this list after Make and before it hands the enumerator out; nothing
    // changes it after that.
    Vector<ElementKey>& Elements() noexcept { return elements_; }

    HRESULT get_Count(LONG* count) noexcept override {
        return AnswerValue<"IEnumNetworkElement.get_Count", IEnumNetworkElement>(
            count, static_cast<LONG>(elements_.size()));
    }

    HRESULT Reset() noexcept override {
        if (const HRESULT hr = EnterOperation<"IEnumNetworkElement.Reset">(); FAILED(hr)) {
            return hr;
        }
        // Only the position goes back; the list and the model stay, so a second pass yields the
        // same elements in new objects.
        next_ = 0;
        return S_OK;
    }

    HRESULT Next(INetworkElement** element) noexcept override {
        if (const HRESULT hr = EnterChecked<"IEnumNetworkElement.Next", IEnumNetworkElement>(element);
            FAILED(hr)) {
            return hr;
        }
        *element = nullptr;
        // The end is S_FALSE with a null element, and it is answered again at each further call
        // until Reset.
        if (next_ >= elements_.size()) {
            return S_FALSE;
        }
        const ElementKey key = elements_[next_];
        ComPtr<INetworkElement> made;
        HRESULT hr = CreateElementObject(static_cast<LONG>(key.type), made.GetAddressOf());
        if (SUCCEEDED(hr)) {
            // Only edges have a direction to be positioned in; junctions and turns are positioned
            // with kNone.
            const LONG direction =
                key.type == ElementType::Edge ? EdgeDirection::kAlong : EdgeDirection::kNone;
            hr = PositionElement(made.Get(), ElementView{model_, nullptr}, key.eid, direction);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // The position advances only after the element was both made and positioned, so a call
        // that failed can be repeated for the same element.
        ++next_;
        *element = made.Detach();
        return S_OK;
    }

private:
    std::shared_ptr<const NetworkModel> model_;
    Vector<ElementKey> elements_;
    size_t next_ = 0;
};

// Picks the factory by kind, with any kind other than projected or geographic made as unknown. The
// result is written only at full success, so a failure leaves the caller's pointer as it was.
HRESULT MakeSpatialReference(const SpatialReferenceSpec& described,
                             ComPtr<ISpatialReference>* reference) noexcept {
    ComPtr<ISpatialReference> made;
    const auto create = described.kind == SpatialReferenceKind::Projected ? &SpatialReference::CreateProjected
                        : described.kind == SpatialReferenceKind::Geographic
                            ? &SpatialReference::CreateGeographic
                            : &SpatialReference::CreateUnknown;
    HRESULT hr = create(nullptr, ISpatialReference::kIid, reinterpret_cast<void**>(made.GetAddressOf()));
    // The unit code is put only on a projected system; for the other kinds the unit in the
    // description is not used.
    if (SUCCEEDED(hr) && described.kind == SpatialReferenceKind::Projected) {
        ComPtr<IProjectedCoordinateSystem> projected;
        hr = made.As(&projected);
        if (SUCCEEDED(hr)) {
            hr = projected->put_LinearUnitCode(described.unit);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    *reference = std::move(made);
    return S_OK;
}

// A rectangle polygon over the envelope (an empty polygon for an empty envelope).
HRESULT MakeRectangle(const geom::Envelope& bounds, ISpatialReference* reference, IGeometry** area) noexcept {
    // The polygon is made before the envelope is looked at, so an empty envelope ends in a real,
    // empty polygon and not in a null pointer.
    ComPtr<PolygonObject> polygon = PolygonObject::Make();
    if (!polygon) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    if (!bounds.IsEmpty()) {
        try {
            geom::Geometry value;
            value.kind = geom::Kind::Polygon;
            geom::Path ring;
            // The corners run clockwise with y upwards and end on the first one again, which
            // closes the ring. For an envelope from (0, 0) to (10, 5) they are (0, 0), (0, 5),
            // (10, 5), (10, 0), (0, 0).
            const double xs[] = {bounds.xmin, bounds.xmin, bounds.xmax, bounds.xmax, bounds.xmin};
            const double ys[] = {bounds.ymin, bounds.ymax, bounds.ymax, bounds.ymin, bounds.ymin};
            for (size_t i = 0; i < 5; ++i) {
                geom::Vertex v;
                v.x = xs[i];
                v.y = ys[i];
                ring.push_back(v);
            }
            value.parts.push_back(std::move(ring));
            LONG size = 0;
            // The shape reaches the polygon as a byte buffer in three steps: ask for the size,
            // export into a buffer of just that size, import it. Both codec calls must get the
            // same geometry and options, or the size would not fit the bytes.
            hr = ShapeBufferCodec::ExportSize(value, false, ShapeExport::kDefault, &size);
            std::vector<BYTE> bytes;
            if (SUCCEEDED(hr)) {
                bytes.resize(static_cast<size_t>(size));
                hr = ShapeBufferCodec::Export(value, false, ShapeExport::kDefault, size, bytes.data());
            }
            if (SUCCEEDED(hr)) {
                hr = polygon->Import(size, bytes.data());
            }
        } catch (...) {
            // The ring, the parts and the buffer allocate and can throw; since the function is
            // noexcept, an exception that got past this point would end the process.
            hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr)) {
        // The reference is set for the empty polygon too, so each answer carries the spatial
        // reference of the dataset.
        hr = polygon->putref_SpatialReference(reference);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *area = static_cast<IGeometry*>(static_cast<IPolygon*>(polygon.Detach()));
    return S_OK;
}

// The constant of a constant evaluator in the attribute's value type.
HxCore::Variant ConstantOf(const NetworkAttribute& attribute, double value) noexcept {
    // Any non-zero value is true, and an integer loses its fraction towards zero, so 2.9 becomes
    // 2. An integer constant must lie within the 32-bit range for the conversion to be defined.
    switch (attribute.dataType) {
        case AttributeDataType::Boolean:
            return HxCore::Variant(value != 0.0);
        case AttributeDataType::Integer:
            return HxCore::Variant(static_cast<int32_t>(value));
        case AttributeDataType::Double:
        default:
            return HxCore::Variant(value);
    }
}

}  // namespace

// The entry for callers that know only the interface. The out pointer is nulled before the work
// begins, so a failed creation cannot leave an old value in it.
HRESULT CreateNetworkDataset(std::shared_ptr<const NetworkModel> model,
                             IWorkspace* workspace,
                             std::u16string_view name,
                             INetworkDataset** dataset) noexcept {
    if (!dataset) {
        return E_POINTER;
    }
    *dataset = nullptr;
    ComPtr<NetworkDataset> made;
    const HRESULT hr = NetworkDataset::Create(std::move(model), workspace, name, &made);
    if (FAILED(hr)) {
        return hr;
    }
    *dataset = made.Detach();
    return S_OK;
}

// Asks for IHostNetworkRebuild instead of casting, so null and objects of other implementations
// are refused with E_INVALIDARG and the model goes only to an object that can take it.
HRESULT RebuildNetworkDataset(IUnknown* dataset, std::shared_ptr<const NetworkModel> rebuilt) noexcept {
    ComPtr<IHostNetworkRebuild> network;
    if (!dataset || FAILED(dataset->QueryInterface(IID_PPV_ARGS(network.GetAddressOf()))) || !network) {
        return RaiseError(E_INVALIDARG, INetworkDataset::kIid,
                          u"The object is not a network dataset of the host.");
    }
    return network->Republish(std::move(rebuilt));
}

// Undoes the registrations made by Create. Both are tested first, because Create may fail halfway
// and release a dataset that was never registered.
NetworkDataset::~NetworkDataset() {
    // The workspace was given this object as a provider, so it must be told before the object is
    // gone.
    if (lentTo_) {
        lentTo_->RemoveClassProvider(this);
    }
    if (catalogId_ != 0) {
        DatasetCatalog::Unregister(catalogId_);
    }
}

// Builds in order of dependence: the shared state comes first, since the attribute and source
// objects hold it, then the workspace and its path, then the objects, then the data element made
// from them. The catalog entry comes last, so only a complete dataset can be found there. An early
// return releases the partly built dataset, and its destructor takes back what was registered by
// then.
HRESULT NetworkDataset::Create(std::shared_ptr<const NetworkModel> model,
                               IWorkspace* workspace,
                               std::u16string_view name,
                               ComPtr<NetworkDataset>* dataset) noexcept {
    if (!dataset) {
        return E_POINTER;
    }
    dataset->Reset();
    if (!model) {
        return RaiseError(E_INVALIDARG, INetworkDataset::kIid, u"No network model.");
    }
    ComPtr<NetworkDataset> made = Make();
    if (!made) {
        return RaiseOutOfMemory(INetworkDataset::kIid);
    }
    HRESULT hr = Guarded(INetworkDataset::kIid, [&] {
        auto state = std::make_shared<DatasetState>();
        state->model = model;
        for (const NetworkAttribute& attribute : model->Attributes()) {
            // A list is added even for an attribute without parameters, so that parameterValues
            // can be indexed by the attribute's position in the model.
            std::vector<ParameterValue>& values = state->parameterValues.emplace_back();
            for (const AttributeParameter& parameter : attribute.parameters) {
                values.push_back(parameter.value);
            }
        }
        made->state_ = std::move(state);
        // An empty name falls back to the model's own name, which is stored as UTF-8 and converted
        // here.
        if (name.empty()) {
            const std::u16string modelName = platform::text::FromUtf8(model->Name());
            made->name_.assign(modelName.begin(), modelName.end());
        } else {
            made->name_.assign(name);
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    DatasetState& state = *made->state_;
    if (FAILED(MakeSpatialReference(model->SpatialReference(), &state.spatialReference))) {
        return RaiseOutOfMemory(INetworkDataset::kIid);
    }
    // Either the caller's workspace is kept or a memory workspace is made under the dataset's
    // name, so workspace_ is set from here on and is used below without a test.
    if (workspace) {
        made->workspace_ = workspace;
    } else {
        ComPtr<MemoryWorkspace> own = MemoryWorkspace::Create(View(made->name_), false);
        if (!own) {
            return RaiseOutOfMemory(INetworkDataset::kIid);
        }
        made->workspace_ = ComPtr<IWorkspace>(own.Get());
    }
    // The provider interface is optional: a workspace that does not answer it is used all the
    // same, and only its failure to accept the dataset stops the creation.
    if (ComPtr<IHostClassProviders> providers = QueryOrNull<IHostClassProviders>(made->workspace_.Get())) {
        if (FAILED(providers->AddClassProvider(made.Get()))) {
            return RaiseOutOfMemory(INetworkDataset::kIid);
        }
        // Set only after AddClassProvider succeeded, since the destructor takes a set lentTo_ to
        // mean that there is a registration to remove.
        made->lentTo_ = std::move(providers);
    }
    HxCore::BString path;
    // The path is read once and kept, so the catalog entry and the name objects made later by
    // get_FullName carry the same text.
    hr = made->workspace_->get_PathName(&path);
    if (FAILED(hr)) {
        return hr == E_OUTOFMEMORY ? RaiseOutOfMemory(INetworkDataset::kIid) : hr;
    }
    hr = Guarded(INetworkDataset::kIid, [&] {
        made->workspacePath_.assign(path.View());
        // The objects are made in model order, so place i in attributes_ belongs to attribute i of
        // the model. The lookups by name and by id rely on this, as they find a position in the
        // model and use it here.
        for (int32_t i = 0; i < model->AttributeCount(); ++i) {
            ComPtr<NetworkAttributeObject> attribute = NetworkAttributeObject::Create(made->state_, i);
            if (!attribute) {
                return RaiseOutOfMemory(INetworkDataset::kIid);
            }
            made->attributes_.push_back(std::move(attribute));
        }
        // The same holds for the sources: a position found by SourceIndexOfId is used directly as
        // an index into sources_.
        for (size_t i = 0; i < model->Sources().size(); ++i) {
            ComPtr<NetworkSourceObject> source =
                NetworkSourceObject::Create(made->state_, static_cast<int32_t>(i));
            if (!source) {
                return RaiseOutOfMemory(INetworkDataset::kIid);
            }
            made->sources_.push_back(std::move(source));
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    // Made after both loops because it is handed the finished lists.
    made->dataElement_ = DataElement::Create(made->state_, made->sources_, made->attributes_);
    if (!made->dataElement_) {
        return RaiseOutOfMemory(INetworkDataset::kIid);
    }
    // The id is written straight into catalogId_, which get_DatasetID answers and the destructor
    // uses to remove the entry.
    hr = DatasetCatalog::Register(View(made->workspacePath_), View(made->name_), made.Get(),
                                  &made->catalogId_);
    if (FAILED(hr)) {
        return RaiseError(hr, INetworkDataset::kIid, u"The dataset cannot be entered in the catalog.");
    }
    *dataset = std::move(made);
    return S_OK;
}

// Compares by position what the existing attribute and source objects stand for. Two attributes
// that changed places therefore fail the test, even though the set of them is the same. Element
// counts and parameter values are left out: a rebuild may change the first, and Republish carries
// the second over.
bool NetworkDataset::KeepsSchema(const NetworkModel& rebuilt) const noexcept {
    const NetworkModel& current = *state_->model;
    const SpatialReferenceSpec& a = current.SpatialReference();
    const SpatialReferenceSpec& b = rebuilt.SpatialReference();
    // The counts are compared before the loops, which use the same index on both models and would
    // otherwise run past the end of the shorter one.
    if (a.kind != b.kind || a.unit != b.unit || current.AttributeIdBase() != rebuilt.AttributeIdBase() ||
        current.AttributeCount() != rebuilt.AttributeCount() ||
        current.Sources().size() != rebuilt.Sources().size()) {
        return false;
    }
    for (int32_t i = 0; i < current.AttributeCount(); ++i) {
        const NetworkAttribute& was = current.Attribute(i);
        const NetworkAttribute& is = rebuilt.Attribute(i);
        if (was.name != is.name || was.usage != is.usage || was.units != is.units ||
            was.dataType != is.dataType || was.parameters.size() != is.parameters.size()) {
            return false;
        }
        // The parameter counts were found equal just above, so p is valid in both lists.
        for (size_t p = 0; p < was.parameters.size(); ++p) {
            if (was.parameters[p].name != is.parameters[p].name) {
                return false;
            }
        }
    }
    for (size_t i = 0; i < current.Sources().size(); ++i) {
        const NetworkSource& was = current.Sources()[i];
        const NetworkSource& is = rebuilt.Sources()[i];
        if (was.id != is.id || was.name != is.name || was.elementType != is.elementType ||
            was.sourceType != is.sourceType || was.locatable != is.locatable) {
            return false;
        }
    }
    return true;
}

// Replaces the model while the dataset, attribute and source objects stay the same for those who
// hold them. The checks and the merging of parameter values come before the first change to the
// state, so a refusal or an exception leaves the old network fully in place.
HRESULT NetworkDataset::Republish(std::shared_ptr<const NetworkModel> rebuilt) noexcept {
    if (!rebuilt) {
        return RaiseError(E_INVALIDARG, INetworkDataset::kIid, u"No network model.");
    }
    // Equal hashes count as the same build, so handing in the model that is already published is
    // refused.
    if (rebuilt->BuildHash() == state_->model->BuildHash()) {
        return RaiseError(E_INVALIDARG, INetworkDataset::kIid,
                          u"The model is not a new build of the network.");
    }
    // This must come before the values are merged, since the loop below indexes both models with
    // the same attribute and parameter positions.
    if (!KeepsSchema(*rebuilt)) {
        return RaiseError(E_INVALIDARG, INetworkDataset::kIid,
                          u"The rebuilt network does not keep the sources and attributes of the network.");
    }
    // The parameter values the dataset published carry over; values put since stay waiting for a Refresh.
    const HRESULT hr = Guarded(INetworkDataset::kIid, [&] {
        for (int32_t i = 0; i < rebuilt->AttributeCount(); ++i) {
            const std::vector<AttributeParameter>& published = state_->model->Attribute(i).parameters;
            const std::vector<AttributeParameter>& declared = rebuilt->Attribute(i).parameters;
            std::vector<ParameterValue> values;
            bool differs = false;
            // The full list is collected even if only one value differs, because
            // WithParameterValues takes the values of the whole attribute.
            for (size_t p = 0; p < published.size(); ++p) {
                values.push_back(published[p].value);
                differs = differs || published[p].value != declared[p].value;
            }
            // If the dataset published 40 and the rebuilt network declares 50, differs is set and
            // the new model is given 40. If both are 40, the rebuilt model is used as it is and no
            // further model is made.
            if (differs) {
                rebuilt = rebuilt->WithParameterValues(i, values);
            }
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    // The swap comes after all steps that can be refused; what follows drops things kept for the
    // former model.
    state_->model = std::move(rebuilt);
    state_->featureWorkspace.Reset();
    {
        // SharedLocator tests and fills locator_ under this mutex, so the reset has to take it as
        // well.
        const std::lock_guard<std::mutex> lock(locatorMutex_);
        locator_.reset();
    }
    // The source objects live on, so each is told to let go of its feature class, which belongs to
    // the network before the swap.
    for (const ComPtr<NetworkSourceObject>& source : sources_) {
        source->ForgetFeatureClass();
    }
    // Lets the next UpdateCaches call report the change to its caller.
    flushPending_ = true;
    return S_OK;
}

// Builds the locator at first use and keeps it for as long as the model stays the same. The model
// pointers are compared because an attribute's Refresh publishes a new model without resetting
// locator_, so a test for an empty locator_ would miss that case.
HRESULT NetworkDataset::SharedLocator(std::shared_ptr<const NetworkLocator>* locator) noexcept {
    if (!locator) {
        return E_POINTER;
    }
    locator->reset();
    // The lock is held during the build too, so a second caller waits and then shares the result
    // instead of building its own.
    const std::lock_guard<std::mutex> lock(locatorMutex_);
    if (!locator_ || locator_->Model() != state_->model) {
        const HRESULT hr = Guarded(INetworkDataset::kIid, [&] {
            // If the construction throws, locator_ keeps its former value, which fails the model
            // test at the next call and leads to a new attempt. The caller's pointer has been
            // reset by then and stays empty.
            locator_ = std::make_shared<const NetworkLocator>(state_->model);
            return S_OK;
        });
        if (FAILED(hr)) {
            return hr;
        }
    }
    *locator = locator_;
    return S_OK;
}

// Keeps each name once: an extent under a known name is replaced in place, and a new name is
// appended. Names are compared exactly, so a difference in case makes a second entry.
HRESULT NetworkDataset::SetNamedExtent(std::u16string_view name, const geom::Envelope& extent) noexcept {
    return Guarded(INamedExtents::kIid, [&] {
        for (NamedExtent& named : namedExtents_) {
            if (View(named.name) == name) {
                named.extent = extent;
                return S_OK;
            }
        }
        NamedExtent added;
        // The entry is completed before it is moved into the list, so a failed allocation adds no
        // entry without an extent.
        added.name.assign(name);
        added.extent = extent;
        namedExtents_.push_back(std::move(added));
        return S_OK;
    });
}

// A source's id is independent of its position, so the list is searched. With ids 4, 7 and 9, id 7
// gives 1 and id 5 gives -1. Callers must test for a negative result before they index sources_ or
// the model's sources with it.
int32_t NetworkDataset::SourceIndexOfId(LONG id) const noexcept {
    const std::span<const NetworkSource> sources = state_->model->Sources();
    for (size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].id == id) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// EIDs run from 1 to the element count of their type: with 5 junctions, 1 to 5 pass, while 0 and 6
// fail. The element type is cast without a test, so callers have to pass a valid one. The iid
// names the interface under which the error is raised.
HRESULT NetworkDataset::CheckEid(LONG elementType, LONG eid, REFIID iid) const noexcept {
    const int32_t count = state_->model->ElementCount(static_cast<ElementType>(elementType));
    if (eid < 1 || eid > count) {
        return RaiseError(kElementIdDoesNotExist, iid, u"The element id does not exist.");
    }
    return S_OK;
}

// Zone 0 is valid and leaves the rule null, which means no conversion. Other zones are counted
// from 1: with three rules, zone 3 picks entry 2, and zone 4 is refused.
HRESULT NetworkDataset::FindZone(LONG zone, const TimeZoneRule** rule) const noexcept {
    *rule = nullptr;
    const std::span<const TimeZoneRule> zones = state_->model->TimeZones();
    if (zone < 0 || static_cast<size_t>(zone) > zones.size()) {
        return RaiseError(E_INVALIDARG, INetworkQuery::kIid, u"Unknown time zone.");
    }
    if (zone > 0) {
        *rule = &zones[static_cast<size_t>(zone - 1)];
    }
    return S_OK;
}

// INetworkDataset

HRESULT NetworkDataset::get_AttributeByName(BSTR name, INetworkAttribute** attribute) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkDataset.get_AttributeByName", INetworkDataset>(attribute);
        FAILED(hr)) {
        return hr;
    }
    *attribute = nullptr;
    return Guarded(INetworkDataset::kIid, [&] {
        const int32_t index =
            state_->model->FindAttribute(platform::text::ToUtf8(platform::com::BstrView(name)));
        // An unknown name is no failure: the answer is S_FALSE with a null attribute, so a test
        // for success alone is not enough.
        if (index < 0) {
            return S_FALSE;
        }
        *attribute = ComPtr<INetworkAttribute>(attributes_[static_cast<size_t>(index)].Get()).Detach();
        return S_OK;
    });
}

HRESULT NetworkDataset::get_AttributeCount(LONG* count) noexcept {
    return AnswerValue<"INetworkDataset.get_AttributeCount", INetworkDataset>(
        count, static_cast<LONG>(attributes_.size()));
}

HRESULT NetworkDataset::get_Attribute(LONG index, INetworkAttribute** attribute) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkDataset.get_Attribute", INetworkDataset>(attribute);
        FAILED(hr)) {
        return hr;
    }
    // Unlike the lookup by id, this takes the position in attributes_, counted from 0.
    return AttributeAt(attributes_, index, INetworkDataset::kIid, attribute);
}

HRESULT NetworkDataset::get_Name(BSTR* name) noexcept {
    return AnswerText<"INetworkDataset.get_Name", INetworkDataset>(name, View(name_));
}

HRESULT NetworkDataset::get_DatasetID(LONG* id) noexcept {
    return AnswerValue<"INetworkDataset.get_DatasetID", INetworkDataset>(id, catalogId_);
}

HRESULT NetworkDataset::get_DatasetType(LONG* type) noexcept {
    return AnswerValue<"INetworkDataset.get_DatasetType", INetworkDataset>(type,
                                                                           DatasetType::kNetworkDataset);
}

HRESULT NetworkDataset::get_FullName(IDatasetName** name) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkDataset.get_FullName", INetworkDataset>(name); FAILED(hr)) {
        return hr;
    }
    *name = nullptr;
    // Each call makes a new name object from the two stored texts, the same pair under which the
    // dataset was entered in the catalog.
    ComPtr<DatasetName> made = DatasetName::Create(View(name_), View(workspacePath_));
    if (!made) {
        return RaiseOutOfMemory(INetworkDataset::kIid);
    }
    *name = made.Detach();
    return S_OK;
}

HRESULT NetworkDataset::get_NetworkKind(ULONG* kind) noexcept {
    return AnswerValue<"INetworkDataset.get_NetworkKind", INetworkDataset>(kind, state_->model->Kind());
}

HRESULT NetworkDataset::get_SupportsTurns(VARIANT_BOOL* supported) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkDataset.get_SupportsTurns", INetworkDataset>(supported);
        FAILED(hr)) {
        return hr;
    }
    const NetworkModel& model = *state_->model;
    // A turn source counts even when it holds no turns, so a network with an empty turn source
    // still answers TRUE.
    bool turns = model.TurnCount() > 0;
    for (const NetworkSource& source : model.Sources()) {
        turns = turns || source.elementType == ElementType::Turn;
    }
    *supported = turns ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT NetworkDataset::get_Dimensionality(LONG* dimensionality) noexcept {
    return AnswerValue<"INetworkDataset.get_Dimensionality", INetworkDataset>(
        dimensionality,
        state_->model->HasZ() ? NetworkDimensionality::kThreeDimensional : NetworkDimensionality::kPlanar);
}

HRESULT NetworkDataset::get_BuildState(LONG* state) noexcept {
    // The state is constant because a dataset exists only around a finished model; Create and
    // Republish both refuse null.
    return AnswerValue<"INetworkDataset.get_BuildState", INetworkDataset>(state, BuildState::kBuilt);
}

HRESULT NetworkDataset::get_BuildTime(ULONG* time) noexcept {
    return AnswerValue<"INetworkDataset.get_BuildTime", INetworkDataset>(time, state_->model->BuildTime());
}

HRESULT NetworkDataset::get_SourceCount(LONG* count) noexcept {
    return AnswerValue<"INetworkDataset.get_SourceCount", INetworkDataset>(
        count, static_cast<LONG>(sources_.size()));
}

HRESULT NetworkDataset::get_Source(LONG index, INetworkSource** source) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkDataset.get_Source", INetworkDataset>(source); FAILED(hr)) {
        return hr;
    }
    *source = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= sources_.size()) {
        return Fail(E_INVALIDARG, u"Source index out of range.");
    }
    *source = ComPtr<INetworkSource>(sources_[static_cast<size_t>(index)].Get()).Detach();
    return S_OK;
}

HRESULT NetworkDataset::get_SourceByID(LONG id, INetworkSource** source) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkDataset.get_SourceByID", INetworkDataset>(source);
        FAILED(hr)) {
        return hr;
    }
    *source = nullptr;
    const int32_t index = SourceIndexOfId(id);
    // An id that no source has gives S_FALSE and null, whereas an index out of range in get_Source
    // is an error.
    if (index < 0) {
        return S_FALSE;
    }
    *source = ComPtr<INetworkSource>(sources_[static_cast<size_t>(index)].Get()).Detach();
    return S_OK;
}

HRESULT NetworkDataset::get_SourceByName(BSTR name, INetworkSource** source) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkDataset.get_SourceByName", INetworkDataset>(source);
        FAILED(hr)) {
        return hr;
    }
    *source = nullptr;
    return Guarded(INetworkDataset::kIid, [&] {
        const NetworkSource* found =
            state_->model->FindSourceByName(platform::text::ToUtf8(platform::com::BstrView(name)));
        // With an unknown name the result is S_OK and a null source, so callers have to test the
        // pointer. A found source is turned into its position through its id, because sources_ is
        // indexed by position.
        if (found) {
            *source = ComPtr<INetworkSource>(sources_[static_cast<size_t>(SourceIndexOfId(found->id))].Get())
                          .Detach();
        }
        return S_OK;
    });
}

// The lookup offered to the workspace through AddClassProvider. A name that is not one of the
// sources gives S_FALSE with a null class, which the caller can tell apart from a failure.
HRESULT NetworkDataset::ProvideClass(std::u16string_view name, IFeatureClass** featureClass) noexcept {
    *featureClass = nullptr;
    int32_t index = -1;
    // Only the conversion and the search can throw and need the guard; the index is carried out of
    // it, and the source object is asked afterwards.
    const HRESULT hr = Guarded(INetworkDataset::kIid, [&] {
        const NetworkSource* found = state_->model->FindSourceByName(platform::text::ToUtf8(name));
        index = found ? SourceIndexOfId(found->id) : -1;
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    if (index < 0) {
        return S_FALSE;
    }
    return sources_[static_cast<size_t>(index)]->get_FeatureClass(featureClass);
}

HRESULT NetworkDataset::get_FeatureClassByName(BSTR sourceName, IFeatureClass** featureClass) noexcept {
    if (const HRESULT hr =
            EnterChecked<"INetworkDataset.get_FeatureClassByName", INetworkDataset>(featureClass);
        FAILED(hr)) {
        return hr;
    }
    *featureClass = nullptr;
    // The same steps as in ProvideClass, here for a BSTR name: -1 stands for a name that was not
    // found and turns into S_FALSE below.
    int32_t index = -1;
    const HRESULT hr = Guarded(INetworkDataset::kIid, [&] {
        const NetworkSource* found =
            state_->model->FindSourceByName(platform::text::ToUtf8(platform::com::BstrView(sourceName)));
        index = found ? SourceIndexOfId(found->id) : -1;
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    if (index < 0) {
        return S_FALSE;
    }
    return sources_[static_cast<size_t>(index)]->get_FeatureClass(featureClass);
}

HRESULT NetworkDataset::get_TravelModeCount(LONG* count) noexcept {
    return AnswerValue<"INetworkDataset.get_TravelModeCount", INetworkDataset>(
        count, static_cast<LONG>(state_->model->TravelModes().size()));
}

HRESULT NetworkDataset::get_TravelMode(LONG index, ITravelMode** mode) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkDataset.get_TravelMode", INetworkDataset>(mode);
        FAILED(hr)) {
        return hr;
    }
    *mode = nullptr;
    // The model keeps travel modes as JSON texts. Each call makes a new object and loads the text
    // into it, so a change a caller makes to its mode reaches neither the model nor other callers.
    const std::span<const std::string> modes = state_->model->TravelModes();
    if (index < 0 || static_cast<size_t>(index) >= modes.size()) {
        return Fail(E_INVALIDARG, u"Travel mode index out of range.");
    }
    ComPtr<ITravelMode> made;
    HRESULT hr = HxCreateInstance(CLSID_TravelMode, nullptr, CLSCTX_ALL, ITravelMode::kIid,
                                  reinterpret_cast<void**>(made.GetAddressOf()));
    // A success code that comes with a null object is turned into E_FAIL, because the object is
    // used right below.
    if (FAILED(hr) || !made) {
        return Fail(FAILED(hr) ? hr : E_FAIL, u"The travel mode cannot be made.");
    }
    HxCore::BString json;
    hr = FAILED(platform::com::BstrFromUtf8(modes[static_cast<size_t>(index)], &json))
             ? RaiseOutOfMemory(INetworkDataset::kIid)
             : S_OK;
    // The text is loaded only if its conversion worked. On any failure the new object is released
    // here and the caller's pointer is still null.
    if (SUCCEEDED(hr)) {
        hr = made->LoadFromJSON(json);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *mode = made.Detach();
    return S_OK;
}

// IDatasetComponent

HRESULT NetworkDataset::get_DataElement(IDataElement** element) noexcept {
    return AnswerHeldObject<"IDatasetComponent.get_DataElement", IDatasetComponent>(element, dataElement_);
}

// IDatasetView

HRESULT NetworkDataset::get_Workspace(IWorkspace** workspace) noexcept {
    return AnswerHeldObject<"IDatasetView.get_Workspace", IDatasetView>(workspace, workspace_);
}

// IGeoDataset

HRESULT NetworkDataset::get_Extent(IEnvelope** extent) noexcept {
    if (const HRESULT hr = EnterChecked<"IGeoDataset.get_Extent", IGeoDataset>(extent); FAILED(hr)) {
        return hr;
    }
    *extent = nullptr;
    // The envelope is made anew from the current model at each call, so after a Republish it shows
    // the extent of the rebuilt network.
    const HRESULT hr = MakeEnvelope(state_->model->Extent(), state_->spatialReference.Get(), extent);
    return FAILED(hr) ? RaiseOutOfMemory(IGeoDataset::kIid) : S_OK;
}

HRESULT NetworkDataset::get_SpatialReference(ISpatialReference** reference) noexcept {
    return AnswerHeldObject<"IGeoDataset.get_SpatialReference", IGeoDataset>(reference,
                                                                             state_->spatialReference);
}

// INamedExtents

HRESULT NetworkDataset::get_NamedExtent(BSTR name, IEnvelope** extent) noexcept {
    if (const HRESULT hr = EnterChecked<"INamedExtents.get_NamedExtent", INamedExtents>(extent); FAILED(hr)) {
        return hr;
    }
    *extent = nullptr;
    for (const NamedExtent& named : namedExtents_) {
        // Compared exactly, as SetNamedExtent does when it stores the name; a name that was never
        // set ends in S_FALSE and a null extent.
        if (View(named.name) == platform::com::BstrView(name)) {
            const HRESULT hr = MakeEnvelope(named.extent, state_->spatialReference.Get(), extent);
            return FAILED(hr) ? RaiseOutOfMemory(INamedExtents::kIid) : S_OK;
        }
    }
    return S_FALSE;
}

// INetworkBuild

HRESULT NetworkDataset::get_BuildHash(ULONG* hash) noexcept {
    return AnswerValue<"INetworkBuild.get_BuildHash", INetworkBuild>(hash, state_->model->BuildHash());
}

// INetworkCache

HRESULT NetworkDataset::UpdateCaches(VARIANT_BOOL, VARIANT_BOOL* flushed) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkCache.UpdateCaches", INetworkCache>(flushed); FAILED(hr)) {
        return hr;
    }
    *flushed = flushPending_ ? VARIANT_TRUE : VARIANT_FALSE;
    // Reading clears the mark: after a Republish the first call answers TRUE and later ones answer
    // FALSE until the next Republish. With several callers, only the first one learns of the
    // change.
    flushPending_ = false;
    return S_OK;
}

// IInternalNetwork

HRESULT NetworkDataset::get_Engine(INetworkEngine** engine) noexcept {
    if (const HRESULT hr = EnterChecked<"IInternalNetwork.get_Engine", IInternalNetwork>(engine);
        FAILED(hr)) {
        return hr;
    }
    // A new engine is made at each call, but all of them share the state and so answer the address
    // of the same topology.
    ComPtr<NetworkEngine> made = NetworkEngine::Make(state_);
    if (!made) {
        *engine = nullptr;
        return RaiseOutOfMemory(IInternalNetwork::kIid);
    }
    *engine = made.Detach();
    return S_OK;
}

// INetworkDefinition

HRESULT NetworkDataset::get_NoUpdates(VARIANT_BOOL* noUpdates) noexcept {
    return AnswerValue<"INetworkDefinition.get_NoUpdates", INetworkDefinition>(
        noUpdates, noUpdates_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT NetworkDataset::get_MetadataProperties(IPropertySet** properties) noexcept {
    return AnswerHeldObject<"INetworkDefinition.get_MetadataProperties", INetworkDefinition>(properties,
                                                                                             metadata_);
}

HRESULT NetworkDataset::putref_MetadataProperties(IPropertySet* properties) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkDefinition.putref_MetadataProperties">(); FAILED(hr)) {
        return hr;
    }
    // Takes a reference to the caller's set and gives up the one held before; null clears it. The
    // set is shared, so later changes to it show through get_MetadataProperties.
    metadata_ = properties;
    return S_OK;
}

HRESULT NetworkDataset::get_DefinitionType(LONG* type) noexcept {
    return AnswerValue<"INetworkDefinition.get_DefinitionType", INetworkDefinition>(
        type, NetworkDefinitionType::kNetwork);
}

// INetworkChangedArea

HRESULT NetworkDataset::ChangedArea(IPolygon* within, IGeometry** area) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkChangedArea.ChangedArea", INetworkChangedArea>(area);
        FAILED(hr)) {
        return hr;
    }
    *area = nullptr;
    // Works on a copy, since the cut below changes the envelope and the stored area must stay
    // whole for the next call.
    geom::Envelope bounds = changedArea_;
    if (within && !bounds.IsEmpty()) {
        ComPtr<IEnvelope> envelope;
        // The area is cut to the envelope of the polygon and not to its outline. With a changed
        // area from (0, 0) to (10, 10) and a polygon whose envelope runs from (5, 5) to (20, 20),
        // the answer is the rectangle from (5, 5) to (10, 10).
        HRESULT hr = within->get_Envelope(envelope.GetAddressOf());
        geom::Envelope limit;
        if (SUCCEEDED(hr) && envelope) {
            hr = envelope->QueryCoords(&limit.xmin, &limit.ymin, &limit.xmax, &limit.ymax);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // No envelope, an empty one or no overlap all lead to an empty area, which MakeRectangle
        // turns into an empty polygon with S_OK.
        if (!envelope || limit.IsEmpty() || !bounds.Intersect(limit)) {
            bounds.SetEmpty();
        }
    }
    const HRESULT hr = MakeRectangle(bounds, state_->spatialReference.Get(), area);
    return FAILED(hr) ? RaiseOutOfMemory(INetworkChangedArea::kIid) : S_OK;
}

// INetworkTurnQuery

HRESULT NetworkDataset::GetImplicitTurn(LONG fromEdge,
                                        LONG junction,
                                        LONG toEdge,
                                        LONG fromDirection,
                                        LONG toDirection,
                                        INetworkTurn* turn) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkTurnQuery.GetImplicitTurn", INetworkTurnQuery>(turn);
        FAILED(hr)) {
        return hr;
    }
    // These three checks establish that each id exists in the current model. They do not look at
    // whether the two edges meet at the junction.
    if (HRESULT hr = CheckEid(ElementTypeCode::kEdge, fromEdge, INetworkTurnQuery::kIid); FAILED(hr)) {
        return hr;
    }
    if (HRESULT hr = CheckEid(ElementTypeCode::kEdge, toEdge, INetworkTurnQuery::kIid); FAILED(hr)) {
        return hr;
    }
    if (HRESULT hr = CheckEid(ElementTypeCode::kJunction, junction, INetworkTurnQuery::kIid); FAILED(hr)) {
        return hr;
    }
    const auto valid = [](LONG d) {
        return d == EdgeDirection::kAlong || d == EdgeDirection::kAgainst;
    };
    // Tested before the casts to Direction below, so these see only the two real directions; kNone
    // is refused because a turn leads from one directed edge to another.
    if (!valid(fromDirection) || !valid(toDirection)) {
        return Fail<INetworkTurnQuery>(E_INVALIDARG, u"Edge directions are 1 or 2.");
    }
    return PositionImplicitTurn(turn, ElementView{state_->model, nullptr},
                                DirectedEdge{fromEdge, static_cast<Direction>(fromDirection)}, junction,
                                DirectedEdge{toEdge, static_cast<Direction>(toDirection)});
}

// INetwork

HRESULT NetworkDataset::get_AttributeByID(LONG id, INetworkAttribute** attribute) noexcept {
    if (const HRESULT hr = EnterChecked<"INetwork.get_AttributeByID", INetwork>(attribute); FAILED(hr)) {
        return hr;
    }
    *attribute = nullptr;
    // Attribute ids are the base plus the position: with base 100 and 8 attributes, id 103 is
    // position 3 and id 108 is refused. The difference is taken in 64 bits, so an extreme id
    // cannot overflow before the range test.
    const int64_t index = int64_t{id} - state_->model->AttributeIdBase();
    if (index < 0 || static_cast<uint64_t>(index) >= attributes_.size()) {
        return Fail<INetwork>(E_INVALIDARG, u"Unknown attribute id.");
    }
    *attribute = ComPtr<INetworkAttribute>(attributes_[static_cast<size_t>(index)].Get()).Detach();
    return S_OK;
}

HRESULT NetworkDataset::CreateForwardStar(IForwardStar** forwardStar) noexcept {
    if (const HRESULT hr = EnterChecked<"INetwork.CreateForwardStar", INetwork>(forwardStar); FAILED(hr)) {
        return hr;
    }
    // The cast names the INetwork base explicitly, as the dataset implements many interfaces. The
    // model of this moment is passed beside it, since the dataset may publish another one later.
    return CreateForwardStarObject(state_->model, static_cast<INetwork*>(this), forwardStar);
}

// INetworkQuery

HRESULT NetworkDataset::get_ElementCount(LONG elementType, LONG* count) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkQuery.get_ElementCount", INetworkQuery>(count); FAILED(hr)) {
        return hr;
    }
    *count = 0;
    // The range test has to precede the cast to ElementType; a refused type leaves the count at 0.
    if (elementType < ElementTypeCode::kJunction || elementType > ElementTypeCode::kTurn) {
        return Fail<INetworkQuery>(E_INVALIDARG, u"Unknown element type.");
    }
    *count = state_->model->ElementCount(static_cast<ElementType>(elementType));
    return S_OK;
}

HRESULT NetworkDataset::CreateNetworkElement(LONG elementType, INetworkElement** element) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkQuery.CreateNetworkElement", INetworkQuery>(element);
        FAILED(hr)) {
        return hr;
    }
    *element = nullptr;
    if (elementType < ElementTypeCode::kJunction || elementType > ElementTypeCode::kTurn) {
        return Fail<INetworkQuery>(E_INVALIDARG, u"Unknown element type.");
    }
    // The element comes back without a position; QueryEdge, QueryJunction or QueryTurn places it,
    // and the same object can be passed to them again and again.
    return CreateElementObject(elementType, element);
}

HRESULT NetworkDataset::QueryEdge(LONG eid, LONG direction, INetworkEdge* edge) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkQuery.QueryEdge", INetworkQuery>(edge); FAILED(hr)) {
        return hr;
    }
    // The id is tested before the direction, so a call with both wrong reports the missing
    // element.
    if (HRESULT hr = CheckEid(ElementTypeCode::kEdge, eid, INetworkQuery::kIid); FAILED(hr)) {
        return hr;
    }
    if (direction != EdgeDirection::kAlong && direction != EdgeDirection::kAgainst) {
        return Fail<INetworkQuery>(E_INVALIDARG, u"Edge directions are 1 or 2.");
    }
    // Positions the caller's object in place and makes no new one, so what it showed before is
    // replaced.
    return PositionElement(edge, ElementView{state_->model, nullptr}, eid, direction);
}

HRESULT NetworkDataset::QueryJunction(LONG eid, INetworkJunction* junction) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkQuery.QueryJunction", INetworkQuery>(junction); FAILED(hr)) {
        return hr;
    }
    if (HRESULT hr = CheckEid(ElementTypeCode::kJunction, eid, INetworkQuery::kIid); FAILED(hr)) {
        return hr;
    }
    return PositionElement(junction, ElementView{state_->model, nullptr}, eid, EdgeDirection::kNone);
}

HRESULT NetworkDataset::QueryTurn(LONG eid, INetworkTurn* turn) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkQuery.QueryTurn", INetworkQuery>(turn); FAILED(hr)) {
        return hr;
    }
    // EID 0, which get_TimeZoneIndex knows as the implicit turn, fails here; such turns are
    // positioned through GetImplicitTurn.
    if (HRESULT hr = CheckEid(ElementTypeCode::kTurn, eid, INetworkQuery::kIid); FAILED(hr)) {
        return hr;
    }
    return PositionElement(turn, ElementView{state_->model, nullptr}, eid, EdgeDirection::kNone);
}

// Finds an element's zone by reading the model's time zone attribute at it. The answer is preset
// to kNoTimeZone, which stays in place on S_OK when the model has no such attribute, and also on
// every error after the pointer test.
HRESULT NetworkDataset::get_TimeZoneIndex(INetworkElement* element, LONG* zone) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkQuery.get_TimeZoneIndex">(); FAILED(hr)) {
        return hr;
    }
    if (!element || !zone) {
        return NullPointer<INetworkQuery>();
    }
    *zone = kNoTimeZone;
    LONG type = 0;
    LONG eid = 0;
    HRESULT hr = element->get_ElementType(&type);
    if (SUCCEEDED(hr)) {
        hr = element->get_EID(&eid);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (type < ElementTypeCode::kJunction || type > ElementTypeCode::kTurn) {
        return Fail<INetworkQuery>(E_INVALIDARG, u"Unknown element type.");
    }
    const NetworkModel& model = *state_->model;
    const int32_t attribute = model.TimeZoneAttribute();
    // An implicit turn (EID 0) has no values of its own, so it has no zone either.
    if (attribute < 0 || (type == ElementTypeCode::kTurn && eid == 0)) {
        return S_OK;
    }
    // The element brings its EID from the model it was positioned on, which need not be the
    // current one, so the EID is tested before it is used to read a value.
    if (hr = CheckEid(type, eid, INetworkQuery::kIid); FAILED(hr)) {
        return hr;
    }
    Direction direction = Direction::None;
    if (type == ElementTypeCode::kEdge) {
        direction = Direction::Along;
        ComPtr<INetworkEdge> edge;
        LONG queried = EdgeDirection::kAlong;
        // An edge may have another value in each direction, so it is asked for its own. If it does
        // not answer, or answers anything but against, the value along the edge is used.
        if (SUCCEEDED(element->QueryInterface(IID_PPV_ARGS(edge.GetAddressOf()))) &&
            SUCCEEDED(edge->get_Direction(&queried)) && queried == EdgeDirection::kAgainst) {
            direction = Direction::Against;
        }
    }
    // The value is a double and is rounded to the nearest whole zone, so 2.9999 gives zone 3. A
    // value that is not finite cannot be rounded and means no zone.
    const double value = model.Value(attribute, static_cast<ElementType>(type), eid, direction);
    *zone = std::isfinite(value) ? static_cast<LONG>(std::lround(value)) : kNoTimeZone;
    return S_OK;
}

// Converts the caller's time in place. For zone 0 there is no rule, and the time stays as it is
// with S_OK; an unknown zone fails before the time is touched.
HRESULT NetworkDataset::LocalToUTC(LONG zone, DATE* time) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkQuery.LocalToUTC", INetworkQuery>(time); FAILED(hr)) {
        return hr;
    }
    const TimeZoneRule* rule = nullptr;
    if (const HRESULT hr = FindZone(zone, &rule); FAILED(hr)) {
        return hr;
    }
    if (rule) {
        *time = host::LocalToUtc(*rule, *time);
    }
    return S_OK;
}

HRESULT NetworkDataset::UTCToLocal(LONG zone, DATE* time) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkQuery.UTCToLocal", INetworkQuery>(time); FAILED(hr)) {
        return hr;
    }
    const TimeZoneRule* rule = nullptr;
    if (const HRESULT hr = FindZone(zone, &rule); FAILED(hr)) {
        return hr;
    }
    // As in LocalToUTC, a null rule is the valid zone 0 and leaves the time unchanged.
    if (rule) {
        *time = host::UtcToLocal(*rule, *time);
    }
    return S_OK;
}

HRESULT NetworkDataset::CreateAdjacencies(IForwardStarAdjacencies** adjacencies) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkQuery.CreateAdjacencies", INetworkQuery>(adjacencies);
        FAILED(hr)) {
        return hr;
    }
    // Needs no model, as the adjacencies object starts out without any reference to this network.
    return CreateAdjacenciesObject(adjacencies);
}

// Reads the whole id set first and then lists the elements feature by feature. The result goes by
// ascending object id, and within an edge feature by position along it, so neither the order nor
// the repeats of the caller's set show in it. An object id without elements adds nothing.
HRESULT NetworkDataset::EnumerateElements(LONG sourceId,
                                          IOidSet* oids,
                                          IEnumNetworkElement** elements) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkQuery.EnumerateElements">(); FAILED(hr)) {
        return hr;
    }
    if (!oids || !elements) {
        return NullPointer<INetworkQuery>();
    }
    *elements = nullptr;
    const int32_t index = SourceIndexOfId(sourceId);
    if (index < 0) {
        return Fail<INetworkQuery>(E_INVALIDARG, u"Unknown source id.");
    }
    std::vector<LONG> wanted;
    LONG setCount = 0;
    HRESULT hr = oids->get_Count(&setCount);
    if (FAILED(hr)) {
        return hr;
    }
    hr = Guarded(INetworkQuery::kIid, [&] {
        // Starts from the beginning however far the caller has read the set, and leaves the set
        // wherever this reading ends.
        HRESULT step = oids->Reset();
        // Bounded by the set's count, so a set that never reports its end cannot hold the query.
        for (LONG read = 0, oid = 0; step == S_OK && read < setCount; ++read) {
            step = oids->Next(&oid);
            if (step == S_OK) {
                wanted.push_back(oid);
            }
        }
        // A set that ends early answers S_FALSE, which counts as a normal end here; only real
        // failures are passed on.
        return FAILED(step) ? step : S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ElementEnumerator> made = ElementEnumerator::Make(state_->model);
    if (!made) {
        return RaiseOutOfMemory(INetworkQuery::kIid);
    }
    const NetworkModel& model = *state_->model;
    const NetworkSource& source = model.Sources()[static_cast<size_t>(index)];
    hr = Guarded(INetworkQuery::kIid, [&] {
        // The order of the two steps matters, since unique removes only equal neighbours: 7, 3, 7
        // is sorted to 3, 7, 7 and then cut to 3, 7.
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        for (const LONG oid : wanted) {
            // Copied because the list is sorted below and the model is const. The begin and end
            // come from two separate calls, so FeatureElements has to answer a view of the same
            // storage each time.
            std::vector<int32_t> eids(model.FeatureElements(source.id, oid).begin(),
                                      model.FeatureElements(source.id, oid).end());
            if (source.elementType == ElementType::Edge) {
                // Edges that start at the same position are ordered by EID, which makes the result
                // repeatable: EID 9 at 0.5, 4 at 0.0 and 6 at 0.5 come out as 4, 6, 9.
                std::stable_sort(eids.begin(), eids.end(), [&](int32_t a, int32_t b) {
                    const double pa = model.EdgeAt(a).fromPosition;
                    const double pb = model.EdgeAt(b).fromPosition;
                    return pa != pb ? pa < pb : a < b;
                });
            }
            for (const int32_t eid : eids) {
                made->Elements().push_back(ElementKey{source.elementType, eid});
            }
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    *elements = made.Detach();
    return S_OK;
}

// Lists the elements of one feature that cover a position along it. The position matters only for
// edge sources; for junction and turn sources all elements of the feature are listed. They keep
// the model's order and are not sorted as in EnumerateElements.
HRESULT NetworkDataset::ElementsAtPosition(LONG sourceId,
                                           LONG oid,
                                           double position,
                                           IEnumNetworkElement** elements) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkQuery.ElementsAtPosition", INetworkQuery>(elements);
        FAILED(hr)) {
        return hr;
    }
    *elements = nullptr;
    const int32_t index = SourceIndexOfId(sourceId);
    if (index < 0) {
        return Fail<INetworkQuery>(E_INVALIDARG, u"Unknown source id.");
    }
    ComPtr<ElementEnumerator> made = ElementEnumerator::Make(state_->model);
    if (!made) {
        return RaiseOutOfMemory(INetworkQuery::kIid);
    }
    const NetworkModel& model = *state_->model;
    const NetworkSource& source = model.Sources()[static_cast<size_t>(index)];
    const HRESULT hr = Guarded(INetworkQuery::kIid, [&] {
        for (const int32_t eid : model.FeatureElements(source.id, oid)) {
            if (source.elementType == ElementType::Edge) {
                const Edge& edge = model.EdgeAt(eid);
                // Both ends belong to an edge, so position 0.4 lists the edge from 0 to 0.4 as
                // well as the one from 0.4 to 1. The negated form also skips the edge for a NaN
                // position, for which both comparisons are false.
                if (!(position >= edge.fromPosition && position <= edge.toPosition)) {
                    continue;
                }
            }
            made->Elements().push_back(ElementKey{source.elementType, eid});
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    *elements = made.Detach();
    return S_OK;
}

// The date passed in is not looked at: either valid usage is answered with the whole range of
// dates. An unknown usage fails before the two results are written.
HRESULT NetworkDataset::PrepareTime(DATE, LONG usage, DATE* validFrom, DATE* validTo) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkQuery.PrepareTime">(); FAILED(hr)) {
        return hr;
    }
    if (!validFrom || !validTo) {
        return NullPointer<INetworkQuery>();
    }
    if (usage != TimeUsage::kStart && usage != TimeUsage::kEnd) {
        return Fail<INetworkQuery>(E_INVALIDARG, u"Unknown time usage.");
    }
    *validFrom = kFirstDate;
    *validTo = kLastDate;
    return S_OK;
}

// INetworkEvaluators

HRESULT NetworkDataset::GetEvaluator(INetworkAttribute* attribute,
                                     LONG elementType,
                                     INetworkSource* source,
                                     LONG direction,
                                     INetworkEvaluator** evaluator) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkEvaluators.GetEvaluator">(); FAILED(hr)) {
        return hr;
    }
    // The source is left out of this test because null is a valid argument, which asks for the
    // evaluator without regard to a source.
    if (!attribute || !evaluator) {
        return NullPointer<INetworkEvaluators>();
    }
    *evaluator = nullptr;
    const NetworkModel& model = *state_->model;
    LONG id = 0;
    // The attribute may be any implementation of the interface, so only its id is used and turned
    // into a position in the same way as in get_AttributeByID.
    HRESULT hr = attribute->get_ID(&id);
    if (FAILED(hr)) {
        return hr;
    }
    const int64_t index = int64_t{id} - model.AttributeIdBase();
    if (index < 0 || index >= model.AttributeCount()) {
        return Fail<INetworkEvaluators>(E_INVALIDARG, u"Unknown attribute.");
    }
    if (elementType < ElementTypeCode::kJunction || elementType > ElementTypeCode::kTurn) {
        return Fail<INetworkEvaluators>(E_INVALIDARG, u"Unknown element type.");
    }
    if (direction < EdgeDirection::kNone || direction > EdgeDirection::kAgainst) {
        return Fail<INetworkEvaluators>(E_INVALIDARG, u"Unknown direction.");
    }
    // Stays 0 when no source is given, and is passed on as that to ResolveEvaluator.
    LONG sourceId = 0;
    if (source) {
        hr = source->get_ID(&sourceId);
        if (FAILED(hr)) {
            return hr;
        }
        if (SourceIndexOfId(sourceId) < 0) {
            return Fail<INetworkEvaluators>(E_INVALIDARG, u"Unknown source.");
        }
    }
    const auto attributeIndex = static_cast<int32_t>(index);
    const NetworkAttribute& declared = model.Attribute(attributeIndex);
    const auto type = static_cast<ElementType>(elementType);
    LONG kind = EvaluatorKindCode::kStoredValues;
    double constant = 0.0;
    hr = Guarded(INetworkEvaluators::kIid, [&] {
        if (type == ElementType::Turn && !source) {
            // The network-wide turn evaluator is the default one, which values the implicit turns.
            if (declared.defaultTurn && declared.defaultTurn->kind == DefaultTurnRule::Kind::ByAngle) {
                // Only a rule by angle is reported as the default turn evaluator. A rule of
                // another kind is reported as its constant, and an attribute without a default
                // rule as the constant 0.
                kind = EvaluatorKindCode::kDefaultTurn;
            } else {
                kind = EvaluatorKindCode::kConstant;
                constant = declared.defaultTurn ? declared.defaultTurn->constant : 0.0;
            }
            // Returns before the profile test below, so the network-wide turn evaluator is never
            // reported as a profile.
            return S_OK;
        }
        const EvaluatorAssignment resolved =
            model.ResolveEvaluator(attributeIndex, type, sourceId, static_cast<Direction>(direction));
        // Only the constant kind brings a value along; for the others constant remains 0. Kinds
        // without a case of their own are reported as stored values.
        switch (resolved.kind) {
            case EvaluatorKind::Constant:
                kind = EvaluatorKindCode::kConstant;
                constant = resolved.constant;
                break;
            case EvaluatorKind::Threshold:
                kind = EvaluatorKindCode::kParameterThreshold;
                break;
            case EvaluatorKind::Field:
            default:
                kind = EvaluatorKindCode::kStoredValues;
                break;
        }
        // A time profile over the element type makes the values vary with the time of day.
        for (const TimeProfile& profile : declared.profiles) {
            if (profile.elementType == type) {
                kind = EvaluatorKindCode::kProfile;
            }
        }
        return S_OK;
    });
    if (FAILED(hr)) {
        return hr;
    }
    // The constant is handed over for every kind in the attribute's own type, so an evaluator of
    // stored values for a Boolean attribute receives false.
    ComPtr<EvaluatorObject> made = EvaluatorObject::Create(kind, ConstantOf(declared, constant));
    if (!made) {
        return RaiseOutOfMemory(INetworkEvaluators::kIid);
    }
    *evaluator = made.Detach();
    return S_OK;
}

}  // namespace host
