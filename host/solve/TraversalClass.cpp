/*
 * Holds the settings of one traversal class and answers them back through the host's property
 * helpers. A writer can set the name, element type, flag and spatial reference in any order; the
 * element type is the one value checked against a range here. The class id has no setter in the
 * client interface: get_ClassID answers what TraversalResult::AddClass stored through
 * IHostTraversalClass.
 */
#include "host/solve/TraversalClass.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_TraversalClass, &CreateInstance<TraversalClass>});

// Junction 1, edge 2, turn 3.
bool IsElementType(LONG type) noexcept {
    return type >= 1 && type <= 3;
}

}  // namespace

HRESULT TraversalClass::put_Name(BSTR name) noexcept {
    return AssignText<"ITraversalClass.put_Name", ITraversalClass>(&name_, name);
}

HRESULT TraversalClass::get_Name(BSTR* name) noexcept {
    return AnswerText<"ITraversalClass.get_Name", ITraversalClass>(name, View(name_));
}

// A refused type leaves the stored one as it was: 0 or 4 fails with E_INVALIDARG, and
// get_ElementType still answers the earlier value.
HRESULT TraversalClass::put_ElementType(LONG type) noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalClass.put_ElementType">(); FAILED(hr)) {
        return hr;
    }
    if (!IsElementType(type)) {
        return Fail(E_INVALIDARG, u"The element type is not junction, edge or turn.");
    }
    // A traversal result copies the type when the class is added, so a later change here does not
    // reach its row checks.
    elementType_ = type;
    return S_OK;
}

HRESULT TraversalClass::get_ElementType(LONG* type) noexcept {
    return AnswerValue<"ITraversalClass.get_ElementType", ITraversalClass>(type, elementType_);
}

HRESULT TraversalClass::put_IsElementClass(VARIANT_BOOL isElementClass) noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalClass.put_IsElementClass">(); FAILED(hr)) {
        return hr;
    }
    // Any nonzero value counts as true, so a caller who passes 1 reads back VARIANT_TRUE (-1).
    isElementClass_ = isElementClass != VARIANT_FALSE;
    return S_OK;
}

HRESULT TraversalClass::get_IsElementClass(VARIANT_BOOL* isElementClass) noexcept {
    return AnswerValue<"ITraversalClass.get_IsElementClass", ITraversalClass>(
        isElementClass, isElementClass_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT TraversalClass::putref_SpatialReference(ISpatialReference* reference) noexcept {
    if (const HRESULT hr = EnterOperation<"ITraversalClass.putref_SpatialReference">(); FAILED(hr)) {
        return hr;
    }
    reference_ = reference;
    return S_OK;
}

HRESULT TraversalClass::get_SpatialReference(ISpatialReference** reference) noexcept {
    return AnswerHeldObject<"ITraversalClass.get_SpatialReference", ITraversalClass>(reference, reference_);
}

HRESULT TraversalClass::get_ClassID(LONG* classId) noexcept {
    return AnswerValue<"ITraversalClass.get_ClassID", ITraversalClass>(classId, classId_);
}

}  // namespace host
