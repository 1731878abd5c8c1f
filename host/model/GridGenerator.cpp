/*
 * Checks the requested grid, then feeds a NetworkBuilder in a fixed sequence of sources and
 * attributes, junctions, edges, turns and last the rush-hour profile, and returns what it builds.
 * Junction coordinates, edge ends and the edges at each junction are kept in local arrays indexed
 * by EID - 1, and this is how the later steps find the results of the earlier ones. The steps
 * share one random generator, so adding, dropping or moving a draw changes everything drawn after
 * it. Bad input and exhausted memory come back as an error in the result.
 */
#include "host/model/GridGenerator.h"

#include <cmath>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/model/NetworkBuilder.h"
#include "platform/hxcore/random.h"
#include "platform/hxcore/units.h"

namespace host {
namespace {

// Grids larger than this are a mistake of the caller, not a network to allocate.
constexpr int64_t kMaxGridJunctions = 50'000'000;

constexpr int32_t kMinutesPerDay = 24 * 60;
// The ramps in RushFactor climb 0.1 per slice and reach 1.5 only because an hour holds four
// slices; another slice length needs another step.
constexpr int32_t kSliceMinutes = 15;

// NaN fails both comparisons and so counts as no fraction.
bool IsFraction(double value) noexcept {
    return value >= 0.0 && value <= 1.0;
}

// The weekday rush-hour factor of a quarter hour of the day.
double RushFactor(int32_t minuteOfDay) noexcept {
    // For the peak from 07:00 to 09:00, 06:00 gives 1.1, 06:45 gives 1.4, 07:00 gives 1.5, 09:00
    // gives 1.4, 09:45 gives 1.1 and 10:00 is back at 1. The integer division keeps the factor
    // constant within a slice.
    const auto peak = [minuteOfDay](int32_t from, int32_t to) {
        // The hour before the peak rises by 0.1 per quarter, the hour after falls likewise.
        if (minuteOfDay >= from && minuteOfDay < to) {
            return 1.5;
        }
        if (minuteOfDay >= from - 60 && minuteOfDay < from) {
            return 1.0 + 0.1 * ((minuteOfDay - (from - 60)) / kSliceMinutes + 1);
        }
        if (minuteOfDay >= to && minuteOfDay < to + 60) {
            return 1.5 - 0.1 * ((minuteOfDay - to) / kSliceMinutes + 1);
        }
        return 1.0;
    };
    // Outside its own hours a peak yields 1, so the larger value is that of whichever peak
    // applies.
    return std::max(peak(7 * 60, 9 * 60), peak(16 * 60, 18 * 60));
}

int32_t HierarchyLevel(int32_t line, int32_t levels, int32_t spacing) noexcept {
    int32_t top = 1;
    for (int32_t i = 1; i < levels; ++i) {
        top *= spacing;
    }
    // Tested first, because a multiple of top is also a multiple of spacing and would otherwise
    // become level 2.
    if (line % top == 0) {
        return 1;
    }
    if (levels == 3 && line % spacing == 0) {
        return 2;
    }
    return levels;
}

NetworkResult Refuse(std::string message) {
    NetworkResult result;
    result.error.message = "grid: " + std::move(message);
    result.error.subject = ErrorSubject::Network;
    return result;
}

}  // namespace

GridOptions GridOptions::Manhattan() noexcept {
    // Only the random costs need switching off; the rest relies on the defaults of GridOptions
    // being zero, so changing those defaults changes this grid too.
    GridOptions options;
    options.randomCosts = false;
    return options;
}

NetworkResult GenerateGrid(const GridSpec& layout, const GridOptions& options) {
    // The product is taken in 64 bits, since 50000 x 50000 would overflow 32. Past this check
    // every junction EID fits an int32_t.
    if (layout.rows < 1 || layout.cols < 1 || int64_t{layout.rows} * layout.cols > kMaxGridJunctions) {
        return Refuse(std::to_string(layout.rows) + " x " + std::to_string(layout.cols) +
                      " junctions is not a grid");
    }
    if (!std::isfinite(layout.spacing) || layout.spacing <= 0.0) {
        return Refuse("the spacing must be a positive number");
    }
    // The two turn fractions share one draw, so their sum may not exceed 1. Asymmetry below 1
    // keeps the against cost above zero.
    const bool fractionsValid = IsFraction(options.oneWayFraction) && IsFraction(options.missingFraction) &&
                                IsFraction(options.turnRestrictionFraction) &&
                                IsFraction(options.turnCostFraction) &&
                                options.turnRestrictionFraction + options.turnCostFraction <= 1.0 &&
                                options.asymmetry >= 0.0 && options.asymmetry < 1.0;
    if (!fractionsValid) {
        return Refuse("fractions must lie in 0 .. 1 (asymmetry below 1)");
    }
    // The comparisons are negated so that NaN is refused as well. A finite costMax also bounds
    // costMin.
    if (!(options.metersPerMinute > 0.0) || !(options.costMin > 0.0) ||
        !(options.costMax >= options.costMin) || !std::isfinite(options.costMax) ||
        !(options.turnCostMax >= 0.0) || !std::isfinite(options.turnCostMax)) {
        return Refuse("speeds and cost factors must be positive numbers, costMin <= costMax");
    }
    // The spacing is checked even when no hierarchy is asked for.
    if ((options.hierarchyLevels != 0 && options.hierarchyLevels != 2 && options.hierarchyLevels != 3) ||
        options.hierarchySpacing < 2) {
        return Refuse("a hierarchy has 2 or 3 levels and a spacing of 2 or more");
    }
    // With no more bands than columns, every zone gets at least one column.
    if (options.timeZoneBands < 0 || options.timeZoneBands > layout.cols) {
        return Refuse("time-zone bands must number 0 .. cols");
    }
    if (!(options.jitter >= 0.0 && options.jitter < 0.5)) {
        return Refuse("jitter must lie in [0, 0.5)");
    }

    try {
        HxCore::RandomGenerator random(layout.seed, 1);
        NetworkBuilder builder("Grid");
        const double metersPerDegree =
            platform::units::MetersPerUnit(static_cast<int32_t>(Units::DecimalDegrees));
        // Spacing is given in metres but coordinates are in map units: 100 m becomes 100 / 111320,
        // about 0.0009 degrees. metersPerMapUnit turns lengths back into metres.
        const double unitSpacing = options.geographic ? layout.spacing / metersPerDegree : layout.spacing;
        const double metersPerMapUnit = options.geographic ? metersPerDegree : 1.0;
        if (options.geographic) {
            SpatialReferenceSpec sr;
            sr.kind = SpatialReferenceKind::Geographic;
            sr.unit = static_cast<int32_t>(Units::DecimalDegrees);
            sr.resolution = 1e-9;
            builder.SetSpatialReference(sr);
        }

        const int32_t streets = builder.AddSource("Streets", SourceType::EdgeFeatures);
        const bool withTurns = options.turnRestrictionFraction > 0.0 || options.turnCostFraction > 0.0;
        const int32_t turnSource = withTurns ? builder.AddSource("Turns", SourceType::TurnFeatures) : 0;
        const int32_t minutes = builder.AddCostAttribute("Minutes", Units::Minutes);
        const int32_t meters = builder.AddDescriptor("Meters", Units::Meters);
        const int32_t oneway = builder.AddRestriction("Oneway");
        // Here and below, -1 marks an attribute that was not added.
        const int32_t roadClass =
            options.hierarchyLevels == 0
                ? -1
                : builder.AddHierarchy(
                      "RoadClass", options.hierarchyLevels,
                      options.hierarchyLevels == 3 ? std::vector<int32_t>{1, 2} : std::vector<int32_t>{1});
        const int32_t turnRestriction =
            options.turnRestrictionFraction > 0.0 ? builder.AddRestriction("TurnRestriction") : -1;
        int32_t zones = -1;
        if (options.timeZoneBands > 0) {
            std::vector<TimeZoneRule> rules(static_cast<size_t>(options.timeZoneBands));
            for (int32_t b = 0; b < options.timeZoneBands; ++b) {
                // Index b describes zone b + 1: zone 1 is at -300 minutes, zone 3 at -180.
                rules[static_cast<size_t>(b)].offsetMinutes = -300 + 60 * b;
                rules[static_cast<size_t>(b)].daylight = DaylightRule{};
            }
            zones = builder.AddTimeZones("TimeZoneID", std::move(rules));
        }
        // Zones count from 1. For 10 columns and 3 bands, columns 0 to 3 are zone 1, 4 to 6 zone 2
        // and 7 to 9 zone 3.
        const auto zoneOfColumn = [&](int32_t c) {
            return 1 + c * options.timeZoneBands / layout.cols;
        };

        // Junctions, jittered in EID order.
        std::vector<double> xs;
        std::vector<double> ys;
        xs.reserve(static_cast<size_t>(layout.rows) * static_cast<size_t>(layout.cols));
        ys.reserve(xs.capacity());
        for (int32_t r = 0; r < layout.rows; ++r) {
            for (int32_t c = 0; c < layout.cols; ++c) {
                double x = c * unitSpacing;
                double y = r * unitSpacing;
                // Without jitter nothing is drawn here, so turning it on also changes the draws of
                // the edges and turns.
                if (options.jitter > 0.0) {
                    x += (random.Uniform() * 2.0 - 1.0) * options.jitter * unitSpacing;
                    y += (random.Uniform() * 2.0 - 1.0) * options.jitter * unitSpacing;
                }
                if (options.geographic) {
                    x += options.originX;
                    y += options.originY;
                }
                JunctionSpec junction;
                junction.x = x;
                junction.y = y;
                if (zones >= 0) {
                    junction.values.push_back({zones, static_cast<double>(zoneOfColumn(c))});
                }
                // The edge loop computes EIDs as r * cols + c + 1, so junctions must be added row
                // by row with none left out, and xs and ys must grow in step.
                builder.AddJunction(std::move(junction));
                xs.push_back(x);
                ys.push_back(y);
            }
        }

        // Edges: every draw is made for every candidate, so a fraction changes only what it decides.
        // incident[j - 1] lists the edges at junction j in EID order.
        std::vector<std::vector<int32_t>> incident(xs.size());
        std::vector<std::pair<int32_t, int32_t>> ends;
        for (int32_t r = 0; r < layout.rows; ++r) {
            for (int32_t c = 0; c < layout.cols; ++c) {
                const int32_t from = r * layout.cols + c + 1;
                for (const bool horizontal : {true, false}) {
                    // The last column has no edge to the right and the last row none upwards;
                    // these are not candidates and use no draws.
                    if ((horizontal && c + 1 >= layout.cols) || (!horizontal && r + 1 >= layout.rows)) {
                        continue;
                    }
                    const double missingDraw = random.Uniform();
                    const double costDraw = random.Uniform();
                    const double asymmetryDraw = random.Uniform();
                    const double onewayDraw = random.Uniform();
                    const double onewayDirectionDraw = random.Uniform();
                    // Must stay below the five draws. A dropped edge takes no EID, so later edges
                    // move up by one, but their draws stay the same.
                    if (missingDraw < options.missingFraction) {
                        continue;
                    }
                    const int32_t to = horizontal ? from + 1 : from + layout.cols;
                    const auto fi = static_cast<size_t>(from - 1);
                    const auto ti = static_cast<size_t>(to - 1);
                    // A degree counts the same in x and y, with no shrinking by latitude, so an
                    // edge without jitter measures about the spacing wherever the origin lies.
                    const double length = std::hypot(xs[ti] - xs[fi], ys[ti] - ys[fi]) * metersPerMapUnit;
                    const double factor =
                        options.randomCosts ? options.costMin + costDraw * (options.costMax - options.costMin)
                                            : 1.0;
                    const double along = length / options.metersPerMinute * factor;
                    // 100 m at 500 m per minute and factor 1.5 cost 0.3 minutes along; with
                    // asymmetry 0.2 and a draw of 0.75 the factor is 1.1, giving 0.33 against.
                    const double against = along * (1.0 + (asymmetryDraw * 2.0 - 1.0) * options.asymmetry);
                    EdgeSpec edge;
                    edge.fromJunction = from;
                    edge.toJunction = to;
                    edge.sourceId = streets;
                    edge.values.push_back({minutes, along, against});
                    edge.values.push_back({meters, length, length});
                    if (onewayDraw < options.oneWayFraction) {
                        const bool alongAllowed = onewayDirectionDraw < 0.5;
                        // The values are the along and against directions, and 1 closes one.
                        // Two-way edges get no value at all.
                        edge.values.push_back({oneway, alongAllowed ? 0.0 : 1.0, alongAllowed ? 1.0 : 0.0});
                    }
                    if (roadClass >= 0) {
                        const double level = HierarchyLevel(horizontal ? r : c, options.hierarchyLevels,
                                                            options.hierarchySpacing);
                        edge.values.push_back({roadClass, level, level});
                    }
                    if (zones >= 0) {
                        const double zone = zoneOfColumn(c);
                        edge.values.push_back({zones, zone, zone});
                    }
                    const int32_t eid = builder.AddEdge(std::move(edge));
                    incident[fi].push_back(eid);
                    incident[ti].push_back(eid);
                    // Pushed once per added edge, so that ends[eid - 1] belongs to that edge; the
                    // turn loop relies on this.
                    ends.emplace_back(from, to);
                }
            }
        }

        // Turns between two different edges at each junction, in order of junction, arrival and departure.
        if (withTurns) {
            for (size_t ji = 0; ji < incident.size(); ++ji) {
                const auto j = static_cast<int32_t>(ji) + 1;
                for (const int32_t in : incident[ji]) {
                    // An edge that ends at j arrives there when travelled along, one that starts
                    // at j when travelled against. The departure below is the mirror image.
                    const DirectedEdge arrival{in, ends[static_cast<size_t>(in - 1)].second == j
                                                       ? Direction::Along
                                                       : Direction::Against};
                    for (const int32_t out : incident[ji]) {
                        if (out == in) {
                            continue;
                        }
                        const DirectedEdge departure{out, ends[static_cast<size_t>(out - 1)].first == j
                                                              ? Direction::Along
                                                              : Direction::Against};
                        // Both draws are made before the kind is known, so each pair uses two
                        // whatever comes of it. A junction with four edges has 12 pairs.
                        const double kindDraw = random.Uniform();
                        const double costDraw = random.Uniform();
                        TurnSpec turn;
                        turn.edges = {arrival, departure};
                        turn.sourceId = turnSource;
                        // With fractions 0.1 and 0.2, a draw of 0.05 restricts the turn, 0.25
                        // gives it a cost and 0.3 or more adds no turn. At a restriction fraction
                        // of 0 this branch is never taken, so the index -1 is not used.
                        if (kindDraw < options.turnRestrictionFraction) {
                            turn.values.push_back({turnRestriction, 1.0});
                        } else if (kindDraw < options.turnRestrictionFraction + options.turnCostFraction) {
                            turn.values.push_back({minutes, costDraw * options.turnCostMax});
                        } else {
                            continue;
                        }
                        builder.AddTurn(std::move(turn));
                    }
                }
            }
        }

        if (options.rushHour) {
            TimeProfile profile;
            profile.elementType = ElementType::Edge;
            profile.sliceMinutes = kSliceMinutes;
            profile.factors.reserve(kMinutesPerWeek / kSliceMinutes);
            for (int32_t minute = 0; minute < kMinutesPerWeek; minute += kSliceMinutes) {
                const int32_t day = minute / kMinutesPerDay;
                // The week starts on Sunday: days 1 .. 5 are the weekdays.
                const bool weekday = day >= 1 && day <= 5;
                // Minute 1860 is day 1, minute 420, which is Monday 07:00 with factor 1.5.
                profile.factors.push_back(weekday ? RushFactor(minute % kMinutesPerDay) : 1.0);
            }
            builder.AddProfile(minutes, std::move(profile));
        }
        return builder.Build();
    } catch (const std::bad_alloc&) {
        // Only a failed allocation becomes a refusal; other exceptions reach the caller.
        return Refuse("out of memory");
    }
}

}  // namespace host
