// TQSolverOutput: the traversal result, its classes and fields, and the writing of its rows.

#include <algorithm>

#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/text/message.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/TQSolverOutput.h"

namespace meridane {

namespace {

// Names the solver and readers of the result must agree on. The first two are class names that
// SetUpClasses looks up or adds, the two prefixes build field names, and the last three are keys
// that SetTraversalResultProperties writes into the result's property set.
constexpr const OLECHAR* kImplicitTurns = u"ImplicitTurns";
constexpr const OLECHAR* kMidspanJunctions = u"MidspanJunctions";
// This prefix serves both cost attributes and soft restrictions, while the cumulative prefix
// serves cost attributes only. AppendOutputFields and FindFieldIndexes must use the same prefixes,
// or the indexes of the fields just added would not be found.
constexpr const OLECHAR* kAttrPrefix = u"Attr_";
constexpr const OLECHAR* kCumulPrefix = u"Cumul_";
constexpr const OLECHAR* kHasGaps = u"HasGapsInEdgeCumulativeImpedances";
constexpr const OLECHAR* kTraversedSoftRestrictions = u"TraversedSoftRestrictionAttributes";
constexpr const OLECHAR* kForwardOrder = u"FeaturesPopulatedInForwardTraversalOrder";

// Shared answer for a call made out of order, when a member it needs has not been set up yet. It
// raises the solver's unexpected error as well as returning a failure code.
HRESULT NotReady() noexcept {
    return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
}

// prefix + name as a BSTR; false when out of memory.
bool Prefixed(std::u16string_view prefix, std::u16string_view name, HxCore::BString& text) noexcept {
    HxCore::String joined;
    return joined.Assign(prefix) && joined.Append(name) && SUCCEEDED(text.Assign(joined.View()));
}

// Writes a value into the row's field; a class without the field (index -1) takes nothing.
HRESULT PutValue(IRowBuffer* row, LONG index, const HxCore::Variant& value) noexcept {
    // Because a negative index succeeds without a write, SetRowValues needs no separate check for
    // classes that lack some output field.
    return index < 0 ? S_OK : row->put_Value(index, value);
}

}  // namespace

// ---- Traversal result and its classes

HRESULT TQSolverOutput::CreateTraversalResult(int16_t useScratch) noexcept {
    // Prepares an empty result in one of two ways, creating one when the context has none and
    // emptying the context's own otherwise. createdHere_ records which way was taken, and the
    // later class and field steps branch on it. AddTraversalAttributeFields has to follow, since
    // the reset at the end drops the element classes and field indexes.
    if (!context_ || !dataset_) {
        return NotReady();
    }
    ComPtr<ISolveContextEdit> edit;
    HRESULT hr = context_.As(&edit);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ITraversalResult> result;
    if (FAILED(hr = context_->get_TraversalResult(result.GetAddressOf()))) {
        return hr;
    }
    if (!result) {
        if (FAILED(hr = CreateRunningInstance(CLSID_TraversalResult, &result)) ||
            FAILED(hr = result.As(&rowBuilder_))) {
            return hr;
        }
        traversalResult_ = result;
        // This must be set before SetUpClasses runs, which adds the source classes when it is set
        // and looks them up when it is not.
        createdHere_ = 1;
        HxCore::BString name;
        if (FAILED(hr = context_->get_Name(&name))) {
            return hr;
        }
        // The registry setting can only turn scratch storage off. With useScratch at 1 and a
        // nonzero setting the result is initialized with VARIANT_FALSE; with useScratch at 0 the
        // setting is not even read.
        if (useScratch != 0 && GetRegInt(kSettingsKey, kAlwaysUseMemory, 0) != 0) {
            useScratch = 0;
        }
        ComPtr<ITraversalStorage> storage;
        if (FAILED(hr = CreateRunningInstance(CLSID_TraversalStorage, &storage)) ||
            FAILED(hr = storage->putref_Context(context_.Get())) ||
            FAILED(hr = result->Initialize(name, storage.Get(),
                                           useScratch != 0 ? VARIANT_TRUE : VARIANT_FALSE)) ||
            FAILED(hr = edit->putref_TraversalResult(result.Get())) ||
            FAILED(hr = SetUpClasses(dataset_.Get()))) {
            return hr;
        }
    } else {
        if (FAILED(hr = result.As(&rowBuilder_))) {
            return hr;
        }
        traversalResult_ = result;
        createdHere_ = 0;
        // Finish is the counterpart of the Start in OpenTraversalRowCursors, so row building is
        // ended on the kept result before its contents are cleared. The classes are then looked up
        // rather than added.
        if (FAILED(hr = rowBuilder_->Finish()) || FAILED(hr = result->Clear()) ||
            FAILED(hr = SetUpClasses(dataset_.Get()))) {
            return hr;
        }
    }
    // The state stays false while rows are being written, and CompleteTraversalResult sets it to
    // true at the end.
    if (FAILED(hr = result->put_State(VARIANT_FALSE))) {
        return hr;
    }
    // Only now are the counters, flags, cursors and field indexes of an earlier solve dropped. The
    // notification comes last, so that listeners see a result whose classes exist.
    ResetForNewResult();
    return edit->NotifyTraversalResultChanged();
}

// Makes sourceClassIds_ a table indexed directly by source ID, with -1 for IDs that have no class.
// Source IDs may have holes, so the size follows the largest ID and not the count: IDs 1, 2 and 7
// give 8 slots, 0 to 7. SetUpClasses fills the slots afterwards.
HRESULT TQSolverOutput::SizeSourceClassIds(INetworkDataset* dataset) noexcept {
    LONG count = 0;
    HRESULT hr = dataset->get_SourceCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    // Starting at -1 makes the size come out as 0 for a dataset without sources.
    LONG largest = -1;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkSource> source;
        LONG id = -1;
        if (FAILED(hr = dataset->get_Source(i, source.GetAddressOf())) || FAILED(hr = source->get_ID(&id))) {
            return hr;
        }
        largest = std::max(largest, id);
    }
    if (!Fill(&sourceClassIds_, largest + 1, LONG{-1})) {
        return OutOfMemory();
    }
    return S_OK;
}

// Builds a class object, sets its properties and hands it to the result, which gives back the ID
// in classId. The properties are set before the class is added, and a null reference simply leaves
// the spatial reference unset. traversalResult_ must already exist.
HRESULT TQSolverOutput::AddClass(std::u16string_view name,
                                 LONG elementType,
                                 bool isElementClass,
                                 ISpatialReference* reference,
                                 LONG* classId) noexcept {
    ComPtr<ITraversalClass> traversalClass;
    HxCore::BString text(name);
    if (text.IsNull()) {
        return OutOfMemory();
    }
    HRESULT hr = CreateRunningInstance(CLSID_TraversalClass, &traversalClass);
    if (FAILED(hr) || FAILED(hr = traversalClass->put_Name(text)) ||
        FAILED(hr = traversalClass->put_ElementType(elementType)) ||
        FAILED(hr = traversalClass->put_IsElementClass(isElementClass ? VARIANT_TRUE : VARIANT_FALSE))) {
        return hr;
    }
    if (reference && FAILED(hr = traversalClass->putref_SpatialReference(reference))) {
        return hr;
    }
    return traversalResult_->AddClass(traversalClass.Get(), classId);
}

// Tells three outcomes apart: a failure code, S_FALSE with classId at -1 when the result has no
// such class, and success with the ID. Callers that only test FAILED would take a missing class
// for a found one, so they must look at S_FALSE too.
HRESULT TQSolverOutput::FindClass(std::u16string_view name, LONG* classId) noexcept {
    *classId = -1;
    HxCore::BString text(name);
    if (text.IsNull()) {
        return OutOfMemory();
    }
    ComPtr<ITraversalClass> traversalClass;
    HRESULT hr = traversalResult_->ClassByName(text, traversalClass.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!traversalClass) {
        return S_FALSE;
    }
    return traversalClass->get_ClassID(classId);
}

// Gives each network source its class in the result and records the class ID under the source ID,
// then sees to the implicit turn and midspan junction classes. It relies on createdHere_ and
// traversalResult_ being set already.
HRESULT TQSolverOutput::SetUpClasses(INetworkDataset* dataset) noexcept {
    HRESULT hr = SizeSourceClassIds(dataset);
    LONG count = 0;
    if (FAILED(hr) || FAILED(hr = dataset->get_SourceCount(&count))) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkSource> source;
        LONG id = -1;
        LONG elementType = 0;
        HxCore::BString name;
        if (FAILED(hr = dataset->get_Source(i, source.GetAddressOf())) || FAILED(hr = source->get_ID(&id)) ||
            FAILED(hr = source->get_Name(&name)) || FAILED(hr = source->get_ElementType(&elementType))) {
            return hr;
        }
        HxCore::BString className;
        // The class name is the source name behind a fixed prefix. The same name is used for
        // adding and for looking up, which is how a kept result's classes are matched to the
        // sources again.
        if (!Prefixed(host::kTraversalSourcePrefix, name.View(), className)) {
            return OutOfMemory();
        }
        LONG classId = -1;
        if (createdHere_) {
            // A new result's source class takes the spatial reference of the source's features.
            ComPtr<IFeatureClass> featureClass;
            ComPtr<ISpatialReference> reference;
            // A source without a feature class is allowed: reference then stays null and the class
            // is added without a spatial reference.
            if (FAILED(hr = dataset->get_FeatureClassByName(name, featureClass.GetAddressOf())) ||
                (featureClass && FAILED(hr = featureClass->get_SpatialReference(reference.GetAddressOf()))) ||
                FAILED(hr = AddClass(className.View(), elementType, true, reference.Get(), &classId))) {
                return hr;
            }
        } else {
            if (FAILED(hr = FindClass(className.View(), &classId))) {
                return hr;
            }
            // A kept result must have a class for every source. One that is missing ends the setup
            // with a message naming the class, unlike the two special classes below, which are
            // added when absent.
            if (hr == S_FALSE) {
                // Building the message uses std::u16string, whose allocation can throw, and this
                // method is noexcept. The work therefore runs inside GuardComCall, which yields an
                // HRESULT.
                return GuardComCall(&IID_ITQSolver, [&] {
                    const std::u16string text = platform::text::FormatMessageText(
                        LoadMessageText(kMsgSourceMissingFromTraversalResult), className.View());
                    return RaiseSolverError(E_UNEXPECTED, text, &IID_ITQSolver);
                });
            }
        }
        // The table has no slot for a negative ID, so such a source's class exists in the result
        // but is not recorded here.
        if (id >= 0 && id < sourceClassIds_.count()) {
            sourceClassIds_[id] = classId;
        }
    }
    // A result kept from an earlier solve may lack the class of implicit turns, whose rows would then have
    // no class: it is made again, as on a new result.
    hr = createdHere_ ? S_FALSE : FindClass(kImplicitTurns, &implicitTurnsClassId_);
    // S_FALSE means the class has to be added, both for a new result, where it is set without a
    // search, and for a kept one where the search found nothing. Element type 3 is the one under
    // which AddTraversalAttributeFields asks for the turn class.
    if (FAILED(hr) ||
        (hr == S_FALSE && FAILED(hr = AddClass(kImplicitTurns, 3, true, nullptr, &implicitTurnsClassId_)))) {
        return hr;
    }
    // Midspan junctions are the split points that WriteEdgeIntervals puts inside an edge. Their
    // class is made without a location table and so without a spatial reference of its own.
    return CreateTraversalResultClass(kMidspanJunctions, nullptr, &midspanClassId_);
}

// Returns the ID of a junction class that is not a network element class, adding it if needed. On
// a kept result a class of that name is reused, so repeated solves do not add it twice.
// CreateTraversalResult must have set traversalResult_ first.
HRESULT TQSolverOutput::CreateTraversalResultClass(std::u16string_view name,
                                                   ITable* locationClass,
                                                   LONG* classId) noexcept {
    if (!classId) {
        return E_POINTER;
    }
    if (!traversalResult_) {
        return NotReady();
    }
    HRESULT hr = S_OK;
    if (!createdHere_) {
        // S_OK means the class was found and its ID is already in classId. S_FALSE falls through
        // to the code that adds it.
        if (FAILED(hr = FindClass(name, classId)) || hr == S_OK) {
            return hr;
        }
    }
    ComPtr<ISpatialReference> reference;
    if (locationClass && FAILED(hr = locationClass->get_SpatialReference(reference.GetAddressOf()))) {
        return hr;
    }
    // Element type 1 is the junction type, and false marks the class as one that does not stand
    // for a network source's elements.
    return AddClass(name, 1, false, reference.Get(), classId);
}

// Extends the caller's collection in place, after the fields it already holds. Two attributes A
// and B and one soft restriction R add five fields: Attr_A, Cumul_A, Attr_B, Cumul_B and Attr_R.
// Passing the same collection through here twice would append the fields twice.
HRESULT TQSolverOutput::AppendOutputFields(IFields* ownFields) noexcept {
    const auto append = [&](std::u16string_view prefix, std::u16string_view name, LONG type) noexcept {
        HxCore::BString fieldName;
        if (!Prefixed(prefix, name, fieldName)) {
            return OutOfMemory();
        }
        ComPtr<IField> field;
        HRESULT hr = CreateRunningInstance(CLSID_Field, &field);
        if (FAILED(hr) || FAILED(hr = field->put_Name(fieldName)) || FAILED(hr = field->put_Type(type))) {
            return hr;
        }
        return ownFields->AddField(field.Get());
    };
    for (int32_t i = 0; i < attributeCount_; ++i) {
        HRESULT hr = append(kAttrPrefix, attributeNames_[i], host::FieldType::kDouble);
        if (FAILED(hr) || FAILED(hr = append(kCumulPrefix, attributeNames_[i], host::FieldType::kDouble))) {
            return hr;
        }
    }
    // A soft restriction gets one integer field for whether the element has it, and no cumulative
    // field, because flags are not summed along the path.
    for (int32_t i = 0; i < softRestrictionCount_; ++i) {
        if (const HRESULT hr = append(kAttrPrefix, softRestrictionNames_[i], host::FieldType::kInteger);
            FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Brings a class from an earlier solve to the current field set: fields that are not required are
// deleted, then the caller's own and output fields are added. Required fields stay, since the
// class itself depends on them.
HRESULT TQSolverOutput::ReplaceClassFields(IFeatureClass* featureClass, IFields* ownFields) noexcept {
    ComPtr<IFields> fields;
    ComPtr<IClone> original;
    ComPtr<IClone> clone;
    ComPtr<IFields> copy;
    HRESULT hr = featureClass->get_Fields(fields.GetAddressOf());
    // The loop below walks a clone of the field collection. Were it to walk the class's own
    // collection, a deletion could shift the fields under the running index and make the loop skip
    // some.
    if (FAILED(hr) || FAILED(hr = fields.As(&original)) ||
        FAILED(hr = original->Clone(clone.GetAddressOf())) || FAILED(hr = clone.As(&copy))) {
        return hr;
    }
    LONG count = 0;
    if (FAILED(hr = copy->get_FieldCount(&count))) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        VARIANT_BOOL required = VARIANT_FALSE;
        if (FAILED(hr = copy->get_Field(i, field.GetAddressOf())) ||
            FAILED(hr = field->get_Required(&required))) {
            return hr;
        }
        if (required == VARIANT_FALSE && FAILED(hr = featureClass->DeleteField(field.Get()))) {
            return hr;
        }
    }
    if (FAILED(hr = ownFields->get_FieldCount(&count))) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        if (FAILED(hr = ownFields->get_Field(i, field.GetAddressOf())) ||
            FAILED(hr = featureClass->AddField(field.Get()))) {
            return hr;
        }
    }
    return S_OK;
}

// Looks up where each output field ended up in the junction, edge and turn classes, so that row
// writing can work by index instead of by name. It must run after the last field has been added or
// deleted, because either can move the positions.
HRESULT TQSolverOutput::FindFieldIndexes() noexcept {
    struct Target {
        IFeatureClass* featureClass;
        HeapArray<LONG>* attr;
        HeapArray<LONG>* cumul;
        HeapArray<LONG>* soft;
    };

    // One table row for each kind keeps the three sets of index arrays in step. The class pointers
    // are borrowed from the members, which outlive this call.
    const Target targets[] = {
        {junctionClass_.Get(), &junctionAttrFields_, &junctionCumulFields_, &junctionSoftFields_},
        {edgeClass_.Get(), &edgeAttrFields_, &edgeCumulFields_, &edgeSoftFields_},
        {turnClass_.Get(), &turnAttrFields_, &turnCumulFields_, &turnSoftFields_},
    };

    const auto find = [](IFeatureClass* featureClass, std::u16string_view prefix, std::u16string_view name,
                         LONG* index) noexcept {
        HxCore::BString fieldName;
        if (!Prefixed(prefix, name, fieldName)) {
            return OutOfMemory();
        }
        return featureClass->FindField(fieldName, index);
    };
    for (const Target& target : targets) {
        // The arrays are filled with -1 before the search, the index PutValue treats as no field.
        // Their lengths match attributeCount_ and softRestrictionCount_, so a later change of
        // either count calls for a new run of this method.
        if (!Fill(target.attr, attributeCount_, LONG{-1}) || !Fill(target.cumul, attributeCount_, LONG{-1}) ||
            !Fill(target.soft, softRestrictionCount_, LONG{-1})) {
            return OutOfMemory();
        }
        for (int32_t i = 0; i < attributeCount_; ++i) {
            HRESULT hr = find(target.featureClass, kAttrPrefix, attributeNames_[i], &(*target.attr)[i]);
            if (FAILED(hr) || FAILED(hr = find(target.featureClass, kCumulPrefix, attributeNames_[i],
                                               &(*target.cumul)[i]))) {
                return hr;
            }
        }
        for (int32_t i = 0; i < softRestrictionCount_; ++i) {
            if (const HRESULT hr =
                    find(target.featureClass, kAttrPrefix, softRestrictionNames_[i], &(*target.soft)[i]);
                FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

// Gives the result its output fields and caches the element classes and field indexes. It belongs
// between CreateTraversalResult, which clears those caches, and OpenTraversalRowCursors, which
// refuses to run without the classes.
HRESULT TQSolverOutput::AddTraversalAttributeFields(IFields* ownFields) noexcept {
    if (!ownFields) {
        return E_POINTER;
    }
    if (!traversalResult_) {
        return NotReady();
    }
    HRESULT hr = AppendOutputFields(ownFields);
    if (FAILED(hr)) {
        return hr;
    }
    // A new result receives the fields here, before its element classes are fetched, with the same
    // set for junctions, edges and turns. A kept result skips this and has its classes changed one
    // by one below.
    if (createdHere_ && FAILED(hr = traversalResult_->SetExtraFields(ownFields, ownFields, ownFields))) {
        return hr;
    }
    if (FAILED(hr = traversalResult_->get_ElementClass(1, junctionClass_.ReleaseAndGetAddressOf())) ||
        FAILED(hr = traversalResult_->get_ElementClass(2, edgeClass_.ReleaseAndGetAddressOf())) ||
        FAILED(hr = traversalResult_->get_ElementClass(3, turnClass_.ReleaseAndGetAddressOf()))) {
        return hr;
    }
    // All three kinds are required, because FindFieldIndexes and the cursors use each class
    // without a further null check.
    if (!junctionClass_ || !edgeClass_ || !turnClass_) {
        return NotReady();
    }
    if (!createdHere_) {
        for (IFeatureClass* featureClass : {junctionClass_.Get(), edgeClass_.Get(), turnClass_.Get()}) {
            if (FAILED(hr = ReplaceClassFields(featureClass, ownFields))) {
                return hr;
            }
        }
    }
    return FindFieldIndexes();
}

// Describes the classes a solve would produce without needing a traversal result: only field
// collections are built, and no member is changed. The caller's collection still grows by the
// output fields, as in AddTraversalAttributeFields.
HRESULT TQSolverOutput::GetTraversalResultClasses(IFields* ownFields,
                                                  IFields** junctionClasses,
                                                  IFields** edgeClasses,
                                                  IFields** turnClasses) noexcept {
    if (!ownFields || !junctionClasses || !edgeClasses || !turnClasses) {
        return E_POINTER;
    }
    HRESULT hr = AppendOutputFields(ownFields);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ITraversalClassBuilder> builder;
    if (FAILED(CreateRunningInstance(CLSID_TraversalClassBuilder, &builder))) {
        return OutOfMemory();
    }
    // Build also returns a property set, which nobody here needs; it is released when the method
    // ends.
    ComPtr<IPropertySet> discarded;
    return builder->Build(context_.Get(), 0, ownFields, ownFields, ownFields, junctionClasses, edgeClasses,
                          turnClasses, discarded.GetAddressOf());
}

// Runs GetTraversalResultClasses with a fresh collection that holds just the route ID field. The
// three outputs are written only when everything succeeded, so on failure the caller's pointers
// keep their old values. On success the caller owns the references. The output pointers must be
// valid.
HRESULT TQSolverOutput::GetRouteTraversalResultClasses(IUnknown** junctionClasses,
                                                       IUnknown** edgeClasses,
                                                       IUnknown** turnClasses) noexcept {
    ComPtr<IFields> own;
    HRESULT hr = CreateRouteIdFields(own.GetAddressOf());
    ComPtr<IFields> classes[3];
    if (SUCCEEDED(hr)) {
        hr = GetTraversalResultClasses(own.Get(), classes[0].GetAddressOf(), classes[1].GetAddressOf(),
                                       classes[2].GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        *junctionClasses = classes[0].Detach();
        *edgeClasses = classes[1].Detach();
        *turnClasses = classes[2].Detach();
    }
    return hr;
}

// Makes a new collection with a single integer field named by kRouteIdField. Each step runs only
// if the ones before it succeeded, so the first failure code is the one returned, with *fields
// left null.
HRESULT TQSolverOutput::CreateRouteIdFields(IFields** fields) noexcept {
    if (!fields) {
        return E_POINTER;
    }
    *fields = nullptr;
    ComPtr<IField> field;
    HRESULT hr = CreateRunningInstance(CLSID_Field, &field);
    const HxCore::BString name(kRouteIdField);
    if (SUCCEEDED(hr) && name.IsNull()) {
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        hr = field->put_Name(name);
    }
    if (SUCCEEDED(hr)) {
        hr = field->put_Type(host::FieldType::kInteger);
    }
    ComPtr<IFields> collection;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_Fields, &collection);
    }
    if (SUCCEEDED(hr)) {
        hr = collection->AddField(field.Get());
    }
    if (FAILED(hr)) {
        return hr;
    }
    // QueryInterface takes a reference for the caller, which outlives the one the local pointer
    // releases on return.
    return collection->QueryInterface(IFields::kIid, reinterpret_cast<void**>(fields));
}

// Detaches the result from the context first and drops this object's own references only if that
// worked; after a failure the members are unchanged. Once it has succeeded,
// CompleteTraversalResult and CloseTraversalResult find no result and return S_OK.
HRESULT TQSolverOutput::ReleaseTraversalResult() noexcept {
    if (!context_) {
        return NotReady();
    }
    ComPtr<ISolveContextEdit> edit;
    HRESULT hr = context_.As(&edit);
    if (FAILED(hr) || FAILED(hr = edit->putref_TraversalResult(nullptr))) {
        return hr;
    }
    // Cursors and row buffers belong to the result's classes, so they are let go before the
    // result.
    ReleaseCursors();
    traversalResult_.Reset();
    rowBuilder_.Reset();
    edgeRowCount_ = 0;
    return S_OK;
}

// Marks the result as complete, undoing the false state set by CreateTraversalResult. Having no
// result is not an error, so this can be called after a solve that produced none.
HRESULT TQSolverOutput::CompleteTraversalResult() noexcept {
    if (!traversalResult_) {
        return S_OK;
    }
    return traversalResult_->put_State(VARIANT_TRUE);
}

// Drops the cursors and the row buffers together. CheckCursorsOpen fails from then on, until
// OpenTraversalRowCursors is called again.
void TQSolverOutput::ReleaseCursors() noexcept {
    junctionCursor_.Reset();
    edgeCursor_.Reset();
    turnCursor_.Reset();
    junctionRow_.Reset();
    edgeRow_.Reset();
    turnRow_.Reset();
}

// Clears what was gathered for one result. The soft restriction flags are zeroed but keep their
// length, whereas the index arrays are released; until FindFieldIndexes fills them again,
// SetRowValues finds them too short and writes to no output field.
void TQSolverOutput::ResetForNewResult() noexcept {
    gapFlag_ = 0;
    edgeRowCount_ = 0;
    std::fill(softRestrictionTraversed_.begin(), softRestrictionTraversed_.end(), uint8_t{0});
    junctionClass_.Reset();
    edgeClass_.Reset();
    turnClass_.Reset();
    for (HeapArray<LONG>* indexes :
         {&junctionAttrFields_, &junctionCumulFields_, &edgeAttrFields_, &edgeCumulFields_, &turnAttrFields_,
          &turnCumulFields_, &junctionSoftFields_, &edgeSoftFields_, &turnSoftFields_}) {
        indexes->release();
    }
    ReleaseCursors();
}

// ---- Traversal row writing

HRESULT TQSolverOutput::OpenTraversalRowCursors() noexcept {
    // Needs the classes cached by AddTraversalAttributeFields. There is one buffer and one insert
    // cursor for each kind of row, and each buffer is reused for all rows of its kind, so a row's
    // values must be set anew before each insertion.
    if (!rowBuilder_ || !junctionClass_ || !edgeClass_ || !turnClass_) {
        return NotReady();
    }
    HRESULT hr = rowBuilder_->Start();
    if (FAILED(hr) || FAILED(hr = junctionClass_->CreateRowBuffer(junctionRow_.ReleaseAndGetAddressOf())) ||
        FAILED(hr = edgeClass_->CreateRowBuffer(edgeRow_.ReleaseAndGetAddressOf())) ||
        FAILED(hr = turnClass_->CreateRowBuffer(turnRow_.ReleaseAndGetAddressOf())) ||
        FAILED(hr = junctionClass_->Insert(VARIANT_FALSE, junctionCursor_.ReleaseAndGetAddressOf())) ||
        FAILED(hr = edgeClass_->Insert(VARIANT_FALSE, edgeCursor_.ReleaseAndGetAddressOf())) ||
        FAILED(hr = turnClass_->Insert(VARIANT_FALSE, turnCursor_.ReleaseAndGetAddressOf()))) {
        return hr;
    }
    return S_OK;
}

HRESULT TQSolverOutput::CheckCursorsOpen() const noexcept {
    // Tests all six pointers, because OpenTraversalRowCursors can fail halfway and leave some of
    // them set. The Append methods call this before they touch any buffer.
    if (!junctionCursor_ || !edgeCursor_ || !turnCursor_ || !junctionRow_ || !edgeRow_ || !turnRow_) {
        return NotReady();
    }
    return S_OK;
}

// Adds the element's own values to the running totals and writes both into the row. With a value
// of 2.5 and a total of 10.0, the row gets 2.5 and 12.5, and 12.5 carries over to the next row.
// The order of the calls therefore fixes the totals, whatever the order of insertion. The spans
// must cover attributeCount_ and softRestrictionCount_ entries.
HRESULT TQSolverOutput::SetRowValues(LONG rowKind,
                                     IRowBuffer* row,
                                     std::span<const double> values,
                                     std::span<const uint8_t> flags,
                                     std::span<double> cumulative) noexcept {
    // Any kind other than junction or edge is treated as a turn, here and in InsertRow.
    const HeapArray<LONG>& attr = rowKind == kJunctionRow ? junctionAttrFields_
                                  : rowKind == kEdgeRow   ? edgeAttrFields_
                                                          : turnAttrFields_;
    const HeapArray<LONG>& cumul = rowKind == kJunctionRow ? junctionCumulFields_
                                   : rowKind == kEdgeRow   ? edgeCumulFields_
                                                           : turnCumulFields_;
    const HeapArray<LONG>& soft = rowKind == kJunctionRow ? junctionSoftFields_
                                  : rowKind == kEdgeRow   ? edgeSoftFields_
                                                          : turnSoftFields_;
    // The totals advance for every attribute, including those whose field is missing, so later
    // rows stay correct.
    for (int32_t i = 0; i < attributeCount_; ++i) {
        cumulative[static_cast<size_t>(i)] += values[static_cast<size_t>(i)];
    }
    for (int32_t i = 0; i < attributeCount_; ++i) {
        const LONG attrField = i < attr.count() ? attr[i] : -1;
        const LONG cumulField = i < cumul.count() ? cumul[i] : -1;
        HRESULT hr = PutValue(row, attrField, HxCore::Variant(values[static_cast<size_t>(i)]));
        if (FAILED(hr) ||
            FAILED(hr = PutValue(row, cumulField, HxCore::Variant(cumulative[static_cast<size_t>(i)])))) {
            return hr;
        }
    }
    for (int32_t i = 0; i < softRestrictionCount_; ++i) {
        const LONG field = i < soft.count() ? soft[i] : -1;
        // Any nonzero flag is stored as 1, so the field holds only 0 or 1.
        if (const HRESULT hr =
                PutValue(row, field, HxCore::Variant(int32_t{flags[static_cast<size_t>(i)] ? 1 : 0}));
            FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Inserts the kind's shared buffer as it stands and returns the new row's ID. The buffer must have
// been filled completely by then, both with values and with the row builder's part.
HRESULT TQSolverOutput::InsertRow(LONG rowKind, LONG* rowId) noexcept {
    ICursor* cursor = rowKind == kJunctionRow ? junctionCursor_.Get()
                      : rowKind == kEdgeRow   ? edgeCursor_.Get()
                                              : turnCursor_.Get();
    IRowBuffer* row = rowKind == kJunctionRow ? junctionRow_.Get()
                      : rowKind == kEdgeRow   ? edgeRow_.Get()
                                              : turnRow_.Get();
    lastRowId_.Clear();
    HRESULT hr = cursor->InsertRow(row, &lastRowId_);
    if (FAILED(hr)) {
        return hr;
    }
    // The cursor may deliver the ID in another variant type. It is converted to a 32-bit integer,
    // since lVal is only meaningful for VT_I4.
    if (lastRowId_.vt != VT_I4 && FAILED(hr = VariantChangeType(&lastRowId_, &lastRowId_, 0, VT_I4))) {
        return hr;
    }
    *rowId = lastRowId_.lVal;
    return S_OK;
}

HRESULT TQSolverOutput::InsertMidspanJunction(std::span<double> cumulative, LONG* rowId) noexcept {
    // A split point: no network junction, no detail but the kind's marker.
    HRESULT hr = junctionDetails_->RemoveAll();
    if (FAILED(hr) || (networkKindFlag_ && FAILED(hr = junctionDetails_->Add(-1)))) {
        return hr;
    }
    // Zero values leave the totals as they are, so the split point's row shows the cost
    // accumulated up to exactly that place. There is no source object or element behind it, hence
    // -1 for both IDs.
    if (FAILED(hr = SetRowValues(kJunctionRow, junctionRow_.Get(), {zeroValues_.data(), zeroValues_.end()},
                                 {zeroFlags_.data(), zeroFlags_.end()}, cumulative)) ||
        FAILED(hr = StampTraversalRow(kJunctionRow, junctionRow_.Get())) ||
        FAILED(hr = rowBuilder_->FillJunction(junctionRow_.Get(), midspanClassId_, -1, -1,
                                              junctionDetails_.Get()))) {
        return hr;
    }
    return InsertRow(kJunctionRow, rowId);
}

// Completes the edge row with its source, its extent and its two junction rows. Low and high refer
// to positions on the edge and not to travel, so backward callers pass the end junction as the low
// one. The IDs come from edge_, which is why callers run ReadEdgeValues for the same edge first.
HRESULT TQSolverOutput::FillEdgeRow(double lowPosition,
                                    LONG lowJunctionRow,
                                    double highPosition,
                                    LONG highJunctionRow) noexcept {
    LONG sourceId = -1;
    LONG sourceOid = -1;
    LONG eid = -1;
    HRESULT hr = edge_->get_SourceID(&sourceId);
    if (FAILED(hr) || FAILED(hr = edge_->get_SourceOID(&sourceOid)) || FAILED(hr = edge_->get_EID(&eid))) {
        return hr;
    }
    double low = 0.0;
    double high = 0.0;
    // A whole edge, exactly 0 to 1, takes the positions stored on the element. Any shorter
    // stretch, such as 0.25 to 0.75, has its two fractions converted into positions on the source
    // feature.
    if (lowPosition == 0.0 && highPosition == 1.0) {
        hr = edge_->get_FromPosition(&low);
        if (SUCCEEDED(hr)) {
            hr = edge_->get_ToPosition(&high);
        }
    } else {
        hr = edge_->SourcePositionAtFraction(lowPosition, &low);
        if (SUCCEEDED(hr)) {
            hr = edge_->SourcePositionAtFraction(highPosition, &high);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    return rowBuilder_->FillEdge(edgeRow_.Get(), SourceClassId(sourceId), sourceOid, eid, low, high,
                                 lowJunctionRow, highJunctionRow, 0);
}

HRESULT TQSolverOutput::WriteEdgeIntervals(const PathEdge& pathEdge,
                                           double* lower,
                                           double* upper,
                                           LONG* startRow,
                                           std::span<double> cumulative,
                                           bool forward) noexcept {
    if (!edgeIntervalFlag_ || !edgeIntervals_) {
        return S_OK;
    }
    const LONG eid = static_cast<LONG>(pathEdge.EdgeEID);
    const LONG direction = static_cast<LONG>(pathEdge.Direction);
    HRESULT hr = edgeIntervalList_->RemoveAll();
    LONG count = 0;
    // Only the first attribute's intervals decide where the edge is split; the values of the other
    // attributes are simply read for the resulting pieces.
    if (FAILED(hr) ||
        FAILED(hr = edgeIntervals_->QueryEdgeIntervals(eid, direction, attributeIds_[0],
                                                       edgeIntervalList_.Get())) ||
        FAILED(hr = edgeIntervalList_->get_Count(&count))) {
        return hr;
    }
    // Without intervals the whole stretch is left to the caller, with lower, upper and startRow
    // untouched.
    if (count == 0) {
        return S_OK;
    }
    // The list is flat, start and end alternating, so an odd count cannot be read as pairs.
    if (count % 2 != 0) {
        return E_INVALIDARG;
    }
    const LONG pairs = count / 2;
    const auto pair = [&](LONG index, double* start, double* end) noexcept {
        HRESULT got = edgeIntervalList_->get_Element(2 * index, start);
        return SUCCEEDED(got) ? edgeIntervalList_->get_Element(2 * index + 1, end) : got;
    };

    // The first interval: the first that ends above lower, or one ending at it that is a point of its own
    // or the last.
    LONG first = -1;
    for (LONG i = 0; i < pairs && first < 0; ++i) {
        double start = 0.0;
        double end = 0.0;
        if (FAILED(hr = pair(i, &start, &end))) {
            return hr;
        }
        // With intervals 0 to 0.5, 0.5 to 0.5 and 0.5 to 1 and lower at 0.5, the first merely ends
        // there and is passed over, while the point interval is taken, so that its cost counts.
        // Being last also qualifies, which covers a lower of 1 at the very end of the edge.
        if (end > *lower || (end == *lower && (start == end || i == pairs - 1))) {
            first = i;
            if (start == end && end == *lower) {
                gapFlag_ = 1;
            }
        }
    }
    // Every interval ends before the stretch begins, so the list does not cover it.
    if (first < 0) {
        return E_INVALIDARG;
    }
    // The last interval: scanning back to the first, the first that starts below upper, or one starting at
    // it that is a point of its own or the first.
    LONG last = -1;
    for (LONG i = pairs - 1; i >= first && last < 0; --i) {
        double start = 0.0;
        double end = 0.0;
        if (FAILED(hr = pair(i, &start, &end))) {
            return hr;
        }
        // Travel enters the first interval at lower, so that counts as its start. This also lets a
        // stretch of zero length, with lower equal to upper, settle on the first interval.
        if (i == first) {
            start = *lower;
        }
        // The mirror image of the test above: with the same three intervals and upper at 0.5, the
        // last one only starts there and is skipped, and the point interval becomes the end of the
        // range.
        if (start < *upper || (start == *upper && (start == end || i == first))) {
            last = i;
            if (start == end && start == *upper) {
                gapFlag_ = 1;
            }
        }
    }
    if (last < 0) {
        return E_INVALIDARG;
    }
    if (last > first) {
        if (FAILED(hr = junctionDetails_->RemoveAll()) ||
            (networkKindFlag_ && FAILED(hr = junctionDetails_->Add(-1)))) {
            return hr;
        }
    }
    // Forward the intervals are written from the first up to the one before the last, backward from the
    // last down to the one after the first; each ends at a split point.
    const LONG steps = last - first;
    // When one interval covers the whole stretch, steps is 0 and nothing is written here.
    for (LONG step = 0; step < steps; ++step) {
        const LONG i = forward ? first + step : last - step;
        double start = 0.0;
        double end = 0.0;
        if (FAILED(hr = pair(i, &start, &end))) {
            return hr;
        }
        // The outer pieces are cut to the travelled stretch, since the first and last intervals
        // usually reach beyond it.
        if (i == first) {
            start = *lower;
        }
        if (i == last) {
            end = *upper;
        }
        ++edgeRowCount_;
        // A piece of zero length can carry cost at a single position, so the totals may jump there
        // without any distance; the flag ends up in the result's properties.
        if (start == end) {
            gapFlag_ = 1;
        }
        LONG splitRow = -1;
        LONG edgeRow = -1;
        // The order matters. The piece's cost enters the totals before the split junction's row is
        // written, so that row shows the total at the split. The junction is inserted before the
        // edge, because the edge row needs its ID. Backward, the split lies at the low end and the
        // row travelled from at the high end.
        if (FAILED(hr = ReadEdgeValues(eid, direction, start, end, cumulative,
                                       {edgeValues_.data(), edgeValues_.end()},
                                       {edgeFlags_.data(), edgeFlags_.end()}, forward)) ||
            FAILED(hr = SetRowValues(kEdgeRow, edgeRow_.Get(), {edgeValues_.data(), edgeValues_.end()},
                                     {edgeFlags_.data(), edgeFlags_.end()}, cumulative)) ||
            FAILED(hr = StampTraversalRow(kEdgeRow, edgeRow_.Get())) ||
            FAILED(hr = InsertMidspanJunction(cumulative, &splitRow)) ||
            FAILED(hr = forward ? FillEdgeRow(start, *startRow, end, splitRow)
                                : FillEdgeRow(start, splitRow, end, *startRow)) ||
            FAILED(hr = InsertRow(kEdgeRow, &edgeRow))) {
            return hr;
        }
        *startRow = splitRow;
        // The written piece is taken off the end where travel began, and the next one starts from
        // the split row just inserted.
        if (forward) {
            *lower = end;
        } else {
            *upper = start;
        }
    }
    // The piece left for the caller has no length either, so its row would also put cost at a
    // point.
    if (*lower == *upper) {
        gapFlag_ = 1;
    }
    return S_OK;
}

// Writes one junction row on its own, with no edge leading to it, and returns its ID, which can
// then serve as the start junction of an edge. The values come from the caller, are added to the
// totals, and the soft restriction fields are written as 0.
HRESULT TQSolverOutput::AppendTraversedJunction(const SearchLocation& location,
                                                LONG classId,
                                                ILongArray* detailList,
                                                std::span<const double> values,
                                                std::span<double> cumulative,
                                                LONG* rowId) noexcept {
    if (!rowId) {
        return E_POINTER;
    }
    HRESULT hr = CheckCursorsOpen();
    if (FAILED(hr)) {
        return hr;
    }
    if (!FitsValues(values) || !FitsValues(cumulative)) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    // Only a location that sits on a junction has a junction element ID; any other is written with
    // -1.
    const LONG eid = IsJunction(location) ? static_cast<LONG>(location.ElementEID) : -1;
    if (FAILED(hr = SetRowValues(kJunctionRow, junctionRow_.Get(), values,
                                 {zeroFlags_.data(), zeroFlags_.end()}, cumulative)) ||
        FAILED(hr = StampTraversalRow(kJunctionRow, junctionRow_.Get())) ||
        FAILED(hr =
                   rowBuilder_->FillJunction(junctionRow_.Get(), classId, location.Index, eid, detailList))) {
        return hr;
    }
    return InsertRow(kJunctionRow, rowId);
}

// Writes one edge of a path with the turn into it and the junction at its end. Costs enter the
// totals in path order: start junction, turn, edge pieces, end junction. Insertion follows another
// order, since rows refer to each other by ID: end junction, edge, then turn. The two last edge
// IDs carry the link from one call to the next, so edges must be passed in sequence.
HRESULT TQSolverOutput::AppendPathEdgeTraversal(const SearchLocation* fromLocation,
                                                LONG endClassId,
                                                ILongArray* detailList,
                                                const SearchLocation* toLocation,
                                                std::span<const double> addedValues,
                                                double fromPosition,
                                                LONG startJunctionRowId,
                                                double toPosition,
                                                LONG* endJunctionRowId,
                                                const PathEdge& pathEdge,
                                                const PathEdge* previousPathEdge,
                                                LONG* lastEdgeRowId,
                                                LONG* lastTurnEdgeRowId,
                                                std::span<double> cumulative,
                                                bool forward,
                                                bool writeEmpty) noexcept {
    // Positions are fractions along the edge, so they may not fall when travelling forward nor
    // rise when travelling backward. Equal positions pass either way.
    if (forward ? fromPosition > toPosition : toPosition > fromPosition) {
        return E_UNEXPECTED;
    }
    if (!endJunctionRowId || !lastEdgeRowId || !lastTurnEdgeRowId) {
        return E_POINTER;
    }
    *endJunctionRowId = -1;
    HRESULT hr = CheckCursorsOpen();
    if (FAILED(hr)) {
        return hr;
    }
    // The added values are checked only when they will be used, that is, when the edge ends at a
    // given location.
    if (!FitsValues(cumulative) || (endClassId != 0 && toLocation && !FitsValues(addedValues))) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    const std::span<double> junctionValues{junctionValues_.data(), junctionValues_.end()};
    const std::span<uint8_t> junctionFlags{junctionFlags_.data(), junctionFlags_.end()};
    const std::span<double> edgeValues{edgeValues_.data(), edgeValues_.end()};
    const std::span<uint8_t> edgeFlags{edgeFlags_.data(), edgeFlags_.end()};
    const std::span<double> turnValues{turnValues_.data(), turnValues_.end()};
    const std::span<uint8_t> turnFlags{turnFlags_.data(), turnFlags_.end()};

    // The start junction's row already exists, so no row is written for it here; its values only
    // go into the totals.
    if (fromLocation && IsJunction(*fromLocation) &&
        FAILED(hr = AddJunctionValues(static_cast<LONG>(fromLocation->ElementEID), cumulative, forward))) {
        return hr;
    }
    // A turn gets a row only when it costs something or passes a soft restriction; it is inserted once the
    // edge row it leads to has its id.
    bool turnRow = false;
    bool turnCosts = false;
    // A turn needs an edge to come from, so the first edge of a path has none, whatever its
    // TurnEID.
    if (pathEdge.TurnEID != 0 && previousPathEdge) {
        if (FAILED(hr = ReadTurnValues(pathEdge, *previousPathEdge, cumulative, turnValues, turnFlags,
                                       forward))) {
            return hr;
        }
        turnCosts = std::any_of(turnValues.begin(), turnValues.end(), [](double v) { return v != 0.0; });
        turnRow =
            turnCosts || std::any_of(turnFlags.begin(), turnFlags.end(), [](uint8_t f) { return f != 0; });
        // The values are set now so that the totals include the turn before the edge is read. The
        // buffer then waits until the end of the method, which works because nothing in between
        // writes a turn row. Skipping the row loses nothing from the totals, as its values are all
        // zero.
        if (turnRow &&
            (FAILED(hr = SetRowValues(kTurnRow, turnRow_.Get(), turnValues, turnFlags, cumulative)) ||
             FAILED(hr = StampTraversalRow(kTurnRow, turnRow_.Get())))) {
            return hr;
        }
    }
    double lower = std::min(fromPosition, toPosition);
    double upper = std::max(fromPosition, toPosition);
    LONG startRow = startJunctionRowId;
    if (FAILED(hr = WriteEdgeIntervals(pathEdge, &lower, &upper, &startRow, cumulative, forward))) {
        return hr;
    }
    // An edge without length is written only on request. Otherwise the call succeeds with
    // *endJunctionRowId still at -1 and the last edge IDs unchanged, and the caller must allow for
    // that.
    if (!writeEmpty && fromPosition == toPosition) {
        return S_OK;
    }
    const LONG eid = static_cast<LONG>(pathEdge.EdgeEID);
    const LONG direction = static_cast<LONG>(pathEdge.Direction);
    ++edgeRowCount_;
    // By now lower and upper bound just the piece that WriteEdgeIntervals left over, or the whole
    // stretch if nothing was split.
    if (FAILED(
            hr = ReadEdgeValues(eid, direction, lower, upper, cumulative, edgeValues, edgeFlags, forward)) ||
        FAILED(hr = SetRowValues(kEdgeRow, edgeRow_.Get(), edgeValues, edgeFlags, cumulative)) ||
        FAILED(hr = StampTraversalRow(kEdgeRow, edgeRow_.Get()))) {
        return hr;
    }

    // The end junction row.
    std::span<const double> endValues{zeroValues_.data(), zeroValues_.end()};
    std::span<const uint8_t> endFlags{zeroFlags_.data(), zeroFlags_.end()};
    LONG endClass = endClassId;
    LONG endOid = -1;
    LONG endEid = -1;
    ILongArray* details = detailList;
    // Class 0 stands for a plain network junction. Its class, object ID and details are then read
    // from the junction element itself, and the caller's detail list is not used.
    if (endClassId == 0) {
        endEid = static_cast<LONG>(pathEdge.EndJunctionEID);
        LONG sourceId = -1;
        if (FAILED(hr = ReadJunctionValues(endEid, cumulative, junctionValues, junctionFlags, forward)) ||
            FAILED(hr = junction_->get_SourceID(&sourceId)) ||
            FAILED(hr = junction_->get_SourceOID(&endOid)) ||
            FAILED(hr = junction_->FillDetailList(junctionDetails_.Get()))) {
            return hr;
        }
        endClass = SourceClassId(sourceId);
        endValues = junctionValues;
        endFlags = junctionFlags;
        details = junctionDetails_.Get();
        // Cost at the junction makes the total jump between this edge and the next, as only the
        // first attribute is asked to show.
        if (attributeCount_ > 0 && junctionValues[0] != 0.0) {
            gapFlag_ = 1;
        }
    } else if (toLocation && IsJunction(*toLocation)) {
        // A location on a junction is identified by its index within its own class. Its row
        // carries the junction's cost and the location's added cost together: 0.5 and 2.0 give
        // 2.5.
        endOid = toLocation->Index;
        endEid = static_cast<LONG>(toLocation->ElementEID);
        if (FAILED(hr = ReadJunctionValues(endEid, cumulative, junctionValues, junctionFlags, forward))) {
            return hr;
        }
        for (int32_t i = 0; i < attributeCount_; ++i) {
            junctionValues[static_cast<size_t>(i)] += addedValues[static_cast<size_t>(i)];
        }
        endValues = junctionValues;
        endFlags = junctionFlags;
    } else if (toLocation) {
        // A location partway along the edge has no junction element, so only the added values
        // count and the element ID stays -1.
        endOid = toLocation->Index;
        endValues = addedValues;
    }
    LONG endRow = -1;
    // The end junction goes in before the edge, whose row needs its ID. The edge's values are
    // already in their own buffer and in the totals, so this does not disturb them.
    if (FAILED(hr = SetRowValues(kJunctionRow, junctionRow_.Get(), endValues, endFlags, cumulative)) ||
        FAILED(hr = StampTraversalRow(kJunctionRow, junctionRow_.Get())) ||
        FAILED(hr = rowBuilder_->FillJunction(junctionRow_.Get(), endClass, endOid, endEid, details)) ||
        FAILED(hr = InsertRow(kJunctionRow, &endRow))) {
        return hr;
    }
    *endJunctionRowId = endRow;

    LONG edgeRow = -1;
    // startRow is the caller's start junction, or the last split junction if the edge was divided.
    if (FAILED(hr = forward ? FillEdgeRow(lower, startRow, upper, endRow)
                            : FillEdgeRow(lower, endRow, upper, startRow)) ||
        FAILED(hr = InsertRow(kEdgeRow, &edgeRow))) {
        return hr;
    }
    if (turnRow) {
        // These defaults suit a turn without a stored element. A negative TurnEID keeps them, a
        // positive one replaces them with the source, object and element IDs held by turn_.
        LONG classId = implicitTurnsClassId_;
        LONG turnOid = -1;
        LONG turnEid = -1;
        LONG fromEdgeRow = *lastEdgeRowId;
        if (pathEdge.TurnEID >= 0) {
            LONG sourceId = -1;
            LONG edgeCount = 0;
            if (FAILED(hr = turn_->get_SourceID(&sourceId)) || FAILED(hr = turn_->get_SourceOID(&turnOid)) ||
                FAILED(hr = turn_->get_EID(&turnEid)) || FAILED(hr = turn_->get_EdgeCount(&edgeCount))) {
                return hr;
            }
            classId = SourceClassId(sourceId);
            // A stored turn starts at the edge that begins it: for a turn of three or more edges the last
            // edge that begins such a turn, for a turn of two the edge just before, which no edge's turn
            // participation marks.
            if (edgeCount > 2) {
                fromEdgeRow = *lastTurnEdgeRowId;
            }
        }
        LONG turnRowId = -1;
        // The turn row lists its edges in the order of the network, so backward travel swaps the
        // edge just written with the earlier one.
        if (FAILED(hr = forward ? rowBuilder_->FillTurn(turnRow_.Get(), classId, turnOid, turnEid,
                                                        fromEdgeRow, edgeRow)
                                : rowBuilder_->FillTurn(turnRow_.Get(), classId, turnOid, turnEid, edgeRow,
                                                        fromEdgeRow)) ||
            FAILED(hr = InsertRow(kTurnRow, &turnRowId))) {
            return hr;
        }
        if (turnCosts) {
            gapFlag_ = 1;
        }
    }
    *lastEdgeRowId = edgeRow;
    // The edge IDs are updated only after the turn row is done, since that row must refer to
    // earlier edges and not to the one just written.
    LONG participation = 0;
    if (FAILED(hr = edge_->get_TurnParticipation(&participation))) {
        return hr;
    }
    // Remembers the edge that begins a turn of three or more edges, for use when that turn is
    // completed some calls later.
    if (participation == host::TurnParticipation::kFirst) {
        *lastTurnEdgeRowId = edgeRow;
    }
    return S_OK;
}

// Handles two locations joined by a single path edge, or both on one junction. No turn can occur,
// so none is read, and there are no edge IDs to carry to a following call.
HRESULT TQSolverOutput::AppendSingleEdgeTraversal(const SearchLocation& from,
                                                  LONG startJunctionRowId,
                                                  const SearchLocation& to,
                                                  LONG endClassId,
                                                  ILongArray* detailList,
                                                  std::span<const double> addedValues,
                                                  LONG* endJunctionRowId,
                                                  const PathEdge& pathEdge,
                                                  std::span<double> cumulative,
                                                  bool forward) noexcept {
    if (!endJunctionRowId) {
        return E_POINTER;
    }
    *endJunctionRowId = -1;
    HRESULT hr = CheckCursorsOpen();
    if (FAILED(hr)) {
        return hr;
    }
    if (!FitsValues(cumulative) || !FitsValues(addedValues)) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    const std::span<double> junctionValues{junctionValues_.data(), junctionValues_.end()};
    const std::span<uint8_t> junctionFlags{junctionFlags_.data(), junctionFlags_.end()};
    const std::span<double> edgeValues{edgeValues_.data(), edgeValues_.end()};
    const std::span<uint8_t> edgeFlags{edgeFlags_.data(), edgeFlags_.end()};
    const std::span<const double> zeroValues{zeroValues_.data(), zeroValues_.end()};
    const std::span<const uint8_t> zeroFlags{zeroFlags_.data(), zeroFlags_.end()};
    LONG endRow = -1;
    LONG edgeRow = -1;

    if (IsJunction(from) && IsJunction(to) && from.ElementEID == to.ElementEID) {
        // A stop on the stop before: a zero-length edge row between two junction rows.
        if (FAILED(hr = AddJunctionValues(static_cast<LONG>(from.ElementEID), cumulative, forward)) ||
            FAILED(hr = SetRowValues(kEdgeRow, edgeRow_.Get(), zeroValues, zeroFlags, cumulative)) ||
            FAILED(hr = StampTraversalRow(kEdgeRow, edgeRow_.Get())) ||
            FAILED(hr = SetRowValues(kJunctionRow, junctionRow_.Get(), addedValues, junctionFlags,
                                     cumulative)) ||
            FAILED(hr = StampTraversalRow(kJunctionRow, junctionRow_.Get())) ||
            FAILED(hr = rowBuilder_->FillJunction(junctionRow_.Get(), endClassId, to.Index,
                                                  static_cast<LONG>(to.ElementEID), detailList)) ||
            FAILED(hr = InsertRow(kJunctionRow, &endRow))) {
            return hr;
        }
        *endJunctionRowId = endRow;
        const LONG lowRow = forward ? startJunctionRowId : endRow;
        const LONG highRow = forward ? endRow : startJunctionRowId;
        // The edge row has no class and no element, and both its positions are 0; it only links
        // the two junction rows, swapped for backward travel.
        if (FAILED(hr = rowBuilder_->FillEdge(edgeRow_.Get(), -1, 0, -1, 0.0, 0.0, lowRow, highRow, 0))) {
            return hr;
        }
        return InsertRow(kEdgeRow, &edgeRow);
    }

    // A location on the edge has its own position there. Otherwise it lies at the end that travel
    // reaches: forward runs from 0 to 1 and backward from 1 to 0.
    const double fromPosition = IsOnEdge(from) ? PositionAlong(from, pathEdge) : (forward ? 0.0 : 1.0);
    const double toPosition = IsOnEdge(to) ? PositionAlong(to, pathEdge) : (forward ? 1.0 : 0.0);
    if (IsJunction(from) &&
        FAILED(hr = AddJunctionValues(static_cast<LONG>(from.ElementEID), cumulative, forward))) {
        return hr;
    }
    double lower = std::min(fromPosition, toPosition);
    double upper = std::max(fromPosition, toPosition);
    LONG startRow = startJunctionRowId;
    // As in AppendPathEdgeTraversal, this may write pieces of the edge and narrow lower and upper
    // to the one that remains.
    if (FAILED(hr = WriteEdgeIntervals(pathEdge, &lower, &upper, &startRow, cumulative, forward))) {
        return hr;
    }
    ++edgeRowCount_;
    if (FAILED(hr = ReadEdgeValues(static_cast<LONG>(pathEdge.EdgeEID), static_cast<LONG>(pathEdge.Direction),
                                   lower, upper, cumulative, edgeValues, edgeFlags, forward)) ||
        FAILED(hr = SetRowValues(kEdgeRow, edgeRow_.Get(), edgeValues, edgeFlags, cumulative)) ||
        FAILED(hr = StampTraversalRow(kEdgeRow, edgeRow_.Get()))) {
        return hr;
    }
    // The added values alone serve an end partway along the edge. If the end lies on a junction,
    // that junction's values and flags are read and the added values are put on top.
    std::span<const double> endValues = addedValues;
    std::span<const uint8_t> endFlags = zeroFlags;
    LONG endEid = -1;
    if (IsJunction(to)) {
        endEid = static_cast<LONG>(to.ElementEID);
        if (FAILED(hr = ReadJunctionValues(endEid, cumulative, junctionValues, junctionFlags, forward))) {
            return hr;
        }
        for (int32_t i = 0; i < attributeCount_; ++i) {
            junctionValues[static_cast<size_t>(i)] += addedValues[static_cast<size_t>(i)];
        }
        endValues = junctionValues;
        endFlags = junctionFlags;
    }
    if (FAILED(hr = SetRowValues(kJunctionRow, junctionRow_.Get(), endValues, endFlags, cumulative)) ||
        FAILED(hr = StampTraversalRow(kJunctionRow, junctionRow_.Get())) ||
        FAILED(hr =
                   rowBuilder_->FillJunction(junctionRow_.Get(), endClassId, to.Index, endEid, detailList)) ||
        FAILED(hr = InsertRow(kJunctionRow, &endRow))) {
        return hr;
    }
    *endJunctionRowId = endRow;
    if (FAILED(hr = forward ? FillEdgeRow(lower, startRow, upper, endRow)
                            : FillEdgeRow(lower, endRow, upper, startRow))) {
        return hr;
    }
    return InsertRow(kEdgeRow, &edgeRow);
}

// Finds the usage value of a restriction by its attribute name. If the dataset has no such
// attribute the call still succeeds with -1, which the caller's test against 1 filters out.
HRESULT TQSolverOutput::RestrictionUsage(std::u16string_view name, double* usage) noexcept {
    *usage = -1.0;
    HxCore::BString text(name);
    // A null string for an empty name is accepted; for any other name it means that memory ran
    // out.
    if (text.IsNull() && !name.empty()) {
        return OutOfMemory();
    }
    ComPtr<INetworkAttribute> attribute;
    HRESULT hr = dataset_->get_AttributeByName(text, attribute.GetAddressOf());
    if (FAILED(hr) || !attribute) {
        return hr;
    }
    HxCore::BString parameter;
    return FindParameterValueByUsage(attribute.Get(), &parameter, usage);
}

// Stores facts about the whole solve in the result's property set. It has to run after the last
// row, because the gap flag is collected while rows are written.
HRESULT TQSolverOutput::SetTraversalResultProperties() noexcept {
    if (!traversalResult_) {
        return S_OK;
    }
    ComPtr<IPropertySet> properties;
    HRESULT hr = traversalResult_->get_Properties(properties.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!properties) {
        return NotReady();
    }
    const auto set = [&](const OLECHAR* name, const VARIANT& value) noexcept {
        const HxCore::BString key(name);
        return key.IsNull() ? OutOfMemory() : properties->SetProperty(key, value);
    };
    if (FAILED(hr = set(kHasGaps, HxCore::Variant(gapFlag_ != 0)))) {
        return hr;
    }
    if (softRestrictionFlag_) {
        HxCore::String names;
        // Lists the soft restrictions that the path passed and whose usage is above 1. A usage of
        // 2.0 is listed; 1.0, 0.5 and the -1 of an unknown one are not.
        for (int32_t i = 0; i < softRestrictionCount_; ++i) {
            double usage = -1.0;
            if (!softRestrictionTraversed_[i]) {
                continue;
            }
            if (FAILED(hr = RestrictionUsage(softRestrictionNames_[i], &usage))) {
                return hr;
            }
            if (usage <= 1.0) {
                continue;
            }
            // Each name is put in quotation marks and separated by a blank, so names that contain
            // blanks can still be told apart.
            if ((!names.IsEmpty() && !names.Append(u" ")) || !names.Append(u"\"") ||
                !names.Append(softRestrictionNames_[i]) || !names.Append(u"\"")) {
                return OutOfMemory();
            }
        }
        // The variant holds a BSTR only if its allocation succeeded, so its type doubles as the
        // memory check. With no names listed the property is still written, as empty text.
        const HxCore::Variant text(names.View());
        if (text.vt != VT_BSTR) {
            return OutOfMemory();
        }
        if (FAILED(hr = set(kTraversedSoftRestrictions, text))) {
            return hr;
        }
    }
    return set(kForwardOrder, HxCore::Variant(forwardOrder_ != 0));
}

// Ends the writing of rows: flush, release the cursors, write the properties, finish the row
// builder. A failed flush returns at once with the cursors still held. The result is not marked as
// complete here; that is left to CompleteTraversalResult.
HRESULT TQSolverOutput::CloseTraversalResult() noexcept {
    if (!traversalResult_) {
        return S_OK;
    }
    HRESULT hr = S_OK;
    for (ICursor* cursor : {junctionCursor_.Get(), edgeCursor_.Get(), turnCursor_.Get()}) {
        // A null cursor is passed over, so this also works when the cursors were never opened.
        // Flushing explicitly gives a chance to report write errors, which releasing a cursor
        // cannot do.
        if (cursor && FAILED(hr = cursor->Flush())) {
            return hr;
        }
    }
    ReleaseCursors();
    if (FAILED(hr = SetTraversalResultProperties())) {
        return hr;
    }
    return rowBuilder_->Finish();
}

}  // namespace meridane
