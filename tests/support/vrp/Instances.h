#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Readers of the public benchmark files the engine's tests compare against: TSPLIB instances and tours,
// Solomon VRPTW instances and LKH-3 VRPTW tours. They read what the files say and nothing from the engine.
namespace vrptest {

struct TspInstance {
    std::string name;
    std::string edge_weight_type;
    std::vector<double> x;
    std::vector<double> y;

    int32_t size() const { return static_cast<int32_t>(x.size()); }

    // TSPLIB's EUC_2D distance: the Euclidean distance rounded to the nearest integer.
    int64_t distance(int32_t i, int32_t j) const;
    // Length of a closed tour of 0-based city indices.
    int64_t tour_length(const std::vector<int32_t>& tour) const;
};

// A TSPLIB EUC_2D instance; nullopt with a message for anything else or a malformed file.
std::optional<TspInstance> ReadTsplib(const std::string& path, std::string& error);
// The 1-based ids of a TOUR_SECTION up to -1 or the end of the file; nullopt with a message when malformed.
std::optional<std::vector<int32_t>> ReadTourSection(const std::string& path, std::string& error);

struct SolomonCustomer {
    int32_t id;
    double x, y, demand, ready, due, service;
};

struct SolomonInstance {
    std::string name;
    int32_t vehicles = 0;
    double capacity = 0.0;
    // Row 0 is the depot; its due date is the end of the horizon.
    std::vector<SolomonCustomer> customers;

    int32_t customer_count() const { return static_cast<int32_t>(customers.size()) - 1; }

    // Euclidean distance in double precision; also the travel time.
    double distance(int32_t i, int32_t j) const;
};

// A Solomon instance with at most maxCustomers customers (the first ones, as the 25- and 50-customer versions
// are made); nullopt with a message when malformed.
std::optional<SolomonInstance> ReadSolomon(const std::string& path,
                                           std::string& error,
                                           int32_t maxCustomers = INT_MAX);

// The routes of an LKH-3 VRPTW tour: node k <= customers + 1 is customer k - 1, node 1 and every node above
// customers + 1 the depot, each depot copy starting a new route. Empty routes are dropped.
std::vector<std::vector<int32_t>> DecodeLkhRoutes(const std::vector<int32_t>& tour, int32_t customers);

// The path of a file of tests/vrp/data.
std::string DataFile(const std::string& name);

}  // namespace vrptest
