/*
 * Reads routing benchmark files into plain structures and measures distances on them. Both
 * instance readers and the tour reader return nullopt with a message in error when the input does
 * not fit, and they check that ids are consecutive or in range because later code uses them as
 * indexes. DecodeLkhRoutes() turns a tour from ReadTourSection() into customer lists that match
 * the numbering of a Solomon instance.
 */
#include "tests/support/vrp/Instances.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace vrptest {

namespace {

// Carriage returns are stripped too, so files with Windows line ends compare equal to the section
// keywords.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Splits "KEY : value" and "KEY: value"; false for a line without a colon.
bool HeaderLine(const std::string& line, std::string& key, std::string& value) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    key = Trim(line.substr(0, colon));
    value = Trim(line.substr(colon + 1));
    return true;
}

}  // namespace

// Takes 0-based indexes. Adding 0.5 before the cut rounds to the nearest whole number, as EUC_2D
// asks: (0,0) to (2,2) is 2.83 and becomes 3, (0,0) to (1,1) is 1.41 and becomes 1.
int64_t TspInstance::distance(int32_t i, int32_t j) const {
    const double dx = x[size_t(i)] - x[size_t(j)];
    const double dy = y[size_t(i)] - y[size_t(j)];
    return static_cast<int64_t>(std::sqrt(dx * dx + dy * dy) + 0.5);
}

// The modulo adds the edge from the last city back to the first; an empty tour has length 0.
// Entries are 0-based, so ids from ReadTourSection() must be lowered by one first.
int64_t TspInstance::tour_length(const std::vector<int32_t>& tour) const {
    int64_t length = 0;
    for (size_t k = 0; k < tour.size(); ++k) {
        length += distance(tour[k], tour[(k + 1) % tour.size()]);
    }
    return length;
}

std::optional<TspInstance> ReadTsplib(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    TspInstance instance;
    // Starting at -1 makes a file without DIMENSION fail, either at the section start or at the
    // final count.
    int64_t dimension = -1;
    std::string line;
    bool coordinates = false;
    while (std::getline(in, line)) {
        const std::string text = Trim(line);
        if (text.empty()) {
            continue;
        }
        if (text == "EOF") {
            break;
        }
        if (!coordinates) {
            if (text == "NODE_COORD_SECTION") {
                // Both header fields must come before the coordinates, as this is where they are
                // checked. A DIMENSION that is not a number reads as 0 and is refused here as
                // well.
                if (dimension <= 0 || instance.edge_weight_type != "EUC_2D") {
                    error = "only EUC_2D instances with a positive DIMENSION are read";
                    return std::nullopt;
                }
                coordinates = true;
                continue;
            }
            std::string key, value;
            if (!HeaderLine(text, key, value)) {
                error = "unexpected header line: " + text;
                return std::nullopt;
            }
            // Other keys are skipped without complaint, as long as their line has a colon.
            if (key == "NAME") {
                instance.name = value;
            } else if (key == "DIMENSION") {
                dimension = std::atoll(value.c_str());
            } else if (key == "EDGE_WEIGHT_TYPE") {
                instance.edge_weight_type = value;
            }
            continue;
        }
        std::istringstream row(text);
        int64_t id = 0;
        double x = 0.0, y = 0.0;
        // Ids must run 1, 2, 3 and so on without gaps, so that city id sits at index id - 1. A row
        // beyond DIMENSION is also an error.
        if (!(row >> id >> x >> y) || id != instance.size() + 1 || instance.size() >= dimension) {
            error = "bad coordinate line: " + text;
            return std::nullopt;
        }
        instance.x.push_back(x);
        instance.y.push_back(y);
    }
    // Catches files that end early, since too many rows were already refused above.
    if (instance.size() != dimension) {
        error = "the file holds " + std::to_string(instance.size()) + " of " + std::to_string(dimension) +
                " cities";
        return std::nullopt;
    }
    return instance;
}

std::optional<std::vector<int32_t>> ReadTourSection(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    std::string line;
    bool section = false;
    std::vector<int32_t> tour;
    while (std::getline(in, line)) {
        const std::string text = Trim(line);
        if (!section) {
            // Everything before the section keyword is ignored, so the header is not checked.
            section = text == "TOUR_SECTION";
            continue;
        }
        if (text.empty()) {
            continue;
        }
        if (text == "EOF" || text == "-1") {
            break;
        }
        std::istringstream row(text);
        int64_t id = 0;
        // The upper limit only protects the narrowing below. The number of cities is not known
        // here, so the caller has to check ids against its instance, and repeated ids pass as
        // well.
        if (!(row >> id) || id < 1 || id > INT32_MAX) {
            error = "bad tour line: " + text;
            return std::nullopt;
        }
        tour.push_back(static_cast<int32_t>(id));
    }
    if (!section) {
        error = "no TOUR_SECTION in " + path;
        return std::nullopt;
    }
    return tour;
}

double SolomonInstance::distance(int32_t i, int32_t j) const {
    const SolomonCustomer& a = customers[size_t(i)];
    const SolomonCustomer& b = customers[size_t(j)];
    return std::hypot(a.x - b.x, a.y - b.y);
}

std::optional<SolomonInstance> ReadSolomon(const std::string& path,
                                           std::string& error,
                                           int32_t maxCustomers) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    SolomonInstance instance;
    std::string line;
    std::vector<std::string> lines;
    // Blank lines are dropped first, so that the fixed line numbers used below hold however the
    // file is spaced.
    while (std::getline(in, line)) {
        const std::string text = Trim(line);
        if (!text.empty()) {
            lines.push_back(text);
        }
    }
    // Name, VEHICLE, the NUMBER CAPACITY heading, the fleet line, CUSTOMER, the column heading, then rows.
    if (lines.size() < 7 || lines[1] != "VEHICLE" || lines[4] != "CUSTOMER") {
        error = "not a Solomon instance: " + path;
        return std::nullopt;
    }
    instance.name = lines[0];
    std::istringstream fleet(lines[3]);
    if (!(fleet >> instance.vehicles >> instance.capacity) || instance.vehicles <= 0 ||
        instance.capacity < 0.0) {
        error = "bad fleet line: " + lines[3];
        return std::nullopt;
    }
    for (size_t k = 6; k < lines.size(); ++k) {
        // The depot is not counted: a limit of 25 keeps the depot and 25 customers. Rows after the
        // limit are not parsed, so errors in them go unnoticed.
        if (instance.customer_count() >= maxCustomers) {
            break;
        }
        std::istringstream row(lines[k]);
        SolomonCustomer c{};
        // The id must equal the row's index, because distance() and SolomonTable() look customers
        // up by it. The depot is therefore row 0.
        if (!(row >> c.id >> c.x >> c.y >> c.demand >> c.ready >> c.due >> c.service) ||
            c.id != static_cast<int32_t>(instance.customers.size()) || c.demand < 0.0 || c.ready > c.due ||
            c.service < 0.0) {
            error = "bad customer line: " + lines[k];
            return std::nullopt;
        }
        instance.customers.push_back(c);
    }
    // At least one row line exists by now, so the list is empty only if maxCustomers stopped the
    // loop before the first row.
    if (instance.customers.empty()) {
        error = "no depot row in " + path;
        return std::nullopt;
    }
    return instance;
}

// Node 1 and the nodes above customers + 1 stand for the depot, and node k in between is customer
// k - 1. With 3 customers the tour 1 3 2 5 4 gives {2, 1} and {3}. The tour should start at a
// depot node; otherwise the route that runs across its end comes out as two.
std::vector<std::vector<int32_t>> DecodeLkhRoutes(const std::vector<int32_t>& tour, int32_t customers) {
    std::vector<std::vector<int32_t>> routes(1);
    for (int32_t node : tour) {
        if (node == 1 || node > customers + 1) {
            routes.emplace_back();
        } else {
            routes.back().push_back(node - 1);
        }
    }
    // Neighbouring depot nodes and a depot at either end leave empty lists, which stand for unused
    // vehicles.
    std::erase_if(routes, [](const std::vector<int32_t>& r) { return r.empty(); });
    return routes;
}

// MERIDANE_VRP_TEST_DATA has to be defined as a string by the build; the path is only joined, not
// checked.
std::string DataFile(const std::string& name) {
    return std::string(MERIDANE_VRP_TEST_DATA) + "/" + name;
}

}  // namespace vrptest
