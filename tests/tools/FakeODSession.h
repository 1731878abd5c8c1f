/*
 * Builds a small solve context with no real solver behind it and lets a test decide how the solve
 * ends. CreateContext ignores the dataset it is given, builds the context from the fixed network
 * text and keeps its fixture, so Context() is null before that call. Once the two point classes
 * are filled, Solve finds its tables by name through Table, reads them with Points and inserts the
 * lines. ApplySettings only records what it receives: Solve does not read it, so a target count
 * does not shorten the output. Flags are set before Solve, and the recorded state is read after
 * it.
 */
#pragma once

// A solver session that plays the OD cost matrix solver on the in-memory host, for the tests of the shared
// solve path: its context has the classes Origins and Destinations (point locations with Name and
// TargetDestinationCount) and ODLines (an output class with OriginID, DestinationID, DestinationRank and
// Total_Minutes), and its Solve writes one ODLines row per origin and destination, ranked by the straight
// distance between them, or fails with a message when asked to.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/core/errors.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/model/HnetParser.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/SchemaBuilder.h"
#include "tools/InterruptibleCancelTracker.h"
#include "tools/SolverSession.h"

namespace meridane::tools::testing {

// Three junctions in an L. Solve does not use the Minutes costs: an origin at 0,0 and a
// destination at 100,100 get a Total_Minutes of about 141.42, their straight distance, not a sum
// of edge costs.
inline constexpr char kFakeNetwork[] =
    "network name=Streets kind=2 sr=projected:9\n"
    "attribute Minutes cost units=21\n"
    "junction 1 0 0\n"
    "junction 2 100 0\n"
    "junction 3 100 100\n"
    "edge 1 1 2 Minutes=1/1\n"
    "edge 2 2 3 Minutes=2/2\n";

class FakeODSession : public SolverSession {
public:
    // Ends Solve with E_FAIL and an error message before any line is written. interruptSolve is
    // tested first, so it wins when both are set.
    bool failSolve = false;
    // Solve is interrupted as by Ctrl-C, polls the tracker and stops as a solver does when cancelled.
    bool interruptSolve = false;
    // Whether the tracker answered "stop" when polled. Only an interrupted Solve assigns it; other
    // solves leave the earlier value.
    bool sawCancel = false;
    // Counts calls to Solve, including those that fail or are interrupted.
    int solveCount = 0;
    // The settings of the last accepted ApplySettings call; a rejected call leaves them as they
    // were.
    ResolvedSettings applied;

    // The pointer is borrowed: no reference is added for the caller, unlike the one CreateContext
    // hands out.
    ISolveContext* Context() const noexcept { return fixture_ ? fixture_->Context() : nullptr; }

    HRESULT CreateContext(INetworkDataset* /*dataset*/, ISolveContext** context) override {
        const host::NetworkResult network = host::ParseHnet(kFakeNetwork);
        HRESULT hr = host::testing::ContextFixture::Create(network.network, u"OD", u"Streets", &fixture_);
        // Copied into a vector so that TargetDestinationCount can follow the shared point-location
        // fields.
        std::vector<host::testing::FieldDescription> pointFields(
            std::begin(host::testing::kPointLocationFields), std::end(host::testing::kPointLocationFields));
        pointFields.push_back({u"TargetDestinationCount", host::FieldType::kInteger});
        for (const char16_t* name : {u"Origins", u"Destinations"}) {
            // hr carries the first failure past the remaining steps, so that is the code the
            // caller gets back.
            if (SUCCEEDED(hr)) {
                hr = AddClass(name, CLSID_PointLocationFeature, host::ShapeType::kPoint, pointFields, true);
            }
        }
        // Solve writes these fields by position, so their order is tied to the indices 2 to 5 in
        // its put_Value calls; moving or inserting a field means changing both places.
        static constexpr host::testing::FieldDescription kLineFields[] = {
            {u"OriginID", host::FieldType::kInteger},
            {u"DestinationID", host::FieldType::kInteger},
            {u"DestinationRank", host::FieldType::kInteger},
            {u"Total_Minutes", host::FieldType::kDouble},
        };
        if (SUCCEEDED(hr)) {
            hr = AddClass(u"ODLines", CLSID_Feature, host::ShapeType::kPolyline, kLineFields, false);
        }
        // The caller gets a reference of its own to release. On failure *context is not written.
        if (SUCCEEDED(hr)) {
            *context = fixture_->Context();
            (*context)->AddRef();
        }
        return hr;
    }

    HRESULT ApplySettings(const ResolvedSettings& settings) override {
        // Gives tests a setting that the solver refuses: 100 is accepted, 101 is not, and an unset
        // count passes.
        if (settings.options.targetCount && *settings.options.targetCount > 100) {
            return host::RaiseError(E_INVALIDARG, IUnknown::kIid, u"Invalid argument.");
        }
        applied = settings;
        return S_OK;
    }

    // The progress step and the warning come before the flags are looked at, so interrupted and
    // failed solves report them too. Solve does not clear ODLines itself, so its rows are added to
    // those already there.
    HRESULT Solve(ISolveContext* context,
                  IGPMessages* messages,
                  ITrackCancel* cancel,
                  VARIANT_BOOL* partial) override {
        ++solveCount;
        *partial = VARIANT_FALSE;
        ComPtr<IStepProgressor> progressor;
        if (cancel) {
            cancel->get_Progressor(progressor.GetAddressOf());
        }
        if (progressor) {
            progressor->Step();
        }
        AddMessage(messages, host::MessageType::kWarning, 30101, u"Some origins are far from the network.");
        if (interruptSolve) {
            InterruptibleCancelTracker::RequestInterrupt();
            // Starts as true so that only the tracker's answer can set sawCancel. The solve ends
            // with E_ABORT whatever the answer; this path needs a non-null cancel.
            VARIANT_BOOL keepGoing = VARIANT_TRUE;
            cancel->Continue(&keepGoing);
            sawCancel = keepGoing == VARIANT_FALSE;
            return host::RaiseError(E_ABORT, IUnknown::kIid, u"The solve was cancelled.");
        }
        if (failSolve) {
            AddMessage(messages, host::MessageType::kError, 30102, u"No valid origins.");
            return host::RaiseError(E_FAIL, IUnknown::kIid, u"No solution found.");
        }
        const std::vector<Point> origins = Points(context, u"Origins");
        const std::vector<Point> destinations = Points(context, u"Destinations");
        ComPtr<ITable> lines = Table(context, u"ODLines");
        ComPtr<ICursor> cursor;
        ComPtr<IFeatureBuffer> buffer;
        HRESULT hr = lines->Insert(VARIANT_TRUE, cursor.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = lines->CreateFeatureBuffer(buffer.GetAddressOf());
        }
        for (const Point& origin : origins) {
            // Distance comes first in the pair so that the sort ranks by it, and the lower object
            // id wins a tie. For an origin at 0,0, destination 7 at 100,0 and destination 8 at
            // 30,40 give (100, 7) and (50, 8), so 8 gets rank 1 and 7 gets rank 2.
            std::vector<std::pair<double, LONG>> ranked;
            for (const Point& destination : destinations) {
                ranked.emplace_back(std::hypot(destination.x - origin.x, destination.y - origin.y),
                                    destination.oid);
            }
            std::sort(ranked.begin(), ranked.end());
            for (size_t rank = 0; SUCCEEDED(hr) && rank < ranked.size(); ++rank) {
                // One buffer serves all rows. Each pass sets all four fields again, so no value
                // carries over from the row before; the line's shape is not set.
                hr = buffer->put_Value(2, HxCore::Variant(static_cast<int32_t>(origin.oid)));
                if (SUCCEEDED(hr)) {
                    hr = buffer->put_Value(3, HxCore::Variant(static_cast<int32_t>(ranked[rank].second)));
                }
                if (SUCCEEDED(hr)) {
                    hr = buffer->put_Value(4, HxCore::Variant(static_cast<int32_t>(rank + 1)));
                }
                if (SUCCEEDED(hr)) {
                    hr = buffer->put_Value(5, HxCore::Variant(ranked[rank].first));
                }
                HxCore::Variant oid;
                if (SUCCEEDED(hr)) {
                    hr = cursor->InsertRow(buffer.Get(), &oid);
                }
            }
        }
        // Flush decides the final result, and an earlier failure skips it. Without origins or
        // destinations no row is inserted and only Flush runs.
        return SUCCEEDED(hr) ? cursor->Flush() : hr;
    }

    // An unknown name or a failed step shows as a null table, not as an error code.
    static ComPtr<ITable> Table(ISolveContext* context, std::u16string_view name) {
        ComPtr<IClassContainer> classes;
        ComPtr<IUnknown> found;
        ComPtr<ITable> table;
        if (SUCCEEDED(context->get_Classes(classes.GetAddressOf())) &&
            SUCCEEDED(classes->get_ClassByName(HxCore::BString(name), found.GetAddressOf())) && found) {
            found->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table.GetAddressOf()));
        }
        return table;
    }

    struct Point {
        LONG oid = 0;
        double x = 0.0;
        double y = 0.0;
    };

    // The rows of a point class in object-id order.
    static std::vector<Point> Points(ISolveContext* context, std::u16string_view name) {
        std::vector<Point> points;
        ComPtr<ITable> table = Table(context, name);
        ComPtr<ICursor> cursor;
        // A missing class or a failed search looks the same to the caller as a class without rows.
        if (!table || FAILED(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()))) {
            return points;
        }
        for (;;) {
            ComPtr<IRow> row;
            // Compared with S_OK because S_FALSE also counts as success and has to end the loop.
            if (cursor->NextRow(row.GetAddressOf()) != S_OK || !row) {
                return points;
            }
            Point point;
            row->get_OID(&point.oid);
            ComPtr<IFeature> feature;
            ComPtr<IGeometry> shape;
            ComPtr<IPoint> xy;
            // A row that yields no point keeps its object id and the position 0,0, so it still
            // takes part in the ranking.
            if (SUCCEEDED(
                    row->QueryInterface(IFeature::kIid, reinterpret_cast<void**>(feature.GetAddressOf()))) &&
                SUCCEEDED(feature->get_Shape(shape.GetAddressOf())) && shape &&
                SUCCEEDED(shape->QueryInterface(IPoint::kIid, reinterpret_cast<void**>(xy.GetAddressOf())))) {
                xy->get_X(&point.x);
                xy->get_Y(&point.y);
            }
            points.push_back(point);
        }
    }

private:
    // Input classes are marked as output too; the input flag only goes to the definition builder.
    // The new table is dropped here because later code looks it up by name.
    HRESULT AddClass(std::u16string_view name,
                     REFCLSID rowClass,
                     LONG geometryType,
                     std::span<const host::testing::FieldDescription> fields,
                     bool input) {
        ComPtr<IClassDefinition> definition;
        HRESULT hr = host::testing::CreateClassDefinition(name, rowClass, geometryType, fields, input,
                                                          definition.GetAddressOf());
        if (SUCCEEDED(hr)) {
            hr = definition->put_IsOutput(VARIANT_TRUE);
        }
        ComPtr<ITable> table;
        return SUCCEEDED(hr) ? fixture_->AddClass(definition.Get(), table.GetAddressOf()) : hr;
    }

    // If the message object cannot be created, nothing is added and the solve's own result is
    // unaffected.
    static void AddMessage(IGPMessages* messages, LONG type, LONG code, std::u16string_view text) {
        ComPtr<IGPMessage> message;
        if (SUCCEEDED(host::testing::CreateObject(CLSID_GPMessage, &message))) {
            message->put_Type(type);
            message->put_ErrorCode(code);
            message->put_Description(HxCore::BString(text));
            messages->Add(message.Get());
        }
    }

    std::unique_ptr<host::testing::ContextFixture> fixture_;
};

}  // namespace meridane::tools::testing
