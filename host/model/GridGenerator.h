#pragma once

// Synthetic grid networks for tests and benchmarks. Junction (r, c) (row r from the bottom, column c from the
// left, both from 0) has EID r * cols + c + 1; for each junction in EID order come its edge to the right,
// then its edge upwards, each digitised from the lower to the higher EID and its own feature of source
// "Streets". Every draw comes from HxCore::RandomGenerator(seed) in a fixed order, so a grid is the same on
// every machine.
//
// Attributes, in this order: "Minutes" (cost: length / speed, times a cost factor), "Meters" (descriptor:
// the geometric length; degrees count 111320 m in geographic grids), "Oneway" (restriction, TRUE against the
// allowed direction of a one-way edge), then when asked for "RoadClass" (hierarchy), "TurnRestriction"
// (restriction of turns) and "TimeZoneID" (time zones).

#include <cstdint>

#include "host/model/NetworkModel.h"

namespace host {

struct GridSpec {
    int32_t rows = 10;
    int32_t cols = 10;
    // Metres between neighbouring junctions.
    double spacing = 100.0;
    uint32_t seed = 1;
};

struct GridOptions {
    double metersPerMinute = 500.0;
    // Cost factors: 1 for every edge, or drawn per edge from [costMin, costMax].
    bool randomCosts = true;
    double costMin = 1.0;
    double costMax = 2.0;
    // The against cost is the along cost times a factor drawn from [1 - asymmetry, 1 + asymmetry].
    double asymmetry = 0.0;
    // Fractions of the edges that are one-way (a random direction restricted) or left out.
    double oneWayFraction = 0.0;
    double missingFraction = 0.0;
    // 0: no hierarchy; 2 or 3 levels: every hierarchySpacing^(L - 1)-th row and column is level 1, for three
    // levels every hierarchySpacing-th other one level 2, the rest level L.
    int32_t hierarchyLevels = 0;
    int32_t hierarchySpacing = 4;
    // Each transition between two different edges at a junction is, by one draw, a restricted turn with this
    // probability, else a turn costing a draw from [0, turnCostMax] minutes with turnCostFraction.
    double turnRestrictionFraction = 0.0;
    double turnCostFraction = 0.0;
    double turnCostMax = 0.5;
    // Zones 1 .. bands by column, zone b at UTC offset -300 + 60 (b - 1) minutes with the default daylight
    // rule; an edge is in the zone of its from-junction.
    int32_t timeZoneBands = 0;
    // A weekday profile on the edges' Minutes: 1.5 from 07:00 to 09:00 and 16:00 to 18:00, ramping by 0.1
    // per quarter hour in the hour before and after, 1 elsewhere.
    bool rushHour = false;
    // Junctions move by up to this fraction of the spacing in x and y (below 0.5 keeps the grid planar).
    double jitter = 0.0;
    // Coordinates in decimal degrees from the origin (longitude, latitude), else metres from (0, 0).
    bool geographic = false;
    double originX = 7.4;
    double originY = 43.7;

    // Uniform costs, no one-ways, no missing edges, no jitter: cost grows with L1 distance, so the area
    // reached within cost b is the diamond of area 2 (b * metersPerMinute)^2.
    static GridOptions Manhattan() noexcept;
};

NetworkResult GenerateGrid(const GridSpec& layout, const GridOptions& options = {});

}  // namespace host
