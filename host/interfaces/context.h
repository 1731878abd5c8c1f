#pragma once

// The solve context and its family: the class container, the context's setup, network and location-class
// interfaces, its edit interface, the context layer, the context reference (holder) and the location
// settings. Slot numbers follow host/interfaces/messages.h.
//
// A context keeps its solver, classes, result and traversal result strongly and hands each back exactly as
// given, so COM identity tests work. Nothing inside the host keeps a context strongly: context references
// hold it weakly and answer S_FALSE once it is gone.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct IClassDefinition;
struct IDataElement;
struct IGPMessages;
struct ILocator;
struct INamedSet;
struct INetworkDataset;
struct IObjectArray;
struct IPerClassStore;
struct ISpatialReference;
struct ITQResult;
struct ITable;
struct ITraversalResult;
struct IWorkspace;

namespace host {

// The notifications a context counts (ISolveContextEdit::get_NotificationCount).
struct ContextNotification {
    static constexpr LONG kTraversalResultChanged = 1;
    static constexpr LONG kPostSolve1 = 2;
    static constexpr LONG kPostSolve2 = 3;
};

}  // namespace host

// The classes of a context by name, in insertion order. Classes are kept as given.
struct IClassContainer : IUnknown {
    MERIDANE_INTERFACE(IClassContainer, "{EB018DF1-BD66-4942-8D11-7E778C6FB638}");
    virtual HRESULT get_Count(LONG* count) noexcept = 0;                   // slot 3
    virtual HRESULT get_Name(LONG index, BSTR* name) noexcept = 0;         // slot (4)
    virtual HRESULT get_Class(LONG index, IUnknown** table) noexcept = 0;  // slot 5
    // The class of that exact name; S_FALSE with null when there is none.
    virtual HRESULT get_ClassByName(BSTR name, IUnknown** table) noexcept = 0;  // slot 6
    // Adds the class, or replaces the one of that name in place.
    virtual HRESULT Add(BSTR name, IUnknown* table) noexcept = 0;
    // S_FALSE when no class has that name.
    virtual HRESULT Remove(BSTR name) noexcept = 0;
};

// Location settings a context gives its locator; clonable (IClone), so inner contexts take a copy.
// Tolerances are in metres: the locator converts them through the network's spatial reference.
struct ILocationSettings : IUnknown {
    MERIDANE_INTERFACE(ILocationSettings, "{37380EA1-088F-4CD0-A6E8-954A720C82BC}");
    virtual HRESULT put_SearchTolerance(double tolerance) noexcept = 0;
    virtual HRESULT get_SearchTolerance(double* tolerance) noexcept = 0;
    virtual HRESULT put_JunctionSnapTolerance(double tolerance) noexcept = 0;
    virtual HRESULT get_JunctionSnapTolerance(double* tolerance) noexcept = 0;
    virtual HRESULT put_RangesTolerance(double tolerance) noexcept = 0;
    virtual HRESULT get_RangesTolerance(double* tolerance) noexcept = 0;
};

// The solve context.
struct ISolveContext : IUnknown {
    MERIDANE_INTERFACE(ISolveContext, "{216D55E1-5A1D-4E67-A78C-B17AE303F67E}");
    // The name given at initialisation.
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;  // slot (3)
    // The owning solver, exactly as set (its controlling IUnknown); S_OK with null when none.
    virtual HRESULT get_Solver(IUnknown** solver) noexcept = 0;  // slot (4)
    // Held strongly.
    virtual HRESULT putref_Solver(IUnknown* solver) noexcept = 0;  // slot (5)
    // The agents collection, by agent name.
    virtual HRESULT get_Agents(INamedSet** agents) noexcept = 0;  // slot 6
    // The current result, or S_OK with null.
    virtual HRESULT get_Result(ITQResult** result) noexcept = 0;          // slot 7
    virtual HRESULT get_Classes(IClassContainer** classes) noexcept = 0;  // slot 8
    // The locating object; it answers ILocator and ILocatingSwitch.
    virtual HRESULT get_Locating(ILocator** locator) noexcept = 0;  // slot 9
    // S_OK with null when the context is not bound to a network dataset.
    virtual HRESULT get_NetworkDataset(INetworkDataset** dataset) noexcept = 0;  // slot 10
    // S_OK with null when no traversal result is attached.
    virtual HRESULT get_TraversalResult(ITraversalResult** result) noexcept = 0;
    // The network's spatial reference; S_OK with null when unbound.
    virtual HRESULT get_SpatialReference(ISpatialReference** reference) noexcept = 0;
    virtual HRESULT get_Workspace(IWorkspace** workspace) noexcept = 0;
    // The per-class store of the context's classes.
    virtual HRESULT get_ClassStore(IPerClassStore** store) noexcept = 0;
    virtual HRESULT get_LocationSettings(ILocationSettings** settings) noexcept = 0;
};

// Building a context.
struct ISolveContextSetup : IUnknown {
    MERIDANE_INTERFACE(ISolveContextSetup, "{64979F8F-8911-4B14-A913-F98173701447}");
    // Sets the name and binds the network dataset (null: unbound).
    virtual HRESULT Initialize(BSTR name, INetworkDataset* dataset) noexcept = 0;
    // The workspace in-memory classes are made in (null: the context's own memory workspace).
    virtual HRESULT putref_Workspace(IWorkspace* workspace) noexcept = 0;
    // A new in-memory class made from the definition; it is not added to the class container.
    virtual HRESULT CreateInMemoryClass(IClassDefinition* definition, ITable** table) noexcept = 0;
};

// The network side of a context.
struct ISolveContextNetwork : IUnknown {
    MERIDANE_INTERFACE(ISolveContextNetwork, "{FC5E6750-967A-4876-9ED3-2D35867A634A}");
    // The bound dataset's data element; S_OK with null when unbound.
    virtual HRESULT get_DataElement(IDataElement** element) noexcept = 0;  // slot (3)
};

// The context's classes that hold network locations, in container order.
struct ILocationClasses : IUnknown {
    MERIDANE_INTERFACE(ILocationClasses, "{5088BC29-6AB8-4896-829A-469F7F41715C}");
    // Every class whose row class is the point-location feature class, except the barrier classes.
    virtual HRESULT get_SecondClassList(IObjectArray** classes) noexcept = 0;  // slot 11
    // The classes named Barriers, PolylineBarriers and PolygonBarriers that are present.
    virtual HRESULT get_FirstClassList(IObjectArray** classes) noexcept = 0;  // slot 12
};

// The locating object's switch: whether existing locations are checked before they are kept.
struct ILocatingSwitch : IUnknown {
    MERIDANE_INTERFACE(ILocatingSwitch, "{294A53B7-3EDD-48C4-9795-F52C589D8B6F}");
    virtual HRESULT put_CheckExisting(VARIANT_BOOL check) noexcept = 0;   // slot 9
    virtual HRESULT get_CheckExisting(VARIANT_BOOL* check) noexcept = 0;  // slot 10
};

// Editing a context: its current result, its traversal result, its binding and its rows.
struct ISolveContextEdit : IUnknown {
    MERIDANE_INTERFACE(ISolveContextEdit, "{6CEA47D5-2DC1-4AC6-AE94-84A21DB0193A}");
    // Stores the result (held strongly; null detaches it). The result itself is not called.
    virtual HRESULT putref_Result(ITQResult* result) noexcept = 0;  // slot 3
    // Attaches a traversal result (null detaches and releases it).
    virtual HRESULT putref_TraversalResult(ITraversalResult* result) noexcept = 0;  // slot (4)
    virtual HRESULT NotifyTraversalResultChanged() noexcept = 0;                    // slot (5)
    // Binds the context to the dataset; later host checks add their messages to the list (may be null).
    virtual HRESULT Bind(INetworkDataset* dataset, IGPMessages* messages) noexcept = 0;  // slot 7
    // Deletes every row of every class of the context; object ids restart at 1.
    virtual HRESULT ClearRows() noexcept = 0;  // slot 8
    // Deletes the rows of every class of the traversal result; classes, fields and the current result stay.
    virtual HRESULT ClearTraversalResult() noexcept = 0;  // slot 9
    virtual HRESULT NotifyPostSolve1() noexcept = 0;      // slot 10
    virtual HRESULT NotifyPostSolve2() noexcept = 0;      // slot 11
    // Takes the given settings object (callers pass a clone).
    virtual HRESULT putref_LocationSettings(ILocationSettings* settings) noexcept = 0;
    // How often a notification (host::ContextNotification) was received.
    virtual HRESULT get_NotificationCount(LONG notification, LONG* count) noexcept = 0;
};

// A layer wrapping a context, as a map document holds it.
struct IContextLayer : IUnknown {
    MERIDANE_INTERFACE(IContextLayer, "{8932AF18-DB01-4E3F-883C-E80141405CB6}");
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;                  // slot (3)
    virtual HRESULT get_Context(ISolveContext** context) noexcept = 0;  // slot 4
    // The layer keeps the context strongly and takes its name.
    virtual HRESULT putref_Context(ISolveContext* context) noexcept = 0;
};

// A weak reference to a context (the context holder). Persistable: it saves the context it refers to.
struct IContextReference : IUnknown {
    MERIDANE_INTERFACE(IContextReference, "{43886B14-38B5-427D-881A-66C50F9DAB03}");
    // S_OK with the context, or S_FALSE with null when none is set or the context has gone.
    virtual HRESULT get_Context(ISolveContext** context) noexcept = 0;  // slot 3
};

// Re-pointing a context reference.
struct IContextReferenceEdit : IUnknown {
    MERIDANE_INTERFACE(IContextReferenceEdit, "{B3D8E9EE-E5B8-4027-971E-DE9C93A8695B}");
    // Refers to the context (weakly); null clears the reference.
    virtual HRESULT putref_Context(ISolveContext* context) noexcept = 0;
};
