/*
 * Keeps one process-wide list of live datasets behind a mutex. Register appends an entry and
 * issues its id, Unregister erases by that id, and Open searches by path and name. The entries
 * hold plain pointers, so a dataset has to unregister before it is destroyed.
 */
#include "host/network/DatasetCatalog.h"

#include <mutex>
#include <string>
#include <vector>

#include "host/interfaces/network.h"

namespace host {

namespace {

struct Entry {
    LONG id = 0;
    std::u16string path;
    std::u16string name;
    INetworkDataset* dataset = nullptr;  // not owned: the dataset removes its entry before it goes
};

struct Catalog {
    std::mutex lock;
    std::vector<Entry> entries;
    LONG nextId = 1;
};

// Built on the first call, so it is ready whatever the order in which other static objects are
// initialised.
Catalog& TheCatalog() noexcept {
    static Catalog catalog;
    return catalog;
}

}  // namespace

HRESULT DatasetCatalog::Register(std::u16string_view workspacePath,
                                 std::u16string_view name,
                                 INetworkDataset* dataset,
                                 LONG* id) noexcept {
    if (!dataset || !id) {
        return E_POINTER;
    }
    *id = 0;
    Catalog& catalog = TheCatalog();
    std::lock_guard<std::mutex> guard(catalog.lock);
    // Stopping here keeps nextId++ from overflowing a LONG; the highest id given out is
    // 0x7FFFFFFE.
    if (catalog.nextId == 0x7FFFFFFF) {
        return E_FAIL;
    }
    try {
        Entry entry;
        entry.path.assign(workspacePath);
        entry.name.assign(name);
        entry.dataset = dataset;
        entry.id = catalog.nextId;
        // The id is used up only after this succeeds, so a failed allocation leaves both the list
        // and nextId unchanged.
        catalog.entries.push_back(std::move(entry));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    *id = catalog.nextId++;
    return S_OK;
}

void DatasetCatalog::Unregister(LONG id) noexcept {
    Catalog& catalog = TheCatalog();
    std::lock_guard<std::mutex> guard(catalog.lock);
    for (auto it = catalog.entries.begin(); it != catalog.entries.end(); ++it) {
        if (it->id == id) {
            catalog.entries.erase(it);
            return;
        }
    }
}

HRESULT DatasetCatalog::Open(std::u16string_view workspacePath,
                             std::u16string_view name,
                             INetworkDataset** dataset) noexcept {
    if (!dataset) {
        return E_POINTER;
    }
    *dataset = nullptr;
    Catalog& catalog = TheCatalog();
    std::lock_guard<std::mutex> guard(catalog.lock);
    // Runs from newest to oldest. If ids 1 and 2 share a path and name, Open finds 2, and finds 1
    // again once 2 is unregistered. The comparison is exact, including case.
    for (auto it = catalog.entries.rbegin(); it != catalog.entries.rend(); ++it) {
        if (it->path == workspacePath && it->name == name) {
            it->dataset->AddRef();
            *dataset = it->dataset;
            return S_OK;
        }
    }
    return E_FAIL;
}

}  // namespace host
