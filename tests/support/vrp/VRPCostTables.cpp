/*
 * Turns four sources of travel costs into one kind of function, which maps a pair of places to a
 * leg, or to no value when there is none. MatrixCostTable() is the base: EuclideanCostTable() and
 * NetworkCostTable() fill dense matrices and hand them to it. ExternalMatrixCostTable() instead
 * asks the OD matrix for a leg when it is wanted, having resolved attributes and places to matrix
 * indices beforehand. The returned functions own their data or hold a reference to the matrix, so
 * they can outlive the arguments.
 */
#include "tests/support/vrp/VRPCostTables.h"

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "platform/hxcore/string.h"

#include "tests/support/CreateObject.h"

namespace vrptest {

namespace {

// Folds only a to z; other letters must match exactly.
std::u16string Upper(std::u16string_view text) {
    std::u16string upper(text);
    for (char16_t& c : upper) {
        if (c >= u'a' && c <= u'z') {
            c = char16_t(c - u'a' + u'A');
        }
    }
    return upper;
}

// The matrix's position of the attribute; -1 for an empty name.
LONG AttributeIndex(ITQODCostMatrix* matrix, const std::u16string& name) {
    if (name.empty()) {
        return -1;
    }
    ComPtr<IStringArray> names;
    LONG count = 0;
    if (FAILED(matrix->get_AttributeNames(names.GetAddressOf())) || !names ||
        FAILED(names->get_Count(&count))) {
        throw std::runtime_error("ExternalMatrixCostTable: the matrix lists no attributes");
    }
    LONG found = -1;
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString element;
        if (SUCCEEDED(names->get_Element(i, &element)) && Upper(element.View()) == Upper(name)) {
            // The loop goes on after a match, so of several names equal but for case the last one
            // is taken.
            found = i;
        }
    }
    if (found < 0) {
        throw std::runtime_error("ExternalMatrixCostTable: the matrix has no such attribute");
    }
    return found;
}

// The matrix location of a Depots or Orders row, by its network location and curb approach (the row's own
// unless one is given); -1 when the matrix does not hold it. An either-side location the OD solve could
// search from one side only is held under that side.
LONG MatrixIndex(ITQODCostMatrix* matrix, const VRPRow& row, std::optional<double> side = std::nullopt) {
    ComPtr<INetworkLocation> location;
    if (FAILED(host::testing::CreateObject(CLSID_NetworkLocation, &location))) {
        throw std::runtime_error("ExternalMatrixCostTable: no network location object");
    }
    location->put_SourceID(LONG(row.Number("SOURCEID").value_or(-1.0)));
    location->put_SourceOID(LONG(row.Number("SOURCEOID").value_or(-1.0)));
    location->put_PosAlong(row.Number("POSALONG").value_or(0.0));
    location->put_SideOfEdge(LONG(row.Number("SIDEOFEDGE").value_or(2.0)));
    const LONG curb = LONG(side.value_or(row.Number("CURBAPPROACH").value_or(0.0)));
    LONG index = -1;
    // A curb approach other than 0 is tried once, and no other side is accepted for it. For 0 the
    // tries are 0, then 1, then 2, up to the first that is held. The result is an origin index,
    // but ExternalMatrixCostTable() uses it for destinations too, so the matrix must list both in
    // the same order.
    for (const LONG tried : {curb, LONG{1}, LONG{2}}) {
        // S_FALSE counts as not found as well, hence the comparison with S_OK instead of FAILED().
        if (matrix->GetOriginIndex(location.Get(), tried, &index) != S_OK) {
            index = -1;
        }
        if (index >= 0 || curb != 0) {
            break;
        }
    }
    return index;
}

}  // namespace

VRPCostTable MatrixCostTable(std::vector<VRPPlace> places,
                             std::vector<std::vector<double>> times,
                             std::vector<std::vector<double>> distances) {
    std::map<VRPPlace, size_t> index;
    for (size_t i = 0; i < places.size(); ++i) {
        // A place listed twice keeps its last position.
        index[places[i]] = i;
    }
    return [index = std::move(index), times = std::move(times), distances = std::move(distances)](
               VRPPlace from, VRPPlace to) -> std::optional<VRPLeg> {
        const auto a = index.find(from);
        const auto b = index.find(to);
        // A place without a row or column in times, or an infinite time, gives no leg; a missing
        // distance only leaves the leg's default distance in place.
        if (a == index.end() || b == index.end() || a->second >= times.size() ||
            b->second >= times[a->second].size() || std::isinf(times[a->second][b->second])) {
            return std::nullopt;
        }
        VRPLeg leg;
        leg.time = times[a->second][b->second];
        if (a->second < distances.size() && b->second < distances[a->second].size()) {
            leg.distance = distances[a->second][b->second];
        }
        leg.sameNode = a->second == b->second;
        return leg;
    };
}

VRPCostTable EuclideanCostTable(const std::vector<PlacePoint>& points,
                                double timeFactor,
                                double distanceFactor) {
    std::vector<VRPPlace> places;
    std::vector<std::vector<double>> times(points.size(), std::vector<double>(points.size()));
    std::vector<std::vector<double>> distances = times;
    for (size_t i = 0; i < points.size(); ++i) {
        places.push_back(points[i].place);
        for (size_t j = 0; j < points.size(); ++j) {
            const double length = std::hypot(points[i].x - points[j].x, points[i].y - points[j].y);
            // Points (0, 0) and (3, 4) with a timeFactor of 2 give length 5 and time 10.
            times[i][j] = length * timeFactor;
            distances[i][j] = length * distanceFactor;
        }
    }
    return MatrixCostTable(std::move(places), std::move(times), std::move(distances));
}

VRPCostTable NetworkCostTable(const host::NetworkModel& network,
                              const std::string& timeAttribute,
                              const std::string& distanceAttribute,
                              const std::vector<PlaceLocation>& locations) {
    std::vector<VRPPlace> places;
    std::vector<host::oracle::NetworkPoint> points;
    for (const PlaceLocation& location : locations) {
        places.push_back(location.place);
        points.push_back(location.point);
    }
    const auto costs = [&](const std::string& attribute) {
        host::oracle::OracleOptions options;
        options.costAttribute = attribute;
        // Graph and oracle are built per attribute, so the distance of a leg is the least
        // distance, found independently of the fastest path.
        host::oracle::NodeGraph graph(network, options);
        host::oracle::LocationOracle oracle(graph, network, attribute);
        std::vector<std::vector<double>> matrix;
        for (const host::oracle::NetworkPoint& point : points) {
            matrix.push_back(oracle.CostsFrom(point, points));
        }
        return matrix;
    };
    std::vector<std::vector<double>> times = costs(timeAttribute);
    std::vector<std::vector<double>> distances =
        distanceAttribute.empty()
            ? std::vector<std::vector<double>>(points.size(), std::vector<double>(points.size(), 0.0))
            : costs(distanceAttribute);
    return MatrixCostTable(std::move(places), std::move(times), std::move(distances));
}

VRPCostTable ExternalMatrixCostTable(ITQODCostMatrix* matrix,
                                     const VRPTables& input,
                                     const std::u16string& timeAttribute,
                                     const std::u16string& distanceAttribute,
                                     const VRPTables* served) {
    if (!matrix) {
        throw std::runtime_error("ExternalMatrixCostTable: no matrix");
    }
    const LONG timeIndex = AttributeIndex(matrix, timeAttribute);
    const LONG distanceIndex = AttributeIndex(matrix, distanceAttribute);
    std::map<VRPPlace, LONG> nodes;
    for (const VRPRow& row : input.Rows("Depots")) {
        nodes[VRPPlace{VRPPlace::Kind::Depot, row.oid}] = MatrixIndex(matrix, row);
    }
    for (const VRPRow& row : input.Rows("Orders")) {
        std::optional<double> side;
        // Without served, or when the served row has no ArriveCurbApproach, side stays empty and
        // MatrixIndex() falls back on the row's own CurbApproach.
        if (served) {
            for (const VRPRow& out : served->Rows("Orders")) {
                if (out.oid == row.oid) {
                    side = out.Number("ARRIVECURBAPPROACH");
                }
            }
        }
        nodes[VRPPlace{VRPPlace::Kind::Order, row.oid}] = MatrixIndex(matrix, row, side);
    }
    // The returned function keeps its own reference to the matrix, as it can be called after the
    // caller has released its pointer.
    ComPtr<ITQODCostMatrix> held(matrix);
    return [held, nodes = std::move(nodes), timeIndex, distanceIndex](VRPPlace from,
                                                                      VRPPlace to) -> std::optional<VRPLeg> {
        const auto a = nodes.find(from);
        const auto b = nodes.find(to);
        // MatrixIndex() gives -1 for a location the matrix does not hold, which ends here as a
        // missing leg.
        if (a == nodes.end() || b == nodes.end() || a->second < 0 || b->second < 0) {
            return std::nullopt;
        }
        VRPLeg leg;
        if (FAILED(held->GetCost(a->second, b->second, timeIndex, &leg.time))) {
            return std::nullopt;
        }
        // distanceIndex is -1 for an empty distance name; the distance is then not asked for and
        // keeps its default.
        if (distanceIndex >= 0 && FAILED(held->GetCost(a->second, b->second, distanceIndex, &leg.distance))) {
            return std::nullopt;
        }
        leg.sameNode = a->second == b->second;
        return leg;
    };
}

}  // namespace vrptest
