/*
 * Turns a table of named from-to costs into a cost matrix object keyed by network location.
 * ReadMatrixTable checks the header, then BuildExternalMatrix selects the cost columns, collects
 * the placed depots and orders, has ReadCosts fill a dense array, and copies that array into the
 * matrix row by row. The context's classes must already hold network locations by then, because
 * rows without one are skipped. One attribute order runs through the column list, the array and
 * the matrix, and has to stay the same in all three. Faults in the user's table go to
 * ThrowBadInput, and faults of the host or the library to CheckCall or ThrowSolveFailed.
 */
#include "tools/ExternalMatrix.h"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/model/text_file.h"
#include "host/solve/ContextReference.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/numparse.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "tools/ToolError.h"
#include "tools/names.h"

namespace meridane::tools {

namespace {

// A depot or order placed on the network: its name and the network location the matrix keys it by.
struct Place {
    // UTF-8 and never empty, since CollectPlaces drops rows with an empty name.
    std::string name;
    LONG sourceId = 0;
    LONG sourceOid = 0;
    double posAlong = 0.0;
    LONG sideOfEdge = 0;
    // Passed beside the location to AddOrigin and AddDestination, not stored in the location
    // itself.
    LONG curbApproach = 0;
};

std::string Where(const std::filesystem::path& path, int32_t line) {
    return path.string() + " line " + std::to_string(line) + ": ";
}

// Gives the first matching column, or fields.size() when there is none, so a caller must compare
// the result with the size before using it as an index.
size_t ColumnOf(const PointTable& table, std::string_view name) {
    for (size_t i = 0; i < table.fields.size(); ++i) {
        if (SameName(table.fields[i], name)) {
            return i;
        }
    }
    return table.fields.size();
}

// Empty and null are turned away before the conversion, because VariantChangeType makes 0 of an
// empty variant and an unplaced row would then seem to have a real ID.
std::optional<LONG> AsLong(const HxCore::Variant& value) {
    HxCore::Variant converted;
    if (value.vt == VT_EMPTY || value.vt == VT_NULL ||
        FAILED(VariantChangeType(&converted, &value, 0, VT_I4))) {
        return std::nullopt;
    }
    return converted.lVal;
}

// Keeps the same rule as AsLong: an empty position must not turn into 0.0, which is a valid
// position along an edge.
std::optional<double> AsDouble(const HxCore::Variant& value) {
    HxCore::Variant converted;
    if (value.vt == VT_EMPTY || value.vt == VT_NULL ||
        FAILED(VariantChangeType(&converted, &value, 0, VT_R8))) {
        return std::nullopt;
    }
    return converted.dblVal;
}

// Fetches a class of the context by name and requires it to answer ITable; the error for one that
// does not carries the class name.
ComPtr<ITable> ContextClass(ISolveContext* context, std::u16string_view name) {
    ComPtr<IClassContainer> classes;
    CheckCall(context->get_Classes(classes.GetAddressOf()), "reach the context's classes");
    ComPtr<IUnknown> found;
    CheckCall(classes->get_ClassByName(HxCore::BString(name), found.GetAddressOf()), "look up a class");
    ComPtr<ITable> table = QueryOrNull<ITable>(found.Get());
    if (!table) {
        ThrowSolveFailed("the solve context has no class " + platform::text::ToUtf8(name));
    }
    return table;
}

// The rows of the class with a name and a network location; the others are left to the solver, which
// reports them.
void CollectPlaces(ISolveContext* context, std::u16string_view className, std::vector<Place>* places) {
    const ComPtr<ITable> table = ContextClass(context, className);
    // The order of these names fixes the indexes into fields and values below, so values[3] is
    // PosAlong. Reordering them means changing the reads of each row too.
    const char16_t* const names[] = {u"Name",     u"SourceID",   u"SourceOID",
                                     u"PosAlong", u"SideOfEdge", u"CurbApproach"};
    LONG fields[std::size(names)] = {};
    for (size_t f = 0; f < std::size(names); ++f) {
        CheckCall(table->FindField(HxCore::BString(names[f]), &fields[f]), "look up a field");
        // FindField reports an absent field through a negative index and not through its return
        // code, so CheckCall alone would let it pass.
        if (fields[f] < 0) {
            ThrowSolveFailed("the class " + platform::text::ToUtf8(className) + " has no field " +
                             platform::text::ToUtf8(names[f]));
        }
    }
    ComPtr<ICursor> cursor;
    CheckCall(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), "read the rows");
    for (;;) {
        ComPtr<IRow> row;
        const HRESULT hr = cursor->NextRow(row.GetAddressOf());
        CheckCall(hr, "read a row");
        // The end of the rows arrives as a success code other than S_OK, which CheckCall accepts,
        // so it has to be tested separately.
        if (hr != S_OK || !row) {
            return;
        }
        HxCore::Variant values[std::size(names)];
        for (size_t f = 0; f < std::size(names); ++f) {
            CheckCall(row->get_Value(fields[f], &values[f]), "read a field");
        }
        const std::optional<LONG> source = AsLong(values[1]);
        const std::optional<LONG> sourceOid = AsLong(values[2]);
        const std::optional<double> along = AsDouble(values[3]);
        // The name, both IDs and the position are required. The side of the edge and the curb
        // approach may be missing and then become 0.
        if (values[0].vt != VT_BSTR || !source || !sourceOid || !along) {
            continue;
        }
        Place place;
        place.name = platform::text::ToUtf8(platform::com::BstrView(values[0].bstrVal));
        place.sourceId = *source;
        place.sourceOid = *sourceOid;
        place.posAlong = *along;
        place.sideOfEdge = AsLong(values[4]).value_or(0);
        place.curbApproach = AsLong(values[5]).value_or(0);
        if (!place.name.empty()) {
            places->push_back(std::move(place));
        }
    }
}

// Creates the location by CLSID, so the host's classes must be registered first.
ComPtr<INetworkLocation> LocationOf(const Place& place) {
    ComPtr<INetworkLocation> location;
    CheckCall(platform::com::CreateRunning(CLSID_NetworkLocation, &location), "make a network location");
    CheckCall(location->put_SourceID(place.sourceId), "fill a network location");
    CheckCall(location->put_SourceOID(place.sourceOid), "fill a network location");
    CheckCall(location->put_PosAlong(place.posAlong), "fill a network location");
    CheckCall(location->put_SideOfEdge(place.sideOfEdge), "fill a network location");
    return location;
}

// The costs of the table by (from, to, attribute), every pair of places filled; the cost columns in
// attributes.
std::vector<double> ReadCosts(const PointTable& table,
                              const std::vector<Place>& places,
                              const std::vector<size_t>& attributes) {
    // Both columns must exist, as ReadMatrixTable ensures; the indexes are used below without
    // another check.
    const size_t from = ColumnOf(table, "From");
    const size_t to = ColumnOf(table, "To");
    // Four places need 4 * 3 = 12 rows: with 11 rows, 11 / 3 gives 3, less than 4, and the table
    // is refused, while 12 / 3 gives 4 and passes. Dividing avoids a product that could overflow,
    // and checking this early keeps a short table from causing a huge allocation.
    const size_t n = places.size();
    // Every ordered pair of different places has its row, so the table's length bounds the matrix.
    if (n > 1 && table.rows.size() / (n - 1) < n) {
        ThrowBadInput(table.path.string() + ": " + std::to_string(table.rows.size()) +
                      " rows cannot give the " + std::to_string(n) +
                      " depots and orders placed on the network a cost for each of their " + "ordered pairs");
    }
    // Names are compared by their NameKey form, here and in the row lookups below. Depots and
    // orders share this one index, so a depot and an order may not have the same name either.
    std::map<std::u16string, size_t> index;
    for (size_t p = 0; p < n; ++p) {
        if (!index.emplace(NameKey(places[p].name), p).second) {
            ThrowBadInput(table.path.string() + ": the name " + host::QuotedToken(places[p].name) +
                          " is given to two depots or orders; the matrix cannot tell them apart");
        }
    }
    // The cost from p to q for attribute k is at (p * n + q) * a + k. With n = 3 and a = 2, the
    // cost from 1 to 2 for attribute 1 is at (1 * 3 + 2) * 2 + 1 = 11. NaN marks entries not
    // filled yet.
    const size_t a = attributes.size();
    std::vector<double> costs(n * n * a, std::numeric_limits<double>::quiet_NaN());
    // The diagonal starts at 0, so the table may omit it; a row from a place to itself overwrites
    // the 0.
    for (size_t p = 0; p < n; ++p) {
        for (size_t k = 0; k < a; ++k) {
            costs[(p * n + p) * a + k] = 0.0;
        }
    }
    // One flag per pair is enough, because a single row supplies all attributes of its pair.
    std::vector<bool> given(n * n, false);
    const auto text = [](const PointValue& value) {
        return std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : std::string();
    };
    for (const PointRow& row : table.rows) {
        const auto origin = index.find(NameKey(text(row.values[from])));
        const auto destination = index.find(NameKey(text(row.values[to])));
        // Rows with an unknown name are skipped before their costs are parsed, so an unusable cost
        // in such a row raises no error.
        if (origin == index.end() || destination == index.end()) {
            continue;
        }
        // Pairs are directed: A to B and B to A have separate indexes and each needs its own row.
        const size_t pair = origin->second * n + destination->second;
        if (given[pair]) {
            ThrowBadInput(Where(table.path, row.line) + "the pair " + text(row.values[from]) + " to " +
                          text(row.values[to]) + " is given twice");
        }
        given[pair] = true;
        for (size_t k = 0; k < a; ++k) {
            const std::string cell = text(row.values[attributes[k]]);
            double value = 0.0;
            // The finite test is needed beside the sign test, because NaN compares false with 0
            // and would otherwise get through.
            if (!platform::text::ParseDouble(cell, value) || !std::isfinite(value) || value < 0.0) {
                ThrowBadInput(Where(table.path, row.line) + "the " + table.fields[attributes[k]] + " value " +
                              host::QuotedToken(cell) + " is not a cost (a number, 0 or more)");
            }
            costs[pair * a + k] = value;
        }
    }
    // The row count checked at the start cannot prove that each pair is there, since some rows may
    // name other places. For places A and B, the two rows A to B and A to C pass that check, and
    // the missing B to A is found here. Past this loop the array holds no NaN.
    for (size_t p = 0; p < n; ++p) {
        for (size_t q = 0; q < n; ++q) {
            if (p != q && !given[p * n + q]) {
                ThrowBadInput(table.path.string() + ": no cost from " + places[p].name + " to " +
                              places[q].name);
            }
        }
    }
    return costs;
}

}  // namespace

// The table is read without geometry, so it needs no coordinate columns.
PointTable ReadMatrixTable(const std::filesystem::path& path) {
    PointTable table = ReadPointTable(path, PointColumns{}, ShapeKind::None);
    if (ColumnOf(table, "From") == table.fields.size() || ColumnOf(table, "To") == table.fields.size()) {
        ThrowBadInput(Where(path, 1) + "a matrix needs the columns From and To");
    }
    if (table.fields.size() < 3) {
        ThrowBadInput(Where(path, 1) + "a matrix needs a cost column beside From and To");
    }
    return table;
}

// Three kinds of index are in play: p and q count places, k counts cost attributes, and node
// counts distinct network locations in the matrix.
ComPtr<ITQODCostMatrix> BuildExternalMatrix(ISolveContext* context,
                                            const PointTable& table,
                                            const std::string& impedance,
                                            const MatrixMaker& maker) {
    // Holds table column numbers, while impedanceIndex is a position within this list. For the
    // columns From, To, Minutes, Length and the impedance Length, attributes is {2, 3} and
    // impedanceIndex is 1. Columns other than From and To all count as costs, so a column of
    // remarks would be refused when its values are parsed.
    std::vector<size_t> attributes;
    LONG impedanceIndex = -1;
    for (size_t i = 0; i < table.fields.size(); ++i) {
        if (SameName(table.fields[i], "From") || SameName(table.fields[i], "To")) {
            continue;
        }
        if (SameName(table.fields[i], impedance)) {
            impedanceIndex = static_cast<LONG>(attributes.size());
        }
        attributes.push_back(i);
    }
    if (impedanceIndex < 0) {
        ThrowBadInput(Where(table.path, 1) + "the matrix has no column for the impedance " + impedance);
    }
    // Depots are collected before orders and therefore get the lower place indexes.
    std::vector<Place> places;
    CollectPlaces(context, u"Depots", &places);
    CollectPlaces(context, u"Orders", &places);
    const std::vector<double> costs = ReadCosts(table, places, attributes);

    ComPtr<ITQODCostMatrixResultImpl> result;
    CheckCall(maker.create(CLSID_TQODCostMatrixResult, ITQODCostMatrixResultImpl::kIid,
                           reinterpret_cast<void**>(result.GetAddressOf())),
              "make the cost matrix");
    ComPtr<IContextReference> holder;
    CheckCall(host::CreateContextReference(context, holder.GetAddressOf()), "refer to the solve context");
    // The two lists run in parallel, one entry per cost attribute. The default of -1 lies outside
    // the valid costs and does not remain in the finished matrix, because the last loop sets a row
    // for each node and attribute.
    ComPtr<IStringArray> names;
    ComPtr<IDoubleArray> defaults;
    CheckCall(platform::com::CreateRunning(CLSID_StringArray, &names), "make a list of names");
    CheckCall(platform::com::CreateRunning(CLSID_DoubleArray, &defaults), "make a list of costs");
    for (const size_t column : attributes) {
        CheckCall(names->Add(HxCore::BString(platform::text::FromUtf8(table.fields[column]))), "add a name");
        CheckCall(defaults->Add(-1.0), "add a cost");
    }
    CheckCall(
        result->InitMatrix(HxCore::BString(u"OD"), holder.Get(), names.Get(), impedanceIndex, defaults.Get()),
        "set up the cost matrix");
    // Places at one network location share the matrix's node there, so their costs must agree.
    const size_t n = places.size();
    const size_t a = attributes.size();
    // nodeOf leads from a place to its matrix node, and placeOf from a node to the first place
    // found there. If places 1 and 2 of three share a location, nodeOf is {0, 1, 1} and placeOf is
    // {0, 1}.
    std::vector<size_t> nodeOf(n);
    std::vector<size_t> placeOf;
    for (size_t p = 0; p < n; ++p) {
        const ComPtr<INetworkLocation> location = LocationOf(places[p]);
        LONG origin = -1;
        LONG destination = -1;
        CheckCall(result->AddOrigin(location.Get(), places[p].curbApproach, &origin), "add a matrix origin");
        CheckCall(result->AddDestination(location.Get(), places[p].curbApproach, &destination),
                  "add a matrix destination");
        // A place must get the same number as origin and as destination, and that number must be
        // either a known node or the next new one. Otherwise placeOf could no longer be indexed by
        // node.
        if (origin != destination || origin < 0 || static_cast<size_t>(origin) > placeOf.size()) {
            ThrowSolveFailed("the cost matrix numbers its locations out of order");
        }
        nodeOf[p] = static_cast<size_t>(origin);
        if (nodeOf[p] == placeOf.size()) {
            placeOf.push_back(p);
        }
    }
    const auto cost = [&](size_t from, size_t to, size_t k) {
        return costs[(from * n + to) * a + k];
    };
    for (size_t p = 0; p < n; ++p) {
        const size_t first = placeOf[nodeOf[p]];
        // A place that is the first at its node has nothing to be compared with, and the condition
        // on first ends the loop at once.
        for (size_t q = 0; q < n && first != p; ++q) {
            for (size_t k = 0; k < a; ++k) {
                // Costs must match exactly in both directions: if A and B share a node, 5 from A
                // to D and 5.5 from B to D are refused. The entries between the two places
                // themselves are exempt, since there one side is a diagonal entry and the other a
                // real pair.
                const bool sameRow = cost(p, q, k) == cost(first, q, k) || q == p || q == first;
                const bool sameColumn = cost(q, p, k) == cost(q, first, k) || q == p || q == first;
                if (!sameRow || !sameColumn) {
                    ThrowBadInput(table.path.string() + ": " + places[first].name + " and " + places[p].name +
                                  " are placed at one network location, yet the matrix gives them different "
                                  "costs");
                }
            }
        }
    }
    // Writes one row per node and attribute, using the node's first place to stand for all places
    // there. The columns follow placeOf, so they are in the order of the node numbers.
    for (size_t node = 0; node < placeOf.size(); ++node) {
        for (size_t k = 0; k < a; ++k) {
            ComPtr<IDoubleArray> row;
            CheckCall(platform::com::CreateRunning(CLSID_DoubleArray, &row), "make a list of costs");
            for (const size_t to : placeOf) {
                CheckCall(row->Add(cost(placeOf[node], to, k)), "add a cost");
            }
            CheckCall(result->SetRow(static_cast<LONG>(node), static_cast<LONG>(k), row.Get()),
                      "fill the matrix");
        }
    }
    // The object was filled through ITQODCostMatrixResultImpl; callers receive the same object
    // through the interface the solver takes.
    ComPtr<ITQODCostMatrix> matrix = QueryOrNull<ITQODCostMatrix>(result.Get());
    if (!matrix) {
        ThrowSolveFailed("the library's cost matrix does not answer ITQODCostMatrix");
    }
    return matrix;
}

}  // namespace meridane::tools
