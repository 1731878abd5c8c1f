#pragma once

// The geometry library as the service-area builder calls it: plain C++ points and envelopes,
// reference-counted polylines and polygons over the kernel's values, the local operator factory and the
// shape-buffer import.
//
// Geometries are made with `new` (through the allocation hook, so an injected failure throws std::bad_alloc)
// and start with one reference; `release` to zero deletes them. Building paths throws std::bad_alloc when
// memory runs out; the operators never throw and answer null (or false) instead. One geometry serves one
// thread at a time; the reference count alone is atomic.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/geometry/model.h"

namespace ZANT::Vertexa {

// Arguments that the operators accept and ignore: no projection and no progress reporting happen here.
class Spatial_reference;
class Progress_tracker;

// A position with an id; empty while a coordinate is NaN.
struct Point {
    double x = platform::geom::kNaN;
    double y = platform::geom::kNaN;
    int32_t id = 0;

    Point() noexcept = default;

    Point(double xValue, double yValue, int32_t idValue = 0) noexcept : x(xValue), y(yValue), id(idValue) {}

    void set_empty() noexcept;

    bool is_empty() const noexcept;
};

// Closed intervals: empty only without extent (a NaN bound, xmin > xmax or ymin > ymax), so a zero-width
// envelope is not empty and envelopes that touch along an edge or at a corner intersect. A new one is empty.
struct Envelope {
    double xmin = platform::geom::kNaN;
    double ymin = platform::geom::kNaN;
    double xmax = platform::geom::kNaN;
    double ymax = platform::geom::kNaN;

    Envelope() noexcept = default;

    Envelope(double xMin, double yMin, double xMax, double yMax) noexcept
        : xmin(xMin),
          ymin(yMin),
          xmax(xMax),
          ymax(yMax) {}

    // 0 when empty.
    double width() const noexcept;

    double height() const noexcept;

    // Grows to cover the other envelope (or the point); an empty one changes nothing.
    void merge(const Envelope& other) noexcept;

    void merge(const Point& point) noexcept;

    // Each side moves out by dx (left, right) or dy (bottom, top); negative values shrink. An empty envelope
    // stays empty.
    void inflate(double dx, double dy) noexcept;

    // Becomes the common part; false, with this envelope set empty, when there is none.
    bool intersect(const Envelope& other) noexcept;

    bool is_intersecting(const Envelope& other) const noexcept;

    bool is_empty() const noexcept;

    void set_empty() noexcept;
};

// An intrusive reference count. A new object has count 1; the release that brings it to 0 deletes the object.
class Ref_counted {
public:
    Ref_counted(const Ref_counted&) = delete;
    Ref_counted& operator=(const Ref_counted&) = delete;

    // The count after the change.
    int32_t add_ref() noexcept;

    int32_t release() noexcept;

protected:
    Ref_counted() noexcept = default;

    virtual ~Ref_counted() = default;

private:
    std::atomic<int32_t> count_{1};
};

// A polyline or a polygon. The kernel value is reachable so that host geometry objects and the kernel's
// operations work on the same vertices. Memory comes from the allocation hook.
class Geometry : public Ref_counted {
public:
    static void* operator new(size_t size);

    static void operator delete(void* block) noexcept;

    platform::geom::Kind get_kind() const noexcept { return value_.kind; }

    bool is_empty() const noexcept;

    // The envelope of all vertices; empty for an empty geometry.
    void query_envelope(Envelope& envelope) const noexcept;

    // A new copy of the same kind with one reference; null when memory runs out.
    Geometry* clone() const noexcept;

    const platform::geom::Geometry& value() const noexcept { return value_; }

    platform::geom::Geometry& value() noexcept { return value_; }

protected:
    explicit Geometry(platform::geom::Kind kind) noexcept;

    Geometry(platform::geom::Kind kind, platform::geom::Geometry&& value) noexcept;

    platform::geom::Geometry value_;
};

// Paths of points, counted over all paths one after another; polygon rings include their closing point.
class Multi_path : public Geometry {
public:
    // Room for n points in the next path that is added; n <= 0 changes nothing.
    void reserve(int32_t n) noexcept;

    // Adds the n points as a new path. Empty points (a NaN coordinate) are left out, so points emptied by a
    // thinning pass drop away; nothing is added when no point remains. A polygon closes the ring when its
    // last point differs from its first. flag true adds the path as given; for a polygon, false adds a hole:
    // a clockwise ring is turned counter-clockwise. A polyline ignores the flag. Throws std::bad_alloc.
    void add_path(const Point* points, int32_t n, bool flag);

    int32_t get_point_count() const noexcept;

    int32_t get_path_count() const noexcept;

    // The index of the first point of path i; get_path_start(get_path_count()) is the point count, and any
    // other index outside gives -1.
    int32_t get_path_start(int32_t i) const noexcept;

    // The point at index i with its id; an empty point when i is outside.
    Point get_point(int32_t i) const noexcept;

protected:
    using Geometry::Geometry;

private:
    size_t reserved_ = 0;
};

class Polyline : public Multi_path {
public:
    Polyline() noexcept;

    // Takes the vertices of a kernel polyline; any other kind gives an empty polyline.
    explicit Polyline(platform::geom::Geometry&& value) noexcept;

protected:
    ~Polyline() override = default;
};

class Polygon : public Multi_path {
public:
    Polygon() noexcept;

    // Takes the rings of a kernel polygon as they are; any other kind gives an empty polygon.
    explicit Polygon(platform::geom::Geometry&& value) noexcept;

protected:
    ~Polygon() override = default;
};

// The operators live as long as the process and are shared; they carry no state and are not reference
// counted. Each answers null (or false) for null, mismatched or failing inputs; a new geometry starts with
// one reference that passes to the caller.
class Operator {
public:
    enum Type : int32_t {
        k_disjoint = 3,
        k_difference = 10002,
        k_simplify = 10103,
        k_generalize = 10204,
    };

    Operator(const Operator&) = delete;
    Operator& operator=(const Operator&) = delete;

    virtual Type get_type() const noexcept = 0;

protected:
    Operator() noexcept = default;

    ~Operator() = default;
};

// True when the regions of a and b have no point in common. Envelopes apart answer true at once; otherwise
// the kernel decides, and false (not known to be disjoint) is the answer when it cannot, so that a caller
// goes on to the difference, whose null result shows the failure.
class Operator_disjoint final : public Operator {
public:
    Type get_type() const noexcept override { return k_disjoint; }

    bool execute(const Geometry* a,
                 const Geometry* b,
                 const Spatial_reference* sr,
                 Progress_tracker* progress) const noexcept;

private:
    friend class Operator_factory_local;

    Operator_disjoint() noexcept = default;
};

// region(a) minus region(b) as a new simple polygon; both must be polygons.
class Operator_difference final : public Operator {
public:
    Type get_type() const noexcept override { return k_difference; }

    Geometry* execute(const Geometry* a,
                      const Geometry* b,
                      const Spatial_reference* sr,
                      Progress_tracker* progress) const noexcept;

private:
    friend class Operator_factory_local;

    Operator_difference() noexcept = default;
};

// A new simple geometry of the same kind: a polygon becomes the union of its region, a polyline loses its
// repeated vertices and degenerate parts. Without force, a geometry already known to be simple is copied.
class Operator_simplify final : public Operator {
public:
    Type get_type() const noexcept override { return k_simplify; }

    Geometry* execute(const Geometry* g,
                      const Spatial_reference* sr,
                      bool force,
                      Progress_tracker* progress) const noexcept;

private:
    friend class Operator_factory_local;

    Operator_simplify() noexcept = default;
};

// Douglas-Peucker within the tolerance, as a new geometry of the same kind whose kept vertices keep their ids
// (end vertices stay). A negative or NaN tolerance gives null. The flag is accepted and changes nothing.
class Operator_generalize final : public Operator {
public:
    Type get_type() const noexcept override { return k_generalize; }

    Geometry* execute(const Geometry* geometry,
                      double tolerance,
                      bool flag,
                      Progress_tracker* progress) const noexcept;

private:
    friend class Operator_factory_local;

    Operator_generalize() noexcept = default;
};

// Hands out the shared operators by type.
class Operator_factory_local {
public:
    static Operator_factory_local& get_instance() noexcept;

    // Null for a type it does not know.
    Operator* get_operator(int32_t type) noexcept;

    // The same operators, typed.
    const Operator_disjoint& disjoint() const noexcept { return disjoint_; }

    const Operator_difference& difference() const noexcept { return difference_; }

    const Operator_simplify& simplify() const noexcept { return simplify_; }

    const Operator_generalize& generalize() const noexcept { return generalize_; }

private:
    Operator_factory_local() noexcept = default;

    Operator_disjoint disjoint_;
    Operator_difference difference_;
    Operator_simplify simplify_;
    Operator_generalize generalize_;
};

// Reads a polygon from the host's shape buffer.
class Operator_import_from_zant_shape {
public:
    // The geometry type code of a polygon, the only one accepted.
    static constexpr int32_t k_polygon_type = 27656;

    // A new polygon (one reference), or null when flags are not 0, the type is not k_polygon_type, the buffer
    // is null, or its bytes are not a well-formed polygon buffer (any polygon shape type; sizes, part starts
    // and ring lengths all checked). Z and M are read when present; ids are 0.
    Polygon* execute(int32_t flags, int32_t type, const void* buffer, size_t size) const noexcept;
};

}  // namespace ZANT::Vertexa
