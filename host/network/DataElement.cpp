/*
 * Describes a network dataset through the source and attribute objects it was given and through
 * the model in the shared dataset state. Create fills all three members before anyone sees the
 * object, and the getters only read them afterwards. The hierarchy and time-zone answers start
 * from an attribute index in the model, where a negative index means that the network has no such
 * attribute. AttributeAt stands outside the class so that the dataset can answer the same request
 * under its own interface.
 */
#include "host/network/DataElement.h"

#include <string_view>

#include "host/collections/ObjectArray.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"

namespace host {

ComPtr<DataElement> DataElement::Create(std::shared_ptr<DatasetState> state,
                                        const Vector<ComPtr<NetworkSourceObject>>& sources,
                                        const Vector<ComPtr<NetworkAttributeObject>>& attributes) noexcept {
    // Copying the vectors takes a reference to each source and attribute object, so these stay
    // alive as long as the data element. The copies can throw, in which case the half-filled
    // object is dropped and the caller gets an empty pointer.
    ComPtr<DataElement> made = Make();
    if (!made) {
        return made;
    }
    try {
        made->state_ = std::move(state);
        made->sources_ = sources;
        made->attributes_ = attributes;
    } catch (...) {
        made.Reset();
    }
    return made;
}

HRESULT DataElement::AttributeName(const NetworkModel& model, int32_t index, BSTR* name) noexcept {
    return Guarded(IDataElement::kIid, [&] {
        // A network without the attribute is answered with an empty name and success, not with an
        // error.
        return HandOutUtf8Text(index < 0 ? std::string_view() : std::string_view(model.Attribute(index).name),
                               name, IDataElement::kIid);
    });
}

HRESULT DataElement::get_Sources(IObjectArray** sources) noexcept {
    if (const HRESULT hr = EnterChecked<"IDataElement.get_Sources", IDataElement>(sources); FAILED(hr)) {
        return hr;
    }
    *sources = nullptr;
    // Each call makes a new array, so a caller who changes it does not alter sources_. The array
    // holds the same source objects, not copies.
    ComPtr<ObjectArray> list = ObjectArray::Make();
    if (!list) {
        return RaiseOutOfMemory(IDataElement::kIid);
    }
    for (const ComPtr<NetworkSourceObject>& source : sources_) {
        if (const HRESULT hr = list->Add(source->Identity()); FAILED(hr)) {
            // The local pointer releases the partly filled array here, and *sources is still null.
            return hr;
        }
    }
    *sources = list.Detach();
    return S_OK;
}

HRESULT DataElement::get_HierarchyAttributeName(BSTR* name) noexcept {
    if (const HRESULT hr = EnterChecked<"IDataElement.get_HierarchyAttributeName", IDataElement>(name);
        FAILED(hr)) {
        return hr;
    }
    return AttributeName(*state_->model, state_->model->HierarchyAttribute(), name);
}

HRESULT DataElement::get_ElevationModel(LONG* model) noexcept {
    return AnswerValue<"IDataElement.get_ElevationModel", IDataElement>(
        model, state_->model->HasZ() ? ElevationModel::kZCoordinates : ElevationModel::kNone);
}

HRESULT DataElement::get_TimeZoneAttributeName(BSTR* name) noexcept {
    if (const HRESULT hr = EnterChecked<"IDataElement.get_TimeZoneAttributeName", IDataElement>(name);
        FAILED(hr)) {
        return hr;
    }
    return AttributeName(*state_->model, state_->model->TimeZoneAttribute(), name);
}

HRESULT DataElement::get_HierarchyLevelCount(LONG* count) noexcept {
    if (const HRESULT hr = EnterChecked<"IDataElement.get_HierarchyLevelCount", IDataElement>(count);
        FAILED(hr)) {
        return hr;
    }
    // A network without a hierarchy has 0 levels, whereas get_HierarchyMaxValue refuses every
    // level of such a network.
    const int32_t hierarchy = state_->model->HierarchyAttribute();
    *count = hierarchy < 0 ? 0 : state_->model->Attribute(hierarchy).hierarchyLevelCount;
    return S_OK;
}

HRESULT DataElement::get_HierarchyMaxValue(LONG level, LONG* value) noexcept {
    if (const HRESULT hr = EnterChecked<"IDataElement.get_HierarchyMaxValue", IDataElement>(value);
        FAILED(hr)) {
        return hr;
    }
    *value = 0;
    const int32_t hierarchy = state_->model->HierarchyAttribute();
    if (hierarchy < 0) {
        return Fail(E_INVALIDARG, u"The network has no hierarchy.");
    }
    const std::vector<int32_t>& maxValues = state_->model->Attribute(hierarchy).hierarchyMaxValues;
    // Levels count from 1 and the vector from 0. With three stored values, level 1 reads index 0
    // and level 3 reads index 2, while levels 0 and 4 are refused. The lower bound is tested
    // first, so a negative level is never cast to size_t.
    if (level < 1 || static_cast<size_t>(level) > maxValues.size()) {
        return Fail(E_INVALIDARG, u"Hierarchy level out of range.");
    }
    *value = maxValues[static_cast<size_t>(level - 1)];
    return S_OK;
}

HRESULT DataElement::get_AttributeCount(LONG* count) noexcept {
    return AnswerValue<"IDataElement.get_AttributeCount", IDataElement>(
        count, static_cast<LONG>(attributes_.size()));
}

HRESULT DataElement::get_Attribute(LONG index, INetworkAttribute** attribute) noexcept {
    if (const HRESULT hr = EnterChecked<"IDataElement.get_Attribute", IDataElement>(attribute); FAILED(hr)) {
        return hr;
    }
    return AttributeAt(attributes_, index, IDataElement::kIid, attribute);
}

// Callers must have checked the attribute pointer already, as it is written at once. The temporary
// ComPtr adds the reference and Detach passes it to the caller, leaving the vector's own reference
// in place.
HRESULT AttributeAt(const Vector<ComPtr<NetworkAttributeObject>>& attributes,
                    LONG index,
                    REFIID iid,
                    INetworkAttribute** attribute) noexcept {
    *attribute = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= attributes.size()) {
        return RaiseError(E_INVALIDARG, iid, u"Attribute index out of range.");
    }
    *attribute = ComPtr<INetworkAttribute>(attributes[static_cast<size_t>(index)].Get()).Detach();
    return S_OK;
}

}  // namespace host
