/*
 * Builds the static table of creatable classes and the class-object map over it, and hands out
 * that one map by reference. Class lookup, unload checks, registration and the publish and revoke
 * steps of module attach and detach go through ProductClassObjectMap, so they work on the same
 * entries and the same state. Both objects are built during static initialisation, table before
 * map, and ahead of initialisers without a priority. The empty last entry closes the table, so new
 * classes go above it.
 */
#include "server/product_classes.h"

#include <iterator>

#include "host/interfaces/host_guids.h"

#include "closestfacility/TQClosestFacilitySolver.h"
#include "closestfacility/TQDissolvePathAgent.h"
#include "com/clsids.h"
#include "locationallocation/TQLocationAllocationSolver.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "route/TQRouteSolver.h"
#include "routeindex/RouteIndexHelper.h"
#include "servicearea/TQServiceAreaSolver.h"
#include "servicearea/polygons/ServiceAreaIndex.h"
#include "servicearea/tin/AllocationPolygon.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"
#include "servicearea/tin/PartitionAccumulationRanges.h"
#include "servicearea/tin/TinInMemoryFeatureClass.h"
#include "solver/BitMaskCodedValueDomain.h"
#include "solver/TQAttributeParameterValue.h"
#include "solver/TQAttributeParameterValueArray.h"
#include "solver/TQNavigator.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "vrp/solver/TQVRPResult.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

namespace {

// The creatable classes in registration order, each with its implemented category. A class whose
// implementation is not part of this build has an unavailable entry: it is found, locked and registered like
// the others, and its factory answers CLASS_E_CLASSNOTAVAILABLE. Built after the program-wide constants and
// before the module attach, which publishes it.
__attribute__((init_priority(300))) ClassObjectMapEntry gEntries[] = {
    ClassEntry<TQRouteSolver>(CLSID_TQRouteSolver, u"TQRouteSolver", &CATID_MeridaneSolvers),
    ClassEntry<TQServiceAreaSolver>(
        CLSID_TQServiceAreaSolver, u"TQServiceAreaSolver", &CATID_MeridaneSolvers),
    ClassEntry<TQClosestFacilitySolver>(
        CLSID_TQClosestFacilitySolver, u"TQClosestFacilitySolver", &CATID_MeridaneSolvers),
    ClassEntry<TQODCostMatrixSolver>(
        CLSID_TQODCostMatrixSolver, u"TQODCostMatrixSolver", &CATID_MeridaneSolvers),
    ClassEntry<TQVRPSolver>(CLSID_TQVRPSolver, u"TQVRPSolver", &CATID_MeridaneSolvers),
    ClassEntry<TQLocationAllocationSolver>(
        CLSID_TQLocationAllocationSolver, u"TQLocationAllocationSolver", &CATID_MeridaneSolvers),
    ClassEntry<AllocationPolygon>(CLSID_AllocationPolygon, u"AllocationPolygon"),
    ClassEntry<EnumAllocationPolygon>(CLSID_EnumAllocationPolygon, u"EnumAllocationPolygon"),
    ClassEntry<AllocationPolygonGenerator>(CLSID_AllocationPolygonGenerator, u"AllocationPolygonGenerator"),
    ClassEntry<TinInMemoryFeatureClass>(CLSID_TinInMemoryFeatureClass, u"TinInMemoryFeatureClass"),
    ClassEntry<PartitionAccumulationRanges>(CLSID_PartitionAccumulationRanges,
                                            u"PartitionAccumulationRanges"),
    ClassEntry<TQSolverConfiguration>(CLSID_TQSolverConfiguration, u"TQSolverConfiguration"),
    WithXmlTypeName(
        ClassEntry<TQAttributeParameterValue>(CLSID_TQAttributeParameterValue, u"TQAttributeParameterValue"),
        u"TQAttributeParameterValue"),
    WithXmlTypeName(ClassEntry<TQAttributeParameterValueArray>(CLSID_TQAttributeParameterValueArray,
                                                               u"TQAttributeParameterValueArray"),
                    u"ArrayOfTQAttributeParameterValue"),
    ClassEntry<TQODCostMatrixResult>(CLSID_TQODCostMatrixResult, u"TQODCostMatrixResult"),
    ClassEntry<TQVRPResult>(CLSID_TQVRPResult, u"TQVRPResult"),
    WithXmlTypeName(
        ClassEntry<BitMaskCodedValueDomain>(CLSID_BitMaskCodedValueDomain, u"BitMaskCodedValueDomain"),
        u"BitMaskCodedValueDomain"),
    ClassEntry<TQNavigator>(CLSID_TQNavigator, u"TQNavigator"),
    ClassEntry<ServiceAreaIndex>(CLSID_ServiceAreaIndex, u"ServiceAreaIndex"),
    ClassEntry<TQDissolvePathAgent>(CLSID_TQDissolvePathAgent, u"TQDissolvePathAgent", &CATID_SolverAgents),
    ClassEntry<TransactionInSnapshotIsolationMode>(CLSID_TransactionInSnapshotIsolationMode,
                                                   u"TransactionInSnapshotIsolationMode"),
    ClassEntry<RouteIndexHelper>(CLSID_RouteIndexHelper, u"RouteIndexHelper"),
    {},
};

// std::size counts the terminator too, so 22 classes give 23. Adding or removing a class means
// changing this number, its message and the count named in the header; the build stops until the
// number agrees.
static_assert(std::size(gEntries) == 23, "22 classes and the terminator");

// Objects of equal priority in one source file are built in the order of their definitions, so the
// table above is ready when the map takes it. Moving the map above the table, or giving the table
// a larger number, would hand the map entries that are not built yet.
__attribute__((init_priority(300))) ClassObjectMap gMap(gEntries);

}  // namespace

// Returns the one map of the module, which lives until static destruction; callers do not own it.
// An initialiser that runs earlier than priority 300 must not call this, since the map is not
// built then.
ClassObjectMap& ProductClassObjectMap() noexcept {
    return gMap;
}

}  // namespace meridane
