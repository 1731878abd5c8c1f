/*
 * Turns the classes of a solve context, or of its traversal result, into one CSV or GeoJSON file
 * per class. The two context writers choose the classes and hand each one to WriteTable, which
 * counts the rows, checks the dates and only then starts the file. The date check uses a cursor of
 * its own, so a table with date fields is read once more than its text needs. The files go into
 * the folder's temporary place; nothing here calls Commit, which is left to the caller once all
 * writing has succeeded.
 */
#include "tools/OutputWriter.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/data/FolderWorkspace.h"
#include "host/interfaces/data.h"
#include "host/interfaces/network.h"
#include "host/interfaces/result.h"
#include "host/interfaces/schema.h"
#include "platform/com/oledate.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/paths.h"
#include "platform/text/utf.h"

#include "tools/ToolError.h"

namespace meridane::tools {

namespace {

// A failed lookup or a missing definition counts as "not an output class", so WriteOutputClasses
// passes over such a class instead of ending the command.
bool IsOutputClass(IPerClassStore* store, IUnknown* table) {
    ComPtr<IClassDefinition> definition;
    if (FAILED(store->get_ClassDefinition(table, definition.GetAddressOf())) || !definition) {
        return false;
    }
    VARIANT_BOOL output = VARIANT_FALSE;
    return SUCCEEDED(definition->get_IsOutput(&output)) && output != VARIANT_FALSE;
}

// A date the solve computed past the last one a date holds (a time of day late in 9999 plus the travel) is
// refused rather than written as a number no reader takes for a date.
void CheckDates(ITable* table, const std::string& name) {
    ComPtr<IFields> fields;
    CheckCall(table->get_Fields(fields.GetAddressOf()), "read the fields of " + name);
    LONG count = 0;
    CheckCall(fields->get_FieldCount(&count), "read the fields of " + name);
    // Field index and name of the date fields alone; when there are none, the function returns
    // before it opens a cursor.
    std::vector<std::pair<LONG, std::string>> dates;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        LONG type = 0;
        HxCore::BString fieldName;
        CheckCall(fields->get_Field(i, field.GetAddressOf()), "read a field of " + name);
        CheckCall(field->get_Type(&type), "read a field of " + name);
        if (type == host::FieldType::kDate) {
            CheckCall(field->get_Name(&fieldName), "read a field of " + name);
            dates.emplace_back(i, platform::text::ToUtf8(fieldName.View()));
        }
    }
    if (dates.empty()) {
        return;
    }
    ComPtr<ICursor> cursor;
    CheckCall(table->Search(nullptr, VARIANT_TRUE, cursor.GetAddressOf()), "read the rows of " + name);
    for (long row = 1;; ++row) {
        ComPtr<IRow> current;
        const HRESULT hr = cursor->NextRow(current.GetAddressOf());
        CheckCall(hr, "read the rows of " + name);
        // The end of the rows is a success code other than S_OK, which CheckCall lets through, so
        // it needs this test of its own.
        if (hr != S_OK || !current) {
            return;
        }
        for (const auto& [index, field] : dates) {
            HxCore::Variant value;
            CheckCall(current->get_Value(index, &value), "read a row of " + name);
            // A null date has another vt and passes. A start of 9999-12-31 23:00 plus two hours of
            // travel falls in the year 10000 and is refused.
            if (value.vt == VT_DATE && !platform::oledate::IsValidDate(value.date)) {
                ThrowSolveFailed(name + " row " + std::to_string(row) + ": the " + field +
                                 " falls outside the years 100 to 9999, which dates can hold (choose an "
                                 "earlier --time-of-day)");
            }
        }
    }
}

}  // namespace

// Only the file name goes through SafeFileName; entry.name keeps the class's name as it is, for
// messages and for the caller.
WrittenClass WriteTable(ITable* table, std::u16string_view name, OutputFormat format, OutputFolder& folder) {
    WrittenClass entry;
    entry.name = platform::text::ToUtf8(name);
    entry.fileName = platform::os::SafeFileName(name) + (format == OutputFormat::Csv ? ".csv" : ".geojson");
    LONG rows = 0;
    CheckCall(table->RowCount(nullptr, &rows), "count the rows of " + entry.name);
    entry.rows = rows;
    CheckDates(table, entry.name);
    // The text goes to the file in pieces as it is made: a class of a million rows needs no text of its size.
    folder.WriteFile(entry.fileName, [&](const OutputFolder::PieceSink& sink) {
        // A failed conversion throws from inside the callback, which is how a producer tells
        // WriteFile to give up.
        CheckCall(
            format == OutputFormat::Csv ? host::TableToCsv(table, sink) : host::TableToGeoJson(table, sink),
            "write " + entry.name);
    });
    return entry;
}

std::vector<WrittenClass> WriteOutputClasses(ISolveContext* context,
                                             OutputFormat format,
                                             OutputFolder& folder) {
    ComPtr<IClassContainer> classes;
    CheckCall(context->get_Classes(classes.GetAddressOf()), "reach the context's classes");
    ComPtr<IPerClassStore> store;
    CheckCall(context->get_ClassStore(store.GetAddressOf()), "reach the class definitions");
    LONG count = 0;
    CheckCall(classes->get_Count(&count), "count the classes");
    std::vector<WrittenClass> written;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> item;
        HxCore::BString name;
        CheckCall(classes->get_Class(i, item.GetAddressOf()), "read a class");
        CheckCall(classes->get_Name(i, &name), "read a class name");
        ComPtr<ITable> table;
        // The order matters: the null test guards the QueryInterface call, and only an object that
        // is a table has its definition looked up.
        if (!item ||
            FAILED(item->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table.GetAddressOf()))) ||
            !IsOutputClass(store.Get(), item.Get())) {
            continue;
        }
        WrittenClass entry = WriteTable(table.Get(), name.View(), format, folder);
        written.push_back(std::move(entry));
    }
    return written;
}

std::vector<WrittenClass> WriteTraversalClasses(ISolveContext* context,
                                                OutputFormat format,
                                                OutputFolder& folder) {
    ComPtr<ITraversalResult> result;
    CheckCall(context->get_TraversalResult(result.GetAddressOf()), "reach the traversal result");
    std::vector<WrittenClass> written;
    // A context without a traversal result is no error and gives an empty list.
    if (!result) {
        return written;
    }
    const std::pair<LONG, std::u16string_view> kinds[] = {
        {host::ElementTypeCode::kJunction, u"TraversalJunctions"},
        {host::ElementTypeCode::kEdge, u"TraversalEdges"},
        {host::ElementTypeCode::kTurn, u"TraversalTurns"}};
    for (const auto& [type, fallback] : kinds) {
        ComPtr<IFeatureClass> elements;
        if (FAILED(result->get_ElementClass(type, elements.GetAddressOf())) || !elements) {
            continue;
        }
        LONG rows = 0;
        CheckCall(elements->RowCount(nullptr, &rows), "count the traversed elements");
        // An empty element class leaves no file, unlike WriteOutputClasses, which writes a class
        // without rows too.
        if (rows == 0) {
            continue;
        }
        // The class's own name, where it has one.
        HxCore::BString name;
        ComPtr<IDataset> dataset;
        // The fallback serves when the class is no dataset, when its name cannot be read and when
        // the name is empty; an edge class without a name is written as TraversalEdges.
        if (SUCCEEDED(
                elements->QueryInterface(IDataset::kIid, reinterpret_cast<void**>(dataset.GetAddressOf()))) &&
            dataset && SUCCEEDED(dataset->get_Name(&name)) && !name.View().empty()) {
            written.push_back(WriteTable(elements.Get(), name.View(), format, folder));
        } else {
            written.push_back(WriteTable(elements.Get(), fallback, format, folder));
        }
    }
    return written;
}

}  // namespace meridane::tools
