#pragma once

// TestSolver: the smallest solver over the TQSolver base, as the product solvers derive from it. Its own
// setting TestValue (i32, default 7) travels in the stream's property set, in XML and in JSON, so the
// derived parts of the persistence contract are exercised. Stream versions 0 .. kStreamVersion map to the
// base levels 0 .. 4. Its context slots are the solver frame's, over the test solver's class definitions.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "solver/SchemaTables.h"
#include "solver/TQSolver.h"
#include "solver/TQSolverClass.h"

namespace meridane::testing {

inline constexpr CLSID CLSID_TestSolver = platform::com::MakeGuid("{B3EDC20B-0D2C-4726-939E-2118A83911B9}");

class TestSolver final : public TQSolverClass<TestSolver> {
public:
    static constexpr uint16_t kStreamVersion = 4;
    static constexpr int32_t kDefaultTestValue = 7;
    static constexpr const OLECHAR* kClassName = u"TestSolver";
    static constexpr const CLSID& kClsid = CLSID_TestSolver;
    // The default of the name get_Name answers; it has no display-name message and no output class.
    static constexpr const OLECHAR* kName = u"Test Solver";
    // The lowest schema version the test solver's classes can be built at.
    static constexpr int32_t kMinimumSchemaVersion = 1;

    // The classes: Stops (input points with an "Attr_" template), Routes (output polylines with measures,
    // the "Total_" template and the "Cumul_" template of network attributes only) and the three barrier
    // classes.
    static const SchemaDescriptor& Schema() noexcept;

    // A new solver (outer null) answering iid.
    static HRESULT Create(REFIID iid, void** object) noexcept;

    template <typename I>
    static ComPtr<I> New() {
        ComPtr<I> solver;
        (void)Create(I::kIid, reinterpret_cast<void**>(solver.GetAddressOf()));
        return solver;
    }

    // Primary slots
    HRESULT SolveBody(ISolveContext* context,
                      IGPMessages* messages,
                      ITrackCancel* cancelTracker,
                      VARIANT_BOOL* isPartialSolution) noexcept override;
    void ResetSettings() noexcept override;

    bool UsesTimeOfDay() const noexcept override { return usesTimeOfDay_; }

    // ITQSolver: the name SetName gives.
    HRESULT get_Name(BSTR* name) noexcept override;

    // IDocumentVersionSupport: every document version.
    HRESULT IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept override;
    HRESULT ConvertToSupportedObject(LONG version, IUnknown** object) noexcept override;

    // IPersistStream: the version, then the base part at the level of the version.
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // IXMLSerialize: the base part, then "TestValue".
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;

    // IJSONObjectSerialize: "type", the base part, then "testValue".
    HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept override;
    HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept override;

    // Test hooks.
    // The Solve body a test gives; without one the body does nothing and answers S_OK. It must not throw.
    using Body = std::function<HRESULT(ISolveContext*, IGPMessages*, ITrackCancel*, VARIANT_BOOL*)>;

    void SetBody(Body body) noexcept { body_ = std::move(body); }

    void SetSupportsHierarchy(bool supports) noexcept {
        supportsHierarchy_ = supports ? VARIANT_TRUE : VARIANT_FALSE;
    }

    void SetUsesTimeOfDay(bool uses) noexcept { usesTimeOfDay_ = uses; }

    // The name get_Name answers (a text that outlives the solver).
    void SetName(const OLECHAR* name) noexcept { name_ = name; }

    void SetSupportsScaledRestrictions(bool supports) noexcept {
        supportsScaledRestrictions_ = supports ? VARIANT_TRUE : VARIANT_FALSE;
    }

    // The version Save writes (0 .. kStreamVersion).
    void SetSaveVersion(uint16_t version) noexcept { saveVersion_ = version; }

    int32_t TestValue() const noexcept { return testValue_; }

    void SetTestValue(int32_t value) noexcept { testValue_ = value; }

    std::u16string AppliedTravelModeText() const { return std::u16string(appliedTravelModeJSON_.View()); }

    HRESULT SetAppliedTravelModeText(std::u16string_view text) noexcept {
        return appliedTravelModeJSON_.Assign(text);
    }

    // The base's state, for the tests' checks.
    using TQSolver::accumulateAttributeNames_;
    using TQSolver::accumulateAttributes_;
    using TQSolver::ApplyNetworkTravelModeDefaults;
    using TQSolver::attributeParameterValues_;
    using TQSolver::barrierEdges_;
    using TQSolver::caller_;
    using TQSolver::classStore_;
    using TQSolver::forwardStar_;
    using TQSolver::hierarchyAttributeName_;
    using TQSolver::hierarchyLevelCount_;
    using TQSolver::hierarchyMaxValues_;
    using TQSolver::hierarchyNumTransitions_;
    using TQSolver::impedanceAttribute_;
    using TQSolver::impedanceAttributeId_;
    using TQSolver::impedanceAttributeName_;
    using TQSolver::messages_;
    using TQSolver::networkCostAttributeNames_;
    using TQSolver::networkDataset_;
    using TQSolver::networkQuery_;
    using TQSolver::pointBarrierClass_;
    using TQSolver::polygonBarrierClass_;
    using TQSolver::polylineBarrierClass_;
    using TQSolver::prohibitedRestrictionIds_;
    using TQSolver::ReconcileTravelModeParameterValues;
    using TQSolver::referenceDate_;
    using TQSolver::resetHierarchyRangesOnBind_;
    using TQSolver::restrictionAttributeNames_;
    using TQSolver::scaledRestrictionFactors_;
    using TQSolver::scaledRestrictionIds_;
    using TQSolver::statisticsCount_;
    using TQSolver::statisticsFile_;
    using TQSolver::timers_;
    using TQSolver::useHierarchy_;

private:
    explicit TestSolver(IUnknown* outer) : TQSolverClass(outer) {}

    ~TestSolver() override = default;

    bool usesTimeOfDay_ = false;
    const OLECHAR* name_ = kName;
    uint16_t saveVersion_ = kStreamVersion;
    int32_t testValue_ = kDefaultTestValue;
    Body body_;
};

}  // namespace meridane::testing
