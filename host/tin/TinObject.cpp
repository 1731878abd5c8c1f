/*
 * Answers the COM interfaces ITin, ITinEdit and ITinSurface on top of a TinModel. Edits need
 * editing switched on and then InitNew; after that, points and lines go into the model. Most
 * queries go through CurrentState, which may trigger a rebuild and yields a shared immutable
 * snapshot. The node, edge and triangle views hold that snapshot plus an index, and make further
 * views from the same snapshot, so walking from edge to twin to triangle stays within one state.
 * GetHeight goes to the model directly so that it needs no snapshot.
 */
#include "host/tin/TinObject.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <utility>

#include "host/collections/ObjectArray.h"
#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/core/storage.h"
#include "host/geometry/PolygonObject.h"
#include "host/geometry/geometry_support.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/tin/Contourer.h"
#include "host/tin/TinDump.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/variant.h"

namespace host {

namespace {

// No code here refers to this object: its constructor runs when the module loads and ties
// CLSID_Tin to the function that creates a TinObject.
const ClassRegistrar kRegistrar({CLSID_Tin, &CreateInstance<TinObject>});

using Snapshot = std::shared_ptr<const Cdt>;

// Stands for "no height": the z of a hidden node, and the answer of GetHeight where the surface
// has none.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The class context host objects are created with, as the library creates them.
constexpr DWORD kCreateContext = 23;

// A node of a published triangulation.
class TinNodeObject final : public HostObject<TinNodeObject, ITinNode> {
public:
    // The index is not checked here or in the methods below. Whoever makes a view passes an index
    // that is valid in this very snapshot; an index taken from another state may name a different
    // node.
    TinNodeObject(Snapshot cdt, int32_t index) noexcept : cdt_(std::move(cdt)), index_(index) {}

    ~TinNodeObject() = default;

    HRESULT get_Index(LONG* index) noexcept override {
        return AnswerValue<"ITinNode.get_Index", ITinNode>(index, index_);
    }

    HRESULT QueryCoords(double* x, double* y, double* z) noexcept override {
        if (const HRESULT hr = EnterOperation<"ITinNode.QueryCoords">(); FAILED(hr)) {
            return hr;
        }
        if (!x || !y || !z) {
            return NullPointer();
        }
        // A hidden node still answers its x and y, but its z becomes NaN, so a caller that
        // averages or compares heights must test for it or ask get_IsHidden first.
        const CdtNode& node = cdt_->Node(index_);
        *x = node.x;
        *y = node.y;
        *z = node.hidden ? kNaN : node.z;
        return S_OK;
    }

    HRESULT get_IsHidden(VARIANT_BOOL* hidden) noexcept override {
        return AnswerValue<"ITinNode.get_IsHidden", ITinNode>(
            hidden, cdt_->Node(index_).hidden ? VARIANT_TRUE : VARIANT_FALSE);
    }

private:
    // Shared ownership: the view keeps its triangulation alive and unchanged after the TIN has
    // been rebuilt or released.
    Snapshot cdt_;
    int32_t index_;
};

// Writes the output only on success, so callers set it to null beforehand. Detach hands the single
// reference held by the ComPtr to the caller, who must release it.
HRESULT MakeNode(const Snapshot& cdt, int32_t index, ITinNode** node) noexcept {
    ComPtr<TinNodeObject> made = TinNodeObject::Make(cdt, index);
    if (!made) {
        return RaiseOutOfMemory(ITinNode::kIid);
    }
    *node = made.Detach();
    return S_OK;
}

// Declared ahead because edges hand out triangles and triangles hand out edges, so neither class
// can be complete before the other's maker is named.
HRESULT MakeTriangle(const Snapshot& cdt, int32_t index, ITinTriangle** triangle) noexcept;

// An edge of a published triangulation: the half-edge of one triangle.
class TinEdgeObject final : public HostObject<TinEdgeObject, ITinEdge> {
public:
    TinEdgeObject(Snapshot cdt, int32_t index) noexcept : cdt_(std::move(cdt)), index_(index) {}

    ~TinEdgeObject() = default;

    HRESULT get_Index(LONG* index) noexcept override {
        return AnswerValue<"ITinEdge.get_Index", ITinEdge>(index, index_);
    }

    // Measures in the xy plane and leaves z out: ends at (0, 0, 5) and (3, 4, 90) give 5.
    HRESULT get_Length(double* length) noexcept override {
        if (const HRESULT hr = EnterChecked<"ITinEdge.get_Length", ITinEdge>(length); FAILED(hr)) {
            return hr;
        }
        const CdtNode& from = cdt_->Node(cdt_->EdgeFrom(index_));
        const CdtNode& to = cdt_->Node(cdt_->EdgeTo(index_));
        *length = std::hypot(to.x - from.x, to.y - from.y);
        return S_OK;
    }

    HRESULT get_Type(LONG* type) noexcept override {
        return AnswerValue<"ITinEdge.get_Type", ITinEdge>(type, cdt_->EdgeType(index_));
    }

    HRESULT get_FromNode(ITinNode** node) noexcept override {
        if (const HRESULT hr = EnterChecked<"ITinEdge.get_FromNode", ITinEdge>(node); FAILED(hr)) {
            return hr;
        }
        *node = nullptr;
        return MakeNode(cdt_, cdt_->EdgeFrom(index_), node);
    }

    HRESULT get_ToNode(ITinNode** node) noexcept override {
        if (const HRESULT hr = EnterChecked<"ITinEdge.get_ToNode", ITinEdge>(node); FAILED(hr)) {
            return hr;
        }
        *node = nullptr;
        return MakeNode(cdt_, cdt_->EdgeTo(index_), node);
    }

    // Defined further down, because it calls MakeEdge, and MakeEdge needs this class to be
    // complete.
    HRESULT get_Twin(ITinEdge** twin) noexcept override;

    // Having no triangle on the other side is an ordinary answer, not an error: S_FALSE with a
    // null output. Callers that test only SUCCEEDED must also check the pointer.
    HRESULT get_TriangleAcross(ITinTriangle** triangle) noexcept override {
        if (const HRESULT hr = EnterChecked<"ITinEdge.get_TriangleAcross", ITinEdge>(triangle); FAILED(hr)) {
            return hr;
        }
        *triangle = nullptr;
        const int32_t across = cdt_->TriangleAcross(index_);
        if (across == Cdt::kNone) {
            return S_FALSE;
        }
        return MakeTriangle(cdt_, across, triangle);
    }

    HRESULT get_Triangle(ITinTriangle** triangle) noexcept override {
        if (const HRESULT hr = EnterChecked<"ITinEdge.get_Triangle", ITinEdge>(triangle); FAILED(hr)) {
            return hr;
        }
        *triangle = nullptr;
        // Triangle t owns the half-edges 3t, 3t + 1 and 3t + 2, so the integer division finds the
        // owner: edge 7 belongs to triangle 2. TinTriangleObject::GetEdge applies the same
        // numbering in reverse, and both must change together.
        return MakeTriangle(cdt_, index_ / 3, triangle);
    }

private:
    Snapshot cdt_;
    int32_t index_;
};

// Follows the same contract as MakeNode: the output is touched only on success and carries one
// reference for the caller.
HRESULT MakeEdge(const Snapshot& cdt, int32_t index, ITinEdge** edge) noexcept {
    ComPtr<TinEdgeObject> made = TinEdgeObject::Make(cdt, index);
    if (!made) {
        return RaiseOutOfMemory(ITinEdge::kIid);
    }
    *edge = made.Detach();
    return S_OK;
}

HRESULT TinEdgeObject::get_Twin(ITinEdge** twin) noexcept {
    if (const HRESULT hr = EnterChecked<"ITinEdge.get_Twin", ITinEdge>(twin); FAILED(hr)) {
        return hr;
    }
    *twin = nullptr;
    // The twin is the half-edge on the other side of the same line, looked up in the same
    // snapshot. Where there is none the answer is S_FALSE with a null output.
    const int32_t other = cdt_->Twin(index_);
    if (other == Cdt::kNone) {
        return S_FALSE;
    }
    return MakeEdge(cdt_, other, twin);
}

// A triangle of a published triangulation. Its edges and nodes are numbered 0 to 2 within the
// triangle, and the views it makes share its snapshot.
class TinTriangleObject final : public HostObject<TinTriangleObject, ITinTriangle> {
public:
    TinTriangleObject(Snapshot cdt, int32_t index) noexcept : cdt_(std::move(cdt)), index_(index) {}

    ~TinTriangleObject() = default;

    HRESULT get_Index(LONG* index) noexcept override {
        return AnswerValue<"ITinTriangle.get_Index", ITinTriangle>(index, index_);
    }

    HRESULT get_IsEmpty(VARIANT_BOOL* empty) noexcept override {
        return AnswerValue<"ITinTriangle.get_IsEmpty", ITinTriangle>(
            empty, cdt_->IsEmptyTriangle(index_) ? VARIANT_TRUE : VARIANT_FALSE);
    }

    HRESULT GetEdge(LONG index, ITinEdge** edge) noexcept override {
        if (const HRESULT hr = EnterChecked<"ITinTriangle.GetEdge", ITinTriangle>(edge); FAILED(hr)) {
            return hr;
        }
        *edge = nullptr;
        // A local index out of range is an invalid argument here, whereas the GetEdge and GetNode
        // of the TIN itself answer S_FALSE for an index past the end.
        if (index < 0 || index > 2) {
            return Fail(E_INVALIDARG, u"The edge index must be 0, 1 or 2.");
        }
        // Turns the local number into the index within the whole triangulation: edge 1 of triangle
        // 2 is 3 * 2 + 1 = 7.
        return MakeEdge(cdt_, 3 * index_ + index, edge);
    }

    HRESULT GetNode(LONG index, ITinNode** node) noexcept override {
        if (const HRESULT hr = EnterChecked<"ITinTriangle.GetNode", ITinTriangle>(node); FAILED(hr)) {
            return hr;
        }
        *node = nullptr;
        if (index < 0 || index > 2) {
            return Fail(E_INVALIDARG, u"The node index must be 0, 1 or 2.");
        }
        return MakeNode(cdt_, cdt_->TriangleNode(index_, static_cast<int>(index)), node);
    }

private:
    Snapshot cdt_;
    int32_t index_;
};

HRESULT MakeTriangle(const Snapshot& cdt, int32_t index, ITinTriangle** triangle) noexcept {
    ComPtr<TinTriangleObject> made = TinTriangleObject::Make(cdt, index);
    if (!made) {
        return RaiseOutOfMemory(ITinTriangle::kIid);
    }
    *triangle = made.Detach();
    return S_OK;
}

// Whether the segment meets the closed rectangle.
bool SegmentMeetsEnvelope(const CdtNode& a, const CdtNode& b, const platform::geom::Envelope& box) {
    // Rejects segments whose bounding box misses the rectangle. The corner test at the end needs
    // this step, since it looks at the endless line and would accept a segment that stops short of
    // the rectangle. The comparisons are strict, so boxes that merely touch go on to the next
    // steps.
    if (std::max(a.x, b.x) < box.xmin || std::min(a.x, b.x) > box.xmax || std::max(a.y, b.y) < box.ymin ||
        std::min(a.y, b.y) > box.ymax) {
        return false;
    }
    const auto covers = [&](const CdtNode& p) {
        return p.x >= box.xmin && p.x <= box.xmax && p.y >= box.ymin && p.y <= box.ymax;
    };
    // One end inside or on the border settles it, and spares the orientation tests.
    if (covers(a) || covers(b)) {
        return true;
    }
    // Both ends outside but the boxes overlap: the segment meets the rectangle unless all four corners lie
    // strictly on one side of its line.
    const double cx[4] = {box.xmin, box.xmax, box.xmax, box.xmin};
    const double cy[4] = {box.ymin, box.ymin, box.ymax, box.ymax};
    // For the rectangle (0, 0) to (10, 10), the segment (-4, 5) to (5, 14) has one corner on one
    // side and three on the other, so it meets. The segment (-6, 5) to (5, 16) has all four on one
    // side and does not, although the bounding boxes overlap.
    int positive = 0;
    int negative = 0;
    for (int i = 0; i < 4; ++i) {
        // A corner exactly on the line gives 0 and is counted on neither side. Neither count can
        // then reach 4, so a segment that only touches a corner is accepted, as a closed rectangle
        // requires.
        const int side = cdt::Orient(a.x, a.y, b.x, b.y, cx[i], cy[i]);
        positive += side > 0 ? 1 : 0;
        negative += side < 0 ? 1 : 0;
    }
    return positive < 4 && negative < 4;
}

}  // namespace

// Fetches the snapshot for a query. Current may rebuild the triangulation, so even a plain getter
// can be costly after an addition, and the work runs inside Guarded because this method is
// noexcept. Success does not promise a state: before InitNew the pointer is null, and each caller
// decides what that means.
HRESULT TinObject::CurrentState(REFIID iid, std::shared_ptr<const Cdt>* cdt) noexcept {
    return Guarded(iid, [&] {
        *cdt = model_.Current();
        return S_OK;
    });
}

// Shared gate of the methods that add points and lines. It fixes the order of calls: editing on,
// then InitNew, then additions. InitNew cannot use it, as the second test would fail on a new TIN;
// it checks the editing flag by itself.
HRESULT TinObject::CheckEditable() noexcept {
    if (!editing_) {
        return Fail<ITinEdit>(E_UNEXPECTED, u"The TIN is not being edited.");
    }
    if (!model_.IsInitialized()) {
        return Fail<ITinEdit>(E_UNEXPECTED, u"The TIN has not been initialized.");
    }
    return S_OK;
}

// ITin

HRESULT TinObject::get_Extent(IEnvelope** extent) noexcept {
    if (const HRESULT hr = EnterChecked<"ITin.get_Extent", ITin>(extent); FAILED(hr)) {
        return hr;
    }
    *extent = nullptr;
    // Stays as constructed when there is no state yet, so before InitNew the caller gets a default
    // envelope and success, not an error. Otherwise it holds the triangulated rectangle, which can
    // be larger than the extent given to InitNew once points beyond it have been added.
    platform::geom::Envelope bounds;
    Snapshot cdt;
    if (const HRESULT current = CurrentState(ITin::kIid, &cdt); FAILED(current)) {
        return current;
    }
    if (cdt) {
        bounds.PutCoords(cdt->XMin(), cdt->YMin(), cdt->XMax(), cdt->YMax());
    }
    return MakeEnvelope(bounds, reference_.Get(), extent);
}

HRESULT TinObject::get_DataArea(IPolygon** area) noexcept {
    if (const HRESULT hr = EnterChecked<"ITin.get_DataArea", ITin>(area); FAILED(hr)) {
        return hr;
    }
    *area = nullptr;
    return Guarded(ITin::kIid, [&] {
        ComPtr<PolygonObject> polygon = PolygonObject::Make();
        if (!polygon) {
            return RaiseOutOfMemory(ITin::kIid);
        }
        // Flat x, y, z triples. With no state or fewer than three hull nodes it stays empty, and
        // the caller receives a polygon set with zero points.
        Vector<double> ring;
        if (const Snapshot cdt = model_.Current()) {
            const Vector<int32_t> hull = cdt->HullOfRealNodes();
            if (hull.size() >= 3) {
                // The hull runs counter-clockwise; the polygon's exterior ring runs clockwise, closed.
                for (size_t i = hull.size() + 1; i-- > 0;) {
                    // Starting one past the last index makes the modulo pick node 0 first and
                    // again at the end. A hull of four nodes is read as 0, 3, 2, 1, 0: reversed
                    // and closed, five points in all.
                    const CdtNode& node = cdt->Node(hull[i % hull.size()]);
                    ring.insert(ring.end(), {node.x, node.y, node.z});
                }
            }
        }
        HRESULT hr = polygon->SetPointsZ(static_cast<LONG>(ring.size() / 3), ring.data());
        if (SUCCEEDED(hr)) {
            hr = polygon->putref_SpatialReference(reference_.Get());
        }
        // The caller's output is still null here; the polygon is handed over only after both the
        // points and the spatial reference have been set.
        if (FAILED(hr)) {
            return hr;
        }
        *area = polygon.Detach();
        return S_OK;
    });
}

// Like the edge and node counts below, answers 0 before InitNew and otherwise counts the state
// with every addition so far. The count bounds the indexes of the matching getter, but only until
// the next addition.
HRESULT TinObject::get_TriangleCount(LONG* count) noexcept {
    if (const HRESULT hr = EnterChecked<"ITin.get_TriangleCount", ITin>(count); FAILED(hr)) {
        return hr;
    }
    Snapshot cdt;
    if (const HRESULT current = CurrentState(ITin::kIid, &cdt); FAILED(current)) {
        return current;
    }
    *count = cdt ? cdt->TriangleCount() : 0;
    return S_OK;
}

HRESULT TinObject::get_EdgeCount(LONG* count) noexcept {
    if (const HRESULT hr = EnterChecked<"ITin.get_EdgeCount", ITin>(count); FAILED(hr)) {
        return hr;
    }
    Snapshot cdt;
    if (const HRESULT current = CurrentState(ITin::kIid, &cdt); FAILED(current)) {
        return current;
    }
    *count = cdt ? cdt->EdgeCount() : 0;
    return S_OK;
}

HRESULT TinObject::get_NodeCount(LONG* count) noexcept {
    if (const HRESULT hr = EnterChecked<"ITin.get_NodeCount", ITin>(count); FAILED(hr)) {
        return hr;
    }
    Snapshot cdt;
    if (const HRESULT current = CurrentState(ITin::kIid, &cdt); FAILED(current)) {
        return current;
    }
    *count = cdt ? cdt->NodeCount() : 0;
    return S_OK;
}

// An index outside 0 to count - 1, or a TIN without a state, gives S_FALSE and a null output.
// GetEdge and GetNode below answer the same way, so a caller can loop until S_FALSE without asking
// for the count.
HRESULT TinObject::GetTriangle(LONG index, ITinTriangle** triangle) noexcept {
    if (const HRESULT hr = EnterChecked<"ITin.GetTriangle", ITin>(triangle); FAILED(hr)) {
        return hr;
    }
    *triangle = nullptr;
    Snapshot cdt;
    if (const HRESULT current = CurrentState(ITin::kIid, &cdt); FAILED(current)) {
        return current;
    }
    if (!cdt || index < 0 || index >= cdt->TriangleCount()) {
        return S_FALSE;
    }
    return MakeTriangle(cdt, index, triangle);
}

// The index names a half-edge, so a line shared by two triangles has two indexes, one for each
// side, linked by get_Twin.
HRESULT TinObject::GetEdge(LONG index, ITinEdge** edge) noexcept {
    if (const HRESULT hr = EnterChecked<"ITin.GetEdge", ITin>(edge); FAILED(hr)) {
        return hr;
    }
    *edge = nullptr;
    Snapshot cdt;
    if (const HRESULT current = CurrentState(ITin::kIid, &cdt); FAILED(current)) {
        return current;
    }
    if (!cdt || index < 0 || index >= cdt->EdgeCount()) {
        return S_FALSE;
    }
    return MakeEdge(cdt, index, edge);
}

HRESULT TinObject::GetNode(LONG index, ITinNode** node) noexcept {
    if (const HRESULT hr = EnterChecked<"ITin.GetNode", ITin>(node); FAILED(hr)) {
        return hr;
    }
    *node = nullptr;
    Snapshot cdt;
    if (const HRESULT current = CurrentState(ITin::kIid, &cdt); FAILED(current)) {
        return current;
    }
    if (!cdt || index < 0 || index >= cdt->NodeCount()) {
        return S_FALSE;
    }
    return MakeNode(cdt, index, node);
}

// Collects the half-edges that touch the closed envelope, in the order the grid lists them. The
// array is handed out only when complete; on failure the output stays null. An empty envelope, or
// a TIN without a state, gives an empty array.
HRESULT TinObject::SelectEdgesInEnvelope(IEnvelope* envelope, IObjectArray** edges) noexcept {
    if (const HRESULT hr = EnterOperation<"ITin.SelectEdgesInEnvelope">(); FAILED(hr)) {
        return hr;
    }
    if (!envelope || !edges) {
        return NullPointer();
    }
    *edges = nullptr;
    platform::geom::Envelope box;
    HRESULT hr = envelope->QueryCoords(&box.xmin, &box.ymin, &box.xmax, &box.ymax);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ObjectArray> selected = ObjectArray::Make();
    if (!selected) {
        return RaiseOutOfMemory(ITin::kIid);
    }
    Snapshot cdt;
    if (const HRESULT current = CurrentState(ITin::kIid, &cdt); FAILED(current)) {
        return current;
    }
    return Guarded(ITin::kIid, [&] {
        if (cdt && !box.IsEmpty()) {
            // The grid is kept between calls and fits exactly one snapshot. Comparing pointers is
            // enough because indexedState_ holds a reference: the old triangulation cannot be
            // freed and its address reused while the grid still belongs to it.
            if (indexedState_ != cdt) {
                // Cleared before the build, so that a build that throws leaves the grid marked as
                // belonging to no state, and the next call builds it again. Setting the new state
                // first would let later calls search a half-built grid.
                indexedState_.reset();
                edgeGrid_.Build(*cdt);
                indexedState_ = cdt;
            }
            std::vector<int32_t> candidates;
            edgeGrid_.Candidates(box.xmin, box.ymin, box.xmax, box.ymax, &candidates);
            for (const int32_t e : candidates) {
                // The grid only narrows the choice; the exact test on the two end nodes decides.
                if (!SegmentMeetsEnvelope(cdt->Node(cdt->EdgeFrom(e)), cdt->Node(cdt->EdgeTo(e)), box)) {
                    continue;
                }
                ComPtr<ITinEdge> edge;
                HRESULT added = MakeEdge(cdt, e, edge.GetAddressOf());
                if (SUCCEEDED(added)) {
                    added = selected->Add(edge.Get());
                }
                if (FAILED(added)) {
                    return added;
                }
            }
        }
        *edges = selected.Detach();
        return S_OK;
    });
}

HRESULT TinObject::put_ExtractionOption(VARIANT_BOOL option) noexcept {
    if (const HRESULT hr = EnterOperation<"ITin.put_ExtractionOption">(); FAILED(hr)) {
        return hr;
    }
    // Any value other than VARIANT_FALSE counts as true, so a caller passing 1 gets the same
    // result as one passing VARIANT_TRUE, which is -1.
    extractionOption_ = option != VARIANT_FALSE;
    return S_OK;
}

// Writes the region below each level into the target class, one feature per ring, with the level
// in the named field. All arguments and the TIN's state are checked, and the levels read, before
// the target is changed. The polygons come from one snapshot, so they agree with each other.
HRESULT TinObject::ExtractPolygons(IDoubleArray* values,
                                   IFeatureClass* target,
                                   BSTR fieldName,
                                   LONG flag) noexcept {
    if (const HRESULT hr = EnterOperation<"ITin.ExtractPolygons">(); FAILED(hr)) {
        return hr;
    }
    if (!values || !target) {
        return NullPointer();
    }
    if (flag != kTinExtractBelow) {
        return Fail(E_INVALIDARG, u"The extraction flag is not supported.");
    }
    if (platform::com::BstrView(fieldName).empty()) {
        return Fail(E_INVALIDARG, u"The field name is empty.");
    }
    Snapshot cdt;
    if (const HRESULT current = CurrentState(ITin::kIid, &cdt); FAILED(current)) {
        return current;
    }
    if (!cdt) {
        return Fail(E_UNEXPECTED, u"The TIN has not been initialized.");
    }
    return Guarded(ITin::kIid, [&] {
        LONG count = 0;
        HRESULT hr = values->get_Count(&count);
        if (FAILED(hr)) {
            return hr;
        }
        // Copied out in full first, so that an element that cannot be read ends the call before a
        // field or a row has been added.
        Vector<double> levels;
        for (LONG i = 0; i < count; ++i) {
            double level = 0.0;
            hr = values->get_Element(i, &level);
            if (FAILED(hr)) {
                return hr;
            }
            levels.push_back(level);
        }
        // Only the slots a host feature class and the library's in-memory class both answer are used: find
        // the field and add it when missing, then one buffer and one insert cursor for every polygon.
        LONG shapeType = ShapeType::kNull;
        hr = target->get_ShapeType(&shapeType);
        if (FAILED(hr)) {
            return hr;
        }
        // Polyline classes are accepted too: the library's in-memory target answers that type.
        if (shapeType != ShapeType::kPolygon && shapeType != ShapeType::kPolyline) {
            return Fail(E_INVALIDARG, u"The target class does not hold polygons.");
        }
        // A negative index means the field does not exist, so FindField can succeed and still have
        // found nothing. That is why both the HRESULT and the index are tested, here and after the
        // field has been added.
        LONG field = -1;
        hr = target->FindField(fieldName, &field);
        if (FAILED(hr)) {
            return hr;
        }
        if (field < 0) {
            ComPtr<IField> added;
            hr = CoCreateInstance(CLSID_Field, nullptr, kCreateContext, IID_PPV_ARGS(added.GetAddressOf()));
            if (SUCCEEDED(hr)) {
                hr = added->put_Name(fieldName);
            }
            if (SUCCEEDED(hr)) {
                hr = added->put_Type(FieldType::kDouble);
            }
            if (SUCCEEDED(hr)) {
                hr = target->AddField(added.Get());
            }
            if (SUCCEEDED(hr)) {
                // AddField is not asked for a position, so the index of the new field is looked up
                // by name again.
                hr = target->FindField(fieldName, &field);
            }
            if (FAILED(hr)) {
                return hr;
            }
            if (field < 0) {
                return Fail(E_FAIL, u"The value field could not be added.");
            }
        }
        // One buffer serves every row: each ring overwrites the shape and the value of the one
        // before. Both must therefore be set before each InsertRow.
        ComPtr<IFeatureBuffer> buffer;
        hr = target->CreateFeatureBuffer(buffer.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        ComPtr<ICursor> cursor;
        hr = target->Insert(VARIANT_TRUE, cursor.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        for (const double level : levels) {
            // Each ring becomes a row of its own. Levels 10 and 20 with two and three rings insert
            // five rows, and a level without rings inserts none.
            for (const ContourRing& ring : ExtractRegionBelow(*cdt, level)) {
                ComPtr<PolygonObject> polygon = PolygonObject::Make();
                if (!polygon) {
                    return RaiseOutOfMemory(ITin::kIid);
                }
                Vector<double> xyz;
                xyz.reserve(3 * ring.size());
                for (const ContourPoint& point : ring) {
                    // SetPointsZ takes triples, so the level fills the z of each point. The
                    // polygon is then marked as not Z aware, and the level reaches the row through
                    // the value field.
                    xyz.insert(xyz.end(), {point.x, point.y, level});
                }
                hr = polygon->SetPointsZ(static_cast<LONG>(ring.size()), xyz.data());
                if (SUCCEEDED(hr)) {
                    hr = polygon->put_ZAware(VARIANT_FALSE);
                }
                if (SUCCEEDED(hr)) {
                    hr = polygon->putref_SpatialReference(reference_.Get());
                }
                if (SUCCEEDED(hr)) {
                    hr = buffer->putref_Shape(static_cast<IPolygon*>(polygon.Get()));
                }
                if (SUCCEEDED(hr)) {
                    // A VT_R8 variant owns no memory, so this one needs no VariantClear, unlike
                    // the object id below.
                    VARIANT tag;
                    VariantInit(&tag);
                    tag.vt = VT_R8;
                    tag.dblVal = level;
                    hr = buffer->put_Value(field, tag);
                }
                VARIANT oid;
                VariantInit(&oid);
                if (SUCCEEDED(hr)) {
                    hr = cursor->InsertRow(buffer.Get(), &oid);
                }
                // Runs before the result is tested, so whatever the insert put into the variant is
                // released on failure too. It is harmless when no insert took place, as the
                // variant is then still empty.
                VariantClear(&oid);
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
        // Reached only when every row has gone in; an earlier failure returns without it.
        return cursor->Flush();
    });
}

// Writes the current state, additions included, and does not require editing to be on. The second
// argument is ignored. The caller's path is not used as it stands: TinDumpFile derives the real
// target from it.
HRESULT TinObject::SaveAs(BSTR path, VARIANT) noexcept {
    if (const HRESULT hr = EnterOperation<"ITin.SaveAs">(); FAILED(hr)) {
        return hr;
    }
    const std::u16string_view text = platform::com::BstrView(path);
    if (text.empty()) {
        return Fail(E_INVALIDARG, u"The path is empty.");
    }
    Snapshot cdt;
    if (const HRESULT current = CurrentState(ITin::kIid, &cdt); FAILED(current)) {
        return current;
    }
    if (!cdt) {
        return Fail(E_UNEXPECTED, u"The TIN has not been initialized.");
    }
    return Guarded(ITin::kIid, [&] {
        // Only the file name comes from the caller's text, made safe, so the dump stays in the folder.
        const std::filesystem::path file = TinDumpFile(text);
        if (file.empty()) {
            return Fail(E_INVALIDARG, u"The path names no file inside a folder.");
        }
        if (!WriteTinDump(*cdt, file)) {
            return Fail(E_FAIL, u"The TIN could not be written.");
        }
        return S_OK;
    });
}

// ITinEdit

HRESULT TinObject::put_IsEditing(VARIANT_BOOL editing) noexcept {
    if (const HRESULT hr = EnterOperation<"ITinEdit.put_IsEditing">(); FAILED(hr)) {
        return hr;
    }
    // Only flips the flag. Turning editing off neither rebuilds nor drops anything; additions not
    // yet published appear with the next query or FinishEdits.
    editing_ = editing != VARIANT_FALSE;
    return S_OK;
}

HRESULT TinObject::get_IsEditing(VARIANT_BOOL* editing) noexcept {
    return AnswerValue<"ITinEdit.get_IsEditing", ITinEdit>(editing, editing_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT TinObject::InitNew(IEnvelope* extent) noexcept {
    if (const HRESULT hr = EnterChecked<"ITinEdit.InitNew", ITinEdit>(extent); FAILED(hr)) {
        return hr;
    }
    if (!editing_) {
        return Fail<ITinEdit>(E_UNEXPECTED, u"The TIN is not being edited.");
    }
    platform::geom::Envelope bounds;
    HRESULT hr = extent->QueryCoords(&bounds.xmin, &bounds.ymin, &bounds.xmax, &bounds.ymax);
    if (FAILED(hr)) {
        return hr;
    }
    // The model asks for a finite, non-empty extent, and this is where that is ensured. An extent
    // of zero width or height may pass, since the model widens it.
    if (bounds.IsEmpty() || !std::isfinite(bounds.xmin) || !std::isfinite(bounds.ymin) ||
        !std::isfinite(bounds.xmax) || !std::isfinite(bounds.ymax)) {
        return Fail<ITinEdit>(E_INVALIDARG, u"The extent is empty.");
    }
    ComPtr<ISpatialReference> reference;
    hr = extent->get_SpatialReference(reference.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // The XY resolution is the inverse of the reference's units per coordinate unit; without a reference
    // only coincident points merge.
    double resolution = 0.0;
    if (reference) {
        double falseX = 0.0;
        double falseY = 0.0;
        double units = 0.0;
        hr = reference->GetFalseOriginAndUnits(&falseX, &falseY, &units);
        if (FAILED(hr)) {
            return hr;
        }
        if (std::isfinite(units) && units > 0.0) {
            // With 1000 units per coordinate unit the resolution is 0.001, so points within that
            // distance merge. Units that are zero, negative or not finite leave it at 0, as if
            // there were no reference.
            resolution = 1.0 / units;
        }
    }
    return Guarded(ITinEdit::kIid, [&] {
        model_.InitNew(bounds, resolution);
        // Stored only after the model has accepted the extent, so an exception on the way leaves
        // the previous reference in place.
        reference_ = reference;
        return S_OK;
    });
}

HRESULT TinObject::AddPointsZ(LONG count, const double* xyz) noexcept {
    if (const HRESULT hr = EnterOperation<"ITinEdit.AddPointsZ">(); FAILED(hr)) {
        return hr;
    }
    if (count < 0) {
        return Fail<ITinEdit>(E_INVALIDARG, u"The point count is negative.");
    }
    // A null pointer is fine when the count is 0: the span is then empty and the call succeeds,
    // provided the TIN can be edited.
    if (count > 0 && !xyz) {
        return NullPointer<ITinEdit>();
    }
    if (const HRESULT hr = CheckEditable(); FAILED(hr)) {
        return hr;
    }
    return Guarded(ITinEdit::kIid, [&] {
        // The count is widened before it is multiplied. For 800,000,000 points the product is
        // 2,400,000,000, which fits size_t but would overflow a LONG.
        if (!model_.AddPoints(std::span<const double>(xyz, 3 * size_t(count)))) {
            return Fail<ITinEdit>(E_INVALIDARG, u"A point has a coordinate that is not a finite number.");
        }
        return S_OK;
    });
}

HRESULT TinObject::AddShapeZ(IPolyline* shape, LONG code, LONG) noexcept {
    if (const HRESULT hr = EnterChecked<"ITinEdit.AddShapeZ", ITinEdit>(shape); FAILED(hr)) {
        return hr;
    }
    // The addition code becomes the type of the constraint edges: a hard line gives kConstraint2,
    // a soft line kConstraint1. Other codes are refused before the shape is read. The last
    // argument is ignored.
    uint8_t type = 0;
    if (code == TinAddition::kHardLine) {
        type = static_cast<uint8_t>(TinEdgeType::kConstraint2);
    } else if (code == TinAddition::kSoftLine) {
        type = static_cast<uint8_t>(TinEdgeType::kConstraint1);
    } else {
        return Fail<ITinEdit>(E_INVALIDARG, u"The addition code is not a line code.");
    }
    if (const HRESULT hr = CheckEditable(); FAILED(hr)) {
        return hr;
    }
    return Guarded(ITinEdit::kIid, [&] {
        ComPtr<IPointCollection> points;
        HRESULT hr = shape->QueryInterface(IID_PPV_ARGS(points.GetAddressOf()));
        if (FAILED(hr)) {
            return Fail<ITinEdit>(E_INVALIDARG, u"The shape has no vertices.");
        }
        LONG count = 0;
        hr = points->get_PointCount(&count);
        if (FAILED(hr)) {
            return hr;
        }
        // The shape may come from another implementation, so its answers are checked. A negative
        // count converted to size_t would ask reserve for an enormous block.
        if (count < 0) {
            return Fail<ITinEdit>(E_INVALIDARG, u"The shape answers a negative vertex count.");
        }
        Vector<platform::geom::Vertex> vertices;
        vertices.reserve(size_t(count));
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IPoint> point;
            hr = points->get_Point(i, point.GetAddressOf());
            platform::geom::Vertex vertex;
            if (SUCCEEDED(hr)) {
                hr = ReadVertex(point.Get(), &vertex);
            }
            if (FAILED(hr)) {
                return hr;
            }
            vertices.push_back(vertex);
        }
        // The vertices run over all parts; a pair of consecutive vertices is a segment only when the
        // polyline lists it, so no constraint joins the end of one part to the start of the next.
        LONG segmentCount = 0;
        hr = shape->get_SegmentCount(&segmentCount);
        if (FAILED(hr)) {
            return hr;
        }
        // A polyline has no more segments than vertices, so a larger answer is refused before it
        // sets the size of the buffer.
        if (segmentCount < 0 || segmentCount > count) {
            return Fail<ITinEdit>(E_INVALIDARG, u"The shape answers a segment count out of range.");
        }
        // Four doubles per segment, in the order from x, from y, to x, to y, as the comparison
        // below reads them.
        Vector<double> segments(4 * size_t(segmentCount));
        LONG returned = 0;
        if (segmentCount > 0) {
            hr = shape->QuerySegments(0, segmentCount, segments.data(), &returned);
            if (FAILED(hr)) {
                return hr;
            }
        }
        // Every vertex starts out as the first of a part; only a listed segment clears the mark. A
        // pair that finds no match therefore gets no constraint edge.
        Vector<uint8_t> breakBefore(vertices.size(), 1);
        // The number the shape claims to have returned is held within the buffer, so the loop
        // cannot read past its end.
        const size_t listed = static_cast<size_t>(std::clamp<LONG>(returned, 0, segmentCount));
        size_t s = 0;
        for (size_t i = 1; i < vertices.size(); ++i) {
            // Walks vertices and segments side by side, moving to the next segment only on a
            // match, so the segments must come in vertex order with exactly equal coordinates. For
            // parts A B and C D with segments AB and CD: B matches AB, C does not match CD since B
            // precedes it, D matches. The marks become 1, 0, 1, 0.
            if (s < listed && segments[4 * s] == vertices[i - 1].x &&
                segments[4 * s + 1] == vertices[i - 1].y && segments[4 * s + 2] == vertices[i].x &&
                segments[4 * s + 3] == vertices[i].y) {
                breakBefore[i] = 0;
                ++s;
            }
        }
        if (!model_.AddLine(vertices, breakBefore, type)) {
            return Fail<ITinEdit>(E_INVALIDARG, u"A vertex has a coordinate that is not a finite number.");
        }
        return S_OK;
    });
}

HRESULT TinObject::AddPointZ(IPoint* point, LONG, LONG, VARIANT z) noexcept {
    if (const HRESULT hr = EnterChecked<"ITinEdit.AddPointZ", ITinEdit>(point); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = CheckEditable(); FAILED(hr)) {
        return hr;
    }
    platform::geom::Vertex vertex;
    HRESULT hr = ReadVertex(point, &vertex);
    if (FAILED(hr)) {
        return hr;
    }
    // An empty z VARIANT takes the point's own z.
    if (z.vt != VT_EMPTY && z.vt != VT_NULL) {
        VARIANT converted;
        VariantInit(&converted);
        // The invariant locale makes text such as "1.5" read the same under any regional setting.
        // The result is a plain double, so the converted variant needs no clearing.
        hr = VariantChangeTypeEx(&converted, &z, LOCALE_INVARIANT, 0, VT_R8);
        if (FAILED(hr)) {
            return Fail<ITinEdit>(E_INVALIDARG, u"The z value is not a number.");
        }
        vertex.z = converted.dblVal;
    }
    return Guarded(ITinEdit::kIid, [&] {
        // A single point takes the same path as AddPointsZ. The finite check there also covers a
        // NaN or infinite z that came from the variant.
        const double xyz[3] = {vertex.x, vertex.y, vertex.z};
        if (!model_.AddPoints(xyz)) {
            return Fail<ITinEdit>(E_INVALIDARG, u"The point has a coordinate that is not a finite number.");
        }
        return S_OK;
    });
}

// Does nothing beyond entering the operation: it needs neither editing nor InitNew, and additions
// do not depend on it having been called.
HRESULT TinObject::Prepare() noexcept {
    if (const HRESULT hr = EnterOperation<"ITinEdit.Prepare">(); FAILED(hr)) {
        return hr;
    }
    return S_OK;
}

// Publishes the additions now, so that the next query need not pay for the rebuild. It does not
// look at the editing flag or clear it, so further additions can follow while editing stays on.
// Both arguments are ignored.
HRESULT TinObject::FinishEdits(LONG, LONG) noexcept {
    if (const HRESULT hr = EnterOperation<"ITinEdit.FinishEdits">(); FAILED(hr)) {
        return hr;
    }
    if (!model_.IsInitialized()) {
        return Fail<ITinEdit>(E_UNEXPECTED, u"The TIN has not been initialized.");
    }
    return Guarded(ITinEdit::kIid, [&] {
        model_.Rebuild();
        return S_OK;
    });
}

// ITinSurface

HRESULT TinObject::GetHeight(double x, double y, double* z) noexcept {
    if (const HRESULT hr = EnterChecked<"ITinSurface.GetHeight", ITinSurface>(z); FAILED(hr)) {
        return hr;
    }
    *z = kNaN;
    // The output already holds NaN, so a position that is not finite gives success without a
    // height. Callers must test the value, not the HRESULT, to learn whether there is a surface at
    // the point.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return S_OK;
    }
    // No rebuild for a height inside the data area, so that additions alternating with heights stay cheap.
    return Guarded(ITinSurface::kIid, [&] {
        *z = model_.Height(x, y);
        return S_OK;
    });
}

// Finds the triangle under the point within the data area. No state, a position that is not finite
// and a point outside the data area all give S_FALSE with a null output. Unlike GetHeight it works
// on a snapshot, because the view it returns has to hold one, so it can trigger a rebuild.
HRESULT TinObject::FindTriangle(IPoint* point, ITinTriangle** triangle) noexcept {
    if (const HRESULT hr = EnterOperation<"ITinSurface.FindTriangle">(); FAILED(hr)) {
        return hr;
    }
    if (!point || !triangle) {
        return NullPointer<ITinSurface>();
    }
    *triangle = nullptr;
    double x = 0.0;
    double y = 0.0;
    const HRESULT hr = point->QueryCoords(&x, &y);
    if (FAILED(hr)) {
        return hr;
    }
    Snapshot cdt;
    if (const HRESULT current = CurrentState(ITinSurface::kIid, &cdt); FAILED(current)) {
        return current;
    }
    if (!cdt || !std::isfinite(x) || !std::isfinite(y)) {
        return S_FALSE;
    }
    return Guarded(ITinSurface::kIid, [&] {
        const int32_t found = cdt->LocateInData(x, y);
        if (found == Cdt::kNone) {
            return S_FALSE;
        }
        return MakeTriangle(cdt, found, triangle);
    });
}

HRESULT TinObject::NearestNode(double x, double y, ITinNode** node) noexcept {
    if (const HRESULT hr = EnterChecked<"ITinSurface.NearestNode", ITinSurface>(node); FAILED(hr)) {
        return hr;
    }
    *node = nullptr;
    Snapshot cdt;
    if (const HRESULT current = CurrentState(ITinSurface::kIid, &cdt); FAILED(current)) {
        return current;
    }
    // Folds two cases into one answer: no state before InitNew and no real node to find both end
    // in S_FALSE with a null output.
    const int32_t found = cdt ? cdt->NearestRealNode(x, y) : Cdt::kNone;
    if (found == Cdt::kNone) {
        return S_FALSE;
    }
    return MakeNode(cdt, found, node);
}

}  // namespace host
