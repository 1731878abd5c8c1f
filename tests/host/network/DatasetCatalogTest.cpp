/*
 * Checks how a dataset's name object finds its dataset again, including after the name has been
 * saved to a stream and loaded into a new object. The fixture builds one hand network per test,
 * and the tests publish it under chosen names and workspaces, take name objects from the results
 * and compare COM identities after Open. Lifetime matters throughout: a name opens its dataset
 * while something else holds it, so the tests release every reference before they expect Open to
 * fail or to find another dataset.
 */
#include "host/network/DatasetCatalog.h"

#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/network/NetworkDataset.h"
#include "host/network/NetworkHandle.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::IdentityOf;
using platform::testing::TakeThreadError;
using platform::testing::ThreadError;

class DatasetCatalogTest : public testing::HostTest {
protected:
    void SetUp() override {
        NetworkResult built = testing::BuildHandNetwork();
        // A fatal failure here makes GoogleTest skip the test body, so no test publishes a null
        // model.
        ASSERT_TRUE(built.ok()) << built.error.message;
        model_ = built.network;
    }

    // With a null workspace the dataset gets a workspace path equal to its own name, as the
    // reopening test checks. Failures are EXPECTs because ASSERT needs a function returning void.
    ComPtr<INetworkDataset> Publish(IWorkspace* workspace, std::u16string_view name) {
        ComPtr<INetworkDataset> dataset;
        EXPECT_EQ(CreateNetworkDataset(model_, workspace, name, dataset.GetAddressOf()), S_OK);
        return dataset;
    }

    static ComPtr<IDatasetName> NameOf(INetworkDataset* dataset) {
        ComPtr<IDatasetName> name;
        EXPECT_EQ(dataset->get_FullName(name.GetAddressOf()), S_OK);
        return name;
    }

    // The name saved to a stream and loaded into a new name object made by its class.
    static ComPtr<IDatasetName> RoundTrip(IDatasetName* name) {
        ComPtr<IStream> stream;
        EXPECT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
        ComPtr<IPersistStream> saving;
        EXPECT_EQ(name->QueryInterface(IID_PPV_ARGS(saving.GetAddressOf())), S_OK);
        EXPECT_EQ(saving->Save(stream.Get(), TRUE), S_OK);
        // Saving leaves the position after the written bytes, and Load reads from the current
        // position, so the stream must be rewound first.
        EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
        // A fresh object is used so that whatever it knows afterwards came from the stream.
        ComPtr<IPersistStream> loading = testing::Create<IPersistStream>(CLSID_DatasetName);
        EXPECT_EQ(loading->Load(stream.Get()), S_OK);
        CLSID clsid = GUID_NULL;
        EXPECT_EQ(loading->GetClassID(&clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_DatasetName);
        ComPtr<IDatasetName> loaded;
        EXPECT_EQ(loading->QueryInterface(IID_PPV_ARGS(loaded.GetAddressOf())), S_OK);
        return loaded;
    }

    // Shared by every dataset a test publishes, so those datasets differ by identity, name and
    // workspace but not by network.
    std::shared_ptr<const NetworkModel> model_;
};

TEST_F(DatasetCatalogTest, DatasetIdsArePositiveAndUnique) {
    std::set<LONG> ids;
    // The first and third share name and path, so an ID derived from these would repeat and leave
    // two IDs in the set instead of three. The array keeps all three alive together.
    ComPtr<INetworkDataset> datasets[3] = {Publish(nullptr, u"A"), Publish(nullptr, u"B"),
                                           Publish(nullptr, u"A")};
    for (const ComPtr<INetworkDataset>& dataset : datasets) {
        LONG id = 0;
        ASSERT_EQ(dataset->get_DatasetID(&id), S_OK);
        EXPECT_GT(id, 0);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 3u);
}

TEST_F(DatasetCatalogTest, SavedNameReopensTheDatasetWhileItLives) {
    ComPtr<INetworkDataset> dataset = Publish(nullptr, u"Hand");
    ComPtr<IDatasetName> name = RoundTrip(NameOf(dataset.Get()).Get());
    ASSERT_TRUE(name);
    HxCore::BString text;
    HxCore::BString path;
    ASSERT_EQ(name->get_Name(&text), S_OK);
    ASSERT_EQ(name->get_WorkspacePath(&path), S_OK);
    EXPECT_EQ(text.View(), u"Hand");
    EXPECT_EQ(path.View(), u"Hand");

    ComPtr<INetworkDataset> reopened;
    ASSERT_EQ(name->Open(reopened.GetAddressOf()), S_OK);
    EXPECT_EQ(IdentityOf(reopened.Get()), IdentityOf(dataset.Get()));

    // Both pointers refer to the same object, so both must be released before the dataset can go
    // away.
    reopened.Reset();
    dataset.Reset();
    EXPECT_EQ(name->Open(reopened.GetAddressOf()), E_FAIL);
    EXPECT_FALSE(reopened);
    // Read straight after the failing call, since later calls on this thread could replace its
    // error information.
    const ThreadError error = TakeThreadError();
    EXPECT_EQ(error.source, u"MeridaneHost");
    EXPECT_EQ(error.description, u"The network dataset is no longer open.");
    // The name itself stays usable.
    ASSERT_EQ(name->get_Name(&text), S_OK);
    EXPECT_EQ(text.View(), u"Hand");
}

TEST_F(DatasetCatalogTest, WorkspacePathAndNameTellDatasetsApart) {
    ComPtr<INetworkDataset> first = Publish(nullptr, u"Shared");
    ComPtr<IWorkspace> otherWorkspace;
    {
        // The holder only supplies a workspace whose path differs from the one that "Shared" gets
        // by default. The workspace pointer outlives this block, the holder's own reference does
        // not.
        ComPtr<INetworkDataset> holder = Publish(nullptr, u"Elsewhere");
        ComPtr<IDatasetView> view;
        ASSERT_EQ(holder->QueryInterface(IID_PPV_ARGS(view.GetAddressOf())), S_OK);
        ASSERT_EQ(view->get_Workspace(otherWorkspace.GetAddressOf()), S_OK);
    }
    ComPtr<INetworkDataset> second = Publish(otherWorkspace.Get(), u"Shared");
    ComPtr<INetworkDataset> opened;
    ASSERT_EQ(NameOf(first.Get())->Open(opened.GetAddressOf()), S_OK);
    EXPECT_EQ(IdentityOf(opened.Get()), IdentityOf(first.Get()));
    ASSERT_EQ(NameOf(second.Get())->Open(opened.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(IdentityOf(opened.Get()), IdentityOf(second.Get()));

    // A later dataset of the same path and name is found first; when it goes, the earlier one is again.
    ComPtr<INetworkDataset> later = Publish(nullptr, u"Shared");
    // The name comes from the first dataset yet opens the later one, because the lookup goes by
    // path and name and not by the object that gave the name.
    ComPtr<IDatasetName> name = NameOf(first.Get());
    ASSERT_EQ(name->Open(opened.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(IdentityOf(opened.Get()), IdentityOf(later.Get()));
    // This pointer also holds the later dataset, so resetting the other one alone would keep it
    // alive and Open would still find it.
    opened.Reset();
    later.Reset();
    ASSERT_EQ(name->Open(opened.GetAddressOf()), S_OK);
    EXPECT_EQ(IdentityOf(opened.Get()), IdentityOf(first.Get()));
}

TEST_F(DatasetCatalogTest, LoadRefusesForeignStreamsAndKeepsTheName) {
    ComPtr<INetworkDataset> dataset = Publish(nullptr, u"Hand");
    ComPtr<IDatasetName> name = NameOf(dataset.Get());
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(name->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf())), S_OK);

    struct Case {
        const char* name;
        int16_t version;
        int32_t textUnits;
        HRESULT hr;
    };

    // Each stream ends right after the count. A count of 1000 therefore promises text that isn't
    // there, and the last two cases use version 0 so that the count is what gets refused.
    const Case cases[] = {
        {"unknown version", 1, 0, E_FAIL},
        {"text longer than the stream", 0, 1000, E_FAIL},
        {"negative text count", 0, -5, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IStream> stream;
        ASSERT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
        ASSERT_EQ(HxStreamWrite(stream.Get(), c.version), S_OK);
        ASSERT_EQ(HxStreamWrite(stream.Get(), c.textUnits), S_OK);
        ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
        // The same name object takes every bad stream in turn, so a load that cleared or half
        // replaced its text would show in the check below.
        EXPECT_EQ(persist->Load(stream.Get()), c.hr);
        HxCore::BString text;
        ASSERT_EQ(name->get_Name(&text), S_OK);
        EXPECT_EQ(text.View(), u"Hand");
    }
    // Opening also needs the workspace path, which the text checks in the loop don't cover.
    ComPtr<INetworkDataset> reopened;
    ASSERT_EQ(name->Open(reopened.GetAddressOf()), S_OK);
    EXPECT_EQ(IdentityOf(reopened.Get()), IdentityOf(dataset.Get()));
}

}  // namespace
}  // namespace host
