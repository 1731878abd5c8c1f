#pragma once

// The library's fixed identifiers: the CLSIDs of its creatable classes, its component categories, its type
// library and its in-house framework interfaces. They are generated once and never change: hosts and stored
// documents know the library's classes by them.

#include "platform/com/guid.h"

namespace meridane {

using platform::com::MakeGuid;

// Creatable classes, in the order of the class-object map.
inline constexpr CLSID CLSID_TQRouteSolver = MakeGuid("{803A0764-3544-402D-8631-43381504F110}");
inline constexpr CLSID CLSID_TQServiceAreaSolver = MakeGuid("{EB6CB47F-09A3-4134-9AD0-16449FED7EE7}");
inline constexpr CLSID CLSID_TQClosestFacilitySolver = MakeGuid("{C203BECD-E325-4386-8802-91FFD0E72580}");
inline constexpr CLSID CLSID_TQODCostMatrixSolver = MakeGuid("{45B39F79-5E79-45EC-9E74-DEFDD0D45EA7}");
inline constexpr CLSID CLSID_TQVRPSolver = MakeGuid("{29942F98-0A46-487F-B210-282D0467CFE6}");
inline constexpr CLSID CLSID_TQLocationAllocationSolver = MakeGuid("{D54B25CD-6FBE-4BD9-96D3-6F748A7BFC4E}");
inline constexpr CLSID CLSID_AllocationPolygon = MakeGuid("{853CC46B-46FB-40EA-A79F-323DBAB3694E}");
inline constexpr CLSID CLSID_EnumAllocationPolygon = MakeGuid("{CBEC2D77-CEC3-4945-854D-E6C45148C4FF}");
inline constexpr CLSID CLSID_AllocationPolygonGenerator = MakeGuid("{810C2599-B042-428E-A71C-F055487B3C0C}");
inline constexpr CLSID CLSID_TinInMemoryFeatureClass = MakeGuid("{7F5EB3A3-D53F-4626-BBD7-5936D4E83FB5}");
inline constexpr CLSID CLSID_PartitionAccumulationRanges = MakeGuid("{C3B93FEF-7198-45F2-93B9-290379BC8B90}");
inline constexpr CLSID CLSID_TQSolverConfiguration = MakeGuid("{0193ACE2-D8B0-4C78-90F4-12E0F1AE5679}");
inline constexpr CLSID CLSID_TQAttributeParameterValue = MakeGuid("{6547F421-AC88-4627-8BF2-8B9CB443F9E7}");
inline constexpr CLSID CLSID_TQAttributeParameterValueArray =
    MakeGuid("{7C879B2B-FE28-4B26-BC7C-7A40E998D913}");
inline constexpr CLSID CLSID_TQODCostMatrixResult = MakeGuid("{C7EA0B08-0527-4EC7-BDF5-7519D9550ECA}");
inline constexpr CLSID CLSID_TQVRPResult = MakeGuid("{35293C16-FF68-4810-96EF-A73B64888351}");
inline constexpr CLSID CLSID_BitMaskCodedValueDomain = MakeGuid("{202D5DE2-646D-476E-B634-F14687425D6C}");
inline constexpr CLSID CLSID_TQNavigator = MakeGuid("{34BEB771-14B8-476D-9D0E-1ACCC1D3778E}");
inline constexpr CLSID CLSID_ServiceAreaIndex = MakeGuid("{32640921-FE12-42BE-84D8-DC7CE50DC6BF}");
inline constexpr CLSID CLSID_TQDissolvePathAgent = MakeGuid("{2815F89C-40F0-4FF3-AB32-75CEE9F54F27}");
inline constexpr CLSID CLSID_TransactionInSnapshotIsolationMode =
    MakeGuid("{C7395405-21FA-43D5-B646-F9242D726464}");
inline constexpr CLSID CLSID_RouteIndexHelper = MakeGuid("{632FB6CC-C6C0-4D16-A5F1-F16C28BECAFA}");

// The component category implemented by the six solvers. The solver-agent category, which host agents carry
// too, is part of the host contract (CATID_SolverAgents in host/interfaces/host_guids.h).
inline constexpr CATID CATID_MeridaneSolvers = MakeGuid("{B95B97AC-6761-466A-A9FA-77E7596524FF}");

// The type library every class registers under its TypeLib key.
inline constexpr GUID LIBID_Meridane = MakeGuid("{BE6E569B-A881-481E-BC47-317E8BCD9010}");

// Registered for every class as well as its own categories.
inline constexpr CATID CATID_Programmable = MakeGuid("{40FC6ED5-2438-11CF-A3DB-080036F12502}");

}  // namespace meridane
