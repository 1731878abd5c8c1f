/*
 * Registers the result's class and the host's classes, builds a 2 by 2 grid context with a holder
 * that refers to it, and gives derived tests helpers that drive a matrix result. A typical test
 * takes a result from NewInitialised, adds places, writes costs by row and reads them back by row
 * or by cell. The helpers take plain C++ values and wrap them in host arrays and locations at the
 * call. SetUp has to finish first, because creation goes through the registered class and
 * InitMatrix takes the holder.
 */
#pragma once

// The OD cost matrix result registered as the library's class table registers it, on a small grid context,
// with the host objects its callers hand it: network locations, string and double arrays and a context
// holder.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "host/solve/ContextReference.h"
#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/com/testing.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"

#include "com/ClassFactory.h"
#include "com/clsids.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "solver/interfaces/od_cost_matrix.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"

namespace meridane::testing {

// The factory is made on the first call for each T and kept in a static, so later creations reuse
// the same object.
template <typename T>
HRESULT CreateResultThroughFactory(IUnknown* outer, REFIID iid, void** object) {
    static IClassFactory* const factory = ClassFactory<T>::Create();
    return factory->CreateInstance(outer, iid, object);
}

// One network location with its curb approach.
struct Place {
    LONG sourceId = 1;
    LONG sourceOid = 1;
    double position = 0.5;
    LONG side = 1;
    // Stays out of the location object: AddOrigin and AddDestination pass it as an argument of its
    // own.
    LONG curbApproach = 0;
};

class ResultTest : public ::testing::Test {
protected:
    ResultTest()
        : registration_(CLSID_TQODCostMatrixResult,
                        CreateResultThroughFactory<TQODCostMatrixResult>,
                        {CLSID_TQODCostMatrixResult,
                         u"zantMeridane.TQODCostMatrixResult.1",
                         {},
                         u"TQODCostMatrixResult",
                         {}}) {}

    // The order matters: the holder is made from the context that fixture_ holds, and each ASSERT
    // ends SetUp at the first failure, so a null fixture_ is not dereferenced. The registration
    // made in the constructor is checked here because an ASSERT cannot be used in a constructor.
    void SetUp() override {
        ASSERT_EQ(host::RegisterClasses(), S_OK);
        ASSERT_EQ(registration_.Result(), S_OK);
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid({.rows = 2, .cols = 2}, {}, u"OD", &fixture_),
                  S_OK);
        ASSERT_EQ(host::CreateContextReference(fixture_->Context(), holder_.GetAddressOf()), S_OK);
    }

    // Goes through the class registration instead of calling a constructor, so the factory and the
    // interface query are exercised too.
    static ComPtr<ITQODCostMatrixResult2Impl> NewResult() {
        ComPtr<ITQODCostMatrixResult2Impl> result;
        EXPECT_EQ(HxCreateInstance(CLSID_TQODCostMatrixResult, nullptr, CLSCTX_ALL,
                                   IID_PPV_ARGS(result.GetAddressOf())),
                  S_OK);
        return result;
    }

    // A refused interface is recorded as a failure and comes back as a null pointer.
    template <typename T>
    static ComPtr<T> As(IUnknown* object) {
        ComPtr<T> answer;
        EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(answer.GetAddressOf())), S_OK);
        return answer;
    }

    static ComPtr<INetworkLocation> Location(const Place& place) {
        ComPtr<INetworkLocation> location;
        EXPECT_EQ(host::testing::CreateObject(CLSID_NetworkLocation, &location), S_OK);
        EXPECT_EQ(location->put_SourceID(place.sourceId), S_OK);
        EXPECT_EQ(location->put_SourceOID(place.sourceOid), S_OK);
        EXPECT_EQ(location->put_PosAlong(place.position), S_OK);
        EXPECT_EQ(location->put_SideOfEdge(place.side), S_OK);
        return location;
    }

    static ComPtr<IStringArray> Names(const std::vector<std::u16string>& names) {
        ComPtr<IStringArray> array;
        EXPECT_EQ(host::testing::CreateObject(CLSID_StringArray, &array), S_OK);
        for (const std::u16string& name : names) {
            EXPECT_EQ(array->Add(HxCore::BString(name)), S_OK);
        }
        return array;
    }

    static ComPtr<IDoubleArray> Doubles(const std::vector<double>& values) {
        ComPtr<IDoubleArray> array;
        EXPECT_EQ(host::testing::CreateObject(CLSID_DoubleArray, &array), S_OK);
        for (double value : values) {
            EXPECT_EQ(array->Add(value), S_OK);
        }
        return array;
    }

    static std::vector<double> Values(IDoubleArray* array) {
        LONG count = 0;
        EXPECT_EQ(array->get_Count(&count), S_OK);
        std::vector<double> values(static_cast<size_t>(count));
        for (LONG i = 0; i < count; ++i) {
            EXPECT_EQ(array->get_Element(i, &values[static_cast<size_t>(i)]), S_OK);
        }
        return values;
    }

    // Attributes "Minutes" (default -1.0, the impedance) and "Meters" (default -2.0).
    ComPtr<ITQODCostMatrixResult2Impl> NewInitialised(const std::vector<double>& defaults = {-1.0, -2.0}) {
        ComPtr<ITQODCostMatrixResult2Impl> result = NewResult();
        std::vector<std::u16string> names{u"Minutes", u"Meters", u"Seconds"};
        // InitMatrix gets as many names as defaults: two defaults drop Seconds, three keep it, and
        // a fourth would add an empty name.
        names.resize(defaults.size());
        EXPECT_EQ(result->InitMatrix(HxCore::BString(u"OD"), holder_.Get(), Names(names).Get(), 0,
                                     Doubles(defaults).Get()),
                  S_OK);
        return result;
    }

    // The index starts at -1, so a call that fails without writing it returns a value that is no
    // valid index.
    static LONG AddOrigin(ITQODCostMatrixResult2Impl* result, const Place& place) {
        LONG index = -1;
        EXPECT_EQ(result->AddOrigin(Location(place).Get(), place.curbApproach, &index), S_OK);
        return index;
    }

    static LONG AddDestination(ITQODCostMatrixResult2Impl* result, const Place& place) {
        LONG index = -1;
        EXPECT_EQ(result->AddDestination(Location(place).Get(), place.curbApproach, &index), S_OK);
        return index;
    }

    // origins origins and destinations destinations at distinct places.
    static void AddPlaces(ITQODCostMatrixResult2Impl* result, LONG origins, LONG destinations) {
        // Origins take source 1 and destinations source 2, with object IDs from 1: for 2 origins
        // and 1 destination the places are (1, 1), (1, 2) and (2, 1).
        for (LONG o = 0; o < origins; ++o) {
            AddOrigin(result, {.sourceId = 1, .sourceOid = o + 1});
        }
        for (LONG d = 0; d < destinations; ++d) {
            AddDestination(result, {.sourceId = 2, .sourceOid = d + 1});
        }
    }

    static void SetRow(ITQODCostMatrixResult2Impl* result,
                       LONG origin,
                       LONG attribute,
                       const std::vector<double>& row) {
        EXPECT_EQ(result->SetRow(origin, attribute, Doubles(row).Get()), S_OK);
    }

    static std::vector<double> GetRow(ITQODCostMatrixResult2Impl* result, LONG origin, LONG attribute) {
        // GetRow fills an array its caller supplies, so an empty one is made for it here.
        ComPtr<IDoubleArray> row = Doubles({});
        EXPECT_EQ(result->GetRow(origin, attribute, row.Get()), S_OK);
        return Values(row.Get());
    }

    // Every cost of every attribute, origin by origin.
    static std::vector<std::vector<double>> Costs(IUnknown* result) {
        ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(result);
        LONG origins = 0;
        LONG destinations = 0;
        LONG attributes = 0;
        EXPECT_EQ(matrix->get_OriginCount(&origins), S_OK);
        EXPECT_EQ(matrix->get_DestinationCount(&destinations), S_OK);
        ComPtr<IStringArray> names;
        // When the names can't be read the attribute count stays 0 and the answer is an empty
        // list, with no failure recorded for that call.
        if (SUCCEEDED(matrix->get_AttributeNames(names.GetAddressOf()))) {
            EXPECT_EQ(names->get_Count(&attributes), S_OK);
        }
        std::vector<std::vector<double>> costs;
        // Rows come out attribute first, then origin: with 3 origins, the row of attribute 1 and
        // origin 2 is element 1 * 3 + 2 = 5.
        for (LONG a = 0; a < attributes; ++a) {
            for (LONG o = 0; o < origins; ++o) {
                std::vector<double> row;
                for (LONG d = 0; d < destinations; ++d) {
                    double cost = 0.0;
                    EXPECT_EQ(matrix->GetCost(o, d, a, &cost), S_OK);
                    row.push_back(cost);
                }
                costs.push_back(std::move(row));
            }
        }
        return costs;
    }

    // Members are destroyed in reverse order of declaration, so registration_ goes first, then
    // holder_, and the context's fixture last.
    std::unique_ptr<host::testing::ContextFixture> fixture_;
    ComPtr<IContextReference> holder_;

private:
    platform::com::testing::ScopedClassRegistration registration_;
};

}  // namespace meridane::testing
