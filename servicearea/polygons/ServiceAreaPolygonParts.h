#pragma once

// ServiceAreaPolygonParts: the polygons of one facility or group key, one per requested break. The solve
// fills the break values; the builder fills the polygons and, per polygon, the largest cost reached within
// its break (the break itself unless the network ends before it). Each polygon entry holds one reference;
// an entry is null for a break whose cells gave no ring.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/vertexa.h"

namespace meridane {

struct ServiceAreaPolygonParts {
    ServiceAreaPolygonParts() noexcept = default;

    ServiceAreaPolygonParts(const ServiceAreaPolygonParts& other)
        : key(other.key),
          breakValues(other.breakValues),
          polygons(other.polygons),
          reachedValues(other.reachedValues) {
        for (ZANT::Vertexa::Geometry* polygon : polygons) {
            if (polygon != nullptr) {
                polygon->add_ref();
            }
        }
    }

    ServiceAreaPolygonParts(ServiceAreaPolygonParts&& other) noexcept
        : key(other.key),
          breakValues(std::move(other.breakValues)),
          polygons(std::move(other.polygons)),
          reachedValues(std::move(other.reachedValues)) {
        other.polygons.clear();
    }

    ServiceAreaPolygonParts& operator=(const ServiceAreaPolygonParts& other) {
        if (this != &other) {
            ServiceAreaPolygonParts copy(other);
            *this = std::move(copy);
        }
        return *this;
    }

    ServiceAreaPolygonParts& operator=(ServiceAreaPolygonParts&& other) noexcept {
        if (this != &other) {
            release_polygons();
            key = other.key;
            breakValues = std::move(other.breakValues);
            polygons = std::move(other.polygons);
            reachedValues = std::move(other.reachedValues);
            other.polygons.clear();
        }
        return *this;
    }

    ~ServiceAreaPolygonParts() { release_polygons(); }

    // Appends a polygon (null for a break whose cells give no ring), taking a reference of its own, with its
    // reached value. Throws std::bad_alloc with nothing added.
    void add_polygon(ZANT::Vertexa::Geometry* polygon, double reachedValue) {
        polygons.reserve(polygons.size() + 1);
        reachedValues.reserve(reachedValues.size() + 1);
        if (polygon != nullptr) {
            polygon->add_ref();
        }
        polygons.push_back(polygon);
        reachedValues.push_back(reachedValue);
    }

    void release_polygons() noexcept {
        for (ZANT::Vertexa::Geometry* polygon : polygons) {
            if (polygon != nullptr) {
                polygon->release();
            }
        }
        polygons.clear();
    }

    // The facility or group key; -1 when not set.
    int32_t key = -1;
    std::vector<double> breakValues;
    std::vector<ZANT::Vertexa::Geometry*> polygons;
    std::vector<double> reachedValues;
};

using ServiceAreaPolygonPartsMap = std::map<int32_t, ServiceAreaPolygonParts>;

}  // namespace meridane
