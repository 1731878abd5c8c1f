// The service area solver's persistence: the stream versions of every document version with their raw
// fields, the property set's texts and the reading of hand-made property sets and streams, the XML and JSON
// keys in their order, and the readers' refusal of what the setters would refuse.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/json/json.h"
#include "platform/xml/serialize.h"

#include "tests/servicearea/ServiceAreaSolverFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/PersistenceSweeps.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;
using testsupport::LoadForm;
using testsupport::SavedForm;
using testsupport::WrittenBytes;
using Bytes = std::vector<uint8_t>;

// Indexed by stream version, 0 to 5, and gives the level at which the base part is written.
// Versions 3 and 4 share level 3, so they differ only in the raw fields that follow.
constexpr LONG kLevels[] = {0, 1, 2, 3, 3, 4};
const std::u16string kGeneralFailure = u"General function failure.";
const std::u16string kUnexpected = u"Unexpected error.";

// The interface reference taken here is released on return, so the pointer is good only while the
// caller holds the object, as HandStream does through its writer.
TQServiceAreaSolver* Solver(IUnknown* object) {
    return TQServiceAreaSolver::From(QueryAs<ITQSolver>(object).Get());
}

// The version is the first two bytes, low byte first: 05 00 gives 5 and FF FF gives -1. A shorter
// stream gives -100, a value no case expects, so an empty stream cannot pass for version 0.
int16_t VersionOf(const Bytes& bytes) {
    return bytes.size() < 2 ? int16_t{-100} : static_cast<int16_t>(bytes[0] | bytes[1] << 8);
}

std::string XmlOf(IUnknown* solver, LONG namespaceVersion) {
    std::string text;
    EXPECT_EQ(platform::xml::SerializeToText(solver, u"Solver", namespaceVersion, &text), S_OK);
    return text;
}

// Lets the solver write itself into a JSON writer and turns that writer into text afterwards, so a
// failure of either step is reported on its own.
std::string JsonOf(IUnknown* solver) {
    ComPtr<IJSONObjectWriter> writer;
    EXPECT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
    EXPECT_EQ(QueryAs<IJSONObjectSerialize>(solver)->Serialize(nullptr, writer.Get()), S_OK);
    std::string text;
    EXPECT_EQ(platform::json::ToText(writer.Get(), -1, &text), S_OK);
    return text;
}

// The text must parse, which is checked here; the result handed back is that of Deserialize alone.
// An E_FAIL seen by a test is therefore the solver's refusal and not a slip in the test's JSON.
HRESULT ReadJson(IUnknown* solver, std::string_view text) {
    ComPtr<IJSONObjectReader> reader;
    EXPECT_EQ(platform::json::Parse(text, reader.GetAddressOf()), S_OK) << text;
    return QueryAs<IJSONObjectSerialize>(solver)->Deserialize(nullptr, reader.Get());
}

// The property set a stream of the solver carries, filled as Save fills it.
struct PropertyRows {
    HxCore::Variant travelDirection{u"TRAVEL_TO"};
    // Breaks are one text with spaces between the numbers, while the exclusions below are
    // separated by semicolons.
    HxCore::Variant defaultBreaks{u"5 10 15"};
    HxCore::Variant lines{u"TRUE_LINES"};
    // This text stands for the overlap switch of the lines: NonOverlapping is read back as
    // overlapLines off.
    HxCore::Variant linesType{u"NonOverlapping"};
    // The switch is stored as the number -1, the value of VARIANT_TRUE.
    HxCore::Variant splitLines{int16_t{-1}};
    HxCore::Variant polygons{u"DETAILED_POLYS"};
    // Holds the split switch of the polygons: DISKS is read back as splitPolygons off.
    HxCore::Variant polygonType{u"DISKS"};
    HxCore::Variant merge{int16_t{-1}};
    HxCore::Variant exclusions{u"Ferries;Trails"};
    // Without a value the key is left out of the property set. An empty variant has the same
    // effect for the other rows.
    std::optional<HxCore::Variant> timeOfDayIsUtc = HxCore::Variant(true);
};

// The fields written after the property set. An initialiser may stop early: {0.0} changes the trim
// distance and leaves a valid time, usage and synchronisation behind it.
struct RawRows {
    double trimDistance = 250.0;
    double timeOfDay = 45000.25;
    int32_t usage = 1;
    int32_t synchronize = 4;
};

// A stream of the version written by hand: the base part of a fresh solver with the property set, then the
// raw fields of the version.
Bytes HandStream(int16_t version, const PropertyRows* rows, const RawRows& raw = {}) {
    // A fresh solver supplies the base part, so what a test sees after loading comes from the rows
    // and raw fields given here and not from settings of another solver.
    const ComPtr<ITQServiceAreaSolver2> writer = NewServiceAreaSolver();
    ComPtr<IPropertySet> settings;
    // Without rows the settings pointer stays null and the base part is saved with no property
    // set, which the loader is expected to refuse.
    if (rows) {
        EXPECT_EQ(host::testing::CreateObject(CLSID_PropertySet, &settings), S_OK);
        const auto set = [&](const char16_t* key, const VARIANT& value) {
            // An empty variant means that the key is not written at all, which is how the cases
            // make a missing row.
            if (value.vt != VT_EMPTY) {
                EXPECT_EQ(settings->SetProperty(HxCore::BString(key), value), S_OK);
            }
        };
        set(u"TravelDirection", rows->travelDirection);
        set(u"DefaultBreaks", rows->defaultBreaks);
        set(u"ServiceAreaLines", rows->lines);
        set(u"ServiceAreaLinesType", rows->linesType);
        set(u"SplitLinesAtBreaks", rows->splitLines);
        set(u"ServiceAreaPolygons", rows->polygons);
        set(u"ServiceAreaPolygonType", rows->polygonType);
        set(u"MergeSimilarRanges", rows->merge);
        set(u"ExclusionSources", rows->exclusions);
        if (rows->timeOfDayIsUtc) {
            set(u"TimeOfDayIsUTC", *rows->timeOfDayIsUtc);
        }
    }
    return WrittenBytes([&](IStream* stream) {
        ASSERT_EQ(HxStreamWrite(stream, version), S_OK);
        // Keeps the index inside the table for versions that do not exist: 6 is read as 5 and
        // gives level 4, and any negative version gives level 0. The version written to the stream
        // above is still the one asked for.
        const LONG level = version < 0 ? 0 : kLevels[std::min<int16_t>(version, 5)];
        ASSERT_EQ(Solver(writer.Get())->SaveSolverSettings(level, stream, FALSE, settings.Get()), S_OK);
        // The conditions add up, so a version 5 stream holds the fields of 1, 2, 4 and 5 in that
        // order. Version 3 adds no raw field, only a higher base level. The widths matter as much
        // as the order: a field of another size would shift everything the loader reads after it.
        if (version >= 1) {
            ASSERT_EQ(HxStreamWrite(stream, int16_t{0}), S_OK);
            ASSERT_EQ(HxStreamWrite(stream, int16_t{0}), S_OK);
            ASSERT_EQ(HxStreamWrite(stream, int16_t{-1}), S_OK);
            ASSERT_EQ(HxStreamWrite(stream, raw.trimDistance), S_OK);
            ASSERT_EQ(HxStreamWrite(stream, int32_t{3}), S_OK);
        }
        if (version >= 2) {
            ASSERT_EQ(HxStreamWrite(stream, int16_t{0}), S_OK);
        }
        if (version >= 4) {
            ASSERT_EQ(HxStreamWrite(stream, raw.timeOfDay), S_OK);
            ASSERT_EQ(HxStreamWrite(stream, raw.usage), S_OK);
        }
        if (version >= 5) {
            ASSERT_EQ(HxStreamWrite(stream, raw.synchronize), S_OK);
        }
    });
}

using PersistenceTest = ServiceAreaSolverTest;

TEST_F(PersistenceTest, EveryDocumentVersionSavesItsStreamVersionAndLoadsBack) {
    struct Case {
        LONG documentVersion;
        int16_t streamVersion;
    };

    // Several document versions share a stream version, and none of them writes stream version 1.
    // A test of that version has to build its stream with HandStream.
    const Case kCases[] = {{1, 0}, {2, 2}, {3, 2}, {4, 3},
                           {5, 4}, {6, 4}, {7, 5}, {kCurrentDocumentVersion, 5}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.documentVersion);
        const ComPtr<ITQServiceAreaSolver2> source = NewServiceAreaSolver();
        CustomiseServiceAreaSolver(source.Get());
        const Bytes bytes = SavedForm(source.Get(), c.documentVersion);
        ASSERT_EQ(VersionOf(bytes), c.streamVersion);

        // The target's own values show what an older version keeps.
        const ComPtr<ITQServiceAreaSolver2> target = NewServiceAreaSolver();
        // 2.25 is neither the default time nor the 45000.5 of the source. If it is still there
        // after loading, the stream did not carry the time; had the target kept the default, a
        // reset could not be told from a field left alone.
        ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings2>(target.Get())->put_TimeOfDay(2.25), S_OK);
        const ServiceAreaSettings before = ReadServiceAreaSettings(target.Get());
        ASSERT_EQ(LoadForm(target.Get(), bytes), S_OK)
            << platform::text::ToUtf8(TakeThreadError().description);

        // Starts from all the source's values and then takes back the target's own for the fields
        // the stream version does not hold. What is not taken back is expected to have travelled.
        ServiceAreaSettings expected = ReadServiceAreaSettings(source.Get());
        if (c.streamVersion == 0) {
            // Version 0 had no trimming: its polygons were not trimmed.
            expected.overlapPolygons = before.overlapPolygons;
            expected.includeSource = before.includeSource;
            expected.trimDistance = before.trimDistance;
            expected.trimUnits = before.trimUnits;
            // The target starts with trimming on, so loading has to turn it off actively; leaving
            // the field alone would fail here.
            expected.trimOuter = VARIANT_FALSE;
        }
        if (c.streamVersion < 2) {
            expected.createTraversal = before.createTraversal;
        }
        // Version 4 holds the time and its usage but no synchronisation. The source's value is
        // expected all the same, because the loader derives it: the dated time 45000.5 leads to
        // the custom date setting.
        if (c.streamVersion < 4) {
            expected.timeOfDay = before.timeOfDay;
            expected.timeOfDayUsage = before.timeOfDayUsage;
            expected.synchronize = before.synchronize;
        }
        EXPECT_EQ(ReadServiceAreaSettings(target.Get()), expected);
        // Loading changes nearly every setting, yet the solver must count as unchanged afterwards,
        // or an opened document would ask to be saved.
        EXPECT_EQ(QueryAs<IPersistStream>(target.Get())->IsDirty(), S_FALSE);
        // Saving again for the same document version must give the same bytes. Settings the target
        // kept of its own do not disturb this, since that version does not write them.
        EXPECT_EQ(SavedForm(target.Get(), c.documentVersion), bytes);
    }
    // The oldest documents cannot hold the solver: nothing is written, not even the version.
    EXPECT_TRUE(SavedForm(solver_.Get(), 0).empty());
}

TEST_F(PersistenceTest, TheTimeRowsOfVersionFourAreDerivedAndThoseOfFiveRead) {
    PropertyRows rows;
    const ComPtr<ITQServiceAreaSolver2> target = NewServiceAreaSolver();
    // Version 4 does not write the last value given here, so the loader has to work out the
    // synchronisation from the time. In 3.25 the 3 is a day of the week, not a date, and the
    // quarter is 06:00, hence the day-of-week setting.
    ASSERT_EQ(LoadForm(target.Get(), HandStream(4, &rows, {250.0, 3.25, 2, 0})), S_OK);
    EXPECT_EQ(ReadServiceAreaSettings(target.Get()).synchronize, zantTQDateTimeSynchronizeToDayOfWeek);
    // The same time and usage again, now in a stream that holds a synchronisation of its own. The
    // result differs from the derived one, which shows that the stored value wins.
    ASSERT_EQ(LoadForm(target.Get(), HandStream(5, &rows, {250.0, 3.25, 2, 3})), S_OK);
    EXPECT_EQ(ReadServiceAreaSettings(target.Get()).synchronize, zantTQDateTimeSynchronizeToNow);
}

TEST_F(PersistenceTest, PropertySetsAreReadByTheirExactTexts) {
    PropertyRows saved;
    // The unchanged rows must load first. Only then does a refusal in the cases below point to the
    // one row that was changed.
    ASSERT_EQ(LoadForm(solver_.Get(), HandStream(3, &saved)), S_OK);
    ServiceAreaSettings s = ReadServiceAreaSettings(solver_.Get());
    EXPECT_EQ(s.travelDirection, zantTQTravelDirectionToFacility);
    EXPECT_EQ(s.defaultBreaks, (std::vector<double>{5, 10, 15}));
    EXPECT_EQ(s.outputLines, zantTQOutputLineTrueShape);
    EXPECT_EQ(s.overlapLines, VARIANT_FALSE);
    EXPECT_EQ(s.splitLines, VARIANT_TRUE);
    EXPECT_EQ(s.outputPolygons, zantTQOutputPolygonDetailed);
    EXPECT_EQ(s.splitPolygons, VARIANT_FALSE);
    EXPECT_EQ(s.merge, VARIANT_TRUE);
    EXPECT_EQ(s.excluded, (std::vector<std::u16string>{u"Ferries", u"Trails"}));
    EXPECT_EQ(s.timeOfDayIsUtc, VARIANT_TRUE);

    struct Case {
        const char* what;
        // Changes one row of an otherwise valid set, so the expected error belongs to that row.
        std::function<void(PropertyRows&)> change;
        HRESULT hr;
        std::u16string description;
    };

    // Two kinds of refusal are kept apart. An unknown text, a wrong variant type or one of the
    // missing rows tried here gives E_UNEXPECTED, while a break list of the right type with a bad
    // number in it gives E_FAIL. That covers "nan" and also "1e999", which is beyond the largest
    // double, about 1.8e308. The UTC switch is lenient: a number is accepted and so is its
    // absence.
    const Case kCases[] = {
        {"lower-case travel direction",
         [](PropertyRows& r) { r.travelDirection = HxCore::Variant(u"travel_to"); }, E_UNEXPECTED,
         kUnexpected},
        {"travel direction as a number",
         [](PropertyRows& r) { r.travelDirection = HxCore::Variant(int32_t{1}); }, E_UNEXPECTED, kUnexpected},
        {"straight lines", [](PropertyRows& r) { r.lines = HxCore::Variant(u"STRAIGHT_LINES"); },
         E_UNEXPECTED, kUnexpected},
        {"no lines type", [](PropertyRows& r) { r.linesType = HxCore::Variant(); }, E_UNEXPECTED,
         kUnexpected},
        {"unknown polygons", [](PropertyRows& r) { r.polygons = HxCore::Variant(u"ROUGH_POLYS"); },
         E_UNEXPECTED, kUnexpected},
        {"no merge switch", [](PropertyRows& r) { r.merge = HxCore::Variant(); }, E_UNEXPECTED, kUnexpected},
        {"breaks as a number", [](PropertyRows& r) { r.defaultBreaks = HxCore::Variant(5.0); }, E_UNEXPECTED,
         kUnexpected},
        {"a break that is a word", [](PropertyRows& r) { r.defaultBreaks = HxCore::Variant(u"5 ten"); },
         E_FAIL, kGeneralFailure},
        {"a break that is not a number", [](PropertyRows& r) { r.defaultBreaks = HxCore::Variant(u"5 nan"); },
         E_FAIL, kGeneralFailure},
        {"an infinite break", [](PropertyRows& r) { r.defaultBreaks = HxCore::Variant(u"1e999"); }, E_FAIL,
         kGeneralFailure},
        {"the time switch as a number",
         [](PropertyRows& r) { r.timeOfDayIsUtc = HxCore::Variant(int32_t{1}); }, S_OK, u""},
        {"no time switch", [](PropertyRows& r) { r.timeOfDayIsUtc.reset(); }, S_OK, u""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        PropertyRows rows;
        c.change(rows);
        // A new solver for every case, so that a half-finished load cannot affect the next one.
        const ComPtr<ITQServiceAreaSolver2> target = NewServiceAreaSolver();
        ASSERT_EQ(LoadForm(target.Get(), HandStream(3, &rows)), c.hr);
        EXPECT_EQ(TakeThreadError().description, c.description);
    }
}

TEST_F(PersistenceTest, StreamsThatCannotBeReadAreRefused) {
    PropertyRows rows;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        const char* what;
        // Built with the table, before any case runs, so writing the streams and refusing them do
        // not mix.
        Bytes bytes;
        HRESULT hr;
        std::u16string description;
    };

    // Apart from the version and property set cases, each stream has one bad raw value behind
    // valid ones. The loader must therefore get as far as that value, and the stream versions are
    // chosen so that it is present: 1 or 3 for the trim distance, 4 for the usage, 5 for the
    // synchronisation.
    const Case kCases[] = {
        {"version 6", HandStream(6, &rows), E_FAIL, kGeneralFailure},
        {"version -1", HandStream(-1, &rows), E_FAIL, kGeneralFailure},
        {"version -32768", HandStream(-32768, &rows), E_FAIL, kGeneralFailure},
        {"a trim distance that is not a number", HandStream(3, &rows, {kNaN}), E_FAIL, kGeneralFailure},
        {"a trim distance of 0", HandStream(1, &rows, {0.0}), E_FAIL, kGeneralFailure},
        {"a time of day out of range", HandStream(5, &rows, {250.0, 9.0, 1, 0}), E_FAIL, kGeneralFailure},
        {"a time usage the setter refuses", HandStream(4, &rows, {250.0, 3.0, 3, 0}), E_FAIL,
         kGeneralFailure},
        {"a synchronisation the setter refuses", HandStream(5, &rows, {250.0, 3.0, 1, 6}), E_FAIL,
         kGeneralFailure},
        {"no property set", HandStream(2, nullptr), E_INVALIDARG, u"Invalid argument."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const ComPtr<ITQServiceAreaSolver2> target = NewServiceAreaSolver();
        const ServiceAreaSettings before = ReadServiceAreaSettings(target.Get());
        EXPECT_EQ(LoadForm(target.Get(), c.bytes), c.hr);
        EXPECT_EQ(TakeThreadError().description, c.description);
        // The refused value is not taken; what was read before it is.
        const ServiceAreaSettings after = ReadServiceAreaSettings(target.Get());
        // Holds even where the time itself, 3.0, is valid and only the usage or synchronisation
        // after it is refused. The time must not be taken over until the fields that belong to it
        // have passed.
        EXPECT_EQ(after.timeOfDay, before.timeOfDay);
        // The check is chosen by the word "trim" in the case's name, so renaming such a case would
        // drop it. In the other cases the trim distance comes before the refused value and may
        // already have been taken.
        if (std::string_view(c.what).find("trim") != std::string_view::npos) {
            EXPECT_EQ(after.trimDistance, before.trimDistance);
        }
    }
}

TEST_F(PersistenceTest, XmlCarriesEverySettingInOrderFromNamespaceVersionFive) {
    CustomiseServiceAreaSolver(solver_.Get());
    const std::string text = XmlOf(solver_.Get(), 11);
    size_t at = 0;
    // The values end with the opening bracket of the closing tag, so a longer name cannot match:
    // without it, zantTQOutputLineTrueShape would also be found in
    // zantTQOutputLineTrueShapeWithMeasure.
    for (const char* element :
         {"<ImpedanceAttributeName>",
          "<TravelDirection>zantTQTravelDirectionToFacility<",
          "<DefaultBreaks",
          "<SplitPolygonsAtBreaks>",
          "<MergeSimilarPolygonRanges>",
          "<ExcludeSourcesFromPolygons",
          "<SplitLinesAtBreaks>",
          "<OverlapLines>",
          "<OutputPolygons>zantTQOutputPolygonDetailed<",
          "<OutputLines>zantTQOutputLineTrueShape<",
          "<IncludeSourceInformationOnLines>",
          "<OverlapPolygons>",
          "<TrimOuterPolygon>",
          "<TrimPolygonDistance>",
          "<TrimPolygonDistanceUnits>zantFeet<",
          "<CreateTraversalResult>",
          "<TimeOfDay kind=\"date\">",
          "<TimeOfDayUsage>zantTQTimeOfDayUseAsEndTime<",
          "<TimeOfDayIsUTC>",
          "<DateTimeSynchronizeUsage>zantTQDateTimeSynchronizeToCustomDateAndTimeOfDay<"}) {
        // Each search starts where the last one ended, so an element that was written too early is
        // not found and the test fails. This is what checks the order and not just the presence.
        const size_t found = text.find(element, at);
        ASSERT_NE(found, std::string::npos) << element << "\n" << text;
        at = found;
    }
    EXPECT_NE(text.find("type=\"TQServiceAreaSolver\""), std::string::npos) << text;
    const ComPtr<ITQServiceAreaSolver2> target = NewServiceAreaSolver();
    // The reader gets a solver with default settings, so the customised values compared below can
    // only have come from the text.
    ASSERT_EQ(platform::xml::DeserializeFromText(text, target.Get()), S_OK)
        << platform::text::ToUtf8(TakeThreadError().description);
    EXPECT_EQ(ReadServiceAreaSettings(target.Get()), ReadServiceAreaSettings(solver_.Get()));

    // An older namespace gets nothing of the solver, the base part included; empty lists are left out.
    const std::string older = XmlOf(solver_.Get(), 4);
    EXPECT_EQ(older.find("TravelDirection"), std::string::npos) << older;
    EXPECT_EQ(older.find("ImpedanceAttributeName"), std::string::npos) << older;
    // A fresh solver has no breaks and no excluded sources, so neither list may leave an element
    // behind, not even an empty one.
    const std::string fresh = XmlOf(NewServiceAreaSolver().Get(), 11);
    EXPECT_EQ(fresh.find("DefaultBreaks"), std::string::npos);
    EXPECT_EQ(fresh.find("ExcludeSourcesFromPolygons"), std::string::npos);
}

TEST_F(PersistenceTest, XmlAndJsonReadersRefuseWhatTheSettersRefuse) {
    const auto xml = [](const std::string& elements) {
        return R"(<?xml version="1.0"?><Solver xmlns="urn:zant:schemas:v11" type="TQServiceAreaSolver">)" +
               elements + "</Solver>";
    };
    // The members follow the type directly and bring their own leading comma. An empty string thus
    // gives a valid document with nothing but its type.
    const auto json = [](const std::string& members) {
        return R"({"type":"TQServiceAreaSolver")" + members + "}";
    };

    struct Case {
        const char* what;
        std::string xml;
        std::string json;
        HRESULT hr;
        // Checked only for documents that are accepted; a refused one is compared with the
        // defaults as a whole.
        ULONG synchronize;
    };

    // Each case says the same thing in both formats and expects the same outcome. The weekday case
    // gives the time 3.5 and an end usage but no synchronisation, so the 5 it expects has to be
    // derived. The "1" given for the polygons shows that enumerations are read by name and not by
    // number.
    const Case kCases[] = {
        {"nothing", "", "", S_OK, 0},
        {"a weekday end derives the synchronisation",
         "<TimeOfDay>3.5</TimeOfDay><TimeOfDayUsage>zantTQTimeOfDayUseAsEndTime</TimeOfDayUsage>",
         R"(,"timeOfDay":3.5,"timeOfDayUsage":"zantTQTimeOfDayUseAsEndTime")", S_OK, 5},
        {"unknown direction", "<TravelDirection>zantTQTravelDirectionSideways</TravelDirection>",
         R"(,"travelDirection":"zantTQTravelDirectionSideways")", E_FAIL, 0},
        {"unknown polygons", "<OutputPolygons>1</OutputPolygons>", R"(,"outputPolygons":"1")", E_FAIL, 0},
        {"straight lines", "<OutputLines>zantTQOutputLineStraight</OutputLines>",
         R"(,"outputLines":"zantTQOutputLineStraight")", E_FAIL, 0},
        {"unknown units", "<TrimPolygonDistanceUnits>zantFurlongs</TrimPolygonDistanceUnits>",
         R"(,"trimPolygonDistanceUnits":"zantFurlongs")", E_FAIL, 0},
        {"unknown time usage", "<TimeOfDayUsage>Later</TimeOfDayUsage>", R"(,"timeOfDayUsage":"Later")",
         E_FAIL, 0},
        {"unknown synchronisation", "<DateTimeSynchronizeUsage>Soon</DateTimeSynchronizeUsage>",
         R"(,"dateTimeSynchronizeUsage":"Soon")", E_FAIL, 0},
        {"a trim distance of 0", "<TrimPolygonDistance>0</TrimPolygonDistance>",
         R"(,"trimPolygonDistance":0)", E_FAIL, 0},
        {"a time of day out of range", "<TimeOfDay>10</TimeOfDay>", R"(,"timeOfDay":10)", E_FAIL, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        for (const bool isXml : {true, false}) {
            SCOPED_TRACE(isXml ? "xml" : "json");
            const ComPtr<ITQServiceAreaSolver2> target = NewServiceAreaSolver();
            // The target starts with everything changed. Without this, finding the defaults after
            // a refused document would not show whether the reader had reset the solver or had
            // never touched it.
            CustomiseServiceAreaSolver(target.Get());
            const HRESULT hr = isXml ? platform::xml::DeserializeFromText(xml(c.xml), target.Get())
                                     : ReadJson(target.Get(), json(c.json));
            ASSERT_EQ(hr, c.hr);
            const ServiceAreaSettings s = ReadServiceAreaSettings(target.Get());
            if (c.hr == S_OK) {
                EXPECT_EQ(s.synchronize, c.synchronize);
            } else {
                EXPECT_EQ(TakeThreadError().description, kGeneralFailure);
                // A refused document leaves the defaults.
                ServiceAreaSettings defaults = ServiceAreaDefaults();
                // The impedance name belongs to the base part, so it is copied from the solver and
                // left out of the comparison.
                defaults.impedance = s.impedance;
                EXPECT_EQ(s, defaults);
            }
        }
    }
}

TEST_F(PersistenceTest, JsonRoundTripsInOrderAndChecksItsType) {
    CustomiseServiceAreaSolver(solver_.Get());
    const std::string text = JsonOf(solver_.Get());
    size_t at = 0;
    for (const char* key :
         {"\"type\":\"TQServiceAreaSolver\"",
          "\"impedanceAttributeName\"",
          "\"travelDirection\":\"zantTQTravelDirectionToFacility\"",
          "\"defaultBreaks\":",
          "\"splitPolygonsAtBreaks\":false",
          "\"mergeSimilarPolygonRanges\":true",
          "\"excludeSourcesFromPolygons\":",
          "\"splitLinesAtBreaks\":true",
          "\"overlapLines\":false",
          "\"outputPolygons\":\"zantTQOutputPolygonDetailed\"",
          "\"outputLines\":\"zantTQOutputLineTrueShape\"",
          "\"includeSourceInformationOnLines\":false",
          "\"overlapPolygons\":false",
          "\"trimOuterPolygon\":false",
          "\"trimPolygonDistance\":250.5",
          "\"trimPolygonDistanceUnits\":\"zantFeet\"",
          "\"createTraversalResult\":false",
          "\"timeOfDay\":",
          "\"timeOfDayUsage\":\"zantTQTimeOfDayUseAsEndTime\"",
          "\"timeOfDayIsUTC\":true",
          "\"dateTimeSynchronizeUsage\":\"zantTQDateTimeSynchronizeToCustomDateAndTimeOfDay\""}) {
        // Checks the order as the XML test does, by searching on from the last key found. The type
        // has to be the first.
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << "\n" << text;
        at = found;
    }
    const ComPtr<ITQServiceAreaSolver2> target = NewServiceAreaSolver();
    ASSERT_EQ(ReadJson(target.Get(), text), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    EXPECT_EQ(ReadServiceAreaSettings(target.Get()), ReadServiceAreaSettings(solver_.Get()));

    // The type is compared without case; another type changes nothing.
    const ComPtr<ITQServiceAreaSolver2> other = NewServiceAreaSolver();
    // The lines are set to a value other than the default here, so that the next document has
    // something to destroy.
    ASSERT_EQ(
        ReadJson(other.Get(), R"({"type":"tqserviceareasolver","outputLines":"zantTQOutputLineTrueShape"})"),
        S_OK);
    EXPECT_EQ(ReadServiceAreaSettings(other.Get()).outputLines, zantTQOutputLineTrueShape);
    EXPECT_EQ(ReadJson(other.Get(), R"({"type":"TQRouteSolver","outputLines":"zantTQOutputLineNone"})"),
              E_FAIL);
    // The refused document offered no lines, which is also the default. Finding the true shape
    // still in place shows that the value was not read and that the solver was not reset, unlike
    // after a bad value in a document of the right type.
    EXPECT_EQ(ReadServiceAreaSettings(other.Get()).outputLines, zantTQOutputLineTrueShape);
}

TEST_F(PersistenceTest, WritersRefuseTrimUnitsTheReadersCouldNotTakeBack) {
    // The setter accepts any number here; the check belongs to the writers, which store the units
    // by name in XML and JSON.
    ASSERT_EQ(solver_->put_TrimPolygonDistanceUnits(42), S_OK);
    const Bytes written = WrittenBytes([&](IStream* stream) {
        EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->Save(stream, TRUE), E_INVALIDARG);
    });
    // Nothing at all may be written, not even the version. The units are thus checked before the
    // first byte, and a refused save leaves no broken stream behind.
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    std::string text;
    EXPECT_EQ(platform::xml::SerializeToText(solver_.Get(), u"Solver", 11, &text), E_INVALIDARG);
    ComPtr<IJSONObjectWriter> writer;
    // The writer is made outside the check, so the E_INVALIDARG below comes from the solver's
    // Serialize.
    ASSERT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
    EXPECT_EQ(QueryAs<IJSONObjectSerialize>(solver_.Get())->Serialize(nullptr, writer.Get()), E_INVALIDARG);
}

// The allocation-failure sweeps of the four persisted forms.
struct ServiceAreaPersistence {
    using Fixture = AttributeParameterTest;
    using Settings = ServiceAreaSettings;

    static ComPtr<IUnknown> New() { return NewServiceAreaSolver<IUnknown>(); }

    static void Customise(IUnknown* solver) { CustomiseServiceAreaSolver(solver); }

    static Settings Read(IUnknown* solver) { return ReadServiceAreaSettings(solver); }

    static HRESULT Touch(IUnknown* solver) {
        // 2.0 is neither the default distance, 100, nor the customised 250.5, so the call is a
        // real change whichever state the solver is in.
        return QueryAs<ITQServiceAreaSolver2>(solver)->put_TrimPolygonDistance(2.0);
    }

    static void ExpectAbsorbedRead(const Settings& read, const Settings& expected) {
        // Expects full equality: no setting of this solver may be lost in a read that reports
        // success.
        EXPECT_EQ(read, expected);
    }
};

}  // namespace
}  // namespace meridane::testing

namespace testsupport {
// Stands in testsupport because a typed suite has to be instantiated in the namespace where its
// pattern was registered. That is why the persistence class is named in full, although it sits in
// an unnamed namespace above.
INSTANTIATE_TYPED_TEST_SUITE_P(ServiceArea, PersistenceSweeps, meridane::testing::ServiceAreaPersistence);
}  // namespace testsupport
