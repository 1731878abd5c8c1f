#include "tools/OutputWriter.h"

#include <cstdio>

#include "host/data/FolderWorkspace.h"
#include "host/interfaces/data.h"
#include "host/interfaces/schema.h"
#include "platform/hxcore/string.h"
#include "platform/os/paths.h"
#include "platform/text/utf.h"

#include "tools/ToolError.h"

namespace meridane::tools {

namespace {

bool IsOutputClass(IPerClassStore* store, IUnknown* table) {
    ComPtr<IClassDefinition> definition;
    if (FAILED(store->get_ClassDefinition(table, definition.GetAddressOf())) || !definition) {
        return false;
    }
    VARIANT_BOOL output = VARIANT_FALSE;
    return SUCCEEDED(definition->get_IsOutput(&output)) && output != VARIANT_FALSE;
}

}  // namespace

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
        if (!item ||
            FAILED(item->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table.GetAddressOf()))) ||
            !IsOutputClass(store.Get(), item.Get())) {
            continue;
        }
        WrittenClass entry;
        entry.name = platform::text::ToUtf8(name.View());
        entry.fileName =
            platform::os::SafeFileName(name.View()) + (format == OutputFormat::Csv ? ".csv" : ".geojson");
        LONG rows = 0;
        CheckCall(table->RowCount(nullptr, &rows), "count the rows of " + entry.name);
        entry.rows = rows;
        std::string text;
        CheckCall(format == OutputFormat::Csv ? host::TableToCsv(table.Get(), text)
                                              : host::TableToGeoJson(table.Get(), text),
                  "write " + entry.name);
        folder.WriteFile(entry.fileName, text);
        written.push_back(std::move(entry));
    }
    return written;
}

}  // namespace meridane::tools
