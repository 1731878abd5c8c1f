#pragma once

// A workspace over a folder on disk. Its classes live in memory, as in a memory workspace, and each one is
// written as "<folder>/<name>.csv" and "<folder>/<name>.geojson" by WriteClass, and all of them when the
// workspace goes. The GeoJSON is a FeatureCollection of one feature per row in ascending object id: the
// geometry from the shape field (exterior rings counter-clockwise), the properties from every other field
// (numbers in the same texts as the CSV, dates as OLE date numbers, values JSON cannot hold null). The CSV
// has a header of the field names and one row per feature; a shape field becomes two columns X and Y (a
// point's coordinates, empty for any other or an empty shape). Texts are always quoted, with quotes doubled;
// other values are quoted only when they hold a comma, a quote or a line break. Rows end with CRLF. Numbers
// use
// "." and the shortest text that reads back to the same value. A class name becomes one safe file-name
// component, so no name can reach a file outside the folder. A class is also written each time its last
// open insert cursor has written its rows.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/data/InMemoryTable.h"
#include "host/data/InsertObserver.h"
#include "host/interfaces/data.h"

namespace host {

// Takes the pieces of a text as a writer makes them, in order; false stops the writer, which answers E_FAIL.
using TextSink = std::function<bool(std::string_view piece)>;

// The whole CSV text of a table, as a folder workspace writes it, appended to out; for hosts that write
// classes elsewhere. A failure of the table is returned; std::bad_alloc is thrown. The form with a sink hands
// the same text out in pieces of whole rows as they fill, so that a long table needs no text of its size.
HRESULT TableToCsv(ITable* table, std::string& out);
HRESULT TableToCsv(ITable* table, const TextSink& sink);

// The whole GeoJSON text of a table: a FeatureCollection with one feature per row in ascending object id, its
// geometry from the shape field and its properties from every other field. As TableToCsv.
HRESULT TableToGeoJson(ITable* table, std::string& out);
HRESULT TableToGeoJson(ITable* table, const TextSink& sink);

class FolderWorkspace final : public HostObject<FolderWorkspace, IWorkspace, IFeatureWorkspace>,
                              public InsertObserver {
public:
    FolderWorkspace() noexcept = default;
    // Writes every class; failures are dropped, as nobody is left to hear them.
    ~FolderWorkspace();

    // A new workspace over folder (which must be an existing folder); null when out of memory.
    static ComPtr<FolderWorkspace> Create(const std::filesystem::path& folder) noexcept;

    // Writes the class of that name. E_FAIL when there is no such class, the name gives no path inside the
    // folder or the file cannot be written; E_OUTOFMEMORY.
    HRESULT WriteClass(std::u16string_view name) noexcept;
    // Writes every class, going on after a failure; the first failure is returned.
    HRESULT WriteAll() noexcept;

    // InsertObserver: a class is written when its last open insert cursor has written its rows (at Flush
    // or release). A failure to write is dropped there, as the rows themselves were written; WriteClass
    // and WriteAll report it.
    void InsertsWritten(InMemoryTable* table, bool lastCursor) noexcept override;

    // IWorkspace: the path is the folder; the workspace is folder-like and not scratch.
    HRESULT get_PathName(BSTR* path) noexcept override;
    HRESULT get_IsFolderLike(VARIANT_BOOL* folderLike) noexcept override;
    // The folder factory, the folder as path, folder-like.
    HRESULT get_WorkspaceName(IWorkspaceName** name) noexcept override;
    HRESULT get_IsScratch(VARIANT_BOOL* scratch) noexcept override;

    // IFeatureWorkspace: as a memory workspace's.
    HRESULT CreateFeatureClass(BSTR name,
                               IFields* fields,
                               IUID* rowClass,
                               IUID* extensionClass,
                               LONG featureType,
                               BSTR shapeField,
                               BSTR keyword,
                               IFeatureClass** featureClass) noexcept override;
    HRESULT CreateTable(BSTR name, IFields* fields, ITable** table) noexcept override;
    HRESULT OpenFeatureClass(BSTR name, IFeatureClass** featureClass) noexcept override;
    HRESULT OpenTable(BSTR name, ITable** table) noexcept override;
    HRESULT NameExists(LONG datasetType, BSTR name, VARIANT_BOOL* exists) noexcept override;

private:
    // Copies the name into remembered and makes room for it in names_ and observed_, before a class is made.
    HRESULT PrepareName(BSTR name, String& remembered) noexcept;

    // Remembers the class made under that name and starts observing it; cannot fail once PrepareName did.
    void Remember(String& name, IUnknown* made) noexcept;

    std::filesystem::path folder_;
    ComPtr<IFeatureWorkspace> classes_;
    // The names of the classes made here, in creation order; deleted ones no longer open and are skipped.
    Vector<String> names_;
    // The classes made here, which report their insert cursors to this workspace until it goes.
    Vector<ComPtr<InMemoryTable>> observed_;
};

}  // namespace host
