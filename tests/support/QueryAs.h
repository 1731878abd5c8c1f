#pragma once

// Asking a COM object about its interfaces, identity, references and equality, for the suites of every
// folder.

#include <gtest/gtest.h>

#include "platform/com/interfaces.h"
#include "platform/com/unknown.h"

namespace platform::testing {

// The object as the interface T; a test failure, and an empty result, when it is null or does not answer T.
template <typename T>
ComPtr<T> QueryAs(IUnknown* object) {
    ComPtr<T> result;
    if (!object) {
        ADD_FAILURE() << "no object to query";
        return result;
    }
    EXPECT_EQ(object->QueryInterface(T::kIid, reinterpret_cast<void**>(result.GetAddressOf())), S_OK);
    return result;
}

// Whether the object answers T, for a test that asks.
template <typename T>
bool Answers(IUnknown* object) {
    ComPtr<T> queried;
    return SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(queried.GetAddressOf())));
}

// The object's IUnknown, which two pointers share exactly when they reach the same object; empty for null.
inline ComPtr<IUnknown> IdentityOf(IUnknown* object) {
    ComPtr<IUnknown> identity;
    if (object) {
        object->QueryInterface(IID_PPV_ARGS(identity.GetAddressOf()));
    }
    return identity;
}

// The references held on the object besides the caller's own.
inline ULONG OtherReferences(IUnknown* object) {
    object->AddRef();
    return object->Release() - 1;
}

// Whether IClone::IsEqual calls the two objects equal, answering VARIANT_TRUE (a test failure when either
// is no clone).
inline bool ClonesEqual(IUnknown* a, IUnknown* b) {
    const ComPtr<IClone> clone = QueryAs<IClone>(a);
    const ComPtr<IClone> other = QueryAs<IClone>(b);
    VARIANT_BOOL equal = VARIANT_FALSE;
    if (clone && other) {
        EXPECT_EQ(clone->IsEqual(other.Get(), &equal), S_OK);
    }
    return equal == VARIANT_TRUE;
}

}  // namespace platform::testing
