/*
 * Checks the index object through its interface, from creating tables and metadata to loading and
 * reporting network changes, and then the free functions that name tables and shape rows. A tool's
 * order is tables first, then metadata put on the dataset, then Load; calls made too early must
 * answer with an error instead of acting. Most tests build a fresh in-memory network and compare
 * HRESULTs and out-values exactly, since callers depend on the difference between S_OK, S_FALSE
 * and the error codes. The last test turns to ServiceAreaIndexState and makes its allocations fail
 * one after another.
 */
#include "servicearea/polygons/ServiceAreaIndex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/network/NetworkDataset.h"
#include "platform/com/comobject.h"
#include "platform/com/interfaces.h"
#include "platform/com/variant.h"
#include "platform/hxcore/variant.h"

#include "com/interfaces.h"
#include "servicearea/polygons/ServiceAreaIndexState.h"
#include "tests/servicearea/polygons/IndexNetwork.h"
#include "tests/support/FailureSweep.h"

namespace meridane::testing {
namespace {

// Lists the sources in the dataset's own order. The tests expect the table names in that order
// too.
ComPtr<IObjectArray> AllSources(INetworkDataset* dataset) {
    ComPtr<IObjectArray> sources;
    EXPECT_EQ(host::testing::CreateObject(CLSID_ObjectArray, &sources), S_OK);
    LONG count = 0;
    EXPECT_EQ(dataset->get_SourceCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkSource> source;
        EXPECT_EQ(dataset->get_Source(i, source.GetAddressOf()), S_OK);
        EXPECT_EQ(sources->Add(source.Get()), S_OK);
    }
    return sources;
}

// Copies each text out of its BString, which frees its string at the end of the turn; the returned
// strings do not depend on the list.
std::vector<std::u16string> Texts(IStringArray* list) {
    std::vector<std::u16string> texts;
    LONG count = 0;
    EXPECT_EQ(list->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString text;
        EXPECT_EQ(list->get_Element(i, &text), S_OK);
        texts.emplace_back(text.View());
    }
    return texts;
}

// Builds the expected name without the library's help: id 3 and Streets give ND_3_Streets_SAI. It
// adds no qualifiers.
std::u16string IndexTableName(INetworkDataset* dataset, std::u16string_view source) {
    LONG id = 0;
    EXPECT_EQ(dataset->get_DatasetID(&id), S_OK);
    // The digits are ASCII, so widening them one by one to char16_t keeps their values.
    std::string digits = std::to_string(id);
    return u"ND_" + std::u16string(digits.begin(), digits.end()) + u"_" + std::u16string(source) + u"_SAI";
}

ComPtr<IWorkspace> WorkspaceOf(INetworkDataset* dataset) {
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(QueryOrNull<IDatasetView>(dataset)->get_Workspace(workspace.GetAddressOf()), S_OK);
    return workspace;
}

TEST(ServiceAreaIndex, IsMadeByItsClassIdAndAnswersItsInterfaceAlone) {
    ComPtr<IServiceAreaIndex> index = CreateLibraryIndex();
    ASSERT_TRUE(index);
    ComPtr<ISupportErrorInfo> errors;
    // Without ISupportErrorInfo a caller has only the HRESULT to go by; the object offers no
    // further error text through COM.
    EXPECT_EQ(index->QueryInterface(IID_PPV_ARGS(errors.GetAddressOf())), E_NOINTERFACE);
    ComPtr<IClassID> classId;
    ASSERT_EQ(index->QueryInterface(IID_PPV_ARGS(classId.GetAddressOf())), S_OK);
    // Begins as the null id, so the comparison can succeed only if GetCLSID filled it in.
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(classId->GetCLSID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ServiceAreaIndex);
}

TEST(ServiceAreaIndex, CreatesIndexTablesOfTheEdgeSources) {
    ComPtr<INetworkDataset> dataset =
        MakeIndexDataset(IndexReference::Projected, CLSID_MemoryWorkspaceFactoryA);
    ComPtr<IServiceAreaIndex> index = CreateLibraryIndex();
    ASSERT_TRUE(index);
    const ComPtr<IObjectArray> sources = AllSources(dataset.Get());
    const std::vector<std::u16string> expected = {IndexTableName(dataset.Get(), u"Streets"),
                                                  IndexTableName(dataset.Get(), u"Rails")};
    ComPtr<IStringArray> names;
    ASSERT_EQ(index->CreateIndexTables(dataset.Get(), sources.Get(), names.GetAddressOf()), S_OK);
    EXPECT_EQ(Texts(names.Get()), expected);

    // Five fields in their order and types, polygon shapes.
    const ComPtr<IFeatureClass> table = OpenClass(dataset.Get(), expected[0]);
    ComPtr<IFields> fields;
    ASSERT_EQ(table->get_Fields(fields.GetAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(fields->get_FieldCount(&count), S_OK);
    ASSERT_EQ(count, 5);
    // Names and types are paired by position. The order is part of the contract: the state expects
    // SourceOID at position 2 and the BLOBs TS1 and TS2 at 3 and 4.
    const std::u16string fieldNames[] = {u"OID", u"Shape", u"SourceOID", u"TS1", u"TS2"};
    const LONG fieldTypes[] = {6, 7, 1, 8, 8};
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        ASSERT_EQ(fields->get_Field(i, field.GetAddressOf()), S_OK);
        HxCore::BString name;
        LONG type = -1;
        ASSERT_EQ(field->get_Name(&name), S_OK);
        ASSERT_EQ(field->get_Type(&type), S_OK);
        EXPECT_EQ(std::u16string(name.View()), fieldNames[i]);
        EXPECT_EQ(type, fieldTypes[i]);
    }
    LONG shapeType = 0;
    ASSERT_EQ(table->get_ShapeType(&shapeType), S_OK);
    EXPECT_EQ(shapeType, host::ShapeType::kPolygon);

    // Tables that exist already are listed again, not made twice.
    HxCore::BString existing;
    ComPtr<INetworkSource> streets;
    ASSERT_EQ(dataset->get_SourceByName(HxCore::BString(u"Streets"), streets.GetAddressOf()), S_OK);
    // S_FALSE means the table was there already, and its name is handed out all the same.
    // std::addressof passes the address of the BString object itself even if its class overloads
    // the & operator.
    EXPECT_EQ(CreateIndexTable(dataset.Get(), streets.Get(), std::addressof(existing)), S_FALSE);
    EXPECT_EQ(std::u16string(existing.View()), expected[0]);
    // The call for the whole list answers S_OK although no table is new, so a caller cannot tell
    // from it which ones existed. ReleaseAndGetAddressOf drops the former list first; GetAddressOf
    // would overwrite the pointer and leak it.
    ASSERT_EQ(index->CreateIndexTables(dataset.Get(), sources.Get(), names.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Texts(names.Get()), expected);

    // The names alone, for a dataset id given.
    ASSERT_EQ(index->GetIndexTableNames(3, sources.Get(), names.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Texts(names.Get()), (std::vector<std::u16string>{u"ND_3_Streets_SAI", u"ND_3_Rails_SAI"}));
}

TEST(ServiceAreaIndex, TableCallsCheckTheirArguments) {
    ComPtr<INetworkDataset> dataset =
        MakeIndexDataset(IndexReference::Projected, CLSID_MemoryWorkspaceFactoryA);
    ComPtr<IServiceAreaIndex> index = CreateLibraryIndex();
    ASSERT_TRUE(index);
    const ComPtr<IObjectArray> sources = AllSources(dataset.Get());
    ComPtr<IStringArray> names;
    // A missing input is E_INVALIDARG and a missing out-pointer E_POINTER; a missing source list,
    // tested next, is no error.
    EXPECT_EQ(index->CreateIndexTables(nullptr, sources.Get(), names.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(index->CreateIndexTables(dataset.Get(), sources.Get(), nullptr), E_POINTER);
    EXPECT_EQ(index->GetIndexTableNames(3, sources.Get(), nullptr), E_POINTER);
    // Without a source list both hand out an empty list rather than leave the out-pointer unset.
    ASSERT_EQ(index->CreateIndexTables(dataset.Get(), nullptr, names.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(names);
    EXPECT_TRUE(Texts(names.Get()).empty());
    ASSERT_EQ(index->GetIndexTableNames(3, nullptr, names.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(names);
    EXPECT_TRUE(Texts(names.Get()).empty());

    // A scratch workspace holds no index: an empty list and no table.
    ComPtr<IScratchWorkspaceFactory> scratchFactory;
    ASSERT_EQ(host::testing::CreateObject(CLSID_ScratchWorkspaceFactory, &scratchFactory), S_OK);
    ComPtr<IWorkspace> scratch;
    ASSERT_EQ(scratchFactory->CreateScratchWorkspace(HxCore::BString(u"Scratch"), scratch.GetAddressOf()),
              S_OK);
    ComPtr<INetworkDataset> inScratch;
    // The new dataset is made from the model of the first, so both have the same sources and only
    // the workspace can explain the different outcome.
    ASSERT_EQ(host::CreateNetworkDataset(host::ModelOf(dataset.Get()), scratch.Get(), u"InScratch",
                                         inScratch.GetAddressOf()),
              S_OK);
    ASSERT_EQ(index->CreateIndexTables(inScratch.Get(), AllSources(inScratch.Get()).Get(),
                                       names.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_TRUE(Texts(names.Get()).empty());
    // Starts as true, so the false below must have been written by NameExists.
    VARIANT_BOOL exists = VARIANT_TRUE;
    ASSERT_EQ(QueryOrNull<IFeatureWorkspace>(scratch.Get())
                  ->NameExists(host::DatasetType::kFeatureClass,
                               HxCore::BString(IndexTableName(inScratch.Get(), u"Streets")), &exists),
              S_OK);
    EXPECT_EQ(exists, VARIANT_FALSE);
}

TEST(ServiceAreaIndex, MetadataNamesTheLevelsAndTheIndexedArea) {
    struct Case {
        const char* name;
        IndexReference reference;
        // The native size of the 5 m level. The 25 m level is checked as five times this value.
        double native5;
    };

    const Case cases[] = {
        {"projected", IndexReference::Projected, 5.0},
        {"geographic", IndexReference::Geographic, 5.0 * 8.98311174991017e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<INetworkDataset> dataset = MakeIndexDataset(c.reference, CLSID_MemoryWorkspaceFactoryA);
        ComPtr<IServiceAreaIndex> index = CreateLibraryIndex();
        ASSERT_TRUE(index);
        ComPtr<INetworkDefinition> definition = QueryOrNull<INetworkDefinition>(dataset.Get());
        ComPtr<IPropertySet> metadata;
        ASSERT_EQ(index->CreateMetadata(definition.Get(), WorkspaceOf(dataset.Get()).Get(),
                                        metadata.GetAddressOf()),
                  S_OK);
        HxCore::Variant names;
        HxCore::Variant values;
        ASSERT_EQ(metadata->GetAllProperties(&names, &values), S_OK);
        LONG count = 0;
        ASSERT_EQ(metadata->get_Count(&count), S_OK);
        // Nine properties: metres and native size for each of two levels, four bounds, and the
        // list of BLOB fields.
        ASSERT_EQ(count, 9);
        const std::u16string keys[] = {u"TS1 meters",      u"TS1 native",      u"TS2 meters",
                                       u"TS2 native",      u"IndexedAreaXMin", u"IndexedAreaYMin",
                                       u"IndexedAreaXMax", u"IndexedAreaYMax", u"BLOBFields"};
        for (LONG i = 0; i < count; ++i) {
            BSTR key = nullptr;
            ASSERT_EQ(SafeArrayGetElement(names.parray, &i, &key), S_OK);
            EXPECT_EQ(std::u16string(platform::com::BstrView(key)), keys[i]);
            // SafeArrayGetElement hands out a copy of the string, which belongs to the caller and
            // has to be freed in each turn.
            SysFreeString(key);
        }
        // Checks the variant's type along with the value, because dblVal means something only for
        // VT_R8. A fatal assertion could not be used in a lambda that returns a number.
        const auto number = [&](const char16_t* key) {
            HxCore::Variant value;
            EXPECT_EQ(metadata->GetProperty(HxCore::BString(key), &value), S_OK);
            EXPECT_EQ(value.vt, VT_R8);
            return value.dblVal;
        };
        EXPECT_EQ(number(u"TS1 meters"), 25.0);
        // Five times the 5 m size may round differently from 25 times the factor, so this
        // comparison allows a few units in the last place. The 5 m size comes from the same
        // product and is compared exactly.
        EXPECT_DOUBLE_EQ(number(u"TS1 native"), 5.0 * c.native5);
        EXPECT_EQ(number(u"TS2 meters"), 5.0);
        EXPECT_EQ(number(u"TS2 native"), c.native5);
        // About a quarter of 2^32 cells of the finer size on each side of the data.
        const double width = number(u"IndexedAreaXMax") - number(u"IndexedAreaXMin");
        // Two margins of about 2^30 cells make 2^31, which is half of 2^32; the cells of the data
        // itself vanish within the tolerance.
        EXPECT_NEAR(width / c.native5 / 4294967296.0, 0.5, 1e-3);
        HxCore::Variant fields;
        ASSERT_EQ(metadata->GetProperty(HxCore::BString(u"BLOBFields"), &fields), S_OK);
        ASSERT_EQ(fields.vt, VT_BSTR);
        EXPECT_EQ(std::u16string(platform::com::BstrView(fields.bstrVal)), u"TS1,TS2");
    }

    ComPtr<IServiceAreaIndex> index = CreateLibraryIndex();
    ComPtr<INetworkDataset> dataset =
        MakeIndexDataset(IndexReference::Projected, CLSID_MemoryWorkspaceFactoryA);
    ComPtr<INetworkDefinition> definition = QueryOrNull<INetworkDefinition>(dataset.Get());
    ComPtr<IWorkspace> workspace = WorkspaceOf(dataset.Get());
    ComPtr<IPropertySet> metadata;
    EXPECT_EQ(index->CreateMetadata(nullptr, workspace.Get(), metadata.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(index->CreateMetadata(definition.Get(), nullptr, metadata.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(index->CreateMetadata(definition.Get(), workspace.Get(), nullptr), E_POINTER);
    ComPtr<INetworkDataset> unknown =
        MakeIndexDataset(IndexReference::Unknown, CLSID_MemoryWorkspaceFactoryA);
    // The temporary pointer from QueryOrNull lives until the end of the full expression, so the
    // raw pointer taken from it stays valid during the call.
    EXPECT_EQ(index->CreateMetadata(QueryOrNull<INetworkDefinition>(unknown.Get()).Get(), workspace.Get(),
                                    metadata.GetAddressOf()),
              E_UNEXPECTED);
    // None of the refused calls handed out a property set, so a caller never holds partly filled
    // metadata.
    EXPECT_FALSE(metadata);
}

TEST(ServiceAreaIndex, LoadReportsTheWorkspaceKindAndNetworkChanges) {
    struct Case {
        const char* name;
        const CLSID& factory;
        VARIANT_BOOL insertCursor;
    };

    const Case cases[] = {
        {"memory A", CLSID_MemoryWorkspaceFactoryA, VARIANT_FALSE},
        {"memory B", CLSID_MemoryWorkspaceFactoryB, VARIANT_TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<INetworkDataset> dataset = MakeIndexDataset(IndexReference::Projected, c.factory);
        ComPtr<IServiceAreaIndex> index = CreateLibraryIndex();
        ASSERT_TRUE(index);
        VARIANT_BOOL answer = VARIANT_TRUE;
        // Nothing is loaded yet. The null out-pointer on the next line still gives E_POINTER, so
        // the pointer is checked before the loaded state.
        EXPECT_EQ(index->get_NetworkChanged(&answer), E_UNEXPECTED);
        EXPECT_EQ(index->get_NetworkChanged(nullptr), E_POINTER);
        EXPECT_EQ(index->Rebuild(), E_UNEXPECTED);
        // A null area means nothing to do and gives S_FALSE even before a load; a real polygon
        // needs a loaded index.
        EXPECT_EQ(index->Update(nullptr), S_FALSE);
        EXPECT_EQ(index->Update(RectanglePolygon(0, 0, 1, 1).Get()), E_UNEXPECTED);
        EXPECT_EQ(index->Load(nullptr, &answer), E_INVALIDARG);

        ASSERT_EQ(index->Load(dataset.Get(), &answer), S_OK);
        // The dataset has no index tables, yet the load succeeds; their absence is told only by
        // the answer.
        EXPECT_EQ(answer, VARIANT_FALSE);
        ASSERT_EQ(index->get_UsesInsertCursor(&answer), S_OK);
        EXPECT_EQ(answer, c.insertCursor);
        EXPECT_EQ(index->get_UsesInsertCursor(nullptr), E_POINTER);

        // Edits count only once the dataset holds index metadata.
        auto* host = static_cast<host::NetworkDataset*>(dataset.Get());
        host->MarkChangedArea({10, 10, 20, 20});
        ASSERT_EQ(index->get_NetworkChanged(&answer), S_OK);
        EXPECT_EQ(answer, VARIANT_FALSE);
        ComPtr<INetworkDefinition> definition = QueryOrNull<INetworkDefinition>(dataset.Get());
        ComPtr<IPropertySet> metadata;
        ASSERT_EQ(index->CreateMetadata(definition.Get(), WorkspaceOf(dataset.Get()).Get(),
                                        metadata.GetAddressOf()),
                  S_OK);
        ASSERT_EQ(definition->putref_MetadataProperties(metadata.Get()), S_OK);
        // The index is not loaded again in between. The earlier edit now counts, so the call looks
        // at the dataset's metadata each time instead of keeping what Load saw.
        ASSERT_EQ(index->get_NetworkChanged(&answer), S_OK);
        EXPECT_EQ(answer, VARIANT_TRUE);
    }
}

// A database's name parser: "database.owner.table", any of the qualifiers may be missing.
class DottedNameParser final : public platform::com::ComObject<DottedNameParser, INameParser> {
public:
    // Cuts off at most two leading parts. For "db.owner.Streets" both qualifiers are filled; for
    // "owner.Streets" the single part goes to the second qualifier and the first stays empty. The
    // views point into the input, while the results are new strings the caller must free.
    HRESULT Split(BSTR qualified, BSTR* qualifier1, BSTR* qualifier2, BSTR* table) noexcept override {
        std::u16string_view rest = platform::com::BstrView(qualified);
        std::u16string_view parts[3];
        int count = 0;
        while (count < 2 && rest.find(u'.') != std::u16string_view::npos) {
            parts[count++] = rest.substr(0, rest.find(u'.'));
            rest.remove_prefix(rest.find(u'.') + 1);
        }
        *qualifier1 = platform::com::AllocBstr(count > 1 ? parts[0] : u"");
        *qualifier2 = platform::com::AllocBstr(count > 1 ? parts[1] : count == 1 ? parts[0] : u"");
        *table = platform::com::AllocBstr(rest);
        return S_OK;
    }

    HRESULT Qualify(BSTR qualifier1, BSTR qualifier2, BSTR table, BSTR* qualified) noexcept override {
        std::u16string text;
        // Empty qualifiers are left out together with their dot, so "owner" and "Streets" give
        // "owner.Streets" without a leading dot.
        for (BSTR part : {qualifier1, qualifier2}) {
            if (!platform::com::BstrView(part).empty()) {
                text.append(platform::com::BstrView(part)).append(u".");
            }
        }
        text.append(platform::com::BstrView(table));
        *qualified = platform::com::AllocBstr(text);
        return S_OK;
    }
};

// The name is split, the table part alone is wrapped with prefix, id and suffix, and the
// qualifiers are put back in front. Wrapping the full text would put ND_12_ before the database
// name. The largest 32-bit id shows that it is printed unsigned; as a signed number it would read
// -1.
TEST(MakeIndexTableName, KeepsTheSourcesQualifiers) {
    ComPtr<DottedNameParser> parser = DottedNameParser::Make();
    ASSERT_TRUE(parser);

    struct Case {
        const char16_t* source;
        uint32_t dataset;
        const char16_t* expected;
    };

    const Case cases[] = {
        {u"db.owner.Streets", 12, u"db.owner.ND_12_Streets_SAI"},
        {u"owner.Streets", 3, u"owner.ND_3_Streets_SAI"},
        {u"Streets", 4294967295u, u"ND_4294967295_Streets_SAI"},
    };
    for (const Case& c : cases) {
        // The trace needs a narrow string. Each character is cut to one byte, which loses nothing
        // because these names are ASCII.
        SCOPED_TRACE(std::string(c.source, c.source + std::char_traits<char16_t>::length(c.source)));
        HxCore::BString name;
        ASSERT_EQ(
            MakeIndexTableName(parser.Get(), HxCore::BString(c.source), c.dataset, std::addressof(name)),
            S_OK);
        EXPECT_EQ(std::u16string(name.View()), c.expected);
    }
}

TEST(MakeRowShape, IsTheEnvelopeGrownByAPositiveMargin) {
    ComPtr<INetworkDataset> dataset =
        MakeIndexDataset(IndexReference::Projected, CLSID_MemoryWorkspaceFactoryA);
    ComPtr<ISpatialReference> reference;
    ASSERT_EQ(QueryOrNull<IGeoDataset>(dataset.Get())->get_SpatialReference(reference.GetAddressOf()), S_OK);

    // The corners are listed as x, y pairs, clockwise from the lower left, with the first repeated
    // at the end. A margin of 0.5 turns 1, 2, 3, 5 into 0.5, 1.5, 3.5, 5.5, while zero and
    // negative margins leave the envelope alone instead of shrinking it.
    struct Case {
        double margin;
        std::vector<double> xy;
    };

    const Case cases[] = {
        {0.5, {0.5, 1.5, 0.5, 5.5, 3.5, 5.5, 3.5, 1.5, 0.5, 1.5}},
        {0.0, {1, 2, 1, 5, 3, 5, 3, 2, 1, 2}},
        {-1.0, {1, 2, 1, 5, 3, 5, 3, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.margin);
        ComPtr<IPolygon> shape;
        ASSERT_EQ(MakeRowShape(reference.Get(), ZANT::Vertexa::Envelope(1, 2, 3, 5), c.margin, &shape), S_OK);
        ComPtr<IPointCollection> points = QueryOrNull<IPointCollection>(shape.Get());
        LONG count = 0;
        ASSERT_EQ(points->get_PointCount(&count), S_OK);
        ASSERT_EQ(count, 5);
        // Five points take ten numbers, x before y. Halves are exact in binary, so the lists can
        // be compared without a tolerance.
        std::vector<double> xy(10);
        ASSERT_EQ(points->QueryPoints(0, 5, xy.data()), S_OK);
        EXPECT_EQ(xy, c.xy);
        ComPtr<ISpatialReference> own;
        ASSERT_EQ(shape->get_SpatialReference(own.GetAddressOf()), S_OK);
        EXPECT_TRUE(own);
    }
    ComPtr<IPolygon> shape;
    // A row shape cannot be made without a spatial reference, and the out-pointer stays empty when
    // it is refused.
    EXPECT_EQ(MakeRowShape(nullptr, ZANT::Vertexa::Envelope(1, 2, 3, 5), 1.0, &shape), E_UNEXPECTED);
    EXPECT_FALSE(shape);
}

// Every allocation of a load and of a cell query made to fail in turn: the load fails cleanly or succeeds,
// a successful query answers the right cells or none, and the state loads again afterwards.
TEST(ServiceAreaIndex, LoadAndQueriesSurviveAllocationFailures) {
    ComPtr<INetworkDataset> dataset =
        MakeIndexDataset(IndexReference::Projected, CLSID_MemoryWorkspaceFactoryB);
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(QueryOrNull<IGeoDataset>(dataset.Get())->get_Extent(extent.GetAddressOf()), S_OK);
    std::unique_ptr<ServiceAreaIndexState> state;
    CellList expected;
    {
        // The right answer is worked out first, by a separate state and with no failures forced.
        // It is asserted not to be empty, because an empty path is what a failed query may give.
        ServiceAreaIndexState reference;
        VARIANT_BOOL found = VARIANT_FALSE;
        ASSERT_EQ(reference.Load(dataset.Get(), &found), S_OK);
        reference.SelectSamplingLevel(5.0);
        reference.SetQueryExtent(extent.Get());
        reference.GetSourceCells(1, 3, expected, false);
        ASSERT_FALSE(expected.empty());
    }
    HRESULT hr = S_OK;
    CellList cells;
    // The first function prepares a fresh state for each run, the second is the work whose
    // allocations fail, and the third judges the outcome. State, result code and cells live
    // outside so that all three can reach them.
    const uint64_t reached = testsupport::SweepAllocations(
        [&] {
            state = std::make_unique<ServiceAreaIndexState>();
            cells.clear();
        },
        [&] {
            VARIANT_BOOL found = VARIANT_FALSE;
            hr = state->Load(dataset.Get(), &found);
            // After a failed load there is nothing to query; the cells stay empty and the result
            // code is kept for the check.
            if (hr != S_OK) {
                return;
            }
            state->SelectSamplingLevel(5.0);
            state->SetQueryExtent(extent.Get());
            // GetSourceCells has no result code and reports lack of memory by throwing. The list
            // may be partly filled by then, so it is emptied and counts as no answer.
            try {
                state->GetSourceCells(1, 3, cells, false);
            } catch (const std::bad_alloc&) {
                cells.clear();
            }
        },
        [&](bool triggered) {
            // Without a forced failure there is nothing to recover from, so the checks are left
            // out for that run.
            if (!triggered) {
                return;
            }
            // Rules out success codes other than S_OK, which the early return above would treat as
            // a failed load.
            EXPECT_TRUE(hr == S_OK || FAILED(hr));
            if (hr == S_OK && !cells.empty()) {
                EXPECT_EQ(cells, expected);
            }
            VARIANT_BOOL found = VARIANT_FALSE;
            // The same object is loaded again, not a new one, which proves that the failure left
            // nothing behind that spoils later use.
            ASSERT_EQ(state->Load(dataset.Get(), &found), S_OK);
            state->SelectSamplingLevel(5.0);
            state->SetQueryExtent(extent.Get());
            CellList again;
            state->GetSourceCells(1, 3, again, false);
            EXPECT_EQ(again, expected);
        });
    RecordProperty("failuresReached", static_cast<int>(reached));
    // Guards the test itself: if no allocation were made to fail, the checks above would be passed
    // over and the test would prove nothing.
    EXPECT_GT(reached, 10u);
}

}  // namespace
}  // namespace meridane::testing
