#pragma once

// TQRouteSolver: the creatable solver that finds routes through the ordered or re-sequenced stops of each
// route. Over the TQSolver base it adds its settings (best sequence, preserved ends, time windows, output
// lines, start time and its UTC and synchronisation settings), a table of start times of single routes and
// the check whether a route index may serve a time-dependent solve. Settings persist in the stream (inside
// the base's property set, then the start-time rows), in XML and in JSON. Its classes (Stops, Routes and
// the three barrier classes) are described by Schema().

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/hxcore/stringarray.h"

#include "com/ClassFactory.h"
#include "containers/HeapArray.h"
#include "containers/Stopwatch.h"
#include "route/RouteSolverInterfaces.h"
#include "solver/SchemaTables.h"
#include "solver/TQSolver.h"
#include "solver/TimeAwareSolverInterfaces.h"

namespace meridane {

class TQRouteSolver final : public TQSolver,
                            public DelegatingInterface<TQRouteSolver, ITQRouteSolver2>,
                            public DelegatingInterface<TQRouteSolver, ITQTimeAwareSolverSettings3>,
                            public DelegatingInterface<TQRouteSolver, ITQDateTimeSynchronizeSolverDefinition>,
                            public DelegatingInterface<TQRouteSolver, ITQRouteSolverImpl> {
public:
    // The highest stream version.
    static constexpr uint16_t kStreamVersion = 4;
    // 1/3, 08:00 of generic day 0.
    static constexpr double kDefaultStartTime = 1.0 / 3.0;
    // The code of the route-index answer "no index will serve".
    static constexpr HRESULT kNoRouteIndex = 0x45002;

    // Throws std::bad_alloc.
    explicit TQRouteSolver(IUnknown* outer);
    ~TQRouteSolver() override;

    // The classes: Stops, Routes, Barriers, PolylineBarriers and PolygonBarriers.
    static const SchemaDescriptor& Schema() noexcept;

    using Unknown::AddRef;
    using Unknown::QueryInterface;
    using Unknown::Release;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"TQRouteSolver"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // UnknownErrorBase
    const OLECHAR* GetErrorSource() const noexcept override { return u"\"zantMeridane.TQRouteSolver\""; }

    // Primary slots. The solve comes with the route solve driver; this build answers E_NOTIMPL.
    HRESULT SolveBody(ISolveContext* context,
                      IGPMessages* messages,
                      ITrackCancel* cancelTracker,
                      VARIANT_BOOL* isPartialSolution) noexcept override;
    // The base's defaults, then every route setting's; the route start times and the route-index switch
    // stay.
    void ResetSettings() noexcept override;

    bool UsesTimeOfDay() const noexcept override { return useStartTime_ == VARIANT_TRUE; }

    // ITQSolver
    HRESULT get_Name(BSTR* name) noexcept override;
    HRESULT get_DisplayName(BSTR* name) noexcept override;
    HRESULT CreateContext(INamedSet** definitions) noexcept override;
    // The base's binding, then the Routes class's storage follows the registry's AlwaysUseMemory; S_FALSE.
    HRESULT Bind(ISolveContext* context, INetworkDataset* network, IGPMessages* messages) noexcept override;

    // ITQSolverImpl
    HRESULT BuildContext(INetworkDataset* network,
                         BSTR contextName,
                         LONG version,
                         VARIANT_BOOL hierarchyFlag,
                         ISolveContext** context) noexcept override;
    HRESULT UpdateContextSchema(ISolveContext* context,
                                INetworkDataset* network,
                                LONG version,
                                IGPMessages* messages) noexcept override;
    HRESULT BuildContext(INetworkDataset* network,
                         BSTR contextName,
                         IWorkspace* workspace,
                         ISolveContext* existing,
                         ISolveContext** context) noexcept override;

    // IDocumentVersionSupport: documents of version 1 and later hold the solver.
    HRESULT IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept override;
    HRESULT ConvertToSupportedObject(LONG version, IUnknown** object) noexcept override;

    // IPersistStream (defined in TQRouteSolver_persistence.cpp)
    HRESULT IsDirty() noexcept override;
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // IXMLSerialize: the base part, then the route elements; nothing below namespace version 5.
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;

    // IJSONObjectSerialize: "type", the base part, then the route members.
    HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept override;
    HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept override;

    // ITQRouteSolver2
    HRESULT get_FindBestSequence(VARIANT_BOOL* find) noexcept override;
    HRESULT put_FindBestSequence(VARIANT_BOOL find) noexcept override;
    HRESULT get_PreserveFirstStop(VARIANT_BOOL* preserve) noexcept override;
    HRESULT put_PreserveFirstStop(VARIANT_BOOL preserve) noexcept override;
    HRESULT get_PreserveLastStop(VARIANT_BOOL* preserve) noexcept override;
    HRESULT put_PreserveLastStop(VARIANT_BOOL preserve) noexcept override;
    HRESULT get_UseTimeWindows(VARIANT_BOOL* use) noexcept override;
    HRESULT put_UseTimeWindows(VARIANT_BOOL use) noexcept override;
    HRESULT get_CreateTraversalResult(VARIANT_BOOL* create) noexcept override;
    HRESULT put_CreateTraversalResult(VARIANT_BOOL create) noexcept override;
    HRESULT get_OutputLines(ULONG* lines) noexcept override;
    HRESULT put_OutputLines(ULONG lines) noexcept override;
    HRESULT put_UseStartTime(VARIANT_BOOL use) noexcept override;
    HRESULT get_UseStartTime(VARIANT_BOOL* use) noexcept override;
    HRESULT put_StartTime(DATE startTime) noexcept override;
    HRESULT get_StartTime(DATE* startTime) noexcept override;

    // ITQTimeAwareSolverSettings3
    HRESULT get_TimeOfDay(DATE* timeOfDay) noexcept override;
    HRESULT put_TimeOfDay(DATE timeOfDay) noexcept override;
    HRESULT get_TimeOfDayUsage(ULONG* usage) noexcept override;
    HRESULT put_TimeOfDayUsage(ULONG usage) noexcept override;
    HRESULT get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept override;
    HRESULT put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept override;
    HRESULT get_InputDateTimeFieldsAreUTC(VARIANT_BOOL* areUTC) noexcept override;
    HRESULT put_InputDateTimeFieldsAreUTC(VARIANT_BOOL areUTC) noexcept override;

    // ITQDateTimeSynchronizeSolverDefinition
    HRESULT get_DateTimeSynchronizeUsage(ULONG* usage) noexcept override;
    HRESULT put_DateTimeSynchronizeUsage(ULONG usage) noexcept override;

    // ITQRouteSolverImpl
    HRESULT ClearRouteStartTimes() noexcept override;
    HRESULT AddRouteStartTime(BSTR routeName, DATE startTime) noexcept override;
    HRESULT GetRouteStartTime(BSTR routeName, DATE* startTime) noexcept override;
    HRESULT PutStartTimeParts(LONG weekday, double date, double time) noexcept override;
    HRESULT GetStartTimeParts(LONG* weekday, double* date, double* time) noexcept override;
    HRESULT CheckRouteIndexEligibility(INetworkDataset* network, IGPMessages* messages) noexcept override;
    HRESULT SetAllowRouteIndex(VARIANT_BOOL allow) noexcept override;

    // The internal-error routine of the best-sequence code: "<text> (TQRouteSolver, line <line>)" raised
    // with hr against ITQSolver; a null text reads "Error encountered". Returns hr.
    static HRESULT RaiseRouteSolverError(HRESULT hr, const char* text, int32_t line) noexcept;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    // ---- Persistence (TQRouteSolver_persistence.cpp).
    struct FlagSetting;
    static constexpr size_t kFlagSettingCount = 5;
    static const FlagSetting kFlagSettings[kFlagSettingCount];

    // E_INVALIDARG with "Invalid argument." when OutputLines has no name to be saved under.
    [[nodiscard]] HRESULT CheckSavable() const noexcept;
    [[nodiscard]] HRESULT BuildRoutePropertySet(LONG documentVersion, IPropertySet** settings) const noexcept;
    [[nodiscard]] HRESULT ApplyRoutePropertySet(bool versionZero, IPropertySet* settings) noexcept;
    [[nodiscard]] HRESULT LoadStartTimeRows(int16_t version, IStream* stream) noexcept;
    [[nodiscard]] HRESULT DeserializeRouteElements(IXMLSerializeData* data) noexcept;
    [[nodiscard]] HRESULT SerializeRouteMembers(IJSONObjectWriter* writer) const noexcept;
    void DeserializeRouteMembers(IJSONObjectReader* reader) noexcept;
    // A document without a synchronisation usage takes the one its start time implies.
    void DeriveMissingDateTimeSynchronizeUsage() noexcept;

    // Clears the thread's error information and raises E_POINTER with "Invalid pointer." against iid.
    static HRESULT RaiseNullPointer(const IID& iid) noexcept;
    static HRESULT RaiseInvalidArgument(const IID& iid) noexcept;

    // A getter's answer: E_POINTER for a null out-pointer, else the value.
    template <typename T>
    static HRESULT Answer(T* out, T value, const IID& iid) noexcept {
        if (!out) {
            return RaiseNullPointer(iid);
        }
        *out = value;
        return S_OK;
    }

    // A setter's store with the settings-changed flag.
    template <typename T>
    HRESULT Store(T* member, T value) noexcept {
        *member = value;
        MarkSettingsChanged();
        return S_OK;
    }

    Stopwatch bestSequenceStopwatch_;
    VARIANT_BOOL findBestSequence_ = VARIANT_FALSE;
    VARIANT_BOOL preserveFirstStop_ = VARIANT_TRUE;
    VARIANT_BOOL preserveLastStop_ = VARIANT_TRUE;
    VARIANT_BOOL createTraversalResult_ = VARIANT_TRUE;
    VARIANT_BOOL useTimeWindows_ = VARIANT_FALSE;
    ULONG outputLines_ = OutputLine::kTrueShapeWithMeasure;
    // Set by each solve from OutputLines (false for straight and true-shape lines).
    VARIANT_BOOL outputMeasures_ = VARIANT_TRUE;
    // Also TimeOfDayUsage (VARIANT_TRUE: 1).
    VARIANT_BOOL useStartTime_ = VARIANT_FALSE;
    // Also TimeOfDay.
    double startTime_ = kDefaultStartTime;
    VARIANT_BOOL timeOfDayIsUTC_ = VARIANT_FALSE;
    VARIANT_BOOL inputDateTimeFieldsAreUTC_ = VARIANT_FALSE;
    ULONG dateTimeSynchronizeUsage_ = 0;
    // The start times of single routes, by name, in parallel.
    HxCore::StringArray routeStartTimeNames_;
    HeapArray<double> routeStartTimes_;
    // Set by each solve: 0 when OutputLines is None, and 0 when it is Straight.
    uint8_t outputGeometry_ = 1;
    uint8_t trueShape_ = 1;
    LONG impedanceUnits_ = 0;
    VARIANT_BOOL allowRouteIndex_ = VARIANT_TRUE;
    // CheckRouteIndexEligibility has run since the last solve.
    uint8_t routeIndexCheckDone_ = 0;
    uint8_t routeIndexInUse_ = 0;
};

}  // namespace meridane
