#pragma once

// TQODCostMatrixResult: an origin-destination cost matrix as a COM object. It holds the origins and the
// destinations as network locations with their curb approaches, and one SparseODCostStore per network
// attribute (names and default costs given at InitMatrix, the impedance at its index). The OD solver fills
// it and the search engine writes its rows through ITQODCostMatrixResult2Impl; the route, vehicle-routing
// and location-allocation solvers read it through ITQODCostMatrix and edit it through the internal
// interface. Ranks (destinations by impedance cost, ties by index) come from a cache that every change
// drops. It persists itself through IPersistStream in a little-endian binary form of two versions.
//
// Operations answer HRESULTs without error information, except Initialize (deprecated) and the sizes that
// cannot be held (E_OUTOFMEMORY with "Out of memory."). Apartment-threaded, one thread at a time.

#include <cstdint>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/network.h"
#include "host/interfaces/solver_contract.h"
#include "host/interfaces/traversal.h"
#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"

#include "com/Unknown.h"
#include "containers/HeapArray.h"
#include "containers/RecordPool.h"
#include "odmatrix/OdLocation.h"
#include "odmatrix/SparseODCostStore.h"
#include "solver/interfaces/od_cost_matrix.h"

namespace meridane {

class TQODCostMatrixResult final
    : public Unknown,
      public DelegatingInterface<TQODCostMatrixResult, ITQODCostMatrix>,
      public DelegatingInterface<TQODCostMatrixResult, ITQODCostMatrixResult>,
      public DelegatingInterface<TQODCostMatrixResult, ITQODCostMatrixResult2Impl>,
      public DelegatingInterface<TQODCostMatrixResult, ITQResult2>,
      public DelegatingInterface<TQODCostMatrixResult, IDocumentVersionSupport>,
      public DelegatingInterface<TQODCostMatrixResult, IPersistStream> {
public:
    // Throws std::bad_alloc.
    explicit TQODCostMatrixResult(IUnknown* outer);
    ~TQODCostMatrixResult() override;

    // A new, empty result as its internal interface: S_OK or E_OUTOFMEMORY.
    static HRESULT Create(ITQODCostMatrixResult2Impl** result) noexcept;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"TQODCostMatrixResult"; }

    // IZANTInternalUnknown and IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // UnknownErrorBase
    const OLECHAR* GetErrorSource() const noexcept override {
        return u"\"zantMeridane.TQODCostMatrixResult\"";
    }

    // ITQODCostMatrix
    HRESULT get_NetworkDataset(INetworkDataset** dataset) noexcept override;
    HRESULT get_AttributeNames(IStringArray** names) noexcept override;
    HRESULT get_OriginCount(LONG* count) noexcept override;
    HRESULT get_DestinationCount(LONG* count) noexcept override;
    HRESULT get_OriginsEqualDestinations(VARIANT_BOOL* equal) noexcept override;
    HRESULT get_IsDense(VARIANT_BOOL* dense) noexcept override;
    HRESULT GetOriginIndex(INetworkLocation* location, LONG curbApproach, LONG* index) noexcept override;
    HRESULT GetDestinationIndex(INetworkLocation* location, LONG curbApproach, LONG* index) noexcept override;
    HRESULT GetDefaultCost(LONG attribute, double* cost) noexcept override;
    HRESULT GetReachableCount(LONG origin, LONG* count) noexcept override;
    HRESULT GetRankedDestinationList(LONG origin, ILongArray* destinations) noexcept override;
    HRESULT HasCost(LONG origin, LONG destination, VARIANT_BOOL* has) noexcept override;
    HRESULT get_IsSparse(VARIANT_BOOL* sparse) noexcept override;
    HRESULT get_ImpedanceIndex(LONG* index) noexcept override;
    HRESULT GetRankedDestination(LONG origin, LONG rank, LONG* destination) noexcept override;
    HRESULT GetRankedDestinations(LONG origin, ILongArray* destinations) noexcept override;
    HRESULT GetCost(LONG origin, LONG destination, LONG attribute, double* cost) noexcept override;
    HRESULT GetCosts(LONG origin, LONG destination, IDoubleArray* costs) noexcept override;

    // ITQODCostMatrixResult
    HRESULT get_SaveMatrix(VARIANT_BOOL* save) noexcept override;
    HRESULT put_SaveMatrix(VARIANT_BOOL save) noexcept override;

    // ITQODCostMatrixResultImpl. InitMatrix replaces the stores (and their costs) of an earlier call.
    HRESULT InitMatrix(BSTR contextName,
                       IContextReference* holder,
                       IStringArray* names,
                       LONG impedanceIndex,
                       IDoubleArray* defaultCosts) noexcept override;
    // E_OUTOFMEMORY with "Out of memory." when the list's last key leaves no key for a new location.
    HRESULT AddOrigin(INetworkLocation* location, LONG curbApproach, LONG* index) noexcept override;
    HRESULT AddDestination(INetworkLocation* location, LONG curbApproach, LONG* index) noexcept override;
    HRESULT RemoveOrigin(LONG index) noexcept override;
    // All stores or none: a failure leaves every column in place.
    HRESULT RemoveDestination(LONG index) noexcept override;
    // All attributes or none: a failure leaves every store's cost of the pair as it was.
    HRESULT SetPair(LONG origin, LONG destination, IDoubleArray* costs) noexcept override;
    // All stores or none, as RemoveDestination.
    HRESULT ClearPair(LONG origin, LONG destination) noexcept override;
    // The row is replaced whole, or left as it was on failure.
    HRESULT SetRow(LONG origin, LONG attribute, IDoubleArray* costs) noexcept override;
    HRESULT GetRow(LONG origin, LONG attribute, IDoubleArray* costs) noexcept override;
    HRESULT put_NoLookup(VARIANT_BOOL noLookup) noexcept override;

    // ITQODCostMatrixResult2Impl: a failure leaves the result as it was.
    HRESULT Transpose() noexcept override;

    // ITQResult
    HRESULT Initialize(IUnknown* context) noexcept override;
    HRESULT CreateEmptyObject(IPropertySet** properties) noexcept override;
    HRESULT get_IsValid(VARIANT_BOOL* valid) noexcept override;
    HRESULT put_IsValid(VARIANT_BOOL valid) noexcept override;
    // Empties the locations and every store; the stores and their defaults stay.
    HRESULT Clear() noexcept override;
    HRESULT get_ContextName(BSTR* name) noexcept override;
    HRESULT get_Context(ISolveContext** context) noexcept override;

    // ITQResult2
    HRESULT Create(BSTR name, IContextReference* reference) noexcept override;
    HRESULT SetContextHolder(IContextReference* holder) noexcept override;
    HRESULT SetContext(ISolveContext* context) noexcept override;

    // IDocumentVersionSupport: documents from version 3.
    HRESULT IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept override;
    HRESULT ConvertToSupportedObject(LONG version, IUnknown** object) noexcept override;

    // IPersistStream. Version 0 for documents of version 3, 1 (with SideOfEdge) from 4; earlier documents
    // get nothing. Load reads into a new matrix and takes it only when the whole stream is sound: counts
    // within the bytes left, keys ascending and unique in each list, rows naming known origins and
    // destinations once each. Anything else is E_FAIL with the result as it was.
    HRESULT IsDirty() noexcept override;
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    // Per origin, the destinations with a stored impedance cost in rank order.
    struct RankCache {
        bool built = false;
        HeapArray<int32_t> counts;
        HeapArray<int32_t> starts;
        HeapArray<int32_t> list;
    };

    // Everything the stream holds, so that Load builds a whole new matrix aside and Transpose exchanges
    // the lists by pointer.
    struct Matrix {
        Matrix();
        ~Matrix();

        Matrix(const Matrix&) = delete;
        Matrix& operator=(const Matrix&) = delete;

        HxCore::BString name;
        VARIANT_BOOL valid = VARIANT_FALSE;
        VARIANT_BOOL saveMatrix = VARIANT_FALSE;
        ComPtr<INetworkDataset> dataset;
        ComPtr<IStringArray> names;
        int32_t impedanceIndex = 0;
        RecordPool pool;
        OdLocationList first;
        OdLocationList second;
        OdLocationList* origins = &first;
        OdLocationList* destinations = &second;
        HeapArray<SparseODCostStore*> stores;
        RankCache rank;
    };

    class StreamReader;

    // Gives the new matrix to the object, which frees the old one.
    void TakeMatrix(Matrix* matrix) noexcept;

    bool IsOrigin(LONG index) const noexcept { return index >= 0 && index < matrix_->origins->count(); }

    bool IsDestination(LONG index) const noexcept {
        return index >= 0 && index < matrix_->destinations->count();
    }

    bool IsAttribute(LONG index) const noexcept { return index >= 0 && index < matrix_->stores.count(); }

    void DropRankCache() noexcept { matrix_->rank.built = false; }

    HRESULT AddLocation(OdLocationList* list,
                        INetworkLocation* location,
                        LONG curbApproach,
                        LONG* index) noexcept;
    HRESULT FindLocation(OdLocationList* list,
                         INetworkLocation* location,
                         LONG curbApproach,
                         LONG* index) noexcept;
    // Builds the rank cache when it is not built.
    HRESULT EnsureRankCache(Matrix* matrix) noexcept;
    HRESULT ImpedanceStore(SparseODCostStore** store) const noexcept;
    HRESULT FillRanked(LONG origin, ILongArray* destinations) noexcept;
    // The network dataset of the holder's context (null when there is none).
    static HRESULT DatasetOfHolder(IContextReference* holder, ComPtr<INetworkDataset>* dataset) noexcept;
    HRESULT SaveLocations(IStream* stream, const OdLocationList& list, int16_t version) const noexcept;
    HRESULT SaveRows(IStream* stream) const noexcept;

    Matrix* matrix_;
    ComPtr<IContextReference> holder_;
    uint8_t noLookup_ = 0;
};

}  // namespace meridane
