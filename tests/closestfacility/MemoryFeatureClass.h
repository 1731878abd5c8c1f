#pragma once

// A feature class of the given fields (ObjectID and Shape among them) in a memory workspace of its own, for
// tests that hand-build the rows an agent reads. A failure fails the running test and gives an empty pointer.

#include <initializer_list>
#include <string_view>

#include <gtest/gtest.h>

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"

#include "tests/support/CreateObject.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"

namespace meridane::testing {

inline ComPtr<IFeatureClass> MakeMemoryFeatureClass(
    std::u16string_view name, std::initializer_list<host::testing::FieldDescription> fields) {
    ComPtr<IWorkspaceFactory> factory;
    EXPECT_EQ(host::testing::CreateObject(CLSID_MemoryWorkspaceFactoryA, &factory), S_OK);
    ComPtr<IWorkspace> workspace;
    ComPtr<IFeatureClass> featureClass;
    if (!factory || factory->Create(HxCore::BString(name), workspace.GetAddressOf()) != S_OK) {
        ADD_FAILURE() << "no memory workspace";
        return featureClass;
    }
    const ComPtr<IFields> all = host::testing::MakeFields(fields);
    EXPECT_EQ(platform::testing::QueryAs<IFeatureWorkspace>(workspace.Get())
                  ->CreateFeatureClass(HxCore::BString(name), all.Get(), nullptr, nullptr,
                                       host::FeatureType::kSimple, HxCore::BString(u"Shape"),
                                       HxCore::BString(u""), featureClass.GetAddressOf()),
              S_OK);
    return featureClass;
}

}  // namespace meridane::testing
