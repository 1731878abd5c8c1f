/*
 * Runs the kernel's geometry operations on reference-counted geometries. An operator checks its
 * arguments, passes the wrapped values to the kernel and, where the outcome is a geometry, hands a
 * separate result to Wrap, which puts it into a new Polygon or Polyline. Kernel failures and
 * exhausted memory come back as null or false, not as exceptions. The factory holds one instance
 * of each operator and lends them out.
 */
#include <cmath>
#include <cstdint>
#include <utility>

#include "platform/geometry/areas.h"
#include "platform/geometry/model.h"
#include "platform/geometry/ops.h"
#include "platform/geometry/vertexa/vertexa.h"

namespace ZANT::Vertexa {

namespace {

using platform::geom::Kind;

// Wraps a kernel result in a new geometry of its kind with one reference; null when memory runs out.
Geometry* Wrap(platform::geom::Geometry&& value) noexcept {
    // Picks the class from the value's kind; a kind other than polygon or polyline falls through
    // to null, like a failed allocation.
    try {
        if (value.kind == Kind::Polygon) {
            return new Polygon(std::move(value));
        }
        if (value.kind == Kind::Polyline) {
            return new Polyline(std::move(value));
        }
    } catch (...) {
    }
    return nullptr;
}

// Accepts null, so one test covers both a missing geometry and one of the wrong kind.
bool IsPolygon(const Geometry* geometry) noexcept {
    return geometry && geometry->get_kind() == Kind::Polygon;
}

}  // namespace

Geometry* Geometry::clone() const noexcept {
    platform::geom::Geometry copy;
    if (FAILED(platform::geom::CopyGeometry(value_, &copy))) {
        return nullptr;
    }
    return Wrap(std::move(copy));
}

bool Operator_disjoint::execute(const Geometry* a,
                                const Geometry* b,
                                const Spatial_reference*,
                                Progress_tracker*) const noexcept {
    if (!a || !b) {
        return false;
    }
    // Regions lie inside their vertices' envelopes, so envelopes apart settle it without the kernel; an
    // empty geometry has an empty envelope and meets nothing.
    const platform::geom::Envelope envelopeA = platform::geom::QueryEnvelope(a->value());
    const platform::geom::Envelope envelopeB = platform::geom::QueryEnvelope(b->value());
    // Envelopes are closed, so those that merely touch go on to the kernel. With x ranges 0 to 1
    // and 2 to 3 the answer is true at once; with 0 to 1 and 1 to 2 Relate decides.
    if (!envelopeA.IsIntersecting(envelopeB)) {
        return true;
    }
    bool disjoint = false;
    if (FAILED(
            platform::geom::Relate(a->value(), b->value(), platform::geom::Relation::Disjoint, &disjoint))) {
        return false;
    }
    return disjoint;
}

Geometry* Operator_difference::execute(const Geometry* a,
                                       const Geometry* b,
                                       const Spatial_reference*,
                                       Progress_tracker*) const noexcept {
    // Checked before the kernel is called, so a polyline on either side gives null.
    if (!IsPolygon(a) || !IsPolygon(b)) {
        return nullptr;
    }
    platform::geom::Geometry result;
    if (FAILED(platform::geom::Difference(a->value(), b->value(), &result))) {
        return nullptr;
    }
    return Wrap(std::move(result));
}

Geometry* Operator_simplify::execute(const Geometry* g,
                                     const Spatial_reference*,
                                     bool force,
                                     Progress_tracker*) const noexcept {
    if (!g) {
        return nullptr;
    }
    platform::geom::Geometry result;
    // The mark is cleared by add_path. Even this shortcut returns a copy, so the caller owns a new
    // geometry whichever branch ran.
    if (!force && g->value().knownSimple) {
        if (FAILED(platform::geom::CopyGeometry(g->value(), &result))) {
            return nullptr;
        }
        return Wrap(std::move(result));
    }
    if (g->get_kind() == Kind::Polygon) {
        if (FAILED(platform::geom::SimplifyPolygon(g->value(), &result))) {
            return nullptr;
        }
    } else if (g->get_kind() == Kind::Polyline) {
        // SimplifyPolyline works in place, so it is given a copy and g stays unchanged.
        // SimplifyPolygon writes to a separate result and needs no copy.
        if (FAILED(platform::geom::CopyGeometry(g->value(), &result)) ||
            FAILED(platform::geom::SimplifyPolyline(&result))) {
            return nullptr;
        }
    } else {
        return nullptr;
    }
    return Wrap(std::move(result));
}

Geometry* Operator_generalize::execute(const Geometry* geometry,
                                       double tolerance,
                                       bool,
                                       Progress_tracker*) const noexcept {
    if (!geometry) {
        return nullptr;
    }
    platform::geom::Geometry result;
    // The tolerance is passed on unchecked; a value that the kernel refuses comes back as a
    // failure and so as null.
    if (FAILED(platform::geom::Generalize(geometry->value(), tolerance, &result))) {
        return nullptr;
    }
    return Wrap(std::move(result));
}

Operator_factory_local& Operator_factory_local::get_instance() noexcept {
    // Built on the first call; the language makes that initialization happen once even when
    // threads race. The operators are its members, so pointers to them stay valid as long as it
    // does.
    static Operator_factory_local factory;
    return factory;
}

// The base class has no execute, so a caller casts the result to the class that matches the type.
// It must not delete it: the operator belongs to the factory.
Operator* Operator_factory_local::get_operator(int32_t type) noexcept {
    switch (type) {
        case Operator::k_disjoint:
            return &disjoint_;
        case Operator::k_difference:
            return &difference_;
        case Operator::k_simplify:
            return &simplify_;
        case Operator::k_generalize:
            return &generalize_;
        default:
            return nullptr;
    }
}

}  // namespace ZANT::Vertexa
