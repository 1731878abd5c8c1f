#pragma once

// Reads a road network from GeoJSON (RFC 7946): a FeatureCollection whose LineString and MultiLineString
// features are the streets, in longitude and latitude (a geographic network). Every line (each part of a
// MultiLineString) is one edge of the one edge source, from its first to its last position, with the line as
// its geometry; positions that are the same point (to within the resolution) become one junction, numbered in
// the order they first appear. Features of other geometry types, and features without geometry, are skipped.
//
// Attributes come from the features' properties:
// - one cost attribute per cost field, named after the field, in the units given; its value is the property's
//   number (>= 0) in both directions. Without cost fields the network has the cost attribute "Length", the
//   line's length along the earth in metres.
// - with a one-way field, the restriction "Oneway": true, "yes", 1 or "1" close the direction against the
//   line; -1, "-1" or "reverse" the direction along it; false, "no", 0, "0", null or no property leave both
//   open. The closed direction also costs -1 (cannot be travelled), as in the DIMACS networks.
// - one restriction attribute per restriction field, named after the field, closing both directions when
//   the value is true, "yes", 1 or "1" (false, "no", 0, "0", null or no property: open).
//
// Refused, with the line and column of the feature named and no network returned: text that is not JSON or is
// nested deeper than kMaxGeoJsonDepth, a top level that is not a FeatureCollection, a position that is not
// two or three numbers within -180 .. 180 and -90 .. 90, a line of fewer than two positions, a cost that is
// missing, not a number or negative, a one-way or restriction value of another kind, and a collection without
// any line. What the reader allocates grows with the text only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/model/NetworkModel.h"
#include "host/model/text_file.h"

namespace host {

inline constexpr int kMaxGeoJsonDepth = 64;

struct GeoJsonCostField {
    std::string name;
    Units units = Units::Unknown;
};

struct GeoJsonNetworkOptions {
    std::string networkName = "Streets";
    std::string edgeSourceName = "Streets";
    // Empty: the cost attribute "Length" in metres.
    std::vector<GeoJsonCostField> costFields;
    // Empty: no one-way restriction.
    std::string onewayField;
    std::vector<std::string> restrictionFields;
    // Positions closer than this (degrees, in each coordinate) are one junction.
    double resolution = 1e-9;
    // Called with the features read so far and their number.
    ReadProgress progress;
};

// The attribute the one-way field fills, and the one made when no cost field is named.
inline constexpr char kGeoJsonOnewayAttribute[] = "Oneway";
inline constexpr char kGeoJsonLengthAttribute[] = "Length";

NetworkResult ParseGeoJsonNetwork(std::string_view text, const GeoJsonNetworkOptions& options = {});

// Reads the whole file; a file that cannot be read is an error with line 0.
NetworkResult LoadGeoJsonNetworkFile(const std::filesystem::path& path,
                                     const GeoJsonNetworkOptions& options = {});

// The offset of the first bracket of text nested deeper than maxDepth (brackets in strings do not count).
std::optional<size_t> FirstNestedDeeperThan(std::string_view text, int maxDepth) noexcept;

// The line and column (both from 1) of a byte offset in text.
void LineAndColumnAt(std::string_view text, size_t offset, int32_t* line, int32_t* column) noexcept;

// The byte offsets of the members of the array under the top-level key (the features of a FeatureCollection),
// found by a scan of the structure alone; empty when there is no such array.
std::vector<size_t> TopLevelArrayElementOffsets(std::string_view text, std::string_view key);

}  // namespace host
