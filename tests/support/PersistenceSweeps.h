#pragma once

// The allocation-failure sweeps every persistable solver passes, as one typed suite: its JSON object written
// and read, its stream saved and loaded, each with the k-th allocation failing for every k. A solver's suite
// instantiates it with a traits type:
//
//     struct RoutePersistence {
//         using Fixture = AttributeParameterTest;           // the classes its settings need, registered
//         using Settings = RouteSettings;                   // comparable and printable
//         static ComPtr<IUnknown> New();                    // a fresh solver
//         static void Customise(IUnknown* solver);          // every setting away from its default
//         static Settings Read(IUnknown* solver);
//         static HRESULT Touch(IUnknown* solver);           // a setter a usable solver takes
//         // A JSON read that succeeded although an allocation failed: what it may have left.
//         static void ExpectAbsorbedRead(const Settings& read, const Settings& expected);
//     };
//     INSTANTIATE_TYPED_TEST_SUITE_P(Route, PersistenceSweeps, RoutePersistence);

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"
#include "platform/json/json.h"

#include "tests/support/FailureSweep.h"
#include "tests/support/QueryAs.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/ThreadError.h"

namespace testsupport {

// The solver's JSON object as text; empty when it cannot be written.
inline std::string JsonText(IUnknown* solver) {
    ComPtr<IJSONObjectWriter> writer;
    EXPECT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
    std::string text;
    if (platform::testing::QueryAs<IJSONObjectSerialize>(solver)->Serialize(nullptr, writer.Get()) == S_OK) {
        EXPECT_EQ(platform::json::ToText(writer.Get(), -1, &text), S_OK);
    }
    return text;
}

template <typename Traits>
class PersistenceSweeps : public Traits::Fixture {
protected:
    using Settings = typename Traits::Settings;

    void SetUp() override {
        Traits::Fixture::SetUp();
        source_ = Traits::New();
        ASSERT_TRUE(source_);
        Traits::Customise(source_.Get());
    }

    ComPtr<IUnknown> source_;
};

TYPED_TEST_SUITE_P(PersistenceSweeps);

// Every failed write of the JSON object is returned: an object that lost a key never passes for a whole one.
TYPED_TEST_P(PersistenceSweeps, JsonWritesReportTheirFailures) {
    IUnknown* solver = this->source_.Get();
    const std::string expected = JsonText(solver);
    ComPtr<IJSONObjectWriter> writer;
    HRESULT hr = S_OK;
    const uint64_t failures = SweepAllocations(
        [&] { ASSERT_EQ(platform::json::CreateWriter(writer.ReleaseAndGetAddressOf()), S_OK); },
        [&] {
            hr = platform::testing::QueryAs<IJSONObjectSerialize>(solver)->Serialize(nullptr, writer.Get());
        },
        [&](bool triggered) {
            if (!triggered || SUCCEEDED(hr)) {
                EXPECT_EQ(hr, S_OK);
                std::string text;
                EXPECT_EQ(platform::json::ToText(writer.Get(), -1, &text), S_OK);
                EXPECT_EQ(text, expected);
            }
        });
    EXPECT_GT(failures, 0u);
}

// A save that could not allocate says so; one that succeeds writes what a save without failures writes.
TYPED_TEST_P(PersistenceSweeps, StreamSaveUnderAllocationFailureReportsTheFailure) {
    IUnknown* solver = this->source_.Get();
    const std::vector<uint8_t> expected = SavedForm(solver);
    ComPtr<IStream> raw;
    ComPtr<IObjectStream> stream;
    HRESULT hr = S_OK;
    const uint64_t failures = SweepAllocations(
        [&] {
            ASSERT_EQ(platform::stream::CreateStream(raw.ReleaseAndGetAddressOf()), S_OK);
            ASSERT_EQ(platform::stream::CreateObjectStream(raw.Get(), kCurrentDocumentVersion,
                                                           stream.ReleaseAndGetAddressOf()),
                      S_OK);
        },
        [&] { hr = platform::testing::QueryAs<IPersistStream>(solver)->Save(stream.Get(), FALSE); },
        [&](bool triggered) {
            if (!triggered) {
                EXPECT_EQ(hr, S_OK);
            }
            (void)platform::testing::TakeThreadError();
        });
    EXPECT_GT(failures, 0u);
    EXPECT_EQ(SavedForm(solver), expected);
}

// A load that could not allocate fails with a failure code and leaves a usable solver; one that succeeds
// reads every setting.
TYPED_TEST_P(PersistenceSweeps, StreamLoadUnderAllocationFailureFailsCleanly) {
    using Traits = TypeParam;
    const std::vector<uint8_t> saved = SavedForm(this->source_.Get());
    const typename Traits::Settings expected = Traits::Read(this->source_.Get());
    ComPtr<IUnknown> target;
    ComPtr<IStream> stream;
    HRESULT hr = S_OK;
    const uint64_t failures = SweepAllocations(
        [&] {
            target = Traits::New();
            ASSERT_EQ(platform::stream::CreateReadOnlyStream(saved, stream.ReleaseAndGetAddressOf()), S_OK);
        },
        [&] { hr = platform::testing::QueryAs<IPersistStream>(target.Get())->Load(stream.Get()); },
        [&](bool triggered) {
            if (!triggered || SUCCEEDED(hr)) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(Traits::Read(target.Get()), expected);
            } else {
                EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == E_FAIL || hr == E_UNEXPECTED) << std::hex << hr;
                EXPECT_EQ(Traits::Touch(target.Get()), S_OK);
            }
            (void)platform::testing::TakeThreadError();
        });
    EXPECT_GT(failures, 0u);
}

// A JSON read that could not allocate is reported, or absorbed as the traits allow; one without a failure
// reads every setting.
TYPED_TEST_P(PersistenceSweeps, JsonReadUnderAllocationFailureReportsTheFailure) {
    using Traits = TypeParam;
    const std::string text = JsonText(this->source_.Get());
    const typename Traits::Settings expected = Traits::Read(this->source_.Get());
    ComPtr<IUnknown> target;
    ComPtr<IJSONObjectReader> reader;
    HRESULT hr = S_OK;
    const uint64_t failures = SweepAllocations(
        [&] {
            target = Traits::New();
            ASSERT_EQ(platform::json::Parse(text, reader.ReleaseAndGetAddressOf()), S_OK);
        },
        [&] {
            hr = platform::testing::QueryAs<IJSONObjectSerialize>(target.Get())
                     ->Deserialize(nullptr, reader.Get());
        },
        [&](bool triggered) {
            if (!triggered) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(Traits::Read(target.Get()), expected);
            } else if (SUCCEEDED(hr)) {
                Traits::ExpectAbsorbedRead(Traits::Read(target.Get()), expected);
            }
            (void)platform::testing::TakeThreadError();
        });
    EXPECT_GT(failures, 0u);
}

REGISTER_TYPED_TEST_SUITE_P(PersistenceSweeps,
                            JsonWritesReportTheirFailures,
                            StreamSaveUnderAllocationFailureReportsTheFailure,
                            StreamLoadUnderAllocationFailureFailsCleanly,
                            JsonReadUnderAllocationFailureReportsTheFailure);

}  // namespace testsupport
