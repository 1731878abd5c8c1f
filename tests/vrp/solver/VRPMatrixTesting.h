/*
 * Turns plain vectors into the host's arrays and cost matrices, so that a test states its costs as
 * nested braces. MakeMatrix puts both array helpers to work on a real result object, in the order
 * initialise, add the locations, fill the rows, because the rows refer to locations by index.
 * ForeignMatrix takes no part in that path: it answers for its dataset, its names and equal
 * origins and destinations, and refuses the cost queries with E_NOTIMPL. The helpers check with
 * EXPECT, so a failed step is recorded and the helper still runs on.
 */
#pragma once

// OD cost matrices for the VRP solver suites: a real TQODCostMatrixResult on a context's network with
// given attributes and costs (node n is origin n and destination n), and a matrix with a foreign list of
// attribute names, which the result itself never holds (it refuses to be made without an attribute).

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/solve/ContextReference.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"

#include "com/clsids.h"
#include "solver/interfaces/od_cost_matrix.h"
#include "tests/support/CreateObject.h"
#include "tests/support/QueryAs.h"

namespace meridane::testing {

// The names go in by vector order, so position a here is the attribute index a that MakeMatrix
// passes to SetRow.
inline ComPtr<IStringArray> StringArray(const std::vector<std::u16string>& names) {
    ComPtr<IStringArray> array;
    EXPECT_EQ(host::testing::CreateObject(CLSID_StringArray, &array), S_OK);
    for (const std::u16string& name : names) {
        EXPECT_EQ(array->Add(HxCore::BString(name)), S_OK);
    }
    return array;
}

inline ComPtr<IDoubleArray> DoubleArray(const std::vector<double>& values) {
    ComPtr<IDoubleArray> array;
    EXPECT_EQ(host::testing::CreateObject(CLSID_DoubleArray, &array), S_OK);
    for (const double value : values) {
        EXPECT_EQ(array->Add(value), S_OK);
    }
    return array;
}

// A square matrix on the context's network: costs[a][o][d] of attribute a (the first is the impedance).
// The result must be registered (CLSID_TQODCostMatrixResult).
inline ComPtr<ITQODCostMatrix> MakeMatrix(ISolveContext* context,
                                          const std::vector<std::u16string>& names,
                                          const std::vector<std::vector<std::vector<double>>>& costs) {
    ComPtr<ITQODCostMatrixResult2Impl> result;
    ComPtr<IContextReference> holder;
    EXPECT_EQ(host::testing::CreateObject(CLSID_TQODCostMatrixResult, &result), S_OK);
    EXPECT_EQ(host::CreateContextReference(context, holder.GetAddressOf()), S_OK);
    // The last array is sized by names, not by costs: two names give {-1.0, -1.0}. The temporary
    // arrays and the string live until the whole statement ends, so their raw pointers hold for
    // the call.
    EXPECT_EQ(result->InitMatrix(HxCore::BString(u"OD"), holder.Get(), StringArray(names).Get(), 0,
                                 DoubleArray(std::vector<double>(names.size(), -1.0)).Get()),
              S_OK);
    // The first attribute sets the node count. Each further attribute needs at least as many rows,
    // since costs[a][o] is read unchecked; empty costs give a matrix without locations or rows.
    const size_t nodes = costs.empty() ? 0 : costs[0].size();
    for (size_t n = 0; n < nodes; ++n) {
        ComPtr<INetworkLocation> location;
        EXPECT_EQ(host::testing::CreateObject(CLSID_NetworkLocation, &location), S_OK);
        EXPECT_EQ(location->put_SourceID(1), S_OK);
        // Node n lies on feature n + 1 of source 1, halfway along. LocatedDepot and LocatedOrder
        // use the same source, position and side, so an order on edge 3 sits at node 2.
        EXPECT_EQ(location->put_SourceOID(static_cast<LONG>(n + 1)), S_OK);
        EXPECT_EQ(location->put_PosAlong(0.5), S_OK);
        EXPECT_EQ(location->put_SideOfEdge(1), S_OK);
        LONG index = -1;
        // SetRow below counts on both calls numbering the locations in the order they are added.
        EXPECT_EQ(result->AddOrigin(location.Get(), 0, &index), S_OK);
        EXPECT_EQ(result->AddDestination(location.Get(), 0, &index), S_OK);
    }
    for (size_t a = 0; a < costs.size(); ++a) {
        for (size_t o = 0; o < nodes; ++o) {
            EXPECT_EQ(
                result->SetRow(static_cast<LONG>(o), static_cast<LONG>(a), DoubleArray(costs[a][o]).Get()),
                S_OK);
        }
    }
    return platform::testing::QueryAs<ITQODCostMatrix>(result.Get());
}

// A matrix of the network dataset given with the attribute names given and no costs. It lives on the stack
// (AddRef and Release count nothing).
class ForeignMatrix final : public ITQODCostMatrix {
public:
    ForeignMatrix(INetworkDataset* dataset, std::vector<std::u16string> names)
        : dataset_(dataset),
          names_(std::move(names)) {}

    // Only these two interfaces are granted; a query for the result's own interface ends in a null
    // pointer and E_NOINTERFACE. No reference is counted here, as the counts are constants.
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (iid == IID_IUnknown || iid == ITQODCostMatrix::kIid) {
            *object = static_cast<ITQODCostMatrix*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // The count never reaches zero, so no Release destroys the object. Its scope must therefore
    // outlast every pointer a solver keeps to it.
    ULONG AddRef() noexcept override { return 2; }

    ULONG Release() noexcept override { return 1; }

    // Wrapping the raw pointer and detaching it hands the caller a reference of its own to
    // release.
    HRESULT get_NetworkDataset(INetworkDataset** dataset) noexcept override {
        *dataset = ComPtr<INetworkDataset>(dataset_).Detach();
        return S_OK;
    }

    HRESULT get_AttributeNames(IStringArray** names) noexcept override {
        *names = StringArray(names_).Detach();
        return S_OK;
    }

    // Code that goes past the attribute names to the size or the costs gets this failure, with its
    // out parameter left untouched.
    HRESULT get_OriginCount(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_DestinationCount(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_OriginsEqualDestinations(VARIANT_BOOL* equal) noexcept override {
        *equal = VARIANT_TRUE;
        return S_OK;
    }

    HRESULT get_IsDense(VARIANT_BOOL*) noexcept override { return E_NOTIMPL; }

    HRESULT GetOriginIndex(INetworkLocation*, LONG, LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT GetDestinationIndex(INetworkLocation*, LONG, LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT GetDefaultCost(LONG, double*) noexcept override { return E_NOTIMPL; }

    HRESULT GetReachableCount(LONG, LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT GetRankedDestinationList(LONG, ILongArray*) noexcept override { return E_NOTIMPL; }

    HRESULT HasCost(LONG, LONG, VARIANT_BOOL*) noexcept override { return E_NOTIMPL; }

    HRESULT get_IsSparse(VARIANT_BOOL*) noexcept override { return E_NOTIMPL; }

    HRESULT get_ImpedanceIndex(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT GetRankedDestination(LONG, LONG, LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT GetRankedDestinations(LONG, ILongArray*) noexcept override { return E_NOTIMPL; }

    HRESULT GetCost(LONG, LONG, LONG, double*) noexcept override { return E_NOTIMPL; }

    HRESULT GetCosts(LONG, LONG, IDoubleArray*) noexcept override { return E_NOTIMPL; }

private:
    // Borrowed without a reference: the dataset must outlive this object.
    INetworkDataset* dataset_;
    std::vector<std::u16string> names_;
};

}  // namespace meridane::testing
