/*
 * Registers two classes under one category and checks how the category manager lists and creates
 * them. Each registration pairs a CLSID with a maker that builds an Agent remembering that CLSID,
 * so a callback can ask the object who it is and compare the answer with the CLSID it was handed.
 * The fixture holds the registrations for the length of a test, and the order in which they are
 * made is what the tests expect back.
 */
#include "platform/hxcore/categorymgr.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/com/interfaces.h"
#include "platform/com/testing.h"

#include "tests/platform/com/HeapObject.h"

namespace {

using platform::com::ClassInfo;
using platform::com::testing::ScopedClassRegistration;

constexpr CATID kAgents = platform::com::MakeGuid("{1956A494-E1FA-4139-80AD-ACB9175BEBBA}");
constexpr CLSID kSecond = platform::com::MakeGuid("{839AD761-A0C6-4278-B0A3-0ABC47B5D139}");
constexpr CLSID kFirst = platform::com::MakeGuid("{CEFBC538-5C60-4B59-A37F-7EE0D2F00F02}");

// An object answering IPersist with the CLSID it was made for.
class Agent final : public platform::testing::HeapObject<Agent, IPersist> {
public:
    explicit Agent(REFCLSID clsid) : clsid_(clsid) {}

    HRESULT GetClassID(CLSID* clsid) noexcept override {
        *clsid = clsid_;
        return S_OK;
    }

private:
    CLSID clsid_;
};

// The parameter is a reference, but the lambda captures the CLSID by value, so the maker stays
// valid after this call returns.
platform::com::testing::CreateFunction MakerOf(REFCLSID clsid) {
    return [clsid](IUnknown* outer, REFIID iid, void** object) -> HRESULT {
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        Agent* agent = new Agent(clsid);
        // QueryInterface gives the caller its own reference, so the one from construction is
        // released right after. When the query fails, that release drops the last reference and
        // the failure code is passed on.
        const HRESULT hr = agent->QueryInterface(iid, object);
        agent->Release();
        return hr;
    };
}

// kFirst sorts after kSecond by value; registration order decides.
class CategoryMgrTest : public ::testing::Test {
protected:
    // Members are constructed in declaration order, so kFirst is registered before kSecond.
    // Swapping these two lines would reverse the order the tests expect.
    ScopedClassRegistration first_{kFirst, MakerOf(kFirst), ClassInfo{kFirst, u"", {kAgents}, u"", u""}};
    ScopedClassRegistration second_{kSecond, MakerOf(kSecond), ClassInfo{kSecond, u"", {kAgents}, u"", u""}};
};

TEST_F(CategoryMgrTest, ClassesOfACategoryComeInRegistrationOrder) {
    EXPECT_EQ(HxCore::CategoryMgr::ClassesOf(kAgents), (std::vector<CLSID>{kFirst, kSecond}));
    std::vector<CLSID> created;
    EXPECT_EQ(HxCore::CategoryMgr::CreateEach<IPersist>(kAgents,
                                                        [&](REFCLSID clsid, IPersist* object) -> HRESULT {
                                                            CLSID own{};
                                                            EXPECT_EQ(object->GetClassID(&own), S_OK);
                                                            EXPECT_EQ(own, clsid);
                                                            created.push_back(clsid);
                                                            return S_OK;
                                                        }),
              S_OK);
    EXPECT_EQ(created, (std::vector<CLSID>{kFirst, kSecond}));
}

TEST_F(CategoryMgrTest, FirstFailureEndsTheWalk) {
    int visits = 0;
    EXPECT_EQ(HxCore::CategoryMgr::CreateEach<IPersist>(kAgents,
                                                        [&](REFCLSID, IPersist*) -> HRESULT {
                                                            // Two classes are registered, so a walk that went on
                                                            // after E_ABORT would leave visits at 2 instead of
                                                            // 1.
                                                            ++visits;
                                                            return E_ABORT;
                                                        }),
              E_ABORT);
    EXPECT_EQ(visits, 1);
    // A class that does not answer the interface asked for.
    EXPECT_EQ(HxCore::CategoryMgr::CreateEach<IPersistStream>(kAgents,
                                                              [&](REFCLSID, IPersistStream*) -> HRESULT {
                                                                  // Must not run: Agent does not answer
                                                                  // IPersistStream, so the walk ends with
                                                                  // E_NOINTERFACE before any callback and visits keeps
                                                                  // its earlier value of 1.
                                                                  ++visits;
                                                                  return S_OK;
                                                              }),
              E_NOINTERFACE);
    EXPECT_EQ(visits, 1);
}

}  // namespace
