#pragma once

// The travel costs a user gives the vrp command instead of the network's: a CSV table with the columns From
// and To (depot and order names) and one column per cost attribute, named as the network names it (the
// impedance, and the accumulated distance when one is asked for), one row per ordered pair. The table is made
// into the cost matrix the vehicle-routing solver takes as its external matrix, on the network locations the
// depots and orders were placed at.
//
// Refused with exit code 2: a table without From, To or a cost column, or without a column for the
// impedance; a cost that is not a number or is negative; a pair given twice; a pair of two placed depots or
// orders that the table lacks; a name that two placed rows share (the table could not tell them apart).
// Rows naming neither a depot nor an order are passed over. The diagonal is 0 unless given.

#include <filesystem>
#include <functional>
#include <string>

#include "platform/com/unknown.h"

#include "solver/interfaces/od_cost_matrix.h"
#include "tools/PointTable.h"

namespace meridane::tools {

// Reads the table and checks its header; exit code 2 as ReadPointTable and for a header without From, To
// and a cost column.
PointTable ReadMatrixTable(const std::filesystem::path& path);

struct MatrixMaker {
    // Makes a new object of the class, as the library's class factory does.
    std::function<HRESULT(REFCLSID, REFIID, void**)> create;
};

// Makes a cost matrix from the table for the placed rows of the context's Depots and Orders, with the
// result object that maker makes (the library's TQODCostMatrixResult). impedance is the solve's impedance
// attribute.
ComPtr<ITQODCostMatrix> BuildExternalMatrix(ISolveContext* context,
                                            const PointTable& table,
                                            const std::string& impedance,
                                            const MatrixMaker& maker);

}  // namespace meridane::tools
