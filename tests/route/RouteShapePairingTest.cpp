// Pairing Routes rows with their shapes by route, not by position: stop-sequence lines by the grouped route
// name, dissolved paths by the RouteID.

#include "route/RouteShapePairing.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/comobject.h"
#include "platform/hxcore/variant.h"

#include "tests/support/CreateObject.h"

namespace meridane::testing {
namespace {

// An agent that hands out prepared lines and dissolved paths.
class ScriptedAgent final : public platform::com::ComObject<ScriptedAgent, ITQDissolvePathAgent> {
public:
    struct Path {
        HRESULT hr;
        LONG key;  // 0: no key
        ComPtr<IGeometry> shape;
    };

    std::vector<std::u16string> lineKeys;
    std::vector<ComPtr<IGeometry>> lines;
    std::vector<Path> paths;
    size_t nextPath = 0;
    HRESULT pathFailure = S_OK;

    HRESULT Reserved() noexcept override { return E_NOTIMPL; }

    HRESULT BuildStopSequenceLines(
        ISolveContext*, BSTR, BSTR, LONG, IUnknown*, VARIANT_BOOL*) noexcept override {
        return E_NOTIMPL;
    }

    HRESULT BuildStraightLines(ISolveContext*,
                               IFeatureClass*,
                               BSTR,
                               BSTR,
                               BSTR,
                               BSTR,
                               BSTR,
                               BSTR,
                               BSTR,
                               IUnknown*,
                               VARIANT_BOOL*,
                               VARIANT_BOOL*) noexcept override {
        return E_NOTIMPL;
    }

    HRESULT GetLineCount(LONG* count) noexcept override {
        *count = static_cast<LONG>(lines.size());
        return S_OK;
    }

    HRESULT GetLine(LONG index, VARIANT* key, IGeometry** geometry) noexcept override {
        VariantClear(key);
        key->vt = VT_BSTR;
        key->bstrVal = platform::com::AllocBstr(lineKeys[static_cast<size_t>(index)]);
        *geometry = ComPtr<IGeometry>(lines[static_cast<size_t>(index)]).Detach();
        return S_OK;
    }

    HRESULT PrepareDissolve(
        ISolveContext*, BSTR, VARIANT_BOOL, VARIANT_BOOL, ITrackCancel*) noexcept override {
        return E_NOTIMPL;
    }

    HRESULT GetNextDissolvedPath(ITrackCancel*, VARIANT* key, IGeometry** geometry) noexcept override {
        if (FAILED(pathFailure)) {
            return pathFailure;
        }
        if (nextPath == paths.size()) {
            return S_OK;  // used up: an empty key
        }
        const Path& path = paths[nextPath++];
        if (path.key != 0) {
            VariantClear(key);
            key->vt = VT_I4;
            key->lVal = path.key;
        }
        *geometry = ComPtr<IGeometry>(path.shape).Detach();
        return path.hr;
    }
};

ComPtr<IGeometry> NewLine() {
    ComPtr<IGeometry> line;
    EXPECT_EQ(host::testing::CreateObject(CLSID_Polyline, &line), S_OK);
    return line;
}

TEST(RouteShapePairingTest, OneNormalisationServesTheGroupingAndTheLines) {
    EXPECT_EQ(NormalizedRouteName(u"  East Side\t"), u"east side");
    EXPECT_EQ(NormalizedRouteName(u"EAST SIDE"), NormalizedRouteName(u"east side "));
    EXPECT_EQ(NormalizedRouteName(u""), u"");
    EXPECT_EQ(NormalizedRouteName(u"   "), u"");
}

TEST(RouteShapePairingTest, EveryRoutesRowGetsTheLineOfItsOwnRoute) {
    // Rows 1 to 4: a route whose stop was not reached (no line), a route dropped by the grouping after it (a
    // line but no row), the unnamed route (row Name "first - last", grouped under ""), and a route whose name
    // the lines spell in another case.
    const ComPtr<ScriptedAgent> agent = ScriptedAgent::Make();
    agent->lineKeys = {u"dropped", u"", u"north", u"north"};
    for (size_t i = 0; i < agent->lineKeys.size(); ++i) {
        agent->lines.push_back(NewLine());
    }
    RouteShapePairing pairing;
    ASSERT_EQ(pairing.RecordRoute(1, u"Unreached"), S_OK);
    ASSERT_EQ(pairing.RecordRoute(3, u""), S_OK);
    ASSERT_EQ(pairing.RecordRoute(4, u" North"), S_OK);
    ASSERT_EQ(pairing.IndexLines(agent.Get()), S_OK);
    EXPECT_EQ(pairing.LineOf(1), -1);
    EXPECT_EQ(pairing.LineOf(2), -1);  // no route recorded for the row
    EXPECT_EQ(pairing.LineOf(3), 1);
    EXPECT_EQ(pairing.LineOf(4), 2);  // a name met again keeps its first line
    EXPECT_EQ(pairing.IndexLines(nullptr), E_POINTER);
}

TEST(RouteShapePairingTest, DissolvedPathsWaitForTheRowOfTheirRoute) {
    const ComPtr<ScriptedAgent> agent = ScriptedAgent::Make();
    const ComPtr<IGeometry> two = NewLine();
    const ComPtr<IGeometry> four = NewLine();
    // Route 1 has no edge rows; route 3's path has no geometry; route 4's path is followed by route 9, which
    // has no row; route 5 is after the last path.
    agent->paths = {{S_OK, 2, two}, {S_FALSE, 3, NewLine()}, {S_OK, 4, four}, {S_OK, 9, NewLine()}};
    DissolvedPathPairing pairing(agent.Get());
    const std::vector<std::pair<LONG, IGeometry*>> expected = {
        {1, nullptr}, {2, two.Get()}, {3, nullptr}, {4, four.Get()}, {5, nullptr}, {10, nullptr}};
    for (const auto& [row, shape] : expected) {
        SCOPED_TRACE(row);
        ComPtr<IGeometry> got;
        bool unmade = true;
        EXPECT_EQ(pairing.ShapeFor(row, nullptr, &got, &unmade), shape != nullptr ? S_OK : S_FALSE);
        EXPECT_EQ(got.Get(), shape);
        // Only route 3 had a path that could not be drawn; the others without a shape had no path.
        EXPECT_EQ(unmade, row == 3);
    }
}

TEST(RouteShapePairingTest, AFailingAgentEndsThePairing) {
    const ComPtr<ScriptedAgent> agent = ScriptedAgent::Make();
    agent->pathFailure = E_ABORT;
    DissolvedPathPairing pairing(agent.Get());
    ComPtr<IGeometry> got;
    EXPECT_EQ(pairing.ShapeFor(1, nullptr, &got), E_ABORT);
    EXPECT_FALSE(got);
}

}  // namespace
}  // namespace meridane::testing
