/*
 * Runs callables through CallAtBoundary and checks that an exception leaving one becomes an
 * HRESULT. With a raiser, the boundary describes the escape in an Escaped and the raiser's answer
 * becomes the result; without one, the HRESULT is returned directly. A table drives the first
 * path, and a local record carries what the raiser saw back to the checks.
 */
#include "platform/com/boundary.h"

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::com::CallAtBoundary;
using platform::com::Escaped;

// Records what the boundary handed to the raiser, while the exception is still alive.
struct Seen {
    bool called = false;
    HRESULT hr = S_OK;
    bool outOfMemory = false;
    std::string text;
    // Kept apart from text, which stays empty both for a null pointer and for an empty string.
    bool textNull = true;
};

TEST(Boundary, DescribesEachKindOfEscapeToTheRaiser) {
    struct Case {
        const char* name;
        std::function<HRESULT()> body;
        HRESULT result;  // what CallAtBoundary returns: the body's answer, or the raiser's
        bool raised;
        HRESULT hr;
        bool outOfMemory;
        const char* text;  // null: the raiser sees no text
    };

    constexpr HRESULT kFailure = E_UNEXPECTED;
    // Differs from kFailure, so the checks can tell the raiser's answer from the code it was
    // given.
    constexpr HRESULT kRaised = MakeHResult(0x80045001u);
    const Case kCases[] = {
        {"no exception passes the body's answer", [] { return S_FALSE; }, S_FALSE, false, S_OK, false,
         nullptr},
        {"allocation failure whatever the failure given", []() -> HRESULT { throw std::bad_alloc(); },
         kRaised, true, E_OUTOFMEMORY, true, nullptr},
        {"standard exception with its text", []() -> HRESULT { throw std::runtime_error("bad row"); },
         kRaised, true, kFailure, false, "bad row"},
        {"thrown text", []() -> HRESULT { throw "no buffer"; }, kRaised, true, kFailure, false, "no buffer"},
        {"anything else without text", []() -> HRESULT { throw 42; }, kRaised, true, kFailure, false,
         nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        const HRESULT hr = CallAtBoundary(c.body, kFailure, [&](const Escaped& escaped) noexcept {
            seen.called = true;
            seen.hr = escaped.hr;
            seen.outOfMemory = escaped.outOfMemory;
            seen.textNull = escaped.text == nullptr;
            if (escaped.text) {
                // Copied, because the text may belong to the exception, which is gone once
                // CallAtBoundary returns.
                seen.text = escaped.text;
            }
            return kRaised;
        });
        EXPECT_EQ(hr, c.result);
        ASSERT_EQ(seen.called, c.raised);
        // When the body returns normally the raiser must stay uncalled, so there is nothing
        // further to compare.
        if (!c.raised) {
            continue;
        }
        EXPECT_EQ(seen.hr, c.hr);
        EXPECT_EQ(seen.outOfMemory, c.outOfMemory);
        EXPECT_EQ(seen.textNull, c.text == nullptr);
        if (c.text) {
            EXPECT_EQ(seen.text, c.text);
        }
    }
}

TEST(Boundary, WithoutARaiserAnswersTheHresultAlone) {
    EXPECT_EQ(CallAtBoundary([] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(CallAtBoundary([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    // With no failure code given, E_FAIL is used; an allocation failure keeps its own code.
    EXPECT_EQ(CallAtBoundary([]() -> HRESULT { throw std::logic_error("x"); }), E_FAIL);
}

}  // namespace
