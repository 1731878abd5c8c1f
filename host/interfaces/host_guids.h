#pragma once

// The fixed class identifiers of the host's classes and the host's component category. The interface
// identifiers sit in the interface declarations themselves (Name::kIid). Every host class is registered in
// the process class registry when the host library is loaded and is created through HxCreateInstance; none
// can be aggregated.

#include "platform/com/guid.h"

// ---- Messages and cancellation (host/interfaces/messages.h)

// The message object the library creates for every message it adds to a message list.
inline constexpr CLSID CLSID_GPMessage = platform::com::MakeGuid("{881A8C4F-C463-4F39-9B77-93A60B95584B}");
inline constexpr CLSID CLSID_GPMessages = platform::com::MakeGuid("{F7C8D6F4-D8E5-4970-ABA0-A2575FA2E5C0}");
inline constexpr CLSID CLSID_CancelTracker =
    platform::com::MakeGuid("{0E9D6C84-BA50-49A0-B071-F177034AC9E6}");
inline constexpr CLSID CLSID_StepProgressor =
    platform::com::MakeGuid("{EE97E4AC-A1BB-4B04-BCED-EE7159BFF954}");

// ---- Collections (host/interfaces/collections.h, data.h, schema.h)

inline constexpr CLSID CLSID_PropertySet = platform::com::MakeGuid("{FE11FD04-F788-4C82-AA18-AB5D7EA1B81C}");
inline constexpr CLSID CLSID_StringArray = platform::com::MakeGuid("{0C13B985-05BD-4C92-85C2-658EFD4A426F}");
inline constexpr CLSID CLSID_LongArray = platform::com::MakeGuid("{1C9756A9-470C-48FA-808B-E9EA0E7427E0}");
inline constexpr CLSID CLSID_DoubleArray = platform::com::MakeGuid("{FC62F4AA-76C1-4DCA-B271-EBF26366F58E}");
inline constexpr CLSID CLSID_ObjectArray = platform::com::MakeGuid("{ABE2C67C-C2F7-40D4-8954-013F31088991}");
inline constexpr CLSID CLSID_NamedSet = platform::com::MakeGuid("{DA0CC527-8C5E-4A3B-9532-4CD759F790E3}");
inline constexpr CLSID CLSID_UID = platform::com::MakeGuid("{EA0E8065-F276-4A74-BCF6-8A2AB40530B0}");
inline constexpr CLSID CLSID_OidSet = platform::com::MakeGuid("{E23C7962-F3E6-4A7D-B3AE-71CDA90B3E1C}");
inline constexpr CLSID CLSID_MemoryBlobStream =
    platform::com::MakeGuid("{7FDD7B3F-871A-4F36-B5F1-D9865A8E0064}");

// ---- Solve contexts (host/interfaces/context.h, schema.h)

inline constexpr CLSID CLSID_SolveContext = platform::com::MakeGuid("{B73E04A4-B568-4CDB-BBC0-A9A7ADC905D9}");
inline constexpr CLSID CLSID_ClassContainer =
    platform::com::MakeGuid("{8E8AA07A-8051-497E-BC3D-DD8B098C859A}");
inline constexpr CLSID CLSID_ContextLayer = platform::com::MakeGuid("{2D27DD0E-C5AE-484F-BA07-0BF8E75F6B95}");
// The context holder.
inline constexpr CLSID CLSID_ContextReference =
    platform::com::MakeGuid("{E7FD7931-8852-4ABE-8C6B-D72E2053A308}");
inline constexpr CLSID CLSID_LocationSettings =
    platform::com::MakeGuid("{0B052279-8502-4E22-980A-4FE775A7E9A5}");
inline constexpr CLSID CLSID_ClassDefinition =
    platform::com::MakeGuid("{C0487B23-6333-4CF7-A652-5EEB00ADC03C}");
inline constexpr CLSID CLSID_PerClassStore =
    platform::com::MakeGuid("{0326BAFE-2898-4F76-97D1-03F0F8F95281}");

// ---- Data store (host/interfaces/data.h)

// The two memory workspace factories give the same kind of workspace; the index code tells them apart.
inline constexpr CLSID CLSID_MemoryWorkspaceFactoryA =
    platform::com::MakeGuid("{ABC99695-9601-458C-8235-643BA8A62E9C}");
inline constexpr CLSID CLSID_MemoryWorkspaceFactoryB =
    platform::com::MakeGuid("{856E5E56-FCE9-45CA-B2F6-1FD34BD14BD1}");
inline constexpr CLSID CLSID_ScratchWorkspaceFactory =
    platform::com::MakeGuid("{D4BD4F15-9714-4135-A212-2281F9DDADE2}");
inline constexpr CLSID CLSID_FolderWorkspaceFactory =
    platform::com::MakeGuid("{F284BA0F-C0EE-4DE7-94AC-BEA7FB8BE616}");
// Reserved factory identities that no class implements; with the scratch and folder factories they are
// the factories the index code does not support.
inline constexpr CLSID CLSID_ReservedWorkspaceFactory1 =
    platform::com::MakeGuid("{95AB38F6-1232-4F95-8DFB-AC18BC98A754}");
inline constexpr CLSID CLSID_ReservedWorkspaceFactory2 =
    platform::com::MakeGuid("{E4CCF983-99D9-444F-8737-5456AD9AAF43}");
inline constexpr CLSID CLSID_WorkspaceName =
    platform::com::MakeGuid("{19F68DB7-357B-404F-A97A-9D005B83947A}");
inline constexpr CLSID CLSID_Field = platform::com::MakeGuid("{53946439-081C-4F77-B990-B0F062944CD4}");
inline constexpr CLSID CLSID_Fields = platform::com::MakeGuid("{ABEB4EE6-6D5A-4D4C-9E05-46F8DB203D3F}");
inline constexpr CLSID CLSID_GeometryDef = platform::com::MakeGuid("{3E08FA09-FF11-4C85-B499-3CDA274B408B}");
inline constexpr CLSID CLSID_CodedValueDomain =
    platform::com::MakeGuid("{BC6C441C-B3C5-4C88-AB3E-4B386C7566BB}");
inline constexpr CLSID CLSID_RangeDomain = platform::com::MakeGuid("{1E041D6F-0743-4DB9-BCC6-D524DF837478}");
inline constexpr CLSID CLSID_QueryFilter = platform::com::MakeGuid("{B835C051-A443-4257-A72D-FE48FCB8E4E3}");
inline constexpr CLSID CLSID_SpatialFilter =
    platform::com::MakeGuid("{FF728D5E-0029-469D-97C0-48ECDCA15D42}");
inline constexpr CLSID CLSID_TableSort = platform::com::MakeGuid("{FAC2A88D-8D85-41A6-9B85-1EECCF4246C1}");
inline constexpr CLSID CLSID_NameParser = platform::com::MakeGuid("{7B354366-5F56-4226-82F1-55CFAC866C76}");

// Row classes: the identity of what a class's rows are (ITable::get_CLSID). The plain feature class is
// looked up by its ProgID.
inline constexpr CLSID CLSID_Row = platform::com::MakeGuid("{840C07D2-BAED-4788-AFEC-F00546058D66}");
inline constexpr CLSID CLSID_Feature = platform::com::MakeGuid("{C1930099-06C8-41E5-B316-3E0F281B6FCF}");
inline constexpr CLSID CLSID_PointLocationFeature =
    platform::com::MakeGuid("{75C1AD33-C27F-4DDA-B7DE-73919BFBDA85}");
inline constexpr CLSID CLSID_LineAndPolygonLocationFeature =
    platform::com::MakeGuid("{F7B756A2-3AA1-4148-A811-FC6A88F7E86A}");
inline constexpr const char16_t* kProgIdSimpleFeature = u"zantFeatstore.SimpleFeature";

// ---- Geometry (host/interfaces/geometry.h)

inline constexpr CLSID CLSID_ProjectedCoordinateSystem =
    platform::com::MakeGuid("{1ED1882A-89E9-4891-AE1A-052B35E75AFE}");
inline constexpr CLSID CLSID_GeographicCoordinateSystem =
    platform::com::MakeGuid("{FCF72983-600A-4AEC-BD9E-B19F2DCA495E}");
inline constexpr CLSID CLSID_UnknownCoordinateSystem =
    platform::com::MakeGuid("{F757A0A5-682C-4451-A065-4D0A1F33CE6A}");
inline constexpr CLSID CLSID_SpatialReferenceEnvironment =
    platform::com::MakeGuid("{13AE3169-3DDE-47C4-A778-00702F39D3F8}");
inline constexpr CLSID CLSID_UnitConverter =
    platform::com::MakeGuid("{41931CFA-3856-4B37-918E-64A0815BB9D6}");
inline constexpr CLSID CLSID_Point = platform::com::MakeGuid("{47DF34F5-22B7-462F-B086-99F29002E0BA}");
inline constexpr CLSID CLSID_Envelope = platform::com::MakeGuid("{E6A170F1-C944-4050-BA48-D35C71D79DDE}");
inline constexpr CLSID CLSID_Polyline = platform::com::MakeGuid("{CBA5FA5F-470F-4951-8F5C-1C6B63A07FC0}");
inline constexpr CLSID CLSID_Polygon = platform::com::MakeGuid("{73B6669D-DB81-481A-A04D-937A32C285AA}");
inline constexpr CLSID CLSID_GeometryCache =
    platform::com::MakeGuid("{0A6FAC85-23BC-4861-8022-CEF5DC4B7D99}");
inline constexpr CLSID CLSID_GeometryLoader =
    platform::com::MakeGuid("{CDDA7CC5-A4F3-40BD-A72C-C5F91F1D39D1}");

// ---- Networks (host/interfaces/network.h, traversal.h)

inline constexpr CLSID CLSID_NetworkDataset =
    platform::com::MakeGuid("{8202156D-B504-4405-B235-9A6C43C804C5}");
inline constexpr CLSID CLSID_DatasetName = platform::com::MakeGuid("{0C465C8D-0464-40DB-8275-65FE75E20504}");
inline constexpr CLSID CLSID_TravelMode = platform::com::MakeGuid("{9C94D9FE-9BA0-4379-9A9D-994167F8A430}");
inline constexpr CLSID CLSID_TravelModeService =
    platform::com::MakeGuid("{F13B69A9-BDAA-4A48-9DC2-E645406603F5}");
inline constexpr CLSID CLSID_NetworkLocation =
    platform::com::MakeGuid("{B20CDB12-61D3-4041-A812-A939E4914BDE}");
inline constexpr CLSID CLSID_LocationRanges =
    platform::com::MakeGuid("{CD76FEF5-B687-4396-A481-B378C7D3D5EA}");

// ---- Traversal results (host/interfaces/result.h)

inline constexpr CLSID CLSID_TraversalResult =
    platform::com::MakeGuid("{C4EE9B05-954A-4DCC-857E-4E49790FB0A2}");
inline constexpr CLSID CLSID_TraversalClass =
    platform::com::MakeGuid("{29A8BCFF-EF9C-4871-A80C-BF5C0744D49F}");
inline constexpr CLSID CLSID_TraversalStorage =
    platform::com::MakeGuid("{41F788B5-7E14-46EB-9B3D-363142F7B599}");
inline constexpr CLSID CLSID_TraversalClassBuilder =
    platform::com::MakeGuid("{1A7D0057-BD7F-4D0B-A801-934F2EDA1EF5}");

// ---- Agents (host/interfaces/agents.h)

inline constexpr CLSID CLSID_StreetDirectionsAgent =
    platform::com::MakeGuid("{A6EEB8F8-F8EE-4A7C-BC89-71F508FBBDC4}");

// The component category of solver agents: the host's own agents and the library's dissolve-path agent.
inline constexpr CATID CATID_SolverAgents = platform::com::MakeGuid("{41622183-D0AF-4EAC-A3DC-818BBB8F3ABD}");

// ---- TIN (host/interfaces/tin.h)

inline constexpr CLSID CLSID_Tin = platform::com::MakeGuid("{A18C7902-EE7D-48F9-838C-0704C39DDD45}");
