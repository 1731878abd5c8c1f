/*
 * Turns a network's edges into DIMACS arc text and, on request, its junctions into coordinate
 * text, both built in memory. The attribute names and the coordinate request are checked first, so
 * a refused call leaves both output strings untouched. Each edge is then tried in both directions,
 * and the arcs gather in a buffer of their own because the header in front of them needs their
 * count.
 */
#include "host/model/DimacsWriter.h"

#include <cmath>

#include "platform/text/numparse.h"

namespace host {

using platform::text::AppendValueText;

bool WriteDimacs(const NetworkModel& network,
                 const DimacsWriteOptions& options,
                 std::string* graph,
                 std::string* coordinates,
                 std::string* error) {
    const int32_t cost = network.FindAttribute(options.costAttribute);
    if (cost < 0 || network.Attribute(cost).usage != AttributeUsage::Cost) {
        *error = "the network has no cost attribute '" + options.costAttribute + "'";
        return false;
    }
    // An empty option list selects the restrictions marked as used by default. A named one counts
    // even without that mark, and a single unknown name refuses the whole call.
    std::vector<int32_t> restrictions;
    if (options.restrictions.empty()) {
        for (int32_t a = 0; a < network.AttributeCount(); ++a) {
            if (network.Attribute(a).usage == AttributeUsage::Restriction &&
                network.Attribute(a).useByDefault) {
                restrictions.push_back(a);
            }
        }
    } else {
        for (const std::string& name : options.restrictions) {
            const int32_t a = network.FindAttribute(name);
            if (a < 0 || network.Attribute(a).usage != AttributeUsage::Restriction) {
                *error = "the network has no restriction '" + name + "'";
                return false;
            }
            restrictions.push_back(a);
        }
    }
    if (coordinates != nullptr && network.SpatialReference().kind != SpatialReferenceKind::Geographic) {
        *error = "coordinates are written for geographic networks only";
        return false;
    }

    std::string arcs;
    arcs.reserve(static_cast<size_t>(network.EdgeCount()) * 2 * 24);
    int64_t arcCount = 0;
    const auto writeArc = [&](int32_t e, Direction direction) {
        const double weight = network.Value(cost, ElementType::Edge, e, direction);
        // Written as a negated test so that a NaN weight is left out as well as a negative one.
        if (!(weight >= 0.0)) {
            return;
        }
        for (const int32_t r : restrictions) {
            if (network.Value(r, ElementType::Edge, e, direction) != 0.0) {
                return;
            }
        }
        const Edge& edge = network.EdgeAt(e);
        // Against swaps the ends: an edge from junction 7 to 4 costing 12.5 along and 9 against
        // gives "a 7 4 12.5" and "a 4 7 9".
        const bool along = direction == Direction::Along;
        arcs += "a ";
        arcs += std::to_string(along ? edge.fromJunction : edge.toJunction);
        arcs.push_back(' ');
        arcs += std::to_string(along ? edge.toJunction : edge.fromJunction);
        arcs.push_back(' ');
        AppendValueText(arcs, weight);
        arcs.push_back('\n');
        ++arcCount;
    };
    for (int32_t e = 1; e <= network.EdgeCount(); ++e) {
        writeArc(e, Direction::Along);
        writeArc(e, Direction::Against);
    }
    // The count holds the arcs really written, not twice the edges, since closed directions were
    // skipped.
    std::string out = "c " + network.Name() + "\np sp " + std::to_string(network.JunctionCount()) + " " +
                      std::to_string(arcCount) + "\n";
    out += arcs;
    *graph = std::move(out);

    if (coordinates != nullptr) {
        std::string co =
            "c " + network.Name() + "\np aux sp co " + std::to_string(network.JunctionCount()) + "\n";
        co.reserve(co.size() + static_cast<size_t>(network.JunctionCount()) * 28);
        for (int32_t j = 1; j <= network.JunctionCount(); ++j) {
            const Junction& junction = network.JunctionAt(j);
            co += "v ";
            co += std::to_string(j);
            co.push_back(' ');
            // Rounds to the nearest millionth, also below zero: -77.0365298 becomes -77036530.
            co += std::to_string(std::llround(junction.x * 1e6));
            co.push_back(' ');
            co += std::to_string(std::llround(junction.y * 1e6));
            co.push_back('\n');
        }
        *coordinates = std::move(co);
    }
    return true;
}

}  // namespace host
