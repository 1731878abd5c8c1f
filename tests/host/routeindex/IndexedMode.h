/*
 * Turns a plain description of a travel mode into a host travel-mode object for the tests that
 * build a route index. A test fills the settings, and the same settings can also configure the
 * forward star it compares with, so both sides follow one mode.
 */
#pragma once

// A travel mode for the route-index builders, made through the host's travel-mode class.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

namespace host::testing {

// Converts UTF-8 to the UTF-16 string that the COM setters take.
inline HxCore::BString Text(const std::string& text) {
    HxCore::BString value;
    EXPECT_EQ(value.Assign(platform::text::FromUtf8(text)), S_OK);
    return value;
}

struct ModeSettings {
    std::string impedance;
    std::string time;
    std::string distance;
    // Names of the restriction attributes the mode applies; an empty list applies none.
    std::vector<std::string> restrictions;
    LONG policy = UTurnPolicy::kAlways;
};

inline ComPtr<ITravelMode> MakeMode(const ModeSettings& settings) {
    ComPtr<ITravelMode> mode;
    EXPECT_EQ(platform::com::CreateRunning(CLSID_TravelMode, &mode), S_OK);
    EXPECT_EQ(mode->put_Name(Text("Indexed")), S_OK);
    EXPECT_EQ(mode->put_ImpedanceAttributeName(Text(settings.impedance)), S_OK);
    EXPECT_EQ(mode->put_TimeAttributeName(Text(settings.time)), S_OK);
    EXPECT_EQ(mode->put_DistanceAttributeName(Text(settings.distance)), S_OK);
    // The restrictions travel as one collection object, which is filled completely before the mode
    // receives it.
    ComPtr<IStringArray> names;
    EXPECT_EQ(platform::com::CreateRunning(CLSID_StringArray, &names), S_OK);
    for (const std::string& name : settings.restrictions) {
        EXPECT_EQ(names->Add(Text(name)), S_OK);
    }
    EXPECT_EQ(mode->putref_RestrictionAttributeNames(names.Get()), S_OK);
    EXPECT_EQ(mode->put_UTurnPolicy(settings.policy), S_OK);
    return mode;
}

}  // namespace host::testing
