// The location-allocation command run as a user runs it, on a 3 x 3 grid of streets one minute and 100 m
// apart: the chosen facilities are a least-cost choice by brute force over the grid's Manhattan costs, each
// line carries its pair's minutes and metres, a capacitated coverage fills its facilities within capacity up
// to the optimum, the GeoJSON lines run from facility to demand point, and bad
// input and refused solves end the command with their exit codes and nothing written.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/TempFolder.h"
#include "tests/tools/OutputFiles.h"
#include "tests/tools/RunCommand.h"

namespace meridane::tools::testing {
namespace {

using ::testing::HasSubstr;

const std::filesystem::path kCommand = MERIDANE_CLI_PATH;

// Junction r * 3 + c + 1 at (100 c, 100 r); every street open both ways.
std::string GridNetwork() {
    std::string text =
        "network name=Grid kind=2 sr=projected:9\n"
        "attribute Minutes cost units=21\n"
        "attribute Meters cost units=9\n";
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            text += "junction " + std::to_string(r * 3 + c + 1) + " " + std::to_string(100 * c) + " " +
                    std::to_string(100 * r) + "\n";
        }
    }
    int edge = 1;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int from = r * 3 + c + 1;
            for (const int to : {c < 2 ? from + 1 : 0, r < 2 ? from + 3 : 0}) {
                if (to != 0) {
                    text += "edge " + std::to_string(edge++) + " " + std::to_string(from) + " " +
                            std::to_string(to) + " Minutes=1/1 Meters=100/100\n";
                }
            }
        }
    }
    return text;
}

struct Point {
    double x = 0.0;
    double y = 0.0;
};

// Candidates on three corners and the centre; demand on every junction, weights 1 to 9.
const std::vector<Point> kFacilities = {{0, 0}, {200, 0}, {100, 100}, {200, 200}};

double GridMinutes(Point a, Point b) {
    return (std::abs(a.x - b.x) + std::abs(a.y - b.y)) / 100.0;
}

double Number(const CsvRecord& record, const std::string& field) {
    return std::stod(record.at(field));
}

class LocationAllocationCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        network_ = folder_.Write("grid.hnet", GridNetwork());
        std::string facilities = "Name,X,Y,FacilityType\n";
        for (size_t i = 0; i < kFacilities.size(); ++i) {
            facilities += "F" + std::to_string(i + 1) + "," + std::to_string(kFacilities[i].x) + "," +
                          std::to_string(kFacilities[i].y) + ",0\n";
        }
        facilities_ = folder_.Write("facilities.csv", facilities);
        std::string demand = "Name,X,Y,Weight\n";
        for (int k = 0; k < 9; ++k) {
            demand_.push_back({100.0 * (k % 3), 100.0 * (k / 3)});
            weights_.push_back(1.0 + (k * 4) % 9);
            demand += "D" + std::to_string(k + 1) + "," + std::to_string(demand_[k].x) + "," +
                      std::to_string(demand_[k].y) + "," + std::to_string(weights_[k]) + "\n";
        }
        demandPoints_ = folder_.Write("demand.csv", demand);
        output_ = folder_.File("out");
    }

    std::vector<std::string> Arguments(std::vector<std::string> more) const {
        std::vector<std::string> arguments = {
            "location-allocation", "--network",       network_.string(),      "--facilities",
            facilities_.string(),  "--demand-points", demandPoints_.string(), "--output",
            output_.string(),      "--quiet"};
        // An option given again replaces its value.
        for (size_t k = 0; k < more.size(); ++k) {
            const auto same = std::find(arguments.begin(), arguments.end(), more[k]);
            if (same != arguments.end() && same + 1 != arguments.end() && k + 1 < more.size()) {
                *(same + 1) = more[++k];
            } else {
                arguments.push_back(more[k]);
            }
        }
        return arguments;
    }

    // The least weighted cost of any two facilities, by brute force.
    double BestPairCost() const {
        double best = 1e300;
        for (size_t a = 0; a < kFacilities.size(); ++a) {
            for (size_t b = a + 1; b < kFacilities.size(); ++b) {
                double total = 0.0;
                for (size_t j = 0; j < demand_.size(); ++j) {
                    total += weights_[j] * std::min(GridMinutes(kFacilities[a], demand_[j]),
                                                    GridMinutes(kFacilities[b], demand_[j]));
                }
                best = std::min(best, total);
            }
        }
        return best;
    }

    host::testing::TempFolder folder_;
    std::filesystem::path network_;
    std::filesystem::path facilities_;
    std::filesystem::path demandPoints_;
    std::filesystem::path output_;
    std::vector<Point> demand_;
    std::vector<double> weights_;
};

// Two facilities minimising the weighted minutes: the total is the brute-force optimum, every demand point
// goes to its nearer chosen facility, each line's minutes, metres and weighted minutes are its pair's, and
// the facilities' counts and totals add up.
TEST_F(LocationAllocationCommandTest, MinimizeImpedanceReachesTheBruteForceOptimum) {
    const CommandResult result =
        RunCommand(kCommand, Arguments({"--problem-type", "minimize-impedance", "--facilities-to-choose", "2",
                                        "--impedance", "Minutes", "--accumulate", "Meters"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<CsvRecord> lines = ReadCsvRecords(output_ / "LALines.csv");
    const std::vector<CsvRecord> facilities = ReadCsvRecords(output_ / "Facilities.csv");
    const std::vector<CsvRecord> demand = ReadCsvRecords(output_ / "DemandPoints.csv");
    ASSERT_EQ(lines.size(), demand_.size());
    ASSERT_EQ(facilities.size(), kFacilities.size());
    std::set<int> chosen;
    for (const CsvRecord& f : facilities) {
        if (f.at("FacilityType") == "3") {
            chosen.insert(std::stoi(f.at("ObjectID")));
        }
    }
    ASSERT_EQ(chosen.size(), 2u);
    double total = 0.0;
    std::map<int, int> count;
    for (const CsvRecord& line : lines) {
        const int f = std::stoi(line.at("FacilityID"));
        const int d = std::stoi(line.at("DemandID"));
        ASSERT_TRUE(chosen.count(f)) << f;
        const double minutes = GridMinutes(kFacilities[f - 1], demand_[d - 1]);
        double nearest = 1e300;
        for (const int other : chosen) {
            nearest = std::min(nearest, GridMinutes(kFacilities[other - 1], demand_[d - 1]));
        }
        EXPECT_DOUBLE_EQ(minutes, nearest) << line.at("Name");
        EXPECT_EQ(line.at("Name"), "F" + std::to_string(f) + " - D" + std::to_string(d));
        EXPECT_DOUBLE_EQ(Number(line, "Total_Minutes"), minutes);
        EXPECT_DOUBLE_EQ(Number(line, "Total_Meters"), 100.0 * minutes);
        EXPECT_DOUBLE_EQ(Number(line, "Weight"), weights_[d - 1]);
        EXPECT_DOUBLE_EQ(Number(line, "TotalWeighted_Minutes"), minutes * weights_[d - 1]);
        EXPECT_EQ(demand[d - 1].at("FacilityID"), line.at("FacilityID"));
        total += minutes * weights_[d - 1];
        ++count[f];
    }
    EXPECT_DOUBLE_EQ(total, BestPairCost());
    for (const CsvRecord& f : facilities) {
        EXPECT_EQ(std::stoi(f.at("DemandCount")), count[std::stoi(f.at("ObjectID"))]);
    }
    EXPECT_THAT(result.err, HasSubstr("Sum of allocated weighted impedance in \"DemandPoints\": "));
}

// Two facilities of capacity 12 covering demand within 2 minutes: each line within the cutoff at its pair's
// minutes, no facility over its capacity, the facilities' counts and weights and the demand points'
// facilities as the lines say, and the covered weight the optimum of every choice and allocation.
TEST_F(LocationAllocationCommandTest, MaximizeCapacitatedCoverageFillsTheFacilitiesWithinCapacity) {
    constexpr double kCapacity = 12.0;
    constexpr double kCutoff = 2.0;
    const CommandResult result = RunCommand(
        kCommand, Arguments({"--problem-type", "maximize-capacitated-coverage", "--facilities-to-choose", "2",
                             "--default-cutoff", "2", "--default-capacity", "12"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<CsvRecord> lines = ReadCsvRecords(output_ / "LALines.csv");
    const std::vector<CsvRecord> facilities = ReadCsvRecords(output_ / "Facilities.csv");
    const std::vector<CsvRecord> demand = ReadCsvRecords(output_ / "DemandPoints.csv");
    ASSERT_EQ(facilities.size(), kFacilities.size());
    std::map<int, double> used;
    std::map<int, int> count;
    std::set<int> served;
    double covered = 0.0;
    for (const CsvRecord& line : lines) {
        const int f = std::stoi(line.at("FacilityID"));
        const int d = std::stoi(line.at("DemandID"));
        ASSERT_TRUE(served.insert(d).second) << "demand point " << d << " twice";
        const double minutes = GridMinutes(kFacilities[f - 1], demand_[d - 1]);
        EXPECT_LE(minutes, kCutoff);
        EXPECT_DOUBLE_EQ(Number(line, "Total_Minutes"), minutes);
        EXPECT_DOUBLE_EQ(Number(line, "Weight"), weights_[d - 1]);
        EXPECT_EQ(demand[d - 1].at("FacilityID"), line.at("FacilityID"));
        used[f] += weights_[d - 1];
        ++count[f];
        covered += weights_[d - 1];
    }
    EXPECT_LE(used.size(), 2u);
    for (const CsvRecord& f : facilities) {
        const int id = std::stoi(f.at("ObjectID"));
        EXPECT_LE(used[id], kCapacity);
        EXPECT_EQ(std::stoi(f.at("DemandCount")), count[id]);
        EXPECT_DOUBLE_EQ(Number(f, "DemandWeight"), used[id]);
    }
    for (size_t j = 0; j < demand_.size(); ++j) {
        if (!served.count(static_cast<int>(j + 1))) {
            EXPECT_EQ(demand[j].at("FacilityID"), "") << "demand point " << j + 1;
        }
    }
    // The optimum over every pair and every single-source allocation within capacity.
    double best = 0.0;
    for (size_t a = 0; a < kFacilities.size(); ++a) {
        for (size_t b = a + 1; b < kFacilities.size(); ++b) {
            const size_t pair[2] = {a, b};
            std::function<void(size_t, double, double, double)> fill = [&](size_t j, double ua, double ub,
                                                                           double total) {
                if (j == demand_.size()) {
                    best = std::max(best, total);
                    return;
                }
                fill(j + 1, ua, ub, total);
                const double w = weights_[j];
                for (int k = 0; k < 2; ++k) {
                    const double u = k == 0 ? ua : ub;
                    if (GridMinutes(kFacilities[pair[k]], demand_[j]) <= kCutoff && u + w <= kCapacity) {
                        fill(j + 1, k == 0 ? ua + w : ua, k == 1 ? ub + w : ub, total + w);
                    }
                }
            };
            fill(0, 0.0, 0.0, 0.0);
        }
    }
    EXPECT_DOUBLE_EQ(covered, best);
    EXPECT_THAT(result.err, HasSubstr("Sum of allocated weight in \"DemandPoints\": "));
}

// The GeoJSON output: straight lines from the facility to the demand point (or back with
// demand-to-facility), read by ogrinfo when it is installed.
TEST_F(LocationAllocationCommandTest, GeoJsonLinesRunBetweenTheirEnds) {
    for (const bool toFacility : {false, true}) {
        SCOPED_TRACE(toFacility);
        std::filesystem::remove_all(output_);
        const CommandResult result = RunCommand(
            kCommand, Arguments({"--problem-type", "maximize-coverage", "--facilities-to-choose", "1",
                                 "--default-cutoff", "1.5", "--format", "geojson", "--travel-direction",
                                 toFacility ? "demand-to-facility" : "facility-to-demand"}));
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::ifstream in(output_ / "LALines.geojson");
        const nlohmann::json lines = nlohmann::json::parse(in);
        ASSERT_FALSE(lines.at("features").empty());
        for (const nlohmann::json& feature : lines.at("features")) {
            const int f = feature.at("properties").at("FacilityID").get<int>();
            const int d = feature.at("properties").at("DemandID").get<int>();
            const nlohmann::json& coordinates = feature.at("geometry").at("coordinates");
            ASSERT_EQ(coordinates.size(), 2u);
            const Point from = toFacility ? demand_[d - 1] : kFacilities[f - 1];
            const Point to = toFacility ? kFacilities[f - 1] : demand_[d - 1];
            EXPECT_DOUBLE_EQ(coordinates[0][0].get<double>(), from.x);
            EXPECT_DOUBLE_EQ(coordinates[0][1].get<double>(), from.y);
            EXPECT_DOUBLE_EQ(coordinates[1][0].get<double>(), to.x);
            EXPECT_DOUBLE_EQ(coordinates[1][1].get<double>(), to.y);
            EXPECT_LE(GridMinutes(from, to), 1.5);
        }
        if (std::system("command -v ogrinfo >/dev/null 2>&1") == 0) {
            const std::string command =
                "ogrinfo -ro -so -al '" + (output_ / "LALines.geojson").string() + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
}

// Bad input ends the command with exit code 2 naming what is wrong, a solve the solver refuses with 1 and
// its message; neither writes anything.
TEST_F(LocationAllocationCommandTest, BadInputAndRefusedSolvesWriteNothing) {
    const std::filesystem::path badType =
        folder_.Write("bad-type.csv", "Name,X,Y,FacilityType\nF1,0,0,0\nF2,200,0,7\n");
    const std::filesystem::path badWeight =
        folder_.Write("bad-weight.csv", "Name,X,Y,Weight\nD1,0,0,2\nD2,0,100,x\n");

    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string says;
    };

    const std::vector<Case> cases = {
        {{"--problem-type", "closest"}, 2, "--problem-type"},
        {{"--problem-type", "minimize-impedance", "--facilities-to-choose", "0"},
         2,
         "--facilities-to-choose"},
        {{"--problem-type", "minimize-impedance", "--facilities-to-choose", "x"},
         2,
         "--facilities-to-choose"},
        {{"--problem-type", "minimize-impedance", "--facilities", badType.string()}, 2, "bad-type.csv"},
        {{"--problem-type", "minimize-impedance", "--demand-points", badWeight.string()},
         2,
         "bad-weight.csv"},
        {{"--problem-type", "minimize-impedance", "--demand-points", (folder_.Path() / "none.csv").string()},
         2,
         "none.csv"},
        {{"--problem-type", "maximize-coverage"}, 1, "A default cutoff is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const CommandResult result = RunCommand(kCommand, Arguments(c.arguments));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.says));
        EXPECT_FALSE(std::filesystem::exists(output_));
    }
    // A bad cell is named by its file's line.
    const CommandResult type = RunCommand(
        kCommand, Arguments({"--problem-type", "minimize-impedance", "--facilities", badType.string()}));
    EXPECT_THAT(type.err, HasSubstr("line 3"));
    const CommandResult weight = RunCommand(
        kCommand, Arguments({"--problem-type", "minimize-impedance", "--demand-points", badWeight.string()}));
    EXPECT_THAT(weight.err, HasSubstr("line 3"));
}

}  // namespace
}  // namespace meridane::tools::testing
