// The base part of a solver's persistence through the test solver: the stream rows at every level and
// document version, their byte layout, streams and documents that must be refused, XML and JSON round trips,
// and reads under allocation failure.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/json/json.h"
#include "platform/xml/serialize.h"

#include "com/error_helpers.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/solver/SolverSettings.h"
#include "tests/solver/TestSolver.h"
#include "tests/support/DocumentText.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// Checks each save or read by comparing whole snapshots of a solver's settings, so a field that is
// lost or altered on the way shows up as an unequal snapshot. Expectations are mostly built from
// two snapshots, that of a customised solver and that of an untouched one from Fresh, with fields
// taken from one or the other. Streams with contradicting rows come from HandRows and
// WriteHandRows, which also give the reference bytes for the saved layout. The last three tests
// repeat one read with failing allocations and share their target and result between the
// preparing, reading and checking steps.
constexpr HRESULT kHierarchySettingsError = static_cast<HRESULT>(0x80045037);
using Bytes = std::vector<uint8_t>;

// The solver saved into an object stream of the document version.
Bytes SavedAt(ITQSolver* solver, LONG documentVersion, BOOL clearDirty = FALSE) {
    // The lambda returns void, as ASSERT_EQ requires, so a failed assertion leaves only the
    // lambda. SavedAt still returns a buffer then, and the caller goes on with whatever had been
    // written.
    return StreamBytes([&](IStream* raw) {
        ComPtr<IObjectStream> stream;
        ASSERT_EQ(platform::stream::CreateObjectStream(raw, documentVersion, stream.GetAddressOf()), S_OK);
        ASSERT_EQ(QueryAs<IPersistStream>(solver)->Save(stream.Get(), clearDirty), S_OK);
    });
}

// Built anew at each call, so no test can disturb the defaults that another one compares with.
SolverSettings Fresh() {
    return ReadSettings(TestSolver::New<ITQSolver>().Get());
}

using testsupport::JsonOf;
using testsupport::ReadJson;
using testsupport::XmlOf;

// The base part written by hand, row by row, at level 0, for a solver whose names and lists are empty.
struct HandRows {
    int32_t levelCount = 0;
    // The counts are stored apart from the pairs and written exactly as given, so the rows may
    // contradict each other, such as a list count of 2 followed by three pairs. Deriving a count
    // from the size of its list would make the refusal cases impossible to write.
    int32_t maxListCount = 0;
    std::vector<std::pair<int32_t, int32_t>> maxPairs;
    int32_t transitionListCount = 0;
    std::vector<std::pair<int32_t, int32_t>> transitionPairs;
    // A new solver holds policy 1, which is what lets a plain HandRows{} match the bytes of a
    // solver without hierarchy levels.
    int32_t policy = 1;
    // Save puts a 16-bit version in front of the rows, while SaveSolverSettings called directly
    // does not. Layout comparisons leave this off. Rows meant for Load need it on, or the first
    // bytes of the impedance row would be read as the version.
    bool withVersion = false;
};

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// Without the last two arguments the transition list is written as a count of 0 and no pairs,
// whatever the level count says.
HandRows Hierarchy(
    int32_t levels, int32_t maxCount, Pairs maxPairs, int32_t transitionCount = 0, Pairs transitions = {}) {
    HandRows rows;
    rows.levelCount = levels;
    rows.maxListCount = maxCount;
    rows.maxPairs = std::move(maxPairs);
    rows.transitionListCount = transitionCount;
    rows.transitionPairs = std::move(transitions);
    return rows;
}

// All other rows keep their valid defaults, so the policy is the one value a reader can object to.
HandRows Policy(int32_t policy) {
    HandRows rows;
    rows.policy = policy;
    return rows;
}

// The order of the writes is the layout under test, so a row that moves here no longer matches
// what the solver saves. A failed assertion returns early and leaves the stream short.
void WriteHandRows(IStream* stream, const HandRows& rows) {
    const auto emptyNames = [&] {
        ComPtr<IStringArray> names = MakeNames({});
        ASSERT_EQ(QueryAs<IPersistStream>(names.Get())->Save(stream, FALSE), S_OK);
    };
    // Version 0 announces a level 0 stream, which is why nothing has to follow row 15.
    if (rows.withVersion) {
        ASSERT_EQ(HxStreamWrite(stream, uint16_t{0}), S_OK);
    }
    ASSERT_EQ(WriteString(stream, BSTR(nullptr)), S_OK);            // 1 impedance, never set
    // The value -1 is VARIANT_TRUE, here and in row 15. It must be written as int16_t because a
    // VARIANT_BOOL is two bytes wide; a plain int would shift all later rows.
    ASSERT_EQ(HxStreamWrite(stream, int16_t{-1}), S_OK);            // 2 accumulate names present
    emptyNames();                                                   // 3
    emptyNames();                                                   // 4 attribute names
    ASSERT_EQ(ExtraSafeWriteObject(nullptr, stream, FALSE), S_OK);  // 5 restrictions
    ASSERT_EQ(HxStreamWrite(stream, int16_t{0}), S_OK);             // 6 UseHierarchy
    ASSERT_EQ(HxStreamWrite(stream, rows.policy), S_OK);            // 7
    ASSERT_EQ(WriteString(stream, BSTR(nullptr)), S_OK);            // 8 hierarchy name, never set
    ASSERT_EQ(HxStreamWrite(stream, rows.levelCount), S_OK);        // 9
    ASSERT_EQ(HxStreamWrite(stream, rows.maxListCount), S_OK);      // 10
    for (const auto& [level, value] : rows.maxPairs) {              // 11
        ASSERT_EQ(HxStreamWrite(stream, level), S_OK);
        ASSERT_EQ(HxStreamWrite(stream, value), S_OK);
    }
    ASSERT_EQ(HxStreamWrite(stream, rows.transitionListCount), S_OK);  // 12
    for (const auto& [level, value] : rows.transitionPairs) {          // 13
        ASSERT_EQ(HxStreamWrite(stream, level), S_OK);
        ASSERT_EQ(HxStreamWrite(stream, value), S_OK);
    }
    ASSERT_EQ(SaveObject(nullptr, stream, FALSE), S_OK);  // 14 derived settings
    ASSERT_EQ(HxStreamWrite(stream, int16_t{-1}), S_OK);  // 15 IgnoreInvalidLocations
}

// After a read under an injected allocation failure: a failed allocation of the solver's own reads is never
// reported as success. The parameter values read themselves and take what they can, so of them only their
// number is certain.
void ExpectReadWhole(bool triggered, HRESULT hr, ITQSolver* target, const SolverSettings& expected) {
    // Without an injected failure the read must succeed completely. With one, a failing result is
    // accepted without looking at the target, but a success result still has to be backed by the
    // full settings.
    if (!triggered) {
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(ReadSettings(target), expected);
    } else if (SUCCEEDED(hr)) {
        SolverSettings read = ReadSettings(target);
        EXPECT_EQ(read.parameterValues.size(), expected.parameterValues.size());
        // Once their number has been checked, the expected parameter values are copied over those
        // read. This takes them out of the comparison below, so every other field must still match
        // exactly.
        read.parameterValues = expected.parameterValues;
        EXPECT_EQ(read, expected);
    }
}

class TQSolverPersistenceTest : public AttributeParameterTest {
protected:
    void SetUp() override {
        AttributeParameterTest::SetUp();
        source_ = TestSolver::New<ITQSolver>();
        target_ = TestSolver::New<ITQSolver>();
        ASSERT_TRUE(source_ && target_);
    }

    // gtest builds a new fixture object for each test, so neither solver carries settings or a
    // dirty flag from one test into the next.
    ComPtr<ITQSolver> source_;
    ComPtr<ITQSolver> target_;
};

TEST_F(TQSolverPersistenceTest, StreamsOfEveryLevelAndDocumentVersionLoadBack) {
    for (const uint16_t version : {0, 1, 2, 3, 4}) {
        for (const LONG documentVersion : {3, 11}) {
            SCOPED_TRACE(::testing::Message()
                         << "level " << version << ", document version " << documentVersion);
            const ComPtr<ITQSolver> source = TestSolver::New<ITQSolver>();
            const ComPtr<ITQSolver> target = TestSolver::New<ITQSolver>();
            Customise(source.Get());
            // Policy 3 is chosen because document version 3 cannot carry it: there it loads back
            // as 1, while at version 11 it stays 3. It is set after Customise so that this value
            // is the one saved.
            ASSERT_EQ(QueryAs<ITQSolverDefinition>(source.Get())->put_RestrictUTurns(3), S_OK);
            TestSolver::From(source.Get())->SetSaveVersion(version);
            const Bytes bytes = SavedAt(source.Get(), documentVersion);
            ASSERT_EQ(LoadBytes(target.Get(), bytes), S_OK);

            // Each level adds its rows; the rest keep the target's values.
            SolverSettings expected = ReadSettings(source.Get());
            const SolverSettings fresh = Fresh();
            if (documentVersion <= 3) {
                expected.restrictUTurns = 1;
            }
            // The checks on the level add up. At level 2 the reset flag and the parameter values
            // come from the source, while the precision, travel mode and build hash stay fresh; at
            // level 4 no field is put back. The policy above depends on the document version
            // alone.
            if (version < 1) {
                expected.resetHierarchyRangesOnBind = fresh.resetHierarchyRangesOnBind;
            }
            if (version < 2) {
                expected.parameterValues = fresh.parameterValues;
            }
            if (version < 3) {
                expected.precisionType = fresh.precisionType;
                expected.precision = fresh.precision;
                expected.precisionUnits = fresh.precisionUnits;
            }
            if (version < 4) {
                expected.appliedTravelMode = fresh.appliedTravelMode;
                expected.buildHash = fresh.buildHash;
            }
            EXPECT_EQ(ReadSettings(target.Get()), expected);
            EXPECT_EQ(QueryAs<IPersistStream>(target.Get())->IsDirty(), S_FALSE);
            // What was loaded saves to the same bytes.
            TestSolver::From(target.Get())->SetSaveVersion(version);
            // At document version 3 the target now holds policy 1 where the source had 3, so the
            // two solvers differ and their bytes are not compared.
            if (documentVersion > 3) {
                EXPECT_EQ(SavedAt(target.Get(), documentVersion), bytes);
            }
        }
    }
}

TEST_F(TQSolverPersistenceTest, LoadKeepsWhatItsLevelDoesNotCarryAndSaveClearsTheFlagOnRequest) {
    // The roles are the reverse of the test above: the target holds the custom values and the
    // untouched source writes the stream. A field that the load wrongly resets would go unnoticed
    // on a fresh target.
    Customise(target_.Get());
    const SolverSettings before = ReadSettings(target_.Get());
    TestSolver::From(source_.Get())->SetSaveVersion(0);
    ASSERT_EQ(LoadBytes(target_.Get(), SavedAt(source_.Get(), 11)), S_OK);
    // The level 0 rows bring the source's defaults, so the expectation starts from a fresh
    // snapshot. The fields restored below belong to levels 1 to 4 and must survive the load.
    SolverSettings expected = Fresh();
    expected.resetHierarchyRangesOnBind = before.resetHierarchyRangesOnBind;
    expected.parameterValues = before.parameterValues;
    expected.precisionType = before.precisionType;
    expected.precision = before.precision;
    expected.precisionUnits = before.precisionUnits;
    expected.appliedTravelMode = before.appliedTravelMode;
    expected.buildHash = before.buildHash;
    EXPECT_EQ(ReadSettings(target_.Get()), expected);

    // The setter makes the source dirty, which both checks below depend on. The save that keeps
    // the flag has to come first, since after the clearing one there would be no flag left to
    // keep. The saved bytes do not matter here.
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(source_.Get())->put_UseHierarchy(VARIANT_TRUE), S_OK);
    SavedAt(source_.Get(), 11, FALSE);
    EXPECT_EQ(QueryAs<IPersistStream>(source_.Get())->IsDirty(), S_OK);
    SavedAt(source_.Get(), 11, TRUE);
    EXPECT_EQ(QueryAs<IPersistStream>(source_.Get())->IsDirty(), S_FALSE);
}

TEST_F(TQSolverPersistenceTest, HierarchyRowsCloseEachListWithTheTopLevel) {
    struct Case {
        const char* name;
        LONG levels;
        std::vector<LONG> maxValues;
        HandRows rows;
    };

    // Three levels have only two values to set, 5 and 10; the save itself adds the closing pair
    // {3, 0x7FFFFFFF}. The transitions are never set, so their rows hold the defaults 9 and 6,
    // closed by {3, 1}.
    const Case cases[] = {
        {"three levels",
         3,
         {5, 10},
         Hierarchy(3, 3, {{1, 5}, {2, 10}, {3, 0x7FFFFFFF}}, 3, {{1, 9}, {2, 6}, {3, 1}})},
        {"no levels", 0, {}, HandRows{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
        const ComPtr<ITQSolverDefinition> definition = QueryAs<ITQSolverDefinition>(solver.Get());
        ASSERT_EQ(definition->put_HierarchyLevelCount(c.levels), S_OK);
        for (size_t i = 0; i < c.maxValues.size(); ++i) {
            // Levels count from 1 and the vector from 0, so index 1 sets level 2 to 10.
            ASSERT_EQ(definition->put_HierarchyMaxValue(static_cast<LONG>(i + 1), c.maxValues[i]), S_OK);
        }
        const Bytes saved = StreamBytes([&](IStream* stream) {
            ASSERT_EQ(TestSolver::From(solver.Get())->SaveSolverSettings(0, stream, FALSE, nullptr), S_OK);
        });
        EXPECT_EQ(saved, StreamBytes([&](IStream* stream) { WriteHandRows(stream, c.rows); }));
    }
}

TEST_F(TQSolverPersistenceTest, HostileStreamsAreRefused) {
    struct Case {
        const char* name;
        HandRows rows;
        HRESULT hr;
    };

    // The first two cases have sensible counts but lists that do not fit them: 2 entries for 3
    // levels, then a second pair that names level 3 where level 2 is due. The huge count is
    // followed by a single pair, so a reader that sized its list from the count would ask for room
    // for over two billion entries.
    const Case cases[] = {
        {"list count other than the level count",
         Hierarchy(3, 2, {{1, 5}, {2, 10}, {3, 0x7FFFFFFF}}, 3, {{1, 9}, {2, 6}, {3, 1}}),
         kHierarchySettingsError},
        {"pair of the wrong level", Hierarchy(2, 2, {{1, 5}, {3, 10}}, 2, {{1, 9}, {2, 1}}),
         kHierarchySettingsError},
        {"negative level count", Hierarchy(-1, -1, {}, -1), E_FAIL},
        {"level count beyond the stream", Hierarchy(0x7FFFFFFF, 0x7FFFFFFF, {{1, 5}}), E_FAIL},
        {"U-turn policy outside its table", Policy(7), E_FAIL},
        {"negative U-turn policy", Policy(-1), E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandRows rows = c.rows;
        rows.withVersion = true;
        const ComPtr<ITQSolver> target = TestSolver::New<ITQSolver>();
        // Clears what an earlier case left behind, so the description taken below can only come
        // from this load.
        ClearSolverError();
        EXPECT_EQ(LoadBytes(target.Get(), StreamBytes([&](IStream* stream) { WriteHandRows(stream, rows); })),
                  c.hr);
        if (c.hr == kHierarchySettingsError) {
            EXPECT_EQ(TakeThreadError().description, u"General error in hierarchy settings.");
        }
        // Neither a refused policy nor a refused count is kept.
        const SolverSettings after = ReadSettings(target.Get());
        // This is the default policy, so neither 7 nor -1 was stored.
        EXPECT_EQ(after.restrictUTurns, 1);
        // A count may stay when a later row is refused, so 2 or 3 from the table is acceptable
        // here. The refused -1 and 0x7FFFFFFF both fall outside this range.
        EXPECT_GE(after.levelCount, 0);
        EXPECT_LE(after.levelCount, 3);
    }

    // Every cut of a full stream fails cleanly; rows read before the cut keep their new values (kept as
    // documents of partial reads have always behaved).
    Customise(source_.Get());
    const Bytes full = SavedAt(source_.Get(), 11);
    // The full length is left out, because the uncut stream is valid and would load.
    for (size_t length = 0; length < full.size(); ++length) {
        const ComPtr<ITQSolver> target = TestSolver::New<ITQSolver>();
        // The target is changed before the load and must still report itself dirty after the load
        // has failed, as only a completed load may leave it unchanged in the eyes of its owner.
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(target.Get())->put_IgnoreInvalidLocations(VARIANT_TRUE), S_OK);
        const HRESULT hr =
            LoadBytes(target.Get(), Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(length)));
        ASSERT_TRUE(FAILED(hr)) << length;
        EXPECT_EQ(QueryAs<IPersistStream>(target.Get())->IsDirty(), S_OK);
        // The version and the impedance name take 2 + 4 + 14 bytes.
        if (length >= 20) {
            EXPECT_EQ(ReadSettings(target.Get()).impedance, u"Minutes");
        }
    }
}

TEST_F(TQSolverPersistenceTest, ALevelCountWithoutItsListsStillSavesALoadableStream) {
    // A document may carry the count alone; every level then answers its default.
    ASSERT_EQ(ReadJson(source_.Get(), R"({"type": "TestSolver", "hierarchyLevelCount": 3})"), S_OK);
    EXPECT_EQ(TestSolver::From(source_.Get())->hierarchyMaxValues_.count(), 0);
    const SolverSettings read = ReadSettings(source_.Get());
    EXPECT_EQ(read.levelCount, 3);
    // Three levels give two readable values, because the top level is not among those a caller can
    // set. The default is -1 for a maximum value, and 9 and 6 for the transitions of levels 1 and
    // 2.
    EXPECT_EQ(read.maxValues, (std::vector<LONG>{-1, -1}));
    EXPECT_EQ(read.numTransitions, (std::vector<LONG>{9, 6}));

    // The save has to fill in the missing entries, since a stream whose list counts differ from
    // its level count is refused on load.
    ASSERT_EQ(LoadBytes(target_.Get(), SavedAt(source_.Get(), 11)), S_OK);
    EXPECT_EQ(ReadSettings(target_.Get()), read);

    const ComPtr<ITQSolver> copy = TestSolver::New<ITQSolver>();
    // Copying is the second path that must cope with a count whose lists are empty.
    ASSERT_EQ(QueryAs<ITQSolverImpl>(source_.Get())
                  ->CopyDefinitionTo(QueryAs<ITQSolverDefinition>(copy.Get()).Get()),
              S_OK);
    EXPECT_EQ(ReadSettings(copy.Get()).maxValues, read.maxValues);

    // Setting a level fills the ones before it with their defaults.
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(source_.Get())->put_HierarchyNumTransitions(2, 8), S_OK);
    EXPECT_EQ(ReadSettings(source_.Get()).numTransitions, (std::vector<LONG>{9, 8}));
}

TEST_F(TQSolverPersistenceTest, XmlRoundTripsEveryBaseSetting) {
    Customise(source_.Get());
    ASSERT_EQ(platform::xml::DeserializeFromText(XmlOf(source_.Get(), 11), target_.Get()), S_OK);
    EXPECT_EQ(ReadSettings(target_.Get()), ReadSettings(source_.Get()));
    // The precision went through its setter.
    EXPECT_EQ(QueryAs<IPersistStream>(target_.Get())->IsDirty(), S_OK);

    // A fresh solver's document carries no travel mode and no build hash, and reading it changes no flag.
    const std::string fresh = XmlOf(TestSolver::New<ITQSolver>().Get(), 11);
    EXPECT_EQ(fresh.find("AppliedTravelModeJSON"), std::string::npos);
    EXPECT_EQ(fresh.find("NetworkBuildHash"), std::string::npos);
    // The closing bracket is part of the search text so that the longer name
    // OutputGeometryPrecisionUnits cannot match. The end tag matches even if the start tag carries
    // attributes.
    EXPECT_EQ(fresh.find("OutputGeometryPrecision>"), std::string::npos);
    const ComPtr<ITQSolver> reader = TestSolver::New<ITQSolver>();
    ASSERT_EQ(platform::xml::DeserializeFromText(fresh, reader.Get()), S_OK);
    EXPECT_EQ(ReadSettings(reader.Get()), Fresh());
    EXPECT_EQ(QueryAs<IPersistStream>(reader.Get())->IsDirty(), S_FALSE);

    // Reading resets first: a customised solver reading the fresh document ends up fresh.
    ASSERT_EQ(platform::xml::DeserializeFromText(fresh, source_.Get()), S_OK);
    EXPECT_EQ(ReadSettings(source_.Get()), Fresh());
}

TEST_F(TQSolverPersistenceTest, XmlOfNamespacesBeforeVersionFiveHasNoBaseElements) {
    Customise(source_.Get());
    const std::string old = XmlOf(source_.Get(), 4);
    EXPECT_EQ(old.find("ImpedanceAttributeName"), std::string::npos) << old;
    // The test solver's own element is still written, which shows that the name is missing from a
    // real document and not from an empty one.
    EXPECT_NE(old.find("<TestValue>42</TestValue>"), std::string::npos) << old;
    EXPECT_NE(XmlOf(source_.Get(), 5).find("ImpedanceAttributeName"), std::string::npos);
}

TEST_F(TQSolverPersistenceTest, XmlReaderRefusesWhatItCannotStore) {
    // Wraps the elements in a complete version 11 document, so each case spells out only the part
    // the reader has to judge.
    const auto document = [](std::string_view elements) {
        return std::string(
                   R"(<?xml version="1.0"?><Solver xmlns="urn:zant:schemas:v11" type="TestSolver">)") +
               std::string(elements) + "</Solver>";
    };

    struct Case {
        const char* name;
        std::string elements;
        HRESULT hr;
    };

    // The level counts show two kinds of refusal: text that is no number gives
    // DISP_E_TYPEMISMATCH, while a number outside the accepted range gives E_FAIL.
    const Case cases[] = {
        // Kept: an unknown name leaves the default.
        {"unknown names",
         "<RestrictUTurns>zantBogus</RestrictUTurns><OutputGeometryPrecisionUnits>x"
         "</OutputGeometryPrecisionUnits>",
         S_OK},
        {"empty names", "<RestrictUTurns></RestrictUTurns>", S_OK},
        {"a precision that is no number", R"(<OutputGeometryPrecision vt="8">wide</OutputGeometryPrecision>)",
         static_cast<HRESULT>(0x8004502E)},
        {"a negative precision", R"(<OutputGeometryPrecision vt="5">-2</OutputGeometryPrecision>)",
         E_INVALIDARG},
        {"a negative level count", "<HierarchyLevelCount>-2</HierarchyLevelCount>", E_FAIL},
        {"a huge level count", "<HierarchyLevelCount>2000000000</HierarchyLevelCount>", E_FAIL},
        {"a level count that is no number", "<HierarchyLevelCount>many</HierarchyLevelCount>",
         DISP_E_TYPEMISMATCH},
        {"a list of another type",
         R"(<HierarchyMaxValues type="ArrayOfString"><String>a</String></HierarchyMaxValues>)", E_FAIL},
        {"a flag that is no flag", "<UseHierarchy>perhaps</UseHierarchy>", DISP_E_TYPEMISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
        // Starting from custom values makes the comparison with Fresh stronger: it holds only if
        // the reader has reset the solver and then ignored the unknown name.
        Customise(solver.Get());
        EXPECT_EQ(platform::xml::DeserializeFromText(document(c.elements), solver.Get()), c.hr);
        // For a refused document only the returned code is checked; the settings left behind are
        // not part of the expectation.
        if (c.hr == S_OK) {
            EXPECT_EQ(ReadSettings(solver.Get()), Fresh());
        }
    }
}

TEST_F(TQSolverPersistenceTest, JsonRoundTripsEveryBaseSetting) {
    Customise(source_.Get());
    ASSERT_EQ(ReadJson(target_.Get(), JsonOf(source_.Get())), S_OK);
    EXPECT_EQ(ReadSettings(target_.Get()), ReadSettings(source_.Get()));

    const std::string fresh = JsonOf(TestSolver::New<ITQSolver>().Get());
    // JSON and XML differ for a fresh solver. Here an unset travel mode is written as an empty
    // string and an empty list as [], while XML leaves the travel mode out. The build hash and the
    // precision are absent from both.
    EXPECT_NE(fresh.find(R"("appliedTravelModeJSON":"")"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("networkBuildHash"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find("outputGeometryPrecision\""), std::string::npos) << fresh;
    EXPECT_NE(fresh.find(R"("attributeParameterValues":[])"), std::string::npos) << fresh;
}

TEST_F(TQSolverPersistenceTest, JsonWithoutAListKeepsTheEmptiedOne) {
    Customise(target_.Get());
    // The type name is matched without regard to case, as the lower-case spelling is accepted. The
    // document has no other member, so every custom value must give way to its default.
    ASSERT_EQ(ReadJson(target_.Get(), R"({"type": "testsolver"})"), S_OK);
    EXPECT_EQ(ReadSettings(target_.Get()), Fresh());
    ComPtr<IStringArray> names;
    // Success here shows that the solver still has a list to hand out, although the document never
    // mentioned one.
    EXPECT_EQ(QueryAs<ITQSolverDefinition>(target_.Get())->get_AccumulateAttributeNames(names.GetAddressOf()),
              S_OK);
}

TEST_F(TQSolverPersistenceTest, JsonReaderReturnsTheFirstFailure) {
    struct Case {
        const char* name;
        std::string members;
        HRESULT hr;
    };

    // The two bad level counts fail at different points: 5000000000 is more than 32 bits can hold,
    // the largest unsigned value being 4294967295, and gives DISP_E_OVERFLOW. The value -1 fits,
    // so it is refused for its range with E_FAIL.
    const Case cases[] = {
        {"a flag of another kind", R"("useHierarchy": "yes")", DISP_E_TYPEMISMATCH},
        {"a list of another kind", R"("restrictionAttributeNames": 3)", DISP_E_TYPEMISMATCH},
        {"a negative level count", R"("hierarchyLevelCount": -1)", E_FAIL},
        {"a level count beyond 32 bits", R"("hierarchyLevelCount": 5000000000)", DISP_E_OVERFLOW},
        {"a negative precision", R"("outputGeometryPrecision": -3)", E_INVALIDARG},
        // Kept: unknown names leave the defaults, and parameter values that cannot be read are skipped.
        {"unknown names", R"("restrictUTurns": "zantBogus", "outputGeometryPrecisionUnits": "")", S_OK},
        {"unreadable parameter values", R"("attributeParameterValues": [1, "Minutes", null, [2]])", S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The solver is not customised here, so the comparison with Fresh shows only that nothing
        // unreadable was stored; the test above covers the reset.
        const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
        EXPECT_EQ(ReadJson(solver.Get(), R"({"type": "TestSolver", )" + c.members + "}"), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(ReadSettings(solver.Get()), Fresh());
        }
    }
    // A missing reader or writer is reported as E_INVALIDARG before any setting is touched.
    EXPECT_EQ(QueryAs<IJSONObjectSerialize>(source_.Get())->Deserialize(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(QueryAs<IJSONObjectSerialize>(source_.Get())->Serialize(nullptr, nullptr), E_INVALIDARG);
}

TEST_F(TQSolverPersistenceTest, StreamLoadUnderAllocationFailureFailsCleanly) {
    Customise(source_.Get());
    const Bytes saved = SavedAt(source_.Get(), 11);
    const SolverSettings expected = ReadSettings(source_.Get());
    // Declared outside the lambdas because all three work on them: the first prepares the target
    // and the stream, the second stores the result and the third examines both.
    ComPtr<ITQSolver> target;
    ComPtr<IStream> stream;
    HRESULT hr = S_OK;
    const uint64_t failures = testsupport::SweepAllocations(
        [&] {
            // A new target for each run keeps settings from a partly failed load out of the next
            // comparison.
            target = TestSolver::New<ITQSolver>();
            ASSERT_EQ(platform::stream::CreateReadOnlyStream(saved, stream.ReleaseAndGetAddressOf()), S_OK);
        },
        [&] { hr = QueryAs<IPersistStream>(target.Get())->Load(stream.Get()); },
        [&](bool triggered) {
            // This is stricter than ExpectReadWhole: a stream load that reports success must have
            // every setting right, the parameter values included, even if an allocation failed on
            // the way.
            if (!triggered || SUCCEEDED(hr)) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(ReadSettings(target.Get()), expected);
            } else {
                EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == E_FAIL) << std::hex << hr;
                // The solver stays usable.
                EXPECT_EQ(QueryAs<ITQSolverDefinition>(target.Get())->put_HierarchyLevelCount(2), S_OK);
            }
        });
    // Guards against an empty pass: if no allocation had failed, the checks above would have
    // tested only the ordinary load.
    EXPECT_GT(failures, 0u);
}

TEST_F(TQSolverPersistenceTest, JsonReadUnderAllocationFailureReportsTheFailure) {
    Customise(source_.Get());
    const std::string text = JsonOf(source_.Get());
    const SolverSettings expected = ReadSettings(source_.Get());
    ComPtr<ITQSolver> target;
    ComPtr<IJSONObjectReader> reader;
    HRESULT hr = S_OK;
    const uint64_t failures = testsupport::SweepAllocations(
        [&] {
            target = TestSolver::New<ITQSolver>();
            // The text is parsed in the preparing step, so the step under test covers the solver's
            // own reading and not the JSON parser.
            ASSERT_EQ(platform::json::Parse(text, reader.ReleaseAndGetAddressOf()), S_OK);
        },
        [&] { hr = QueryAs<IJSONObjectSerialize>(target.Get())->Deserialize(nullptr, reader.Get()); },
        [&](bool triggered) { ExpectReadWhole(triggered, hr, target.Get(), expected); });
    EXPECT_GT(failures, 0u);
}

TEST_F(TQSolverPersistenceTest, XmlReadUnderAllocationFailureReportsTheFailure) {
    Customise(source_.Get());
    const std::string text = XmlOf(source_.Get(), 11);
    const SolverSettings expected = ReadSettings(source_.Get());
    ComPtr<ITQSolver> target;
    HRESULT hr = S_OK;
    // Unlike the JSON test, this one hands over the text inside the step under test, so parsing
    // the document is exposed to failed allocations as well.
    const uint64_t failures = testsupport::SweepAllocations(
        [&] { target = TestSolver::New<ITQSolver>(); },
        [&] { hr = platform::xml::DeserializeFromText(text, target.Get()); },
        [&](bool triggered) { ExpectReadWhole(triggered, hr, target.Get(), expected); });
    EXPECT_GT(failures, 0u);
}

}  // namespace
}  // namespace meridane::testing
