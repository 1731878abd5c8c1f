/*
 * Adds vertex access, the simplicity flag and the spatial operations to the shared geometry base.
 * Vertex indexes run through the parts as one sequence, and the range calls check the whole range
 * before they touch the first vertex. Calls that add or overwrite vertices clear the known-simple
 * flag, since an earlier finding need not hold for the new shape. The predicates and the
 * constructive operations enter their named operation and hand the value to free functions, which
 * keeps the region code out of this template.
 */
#pragma once

// MultipartObject<Derived, Primary, Extra...>: the common part of polylines and polygons on top of
// GeometryObject: the vertices over all parts (IPointCollection), the known-simple flag and the constructive
// operations of ITopologicalOperator, the predicates (IRelationalOperator), plus the Extra interfaces.
// Derived writes Simplify. One thread at a time.

#include <cstddef>
#include <new>

#include "host/core/answers.h"
#include "host/geometry/GeometryObject.h"
#include "platform/geometry/areas.h"

namespace host {

// The region operations of polygons and polylines (defined beside the polygon): each reads the other geometry
// through ReadGeometry, runs the kernel operation on value and raises its failures with iid.

// Relation of value to other into *result.
[[nodiscard]] HRESULT RelateGeometry(const platform::geom::Geometry& value,
                                     IGeometry* other,
                                     platform::geom::Relation relation,
                                     REFIID iid,
                                     VARIANT_BOOL* result) noexcept;

// value minus other, value intersected with other (components of dimension), value buffered by distance:
// a new point, polyline or polygon with the reference (a point result holds the first point only; the host
// has no multipoint).
[[nodiscard]] HRESULT DifferenceGeometry(const platform::geom::Geometry& value,
                                         ISpatialReference* reference,
                                         IGeometry* other,
                                         IGeometry** result) noexcept;

[[nodiscard]] HRESULT IntersectGeometry(const platform::geom::Geometry& value,
                                        ISpatialReference* reference,
                                        IGeometry* other,
                                        LONG dimension,
                                        IGeometry** result) noexcept;

[[nodiscard]] HRESULT BufferGeometry(const platform::geom::Geometry& value,
                                     ISpatialReference* reference,
                                     double distance,
                                     IGeometry** result) noexcept;

// The base depends on the template parameters, so its members are reached through this->. Without
// it the compiler would not look for geometry_ or NoteEdit in the base.
template <typename Derived, typename Primary, typename... Extra>
class MultipartObject : public GeometryObject<Derived,
                                              Primary,
                                              IPointCollection,
                                              ITopologicalOperator,
                                              IRelationalOperator,
                                              Extra...> {
    using Base = GeometryObject<Derived,
                                Primary,
                                IPointCollection,
                                ITopologicalOperator,
                                IRelationalOperator,
                                Extra...>;

public:
    // IPointCollection
    HRESULT get_PointCount(LONG* count) noexcept override {
        return AnswerValue<"IPointCollection.get_PointCount", IPointCollection>(
            count, static_cast<LONG>(platform::geom::PointCount(this->geometry_)));
    }

    HRESULT get_Point(LONG index, IPoint** point) noexcept override {
        if (const HRESULT hr = EnterOperation<"IPointCollection.get_Point">(); FAILED(hr)) {
            return hr;
        }
        if (!point) {
            return PointsNullPointer();
        }
        *point = nullptr;
        platform::geom::Vertex vertex;
        // The sign is tested first because the cast would turn -1 into the largest size_t.
        // GetVertex itself reports an index past the end by returning false.
        if (index < 0 || !platform::geom::GetVertex(this->geometry_, static_cast<size_t>(index), &vertex)) {
            return OutOfRange();
        }
        return MakePoint(vertex, this->reference_.Get(), point);
    }

    HRESULT AddPoint(IPoint* point) noexcept override {
        if (const HRESULT hr = EnterOperation<"IPointCollection.AddPoint">(); FAILED(hr)) {
            return hr;
        }
        if (!point) {
            return PointsNullPointer();
        }
        // One vertex is about to be added, so a geometry already at the limit is refused, and one
        // that is one short of it still takes the point.
        if (platform::geom::PointCount(this->geometry_) >= platform::geom::kMaxPointCount) {
            return PointsFail(E_INVALIDARG, u"The geometry has too many vertices.");
        }
        platform::geom::Vertex vertex;
        // The point is read before NoteEdit, so a point that cannot be read neither changes the
        // geometry nor counts as an edit.
        const HRESULT hr = ReadVertex(point, &vertex);
        if (FAILED(hr)) {
            return hr;
        }
        this->NoteEdit();
        if (FAILED(platform::geom::AddVertex(&this->geometry_, vertex))) {
            return RaiseOutOfMemory(IPointCollection::kIid);
        }
        this->geometry_.knownSimple = false;
        return S_OK;
    }

    HRESULT SetPointsZ(LONG count, const double* xyz) noexcept override {
        if (const HRESULT hr = EnterOperation<"IPointCollection.SetPointsZ">(); FAILED(hr)) {
            return hr;
        }
        // Here count is the whole new total, so kMaxPointCount itself is allowed, where AddPoint
        // refuses at that number. The sign test comes first because the cast would make a negative
        // count huge.
        if (count < 0 || static_cast<size_t>(count) > platform::geom::kMaxPointCount) {
            return PointsFail(E_INVALIDARG, u"The point count is out of range.");
        }
        if (count > 0 && !xyz) {
            return PointsNullPointer();
        }
        try {
            // The new part is built apart from the geometry, so running out of memory while it
            // grows leaves the old vertices in place. With a count of 0 the list stays empty and
            // the geometry ends up without parts.
            platform::geom::PathList parts;
            if (count > 0) {
                platform::geom::Path& path = parts.emplace_back();
                path.reserve(static_cast<size_t>(count));
                for (LONG i = 0; i < count; ++i) {
                    platform::geom::Vertex vertex;
                    // The array holds x, y, z triples, so it needs 3 * count numbers. With {1, 2,
                    // 3, 4, 5, 6} and a count of 2, the vertices are (1, 2, 3) and (4, 5, 6).
                    vertex.x = xyz[3 * i];
                    vertex.y = xyz[3 * i + 1];
                    vertex.z = xyz[3 * i + 2];
                    path.push_back(vertex);
                }
            }
            this->NoteEdit();
            // This replaces all parts, not just the first: a geometry of three parts comes out
            // with a single one.
            this->geometry_.parts = std::move(parts);
        } catch (const std::bad_alloc&) {
            return RaiseOutOfMemory(IPointCollection::kIid);
        }
        // The z values are kept only by a Z-aware geometry.
        this->NoteEdit();
        // M awareness is left as it was, because the array brings no measures.
        this->geometry_.zAware = true;
        this->geometry_.knownSimple = false;
        return S_OK;
    }

    HRESULT QueryPoints(LONG index, LONG count, double* xy) noexcept override {
        if (const HRESULT hr = EnterOperation<"IPointCollection.QueryPoints">(); FAILED(hr)) {
            return hr;
        }
        // After this check index + i stays below the vertex count, so the GetVertex calls in the
        // loop cannot miss and their result is ignored.
        if (const HRESULT hr = CheckRange(index, count, xy); FAILED(hr)) {
            return hr;
        }
        for (LONG i = 0; i < count; ++i) {
            platform::geom::Vertex vertex;
            (void)platform::geom::GetVertex(this->geometry_, static_cast<size_t>(index + i), &vertex);
            // The output is x, y pairs counted from the start of the range, so xy needs room for 2
            // * count numbers. With index 3 and count 2, vertex 3 goes to xy[0] and xy[1], and
            // vertex 4 to xy[2] and xy[3].
            xy[2 * i] = vertex.x;
            xy[2 * i + 1] = vertex.y;
        }
        return S_OK;
    }

    HRESULT ReplacePoints(LONG index, LONG count, const double* xy) noexcept override {
        if (const HRESULT hr = EnterOperation<"IPointCollection.ReplacePoints">(); FAILED(hr)) {
            return hr;
        }
        // The whole range is checked up front, so a range that runs past the end is refused before
        // a vertex has changed.
        if (const HRESULT hr = CheckRange(index, count, xy); FAILED(hr)) {
            return hr;
        }
        for (LONG i = 0; i < count; ++i) {
            const size_t at = static_cast<size_t>(index + i);
            // The old vertex is read first so that the fields besides x and y survive. With xy {5,
            // 6}, a vertex at (1, 2) with z 9 becomes (5, 6), still with z 9.
            platform::geom::Vertex vertex;
            (void)platform::geom::GetVertex(this->geometry_, at, &vertex);
            vertex.x = xy[2 * i];
            vertex.y = xy[2 * i + 1];
            // Counted per vertex: replacing three vertices of an indexed object moves the count on
            // by three, and a count of 0 leaves it alone.
            this->NoteEdit();
            (void)platform::geom::SetVertex(&this->geometry_, at, vertex);
        }
        // The flag is cleared even for a count of 0.
        this->geometry_.knownSimple = false;
        return S_OK;
    }

    // ITopologicalOperator (the known-simple flag)
    HRESULT put_IsKnownSimple(VARIANT_BOOL simple) noexcept override {
        if (const HRESULT hr = EnterOperation<"ITopologicalOperator.put_IsKnownSimple">(); FAILED(hr)) {
            return hr;
        }
        this->NoteEdit();
        // The caller's word is taken as it is, with no look at the shape. Later vertex edits
        // through AddPoint, SetPointsZ or ReplacePoints clear it again.
        this->geometry_.knownSimple = simple != VARIANT_FALSE;
        return S_OK;
    }

    HRESULT get_IsKnownSimple(VARIANT_BOOL* simple) noexcept override {
        return AnswerValue<"ITopologicalOperator.get_IsKnownSimple", ITopologicalOperator>(
            simple, this->geometry_.knownSimple ? VARIANT_TRUE : VARIANT_FALSE);
    }

    // ITopologicalOperator (the constructive operations)
    HRESULT Difference(IGeometry* other, IGeometry** result) noexcept override {
        if (const HRESULT hr = EnterOperation<"ITopologicalOperator.Difference">(); FAILED(hr)) {
            return hr;
        }
        // The value is passed as const and the result is a separate object, so no edit is counted
        // and the known-simple flag stays. The same holds for Intersect and Buffer.
        return DifferenceGeometry(this->geometry_, this->reference_.Get(), other, result);
    }

    HRESULT Intersect(IGeometry* other, LONG dimension, IGeometry** result) noexcept override {
        if (const HRESULT hr = EnterOperation<"ITopologicalOperator.Intersect">(); FAILED(hr)) {
            return hr;
        }
        return IntersectGeometry(this->geometry_, this->reference_.Get(), other, dimension, result);
    }

    HRESULT Buffer(double distance, IGeometry** result) noexcept override {
        if (const HRESULT hr = EnterOperation<"ITopologicalOperator.Buffer">(); FAILED(hr)) {
            return hr;
        }
        return BufferGeometry(this->geometry_, this->reference_.Get(), distance, result);
    }

    // IRelationalOperator
    HRESULT Contains(IGeometry* other, VARIANT_BOOL* result) noexcept override {
        // The direction matters: this asks whether the object contains other, not whether it lies
        // within it.
        return Relate<"IRelationalOperator.Contains">(other, platform::geom::Relation::Contains, result);
    }

    HRESULT Disjoint(IGeometry* other, VARIANT_BOOL* result) noexcept override {
        return Relate<"IRelationalOperator.Disjoint">(other, platform::geom::Relation::Disjoint, result);
    }

    HRESULT Overlaps(IGeometry* other, VARIANT_BOOL* result) noexcept override {
        return Relate<"IRelationalOperator.Overlaps">(other, platform::geom::Relation::Overlaps, result);
    }

    HRESULT Touches(IGeometry* other, VARIANT_BOOL* result) noexcept override {
        return Relate<"IRelationalOperator.Touches">(other, platform::geom::Relation::Touches, result);
    }

    HRESULT Intersects(IGeometry* other, VARIANT_BOOL* result) noexcept override {
        return Relate<"IRelationalOperator.Intersects">(other, platform::geom::Relation::Intersects, result);
    }

    HRESULT Crosses(IGeometry* other, VARIANT_BOOL* result) noexcept override {
        return Relate<"IRelationalOperator.Crosses">(other, platform::geom::Relation::Crosses, result);
    }

protected:
    explicit MultipartObject(platform::geom::Kind kind) noexcept : Base(kind) {}

    ~MultipartObject() = default;

    // Failures of the vertex calls are raised with the id of IPointCollection, so that the error
    // names the interface the caller used. This helper and the two after it keep that in one
    // place.
    static HRESULT PointsNullPointer() noexcept {
        return RaiseError(E_POINTER, IPointCollection::kIid, u"Null pointer.");
    }

    static HRESULT PointsFail(HRESULT hr, std::u16string_view text) noexcept {
        return RaiseError(hr, IPointCollection::kIid, text);
    }

    static HRESULT OutOfRange() noexcept {
        return PointsFail(E_INVALIDARG, u"The vertex index is out of range.");
    }

    // Whether [index, index + count) lies within the vertices.
    bool InRange(LONG index, LONG count) const noexcept {
        // The count is compared with what is left after index, because adding index and count
        // could overflow a LONG. With 7 vertices, index 5 and count 2 pass since 2 <= 7 - 5, and
        // count 3 fails. Index 7 passes only with count 0. The test of index against points has to
        // come before the subtraction, which would otherwise wrap around.
        const size_t points = platform::geom::PointCount(this->geometry_);
        return index >= 0 && count >= 0 && static_cast<size_t>(index) <= points &&
               static_cast<size_t>(count) <= points - static_cast<size_t>(index);
    }

    // The range checks of QueryPoints and ReplacePoints: [index, index + count) within the vertices and the
    // coordinates given when count is positive; the failure raised, or S_OK.
    HRESULT CheckRange(LONG index, LONG count, const double* xy) const noexcept {
        // The range is judged before the pointer, so a bad range with a null array is reported as
        // out of range. A null array is accepted when count is 0, as nothing is read or written.
        if (!InRange(index, count)) {
            return OutOfRange();
        }
        if (count > 0 && !xy) {
            return PointsNullPointer();
        }
        return S_OK;
    }

    // The Generalize of IPolyline and IPolygon, counted and failed as the operation Name.
    template <OperationName Name>
    HRESULT GeneralizeValue(double maxOffset) noexcept {
        // Name is a template argument because the operation's name is fixed at compile time and
        // differs between the derived classes.
        if (const HRESULT hr = EnterOperation<Name>(); FAILED(hr)) {
            return hr;
        }
        this->NoteEdit();
        // The same geometry is both source and target, so the simplified shape replaces the old
        // one in place. The known-simple flag is not touched here, so its value afterwards is
        // whatever the kernel leaves.
        const HRESULT hr = platform::geom::Generalize(this->geometry_, maxOffset, &this->geometry_);
        if (hr == E_OUTOFMEMORY) {
            return RaiseOutOfMemory(Primary::kIid);
        }
        // Failures other than lack of memory are put down to the offset. They are raised with the
        // id of Primary, since the call belongs to that interface and not to IPointCollection.
        if (FAILED(hr)) {
            return RaiseError(hr, Primary::kIid, u"The offset must be a number of at least 0.");
        }
        return S_OK;
    }

private:
    // One predicate, counted and failed as the operation Name.
    template <OperationName Name>
    HRESULT Relate(IGeometry* other, platform::geom::Relation relation, VARIANT_BOOL* result) noexcept {
        if (const HRESULT hr = EnterOperation<Name>(); FAILED(hr)) {
            return hr;
        }
        // The other geometry and the result pointer are passed on as they came, so an answer about
        // a null one has to come from RelateGeometry. The spatial reference is not passed, unlike
        // in the constructive operations, which need it for the object they make.
        return RelateGeometry(this->geometry_, other, relation, IRelationalOperator::kIid, result);
    }
};

}  // namespace host
