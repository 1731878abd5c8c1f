/*
 * Implements the plain point and envelope on top of the kernel's envelope. An operation copies the
 * four bounds into a kernel envelope, lets that do the work and, if it changes the envelope,
 * copies the bounds back. The rules thus live in one place and agree with those the operators use.
 */
#include <cmath>

#include "platform/geometry/model.h"
#include "platform/geometry/vertexa/vertexa.h"

namespace ZANT::Vertexa {

namespace {

// The kernel's envelope carries the rules for empty, touching and inverted bounds.
platform::geom::Envelope ToKernel(const Envelope& envelope) noexcept {
    platform::geom::Envelope kernel;
    kernel.xmin = envelope.xmin;
    kernel.ymin = envelope.ymin;
    kernel.xmax = envelope.xmax;
    kernel.ymax = envelope.ymax;
    return kernel;
}

void FromKernel(const platform::geom::Envelope& kernel, Envelope* envelope) noexcept {
    envelope->xmin = kernel.xmin;
    envelope->ymin = kernel.ymin;
    envelope->xmax = kernel.xmax;
    envelope->ymax = kernel.ymax;
}

}  // namespace

// Leaves the id as it is; only the coordinates decide emptiness.
void Point::set_empty() noexcept {
    x = platform::geom::kNaN;
    y = platform::geom::kNaN;
}

bool Point::is_empty() const noexcept {
    // One NaN coordinate is enough, and add_path leaves out such a point.
    return std::isnan(x) || std::isnan(y);
}

double Envelope::width() const noexcept {
    return ToKernel(*this).Width();
}

double Envelope::height() const noexcept {
    return ToKernel(*this).Height();
}

void Envelope::merge(const Envelope& other) noexcept {
    platform::geom::Envelope kernel = ToKernel(*this);
    // The other envelope is copied before this one is written, so merging an envelope with itself
    // is fine.
    kernel.Merge(ToKernel(other));
    FromKernel(kernel, this);
}

void Envelope::merge(const Point& point) noexcept {
    platform::geom::Envelope kernel = ToKernel(*this);
    // Only the position counts; the point's id plays no part.
    kernel.Merge(point.x, point.y);
    FromKernel(kernel, this);
}

void Envelope::inflate(double dx, double dy) noexcept {
    platform::geom::Envelope kernel = ToKernel(*this);
    kernel.Inflate(dx, dy);
    FromKernel(kernel, this);
}

bool Envelope::intersect(const Envelope& other) noexcept {
    platform::geom::Envelope kernel = ToKernel(*this);
    const bool intersects = kernel.Intersect(ToKernel(other));
    // Copied back even when the result is false, so this envelope loses its old bounds then. Use
    // is_intersecting to test without changing anything.
    FromKernel(kernel, this);
    return intersects;
}

bool Envelope::is_intersecting(const Envelope& other) const noexcept {
    return ToKernel(*this).IsIntersecting(ToKernel(other));
}

bool Envelope::is_empty() const noexcept {
    return ToKernel(*this).IsEmpty();
}

void Envelope::set_empty() noexcept {
    platform::geom::Envelope kernel;
    kernel.SetEmpty();
    FromKernel(kernel, this);
}

}  // namespace ZANT::Vertexa
