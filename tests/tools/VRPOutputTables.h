#pragma once

// The vrp command's CSV output as the rows the VRP output checker reads: a quoted cell is a text (the
// command quotes every text), an empty cell null, any other a number (dates are OLE date numbers).

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/vrp/VRPSolutionChecker.h"

namespace meridane::tools::testing {

struct CsvCell {
    std::string text;
    bool quoted = false;
};

// The file's rows of cells; quotes inside a quoted cell are doubled.
inline std::vector<std::vector<CsvCell>> ReadQuotedCsv(const std::filesystem::path& file) {
    const std::string text = host::testing::TempFolder::Read(file);
    std::vector<std::vector<CsvCell>> rows;
    std::vector<CsvCell> row(1);
    bool inQuotes = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                row.back().text += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                row.back().text += c;
            }
        } else if (c == '"') {
            inQuotes = true;
            row.back().quoted = true;
        } else if (c == ',') {
            row.emplace_back();
        } else if (c == '\n') {
            rows.push_back(std::move(row));
            row.assign(1, CsvCell{});
        } else if (c != '\r') {
            row.back().text += c;
        }
    }
    if (row.size() > 1 || !row[0].text.empty()) {
        rows.push_back(std::move(row));
    }
    return rows;
}

inline std::string UpperName(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

inline vrptest::VRPValue CellValue(const CsvCell& cell) {
    vrptest::VRPValue value;
    if (cell.quoted) {
        value.kind = vrptest::VRPValue::Kind::Text;
        value.text = cell.text;
    } else if (!cell.text.empty()) {
        value.kind = vrptest::VRPValue::Kind::Number;
        value.number = std::stod(cell.text);
    }
    return value;
}

// The rows of an output class file (none when the file is missing), by ObjectID, its X and Y dropped.
inline std::vector<vrptest::VRPRow> ReadVRPRows(const std::filesystem::path& file,
                                                std::map<std::string, std::string>* fieldNames) {
    std::vector<vrptest::VRPRow> rows;
    if (!std::filesystem::exists(file)) {
        return rows;
    }
    const std::vector<std::vector<CsvCell>> cells = ReadQuotedCsv(file);
    if (cells.empty()) {
        return rows;
    }
    const std::vector<CsvCell>& header = cells[0];
    for (const CsvCell& name : header) {
        (*fieldNames)[UpperName(name.text)] = name.text;
    }
    for (size_t r = 1; r < cells.size(); ++r) {
        vrptest::VRPRow row;
        for (size_t c = 0; c < header.size() && c < cells[r].size(); ++c) {
            const std::string name = UpperName(header[c].text);
            if (name == "X" || name == "Y") {
                continue;
            }
            row.fields[name] = CellValue(cells[r][c]);
        }
        row.oid = static_cast<int32_t>(row.Number("OBJECTID").value_or(-1));
        rows.push_back(std::move(row));
    }
    return rows;
}

// A row of a table the command read but does not write (depots, specialties, pairs), as the checker's input:
// the ObjectID the command gave it (its place in the file) and its values, texts and numbers.
inline vrptest::VRPRow InputRow(int32_t oid, std::vector<std::pair<std::string, vrptest::VRPValue>> values) {
    vrptest::VRPRow row;
    row.oid = oid;
    row.fields["OBJECTID"] = {vrptest::VRPValue::Kind::Number, double(oid), {}};
    for (auto& [name, value] : values) {
        row.fields[UpperName(name)] = std::move(value);
    }
    return row;
}

inline vrptest::VRPValue TextValue(std::string text) {
    return {vrptest::VRPValue::Kind::Text, 0.0, std::move(text)};
}

inline vrptest::VRPValue NumberValue(double number) {
    return {vrptest::VRPValue::Kind::Number, number, {}};
}

// The output classes the command wrote into folder.
inline vrptest::VRPTables ReadVRPOutput(const std::filesystem::path& folder) {
    vrptest::VRPTables tables;
    for (const char* name :
         {"Orders", "Routes", "DepotVisits", "Breaks", "RouteRenewals", "RouteSeedPoints"}) {
        tables.classes[name] = ReadVRPRows(folder / (std::string(name) + ".csv"), &tables.fieldNames);
    }
    return tables;
}

// The input as the checker takes it: the written classes with the fields the solve writes into the input
// classes (an order's RouteName and Sequence) put back as the files gave them (null), and the classes the
// command reads but does not write.
inline vrptest::VRPTables InputOf(const vrptest::VRPTables& output,
                                  std::map<std::string, std::vector<vrptest::VRPRow>> unwritten) {
    vrptest::VRPTables input;
    input.fieldNames = output.fieldNames;
    for (const char* name : {"Orders", "Routes", "Breaks", "RouteRenewals", "RouteSeedPoints"}) {
        const auto found = output.classes.find(name);
        if (found != output.classes.end()) {
            input.classes[name] = found->second;
        }
    }
    for (vrptest::VRPRow& order : input.classes["Orders"]) {
        order.fields["ROUTENAME"] = {};
        order.fields["SEQUENCE"] = {};
    }
    for (auto& [name, rows] : unwritten) {
        input.classes[name] = std::move(rows);
    }
    return input;
}

}  // namespace meridane::tools::testing
