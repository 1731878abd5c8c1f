#pragma once

// The host's TIN (CLSID_Tin): ITin, ITinEdit and ITinSurface over a TinModel. Additions are allowed only
// while editing and after InitNew; queries and the triangle, edge and node objects they hand out see every
// addition made before them, with or without a FinishEdits in between (InitNew publishes the empty TIN). The
// objects handed out keep that state alive, so they stay valid after later edits. One thread at a time.

#include "host/core/HostObject.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/tin.h"
#include "host/tin/EdgeGrid.h"
#include "host/tin/TinModel.h"
#include "platform/com/unknown.h"

namespace host {

class TinObject final : public HostObject<TinObject, ITin, ITinEdit, ITinSurface> {
public:
    TinObject() noexcept = default;
    ~TinObject() = default;

    // ITin
    HRESULT get_Extent(IEnvelope** extent) noexcept override;
    HRESULT get_DataArea(IPolygon** area) noexcept override;
    HRESULT get_TriangleCount(LONG* count) noexcept override;
    HRESULT get_EdgeCount(LONG* count) noexcept override;
    HRESULT get_NodeCount(LONG* count) noexcept override;
    HRESULT GetTriangle(LONG index, ITinTriangle** triangle) noexcept override;
    HRESULT GetEdge(LONG index, ITinEdge** edge) noexcept override;
    HRESULT GetNode(LONG index, ITinNode** node) noexcept override;
    HRESULT SelectEdgesInEnvelope(IEnvelope* envelope, IObjectArray** edges) noexcept override;
    HRESULT put_ExtractionOption(VARIANT_BOOL option) noexcept override;
    HRESULT ExtractPolygons(IDoubleArray* values,
                            IFeatureClass* target,
                            BSTR fieldName,
                            LONG flag) noexcept override;
    HRESULT SaveAs(BSTR path, VARIANT options) noexcept override;

    // ITinEdit
    HRESULT put_IsEditing(VARIANT_BOOL editing) noexcept override;
    HRESULT get_IsEditing(VARIANT_BOOL* editing) noexcept override;
    HRESULT InitNew(IEnvelope* extent) noexcept override;
    HRESULT AddPointsZ(LONG count, const double* xyz) noexcept override;
    HRESULT AddShapeZ(IPolyline* shape, LONG code, LONG tag) noexcept override;
    HRESULT AddPointZ(IPoint* point, LONG code, LONG tag, VARIANT z) noexcept override;
    HRESULT Prepare() noexcept override;
    HRESULT FinishEdits(LONG first, LONG second) noexcept override;

    // ITinSurface
    HRESULT GetHeight(double x, double y, double* z) noexcept override;
    HRESULT FindTriangle(IPoint* point, ITinTriangle** triangle) noexcept override;
    HRESULT NearestNode(double x, double y, ITinNode** node) noexcept override;

    // The recorded extraction option, for tests.
    bool ExtractionOption() const noexcept { return extractionOption_; }

private:
    // S_OK when additions are allowed, else the failure raised for the interface.
    HRESULT CheckEditable() noexcept;

    // The state every query reads: the last rebuild's, after rebuilding when something was added since
    // (null before InitNew).
    HRESULT CurrentState(REFIID iid, std::shared_ptr<const Cdt>* cdt) noexcept;

    TinModel model_;
    // The edge index of one triangulation state, built by the first envelope selection that reads it.
    std::shared_ptr<const Cdt> indexedState_;
    EdgeGrid edgeGrid_;
    ComPtr<ISpatialReference> reference_;
    bool editing_ = false;
    bool extractionOption_ = false;
};

}  // namespace host
