#pragma once

// The standard component categories manager: a creatable class answering ICatRegister that records
// categories and the categories a class implements or requires in HKEY_CLASSES_ROOT:
//     Component Categories\{catid}, value "409" (the LCID in hex) = the description
//     CLSID\{clsid}\Implemented Categories\{catid}
//     CLSID\{clsid}\Required Categories\{catid}
// Registered in the class registry when the platform library loads.

#include "platform/com/guid.h"
#include "platform/com/interfaces.h"

inline constexpr CLSID CLSID_StdComponentCategoriesMgr =
    platform::com::MakeGuid("{92B41844-7A85-4913-A117-604D4869A51D}");

inline constexpr const IID& IID_ICatRegister = ICatRegister::kIid;
