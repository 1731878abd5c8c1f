// The engine's text logs (a summary of every Initialize and Solve, time-stamped details of each Solve) and
// its debug dumps of search records as point classes in a folder workspace on the log folder. Nothing here
// changes a result or fails a call: a file or class that cannot be had is skipped.

#include <cstdarg>
#include <ctime>
#include <string_view>

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/guid.h"
#include "platform/hxcore/string.h"
#include "platform/os/crt.h"
#include "platform/os/file.h"

#include "com/utilities.h"
#include "search/MultiAStarEngine.h"

namespace meridane {

namespace {

// Separates the entries of a log: it ends the heading of each Initialize and each Solve, in the
// summary and in the details alike.
constexpr const char* kRule = "----------------------------------------";

// The local time as "%c" gives it.
struct Stamp {
    // Zero-filled, so a time that cannot be converted leaves an empty string and the log line is
    // still printed, just without its stamp.
    char text[64] = {};

    Stamp() noexcept {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        if (localtime_r(&now, &local)) {
            platform::crt::strftime(text, sizeof text, "%c", &local);
        }
    }
};

const char* YesNo(uint8_t flag) noexcept {
    return flag ? "Yes" : "No";
}

// Arguments passed through "..." are not converted to what the format expects, so each integer
// printed with %ld has to be a long already. Passing the counters through here keeps them right
// whatever width of integer they are declared with.
long Long(int64_t value) noexcept {
    return static_cast<long>(value);
}

void Counter(FILE* file, const char* name, int64_t value) noexcept {
    std::fprintf(file, "  %s = %ld\n", name, Long(value));
}

// A per-level list: its heading, then the values of levels 1 .. levelCount, without a line end.
void LevelList(FILE* file,
               const char* heading,
               std::span<const int32_t> values,
               int32_t levelCount) noexcept {
    // The list is left open, so the caller's next output has to start with a line end.
    // WriteFStarStats does this with the "\n" in front of HasTurnRestCount.
    std::fputs(heading, file);
    for (int32_t l = 1; l <= levelCount; ++l) {
        // Levels count from 1 and entry 0 is passed over. A list shorter than the hierarchy is
        // filled up with zeros: with levelCount 3 and three values, the output is values[1],
        // values[2] and 0.
        std::fprintf(file, " %ld", Long(static_cast<size_t>(l) < values.size() ? values[l] : 0));
    }
}

void WriteFStarStats(FILE* file, const char* title, const FStarStats& s, int32_t levelCount) noexcept {
    std::fprintf(file, "%s:\n", title);
    Counter(file, "EjectCacheCount", s.EjectCacheCount);
    Counter(file, "LastCacheMemUsageInMB", s.LastCacheMemUsageInMB);
    Counter(file, "Count", s.Count);
    LevelList(file, "  CountByMaxTraversableHierLevels =", s.CountByMaxTraversableHierLevels, levelCount);
    std::fprintf(file, "\n  HasTurnRestCount = %ld\n", Long(s.HasTurnRestCount));
    Counter(file, "SetScannedCount", s.SetScannedCount);
    Counter(file, "RawCount", s.RawCount);
    Counter(file, "RawJunctionCount", s.RawJunctionCount);
    Counter(file, "RawJunctionEdgeCount", s.RawJunctionEdgeCount);
    Counter(file, "RawSameLastFromEdgeCount", s.RawSameLastFromEdgeCount);
}

// The matching, record and queue counters that both sides keep.
void WriteMatchCounters(FILE* file, const SearchStats& s) noexcept {
    Counter(file, "MatchedEdgeCount", s.MatchedEdgeCount);
    Counter(file, "MatchedEdgeSettledCount", s.MatchedEdgeSettledCount);
    Counter(file, "MatchedEdgeIncreaseCount", s.MatchedEdgeIncreaseCount);
    Counter(file, "MatchedJunctionCount", s.MatchedJunctionCount);
    Counter(file, "MatchedJunctionSettledCount", s.MatchedJunctionSettledCount);
    Counter(file, "MatchedJunctionIncreaseCount", s.MatchedJunctionIncreaseCount);
}

// The last thing written is a level list, so the line is still open on return. The origin part of
// the summary ends it with the "\n" before HeapExcludeCountByHierLevels, the destination part with
// "\n\n".
void WriteRecordAndHeapCounters(FILE* file, const SearchStats& s, int32_t levelCount) noexcept {
    Counter(file, "TotalRecCount", s.TotalRecCount);
    Counter(file, "MinRecCount", s.MinRecCount);
    Counter(file, "MaxRecCount", s.MaxRecCount);
    Counter(file, "MinRecMemUsageInMB", s.MinRecMemUsageInMB);
    Counter(file, "MaxRecMemUsageInMB", s.MaxRecMemUsageInMB);
    std::fputs("\n", file);
    Counter(file, "HeapMinSize", s.HeapMinSize);
    Counter(file, "HeapMaxSize", s.HeapMaxSize);
    Counter(file, "HeapMinFinalSize", s.HeapMinFinalSize);
    Counter(file, "HeapMaxFinalSize", s.HeapMaxFinalSize);
    Counter(file, "HeapInsertCount", s.HeapInsertCount);
    LevelList(file, "  HeapInsertCountByHierLevels =", s.HeapInsertCountByHierLevels, levelCount);
    std::fprintf(file, "\n  HeapDecreaseCostCount = %ld\n", Long(s.HeapDecreaseCostCount));
    LevelList(file, "  HeapDecreaseCostCountByHierLevels =", s.HeapDecreaseCostCountByHierLevels, levelCount);
    std::fprintf(file, "\n  HeapIncreaseCostCount = %ld\n", Long(s.HeapIncreaseCostCount));
    LevelList(file, "  HeapIncreaseCostCountByHierLevels =", s.HeapIncreaseCostCountByHierLevels, levelCount);
}

// The scan counters that both sides keep, between the side's own.
void WriteScanCounters(FILE* file, const SearchStats& s) noexcept {
    Counter(file, "ExceedCutoffCount", s.ExceedCutoffCount);
    Counter(file, "IsScannedJunctionCount", s.IsScannedJunctionCount);
    Counter(file, "IsScannedEdgeCount", s.IsScannedEdgeCount);
}

// Adds up both directions, so an edge marked along and against counts twice. A map that was not
// made counts as 0. Taking the array by reference keeps its length, which the range loop needs.
int64_t SetBits(const std::unique_ptr<PagedBitMap> (&maps)[2]) noexcept {
    int64_t count = 0;
    for (const auto& map : maps) {
        count += map ? map->set_count() : 0;
    }
    return count;
}

// Each step runs only if those before it succeeded, and the field joins the collection last, when
// it is fully set up. A geometry definition is passed for the shape field alone; the other fields
// give null and skip that step.
HRESULT CreateField(const char16_t* name, LONG type, IGeometryDef* definition, IFields* fields) noexcept {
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

// The fields of a dump class after OID and Shape; the barrier classes have those marked barrier.
struct DumpField {
    const char16_t* name;
    LONG type;
    bool barrier;
};

// The order is a contract. FillSharedDumpValues fills the first eight entries by position, and the
// enum below names the places of the other five. A field added, removed or moved here needs the
// same change in both.
constexpr DumpField kDumpFields[] = {
    {u"FlagID", host::FieldType::kInteger, true},      {u"AllocID", host::FieldType::kInteger, true},
    {u"PrevAlocID", host::FieldType::kInteger, true},  {u"HierLevel", host::FieldType::kInteger, true},
    {u"EdgeEID", host::FieldType::kInteger, true},     {u"Against", host::FieldType::kInteger, true},
    {u"ToJuncEID", host::FieldType::kInteger, true},   {u"Cost", host::FieldType::kDouble, true},
    {u"EndCost", host::FieldType::kDouble, false},     {u"EndImp", host::FieldType::kDouble, false},
    {u"TransCount", host::FieldType::kInteger, false}, {u"Scanned", host::FieldType::kInteger, true},
    {u"Scaled", host::FieldType::kInteger, false},
};

constexpr size_t kDumpFieldCount = std::size(kDumpFields);

// One row of a dump, in the order of kDumpFields.
struct DumpRow {
    int64_t toJunction;
    // Integers are held as doubles too, which represent every 32-bit integer exactly;
    // DumpWriter::Write turns them back according to the type in kDumpFields.
    double values[kDumpFieldCount];
};

// The places of the search records' own fields in a row.
enum : size_t {
    kEndCost = 8,
    kEndImp = 9,
    kTransCount = 10,
    kScanned = 11,
    kScaled = 12
};

// Guards the enum against a changed table. A field inserted anywhere before Scaled moves Scaled
// from 12 to 13, the name at 12 no longer matches, and the build stops instead of values landing
// in the wrong columns.
static_assert(std::u16string_view(kDumpFields[kEndCost].name) == u"EndCost" &&
              std::u16string_view(kDumpFields[kTransCount].name) == u"TransCount" &&
              std::u16string_view(kDumpFields[kScaled].name) == u"Scaled");

// The fields that barrier and search records share.
template <typename Record>
void FillSharedDumpValues(const Record* r, int32_t flagId, bool scanned, DumpRow* row) noexcept {
    row->toJunction = r->ToJuncEID;
    // AllocID is unsigned but read here as signed, because MarkBestPaths marks a record by
    // negating it: 17 is then stored as 4294967279 and comes out as -17. A record without a
    // predecessor gets 0 as its previous ID. The eight values follow the first eight entries of
    // kDumpFields.
    const double shared[] = {static_cast<double>(flagId),
                             static_cast<double>(static_cast<int32_t>(r->AllocID)),
                             r->Prev ? static_cast<double>(static_cast<int32_t>(r->Prev->AllocID)) : 0.0,
                             static_cast<double>(r->HierLevel),
                             static_cast<double>(r->EdgeEID),
                             r->Direction == 1 ? 0.0 : 1.0,
                             static_cast<double>(r->ToJuncEID),
                             r->Cost};
    std::copy(std::begin(shared), std::end(shared), row->values);
    // Scanned lies apart from the other shared values, after the search records' own, so it is set
    // by its index.
    row->values[kScanned] = scanned ? 1.0 : 0.0;
}

HRESULT OpenFolderWorkspace(const std::u16string& folder, ComPtr<IFeatureWorkspace>* workspace) noexcept {
    ComPtr<IWorkspaceFactory> factory;
    HRESULT hr = CreateRunningInstance(CLSID_FolderWorkspaceFactory, &factory);
    ComPtr<IWorkspace> opened;
    if (SUCCEEDED(hr)) {
        hr = factory->OpenFromFile(HxCore::BString(folder.c_str()), opened.GetAddressOf());
    }
    // The factory and the general workspace interface are let go on return; what the caller keeps
    // is the feature workspace interface. On an earlier failure the caller's pointer is left as it
    // was.
    return FAILED(hr) ? hr : opened->QueryInterface(IID_PPV_ARGS(workspace->ReleaseAndGetAddressOf()));
}

// Builds the field list first, then removes a class of the same name, then creates the new one.
// Each failure is carried in hr to the end, so later steps are skipped and the first error is
// returned.
HRESULT CreateDumpClass(IFeatureWorkspace* workspace,
                        const char16_t* name,
                        bool barrier,
                        INetwork* network) noexcept {
    ComPtr<IFields> fields;
    HRESULT hr = S_OK;
    ComPtr<IGeometryDef> definition;
    ComPtr<ISpatialReference> reference;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_Fields, &fields);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_GeometryDef, &definition);
    }
    if (SUCCEEDED(hr)) {
        ComPtr<IGeoDataset> geoDataset;
        // The points take the network's own spatial reference so that a dump lies on top of the
        // network. Having none is no failure: the definition then simply goes without it.
        if (SUCCEEDED(network->QueryInterface(IID_PPV_ARGS(geoDataset.GetAddressOf()))) && geoDataset) {
            (void)geoDataset->get_SpatialReference(reference.GetAddressOf());
        }
        hr = definition->put_GeometryType(host::ShapeType::kPoint);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_HasM(VARIANT_FALSE);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_HasZ(VARIANT_FALSE);
    }
    if (SUCCEEDED(hr) && reference) {
        hr = definition->putref_SpatialReference(reference.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = CreateField(u"OID", host::FieldType::kOID, nullptr, fields.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = CreateField(host::kShapeFieldName, host::FieldType::kGeometry, definition.Get(), fields.Get());
    }
    for (const DumpField& field : kDumpFields) {
        // A barrier class leaves out EndCost, EndImp, TransCount and Scaled, which leaves nine of
        // the thirteen fields; a search class gets them all.
        if (SUCCEEDED(hr) && (field.barrier || !barrier)) {
            hr = CreateField(field.name, field.type, nullptr, fields.Get());
        }
    }
    // Leaves before the old class is touched, so a field list that could not be built does not
    // cost the previous dump.
    if (FAILED(hr)) {
        return hr;
    }
    const HxCore::BString className(name);
    ComPtr<IFeatureClass> existing;
    // A class left by an earlier dump would stand in the way of the new one under the same name.
    // The result of the deletion is not looked at: if the class remains, it is left to
    // CreateFeatureClass to report it.
    if (SUCCEEDED(workspace->OpenFeatureClass(className, existing.GetAddressOf())) && existing) {
        ComPtr<IDataset> dataset;
        if (SUCCEEDED(existing->QueryInterface(IID_PPV_ARGS(dataset.GetAddressOf())))) {
            (void)dataset->Delete();
        }
    }
    ComPtr<IUID> rowClass;
    if (SUCCEEDED(hr = CreateRunningInstance(CLSID_UID, &rowClass))) {
        hr = rowClass->put_Value(HxCore::BString(platform::com::GuidToWideString(CLSID_Feature).c_str()));
    }
    ComPtr<IFeatureClass> created;
    return FAILED(hr)
               ? hr
               : workspace->CreateFeatureClass(
                     className, fields.Get(), rowClass.Get(), nullptr, host::FeatureType::kSimple,
                     HxCore::BString(host::kShapeFieldName), HxCore::BString(u""), created.GetAddressOf());
}

// Appends rows to one dump class; a class that cannot be opened takes nothing.
class DumpWriter {
public:
    DumpWriter(IFeatureWorkspace* workspace, const char16_t* name) noexcept {
        if (!workspace || FAILED(workspace->OpenFeatureClass(HxCore::BString(name), class_.GetAddressOf())) ||
            FAILED(class_->Insert(VARIANT_TRUE, cursor_.GetAddressOf())) ||
            FAILED(class_->CreateFeatureBuffer(buffer_.GetAddressOf()))) {
            // The cursor doubles as the sign that the writer is usable. It has to be cleared even
            // when it was obtained and just the buffer failed, or ok() would report a writer that
            // has no buffer to fill.
            cursor_ = nullptr;
            return;
        }
        // Fields are found by name because their positions depend on the class: OID and Shape are
        // there too, and a barrier class lacks four of the table's fields. A negative position
        // tells Write to pass over that value.
        for (size_t f = 0; f < kDumpFieldCount; ++f) {
            if (FAILED(class_->FindField(HxCore::BString(kDumpFields[f].name), &positions_[f]))) {
                positions_[f] = -1;
            }
        }
    }

    // Flushes while the cursor is still held, before the members are released. The callers keep
    // their writer as a local, so its rows are flushed by the time WriteSearchRecords or
    // WriteBarrierRecords returns.
    ~DumpWriter() {
        if (cursor_) {
            (void)cursor_->Flush();
        }
    }

    // A copy would share the cursor, and both would flush it when they go.
    DumpWriter(const DumpWriter&) = delete;
    DumpWriter& operator=(const DumpWriter&) = delete;

    bool ok() const noexcept { return cursor_ != nullptr; }

    // One buffer serves all rows. Each call sets the shape and every field the class has, so
    // nothing of the row before shows through. Call it only when ok() is true, since the buffer
    // may be null otherwise.
    HRESULT Write(const DumpRow& row, IPoint* point) noexcept {
        HRESULT hr = buffer_->putref_Shape(point);
        for (size_t f = 0; SUCCEEDED(hr) && f < kDumpFieldCount; ++f) {
            if (positions_[f] < 0) {
                continue;
            }
            HxCore::Variant value;
            if (kDumpFields[f].type == host::FieldType::kDouble) {
                value = HxCore::Variant(row.values[f]);
            } else {
                // An integer field gets an integer variant rather than a double, matching the type
                // the field was created with.
                value = HxCore::Variant(static_cast<int32_t>(row.values[f]));
            }
            hr = buffer_->put_Value(positions_[f], value);
        }
        HxCore::Variant oid;
        return FAILED(hr) ? hr : cursor_->InsertRow(buffer_.Get(), &oid);
    }

private:
    ComPtr<IFeatureClass> class_;
    ComPtr<ICursor> cursor_;
    ComPtr<IFeatureBuffer> buffer_;
    LONG positions_[kDumpFieldCount] = {};
};

}  // namespace

// Any direction other than 1 reads as "Against", the same split that the dumps use for their
// Against field.
const char* EdgeDirectionText(int32_t direction) noexcept {
    return direction == 1 ? "Along" : "Against";
}

void MultiAStarEngine::FormatLogLine(const char* format, ...) noexcept {
    va_list arguments;
    va_start(arguments, format);
    // The text goes to the shared LogLine and reaches the file with the next WriteLogLine, so
    // nothing else may be formatted in between. A text too long for the buffer is cut off and
    // still terminated.
    std::vsnprintf(LogLine, sizeof LogLine, format, arguments);
    va_end(arguments);
}

void MultiAStarEngine::WriteLogLine(bool withStamp) noexcept {
    if (!DetailsLog) {
        return;
    }
    if (withStamp) {
        // The temporary Stamp lives until the whole call is finished, so its text is still valid
        // while it is being printed.
        std::fprintf(DetailsLog.Get(), "%s  %s\n", Stamp().text, LogLine);
    } else {
        std::fprintf(DetailsLog.Get(), "%s\n", LogLine);
    }
    // Flushed line by line, so that if the process ends abruptly in the middle of a solve, the log
    // still shows the last step it reached.
    std::fflush(DetailsLog.Get());
}

void MultiAStarEngine::WriteLogSection(const char* format, ...) noexcept {
    if (!DetailsLog) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    // Formats here again instead of calling FormatLogLine, since a function taking "..." cannot be
    // handed the arguments this one received.
    std::vsnprintf(LogLine, sizeof LogLine, format, arguments);
    va_end(arguments);
    std::fputs("\n", DetailsLog.Get());
    WriteLogLine(true);
}

void MultiAStarEngine::WriteInitializeLog() noexcept {
    // Mode "w" empties the file: an Initialize starts both logs anew, while the solves that follow
    // append with "a". If the details log cannot be opened, the summary is not written either and
    // keeps its old content.
    platform::os::File details = platform::os::File::Open(DetailsLogPath.c_str(), u"w");
    if (!details) {
        return;
    }
    // Taken once, so both logs carry the same time for this Initialize.
    const Stamp stamp;
    std::fprintf(details.Get(), "%s  Initialize  %s\n", stamp.text, kRule);
    (void)details.Close();
    const platform::os::File summaryFile = platform::os::File::Open(SummaryLogPath.c_str(), u"w");
    std::FILE* const summary = summaryFile.Get();
    if (!summary) {
        return;
    }
    std::fprintf(summary, "%s  Initialize  %s\n\n", stamp.text, kRule);
    std::fprintf(summary, "ExactSearch = %s\n", YesNo(ExactSearch));
    std::fprintf(summary, "HierAttributeID = %ld\n", Long(HierAttributeID));
    std::fprintf(summary, "HierMaxAttrValHint = %ld\n", Long(HierMaxAttrValHint));
    std::fprintf(summary, "HierScaleFactor = %lf\n", HierScaleFactor);
    std::fprintf(summary, "HierMinToTransitions = %ld\n", Long(HierMinToTransitions));
    std::fprintf(summary, "HierMinScannedEdges = %ld\n", Long(HierMinScannedEdges));
    std::fprintf(summary, "HierMinCostsFactor = %lf\n", HierMinCostsFactor);
    std::fprintf(summary, "BarrierMinScannedEdgeCount = %ld\n", Long(BarrierMinScannedEdgeCount));
    std::fprintf(summary, "\nAttributeCount = %ld\n", Long(AttributeCount));
    std::fputs("AttributeIDs =", summary);
    for (const int32_t id : AttributeIDs) {
        std::fprintf(summary, " %ld", Long(id));
    }
    // Both stay 0 when there is no NetworkQuery to ask, and the lines are printed all the same.
    LONG junctions = 0;
    LONG edges = 0;
    if (NetworkQuery) {
        (void)NetworkQuery->get_ElementCount(host::ElementTypeCode::kJunction, &junctions);
        (void)NetworkQuery->get_ElementCount(host::ElementTypeCode::kEdge, &edges);
    }
    std::fprintf(summary, "\nMaxJunctionEID = %ld\n", Long(junctions));
    std::fprintf(summary, "MaxEdgeEID = %ld\n", Long(edges));
    std::fprintf(summary, "CanSkipImplicitTurns = %s\n", YesNo(CanSkipImplicitTurns));
    std::fprintf(summary, "IsProjectedCoordSystem = %s\n", YesNo(IsProjectedCoordSystem));
    std::fprintf(summary, "MaxAdjacenciesCacheSizeInMB = %ld\n", Long(MaxAdjacenciesCacheSizeInMB));
}

void MultiAStarEngine::OpenDetailsLog() noexcept {
    // Closes a log still open from an earlier solve before the same path is opened again. If the
    // opening fails, DetailsLog is empty and the later WriteLogLine calls do nothing.
    CloseDetailsLog();
    DetailsLog = platform::os::File::Open(DetailsLogPath.c_str(), u"a");
    if (!DetailsLog) {
        return;
    }
    std::fputs("\n", DetailsLog.Get());
    FormatLogLine("Solve  %s", kRule);
    WriteLogLine(true);
}

void MultiAStarEngine::CloseDetailsLog() noexcept {
    (void)DetailsLog.Close();
}

void MultiAStarEngine::WriteSolveSummary() noexcept {
    const platform::os::File summary = platform::os::File::Open(SummaryLogPath.c_str(), u"a");
    std::FILE* const file = summary.Get();
    if (!file) {
        return;
    }
    // Bounds every per-level list below, so that the origin, destination and forward star parts
    // show the same number of columns.
    const int32_t levels = HierLevelCount;
    std::fprintf(file, "\n%s  Solve  %s\n\n", Stamp().text, kRule);

    // Holds references, so the timers are read when the lines are printed and are not copied. The
    // leading spaces in the names show which timing is part of which.
    const struct {
        const char* name;
        const Stopwatch& timer;
    } timings[] = {
        {"Solve", SolveTimer},
        {"  Raw QueryAdjacencies", RawQueryAdjacenciesTimer},
        {"  BarrierSearch", BarrierSearchTimer},
        {"  SearchFromDestinations", SearchFromDestinationsTimer},
        {"  SearchFromOrigins", SearchFromOriginsTimer},
        {"    FullOriginSearch", FullOriginSearchTimer},
        {"      SearchFromOrigin", SearchFromOriginTimer},
        {"    DeriveDestinationSolution", DeriveDestinationSolutionTimer},
        {"    DeriveOriginSolution", DeriveOriginSolutionTimer},
    };

    for (const auto& t : timings) {
        std::fprintf(file, "%s time = %lf seconds\n", t.name, t.timer.Seconds());
    }
    std::fputs("\nHierarchy definitions:\n", file);
    Counter(file, "HierLevelCount", levels);
    std::fputs("\n  MinCosts =", file);
    // Stops at the end of the shorter of the two, unlike LevelList, which pads with zeros: with
    // four levels and three entries, the costs of levels 1 and 2 are printed and nothing more.
    for (int32_t l = 1; l <= levels && static_cast<size_t>(l) < OriginMinCosts.size(); ++l) {
        std::fprintf(file, " %lf", OriginMinCosts[static_cast<size_t>(l)]);
    }
    std::fputs("\n\n", file);

    // Counters that no phase of this engine keeps print 0.
    const OriginStats& o = OriginStatistics;
    std::fputs("OriginStats:\n", file);
    Counter(file, "Count", static_cast<int64_t>(Origins.size()));
    Counter(file, "FullOriginSearchCount", o.FullOriginSearchCount);
    Counter(file, "DeriveSolnCount", o.DeriveSolnCount);
    Counter(file, "ReachedCasesCount", 0);
    Counter(file, "UnreachableCasesCount", 0);
    std::fputs("\n", file);
    Counter(file, "SearchFromLoopCount", o.SearchFromLoopCount);
    Counter(file, "ScannedEdgeCount", o.ScannedEdgeCount);
    Counter(file, "SearchForDestLoopCount", 0);
    WriteScanCounters(file, o);
    Counter(file, "PotentialCount", 0);
    Counter(file, "QueryPointCount", 0);
    std::fputs("\n", file);
    Counter(file, "UpdateMaxDestBoundCount", o.UpdateMaxDestBoundCount);
    Counter(file, "MatchEdgeDestCalls", o.MatchEdgeDestCalls);
    Counter(file, "UsefulMatchEdgeDestCalls", o.UsefulMatchEdgeDestCalls);
    WriteMatchCounters(file, o);
    std::fputs("\n", file);
    WriteRecordAndHeapCounters(file, o, levels);
    LevelList(file, "\n  HeapExcludeCountByHierLevels =", o.HeapExcludeCountByHierLevels, levels);
    std::fputs("\n\n", file);

    WriteFStarStats(file, "OriginFStarStats", OriginFStarStats, levels);
    std::fputs("\n", file);

    const DestStats& d = DestStatistics;
    std::fputs("DestStats:\n", file);
    Counter(file, "Count", static_cast<int64_t>(Destinations.size()));
    Counter(file, "CanonicalCount", static_cast<int64_t>(DestinationEntries.size()));
    Counter(file, "FullAscentCount", d.FullAscentCount);
    Counter(file, "CoverExtentCount", d.CoverExtentCount);
    Counter(file, "ExhaustedSearchCount", d.ExhaustedSearchCount);
    std::fputs("\n", file);
    Counter(file, "MinDestSearchHierLevel", MinDestSearchHierLevel);
    Counter(file, "TransitionCount", d.TransitionCount);
    Counter(file, "DestEdgePoolMemUsageInMB", d.DestEdgePoolMemUsageInMB);
    Counter(file, "UnscaledEdgeCount", SetBits(UnscaledEdges));
    Counter(file, "UnscaledEdgeCount (barriers only)", SetBits(BarrierUnscaledEdges));
    Counter(file, "HierBoundaryCount", d.HierBoundaryCount);
    Counter(file, "HierUnrolledBoundaryCount", d.HierUnrolledBoundaryCount);
    std::fputs("\n", file);
    Counter(file, "LoopCount", d.LoopCount);
    Counter(file, "ScannedEdgeCount", d.ScannedEdgeCount);
    WriteScanCounters(file, d);
    Counter(file, "AppendExtentCount", d.AppendExtentCount);
    std::fputs("\n", file);
    Counter(file, "UpdateMaxOrignBoundCount", d.UpdateMaxOrignBoundCount);
    Counter(file, "MatchEdgeOriginCalls", d.MatchEdgeOriginCalls);
    Counter(file, "UsefulMatchEdgeOriginCalls", d.UsefulMatchEdgeOriginCalls);
    WriteMatchCounters(file, d);
    std::fputs("\n", file);
    WriteRecordAndHeapCounters(file, d, levels);
    std::fputs("\n\n", file);

    WriteFStarStats(file, "DestFStarStats", DestFStarStats, levels);
    std::fputs("\n", file);
    WriteFStarStats(file, "BarrierFStarStats", BarrierFStarStats, levels);
}

// The folder workspace keeps its classes in memory and writes them out when it goes: one workspace serves
// every dump of a solve.
IFeatureWorkspace* MultiAStarEngine::DumpWorkspace() noexcept {
    // Opened at the first dump that asks for it. If that fails the pointer stays null, the dump is
    // skipped, and the next request tries again.
    if (!dumpWorkspace_) {
        (void)OpenFolderWorkspace(LogFolder, &dumpWorkspace_);
    }
    return dumpWorkspace_.Get();
}

void MultiAStarEngine::ReleaseDumpWorkspace() noexcept {
    // Call it after the last records are written: WriteSearchRecords and WriteBarrierRecords take
    // the pointer as it is and do not open the workspace again, so after this they write nothing
    // until a class is created anew.
    dumpWorkspace_ = nullptr;
}

void MultiAStarEngine::CreateSearchRecordClass(const char16_t* name) noexcept {
    // Creating the class is also what opens the workspace, so this has to come before
    // WriteSearchRecords with the same name. A failure here shows later as a writer that is not
    // ok.
    if (IFeatureWorkspace* workspace = DumpWorkspace()) {
        (void)CreateDumpClass(workspace, name, false, Network.Get());
    }
}

void MultiAStarEngine::CreateBarrierRecordClass(const char16_t* name) noexcept {
    if (IFeatureWorkspace* workspace = DumpWorkspace()) {
        (void)CreateDumpClass(workspace, name, true, Network.Get());
    }
}

void MultiAStarEngine::MarkBestPaths() noexcept {
    for (const DestinationEntry& d : DestinationEntries) {
        // Paths share their beginnings: a record already marked ends the walk.
        for (SearchRecord* r = d.BestRecord; r && static_cast<int32_t>(r->AllocID) > 0; r = r->Prev) {
            // The sign is the mark, and it shows in the dump as a negative AllocID. With paths 9,
            // 5, 2 and 12, 5, 2, the first walk marks all three; the second marks 12 and stops at
            // 5, whose negation would otherwise be undone. For the same reason a second call
            // changes nothing on paths already marked.
            r->AllocID = static_cast<uint32_t>(-static_cast<int32_t>(r->AllocID));
        }
    }
}

void MultiAStarEngine::KeepSearchRecord(SearchRecord* record) noexcept {
    // Just the pointer is kept, so the record has to stay alive and in place until the dump is
    // written. Growing the list may throw, and in a noexcept function that would end the process
    // if it were not caught.
    try {
        keptSearchRecords_.push_back(record);
    } catch (const std::bad_alloc&) {
        // The dump misses the record; the search goes on.
    }
}

namespace {

// Writes the kept records, then the queued ones; stops where an end junction cannot be positioned.
template <typename Record, typename Queue, typename Fill>
void WriteRecords(DumpWriter& writer,
                  std::span<Record* const> kept,
                  const Queue& queue,
                  IForwardStar* forwardStar,
                  INetworkJunction* junction,
                  IPoint* point,
                  Fill fill) noexcept {
    // Writes one record as a point at the junction where it ends. It returns false just for a
    // junction that cannot be positioned, which ends the dump; a row that cannot be inserted is
    // dropped and the next one follows.
    auto write = [&](const Record* record, bool scanned) {
        // Cleared for each record, so values that the fill function leaves out, such as the search
        // fields of a barrier record, are 0 rather than leftovers.
        DumpRow row{};
        fill(record, scanned, &row);
        // The junction and the point are scratch objects used again for each record, so a row must
        // be written before the next record is positioned.
        if (FAILED(forwardStar->QueryJunction(static_cast<LONG>(row.toJunction), junction)) ||
            FAILED(junction->QueryPoint(point))) {
            return false;
        }
        (void)writer.Write(row, point);
        return true;
    };
    // Kept records are reported as scanned, those still in the queue as not scanned; the Scanned
    // field is how the two are told apart in the dump.
    for (const Record* record : kept) {
        if (!write(record, true)) {
            return;
        }
    }
    // Goes through the queue by slot without popping anything, so the dump leaves the search's
    // queue as it found it. The rows follow the slots, not the costs.
    for (uint32_t i = 0; i < queue.count(); ++i) {
        if (!write(queue.slot(i), false)) {
            return;
        }
    }
}

}  // namespace

void MultiAStarEngine::WriteSearchRecords(const char16_t* name, int32_t flagId) noexcept {
    DumpWriter writer(dumpWorkspace_.Get(), name);
    if (!writer.ok() || !point_) {
        return;
    }
    const auto n = static_cast<int32_t>(N());
    WriteRecords<SearchRecord>(
        writer, keptSearchRecords_, *queue_, ForwardStar.Get(), junctions_[3].Get(), point_.Get(),
        [&](const SearchRecord* r, bool scanned, DumpRow* row) {
            FillSharedDumpValues(r, flagId, scanned, row);
            const PagedBitMap* unscaled = UnscaledEdges[r->Direction == 1 ? 0 : 1].get();
            row->values[kEndCost] = r->Cost;
            // The first of the record's accumulated values, the one that MatchEdgeOrigin and
            // MatchJunctionOrigin hold against the cutoff.
            row->values[kEndImp] = r->EndValues(n)[0];
            row->values[kTransCount] = r->TransCount;
            // The bit map marks unscaled edges, so the field is its inverse: a set bit gives 0, a
            // clear one 1. Without a map for the direction, the edge counts as scaled.
            row->values[kScaled] = unscaled && unscaled->test(static_cast<uint32_t>(r->EdgeEID)) ? 0.0 : 1.0;
        });
}

void MultiAStarEngine::WriteBarrierRecords(const char16_t* name) noexcept {
    DumpWriter writer(dumpWorkspace_.Get(), name);
    if (!writer.ok() || !point_) {
        return;
    }
    // Barrier records have no flag of their own here and get 0. The shared values are all that is
    // filled in, which matches the nine fields CreateBarrierRecordClass makes.
    WriteRecords<BarrierRecord>(
        writer, keptBarrierRecords_, *barrierQueue_, ForwardStar.Get(), junctions_[3].Get(), point_.Get(),
        [](const BarrierRecord* r, bool scanned, DumpRow* row) { FillSharedDumpValues(r, 0, scanned, row); });
}

}  // namespace meridane
