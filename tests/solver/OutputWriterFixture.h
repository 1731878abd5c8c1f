#pragma once

// What the output writer tests share: a solver object that answers the writer's settings interface, a
// writer that stamps every traversal row with a route id, the small network the scripted paths run on, and
// a reader of traversal rows.
//
//   J1 --e1--> J2 --e2--> J3 --e3--> J4        one-minute steps: e1 1, e2 2, e3 1.5 minutes; 100 m each
//                         |                    J3 costs 0.25 minutes; the stored turn e1 -> e2 0.5 minutes;
//                         e4                   every other transition (an implicit turn) 0.1 minutes;
//                         |                    "Oneway" is a soft restriction (usage 2.0) TRUE on e3
//                         J5

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/model/NetworkBuilder.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/Unknown.h"
#include "solver/TQSolverOutput.h"
#include "solver/interfaces/output_settings.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"

namespace meridane::testing {

// The solver settings the writer reads, as plain members.
class OutputSettingsSolver final : public Unknown,
                                   public DelegatingInterface<OutputSettingsSolver, ITQSolverOutputSettings> {
public:
    OutputSettingsSolver() : Unknown(nullptr) {}

    // A new solver; *held keeps its one reference.
    static OutputSettingsSolver* Make(ComPtr<IUnknown>* held) {
        auto* solver = new OutputSettingsSolver;
        held->Attach(solver->InnerUnknown());
        return solver;
    }

    HRESULT get_AccumulateAttributeNames(IStringArray** names) noexcept override {
        return MakeArray(accumulate, names);
    }

    HRESULT get_ImpedanceAttributeName(BSTR* name) noexcept override {
        *name = platform::com::AllocBstr(impedance);
        return S_OK;
    }

    HRESULT get_RestrictionAttributeNames(IStringArray** names) noexcept override {
        return MakeArray(restrictions, names);
    }

    HRESULT get_AppliedTravelMode(ITravelMode** mode) noexcept override {
        *mode = travelMode.Get();
        if (!travelMode) {
            return S_FALSE;
        }
        travelMode->AddRef();
        return S_OK;
    }

    std::u16string impedance = u"Minutes";
    std::vector<std::u16string> accumulate;
    std::vector<std::u16string> restrictions;
    ComPtr<ITravelMode> travelMode;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override {
        if (iid == ITQSolverOutputSettings::kIid) {
            return ReturnInterface(static_cast<ITQSolverOutputSettings*>(this), object);
        }
        return Unknown::InternalQueryInterface(iid, object);
    }

private:
    static HRESULT MakeArray(const std::vector<std::u16string>& texts, IStringArray** names) noexcept {
        ComPtr<IStringArray> array;
        HRESULT hr = host::testing::CreateObject(CLSID_StringArray, &array);
        for (const std::u16string& text : texts) {
            if (SUCCEEDED(hr)) {
                hr = array->Add(HxCore::BString(text));
            }
        }
        *names = SUCCEEDED(hr) ? array.Detach() : nullptr;
        return hr;
    }
};

// A route writer in miniature: stamps every row with routeId in its "RouteID" field.
class StampingWriter final : public TQSolverOutput {
public:
    HRESULT StampTraversalRow(LONG elementType, IRowBuffer* row) noexcept override {
        const LONG index = idFields[elementType == 1 ? 0 : elementType == 2 ? 1 : 2];
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = routeId;
        return row->put_Value(index, value);
    }

    // The writer's own fields: "RouteID".
    static ComPtr<IFields> OwnFields() {
        ComPtr<IFields> fields;
        ComPtr<IField> field;
        EXPECT_EQ(host::testing::CreateObject(CLSID_Fields, &fields), S_OK);
        EXPECT_EQ(host::testing::CreateObject(CLSID_Field, &field), S_OK);
        EXPECT_EQ(field->put_Name(HxCore::BString(u"RouteID")), S_OK);
        EXPECT_EQ(field->put_Type(host::FieldType::kInteger), S_OK);
        EXPECT_EQ(fields->AddField(field.Get()), S_OK);
        return fields;
    }

    // After AddTraversalAttributeFields.
    void FindIdFields() {
        const HxCore::BString name(u"RouteID");
        ASSERT_EQ(JunctionClass()->FindField(name, &idFields[0]), S_OK);
        ASSERT_EQ(EdgeClass()->FindField(name, &idFields[1]), S_OK);
        ASSERT_EQ(TurnClass()->FindField(name, &idFields[2]), S_OK);
    }

    LONG routeId = 7;
    LONG idFields[3] = {-1, -1, -1};
};

inline constexpr int32_t kMinutes = 0;
inline constexpr int32_t kMeters = 1;
inline constexpr int32_t kOneway = 2;

inline host::NetworkResult BuildLineNetwork() {
    host::NetworkBuilder b("Line");
    const int32_t streets = b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddSource("Turns", host::SourceType::TurnFeatures);
    b.AddSource("SystemJunctions", host::SourceType::SystemJunctions);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    const int32_t meters = b.AddDescriptor("Meters", host::Units::Meters);
    const int32_t oneway = b.AddRestriction("Oneway", 2.0, false);
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    b.AddJunction(200, 0);
    b.AddJunction(300, 0);
    b.AddJunction(200, -100);
    b.SetJunctionValue(3, minutes, 0.25);
    const auto edge = [&](int32_t from, int32_t to, double cost, double restricted) {
        host::EdgeSpec request;
        request.fromJunction = from;
        request.toJunction = to;
        request.sourceId = streets;
        request.values = {{minutes, cost, cost}, {meters, 100, 100}, {oneway, restricted, restricted}};
        b.AddEdge(std::move(request));
    };
    edge(1, 2, 1.0, 0);
    edge(2, 3, 2.0, 0);
    edge(3, 4, 1.5, 1);
    edge(3, 5, 1.0, 0);
    b.AddTurn({{1, host::Direction::Along}, {2, host::Direction::Along}}, {{minutes, 0.5}});
    host::DefaultTurnRule implicit;
    implicit.constant = 0.1;
    b.SetDefaultTurn(minutes, implicit);
    return b.Build();
}

// A location on a junction or at a position along an edge.
inline solver::SearchLocation JunctionLocation(int32_t oid, int64_t junction) {
    solver::SearchLocation location;
    location.Index = oid;
    location.ElementType = solver::SearchLocation::kJunction;
    location.ElementEID = junction;
    location.SideAlong = 1;
    return location;
}

inline solver::SearchLocation EdgeLocation(int32_t oid, int64_t edge, double position) {
    solver::SearchLocation location;
    location.Index = oid;
    location.ElementType = solver::SearchLocation::kEdge;
    location.ElementEID = edge;
    location.Position = position;
    location.SideAlong = 1;
    return location;
}

// The values of the named fields of every row of a class in object-id order, as doubles (NaN for null).
inline std::vector<std::vector<double>> ReadRows(ITable* table, const std::vector<std::u16string>& names) {
    std::vector<LONG> indexes;
    for (const std::u16string& name : names) {
        LONG index = -1;
        EXPECT_EQ(table->FindField(HxCore::BString(name), &index), S_OK);
        EXPECT_GE(index, 0) << std::string(name.begin(), name.end());
        indexes.push_back(index);
    }
    std::vector<std::vector<double>> rows;
    ComPtr<ICursor> cursor;
    EXPECT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
    ComPtr<IRow> row;
    while (cursor && cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK) {
        std::vector<double> values;
        for (const LONG index : indexes) {
            HxCore::Variant value;
            EXPECT_EQ(row->get_Value(index, &value), S_OK);
            HxCore::Variant number;
            values.push_back(value.vt == VT_NULL || value.vt == VT_EMPTY ||
                                     FAILED(VariantChangeType(&number, &value, 0, VT_R8))
                                 ? std::nan("")
                                 : number.dblVal);
        }
        rows.push_back(values);
    }
    return rows;
}

}  // namespace meridane::testing
