// The statistics of a VRP solve that wrote its output: its phase times and costs as performance metrics, as
// a diagnostics record with the engine's own records, as one line of a text log, and the engine's clustering
// graph as feature classes in the log folder. Nothing here fails the solve.

#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/guid.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/crt.h"
#include "platform/os/file.h"
#include "platform/text/utf.h"

#include "com/utilities.h"
#include "solver/DiagnosticProperties.h"
#include "solver/DiagnosticsRecord.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/solver_messages.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

namespace {

constexpr std::string_view kComponent = "TQVRPSolver";
// OptimizeForLocalOrders: this value keeps the standard tuning, so the engine writes no clustering files.
constexpr int32_t kStandardOrdersTuning = 104;

// The name and type of one attribute column; geometry and OID columns are added separately by
// CreateDebugClass.
struct DebugField {
    const char16_t* name;
    LONG type;
};

// The order here is the order of the values array in LoadNodes, which writes values[f] to
// positions_[f]. The text file has another order, with x and y between the node and its root.
constexpr DebugField kNodeFields[] = {
    {u"NodeID", host::FieldType::kInteger},
    {u"RootNodeID", host::FieldType::kInteger},
    {u"Seq", host::FieldType::kInteger},
};

// LoadEdges addresses these by index: 0 and 1 are the end nodes, 2 the weight, 3 the time. The
// table also sizes positions_, so it must stay at least as long as kNodeFields.
constexpr DebugField kEdgeFields[] = {
    {u"NodeID1", host::FieldType::kInteger},
    {u"NodeID2", host::FieldType::kInteger},
    {u"Weight", host::FieldType::kDouble},
    {u"Time", host::FieldType::kDouble},
};

// The engine's files and the classes they fill; Nodes first.
struct DebugClass {
    const char16_t* name;
    const char* file;
    // Selects three things that must agree: point or polyline geometry, the field table, and the
    // parser that reads the file.
    bool nodes;
};

constexpr DebugClass kDebugClasses[] = {
    {u"Nodes", "nodes.txt", true},
    {u"Edges", "edges.txt", false},
    {u"MSTEdges", "mst_edges.txt", false},
    {u"RNEdges", "rn_edges.txt", false},
};

// The phase times of one solve, in seconds.
struct PhaseTimes {
    // The whole solve; the three times below are taken as parts of it.
    double solve;
    double internalOD;
    double insertion;
    double improvement;

    // What the three named phases leave of the whole: a solve of 10 s with 4 s of OD, 2 s of
    // insertion and 3 s of improvement gives 1 s. It is a plain difference of separate timers and
    // is not clamped at zero.
    double InputOutput() const noexcept { return solve - (internalOD + insertion + improvement); }
};

// A geometry definition is given for the Shape column alone and is null for the others. The field
// joins the collection only after every property was accepted.
HRESULT AddField(const char16_t* name, LONG type, IGeometryDef* definition, IFields* fields) noexcept {
    ComPtr<IField> field;
    HRESULT hr = CreateRunningInstance(CLSID_Field, &field);
    if (SUCCEEDED(hr)) {
        hr = field->put_Name(HxCore::BString(name));
    }
    if (SUCCEEDED(hr)) {
        hr = field->put_Type(type);
    }
    if (SUCCEEDED(hr) && definition) {
        hr = field->putref_GeometryDef(definition);
    }
    return FAILED(hr) ? hr : fields->AddField(field.Get());
}

// A string object rather than a literal, so that choosing between it and the folder in
// WriteDebugClasses yields a reference. No copy is made there, outside any try block of a noexcept
// method.
const std::u16string kCurrentFolder = u".";

HRESULT OpenLogWorkspace(const std::u16string& folder, ComPtr<IFeatureWorkspace>* workspace) noexcept {
    ComPtr<IWorkspaceFactory> factory;
    HRESULT hr = CreateRunningInstance(CLSID_FolderWorkspaceFactory, &factory);
    if (FAILED(hr)) {
        // A factory that cannot be made is reported as plain E_FAIL, while a folder that cannot be
        // opened keeps its own code below.
        return E_FAIL;
    }
    ComPtr<IWorkspace> opened;
    if (FAILED(hr = factory->OpenFromFile(HxCore::BString(folder.c_str()), opened.GetAddressOf()))) {
        return hr;
    }
    return opened->QueryInterface(IID_PPV_ARGS(workspace->ReleaseAndGetAddressOf()));
}

// A debug class made again: OID, a Shape without M and Z in the context's reference, and its own fields.
HRESULT CreateDebugClass(IFeatureWorkspace* workspace,
                         const DebugClass& debug,
                         ISpatialReference* reference) noexcept {
    ComPtr<IFields> fields;
    ComPtr<IGeometryDef> definition;
    HRESULT hr = CreateRunningInstance(CLSID_Fields, &fields);
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_GeometryDef, &definition);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_GeometryType(debug.nodes ? host::ShapeType::kPoint : host::ShapeType::kPolyline);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_HasM(VARIANT_FALSE);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_HasZ(VARIANT_FALSE);
    }
    // Without a reference the definition keeps whatever it was created with; that is not an error.
    if (SUCCEEDED(hr) && reference) {
        hr = definition->putref_SpatialReference(reference);
    }
    if (SUCCEEDED(hr)) {
        hr = AddField(u"OID", host::FieldType::kOID, nullptr, fields.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = AddField(host::kShapeFieldName, host::FieldType::kGeometry, definition.Get(), fields.Get());
    }
    // Each pass tests hr again, so the first failure skips all later fields and reaches the check
    // after the loops.
    if (debug.nodes) {
        for (const DebugField& field : kNodeFields) {
            if (SUCCEEDED(hr)) {
                hr = AddField(field.name, field.type, nullptr, fields.Get());
            }
        }
    } else {
        for (const DebugField& field : kEdgeFields) {
            if (SUCCEEDED(hr)) {
                hr = AddField(field.name, field.type, nullptr, fields.Get());
            }
        }
    }
    // The field list is complete before the old class is touched, so a failure up to here leaves
    // the class of an earlier solve in place.
    if (FAILED(hr)) {
        return hr;
    }
    const HxCore::BString className(debug.name);
    ComPtr<IFeatureClass> existing;
    // Makes room for the new class under the same name. Deleting goes through IDataset, and its
    // result is dropped because the creation below is attempted either way.
    if (SUCCEEDED(workspace->OpenFeatureClass(className, existing.GetAddressOf())) && existing) {
        ComPtr<IDataset> dataset;
        if (SUCCEEDED(existing->QueryInterface(IID_PPV_ARGS(dataset.GetAddressOf())))) {
            (void)dataset->Delete();
        }
    }
    // CreateFeatureClass takes the class id of its rows as a UID object, which is filled from the
    // text form of the GUID.
    ComPtr<IUID> rowClass;
    if (FAILED(hr = CreateRunningInstance(CLSID_UID, &rowClass)) ||
        FAILED(hr = rowClass->put_Value(
                   HxCore::BString(platform::com::GuidToWideString(CLSID_Feature).c_str())))) {
        return hr;
    }
    // The class made is not examined: loading finds it or skips it.
    ComPtr<IFeatureClass> created;
    (void)workspace->CreateFeatureClass(className, fields.Get(), rowClass.Get(), nullptr,
                                        host::FeatureType::kSimple, HxCore::BString(host::kShapeFieldName),
                                        HxCore::BString(u""), created.GetAddressOf());
    return S_OK;
}

// The reference is attached before the coordinates are put; a null reference leaves the point
// without one.
HRESULT NewPoint(ISpatialReference* reference, double x, double y, ComPtr<IPoint>* point) noexcept {
    HRESULT hr = CreateRunningInstance(CLSID_Point, point);
    if (SUCCEEDED(hr) && reference) {
        hr = (*point)->putref_SpatialReference(reference);
    }
    return FAILED(hr) ? hr : (*point)->PutCoords(x, y);
}

HRESULT NewSegment(ISpatialReference* reference, IPoint* from, IPoint* to, ComPtr<IGeometry>* line) noexcept {
    ComPtr<IPointCollection> points;
    HRESULT hr = CreateRunningInstance(CLSID_Polyline, &points);
    if (SUCCEEDED(hr)) {
        // Both pointers are interfaces of the same polyline: points are added through the
        // collection, and the caller receives the geometry. The points added below therefore show
        // up in the line already handed out.
        hr = points->QueryInterface(IID_PPV_ARGS(line->ReleaseAndGetAddressOf()));
    }
    if (SUCCEEDED(hr) && reference) {
        hr = (*line)->putref_SpatialReference(reference);
    }
    if (SUCCEEDED(hr)) {
        hr = points->AddPoint(from);
    }
    return FAILED(hr) ? hr : points->AddPoint(to);
}

// Rows of one debug class read from its engine file, written when the cursor goes.
class DebugLoader {
public:
    // A class that cannot be opened leaves class_ null, which Load turns into a quiet S_OK. The
    // loader keeps a reference to the table entry, so the entry must outlive it; kDebugClasses is
    // static and does.
    DebugLoader(IFeatureWorkspace* workspace, const DebugClass& debug) noexcept : debug_(debug) {
        if (FAILED(workspace->OpenFeatureClass(HxCore::BString(debug.name), class_.GetAddressOf()))) {
            class_ = nullptr;
        }
    }

    DebugLoader(const DebugLoader&) = delete;
    DebugLoader& operator=(const DebugLoader&) = delete;

    // Runs before the members are released, so the cursor is still valid. Load has already
    // returned by then, so its result speaks for the inserts and not for this flush.
    ~DebugLoader() {
        if (cursor_) {
            (void)cursor_->Flush();
        }
    }

    // S_OK without the class (nothing to fill) or without the file (no rows).
    HRESULT Load(const std::string& path, ISpatialReference* reference, double factor) noexcept {
        if (!class_) {
            return S_OK;
        }
        // One insert cursor and one row buffer serve the whole file. From here on cursor_ is set,
        // and the destructor flushes even if a later step fails.
        HRESULT hr = class_->Insert(VARIANT_TRUE, cursor_.GetAddressOf());
        if (FAILED(hr) || FAILED(hr = class_->CreateFeatureBuffer(buffer_.GetAddressOf()))) {
            return hr;
        }
        const size_t count = debug_.nodes ? std::size(kNodeFields) : std::size(kEdgeFields);
        // Positions are looked up once by name, since the class puts OID and Shape among its
        // fields. For Nodes three entries are filled and the fourth stays at -1.
        for (size_t f = 0; f < count; ++f) {
            const char16_t* name = debug_.nodes ? kNodeFields[f].name : kEdgeFields[f].name;
            if (FAILED(hr = class_->FindField(HxCore::BString(name), &positions_[f]))) {
                return hr;
            }
        }
        // The file is opened after the class is ready, so an engine run that left no file still
        // leaves an empty class behind.
        const platform::os::File file = platform::os::File::Open(path.c_str(), "r");
        if (!file) {
            return S_OK;
        }
        return debug_.nodes ? LoadNodes(file.Get(), reference, factor)
                            : LoadEdges(file.Get(), reference, factor);
    }

private:
    HRESULT LoadNodes(std::FILE* file, ISpatialReference* reference, double factor) noexcept {
        int node = 0;
        int root = 0;
        int sequence = 0;
        double x = 0.0;
        double y = 0.0;
        // Reading stops at the end of the file or at the first line that does not give five
        // values; the rows before it stay and the result is S_OK. With factor 2, "7 100 200 3 1"
        // becomes node 7 at (50, 100) with root 3 and sequence 1.
        while (std::fscanf(file, "%d %lf %lf %d %d", &node, &x, &y, &root, &sequence) == 5) {
            ComPtr<IPoint> point;
            HRESULT hr = NewPoint(reference, x / factor, y / factor, &point);
            if (SUCCEEDED(hr)) {
                // The buffer is reused from row to row, so the shape and all three fields are set
                // again each time; a field left out would carry the previous row's value.
                hr = buffer_->putref_Shape(point.Get());
            }
            const int32_t values[] = {node, root, sequence};
            for (size_t f = 0; SUCCEEDED(hr) && f < std::size(values); ++f) {
                hr = buffer_->put_Value(positions_[f], HxCore::Variant(values[f]));
            }
            // A row that fails ends the file, but the rows inserted before it are still flushed by
            // the destructor.
            if (FAILED(hr) || FAILED(hr = Insert())) {
                return hr;
            }
        }
        return S_OK;
    }

    HRESULT LoadEdges(std::FILE* file, ISpatialReference* reference, double factor) noexcept {
        int from = 0;
        int to = 0;
        double x1 = 0.0;
        double y1 = 0.0;
        double x2 = 0.0;
        double y2 = 0.0;
        double weight = 0.0;
        double time = 0.0;
        // Eight values make an edge, and anything less ends the loop without an error. With factor
        // 1, "4 9 0 0 30 40 5.5 12" is a line from (0, 0) to (30, 40) between nodes 4 and 9, with
        // weight 5.5 and time 12. Weight and time are not divided by the factor.
        while (std::fscanf(file, "%d %d %lf %lf %lf %lf %lf %lf", &from, &to, &x1, &y1, &x2, &y2, &weight,
                           &time) == 8) {
            ComPtr<IPoint> a;
            ComPtr<IPoint> b;
            ComPtr<IGeometry> line;
            HRESULT hr = NewPoint(reference, x1 / factor, y1 / factor, &a);
            if (SUCCEEDED(hr)) {
                hr = NewPoint(reference, x2 / factor, y2 / factor, &b);
            }
            if (SUCCEEDED(hr)) {
                hr = NewSegment(reference, a.Get(), b.Get(), &line);
            }
            if (SUCCEEDED(hr)) {
                hr = buffer_->putref_Shape(line.Get());
            }
            if (SUCCEEDED(hr)) {
                hr = buffer_->put_Value(positions_[0], HxCore::Variant(int32_t(from)));
            }
            if (SUCCEEDED(hr)) {
                hr = buffer_->put_Value(positions_[1], HxCore::Variant(int32_t(to)));
            }
            if (SUCCEEDED(hr)) {
                hr = buffer_->put_Value(positions_[2], HxCore::Variant(weight));
            }
            if (SUCCEEDED(hr)) {
                hr = buffer_->put_Value(positions_[3], HxCore::Variant(time));
            }
            if (FAILED(hr) || FAILED(hr = Insert())) {
                return hr;
            }
        }
        return S_OK;
    }

    HRESULT Insert() noexcept {
        // The cursor hands back the id of the new row, which nobody needs here.
        HxCore::Variant oid;
        return cursor_->InsertRow(buffer_.Get(), &oid);
    }

    const DebugClass& debug_;
    ComPtr<IFeatureClass> class_;
    ComPtr<ICursor> cursor_;
    ComPtr<IFeatureBuffer> buffer_;
    // Sized by the longer table so that it serves both kinds of class; -1 marks a position not
    // looked up.
    LONG positions_[std::size(kEdgeFields)] = {-1, -1, -1, -1};
};

// An unset value and a lack of memory both come back as empty text, because the callers are
// noexcept and have no try block around this call.
std::u16string RegistryText(const OLECHAR* name) noexcept {
    try {
        return GetRegString(kVrpSolverSettingsKey, name, u"");
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// LogFolder and the name glued as they stand: the folder is expected to end with its separator, and an
// empty one leaves the name relative to the current folder.
std::string LogPath(const std::u16string& folder, const char16_t* name) {
    // Both overloads can throw std::bad_alloc, so they have to be called inside a try block, as
    // AppendLogLine and WriteDebugClasses do.
    return platform::text::ToUtf8(folder + name);
}

std::string LogPath(const std::u16string& folder, const char* name) {
    return platform::text::ToUtf8(folder) + name;
}

void AppendLogLine(
    const std::tm* local, long orders, long routes, double totalCost, const PhaseTimes& times) noexcept {
    const std::u16string folder = RegistryText(u"LogFolder");
    const std::u16string file = RegistryText(u"LogFile");
    // An empty LogFile switches the text log off. An empty LogFolder does not.
    if (file.empty()) {
        return;
    }
    try {
        // Append mode adds one line for each solve and keeps the lines of earlier ones.
        const platform::os::File log = platform::os::File::Open(LogPath(folder, file.c_str()).c_str(), "a");
        if (!log) {
            return;
        }
        // Stays an empty string when the local time could not be had, and the line is written
        // without a stamp.
        char stamp[64] = {};
        if (local) {
            platform::crt::strftime(stamp, sizeof stamp, "%c", local);
        }
        std::fprintf(log.Get(),
                     "%s  Orders %ld  Routes %ld  TotalCost %.3lf  TotalSolveTime %.3lf  ODTime %.3lf  "
                     "InsertTime %.3lf  ImproveTime %.3lf  Input/OutputTime %.3lf\n",
                     stamp, orders, routes, totalCost, times.solve, times.internalOD, times.insertion,
                     times.improvement, times.InputOutput());
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

// DiagnosticLevel opens the outputs in steps: 1 gives the record, 3 adds the log line, 4 adds the
// clustering classes. The performance metrics depend on returnPerformanceMetrics_ instead and are
// written even at level 0.
void TQVRPSolver::WriteSolveDiagnostics(ISolveContext* context) noexcept {
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    const int32_t level = lookup.GetSolverSettingInt(kVrpSolverSettingsKey, u"DiagnosticLevel", 0);
    if (level >= 4) {
        const int32_t localOrders =
            lookup.GetSolverSettingInt(kVrpSolverSettingsKey, u"OptimizeForLocalOrders", 0);
        // A setting of 1 writes the classes; 0, a negative value and 104 do not. The test has to
        // match LocalOrdersTuning in the engine set-up, which turns on the local-orders mode.
        if (localOrders > 0 && localOrders != kStandardOrdersTuning) {
            (void)WriteDebugClasses(context);
        }
    }

    // Read after the debug classes are written, so the reported end time includes that work.
    const std::time_t now = std::time(nullptr);
    std::tm localStorage{};
    // Converted into storage of this call rather than the shared buffer of localtime; null on
    // failure, which AppendLogLine accepts.
    const std::tm* local = localtime_r(&now, &localStorage);
    const PhaseTimes times{timers_[kSolveTimer].Seconds(), internalODTimer_.Seconds(),
                           insertionTimer_.Seconds(), improvementTimer_.Seconds()};
    // Without a solved folder the route count and both costs are reported as 0, and the engine's
    // own records are left out.
    VRP::Folder* const folder = SolvedFolder();
    const int32_t orders = preAssignedOrders_.count();
    const int32_t routes = folder ? folder->routes().count() : 0;
    // The engine's penalised total is what it minimised; the plain total is what the routes cost.
    const double totalCost = folder ? folder->objective().totals.plain_cost : 0.0;
    const double objectiveValue = folder ? folder->objective().totals.cost : 0.0;

    // One try block covers the metrics, the record and the log line in that order, so running out
    // of memory in one also drops those after it.
    try {
        if (returnPerformanceMetrics_) {
            DiagnosticProperties metrics;
            metrics.AddString(kDiagnosticsComponent, kComponent);
            if (caller_.Length() > 0) {
                metrics.AddString(kDiagnosticsCaller, platform::text::ToUtf8(caller_.View()));
            }
            metrics.AddSolverOverrides(recordedSettings_);
            metrics.AddStartTime(solveStartTime_);
            metrics.AddEndTime(static_cast<int64_t>(now));
            metrics.AddElapsedTime(times.solve);
            metrics.AddDouble("ODCostMatrixTimeInSeconds", times.internalOD, false);
            metrics.AddDouble("InsertionTimeInSeconds", times.insertion, false);
            metrics.AddDouble("ImprovementTimeInSeconds", times.improvement, false);
            metrics.AddDouble("InputOutputTimeInSeconds", times.InputOutput(), false);
            // Kept in a named variable because the string_view passed below points into it and
            // must stay valid during the call.
            const DiagnosticProperties::Text json = metrics.ToJSON();
            (void)AddDiagnosticsMessage(messages_.Get(), kDiagnosticPropertiesMessageCode,
                                        std::string_view(json.data(), json.size()));
        }
        if (level >= 1) {
            DiagnosticsRecord record(kComponent, {});
            record.AddInt("InputOrderCount", orders);
            record.AddInt("InputRouteCount", routes);
            record.AddDouble("TotalCost", totalCost);
            record.AddDouble("ObjectiveValue", objectiveValue);
            record.AddElapsedTime(times.solve);
            record.AddDouble("ODCostMatrixTimeInSeconds", times.internalOD);
            record.AddDouble("InsertionTimeInSeconds", times.insertion);
            record.AddDouble("ImprovementTimeInSeconds", times.improvement);
            record.AddDouble("InputOutputTimeInSeconds", times.InputOutput());
            if (folder) {
                std::vector<DiagnosticsRecord::Text, platform::mem::Allocator<DiagnosticsRecord::Text>>
                    nested;
                // The engine's texts are std::string while the record has its own text type, so
                // each one is copied by pointer and length.
                for (const std::string& text : folder->diagnostics_texts()) {
                    nested.emplace_back(text.data(), text.size());
                }
                record.InsertNested(SIZE_MAX, nested);
            }
            const DiagnosticsRecord::Text json = record.ToJSON();
            (void)AddDiagnosticsMessage(messages_.Get(), kDiagnosticsRecordMessageCode,
                                        std::string_view(json.data(), json.size()));
            if (level >= 3) {
                AppendLogLine(local, orders, routes, totalCost, times);
            }
        }
    } catch (const std::bad_alloc&) {
        // The statistics are left out; the solve stands.
    }
}

// Works in two passes: all classes are made first, then all are filled. A class that fails to be
// set up ends the method before any rows are read, while a failed load does not keep the other
// classes from loading.
HRESULT TQVRPSolver::WriteDebugClasses(ISolveContext* context) noexcept {
    ComPtr<ISpatialReference> reference;
    if (context) {
        (void)context->get_SpatialReference(reference.GetAddressOf());
    }
    // The file coordinates are divided by this, so zero, a negative value or NaN falls back to 1
    // and leaves them as they are.
    const double factor = unitFactor_ > 0.0 ? unitFactor_ : 1.0;
    const std::u16string folder = RegistryText(u"LogFolder");
    // One workspace for making and filling, so that the classes made are the ones filled; each class is
    // written into the folder when its rows are. An empty LogFolder is the current folder.
    ComPtr<IFeatureWorkspace> workspace;
    HRESULT hr = OpenLogWorkspace(folder.empty() ? kCurrentFolder : folder, &workspace);
    if (FAILED(hr)) {
        return hr;
    }
    for (const DebugClass& debug : kDebugClasses) {
        if (FAILED(hr = CreateDebugClass(workspace.Get(), debug, reference.Get()))) {
            return hr;
        }
    }
    HRESULT first = S_OK;
    for (const DebugClass& debug : kDebugClasses) {
        try {
            // The loader lives for one pass of the loop, so its rows are flushed before the next
            // class is opened.
            DebugLoader loader(workspace.Get(), debug);
            hr = loader.Load(LogPath(folder, debug.file), reference.Get(), factor);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        // The first failure is the one returned; later ones are dropped.
        if (FAILED(hr) && SUCCEEDED(first)) {
            first = hr;
        }
    }
    return first;
}

}  // namespace meridane
