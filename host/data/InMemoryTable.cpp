/*
 * Keeps a table's rows in a TableStore and answers the COM table, class, dataset and option
 * interfaces over it. Query filters become a WhereClause in PrepareFilter; counts, selections and
 * deletions run that clause against the store at once, while cursors carry it with them. Incoming
 * row buffers pass through ReadValues, which converts each value to its field's type before the
 * row is stored. The shape field decides whether the table acts as a feature class, and the store
 * hands out the object ids.
 */
#include "host/data/InMemoryTable.h"

#include "host/collections/Uid.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/FieldCollection.h"
#include "host/data/MemoryWorkspace.h"
#include "host/data/RowObject.h"
#include "host/data/RowReader.h"
#include "host/data/SelectionSet.h"
#include "host/data/SpatialFilter.h"
#include "host/data/TableCursor.h"
#include "host/geometry/ShapeValue.h"
#include "host/geometry/geometry_support.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/geometry.h"
#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/hxcore/string.h"

namespace host {

namespace {

// Calls visit(oid) for every row of store that satisfies clause, in ascending object id; a clause with shape
// bounds visits only the candidates of the store's spatial index. Throws std::bad_alloc.
template <typename Visit>
void VisitMatching(const TableStore& store, const WhereClause& clause, Visit visit) {
    // The index only narrows the search, so Matches still runs on each candidate, and an id whose
    // row is not found is skipped. On the path without bounds, visit runs while the rows are being
    // iterated, so it must not add or erase rows; DeleteMatching collects ids first for that
    // reason.
    if (clause.HasShapeBounds()) {
        Vector<LONG> candidates;
        store.SpatialCandidates(clause.ShapeBoundsField(), clause.ShapeBounds(), &candidates);
        for (const LONG oid : candidates) {
            const TableStore::Row* row = store.Find(oid);
            if (row && clause.Matches(row->data(), row->size())) {
                visit(oid);
            }
        }
        return;
    }
    for (const auto& [oid, row] : store.AllRows()) {
        if (clause.Matches(row.data(), row.size())) {
            visit(oid);
        }
    }
}

bool IsBlank(char16_t c) noexcept {
    // Line breaks do not count as blanks, so text that holds just a newline is not empty to
    // ValidateFieldList or DeleteRows.
    return c == u' ' || c == u'\t';
}

// Narrows the view from both ends without copying, so the result points into the caller's text and
// must not outlive it. Two blanks, OID and a tab become OID; text made of blanks alone becomes
// empty.
std::u16string_view Trim(std::u16string_view text) noexcept {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The geometry definition of the shape field, or null.
ComPtr<IGeometryDef> ShapeDefinition(const TableStore& store) noexcept {
    ComPtr<IGeometryDef> definition;
    // The getter's result is not looked at: a failure that leaves the pointer null reads the same
    // as a table without a shape field, and callers test for null alone.
    if (store.ShapeField() >= 0) {
        store.Field(static_cast<size_t>(store.ShapeField()))
            .field->get_GeometryDef(definition.GetAddressOf());
    }
    return definition;
}

}  // namespace

// Builds the table in a local pointer and publishes it last, so after a failure the caller's
// pointer is null rather than a half-loaded table. The alias starts out equal to the name.
HRESULT InMemoryTable::Create(std::u16string_view name,
                              IFields* fields,
                              REFCLSID rowClass,
                              ComPtr<InMemoryTable>* table) noexcept {
    table->Reset();
    if (name.empty()) {
        return RaiseError(E_INVALIDARG, ITable::kIid, u"A table needs a name.");
    }
    // Work that can throw, such as the string assignments here, runs inside Guarded, because an
    // exception leaving a noexcept method would end the process.
    return Guarded(ITable::kIid, [&] {
        ComPtr<InMemoryTable> made = Make();
        if (!made) {
            return RaiseOutOfMemory(ITable::kIid);
        }
        const char16_t* error = nullptr;
        // Load can supply its own message for the refusal; the general text serves when the
        // pointer is still null.
        if (const HRESULT hr = made->store_.Load(fields, &error); FAILED(hr)) {
            return RaiseError(hr, ITable::kIid, error ? error : u"The fields cannot be read.");
        }
        made->name_.assign(name);
        made->alias_.assign(name);
        made->rowClass_ = rowClass;
        *table = std::move(made);
        return S_OK;
    });
}

bool InMemoryTable::OffersInterface(REFIID iid) const noexcept {
    // Just the feature class interface is conditional; other ids pass this test. The answer is
    // worked out from the store on each call, by the same shape field test that CreateFeature,
    // GetFeature and get_Type use.
    return iid != IFeatureClass::kIid || store_.ShapeField() >= 0;
}

// Works in three steps: check the sub-field names, parse the where text, then attach the spatial
// test to the clause that parsing has filled, which is why that step comes last. A null filter
// succeeds with the default clause. On failure callers return without using the clause.
HRESULT InMemoryTable::PrepareFilter(IQueryFilter* filter, WhereClause* clause) noexcept {
    *clause = WhereClause();
    if (!filter) {
        return S_OK;
    }
    HxCore::BString where;
    HxCore::BString subFields;
    if (const HRESULT hr = filter->get_WhereClause(&where); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = filter->get_SubFields(&subFields); FAILED(hr)) {
        return hr;
    }
    // Every field is delivered; the list only has to name fields the table has.
    if (const HRESULT hr = ValidateFieldList(subFields.View(), ITable::kIid,
                                             u"The sub-field list names a field the table does not have.");
        FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = ParseClause(where.View(), ITable::kIid, clause); FAILED(hr)) {
        return hr;
    }
    return AttachSpatialTest(filter, store_, clause);
}

// Succeeds for a blank list or a lone star without looking at the fields. The iid and description
// only shape the error, so filters and row readers can share the check while reporting under their
// own interface.
HRESULT InMemoryTable::ValidateFieldList(std::u16string_view list,
                                         REFIID iid,
                                         std::u16string_view description) noexcept {
    list = Trim(list);
    if (list.empty() || list == u"*") {
        return S_OK;
    }
    // Takes one name per pass. For "OID, NAME" the comma is at 3, so "OID" is looked up and four
    // characters are dropped; the rest trims to "NAME", has no comma and ends the loop. Without a
    // comma, substr with npos takes the whole remainder. A star between names is accepted, and a
    // blank entry is looked up like any other name.
    while (true) {
        const size_t comma = list.find(u',');
        const std::u16string_view name = Trim(list.substr(0, comma));
        if (name != u"*" && store_.FindField(name) < 0) {
            return RaiseError(E_INVALIDARG, iid, description);
        }
        if (comma == std::u16string_view::npos) {
            return S_OK;
        }
        list.remove_prefix(comma + 1);
    }
}

// Answers S_FALSE with a null row when the id is not in the store, leaving it to the caller
// whether that is an error. S_FALSE passes a FAILED test, so callers have to compare for it, as
// GetRow does.
HRESULT InMemoryTable::RowOf(LONG oid, REFIID iid, IRow** row) noexcept {
    *row = nullptr;
    const TableStore::Row* values = store_.Find(oid);
    if (!values) {
        return S_FALSE;
    }
    return Guarded(iid, [&] {
        // The row object gets a copy of the stored values, so editing it does not change the store
        // by itself.
        ComPtr<RowObject> made = RowObject::Make(this, oid, TableStore::Row(*values));
        if (!made) {
            return RaiseOutOfMemory(iid);
        }
        // A variant copy that could not be made shows up as VT_ERROR. One such value is enough to
        // drop the whole row, so the caller sees an out of memory error instead of a row with a
        // damaged value.
        for (const HxCore::Variant& value : made->Values()) {
            if (value.vt == VT_ERROR) {
                return RaiseOutOfMemory(iid);
            }
        }
        *row = static_cast<IRow*>(made.Detach());
        return S_OK;
    });
}

// Parses the text against this table's fields and turns the outcome into a COM error under iid.
// Any success code from the parser is reported as plain S_OK.
HRESULT InMemoryTable::ParseClause(std::u16string_view text, REFIID iid, WhereClause* clause) noexcept {
    const char16_t* error = nullptr;
    HRESULT hr = E_OUTOFMEMORY;
    try {
        // Gives the parser a field's position and type by name. The index is tested before it is
        // cast, because a negative index turned into size_t would point far outside the fields.
        // The lambda captures this table and is needed only during the parse.
        const WhereClause::FieldResolver resolve = [this](std::u16string_view name, LONG* index, LONG* type) {
            *index = store_.FindField(name);
            if (*index < 0) {
                return false;
            }
            *type = store_.Field(static_cast<size_t>(*index)).type;
            return true;
        };
        hr = WhereClause::Parse(text, resolve, clause, &error);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    // Allocation failure arrives here in two ways, as a returned code or as a caught exception,
    // and both get the same error.
    if (hr == E_OUTOFMEMORY) {
        return RaiseOutOfMemory(iid);
    }
    if (FAILED(hr)) {
        return RaiseError(hr, iid, error ? error : u"The where clause is refused.");
    }
    return S_OK;
}

// Builds a complete store row from a buffer, matching by position and not by name: buffer value i
// goes to table field i. The first failure ends the work, and the caller's row is changed only
// once the last field has converted.
HRESULT InMemoryTable::ReadValues(IRowBuffer* buffer, TableStore::Row* row) noexcept {
    return Guarded(ITable::kIid, [&] {
        // A buffer of this table hands out copies of the values it holds, except a stream, which is copied
        // anew on each read: those values are converted where the buffer holds them.
        const auto* own = RowObject::FromBuffer(buffer);
        // The shortcut needs a buffer made for this very table. A row object of another table, or
        // a foreign implementation of the interface, is read through get_Value instead.
        const TableStore::Row* held = own && own->Table() == this ? &own->Values() : nullptr;
        TableStore::Row values;
        values.reserve(store_.FieldCount());
        for (size_t i = 0; i < store_.FieldCount(); ++i) {
            if (static_cast<LONG>(i) == store_.OidField()) {
                // The object id is the store's to give: the field keeps its default here.
                values.push_back(store_.Field(i).defaultValue);
                // A default value whose copy came out as VT_ERROR is treated as failed allocation,
                // as in RowOf.
                if (values.back().vt == VT_ERROR) {
                    return RaiseOutOfMemory(ITable::kIid);
                }
                continue;
            }
            HxCore::Variant copy;
            const VARIANT* value = &copy;
            // Blob values take the get_Value path even for the table's own buffers, so the store
            // receives the fresh stream copy and does not share the buffer's stream. The size test
            // sends a position beyond the held values to get_Value too, instead of reading past
            // their end.
            if (held && i < held->size() && store_.Field(i).type != FieldType::kBlob) {
                value = &(*held)[i];
            } else if (const HRESULT read = buffer->get_Value(static_cast<LONG>(i), &copy); FAILED(read)) {
                // An E_INVALIDARG from the buffer is taken to mean that position i does not exist
                // there, and gets a message saying so. Other failure codes go back unchanged.
                return read == E_INVALIDARG
                           ? Fail<ITable>(E_INVALIDARG, u"The buffer has fewer fields than the table.")
                           : read;
            }
            const HRESULT hr = store_.Convert(i, *value, &values.emplace_back());
            if (hr == E_OUTOFMEMORY) {
                return RaiseOutOfMemory(ITable::kIid);
            }
            if (FAILED(hr)) {
                // The code comes from the conversion; the source value only picks the message. An
                // empty or null source means the field refused null, anything else means the types
                // do not fit.
                return Fail<ITable>(hr, value->vt == VT_EMPTY || value->vt == VT_NULL
                                            ? u"A field that does not take null values is null."
                                            : u"A value does not convert to its field's type.");
            }
        }
        // Swapping at the very end hands over the finished row without copying it, and leaves the
        // caller's row as it was after any earlier return.
        row->swap(values);
        return S_OK;
    });
}

// A name that is not found is not an error: the call succeeds with a negative index, so callers
// have to test the index as well as the result.
HRESULT InMemoryTable::FindField(BSTR name, LONG* index) noexcept {
    return AnswerValue<"IClass.FindField", IClass>(index, store_.FindField(platform::com::BstrView(name)));
}

// Hands out the store's own field collection, not a copy. The pointer returned by the store
// carries no reference for the caller, so one is added by hand; without it the caller's later
// Release would take away a reference the store counts on.
HRESULT InMemoryTable::get_Fields(IFields** fields) noexcept {
    if (const HRESULT hr = EnterChecked<"IClass.get_Fields", IClass>(fields); FAILED(hr)) {
        return hr;
    }
    *fields = store_.Fields();
    (*fields)->AddRef();
    return S_OK;
}

HRESULT InMemoryTable::AddField(IField* field) noexcept {
    if (const HRESULT hr = EnterChecked<"IClass.AddField", IClass>(field); FAILED(hr)) {
        return hr;
    }
    return Guarded(IClass::kIid, [&] {
        const char16_t* error = nullptr;
        // The store decides whether the field fits and may explain a refusal. Its success code is
        // passed on as it is.
        const HRESULT hr = store_.AddField(field, &error);
        return FAILED(hr) ? Fail<IClass>(hr, error ? error : u"The field cannot be added.") : hr;
    });
}

HRESULT InMemoryTable::DeleteField(IField* field) noexcept {
    if (const HRESULT hr = EnterChecked<"IClass.DeleteField", IClass>(field); FAILED(hr)) {
        return hr;
    }
    return Guarded(IClass::kIid, [&] {
        const char16_t* error = nullptr;
        // The field is found by its name, not by object identity, so a separate field object with
        // the same name deletes the table's field.
        const HRESULT hr = store_.DeleteField(View(FieldName(field)), &error);
        return FAILED(hr) ? Fail<IClass>(hr, error ? error : u"The field cannot be deleted.") : hr;
    });
}

HRESULT InMemoryTable::get_OIDFieldName(BSTR* name) noexcept {
    if (const HRESULT hr = EnterChecked<"IClass.get_OIDFieldName", IClass>(name); FAILED(hr)) {
        return hr;
    }
    // A table without an object id field answers with empty text and success, not with an error.
    const LONG index = store_.OidField();
    return CopyToBstr(index < 0 ? std::u16string_view() : View(store_.Field(static_cast<size_t>(index)).name),
                      name);
}

HRESULT InMemoryTable::get_AliasName(BSTR* name) noexcept {
    return AnswerText<"IObjectClass.get_AliasName", IObjectClass>(name, View(alias_));
}

HRESULT InMemoryTable::put_AliasName(BSTR name) noexcept {
    return AssignText<"IObjectClass.put_AliasName", IObjectClass>(&alias_, name);
}

HRESULT InMemoryTable::get_Name(BSTR* name) noexcept {
    return AnswerText<"IObjectClass.get_Name", IObjectClass>(name, View(name_));
}

// Returns the row class id wrapped in a new Uid object, which is filled through its text form. The
// caller's pointer is set only after put_Value succeeds, so a refused text leaves it null.
HRESULT InMemoryTable::get_CLSID(IUID** rowClass) noexcept {
    if (const HRESULT hr = EnterChecked<"IObjectClass.get_CLSID", IObjectClass>(rowClass); FAILED(hr)) {
        return hr;
    }
    *rowClass = nullptr;
    return Guarded(IObjectClass::kIid, [&] {
        ComPtr<Uid> uid = Uid::Make();
        HxCore::BString text(platform::com::GuidToWideString(rowClass_));
        if (!uid || !text.Get()) {
            return RaiseOutOfMemory(IObjectClass::kIid);
        }
        if (const HRESULT hr = uid->put_Value(text.Get()); FAILED(hr)) {
            return hr;
        }
        *rowClass = static_cast<IUID*>(uid.Detach());
        return S_OK;
    });
}

HRESULT InMemoryTable::get_Workspace(IWorkspace** workspace) noexcept {
    if (const HRESULT hr = EnterChecked<"IObjectClass.get_Workspace", IObjectClass>(workspace); FAILED(hr)) {
        return hr;
    }
    *workspace = nullptr;
    // A table that is in no workspace, for example after Delete, answers S_OK with a null pointer,
    // so success alone does not mean there is a workspace.
    return workspace_ ? workspace_->QueryInterface(IWorkspace::kIid, reinterpret_cast<void**>(workspace))
                      : S_OK;
}

HRESULT InMemoryTable::get_SpatialReference(ISpatialReference** reference) noexcept {
    if (const HRESULT hr = EnterChecked<"IObjectClass.get_SpatialReference", IObjectClass>(reference);
        FAILED(hr)) {
        return hr;
    }
    *reference = nullptr;
    const ComPtr<IGeometryDef> definition = ShapeDefinition(store_);
    // No definition means no shape field to take the reference from; that is answered with null
    // and S_OK.
    return definition ? definition->get_SpatialReference(reference) : S_OK;
}

// Shared by RowCount and FeatureCount, which do the entry check themselves. It does not ask for a
// shape field, so both give the same number on any table.
HRESULT InMemoryTable::CountRows(IQueryFilter* filter, LONG* count) noexcept {
    if (!count) {
        return NullPointer<ITable>();
    }
    *count = 0;
    WhereClause clause;
    if (const HRESULT hr = PrepareFilter(filter, &clause); FAILED(hr)) {
        return hr;
    }
    return Guarded(ITable::kIid, [&] {
        // Counting goes into a local, so the caller's value stays 0 if the scan fails part way.
        LONG matched = 0;
        VisitMatching(store_, clause, [&](LONG) { ++matched; });
        *count = matched;
        return S_OK;
    });
}

HRESULT InMemoryTable::RowCount(IQueryFilter* filter, LONG* count) noexcept {
    if (const HRESULT hr = EnterOperation<"ITable.RowCount">(); FAILED(hr)) {
        return hr;
    }
    return CountRows(filter, count);
}

// Makes a row object with its id already fixed, but does not put it in the store. A row that is
// made and then dropped therefore leaves a gap in the ids, unlike WriteRow, which takes the id
// after storing.
HRESULT InMemoryTable::CreateRow(IRow** row) noexcept {
    if (const HRESULT hr = EnterChecked<"ITable.CreateRow", ITable>(row); FAILED(hr)) {
        return hr;
    }
    *row = nullptr;
    return Guarded(ITable::kIid, [&] {
        // The values are built before the id is reserved, so a failure while building them uses up
        // no id.
        TableStore::Row values = store_.NewRow();
        const LONG oid = store_.ReserveOid();
        if (store_.OidField() >= 0) {
            values[static_cast<size_t>(store_.OidField())] = HxCore::Variant(static_cast<int32_t>(oid));
        }
        ComPtr<RowObject> made = RowObject::Make(this, oid, std::move(values));
        if (!made) {
            return RaiseOutOfMemory(ITable::kIid);
        }
        *row = static_cast<IRow*>(made.Detach());
        return S_OK;
    });
}

HRESULT InMemoryTable::GetRow(LONG oid, IRow** row) noexcept {
    if (const HRESULT hr = EnterChecked<"ITable.GetRow", ITable>(row); FAILED(hr)) {
        return hr;
    }
    const HRESULT hr = RowOf(oid, ITable::kIid, row);
    return hr == S_FALSE ? Fail<ITable>(E_FAIL, u"Row not found.") : hr;
}

// Makes a search cursor over a given list of ids instead of a clause. The ids are copied in the
// caller's order, with duplicates kept and without checking that they exist, so later changes to
// the caller's array do not reach the cursor.
HRESULT InMemoryTable::GetRows(ILongArray* oids, VARIANT_BOOL recycling, ICursor** cursor) noexcept {
    if (const HRESULT hr = EnterOperation<"ITable.GetRows">(); FAILED(hr)) {
        return hr;
    }
    if (!oids || !cursor) {
        return NullPointer<ITable>();
    }
    *cursor = nullptr;
    return Guarded(ITable::kIid, [&] {
        LONG count = 0;
        if (const HRESULT hr = oids->get_Count(&count); FAILED(hr)) {
            return hr;
        }
        Vector<LONG> list;
        // A negative count is treated as zero: cast to size_t it would ask for an enormous
        // reservation.
        list.reserve(static_cast<size_t>(count > 0 ? count : 0));
        for (LONG i = 0; i < count; ++i) {
            LONG oid = 0;
            if (const HRESULT hr = oids->get_Element(i, &oid); FAILED(hr)) {
                return hr;
            }
            list.push_back(oid);
        }
        ComPtr<TableCursor> made =
            TableCursor::Make(this, TableCursor::Kind::Search, recycling != VARIANT_FALSE, false);
        if (!made) {
            return RaiseOutOfMemory(ITable::kIid);
        }
        made->SetOids(std::move(list));
        *cursor = static_cast<ICursor*>(made.Detach());
        return S_OK;
    });
}

// Starts from the null type and returns to it if the definition cannot be read, since a failing
// getter may have written to the output. A table without a shape field therefore succeeds with
// kNull.
HRESULT InMemoryTable::get_ShapeType(LONG* type) noexcept {
    if (const HRESULT hr = EnterChecked<"ITable.get_ShapeType", ITable>(type); FAILED(hr)) {
        return hr;
    }
    *type = ShapeType::kNull;
    const ComPtr<IGeometryDef> definition = ShapeDefinition(store_);
    if (definition && FAILED(definition->get_GeometryType(type))) {
        *type = ShapeType::kNull;
    }
    return S_OK;
}

HRESULT InMemoryTable::get_FeatureType(LONG* type) noexcept {
    return AnswerValue<"ITable.get_FeatureType", ITable>(type, FeatureType::kSimple);
}

HRESULT InMemoryTable::get_ShapeFieldName(BSTR* name) noexcept {
    if (const HRESULT hr = EnterChecked<"ITable.get_ShapeFieldName", ITable>(name); FAILED(hr)) {
        return hr;
    }
    const LONG index = store_.ShapeField();
    return CopyToBstr(index < 0 ? std::u16string_view() : View(store_.Field(static_cast<size_t>(index)).name),
                      name);
}

// Works the extent out afresh by merging the envelopes of the stored shapes, so it reflects
// deletions too, and each call costs a pass over the rows. Without a shape field or rows, the
// envelope is made from the untouched default bounds.
HRESULT InMemoryTable::get_Extent(IEnvelope** extent) noexcept {
    if (const HRESULT hr = EnterChecked<"ITable.get_Extent", ITable>(extent); FAILED(hr)) {
        return hr;
    }
    *extent = nullptr;
    platform::geom::Envelope bounds;
    const LONG shape = store_.ShapeField();
    if (shape >= 0) {
        for (const auto& [oid, row] : store_.AllRows()) {
            // Guards against a row that holds fewer values than the shape field's position; such a
            // row adds nothing to the bounds.
            if (static_cast<size_t>(shape) < row.size()) {
                bounds.Merge(ShapeEnvelope(row[static_cast<size_t>(shape)]));
            }
        }
    }
    ComPtr<ISpatialReference> reference;
    if (const ComPtr<IGeometryDef> definition = ShapeDefinition(store_); definition) {
        if (const HRESULT hr = definition->get_SpatialReference(reference.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
    }
    return MakeEnvelope(bounds, reference.Get(), extent);
}

// Common part of Search and Update, which differ only in the cursor kind. The filter is prepared
// before the cursor is made, so a bad where clause fails here and not on the first fetch.
HRESULT InMemoryTable::OpenCursor(IQueryFilter* filter,
                                  bool update,
                                  bool recycling,
                                  ICursor** cursor) noexcept {
    if (!cursor) {
        return NullPointer<ITable>();
    }
    *cursor = nullptr;
    WhereClause clause;
    if (const HRESULT hr = PrepareFilter(filter, &clause); FAILED(hr)) {
        return hr;
    }
    ComPtr<TableCursor> made = TableCursor::Make(
        this, update ? TableCursor::Kind::Update : TableCursor::Kind::Search, recycling, false);
    if (!made) {
        return RaiseOutOfMemory(ITable::kIid);
    }
    made->SetClause(std::move(clause));
    *cursor = static_cast<ICursor*>(made.Detach());
    return S_OK;
}

HRESULT InMemoryTable::Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) noexcept {
    if (const HRESULT hr = EnterOperation<"ITable.Search">(); FAILED(hr)) {
        return hr;
    }
    return OpenCursor(filter, false, recycling != VARIANT_FALSE, cursor);
}

HRESULT InMemoryTable::Select(IQueryFilter* filter, ISelectionSet** selection) noexcept {
    if (const HRESULT hr = EnterChecked<"ITable.Select", ITable>(selection); FAILED(hr)) {
        return hr;
    }
    *selection = nullptr;
    // Without a filter the set starts empty: callers that build a set from ids ask for it so.
    WhereClause clause;
    if (filter) {
        if (const HRESULT hr = PrepareFilter(filter, &clause); FAILED(hr)) {
            return hr;
        }
    }
    return Guarded(ITable::kIid, [&] {
        ComPtr<SelectionSet> made = SelectionSet::Make(this);
        if (!made) {
            return RaiseOutOfMemory(ITable::kIid);
        }
        if (filter) {
            Vector<LONG> oids;
            // AssignAscending relies on the ascending order in which VisitMatching delivers the
            // ids; a change to that order has to be matched here.
            VisitMatching(store_, clause, [&](LONG oid) { oids.push_back(oid); });
            made->AssignAscending(std::move(oids));
        }
        *selection = static_cast<ISelectionSet*>(made.Detach());
        return S_OK;
    });
}

// Works in two passes: ids are gathered first and erased afterwards, because erasing during the
// walk would change the rows being iterated. If gathering runs out of memory, nothing has been
// erased yet.
HRESULT InMemoryTable::DeleteMatching(const WhereClause& clause) noexcept {
    return Guarded(ITable::kIid, [&] {
        Vector<LONG> doomed;
        VisitMatching(store_, clause, [&](LONG oid) { doomed.push_back(oid); });
        for (const LONG oid : doomed) {
            store_.Erase(oid);
        }
        return S_OK;
    });
}

HRESULT InMemoryTable::DeleteSearchedRows(IQueryFilter* filter) noexcept {
    if (const HRESULT hr = EnterOperation<"ITable.DeleteSearchedRows">(); FAILED(hr)) {
        return hr;
    }
    WhereClause clause;
    if (const HRESULT hr = PrepareFilter(filter, &clause); FAILED(hr)) {
        return hr;
    }
    return DeleteMatching(clause);
}

HRESULT InMemoryTable::Truncate() noexcept {
    if (const HRESULT hr = EnterOperation<"ITable.Truncate">(); FAILED(hr)) {
        return hr;
    }
    store_.Truncate();
    return S_OK;
}

HRESULT InMemoryTable::CreateRowBuffer(IRowBuffer** buffer) noexcept {
    if (const HRESULT hr = EnterChecked<"ITable.CreateRowBuffer", ITable>(buffer); FAILED(hr)) {
        return hr;
    }
    *buffer = nullptr;
    return Guarded(ITable::kIid, [&] {
        // A buffer starts with the store's new-row values and id 0, and reserves no id; one is
        // assigned when WriteRow stores its contents.
        ComPtr<RowObject> made = RowObject::Make(this, 0, store_.NewRow());
        if (!made) {
            return RaiseOutOfMemory(ITable::kIid);
        }
        *buffer = made.Detach()->AsRowBuffer();
        return S_OK;
    });
}

// A feature is the row object of CreateRow seen through another interface. The local pointer drops
// its reference on return, and the one added by QueryInterface belongs to the caller.
HRESULT InMemoryTable::CreateFeature(IFeature** feature) noexcept {
    if (const HRESULT hr = EnterChecked<"ITable.CreateFeature", ITable>(feature); FAILED(hr)) {
        return hr;
    }
    *feature = nullptr;
    // Tested before CreateRow, so a refused call does not use up an object id.
    if (store_.ShapeField() < 0) {
        return Fail<ITable>(E_FAIL, u"A table without a shape field makes rows, not features.");
    }
    ComPtr<IRow> row;
    if (const HRESULT hr = CreateRow(row.ReleaseAndGetAddressOf()); FAILED(hr)) {
        return hr;
    }
    return row->QueryInterface(IFeature::kIid, reinterpret_cast<void**>(feature));
}

HRESULT InMemoryTable::CreateFeatureBuffer(IFeatureBuffer** buffer) noexcept {
    if (const HRESULT hr = EnterChecked<"ITable.CreateFeatureBuffer", ITable>(buffer); FAILED(hr)) {
        return hr;
    }
    *buffer = nullptr;
    if (store_.ShapeField() < 0) {
        return Fail<ITable>(E_FAIL, u"A table without a shape field makes row buffers, not feature buffers.");
    }
    ComPtr<IRowBuffer> made;
    if (const HRESULT hr = CreateRowBuffer(made.ReleaseAndGetAddressOf()); FAILED(hr)) {
        return hr;
    }
    // Same object, other interface: on success the caller owns the reference from QueryInterface
    // while the local one is released.
    return made->QueryInterface(IFeatureBuffer::kIid, reinterpret_cast<void**>(buffer));
}

HRESULT InMemoryTable::FeatureCount(IQueryFilter* filter, LONG* count) noexcept {
    if (const HRESULT hr = EnterOperation<"ITable.FeatureCount">(); FAILED(hr)) {
        return hr;
    }
    return CountRows(filter, count);
}

HRESULT InMemoryTable::GetFeature(LONG oid, IFeature** feature) noexcept {
    if (const HRESULT hr = EnterChecked<"ITable.GetFeature", ITable>(feature); FAILED(hr)) {
        return hr;
    }
    *feature = nullptr;
    if (store_.ShapeField() < 0) {
        return Fail<ITable>(E_FAIL, u"A table without a shape field has rows, not features.");
    }
    ComPtr<IRow> row;
    // GetRow has already raised the error for a missing row, so its code is simply passed on.
    if (const HRESULT hr = GetRow(oid, row.ReleaseAndGetAddressOf()); FAILED(hr)) {
        return hr;
    }
    return row->QueryInterface(IFeature::kIid, reinterpret_cast<void**>(feature));
}

HRESULT InMemoryTable::Update(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) noexcept {
    if (const HRESULT hr = EnterOperation<"ITable.Update">(); FAILED(hr)) {
        return hr;
    }
    return OpenCursor(filter, true, recycling != VARIANT_FALSE, cursor);
}

// The last argument carries the buffering choice, which the other cursors made in this table set
// to false; recycling is off, as an insert cursor is not given rows to read.
HRESULT InMemoryTable::Insert(VARIANT_BOOL useBuffering, ICursor** cursor) noexcept {
    if (const HRESULT hr = EnterChecked<"ITable.Insert", ITable>(cursor); FAILED(hr)) {
        return hr;
    }
    *cursor = nullptr;
    ComPtr<TableCursor> made =
        TableCursor::Make(this, TableCursor::Kind::Insert, false, useBuffering != VARIANT_FALSE);
    if (!made) {
        return RaiseOutOfMemory(ITable::kIid);
    }
    *cursor = static_cast<ICursor*>(made.Detach());
    return S_OK;
}

// Blank or null text means the whole table and goes straight to Truncate, without parsing or
// matching. The two numbers are accepted and have no effect on which rows go.
HRESULT InMemoryTable::DeleteRows(BSTR whereClause, LONG, LONG) noexcept {
    if (const HRESULT hr = EnterOperation<"IRowClearing.DeleteRows">(); FAILED(hr)) {
        return hr;
    }
    const std::u16string_view text = platform::com::BstrView(whereClause);
    if (Trim(text).empty()) {
        store_.Truncate();
        return S_OK;
    }
    WhereClause clause;
    if (const HRESULT hr = ParseClause(text, IRowClearing::kIid, &clause); FAILED(hr)) {
        return hr;
    }
    return DeleteMatching(clause);
}

HRESULT InMemoryTable::get_Type(LONG* type) noexcept {
    // The type is derived from the shape field on each call and not stored, so it cannot disagree
    // with the fields.
    return AnswerValue<"IDataset.get_Type", IDataset>(
        type, store_.ShapeField() >= 0 ? DatasetType::kFeatureClass : DatasetType::kTable);
}

// Takes the table out of its workspace but does not empty the store, so a caller still holding the
// table can go on reading rows. Clearing the link makes a second call fail with E_FAIL.
HRESULT InMemoryTable::Delete() noexcept {
    if (const HRESULT hr = EnterOperation<"IDataset.Delete">(); FAILED(hr)) {
        return hr;
    }
    if (!workspace_) {
        return Fail<IDataset>(E_FAIL, u"The class belongs to no workspace.");
    }
    // Keeps this table alive while the workspace lets go of it.
    ComPtr<InMemoryTable> self(this);
    workspace_->RemoveTable(this);
    workspace_ = nullptr;
    return S_OK;
}

HRESULT InMemoryTable::get_LoadMode(VARIANT_BOOL* on) noexcept {
    return AnswerValue<"ILoadMode.get_LoadMode", ILoadMode>(on, loadMode_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT InMemoryTable::put_LoadMode(VARIANT_BOOL on) noexcept {
    if (const HRESULT hr = EnterOperation<"ILoadMode.put_LoadMode">(); FAILED(hr)) {
        return hr;
    }
    loadMode_ = on != VARIANT_FALSE;
    return S_OK;
}

HRESULT InMemoryTable::put_KeepInMemory(VARIANT_BOOL keep) noexcept {
    if (const HRESULT hr = EnterOperation<"IStorageSwitches.put_KeepInMemory">(); FAILED(hr)) {
        return hr;
    }
    keepInMemory_ = keep != VARIANT_FALSE;
    return S_OK;
}

HRESULT InMemoryTable::get_KeepInMemory(VARIANT_BOOL* keep) noexcept {
    return AnswerValue<"IStorageSwitches.get_KeepInMemory", IStorageSwitches>(
        keep, keepInMemory_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT InMemoryTable::put_WriteThrough(VARIANT_BOOL writeThrough) noexcept {
    if (const HRESULT hr = EnterOperation<"IStorageSwitches.put_WriteThrough">(); FAILED(hr)) {
        return hr;
    }
    writeThrough_ = writeThrough != VARIANT_FALSE;
    return S_OK;
}

HRESULT InMemoryTable::get_WriteThrough(VARIANT_BOOL* writeThrough) noexcept {
    return AnswerValue<"IStorageSwitches.get_WriteThrough", IStorageSwitches>(
        writeThrough, writeThrough_ ? VARIANT_TRUE : VARIANT_FALSE);
}

// Derived from the keep-in-memory flag as its opposite: setting KeepInMemory to true makes this
// read false. There is no separate flag that could contradict it.
HRESULT InMemoryTable::get_UseScratch(VARIANT_BOOL* useScratch) noexcept {
    return AnswerValue<"IStorageSwitches.get_UseScratch", IStorageSwitches>(
        useScratch, keepInMemory_ ? VARIANT_FALSE : VARIANT_TRUE);
}

HRESULT InMemoryTable::put_BulkLoad(VARIANT_BOOL bulkLoad) noexcept {
    if (const HRESULT hr = EnterOperation<"ITableOptions.put_BulkLoad">(); FAILED(hr)) {
        return hr;
    }
    bulkLoad_ = bulkLoad != VARIANT_FALSE;
    return S_OK;
}

HRESULT InMemoryTable::put_SecondOption(LONG value) noexcept {
    return AssignValue<"ITableOptions.put_SecondOption">(&secondOption_, value);
}

// Stores a buffer's values as a new row and reports its id. The output is 0 until the row is
// stored, so a failed call does not leave a stale id behind.
HRESULT InMemoryTable::WriteRow(IRowBuffer* buffer, LONG* oid) noexcept {
    if (const HRESULT hr = EnterOperation<"IRowWriter.WriteRow">(); FAILED(hr)) {
        return hr;
    }
    if (!buffer || !oid) {
        return NullPointer<IRowWriter>();
    }
    *oid = 0;
    return Guarded(IRowWriter::kIid, [&] {
        TableStore::Row values;
        // Reading and converting come first, so a value that does not fit is refused before the
        // store is touched.
        if (const HRESULT hr = ReadValues(buffer, &values); FAILED(hr)) {
            return hr;
        }
        // The id is taken only once the row is stored, so a refused buffer or a failed write leaves no gap.
        const LONG newOid = store_.NextOid();
        store_.Put(newOid, std::move(values));
        store_.ReserveOid();
        *oid = newOid;
        return S_OK;
    });
}

// The field list is checked for unknown names and then set aside: the reader is made from the
// table alone, whatever subset was named.
HRESULT InMemoryTable::CreateRowReader(BSTR fields, IRowReader** reader) noexcept {
    if (const HRESULT hr = EnterChecked<"IRowReaderFactory.CreateRowReader", IRowReaderFactory>(reader);
        FAILED(hr)) {
        return hr;
    }
    *reader = nullptr;
    if (const HRESULT hr = ValidateFieldList(platform::com::BstrView(fields), IRowReaderFactory::kIid,
                                             u"The field list names a field the table does not have.");
        FAILED(hr)) {
        return hr;
    }
    ComPtr<RowReader> made = RowReader::Make(this);
    if (!made) {
        return RaiseOutOfMemory(IRowReaderFactory::kIid);
    }
    *reader = made.Detach();
    return S_OK;
}

// Records a link between two classes in this table's own list; the other table is not told.
// Registering the same link twice gives two entries, as duplicates are not looked for. Checks run
// before the list is touched, so a refused link leaves it unchanged.
HRESULT InMemoryTable::RegisterReference(
    ITable* parent, BSTR parentField, ITable* child, BSTR childField, LONG kind) noexcept {
    if (const HRESULT hr = EnterOperation<"ITableReferences.RegisterReference">(); FAILED(hr)) {
        return hr;
    }
    if (!parent || !child) {
        return NullPointer<ITableReferences>();
    }
    if (kind != ReferenceKind::kComposite && kind != ReferenceKind::kSimple) {
        return Fail<ITableReferences>(E_INVALIDARG, u"The reference kind is unknown.");
    }
    // COM promises one fixed IUnknown pointer per object, while other interface pointers to the
    // same object may differ. Comparing parent and this directly could therefore miss a match.
    ComPtr<IUnknown> parentIdentity;
    ComPtr<IUnknown> childIdentity;
    if (FAILED(parent->QueryInterface(IID_PPV_ARGS(parentIdentity.GetAddressOf()))) ||
        FAILED(child->QueryInterface(IID_PPV_ARGS(childIdentity.GetAddressOf())))) {
        return Fail<ITableReferences>(E_INVALIDARG, u"A class of the reference cannot be identified.");
    }
    // One matching end is enough, and a table that refers to itself matches on both.
    if (parentIdentity.Get() != Identity() && childIdentity.Get() != Identity()) {
        return Fail<ITableReferences>(E_INVALIDARG, u"The table is neither the parent nor the child.");
    }

    // Lets one loop check both ends alike. The table and field are borrowed from the caller for
    // the length of the call; the name is owned here.
    struct End {
        ITable* table;
        BSTR field;
        HxCore::BString name;
    };

    End ends[] = {{parent, parentField, {}}, {child, childField, {}}};
    for (End& end : ends) {
        LONG index = -1;
        // Both tests are needed: FindField may fail outright, or succeed with a negative index for
        // an unknown name. An empty field name is refused before the lookup.
        if (platform::com::BstrView(end.field).empty() || FAILED(end.table->FindField(end.field, &index)) ||
            index < 0) {
            return Fail<ITableReferences>(E_INVALIDARG, u"A field of the reference is not in its class.");
        }
        if (const HRESULT hr = end.table->get_Name(&end.name); FAILED(hr)) {
            return hr;
        }
    }
    return Guarded(ITableReferences::kIid, [&] {
        // The entry keeps copies of the names instead of table pointers, so a reference does not
        // keep either table alive. Index 0 is the parent and 1 the child, as laid out in ends.
        TableReference reference;
        reference.parentClass.assign(ends[0].name.View());
        reference.parentField.assign(platform::com::BstrView(parentField));
        reference.childClass.assign(ends[1].name.View());
        reference.childField.assign(platform::com::BstrView(childField));
        reference.kind = kind;
        references_.push_back(std::move(reference));
        return S_OK;
    });
}

HRESULT InMemoryTable::DropAllReferences() noexcept {
    if (const HRESULT hr = EnterOperation<"ITableReferences.DropAllReferences">(); FAILED(hr)) {
        return hr;
    }
    // Clears just the links recorded in this table; an entry for the same pair registered on the
    // other table stays there.
    references_.clear();
    return S_OK;
}

HRESULT InMemoryTable::get_ReferenceCount(LONG* count) noexcept {
    return AnswerValue<"ITableReferences.get_ReferenceCount", ITableReferences>(
        count, static_cast<LONG>(references_.size()));
}

}  // namespace host
