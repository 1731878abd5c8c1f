// The base part of every solver's persistence: the stream rows, the XML elements and the JSON keys of the
// settings TQSolver holds.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>

#include "host/interfaces/host_guids.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/json/olm.h"
#include "platform/xml/xmlns.h"

#include "com/ConstantBstr.h"
#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/TQAttributeParameterValue.h"
#include "solver/TQSolver.h"
#include "solver/enumeration_names.h"

namespace meridane {

namespace {

// Reads and writes the settings of TQSolver in three forms: a binary stream, XML elements and JSON
// keys. The stream carries no names, so LoadSolverSettings and SaveSolverSettings must handle the
// same fields in the same order and widths, and their level argument decides how many trailing
// blocks take part. XML and JSON find a setting by its key, so a document may leave settings out.
// XML reading resets the settings itself, while JSON reading starts from the values already held.
// In all three forms the first failing HRESULT ends the work, and settings read before it stay
// changed.
static_assert(std::endian::native == std::endian::little);

// Raised when a per-level list in the stream disagrees with the level count or when its levels do
// not run 1, 2, 3 and so on.
constexpr HRESULT kHierarchySettingsError = static_cast<HRESULT>(0x80045037);

// The value of the closing pair of each per-level list in the stream.
constexpr int32_t kClosingMaxValue = 0x7FFFFFFF;
constexpr int32_t kClosingNumTransitions = 1;
// Each level takes a pair of 32-bit values in the stream.
constexpr uint64_t kLevelPairBytes = 8;
// Documents older than this namespace version carry none of the base elements.
constexpr LONG kMinXmlNamespaceVersion = 5;
// Stream documents up to this version have no policy 3; it is written as 1 there.
constexpr LONG kLastDocumentVersionWithoutPolicy3 = 3;
constexpr LONG kPolicyAtDeadEndsAndIntersections = 3;
// Stands in for policy 3 in old stream documents; the solver's own setting is not changed by that.
constexpr LONG kPolicyAllowBacktrack = 1;

// The type names given to the XML and JSON readers along with a key, so that they know which kind
// of object to build.
constexpr ConstantBstr kStringArrayType(u"ArrayOfString");
constexpr ConstantBstr kIntArrayType(u"ArrayOfInt");
constexpr ConstantBstr kParameterArrayType(u"ArrayOfTQAttributeParameterValue");
constexpr ConstantBstr kDefaultNamespace(u"urn:zant:schemas:v11");

// The JSON key that names a derived solver's class.
constexpr ConstantBstr kJsonTypeKey(u"type");

// The base's keys: the XML element name and the JSON key of each setting.
constexpr ConstantBstr kXmlAppliedTravelMode(u"AppliedTravelModeJSON");
// Stored documents carry these names. Changing one makes the setting in existing documents look
// absent, and reading then passes over it without an error.
constexpr ConstantBstr kJsonAppliedTravelMode(u"appliedTravelModeJSON");
constexpr ConstantBstr kXmlImpedance(u"ImpedanceAttributeName");
constexpr ConstantBstr kJsonImpedance(u"impedanceAttributeName");
constexpr ConstantBstr kXmlAccumulate(u"AccumulateAttributeNames");
constexpr ConstantBstr kJsonAccumulate(u"accumulateAttributeNames");
constexpr ConstantBstr kXmlAttributeNames(u"AttributeNames");
constexpr ConstantBstr kJsonAttributeNames(u"attributeNames");
constexpr ConstantBstr kXmlRestrictions(u"RestrictionAttributeNames");
constexpr ConstantBstr kJsonRestrictions(u"restrictionAttributeNames");
constexpr ConstantBstr kXmlUseHierarchy(u"UseHierarchy");
constexpr ConstantBstr kJsonUseHierarchy(u"useHierarchy");
constexpr ConstantBstr kXmlRestrictUTurns(u"RestrictUTurns");
constexpr ConstantBstr kJsonRestrictUTurns(u"restrictUTurns");
constexpr ConstantBstr kXmlHierarchyName(u"HierarchyAttributeName");
constexpr ConstantBstr kJsonHierarchyName(u"hierarchyAttributeName");
constexpr ConstantBstr kXmlHierarchyCount(u"HierarchyLevelCount");
constexpr ConstantBstr kJsonHierarchyCount(u"hierarchyLevelCount");
constexpr ConstantBstr kXmlMaxValues(u"HierarchyMaxValues");
constexpr ConstantBstr kJsonMaxValues(u"hierarchyMaxValues");
constexpr ConstantBstr kXmlNumTransitions(u"HierarchyNumTransitions");
constexpr ConstantBstr kJsonNumTransitions(u"hierarchyNumTransitions");
constexpr ConstantBstr kXmlIgnoreInvalid(u"IgnoreInvalidLocations");
constexpr ConstantBstr kJsonIgnoreInvalid(u"ignoreInvalidLocations");
constexpr ConstantBstr kXmlResetRanges(u"ResetHierarchyRangesOnBind");
constexpr ConstantBstr kJsonResetRanges(u"resetHierarchyRangesOnBind");
constexpr ConstantBstr kXmlParameterValues(u"AttributeParameterValues");
constexpr ConstantBstr kJsonParameterValues(u"attributeParameterValues");
constexpr ConstantBstr kXmlPrecision(u"OutputGeometryPrecision");
constexpr ConstantBstr kJsonPrecision(u"outputGeometryPrecision");
constexpr ConstantBstr kXmlPrecisionUnits(u"OutputGeometryPrecisionUnits");
constexpr ConstantBstr kJsonPrecisionUnits(u"outputGeometryPrecisionUnits");
constexpr ConstantBstr kXmlBuildHash(u"NetworkBuildHash");
constexpr ConstantBstr kJsonBuildHash(u"networkBuildHash");

// Loads into a new array and hands it over only when that succeeded, so a failed read leaves the
// caller's list as it was.
HRESULT LoadStringArray(IStream* stream, ComPtr<IStringArray>* names) noexcept {
    ComPtr<IStringArray> loaded;
    HRESULT hr = CreateRunningInstance(CLSID_StringArray, &loaded);
    ComPtr<IPersistStream> persist;
    if (SUCCEEDED(hr)) {
        hr = loaded->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        hr = persist->Load(stream);
    }
    if (SUCCEEDED(hr)) {
        *names = std::move(loaded);
    }
    return hr;
}

// A null list is written as an empty array, because LoadStringArray expects an array at this place
// in the stream and has no way to read none.
HRESULT SaveStringArray(IStringArray* names, IStream* stream, BOOL clearDirty) noexcept {
    ComPtr<IStringArray> empty;
    if (!names) {
        const HRESULT hr = CreateRunningInstance(CLSID_StringArray, &empty);
        if (FAILED(hr)) {
            return hr;
        }
        names = empty.Get();
    }
    ComPtr<IPersistStream> persist;
    const HRESULT hr = names->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf()));
    return FAILED(hr) ? hr : persist->Save(stream, clearDirty);
}

// An integer array holding the list.
HRESULT ToLongArray(const HeapArray<int32_t>& list, ComPtr<ILongArray>* array) noexcept {
    // After a failure the array may hold part of the list; the callers then give up without
    // writing it.
    HRESULT hr = CreateRunningInstance(CLSID_LongArray, array);
    for (int32_t i = 0; SUCCEEDED(hr) && i < list.count(); ++i) {
        hr = (*array)->Add(list[i]);
    }
    return hr;
}

// Appends the elements of a read integer array to the list.
HRESULT AppendLongArray(IUnknown* object, HeapArray<int32_t>* list) noexcept {
    // Adds to what the list already holds and does not clear it. A null object gives E_FAIL, and
    // elements added before a failure stay in the list.
    ComPtr<ILongArray> array;
    HRESULT hr = object ? object->QueryInterface(IID_PPV_ARGS(array.GetAddressOf())) : E_FAIL;
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = array->get_Count(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        LONG value = 0;
        hr = array->get_Element(i, &value);
        if (SUCCEEDED(hr) && !list->append(value)) {
            hr = RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
    }
    return hr;
}

// A negative level becomes 0 and one above the maximum becomes the maximum, so the level tests in
// loading and saving see a value in the known range.
LONG ClampLevel(LONG level) noexcept {
    return std::clamp<LONG>(level, 0, TQSolver::kMaxSettingsLevel);
}

}  // namespace

// ---- Stream

HRESULT TQSolver::LoadHierarchyList(IStream* stream, HeapArray<int32_t>* list, uint64_t* remaining) noexcept {
    // Reads one list in the form that SaveHierarchyList writes: the count, then a pair of level
    // number and value for each level. It appends to the list, so the caller empties it
    // beforehand.
    int32_t count = 0;
    HRESULT hr = HxStreamRead(stream, &count);
    if (FAILED(hr)) {
        return hr;
    }
    // Each list repeats the level count, and a mismatch means that the two do not describe the
    // same hierarchy.
    if (count != hierarchyLevelCount_) {
        return RaiseSolverErrorById(kHierarchySettingsError, kMsgHierarchySettingsError, &IID_ITQSolver);
    }
    // Measured again after the count was read, so it covers just the bytes left for the pairs.
    // Dividing it avoids an overflow: with 20 bytes left, 20 / 8 is 2, and a count of 3 is
    // refused.
    hr = platform::stream::Remaining(stream, remaining);
    if (FAILED(hr)) {
        return hr;
    }
    // The count was checked against the level count, which is not negative; the pairs must fit the stream.
    if (static_cast<uint64_t>(count) > *remaining / kLevelPairBytes) {
        return E_FAIL;
    }
    // A count of 3 reads pairs for levels 1, 2 and 3 and appends the first two values. A count of
    // 1 reads just the closing pair, and a count of 0 reads nothing; both leave the list without
    // new entries.
    for (int32_t level = 1; level <= count; ++level) {
        int32_t readLevel = 0;
        int32_t value = 0;
        hr = HxStreamRead(stream, &readLevel);
        if (SUCCEEDED(hr)) {
            hr = HxStreamRead(stream, &value);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // The level numbers serve as a check on the read position: a stream that has slipped out
        // of step is refused here before its value enters the list.
        if (readLevel != level) {
            return RaiseSolverErrorById(kHierarchySettingsError, kMsgHierarchySettingsError, &IID_ITQSolver);
        }
        // The closing pair only marks the end of the list.
        if (level < count && !list->append(value)) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
    }
    return S_OK;
}

HRESULT TQSolver::SaveHierarchyList(IStream* stream, bool maxValues) const noexcept {
    // The same lower bound of 0 is applied to the count in SaveSolverSettings, so the two written
    // counts agree when they are loaded.
    const int32_t count = std::max(hierarchyLevelCount_, 0);
    HRESULT hr = HxStreamWrite(stream, count);
    for (int32_t level = 1; SUCCEEDED(hr) && level <= count; ++level) {
        // With three levels and maxValues set, levels 1 and 2 carry their own limits and level 3
        // carries 0x7FFFFFFF; for the transitions level 3 carries 1.
        int32_t value = maxValues ? kClosingMaxValue : kClosingNumTransitions;
        if (level < count) {
            // Entries a document left out are written with their defaults, so that the stream loads.
            value = maxValues ? HierarchyMaxValueOrDefault(level) : HierarchyNumTransitionsOrDefault(level);
        }
        hr = HxStreamWrite(stream, level);
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, value);
        }
    }
    return hr;
}

// Fills the settings directly from the stream, field by field. The property set of the derived
// solver is handed out only after everything was read, so the caller gets null on failure.
HRESULT TQSolver::LoadSolverSettings(LONG level, IStream* stream, IPropertySet** derivedSettings) noexcept {
    if (derivedSettings) {
        *derivedSettings = nullptr;
    }
    if (!stream) {
        return RaiseInvalidPointer();
    }
    level = ClampLevel(level);

    HRESULT hr = ReadString(stream, &impedanceAttributeName_);
    // A 16-bit flag tells whether the accumulate list follows. With 0 there is nothing to read for
    // it, and the next bytes already belong to the cost attribute names.
    int16_t present = 0;
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &present);
    }
    if (SUCCEEDED(hr) && present != 0) {
        hr = LoadStringArray(stream, &accumulateAttributeNames_);
    }
    if (SUCCEEDED(hr)) {
        hr = LoadStringArray(stream, &networkCostAttributeNames_);
    }
    if (SUCCEEDED(hr)) {
        // Read through the counterpart of the call that saved it, and into a local pointer, so a
        // failed read does not disturb the held list.
        ComPtr<IStringArray> restrictions;
        hr = ExtraSafeReadObject(restrictions.GetAddressOf(), stream);
        if (SUCCEEDED(hr)) {
            restrictionAttributeNames_ = std::move(restrictions);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }

    // These widths must match the casts in SaveSolverSettings: 16 bits for the flag, 32 for the
    // policy and the count. A different width would shift everything read after it.
    int16_t useHierarchy = 0;
    int32_t policy = 0;
    int32_t count = 0;
    hr = HxStreamRead(stream, &useHierarchy);
    if (SUCCEEDED(hr)) {
        useHierarchy_ = useHierarchy;
        hr = HxStreamRead(stream, &policy);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // A policy without a name could not be written to XML or JSON.
    if (EnumerationValueName(kBacktrackNames, policy).empty()) {
        return E_FAIL;
    }
    restrictUTurns_ = policy;
    hr = ReadString(stream, &hierarchyAttributeName_);
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &count);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Two lists of 8 bytes per level make at least 16 bytes for each level. With 40 bytes left, 40
    // / 16 allows 2 levels, so a count of 3 is refused before the lists are read.
    uint64_t remaining = 0;
    hr = platform::stream::Remaining(stream, &remaining);
    if (FAILED(hr)) {
        return hr;
    }
    // Both lists follow with a pair per level, so a count the stream cannot hold is corrupt.
    if (count < 0 || static_cast<uint64_t>(count) > remaining / (2 * kLevelPairBytes)) {
        return E_FAIL;
    }
    // Must be set before the two calls below, because LoadHierarchyList compares the count in each
    // list with this member.
    hierarchyLevelCount_ = count;
    // Both lists are emptied first, since loading appends and old entries would otherwise stay in
    // front of the new ones.
    hierarchyMaxValues_.release();
    hierarchyNumTransitions_.release();
    hr = LoadHierarchyList(stream, &hierarchyMaxValues_, &remaining);
    if (SUCCEEDED(hr)) {
        hr = LoadHierarchyList(stream, &hierarchyNumTransitions_, &remaining);
    }
    if (FAILED(hr)) {
        return hr;
    }

    // Held locally until the end, so it is released by itself if a later read fails.
    ComPtr<IPropertySet> settings;
    hr = LoadObject(settings.GetAddressOf(), stream);
    int16_t flag = 0;
    if (SUCCEEDED(hr)) {
        hr = HxStreamRead(stream, &flag);
    }
    if (FAILED(hr)) {
        return hr;
    }
    ignoreInvalidLocations_ = flag;
    // The level adds blocks at the end of the stream. Level 2, for example, reads this flag and
    // the parameter values but no precision, units, travel mode or hash; settings of the blocks
    // not read keep their values.
    if (level >= 1) {
        hr = HxStreamRead(stream, &flag);
        if (FAILED(hr)) {
            return hr;
        }
        resetHierarchyRangesOnBind_ = flag;
    }
    if (level >= 2) {
        ComPtr<ITQAttributeParameterValueArray> values;
        hr = LoadObject(values.GetAddressOf(), stream);
        // A null array and a failed load both end in the second branch, so the held array is
        // emptied before the failure is returned.
        if (SUCCEEDED(hr) && values) {
            attributeParameterValues_ = std::move(values);
        } else if (attributeParameterValues_) {
            // The solver keeps an empty array, never none.
            attributeParameterValues_->RemoveAll();
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (level >= 3) {
        double precision = 0.0;
        int32_t units = 0;
        hr = HxStreamRead(stream, &precision);
        if (SUCCEEDED(hr)) {
            outputGeometryPrecision_ = precision;
            hr = HxStreamRead(stream, &units);
        }
        if (FAILED(hr)) {
            return hr;
        }
        outputGeometryPrecisionUnits_ = units;
    }
    if (level >= 4) {
        // PrepareNetworkLocations compares this hash with the one of the current dataset to find
        // out whether the network was rebuilt after the locations were stored.
        uint32_t hash = 0;
        hr = ReadString(stream, &appliedTravelModeJSON_);
        if (SUCCEEDED(hr)) {
            hr = HxStreamRead(stream, &hash);
        }
        if (FAILED(hr)) {
            return hr;
        }
        networkBuildHash_ = hash;
    }
    // Reached only when the whole stream was read, so a failed load does not mark the settings as
    // unchanged.
    settingsChanged_ = 0;
    // Detach passes the reference to the caller, who must release it. Without an out pointer the
    // set is released at the end of this method.
    if (derivedSettings) {
        *derivedSettings = settings.Detach();
    }
    return S_OK;
}

// The order of the writes below is the format that LoadSolverSettings reads; a new field belongs
// in a new level block at the end, with its counterpart there.
HRESULT TQSolver::SaveSolverSettings(LONG level,
                                     IStream* stream,
                                     BOOL clearDirty,
                                     IPropertySet* derivedSettings) noexcept {
    if (!stream) {
        return RaiseInvalidPointer();
    }
    level = ClampLevel(level);
    const LONG documentVersion = HxStreamGetDocumentVersion(stream);
    // A copy, so that writing for an old document version does not change the solver's own policy.
    LONG policy = restrictUTurns_;
    // In a version 3 document policy 3 is written as 1; in version 4 it is written as 3. Other
    // policies are written as they are.
    if (documentVersion <= kLastDocumentVersionWithoutPolicy3 &&
        policy == kPolicyAtDeadEndsAndIntersections) {
        policy = kPolicyAllowBacktrack;
    }

    HRESULT hr = WriteString(stream, impedanceAttributeName_.Get());
    if (SUCCEEDED(hr)) {
        // VARIANT_TRUE is -1 in 16 bits; the loader tests for any value other than 0. The list
        // follows only when the flag is set.
        hr = HxStreamWrite(stream,
                           static_cast<int16_t>(accumulateAttributeNames_ ? VARIANT_TRUE : VARIANT_FALSE));
    }
    if (SUCCEEDED(hr) && accumulateAttributeNames_) {
        hr = SaveStringArray(accumulateAttributeNames_.Get(), stream, clearDirty);
    }
    if (SUCCEEDED(hr)) {
        // No flag comes before this list, so something must be written even if the member is null;
        // SaveStringArray then supplies an empty array.
        hr = SaveStringArray(networkCostAttributeNames_.Get(), stream, clearDirty);
    }
    if (SUCCEEDED(hr)) {
        hr = ExtraSafeWriteObject(restrictionAttributeNames_.Get(), stream, clearDirty);
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<int16_t>(useHierarchy_));
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<int32_t>(policy));
    }
    if (SUCCEEDED(hr)) {
        hr = WriteString(stream, hierarchyAttributeName_.Get());
    }
    if (SUCCEEDED(hr)) {
        // With three levels the stream gets 3, then 3 and three pairs for the limits, then 3 and
        // three pairs for the transitions.
        hr = HxStreamWrite(stream, std::max(hierarchyLevelCount_, 0));
    }
    if (SUCCEEDED(hr)) {
        hr = SaveHierarchyList(stream, true);
    }
    if (SUCCEEDED(hr)) {
        hr = SaveHierarchyList(stream, false);
    }
    if (SUCCEEDED(hr)) {
        // The derived solver's settings sit in the middle of the base's fields, so they must be
        // written at this point even though the base does not interpret them.
        hr = SaveObject(derivedSettings, stream, clearDirty);
    }
    if (SUCCEEDED(hr)) {
        hr = HxStreamWrite(stream, static_cast<int16_t>(ignoreInvalidLocations_));
    }
    // From here on the blocks depend on the level, with the same thresholds as in the loader. A
    // stream must be loaded with the level it was saved with, or the reads no longer match.
    if (SUCCEEDED(hr) && level >= 1) {
        hr = HxStreamWrite(stream, static_cast<int16_t>(resetHierarchyRangesOnBind_));
    }
    if (SUCCEEDED(hr) && level >= 2) {
        hr = SaveObject(attributeParameterValues_.Get(), stream, clearDirty);
    }
    if (SUCCEEDED(hr) && level >= 3) {
        hr = HxStreamWrite(stream, outputGeometryPrecision_);
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, static_cast<int32_t>(outputGeometryPrecisionUnits_));
        }
    }
    if (SUCCEEDED(hr) && level >= 4) {
        hr = WriteString(stream, appliedTravelModeJSON_.Get());
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, static_cast<uint32_t>(networkBuildHash_));
        }
    }
    // A save that does not ask to clear the dirty state, or one that failed, leaves the settings
    // marked as changed.
    if (SUCCEEDED(hr) && clearDirty) {
        settingsChanged_ = 0;
    }
    return hr;
}

// ---- XML

namespace {

// Writes list under key when it exists.
HRESULT AddListObject(IXMLSerializeData* data, BSTR key, IUnknown* list) noexcept {
    // A null list writes no element, and the reader then treats the setting as absent.
    return list ? data->AddObject(key, list) : S_OK;
}

HRESULT GetXmlObject(IXMLSerializeData* data, LONG index, BSTR type, ComPtr<IUnknown>* object) noexcept {
    return data->GetObject(index, kDefaultNamespace, type, object->ReleaseAndGetAddressOf());
}

// Reads an object and asks it for the wanted interface. An element that is there but yields no
// object gives E_FAIL, so it is an error and not an absent setting.
template <typename I>
HRESULT GetXmlObjectAs(IXMLSerializeData* data, LONG index, BSTR type, ComPtr<I>* object) noexcept {
    ComPtr<IUnknown> read;
    HRESULT hr = GetXmlObject(data, index, type, &read);
    if (SUCCEEDED(hr)) {
        hr = read ? read->QueryInterface(IID_PPV_ARGS(object->ReleaseAndGetAddressOf())) : E_FAIL;
    }
    return hr;
}

}  // namespace

// Answers S_OK when the document can carry the base elements and S_FALSE when its namespace
// version is below 5. S_FALSE is a success code, so callers must compare with S_OK; FAILED alone
// would miss it.
HRESULT TQSolver::DerivedXmlNamespace(IXMLSerializeData* data, HxCore::BString& ns) noexcept {
    const HRESULT hr = HxCore::XmlNamespaceUtil::GetDocumentNamespace(data, &ns);
    if (FAILED(hr)) {
        return hr;
    }
    return HxCore::XmlNamespaceUtil::MapNamespaceToVersion(ns.View()) < kMinXmlNamespaceVersion ? S_FALSE
                                                                                                : S_OK;
}

// A failed search and a missing element both give -1, so a caller sees either one as an absent
// setting.
LONG TQSolver::FindXmlElement(IXMLSerializeData* data, BSTR key) noexcept {
    LONG index = -1;
    return data->Find(key, &index) == S_OK ? index : -1;
}

HRESULT TQSolver::WriteJSONType(IJSONObjectWriter* writer, BSTR typeName) noexcept {
    return writer->WriteString(kJsonTypeKey, typeName);
}

// The counterpart of WriteJSONType: accepts an object only if its type key names the expected
// class.
HRESULT TQSolver::CheckJSONType(IJSONObjectReader* reader, BSTR typeName) noexcept {
    HxCore::BString type;
    VARIANT_BOOL found = VARIANT_FALSE;
    const HRESULT hr = reader->ReadString(kJsonTypeKey, &type, &found);
    // A "type" that is no text names no class.
    if (hr == DISP_E_TYPEMISMATCH) {
        return E_FAIL;
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The comparison ignores case. A missing key, an empty text and another class name all give
    // E_FAIL.
    return found == VARIANT_TRUE && type.Length() > 0 && CompareBStrNoCase(type, typeName) == 0 ? S_OK
                                                                                                : E_FAIL;
}

HRESULT TQSolver::Serialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    HxCore::BString ns;
    HRESULT hr = DerivedXmlNamespace(data, ns);
    // A document too old for these elements is left without them, and the caller gets S_OK for it.
    if (hr != S_OK) {
        return FAILED(hr) ? hr : S_OK;
    }
    // An empty travel mode writes no element here, in contrast to the JSON form, which writes the
    // key in any case.
    if (appliedTravelModeJSON_.Length() > 0) {
        hr = data->AddString(kXmlAppliedTravelMode, appliedTravelModeJSON_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlImpedance, impedanceAttributeName_);
    }
    if (SUCCEEDED(hr)) {
        hr = AddListObject(data, kXmlAccumulate, accumulateAttributeNames_.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = AddListObject(data, kXmlAttributeNames, networkCostAttributeNames_.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = AddListObject(data, kXmlRestrictions, restrictionAttributeNames_.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kXmlUseHierarchy, useHierarchy_);
    }
    HxCore::BString name;
    if (SUCCEEDED(hr)) {
        // Enumerations are stored by name and not by number. LoadSolverSettings refuses a policy
        // without a name so that there is one to write here.
        hr = name.Assign(EnumerationValueName(kBacktrackNames, restrictUTurns_));
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlRestrictUTurns, name);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlHierarchyName, hierarchyAttributeName_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddInteger(kXmlHierarchyCount, hierarchyLevelCount_);
    }
    // Both per-level lists take the same path under their own keys. An empty list writes no
    // element, and the closing pair of the stream form does not appear here.
    for (const auto& [key, list] :
         {std::pair{static_cast<BSTR>(kXmlMaxValues), &hierarchyMaxValues_},
          std::pair{static_cast<BSTR>(kXmlNumTransitions), &hierarchyNumTransitions_}}) {
        if (SUCCEEDED(hr) && list->count() > 0) {
            ComPtr<ILongArray> array;
            hr = ToLongArray(*list, &array);
            if (SUCCEEDED(hr)) {
                hr = data->AddObject(key, array.Get());
            }
        }
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kXmlIgnoreInvalid, ignoreInvalidLocations_);
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddBoolean(kXmlResetRanges, resetHierarchyRangesOnBind_);
    }
    if (SUCCEEDED(hr)) {
        hr = AddListObject(data, kXmlParameterValues, attributeParameterValues_.Get());
    }
    if (SUCCEEDED(hr)) {
        HxCore::Variant precision;
        // The getter tells through the variant's type whether a precision is set. VT_EMPTY is 0
        // and VT_NULL is 1, so the test against VT_I2, which is 2, leaves the element out for
        // both.
        hr = static_cast<ITQSolverOutputGeneralization*>(this)->get_OutputGeometryPrecision(&precision);
        if (SUCCEEDED(hr) && precision.vt >= VT_I2) {
            hr = data->AddVariant(kXmlPrecision, precision);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = name.Assign(EnumerationValueName(kUnitsNames, outputGeometryPrecisionUnits_));
    }
    if (SUCCEEDED(hr)) {
        hr = data->AddString(kXmlPrecisionUnits, name);
    }
    // A hash of 0 means unknown and is left out. The cast keeps the bits: 0xFFFFFFFF is written as
    // -1, and the cast back in Deserialize restores it.
    if (SUCCEEDED(hr) && networkBuildHash_ != 0) {
        hr = data->AddInteger(kXmlBuildHash, static_cast<LONG>(networkBuildHash_));
    }
    return hr;
}

HRESULT TQSolver::Deserialize(IXMLSerializeData* data) noexcept {
    if (!data) {
        return E_POINTER;
    }
    // Every setting the document does not carry keeps its default.
    ResetSettings();
    HRESULT hr = S_OK;
    LONG index = -1;
    // Elements are looked up by name, so their order in the document does not matter. The order of
    // the reads here decides only which settings are already stored if one of them fails.
    if ((index = FindXmlElement(data, kXmlAppliedTravelMode)) >= 0) {
        HxCore::BString text;
        hr = data->GetString(index, &text);
        if (SUCCEEDED(hr) && text.Length() > 0) {
            appliedTravelModeJSON_ = std::move(text);
        }
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlImpedance)) >= 0) {
        hr = data->GetString(index, &impedanceAttributeName_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlAccumulate)) >= 0) {
        ComPtr<IStringArray> names;
        hr = GetXmlObjectAs(data, index, kStringArrayType, &names);
        if (SUCCEEDED(hr)) {
            // Goes through the property setter, so this list is subject to the same handling as
            // one set by a client; the two lists below are stored directly.
            hr = static_cast<ITQSolverDefinition*>(this)->put_AccumulateAttributeNames(names.Get());
        }
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlAttributeNames)) >= 0) {
        hr = GetXmlObjectAs(data, index, kStringArrayType, &networkCostAttributeNames_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlRestrictions)) >= 0) {
        hr = GetXmlObjectAs(data, index, kStringArrayType, &restrictionAttributeNames_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlUseHierarchy)) >= 0) {
        hr = data->GetBoolean(index, &useHierarchy_);
    }
    // Kept: an unknown name leaves the default.
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlRestrictUTurns, BacktrackFromName, &restrictUTurns_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlHierarchyName)) >= 0) {
        hr = data->GetString(index, &hierarchyAttributeName_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlHierarchyCount)) >= 0) {
        // Read into a local first, because the number must pass the range check before it becomes
        // the level count.
        LONG count = 0;
        hr = data->GetInteger(index, &count);
        if (SUCCEEDED(hr)) {
            hr = StoreDocumentHierarchyLevelCount(count);
        }
    }
    for (const auto& [key, list] :
         {std::pair{static_cast<BSTR>(kXmlMaxValues), &hierarchyMaxValues_},
          std::pair{static_cast<BSTR>(kXmlNumTransitions), &hierarchyNumTransitions_}}) {
        // An absent list is not an error, whatever the level count says: the savers fall back to a
        // default for a level without an entry.
        if (SUCCEEDED(hr) && (index = FindXmlElement(data, key)) >= 0) {
            ComPtr<IUnknown> array;
            hr = GetXmlObject(data, index, kIntArrayType, &array);
            if (SUCCEEDED(hr)) {
                hr = AppendLongArray(array.Get(), list);
            }
        }
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlIgnoreInvalid)) >= 0) {
        hr = data->GetBoolean(index, &ignoreInvalidLocations_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlResetRanges)) >= 0) {
        hr = data->GetBoolean(index, &resetHierarchyRangesOnBind_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlParameterValues)) >= 0) {
        hr = GetXmlObjectAs(data, index, kParameterArrayType, &attributeParameterValues_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlPrecision)) >= 0) {
        HxCore::Variant precision;
        hr = data->GetVariant(index, &precision);
        if (SUCCEEDED(hr)) {
            // The document may hold the number in another numeric type; the setter is given a
            // double in every case. A value that does not convert fails the reading.
            hr = CoerceVariantType(&precision, VT_R8);
        }
        if (SUCCEEDED(hr)) {
            hr = static_cast<ITQSolverOutputGeneralization*>(this)->put_OutputGeometryPrecision(precision);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = ReadXmlEnumeration(data, kXmlPrecisionUnits, UnitsFromName, &outputGeometryPrecisionUnits_);
    }
    if (SUCCEEDED(hr) && (index = FindXmlElement(data, kXmlBuildHash)) >= 0) {
        LONG hash = 0;
        hr = data->GetInteger(index, &hash);
        if (SUCCEEDED(hr)) {
            networkBuildHash_ = static_cast<ULONG>(hash);
        }
    }
    // Turns other success codes, such as S_FALSE from a lookup, into a plain S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// Shared by the XML and JSON readers, which have no byte count to test against; the stream loader
// checks its count against the bytes left.
HRESULT TQSolver::StoreDocumentHierarchyLevelCount(LONG count) noexcept {
    // A negative count, or one far beyond any network's levels, would make every later stream save write
    // pairs that no document supplied (and a negative one could not be loaded back).
    if (count < 0 || count > kMaxDocumentHierarchyLevelCount) {
        return E_FAIL;
    }
    // Kept: the per-level lists are not rebuilt; readers of a level fall back to its default.
    hierarchyLevelCount_ = count;
    return S_OK;
}

// ---- JSON

namespace {

HRESULT WriteListObject(IJSONObjectWriter* writer, BSTR key, IUnknown* list, IUnknown* context) noexcept {
    return list ? OLM::JSONSerializeAddObject(writer, key, list, context) : S_OK;
}

// Reads the object of type under key into object when the key is there; found tells which.
template <typename I>
HRESULT ReadJsonObject(IJSONObjectReader* reader,
                       BSTR key,
                       BSTR type,
                       IUnknown* context,
                       ComPtr<I>* object,
                       bool* found) noexcept {
    *found = false;
    ComPtr<IUnknown> read;
    VARIANT_BOOL wasFound = VARIANT_FALSE;
    HRESULT hr = OLM::JSONSerializeGetObject(reader, key, type, context, read.GetAddressOf(), &wasFound);
    // A missing key returns a success code with found false and leaves object untouched, so
    // callers must look at found before they use it.
    if (FAILED(hr) || wasFound != VARIANT_TRUE) {
        return hr;
    }
    // A key that is there without an object behind it gives E_FAIL, as in the XML form.
    hr = read ? read->QueryInterface(IID_PPV_ARGS(object->ReleaseAndGetAddressOf())) : E_FAIL;
    *found = SUCCEEDED(hr);
    return hr;
}

// Reads a text under key into value when the key is there.
HRESULT ReadJsonString(IJSONObjectReader* reader, BSTR key, HxCore::BString& value) noexcept {
    // The text is read into a local and moved over only if the key was found, so a missing key
    // keeps the setting.
    HxCore::BString read;
    VARIANT_BOOL found = VARIANT_FALSE;
    const HRESULT hr = reader->ReadString(key, &read, &found);
    if (SUCCEEDED(hr) && found == VARIANT_TRUE) {
        value = std::move(read);
    }
    return hr;
}

// The setting itself is passed in and no found flag is asked for, so keeping it for a missing key
// rests on the reader leaving the value alone.
HRESULT ReadJsonBoolean(IJSONObjectReader* reader, BSTR key, VARIANT_BOOL* value) noexcept {
    return reader->ReadBoolean(key, value, nullptr);
}

}  // namespace

HRESULT TQSolver::Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept {
    if (!writer) {
        return E_INVALIDARG;
    }
    // Written even when empty, so a reader finds the key and replaces an older travel mode with
    // the empty text.
    HRESULT hr = writer->WriteString(kJsonAppliedTravelMode, appliedTravelModeJSON_);
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonImpedance, impedanceAttributeName_);
    }
    if (SUCCEEDED(hr)) {
        hr = WriteListObject(writer, kJsonAccumulate, accumulateAttributeNames_.Get(), context);
    }
    if (SUCCEEDED(hr)) {
        hr = WriteListObject(writer, kJsonAttributeNames, networkCostAttributeNames_.Get(), context);
    }
    if (SUCCEEDED(hr)) {
        hr = WriteListObject(writer, kJsonRestrictions, restrictionAttributeNames_.Get(), context);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kJsonUseHierarchy, useHierarchy_);
    }
    HxCore::BString name;
    if (SUCCEEDED(hr)) {
        hr = name.Assign(EnumerationValueName(kBacktrackNames, restrictUTurns_));
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonRestrictUTurns, name);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonHierarchyName, hierarchyAttributeName_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteInteger(kJsonHierarchyCount, hierarchyLevelCount_);
    }
    for (const auto& [key, list] :
         {std::pair{static_cast<BSTR>(kJsonMaxValues), &hierarchyMaxValues_},
          std::pair{static_cast<BSTR>(kJsonNumTransitions), &hierarchyNumTransitions_}}) {
        // As in the XML form, a list without entries leaves its key out, and reading then adds
        // nothing.
        if (SUCCEEDED(hr) && list->count() > 0) {
            ComPtr<ILongArray> array;
            hr = ToLongArray(*list, &array);
            if (SUCCEEDED(hr)) {
                hr = WriteListObject(writer, key, array.Get(), context);
            }
        }
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kJsonIgnoreInvalid, ignoreInvalidLocations_);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteBoolean(kJsonResetRanges, resetHierarchyRangesOnBind_);
    }
    // The check is needed because SerializeParameterValues uses the array without testing it.
    if (SUCCEEDED(hr) && attributeParameterValues_) {
        hr = SerializeParameterValues(context, writer);
    }
    // Compares the member with the marker for a precision that was not set; the key is then
    // missing and reading leaves the setting alone.
    if (SUCCEEDED(hr) && outputGeometryPrecision_ != kPrecisionNotSet) {
        hr = writer->WriteVariant(kJsonPrecision, HxCore::Variant(outputGeometryPrecision_));
    }
    if (SUCCEEDED(hr)) {
        hr = name.Assign(EnumerationValueName(kUnitsNames, outputGeometryPrecisionUnits_));
    }
    if (SUCCEEDED(hr)) {
        hr = writer->WriteString(kJsonPrecisionUnits, name);
    }
    if (SUCCEEDED(hr) && networkBuildHash_ != 0) {
        hr = writer->WriteInteger(kJsonBuildHash, static_cast<LONG>(networkBuildHash_));
    }
    return hr;
}

// Writes the elements one by one into a JSON array. The array is created before the count is
// known, so an empty collection still leaves its key with an empty array.
HRESULT TQSolver::SerializeParameterValues(IUnknown* context, IJSONObjectWriter* writer) noexcept {
    ComPtr<IJSONArrayWriter> array;
    HRESULT hr = writer->CreateArray(kJsonParameterValues, array.GetAddressOf());
    LONG count = 0;
    if (SUCCEEDED(hr)) {
        hr = attributeParameterValues_->get_Count(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<ITQAttributeParameterValue> element;
        hr = attributeParameterValues_->get_Element(i, element.GetAddressOf());
        ComPtr<IJSONObjectSerialize> serialize;
        // The query's result is deliberately kept out of hr: an element that cannot write itself
        // as JSON is left out, and the rest are still written.
        if (SUCCEEDED(hr) && SUCCEEDED(element->QueryInterface(IID_PPV_ARGS(serialize.GetAddressOf())))) {
            ComPtr<IJSONObjectWriter> object;
            hr = array->AddObject(object.GetAddressOf());
            if (SUCCEEDED(hr)) {
                hr = serialize->Serialize(context, object.Get());
            }
        }
    }
    return hr;
}

HRESULT TQSolver::DeserializeParameterValues(IUnknown* context, IJSONObjectReader* reader) noexcept {
    ComPtr<IJSONArrayReader> array;
    VARIANT_BOOL found = VARIANT_FALSE;
    HRESULT hr = reader->ReadArray(kJsonParameterValues, array.GetAddressOf(), &found);
    if (FAILED(hr) || found != VARIANT_TRUE) {
        return hr;
    }
    // The elements read are added to the held array, which is not emptied here; one is created
    // only if there is none.
    if (!attributeParameterValues_) {
        hr = CreateRunningInstance(CLSID_TQAttributeParameterValueArray, &attributeParameterValues_);
        if (FAILED(hr)) {
            return hr;
        }
    }
    LONG length = 0;
    hr = array->get_Length(&length);
    for (LONG i = 0; SUCCEEDED(hr) && i < length; ++i) {
        JsonValueKind kind = JsonValueKind::Missing;
        hr = array->GetValueKind(i, &kind);
        // Serves two cases. An entry that is not an object is skipped, while a failed call leaves
        // hr failing, so the loop condition ends the loop and the code is returned.
        if (FAILED(hr) || kind != JsonValueKind::Object) {
            continue;
        }
        ComPtr<IJSONObjectReader> object;
        ComPtr<ITQAttributeParameterValue> element;
        ComPtr<IJSONObjectSerialize> serialize;
        hr = array->ReadObject(i, object.GetAddressOf(), nullptr);
        if (SUCCEEDED(hr)) {
            hr = TQAttributeParameterValue::Create(element.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = element->QueryInterface(IID_PPV_ARGS(serialize.GetAddressOf()));
        }
        // Failing to open the entry or to create an element for it is an error of its own, unlike
        // an entry whose content cannot be read.
        if (FAILED(hr)) {
            return hr;
        }
        // Kept: an element that cannot read itself is skipped, unless memory ran out.
        const HRESULT read = serialize->Deserialize(context, object.Get());
        if (read == E_OUTOFMEMORY) {
            return read;
        }
        // Of three entries, a readable object, a number and an object that fails to read, only the
        // first is added, and the result is still a success.
        if (SUCCEEDED(read)) {
            hr = attributeParameterValues_->Add(element.Get());
        }
    }
    return hr;
}

HRESULT TQSolver::Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept {
    if (!reader) {
        return E_INVALIDARG;
    }
    // Each read below changes a setting only when its key is there; the first failure ends the reading.
    HRESULT hr = ReadJsonString(reader, kJsonAppliedTravelMode, appliedTravelModeJSON_);
    if (SUCCEEDED(hr)) {
        hr = ReadJsonString(reader, kJsonImpedance, impedanceAttributeName_);
    }
    if (SUCCEEDED(hr)) {
        ComPtr<IStringArray> names;
        bool found = false;
        hr = ReadJsonObject(reader, kJsonAccumulate, kStringArrayType, context, &names, &found);
        // Without the test on found a missing key would pass a null list to the setter and replace
        // the held one.
        if (SUCCEEDED(hr) && found) {
            hr = static_cast<ITQSolverDefinition*>(this)->put_AccumulateAttributeNames(names.Get());
        }
    }
    // A missing list keeps the one the reset emptied.
    for (ComPtr<IStringArray>* list : {&networkCostAttributeNames_, &restrictionAttributeNames_}) {
        if (SUCCEEDED(hr)) {
            // The key is chosen by which member the pointer refers to, so a third list in this
            // loop would need a case of its own here.
            const BSTR name = list == &networkCostAttributeNames_ ? static_cast<BSTR>(kJsonAttributeNames)
                                                                  : static_cast<BSTR>(kJsonRestrictions);
            ComPtr<IStringArray> names;
            bool found = false;
            hr = ReadJsonObject(reader, name, kStringArrayType, context, &names, &found);
            if (SUCCEEDED(hr) && found) {
                *list = std::move(names);
            }
        }
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonBoolean(reader, kJsonUseHierarchy, &useHierarchy_);
    }
    // Kept: an unknown name leaves the default.
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonRestrictUTurns, BacktrackFromName, &restrictUTurns_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonString(reader, kJsonHierarchyName, hierarchyAttributeName_);
    }
    if (SUCCEEDED(hr)) {
        // Both the found flag and the range check stand between the document and the level count;
        // without the flag a missing key would set the count to 0.
        LONG count = 0;
        VARIANT_BOOL found = VARIANT_FALSE;
        hr = reader->ReadInteger(kJsonHierarchyCount, &count, &found);
        if (SUCCEEDED(hr) && found == VARIANT_TRUE) {
            hr = StoreDocumentHierarchyLevelCount(count);
        }
    }
    for (const auto& [key, list] :
         {std::pair{static_cast<BSTR>(kJsonMaxValues), &hierarchyMaxValues_},
          std::pair{static_cast<BSTR>(kJsonNumTransitions), &hierarchyNumTransitions_}}) {
        if (SUCCEEDED(hr)) {
            ComPtr<IUnknown> array;
            bool found = false;
            hr = ReadJsonObject(reader, key, kIntArrayType, context, &array, &found);
            // The entries are appended to what the list already holds, so this relies on the lists
            // being empty when the reading starts.
            if (SUCCEEDED(hr) && found) {
                hr = AppendLongArray(array.Get(), list);
            }
        }
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonBoolean(reader, kJsonIgnoreInvalid, &ignoreInvalidLocations_);
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonBoolean(reader, kJsonResetRanges, &resetHierarchyRangesOnBind_);
    }
    if (SUCCEEDED(hr)) {
        hr = DeserializeParameterValues(context, reader);
    }
    if (SUCCEEDED(hr)) {
        HxCore::Variant precision;
        VARIANT_BOOL found = VARIANT_FALSE;
        hr = reader->ReadVariant(kJsonPrecision, &precision, &found);
        if (SUCCEEDED(hr) && found == VARIANT_TRUE) {
            // The value goes to the setter in the type the reader gave it, without the conversion
            // to a double that the XML form makes first.
            hr = static_cast<ITQSolverOutputGeneralization*>(this)->put_OutputGeometryPrecision(precision);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = ReadJsonEnumeration(reader, kJsonPrecisionUnits, UnitsFromName, &outputGeometryPrecisionUnits_);
    }
    if (SUCCEEDED(hr)) {
        LONG hash = 0;
        // Unlike the other settings, a missing key clears the held hash, because the local stays
        // 0. Zero counts as unknown, so PrepareNetworkLocations does not take the network for a
        // rebuilt one on that account.
        networkBuildHash_ = 0;
        hr = reader->ReadInteger(kJsonBuildHash, &hash, nullptr);
        networkBuildHash_ = static_cast<ULONG>(hash);
    }
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace meridane
