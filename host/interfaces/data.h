#pragma once

// The host's data store: workspaces and their factories, domains, transactions, tables and feature classes,
// filters, cursors, selection sets, table sort, rows and buffers, fields, geometry definitions, object-id
// sets and memory-blob streams. Slot numbers follow host/interfaces/messages.h.
//
// Object ids are dense from 1 per class in insertion order and restart at 1 only when a class is emptied as
// a whole. Search and update cursors return rows in ascending object id. Field lookup by name ignores case.

#include "platform/com/interfaces.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct IEnvelope;
struct IGeometry;
struct ILocationRanges;
struct ILongArray;
struct INetworkLocation;
struct IObjectArray;
struct IPoint;
struct ISpatialReference;
struct IStringArray;
struct ITableSortComparer;
struct ITrackCancel;
struct IUID;

namespace host {

// The type of a dataset object.
struct DatasetType {
    static constexpr LONG kNetworkDataset = 1;
    static constexpr LONG kFeatureClass = 5;
    static constexpr LONG kTable = 10;
    static constexpr LONG kTin = 11;
};

struct FieldType {
    static constexpr LONG kSmallInteger = 0;
    static constexpr LONG kInteger = 1;
    static constexpr LONG kSingle = 2;
    static constexpr LONG kDouble = 3;
    static constexpr LONG kString = 4;
    static constexpr LONG kDate = 5;
    static constexpr LONG kOID = 6;
    static constexpr LONG kGeometry = 7;
    static constexpr LONG kBlob = 8;
};

// Shape types of classes and geometry types of geometry definitions and geometries.
struct ShapeType {
    static constexpr LONG kNull = 0;
    static constexpr LONG kPoint = 1;
    static constexpr LONG kPolyline = 3;
    static constexpr LONG kPolygon = 4;
};

struct FeatureType {
    static constexpr LONG kSimple = 1;
};

struct DomainType {
    static constexpr LONG kRange = 1;
    static constexpr LONG kCodedValue = 2;
};

struct SpatialRelation {
    static constexpr LONG kIntersects = 1;
    static constexpr LONG kEnvelopeIntersects = 2;
};

struct IsolationLevel {
    static constexpr LONG kDefault = 1;
    static constexpr LONG kSnapshot = 3;
};

// Kinds of table references that the host records.
struct ReferenceKind {
    static constexpr LONG kComposite = 2;
    static constexpr LONG kSimple = 3;
};

// The names of the classes made from class definitions.
inline constexpr const char16_t* kObjectIdFieldName = u"ObjectID";
inline constexpr const char16_t* kShapeFieldName = u"Shape";

}  // namespace host

struct IClass;
struct ICursor;
struct IDomain;
struct IFeature;
struct IFeatureBuffer;
struct IFeatureClass;
struct IField;
struct IFields;
struct IGeometryDef;
struct IQueryFilter;
struct IRow;
struct IRowBuffer;
struct ISelectionSet;
struct ITable;
struct IWorkspace;
struct IWorkspaceFactory;

// ---- Workspaces

// The name of a workspace: its factory and path.
struct IWorkspaceName : IUnknown {
    MERIDANE_INTERFACE(IWorkspaceName, "{6BDFA239-0645-484E-84C3-B6AA7AEE580D}");
    // The factory answers IPersist::GetClassID with its class identity.
    virtual HRESULT get_Factory(IWorkspaceFactory** factory) noexcept = 0;
    virtual HRESULT get_PathName(BSTR* path) noexcept = 0;
    virtual HRESULT get_IsFolderLike(VARIANT_BOOL* folderLike) noexcept = 0;
};

// Makes workspaces. The memory factories make in-memory workspaces, the folder factory opens a folder.
struct IWorkspaceFactory : IUnknown {
    MERIDANE_INTERFACE(IWorkspaceFactory, "{0191959F-12DA-4DE2-95BF-CABBAD7E1141}");
    // A new workspace of that name (E_NOTIMPL for factories that only open).
    virtual HRESULT Create(BSTR name, IWorkspace** workspace) noexcept = 0;
    // The workspace at that path (E_NOTIMPL for factories that only create).
    virtual HRESULT OpenFromFile(BSTR path, IWorkspace** workspace) noexcept = 0;
};

struct IScratchWorkspaceFactory : IUnknown {
    MERIDANE_INTERFACE(IScratchWorkspaceFactory, "{3062D645-4200-4D8C-9C90-D6D9592509C1}");
    // A new in-memory workspace flagged as scratch.
    virtual HRESULT CreateScratchWorkspace(BSTR name, IWorkspace** workspace) noexcept = 0;
};

struct IWorkspace : IUnknown {
    MERIDANE_INTERFACE(IWorkspace, "{CB0B2106-844B-4EE0-8AB6-B122D5C806B0}");
    virtual HRESULT get_PathName(BSTR* path) noexcept = 0;
    virtual HRESULT get_IsFolderLike(VARIANT_BOOL* folderLike) noexcept = 0;
    virtual HRESULT get_WorkspaceName(IWorkspaceName** name) noexcept = 0;
    virtual HRESULT get_IsScratch(VARIANT_BOOL* scratch) noexcept = 0;
};

struct IFeatureWorkspace : IUnknown {
    MERIDANE_INTERFACE(IFeatureWorkspace, "{588AF328-B2DA-43C6-A6C4-16ABF640EBA6}");
    // rowClass is the row class (UID of a row class), extensionClass null, featureType host::FeatureType,
    // shapeField the name of the geometry field, keyword "".
    virtual HRESULT CreateFeatureClass(BSTR name,
                                       IFields* fields,
                                       IUID* rowClass,
                                       IUID* extensionClass,
                                       LONG featureType,
                                       BSTR shapeField,
                                       BSTR keyword,
                                       IFeatureClass** featureClass) noexcept = 0;
    virtual HRESULT CreateTable(BSTR name, IFields* fields, ITable** table) noexcept = 0;
    // A missing name fails with E_FAIL and error information.
    virtual HRESULT OpenFeatureClass(BSTR name, IFeatureClass** featureClass) noexcept = 0;
    virtual HRESULT OpenTable(BSTR name, ITable** table) noexcept = 0;
    virtual HRESULT NameExists(LONG datasetType, BSTR name, VARIANT_BOOL* exists) noexcept = 0;
};

// Every dataset (workspace classes, network datasets, TINs) answers its name, type and workspace.
struct IDataset : IUnknown {
    MERIDANE_INTERFACE(IDataset, "{AFE01C7D-613B-4E1E-97E6-E6BE019B469F}");
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;
    // host::DatasetType.
    virtual HRESULT get_Type(LONG* type) noexcept = 0;
    virtual HRESULT get_Workspace(IWorkspace** workspace) noexcept = 0;
    // Removes the dataset from its workspace.
    virtual HRESULT Delete() noexcept = 0;
};

struct IWorkspaceDomains : IUnknown {
    MERIDANE_INTERFACE(IWorkspaceDomains, "{74935E09-9BEA-45E1-80D2-551C57C01B0F}");
    virtual HRESULT get_SupportsDomains(VARIANT_BOOL* supported) noexcept = 0;
    // Exact name; S_FALSE with null when absent.
    virtual HRESULT get_DomainByName(BSTR name, IDomain** domain) noexcept = 0;
    // The domains of that host::DomainType in insertion order.
    virtual HRESULT get_Domains(LONG domainType, IObjectArray** domains) noexcept = 0;
    // Names are unique (exact comparison): a taken name is E_INVALIDARG. id receives the domain's id.
    virtual HRESULT AddDomain(IDomain* domain, LONG* id) noexcept = 0;
    virtual HRESULT RefreshDomains() noexcept = 0;
};

struct IWorkspaceIsolation : IUnknown {
    MERIDANE_INTERFACE(IWorkspaceIsolation, "{23139C0E-DCE7-49EE-987E-1C77E24896A3}");
    virtual HRESULT IsLevelSupported(LONG level, VARIANT_BOOL* supported) noexcept = 0;  // slot 27
    // host::IsolationLevel::kDefault until set.
    virtual HRESULT get_Level(LONG* level) noexcept = 0;  // slot 28
    virtual HRESULT put_Level(LONG level) noexcept = 0;   // slot 29
};

struct IWorkspaceTransactions : IUnknown {
    MERIDANE_INTERFACE(IWorkspaceTransactions, "{6036D5E0-58B8-424A-870D-8F45B388BDAD}");
    virtual HRESULT IsInTransaction(VARIANT_BOOL* inTransaction) noexcept = 0;  // slot 3
    // A second start before the commit is E_FAIL.
    virtual HRESULT StartTransaction() noexcept = 0;   // slot 4
    virtual HRESULT CommitTransaction() noexcept = 0;  // slot 5
};

// Qualified table names. In-memory names are unqualified: both qualifiers are empty.
struct INameParser : IUnknown {
    MERIDANE_INTERFACE(INameParser, "{6327CEF6-0CD5-4F54-A246-FC3BB7F37379}");
    virtual HRESULT Split(BSTR qualified, BSTR* qualifier1, BSTR* qualifier2, BSTR* table) noexcept = 0;
    virtual HRESULT Qualify(BSTR qualifier1, BSTR qualifier2, BSTR table, BSTR* qualified) noexcept = 0;
};

// ---- Domains

struct IDomain : IUnknown {
    MERIDANE_INTERFACE(IDomain, "{6EE1F24A-6430-4F1A-ABF2-4B768610AA39}");
    virtual HRESULT get_DomainID(LONG* id) noexcept = 0;              // slot 3
    virtual HRESULT put_DomainID(LONG id) noexcept = 0;               // slot 4
    virtual HRESULT get_Description(BSTR* description) noexcept = 0;  // slot 5
    virtual HRESULT put_Description(BSTR description) noexcept = 0;   // slot 6
    virtual HRESULT get_FieldType(LONG* type) noexcept = 0;           // slot 7
    virtual HRESULT put_FieldType(LONG type) noexcept = 0;            // slot 8
    virtual HRESULT get_MergePolicy(ULONG* policy) noexcept = 0;      // slot 9
    virtual HRESULT put_MergePolicy(ULONG policy) noexcept = 0;       // slot 10
    virtual HRESULT get_SplitPolicy(ULONG* policy) noexcept = 0;      // slot 11
    virtual HRESULT put_SplitPolicy(ULONG policy) noexcept = 0;       // slot 12
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;                // slot 13
    virtual HRESULT put_Name(BSTR name) noexcept = 0;                 // slot 14
    virtual HRESULT get_Owner(BSTR* owner) noexcept = 0;              // slot 15
    virtual HRESULT put_Owner(BSTR owner) noexcept = 0;               // slot 16
    // host::DomainType.
    virtual HRESULT get_Type(LONG* type) noexcept = 0;  // slot 17
    // VT_EMPTY and VT_NULL are members; a value that does not convert to the field type is not.
    virtual HRESULT MemberOf(VARIANT value, VARIANT_BOOL* member) noexcept = 0;  // slot 18
};

// The domain operations a workspace uses when it stores, copies or compares domains.
struct IDomainImpl : IUnknown {
    MERIDANE_INTERFACE(IDomainImpl, "{A071CA75-DF2E-43A2-BD4E-E4D98BFDE616}");
    // S_FALSE.
    virtual HRESULT Refresh() noexcept = 0;  // slot 3
    // S_FALSE with null.
    virtual HRESULT get_Extension(IUnknown** extension) noexcept = 0;  // slot 4
    // Copies the other domain's definition into this one.
    virtual HRESULT CopyFrom(IUnknown* other) noexcept = 0;                      // slot 5
    virtual HRESULT IsEqual(IUnknown* other, VARIANT_BOOL* equal) noexcept = 0;  // slot 6
    // E_NOTIMPL.
    virtual HRESULT Reserved() noexcept = 0;  // slot 7
};

// Codes in insertion order.
struct ICodedValueDomain : IUnknown {
    MERIDANE_INTERFACE(ICodedValueDomain, "{4DA223B1-F734-48B7-B15E-C204B79F46D2}");
    virtual HRESULT get_CodeCount(LONG* count) noexcept = 0;             // slot 3
    virtual HRESULT get_Name(LONG index, BSTR* name) noexcept = 0;       // slot 4
    virtual HRESULT get_Value(LONG index, VARIANT* value) noexcept = 0;  // slot 5
    virtual HRESULT AddCode(VARIANT value, BSTR name) noexcept = 0;      // slot 6
    virtual HRESULT DeleteCode(VARIANT value) noexcept = 0;              // slot 7
};

// Members: min <= value <= max after conversion to double.
struct IRangeDomain : IUnknown {
    MERIDANE_INTERFACE(IRangeDomain, "{B917DFC5-D68E-472B-9FBB-C824325AEA33}");
    virtual HRESULT get_MinValue(VARIANT* value) noexcept = 0;  // slot (3)
    virtual HRESULT put_MinValue(VARIANT value) noexcept = 0;   // slot (4)
    virtual HRESULT get_MaxValue(VARIANT* value) noexcept = 0;  // slot (5)
    virtual HRESULT put_MaxValue(VARIANT value) noexcept = 0;   // slot (6)
};

// ---- Tables and feature classes
//
// One layout serves tables and feature classes: IClass, IObjectClass and ITable in a chain, and
// IFeatureClass as an empty derivation of ITable. Only classes with a geometry field answer IFeatureClass,
// so "is a feature class" is a QueryInterface.

struct IClass : IUnknown {
    MERIDANE_INTERFACE(IClass, "{A848249E-676C-4ECB-A166-478DC86D9496}");
    // The field's index, or -1; names compare case-insensitively.
    virtual HRESULT FindField(BSTR name, LONG* index) noexcept = 0;  // slot 3
    virtual HRESULT get_Fields(IFields** fields) noexcept = 0;       // slot (4)
    // Existing rows get the field's default value (null when it has none).
    virtual HRESULT AddField(IField* field) noexcept = 0;     // slot 6
    virtual HRESULT DeleteField(IField* field) noexcept = 0;  // slot (7)
    // "ObjectID" for classes made from class definitions.
    virtual HRESULT get_OIDFieldName(BSTR* name) noexcept = 0;  // slot (8)
};

struct IObjectClass : IClass {
    MERIDANE_INTERFACE(IObjectClass, "{3D9DD3E4-BC0D-47A8-A159-B31D5D09D1F7}");
    virtual HRESULT get_AliasName(BSTR* name) noexcept = 0;  // slot (9)
    virtual HRESULT put_AliasName(BSTR name) noexcept = 0;   // slot (10)
    // The table name, unqualified.
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;  // slot (11)
    // The row class (plain row, plain feature, point-location or line-and-polygon location feature).
    virtual HRESULT get_CLSID(IUID** rowClass) noexcept = 0;             // slot 12
    virtual HRESULT get_Workspace(IWorkspace** workspace) noexcept = 0;  // slot (13)
    // S_OK with null for a class without geometry.
    virtual HRESULT get_SpatialReference(ISpatialReference** reference) noexcept = 0;  // slot (14)
};

struct ITable : IObjectClass {
    MERIDANE_INTERFACE(ITable, "{9AA85626-0421-47B8-866A-D06BFC432EA1}");
    // filter may be null (every row).
    virtual HRESULT RowCount(IQueryFilter* filter, LONG* count) noexcept = 0;  // slot (15)
    // A new row with a new object id, written on Store.
    virtual HRESULT CreateRow(IRow** row) noexcept = 0;  // slot (16)
    // A missing object id fails with E_FAIL ("row not found").
    virtual HRESULT GetRow(LONG oid, IRow** row) noexcept = 0;  // slot 17
    // The rows of those object ids in the given order; missing ones are skipped.
    virtual HRESULT GetRows(ILongArray* oids, VARIANT_BOOL recycling, ICursor** cursor) noexcept = 0;  // (18)
    // host::ShapeType.
    virtual HRESULT get_ShapeType(LONG* type) noexcept = 0;       // slot 19
    virtual HRESULT get_FeatureType(LONG* type) noexcept = 0;     // slot 20
    virtual HRESULT get_ShapeFieldName(BSTR* name) noexcept = 0;  // slot (21)
    // The envelope of every shape; an empty envelope when there is none.
    virtual HRESULT get_Extent(IEnvelope** extent) noexcept = 0;  // slot (22)
    // Rows in ascending object id. A recycling cursor hands out one row object, overwritten each time.
    virtual HRESULT Search(IQueryFilter* filter,
                           VARIANT_BOOL recycling,
                           ICursor** cursor) noexcept = 0;                                 // 23
    virtual HRESULT Select(IQueryFilter* filter, ISelectionSet** selection) noexcept = 0;  // slot (24)
    virtual HRESULT DeleteSearchedRows(IQueryFilter* filter) noexcept = 0;                 // slot (25)
    // Deletes every row; object ids restart at 1.
    virtual HRESULT Truncate() noexcept = 0;                                       // slot (26)
    virtual HRESULT CreateRowBuffer(IRowBuffer** buffer) noexcept = 0;             // slot (27)
    virtual HRESULT CreateFeature(IFeature** feature) noexcept = 0;                // slot (28)
    virtual HRESULT CreateFeatureBuffer(IFeatureBuffer** buffer) noexcept = 0;     // slot 29
    virtual HRESULT FeatureCount(IQueryFilter* filter, LONG* count) noexcept = 0;  // slot 30
    virtual HRESULT GetFeature(LONG oid, IFeature** feature) noexcept = 0;         // slot (31)
    // An update cursor in ascending object id.
    virtual HRESULT Update(IQueryFilter* filter,
                           VARIANT_BOOL recycling,
                           ICursor** cursor) noexcept = 0;  // 32
    // A buffered cursor's rows become visible at Flush or when the cursor is released; a direct one's at
    // once.
    virtual HRESULT Insert(VARIANT_BOOL useBuffering, ICursor** cursor) noexcept = 0;  // slot 33
};

struct IFeatureClass : ITable {
    MERIDANE_INTERFACE(IFeatureClass, "{B2288F32-0584-4069-98D2-D005596B0266}");
};

// Deletes rows of a class; ("", 0, 0) deletes every row and object ids restart at 1.
struct IRowClearing : IUnknown {
    MERIDANE_INTERFACE(IRowClearing, "{2C001177-8C36-45BD-A01C-9A09F160E95E}");
    virtual HRESULT DeleteRows(BSTR whereClause, LONG first, LONG second) noexcept = 0;  // slot 3
};

// The bulk-writing mode of a class, switched on while the library writes its rows. Stored only.
struct ILoadMode : IUnknown {
    MERIDANE_INTERFACE(ILoadMode, "{4E6862FB-FA0B-41E4-A06F-D770CC4127C8}");
    virtual HRESULT get_LoadMode(VARIANT_BOOL* on) noexcept = 0;  // slot (3)
    virtual HRESULT put_LoadMode(VARIANT_BOOL on) noexcept = 0;   // slot 4
};

// Where an in-memory class keeps its rows. Stored only; UseScratch is TRUE unless KeepInMemory is set.
struct IStorageSwitches : IUnknown {
    MERIDANE_INTERFACE(IStorageSwitches, "{C6ACD269-4B5E-448D-931D-CB75AE21634A}");
    virtual HRESULT put_KeepInMemory(VARIANT_BOOL keep) noexcept = 0;
    virtual HRESULT get_KeepInMemory(VARIANT_BOOL* keep) noexcept = 0;
    virtual HRESULT put_WriteThrough(VARIANT_BOOL writeThrough) noexcept = 0;
    virtual HRESULT get_WriteThrough(VARIANT_BOOL* writeThrough) noexcept = 0;
    virtual HRESULT get_UseScratch(VARIANT_BOOL* useScratch) noexcept = 0;
};

// Writing options of a table. Stored only.
struct ITableOptions : IUnknown {
    MERIDANE_INTERFACE(ITableOptions, "{36393AA2-C586-42BA-8F50-EDCCEE40E715}");
    virtual HRESULT put_BulkLoad(VARIANT_BOOL bulkLoad) noexcept = 0;
    virtual HRESULT put_SecondOption(LONG value) noexcept = 0;
};

// Writes a row at once, as an unbuffered insert.
struct IRowWriter : IUnknown {
    MERIDANE_INTERFACE(IRowWriter, "{9ADFEBFA-4763-4675-B27C-D9DB5E852844}");
    virtual HRESULT WriteRow(IRowBuffer* buffer, LONG* oid) noexcept = 0;
};

struct IRowReader : IUnknown {
    MERIDANE_INTERFACE(IRowReader, "{D4F23ABD-B505-45DB-AF41-1CFAA7D04B54}");
    // S_FALSE with null for a missing object id.
    virtual HRESULT GetRow(LONG oid, IRow** row) noexcept = 0;
};

struct IRowReaderFactory : IUnknown {
    MERIDANE_INTERFACE(IRowReaderFactory, "{639D5694-30B9-4169-925A-8D2C136B974D}");
    // fields is "*" or a comma-separated list of field names; the names are validated, every field is
    // delivered.
    virtual HRESULT CreateRowReader(BSTR fields, IRowReader** reader) noexcept = 0;
};

// References between classes, recorded only (no cascade).
struct ITableReferences : IUnknown {
    MERIDANE_INTERFACE(ITableReferences, "{FAFF38B9-51BD-4464-A292-B4FA8D477633}");
    // kind is a host::ReferenceKind.
    virtual HRESULT RegisterReference(
        ITable* parent, BSTR parentField, ITable* child, BSTR childField, LONG kind) noexcept = 0;
    virtual HRESULT DropAllReferences() noexcept = 0;
    virtual HRESULT get_ReferenceCount(LONG* count) noexcept = 0;
};

// ---- Filters, cursors, selections, table sort

// The where-clause grammar: comparisons "field op literal" (= <> != < <= > >=), "field IS [NOT] NULL",
// "field IN (literals)", AND, OR, NOT and parentheses; numbers in invariant form, texts in single quotes
// ('' escapes one). Unknown fields and anything else make the search fail with E_INVALIDARG.
struct IQueryFilter : IUnknown {
    MERIDANE_INTERFACE(IQueryFilter, "{DD2BE13A-EAC6-4354-9384-B5D6C6103694}");
    virtual HRESULT put_WhereClause(BSTR clause) noexcept = 0;
    virtual HRESULT get_WhereClause(BSTR* clause) noexcept = 0;
    // "" (every field) or names separated by commas; names are validated, every field is delivered.
    virtual HRESULT put_SubFields(BSTR fields) noexcept = 0;
    virtual HRESULT get_SubFields(BSTR* fields) noexcept = 0;
    virtual HRESULT AddField(BSTR name) noexcept = 0;
};

// Rows whose shape (or envelope) meets a geometry.
struct ISpatialFilter : IQueryFilter {
    MERIDANE_INTERFACE(ISpatialFilter, "{0BF7761D-EF2F-43F7-A6CA-8B0C907C4B88}");
    virtual HRESULT putref_Geometry(IGeometry* geometry) noexcept = 0;
    virtual HRESULT get_Geometry(IGeometry** geometry) noexcept = 0;
    // host::SpatialRelation.
    virtual HRESULT put_SpatialRel(LONG relation) noexcept = 0;
    virtual HRESULT get_SpatialRel(LONG* relation) noexcept = 0;
    virtual HRESULT put_GeometryField(BSTR name) noexcept = 0;
    virtual HRESULT get_GeometryField(BSTR* name) noexcept = 0;
};

// Search, update and insert cursors share this layout. NextRow gives S_FALSE with null at the end; a
// failing read is a failure, never S_FALSE.
struct ICursor : IUnknown {
    MERIDANE_INTERFACE(ICursor, "{54E520FB-343B-4A56-82E6-30640F65C9DB}");
    virtual HRESULT FindField(BSTR name, LONG* index) noexcept = 0;  // slot 3
    virtual HRESULT NextRow(IRow** row) noexcept = 0;                // slot (4)
    // Writes the row back (update cursors).
    virtual HRESULT UpdateRow(IRow* row) noexcept = 0;  // slot (5)
    // Deletes the current row (update cursors).
    virtual HRESULT DeleteRow() noexcept = 0;                   // slot (6)
    virtual HRESULT get_Fields(IFields** fields) noexcept = 0;  // slot (7)
    // Inserts the buffer's values as a new row (insert cursors); oid receives its object id (VT_I4).
    virtual HRESULT InsertRow(IRowBuffer* buffer, VARIANT* oid) noexcept = 0;  // slot 8
    virtual HRESULT Flush() noexcept = 0;                                      // slot 9
};

struct IFeatureCursor : ICursor {
    MERIDANE_INTERFACE(IFeatureCursor, "{685D1E69-8BF6-45B5-ADCA-DC12B60D6FAF}");
};

struct ISelectionSet : IUnknown {
    MERIDANE_INTERFACE(ISelectionSet, "{9C0BB368-DC98-43DF-9AC4-DCE8D82B58C7}");
    virtual HRESULT Add(LONG oid) noexcept = 0;
    virtual HRESULT get_Count(LONG* count) noexcept = 0;
    // The selected rows in ascending object id.
    virtual HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) noexcept = 0;
};

// Sorts the rows of a table: stable by the fields, then by object id. Without a comparer's answer, nulls
// and empty values come after every other value in ascending order (before in descending), numbers compare
// numerically, dates as doubles, texts by UTF-16 code units.
struct ITableSort : IUnknown {
    MERIDANE_INTERFACE(ITableSort, "{759B7300-C50D-4BCA-8D13-0196C490974E}");
    virtual HRESULT putref_Table(ITable* table) noexcept = 0;
    virtual HRESULT putref_QueryFilter(IQueryFilter* filter) noexcept = 0;
    virtual HRESULT putref_InputCursor(ICursor* cursor) noexcept = 0;
    // Field names separated by commas, blanks trimmed; a name the table lacks makes Sort fail with E_FAIL.
    virtual HRESULT put_Fields(BSTR fields) noexcept = 0;
    // The same as a list, each element one whole field name (which may itself hold a comma); replaces the
    // fields given before in either form.
    virtual HRESULT putref_FieldNames(IStringArray* names) noexcept = 0;
    // Ascending (TRUE, the default) or descending for one of the fields.
    virtual HRESULT put_Ascending(BSTR field, VARIANT_BOOL ascending) noexcept = 0;
    virtual HRESULT putref_Comparer(ITableSortComparer* comparer) noexcept = 0;
    // tracker may be null.
    virtual HRESULT Sort(ITrackCancel* tracker) noexcept = 0;
    virtual HRESULT get_Rows(ICursor** cursor) noexcept = 0;
    virtual HRESULT get_IDs(ILongArray** oids) noexcept = 0;
};

// ---- Rows, buffers, fields, geometry definitions

// Values of a row not yet stored. Unset values are VT_NULL; put converts to the field's type (user locale)
// and refuses a value that does not convert, or null on a non-nullable field, with E_INVALIDARG.
struct IRowBuffer : IUnknown {
    MERIDANE_INTERFACE(IRowBuffer, "{0CE3487A-3B16-485E-AFE1-E4A5BBFBB3EB}");
    virtual HRESULT get_Value(LONG index, VARIANT* value) noexcept = 0;  // slot (3)
    virtual HRESULT put_Value(LONG index, VARIANT value) noexcept = 0;   // slot 4
    virtual HRESULT get_Fields(IFields** fields) noexcept = 0;           // slot (5)
};

struct IRow : IRowBuffer {
    MERIDANE_INTERFACE(IRow, "{77BE1325-195D-41B3-ABB9-6D4C68B6609D}");
    virtual HRESULT get_HasOID(VARIANT_BOOL* hasOid) noexcept = 0;  // slot (6)
    virtual HRESULT get_OID(LONG* oid) noexcept = 0;                // slot 7
    virtual HRESULT get_Table(ITable** table) noexcept = 0;         // slot (8)
    // Writes the row into its table (location fields kept in step with the location interfaces).
    virtual HRESULT Store() noexcept = 0;   // slot (9)
    virtual HRESULT Delete() noexcept = 0;  // slot (10)
};

// A row with a shape. Shapes are copied on put, so callers may reuse their geometry; a null shape empties it.
struct IFeature : IRow {
    MERIDANE_INTERFACE(IFeature, "{4CB0B2DF-5255-484F-A796-F620A27CE036}");
    virtual HRESULT get_ShapeCopy(IGeometry** shape) noexcept = 0;  // slot (11)
    virtual HRESULT putref_Shape(IGeometry* shape) noexcept = 0;    // slot (12)
    virtual HRESULT get_Shape(IGeometry** shape) noexcept = 0;      // slot 13
};

struct IFeatureBuffer : IRowBuffer {
    MERIDANE_INTERFACE(IFeatureBuffer, "{70FEB770-E472-4713-8C3F-3BE0EC1E0586}");
    virtual HRESULT get_Shape(IGeometry** shape) noexcept = 0;    // slot (6)
    virtual HRESULT putref_Shape(IGeometry* shape) noexcept = 0;  // slot 7
};

// The network location of a point-location row or feature buffer, backed by the fields SourceID, SourceOID,
// PosAlong and SideOfEdge. A missing backing field makes it answer E_FAIL.
struct INetworkLocationRow : IUnknown {
    MERIDANE_INTERFACE(INetworkLocationRow, "{1C17AB09-9A20-444B-BE45-4506EA215936}");
    virtual HRESULT putref_NetworkLocation(INetworkLocation* location) noexcept = 0;  // slot 3
    virtual HRESULT get_NetworkLocation(INetworkLocation** location) noexcept = 0;    // slot 5
};

// The location ranges of a line-and-polygon location row, backed by the BLOB field "Locations".
struct ILocationRangesRow : IUnknown {
    MERIDANE_INTERFACE(ILocationRangesRow, "{9A410B35-20E0-45AB-9E2C-A465752011D3}");
    virtual HRESULT putref_Ranges(ILocationRanges* ranges) noexcept = 0;  // slot 3
    virtual HRESULT get_Ranges(ILocationRanges** ranges) noexcept = 0;    // slot 4
};

// The snap fields of a point-location row: SnapX, SnapY, SnapZ and DistanceToNetworkInMeters.
struct ISnapRow : IUnknown {
    MERIDANE_INTERFACE(ISnapRow, "{EEFFB3E3-AAB1-4ED1-9BB0-0186E67A6A51}");
    virtual HRESULT SetSnap(IPoint* point, double distance) noexcept = 0;  // slot 6
    // Writes 0.0 into each of them.
    virtual HRESULT ClearSnap() noexcept = 0;  // slot 7
};

// The standard fields of a row of a traversal-result class.
struct ITraversalRow : IUnknown {
    MERIDANE_INTERFACE(ITraversalRow, "{51254898-98BD-4A0D-8143-E2C7A9F7C16B}");
    virtual HRESULT get_SourceID(LONG* id) noexcept = 0;
    virtual HRESULT get_SourceOID(LONG* oid) noexcept = 0;
    virtual HRESULT get_EID(LONG* eid) noexcept = 0;
    // Source positions of an edge row (in travel order).
    virtual HRESULT get_FromPosition(double* position) noexcept = 0;
    virtual HRESULT get_ToPosition(double* position) noexcept = 0;
};

struct IField : IUnknown {
    MERIDANE_INTERFACE(IField, "{76500EA3-FD3E-406F-B905-08F7B44302D1}");
    virtual HRESULT put_Name(BSTR name) noexcept = 0;
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;
    virtual HRESULT put_AliasName(BSTR name) noexcept = 0;
    virtual HRESULT get_AliasName(BSTR* name) noexcept = 0;
    // host::FieldType.
    virtual HRESULT put_Type(LONG type) noexcept = 0;
    virtual HRESULT get_Type(LONG* type) noexcept = 0;
    virtual HRESULT put_Precision(LONG precision) noexcept = 0;
    virtual HRESULT get_Precision(LONG* precision) noexcept = 0;
    virtual HRESULT put_Length(LONG length) noexcept = 0;
    virtual HRESULT get_Length(LONG* length) noexcept = 0;
    virtual HRESULT put_DefaultValue(VARIANT value) noexcept = 0;
    virtual HRESULT get_DefaultValue(VARIANT* value) noexcept = 0;
    virtual HRESULT put_Editable(VARIANT_BOOL editable) noexcept = 0;
    virtual HRESULT get_Editable(VARIANT_BOOL* editable) noexcept = 0;
    virtual HRESULT put_IsNullable(VARIANT_BOOL nullable) noexcept = 0;
    virtual HRESULT get_IsNullable(VARIANT_BOOL* nullable) noexcept = 0;
    // TRUE for the object-id and shape fields.
    virtual HRESULT put_Required(VARIANT_BOOL required) noexcept = 0;
    virtual HRESULT get_Required(VARIANT_BOOL* required) noexcept = 0;
    virtual HRESULT putref_Domain(IDomain* domain) noexcept = 0;
    virtual HRESULT get_Domain(IDomain** domain) noexcept = 0;
    virtual HRESULT putref_GeometryDef(IGeometryDef* definition) noexcept = 0;
    virtual HRESULT get_GeometryDef(IGeometryDef** definition) noexcept = 0;
    // The VARIANT type that values of the field take.
    virtual HRESULT get_VarType(LONG* type) noexcept = 0;
};

// An ordered field collection; clonable (IClone).
struct IFields : IUnknown {
    MERIDANE_INTERFACE(IFields, "{A71CC401-CC82-4D0C-ADD4-D60F8916B27D}");
    virtual HRESULT get_FieldCount(LONG* count) noexcept = 0;            // slot (3)
    virtual HRESULT get_Field(LONG index, IField** field) noexcept = 0;  // slot (4)
    // The field's index, or -1; names compare case-insensitively.
    virtual HRESULT FindField(BSTR name, LONG* index) noexcept = 0;  // slot 5
    // A name already present (ignoring case) is E_INVALIDARG.
    virtual HRESULT AddField(IField* field) noexcept = 0;
    // Removes the field of that field's name; S_FALSE when there is none.
    virtual HRESULT DeleteField(IField* field) noexcept = 0;
};

struct IGeometryDef : IUnknown {
    MERIDANE_INTERFACE(IGeometryDef, "{EDC1E688-3117-43C7-BC84-AC40A9A1802B}");
    // host::ShapeType.
    virtual HRESULT put_GeometryType(LONG type) noexcept = 0;
    virtual HRESULT get_GeometryType(LONG* type) noexcept = 0;
    virtual HRESULT put_HasZ(VARIANT_BOOL hasZ) noexcept = 0;
    virtual HRESULT get_HasZ(VARIANT_BOOL* hasZ) noexcept = 0;
    virtual HRESULT put_HasM(VARIANT_BOOL hasM) noexcept = 0;
    virtual HRESULT get_HasM(VARIANT_BOOL* hasM) noexcept = 0;
    virtual HRESULT putref_SpatialReference(ISpatialReference* reference) noexcept = 0;
    virtual HRESULT get_SpatialReference(ISpatialReference** reference) noexcept = 0;
    // At most 3 grids.
    virtual HRESULT put_GridCount(LONG count) noexcept = 0;
    virtual HRESULT get_GridCount(LONG* count) noexcept = 0;
    virtual HRESULT put_GridSize(LONG index, double size) noexcept = 0;
    virtual HRESULT get_GridSize(LONG index, double* size) noexcept = 0;
};

// ---- Object-id sets and memory-blob streams

// A set of object ids (feature-id set); Reset and Next walk it in ascending order.
struct IOidSet : IUnknown {
    MERIDANE_INTERFACE(IOidSet, "{59B9E693-4D76-4A5D-A1DC-8AA75D82E1E4}");
    // S_FALSE when the id is already there.
    virtual HRESULT Add(LONG oid) noexcept = 0;
    virtual HRESULT Find(LONG oid, VARIANT_BOOL* found) noexcept = 0;
    virtual HRESULT get_Count(LONG* count) noexcept = 0;
    virtual HRESULT Reset() noexcept = 0;
    // The next id; S_FALSE with -1 at the end.
    virtual HRESULT Next(LONG* oid) noexcept = 0;
};

// The value of a BLOB field: a memory stream. Reading a BLOB field hands out a new stream over a copy of
// the bytes.
struct IMemoryBlobStream : IStream {
    MERIDANE_INTERFACE(IMemoryBlobStream, "{191EACFE-BD2D-4F86-B40D-E21C35D8F66E}");
    virtual HRESULT get_Size(ULONG* size) noexcept = 0;
};
