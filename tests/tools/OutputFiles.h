#pragma once

// Reading what the command wrote and writing the points it reads, for the tests that run it on road
// networks: a CSV output class as rows of cells by column name, and junctions of a network as a point file.

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/model/NetworkModel.h"

#include "tests/support/TempFolder.h"

namespace meridane::tools::testing {

// Cells split at commas outside quotes, quotes removed.
inline std::vector<std::string> SplitCsvLine(const std::string& line) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            cells.emplace_back();
        } else if (c != '\r') {
            cells.back() += c;
        }
    }
    return cells;
}

using CsvRecord = std::map<std::string, std::string>;

// The rows of a CSV file written by the command (no line breaks inside cells), each by its header's names.
inline std::vector<CsvRecord> ReadCsvRecords(const std::filesystem::path& file) {
    const std::string text = host::testing::TempFolder::Read(file);
    std::vector<CsvRecord> records;
    std::vector<std::string> header;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::vector<std::string> row = SplitCsvLine(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
        if (header.empty()) {
            header = row;
            continue;
        }
        CsvRecord record;
        for (size_t i = 0; i < header.size() && i < row.size(); ++i) {
            record[header[i]] = row[i];
        }
        records.push_back(std::move(record));
    }
    return records;
}

// A CSV point file with one point on each junction, named "Node <junction>".
inline std::filesystem::path WriteJunctionPoints(const host::testing::TempFolder& folder,
                                                 std::string_view name,
                                                 const host::NetworkModel& network,
                                                 const std::vector<int32_t>& junctions) {
    std::string text = "Name,X,Y\n";
    for (int32_t junction : junctions) {
        char line[96];
        std::snprintf(line, sizeof line, "Node %d,%.17g,%.17g\n", junction, network.JunctionAt(junction).x,
                      network.JunctionAt(junction).y);
        text += line;
    }
    return folder.Write(name, text);
}

}  // namespace meridane::tools::testing
