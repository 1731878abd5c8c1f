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

void Check(HRESULT hr, const std::string& what) {
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
        ThrowSolveFailed("cannot write the output: " + what + " failed (HRESULT 0x" + code + ")");
    }
}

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
    Check(context->get_Classes(classes.GetAddressOf()), "reaching the context's classes");
    ComPtr<IPerClassStore> store;
    Check(context->get_ClassStore(store.GetAddressOf()), "reaching the class definitions");
    LONG count = 0;
    Check(classes->get_Count(&count), "counting the classes");
    std::vector<WrittenClass> written;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> item;
        HxCore::BString name;
        Check(classes->get_Class(i, item.GetAddressOf()), "reading a class");
        Check(classes->get_Name(i, &name), "reading a class name");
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
        Check(table->RowCount(nullptr, &rows), "counting the rows of " + entry.name);
        entry.rows = rows;
        std::string text;
        Check(format == OutputFormat::Csv ? host::TableToCsv(table.Get(), text)
                                          : host::TableToGeoJson(table.Get(), text),
              "writing " + entry.name);
        folder.WriteFile(entry.fileName, text);
        written.push_back(std::move(entry));
    }
    return written;
}

}  // namespace meridane::tools
