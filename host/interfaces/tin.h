#pragma once

// The host's TIN: a constrained Delaunay triangulation with a z value per node. A TIN object answers ITin,
// ITinEdit and ITinSurface. Triangle, edge and node indexes are dense from 0 and stable until the next
// FinishEdits. The four corners of the extent are hidden nodes without z; the triangles touching them are
// empty. Slot numbers follow host/interfaces/messages.h; none is fixed.

#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct IDoubleArray;
struct IEnvelope;
struct IFeatureClass;
struct IObjectArray;
struct IPoint;
struct IPolygon;
struct IPolyline;

namespace host {

// Types of TIN edges.
struct TinEdgeType {
    static constexpr LONG kPlain = 0;
    static constexpr LONG kConstraint1 = 1;
    static constexpr LONG kConstraint2 = 2;
};

// Addition codes: AddShapeZ with kHardLine gives constraint edges of type 2, with kSoftLine of type 1;
// AddPointZ with kMassPoint adds a mass point.
struct TinAddition {
    static constexpr LONG kSoftLine = 1;
    static constexpr LONG kHardLine = 9;
    static constexpr LONG kMassPoint = 18;
};

// ExtractPolygons flag: one polygon per boundary ring of {z <= v}.
inline constexpr LONG kTinExtractBelow = 1;

}  // namespace host

struct ITinEdge;
struct ITinNode;
struct ITinTriangle;

struct ITin : IUnknown {
    MERIDANE_INTERFACE(ITin, "{E04110FF-A0F4-47B5-A1CE-32FD1F208C2B}");
    // The extent given to InitNew.
    virtual HRESULT get_Extent(IEnvelope** extent) noexcept = 0;
    // The convex hull of the real nodes, a clockwise polygon.
    virtual HRESULT get_DataArea(IPolygon** area) noexcept = 0;
    virtual HRESULT get_TriangleCount(LONG* count) noexcept = 0;
    virtual HRESULT get_EdgeCount(LONG* count) noexcept = 0;
    virtual HRESULT get_NodeCount(LONG* count) noexcept = 0;
    // S_FALSE with null for an index that does not exist.
    virtual HRESULT GetTriangle(LONG index, ITinTriangle** triangle) noexcept = 0;
    virtual HRESULT GetEdge(LONG index, ITinEdge** edge) noexcept = 0;
    virtual HRESULT GetNode(LONG index, ITinNode** node) noexcept = 0;
    // The edges meeting the envelope, in index order (each answers ITinEdge).
    virtual HRESULT SelectEdgesInEnvelope(IEnvelope* envelope, IObjectArray** edges) noexcept = 0;
    // Recorded only.
    virtual HRESULT put_ExtractionOption(VARIANT_BOOL option) noexcept = 0;
    // For each value, in list order, every boundary ring of {z <= value} in the data area becomes its own
    // simple polygon written into target with the value in fieldName.
    virtual HRESULT ExtractPolygons(IDoubleArray* values,
                                    IFeatureClass* target,
                                    BSTR fieldName,
                                    LONG flag) noexcept = 0;
    // Writes a text dump under a sanitised name inside the folder.
    virtual HRESULT SaveAs(BSTR path, VARIANT options) noexcept = 0;
};

struct ITinEdit : IUnknown {
    MERIDANE_INTERFACE(ITinEdit, "{FEAA0B85-03FB-471B-99DA-B800B0397297}");
    // Additions are allowed only while editing.
    virtual HRESULT put_IsEditing(VARIANT_BOOL editing) noexcept = 0;
    virtual HRESULT get_IsEditing(VARIANT_BOOL* editing) noexcept = 0;
    // An empty TIN over the extent.
    virtual HRESULT InitNew(IEnvelope* extent) noexcept = 0;
    // count (x, y, z) triples, each a node; a point within the XY resolution of a node merges with it, the
    // lower z kept.
    virtual HRESULT AddPointsZ(LONG count, const double* xyz) noexcept = 0;
    // Every vertex a node, every segment a constraint edge (host::TinAddition).
    virtual HRESULT AddShapeZ(IPolyline* shape, LONG code, LONG tag) noexcept = 0;
    virtual HRESULT AddPointZ(IPoint* point, LONG code, LONG tag, VARIANT z) noexcept = 0;
    // No effect.
    virtual HRESULT Prepare() noexcept = 0;
    // Rebuilds the index so that queries see the additions.
    virtual HRESULT FinishEdits(LONG first, LONG second) noexcept = 0;
};

struct ITinSurface : IUnknown {
    MERIDANE_INTERFACE(ITinSurface, "{769B1425-66B8-44AD-A2C5-D9651DE4C346}");
    // Linear interpolation in the containing triangle; NaN outside the data area.
    virtual HRESULT GetHeight(double x, double y, double* z) noexcept = 0;
    // S_FALSE with null outside the extent.
    virtual HRESULT FindTriangle(IPoint* point, ITinTriangle** triangle) noexcept = 0;
    // The last of equal distances in index order.
    virtual HRESULT NearestNode(double x, double y, ITinNode** node) noexcept = 0;
};

struct ITinTriangle : IUnknown {
    MERIDANE_INTERFACE(ITinTriangle, "{B15CF51A-6F73-482D-B267-1F396DA56B56}");
    virtual HRESULT get_Index(LONG* index) noexcept = 0;
    // TRUE when the triangle touches a hidden corner node.
    virtual HRESULT get_IsEmpty(VARIANT_BOOL* empty) noexcept = 0;
    // index 0, 1 or 2.
    virtual HRESULT GetEdge(LONG index, ITinEdge** edge) noexcept = 0;
    virtual HRESULT GetNode(LONG index, ITinNode** node) noexcept = 0;
};

struct ITinEdge : IUnknown {
    MERIDANE_INTERFACE(ITinEdge, "{C934A464-0A9A-49F3-9BB0-76E6953BC42F}");
    virtual HRESULT get_Index(LONG* index) noexcept = 0;
    // Planar length.
    virtual HRESULT get_Length(double* length) noexcept = 0;
    // host::TinEdgeType.
    virtual HRESULT get_Type(LONG* type) noexcept = 0;
    virtual HRESULT get_FromNode(ITinNode** node) noexcept = 0;
    virtual HRESULT get_ToNode(ITinNode** node) noexcept = 0;
    // The same edge seen from the neighbouring triangle; S_FALSE with null on the extent's border.
    virtual HRESULT get_Twin(ITinEdge** twin) noexcept = 0;
    virtual HRESULT get_TriangleAcross(ITinTriangle** triangle) noexcept = 0;
    virtual HRESULT get_Triangle(ITinTriangle** triangle) noexcept = 0;
};

struct ITinNode : IUnknown {
    MERIDANE_INTERFACE(ITinNode, "{8DE62D73-94F3-4984-AF01-D2F1A57FC8E3}");
    virtual HRESULT get_Index(LONG* index) noexcept = 0;
    // z is NaN for hidden nodes.
    virtual HRESULT QueryCoords(double* x, double* y, double* z) noexcept = 0;
    virtual HRESULT get_IsHidden(VARIANT_BOOL* hidden) noexcept = 0;
};
