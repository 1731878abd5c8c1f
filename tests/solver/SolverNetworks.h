#pragma once

// The networks and the fixture the suites of the solver's network-attribute, context-building and
// rebinding steps share: a small network with cost attributes in minutes and miles, restrictions with
// every kind of usage factor, a time-dependent restriction and a three-level hierarchy, published as a
// network dataset of the in-memory host; a test solver bound to a message list; and the library classes
// those steps create by class identifier registered in the class registry.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/model/NetworkBuilder.h"
#include "platform/com/classregistry.h"
#include "platform/com/testing.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"

#include "com/ClassFactory.h"
#include "com/clsids.h"
#include "solver/TQAttributeParameterValue.h"
#include "solver/TQAttributeParameterValueArray.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/attribute_lookup.h"
#include "tests/solver/TestSolver.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/MessageRecords.h"

namespace meridane::testing {

// The configuration file of the test solver: Stops' Name defaults to "Stop" and is matched to "NAME";
// CurbApproach defaults to the right side of the vehicle.
inline constexpr const char* kTestSolverConfiguration = R"(<?xml version="1.0"?>
<TQConfiguration>
  <TQSolver name="Test Solver">
    <TQClassDefinition name="Stops">
      <field name="Name"><default_value>Stop</default_value><match_candidates>NAME</match_candidates></field>
      <field name="CurbApproach"><default_value>Right side of vehicle</default_value></field>
    </TQClassDefinition>
  </TQSolver>
</TQConfiguration>
)";

// An installation folder of its own for the process (MERIDANE_HOME) while it lives, holding the
// configuration file given (none for null); the previous setting comes back at the end.
class ScopedInstallFolder {
public:
    explicit ScopedInstallFolder(const char* configuration) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                (std::string("meridane-context-") + (info ? info->name() : "suite") + "-" +
                 std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        const std::filesystem::path folder = path_ / "Resources" / "Meridane";
        std::filesystem::create_directories(folder);
        if (configuration != nullptr) {
            std::ofstream(folder / "TQSolverConfiguration.xml", std::ios::binary) << configuration;
        }
        if (const char* previous = std::getenv("MERIDANE_HOME")) {
            previous_ = previous;
        }
        ::setenv("MERIDANE_HOME", path_.c_str(), 1);
    }

    ~ScopedInstallFolder() {
        if (previous_) {
            ::setenv("MERIDANE_HOME", previous_->c_str(), 1);
        } else {
            ::unsetenv("MERIDANE_HOME");
        }
        std::filesystem::remove_all(path_);
    }

    ScopedInstallFolder(const ScopedInstallFolder&) = delete;
    ScopedInstallFolder& operator=(const ScopedInstallFolder&) = delete;

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

// What the standard network holds besides its two edges.
struct NetworkOptions {
    bool minutesByDefault = true;
    bool hierarchyByDefault = true;
    // Junctions with elevations make a three-dimensional network.
    bool threeDimensional = false;
    // The network's travel modes, as JSON objects.
    std::vector<std::string> travelModes = {};
};

// The network b holds, built and published as the dataset name with a context bound to it.
inline std::unique_ptr<host::testing::ContextFixture> BuildAndPublish(host::NetworkBuilder& b,
                                                                      std::u16string_view name) {
    const host::NetworkResult result = b.Build();
    EXPECT_TRUE(result.ok()) << result.error.message;
    std::unique_ptr<host::testing::ContextFixture> fixture;
    if (result.ok()) {
        EXPECT_EQ(host::testing::ContextFixture::Create(result.network, u"Context", name, &fixture), S_OK);
    }
    return fixture;
}

// The attributes declared on b over two junctions and one edge, published.
inline std::unique_ptr<host::testing::ContextFixture> PublishNetwork(host::NetworkBuilder& b,
                                                                     std::u16string_view name = u"Roads") {
    const int32_t from = b.AddJunction(0.0, 0.0);
    const int32_t to = b.AddJunction(1000.0, 0.0);
    b.AddEdge(from, to);
    return BuildAndPublish(b, name);
}

// Cost attributes Minutes (21) and Miles (5); restrictions Oneway (prohibits, used by default), Avoid
// (scales by 2), Zero (factor 0), Neutral (factor 1) and TimedBan (prohibits, with a time profile on
// edges); the hierarchy RoadClass of three levels with the maxima 2 and 5; two edges over a square
// extent of 1000 m.
inline std::unique_ptr<host::testing::ContextFixture> PublishRoads(const NetworkOptions& options = {},
                                                                   std::u16string_view name = u"Roads") {
    host::NetworkBuilder b("Roads");
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddCostAttribute("Minutes", host::Units::Minutes, options.minutesByDefault);
    b.AddCostAttribute("Miles", host::Units::Miles, false);
    b.AddRestriction("Oneway", -1.0, true);
    b.AddRestriction("Avoid", 2.0, false);
    b.AddRestriction("Zero", 0.0, false);
    b.AddRestriction("Neutral", 1.0, false);
    const int32_t timed = b.AddRestriction("TimedBan", -1.0, false);
    host::TimeProfile profile;
    profile.elementType = host::ElementType::Edge;
    profile.elements = {1};
    profile.sliceMinutes = 60;
    profile.factors.assign(24, 1.0);
    b.AddProfile(timed, profile);
    host::NetworkAttribute hierarchy;
    hierarchy.name = "RoadClass";
    hierarchy.usage = host::AttributeUsage::Hierarchy;
    hierarchy.useByDefault = options.hierarchyByDefault;
    hierarchy.hierarchyLevelCount = 3;
    hierarchy.hierarchyMaxValues = {2, 5};
    b.AddAttribute(hierarchy);
    for (const std::string& mode : options.travelModes) {
        b.AddTravelMode(mode);
    }
    const double z = options.threeDimensional ? 10.0 : platform::geom::kNaN;
    const int32_t a = b.AddJunction(0.0, 0.0, z);
    const int32_t c = b.AddJunction(1000.0, 0.0, z);
    const int32_t d = b.AddJunction(1000.0, 1000.0, z);
    b.AddEdge(a, c);
    b.AddEdge(c, d);
    return BuildAndPublish(b, name);
}

inline ComPtr<IDataElement> DataElementOf(INetworkDataset* dataset) {
    ComPtr<IDataElement> element;
    EXPECT_EQ(GetDataElement(dataset, element.GetAddressOf()), S_OK);
    return element;
}

// A new string array holding the names.
inline ComPtr<IStringArray> Names(std::initializer_list<std::u16string_view> names) {
    ComPtr<IStringArray> array;
    EXPECT_EQ(host::testing::CreateObject(CLSID_StringArray, &array), S_OK);
    for (const std::u16string_view name : names) {
        EXPECT_EQ(array->Add(HxCore::BString(name)), S_OK);
    }
    return array;
}

// The names of the fields, in order.
inline std::vector<std::u16string> FieldNames(IFields* fields) {
    std::vector<std::u16string> names;
    LONG count = 0;
    EXPECT_EQ(fields->get_FieldCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        HxCore::BString name;
        EXPECT_EQ(fields->get_Field(i, field.GetAddressOf()), S_OK);
        EXPECT_EQ(field->get_Name(&name), S_OK);
        names.emplace_back(name.View());
    }
    return names;
}

// The names of a string array (none for a null one).
inline std::vector<std::u16string> NamesOf(IStringArray* array) {
    std::vector<std::u16string> names;
    LONG count = 0;
    if (array == nullptr || FAILED(array->get_Count(&count))) {
        return names;
    }
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        EXPECT_EQ(array->get_Element(i, &name), S_OK);
        names.emplace_back(name.View());
    }
    return names;
}

template <typename T>
HRESULT CreateLibraryObject(IUnknown* outer, REFIID iid, void** object) {
    static IClassFactory* const factory = ClassFactory<T>::Create();
    return factory->CreateInstance(outer, iid, object);
}

// A test solver with a message list, and the library classes its steps create registered.
class SolverNetworkTest : public ::testing::Test {
protected:
    SolverNetworkTest()
        : value_(CLSID_TQAttributeParameterValue, CreateLibraryObject<TQAttributeParameterValue>),
          array_(CLSID_TQAttributeParameterValueArray, CreateLibraryObject<TQAttributeParameterValueArray>),
          configuration_(CLSID_TQSolverConfiguration, CreateLibraryObject<TQSolverConfiguration>) {}

    void SetUp() override {
        ASSERT_EQ(host::RegisterClasses(), S_OK);
        ASSERT_EQ(value_.Result(), S_OK);
        ASSERT_EQ(array_.Result(), S_OK);
        ASSERT_EQ(configuration_.Result(), S_OK);
        solverObject_ = TestSolver::New<ITQSolver>();
        ASSERT_TRUE(solverObject_);
        solver_ = TestSolver::From(solverObject_.Get());
        messages_ = host::testing::NewMessageList();
        solver_->messages_ = messages_;
    }

    std::vector<host::testing::MessageRecord> Messages() const {
        return host::testing::ReadMessages(messages_.Get());
    }

    // The id of the network attribute of that name.
    static LONG AttributeId(const host::testing::ContextFixture& fixture, std::u16string_view name) {
        ComPtr<INetworkAttribute> attribute;
        EXPECT_EQ(fixture.Attribute(name, attribute.GetAddressOf()), S_OK);
        LONG id = -1;
        if (attribute) {
            EXPECT_EQ(attribute->get_ID(&id), S_OK);
        }
        return id;
    }

    ComPtr<ITQSolver> solverObject_;
    TestSolver* solver_ = nullptr;
    ComPtr<IGPMessages> messages_;

private:
    platform::com::testing::ScopedClassRegistration value_;
    platform::com::testing::ScopedClassRegistration array_;
    platform::com::testing::ScopedClassRegistration configuration_;
};

}  // namespace meridane::testing
