#pragma once

// Asking a COM object about its interfaces, identity and references, for the suites of every folder.

#include <gtest/gtest.h>

#include "platform/com/unknown.h"

namespace platform::testing {

// The object as the interface T; a test failure, and an empty result, when it is null or does not answer T.
// A test that asks whether an object answers T calls QueryInterface itself.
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

}  // namespace platform::testing
