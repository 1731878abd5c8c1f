// libFuzzer target: the OD cost matrix result read from outside bytes. Whatever Load accepts must answer
// every query within its counts, transpose, and save and load back to a matrix that saves the same bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/core/ClassRegistrar.h"
#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/com/testing.h"

#include "com/ClassFactory.h"
#include "com/clsids.h"
#include "odmatrix/TQODCostMatrixResult.h"

namespace {

using meridane::TQODCostMatrixResult;

// Loads a matrix from the input, queries it, and traps when something it accepted cannot be
// queried, saved, reloaded or transposed. The bytes go from the input to the first object, its
// save, a second object, that one's save and a third object. Loaded creates its objects by class
// id, so the static Registrations must be built before the first call. A refusal of the raw input
// ends the run quietly; a refusal of bytes the matrix wrote itself traps.
HRESULT Create(IUnknown* outer, REFIID iid, void** object) {
    static IClassFactory* const factory = meridane::ClassFactory<TQODCostMatrixResult>::Create();
    return factory->CreateInstance(outer, iid, object);
}

// The member is initialised before the constructor body runs, so the result class is registered
// ahead of the host classes.
struct Registrations {
    Registrations()
        : result(meridane::CLSID_TQODCostMatrixResult,
                 Create,
                 {meridane::CLSID_TQODCostMatrixResult,
                  u"zantMeridane.TQODCostMatrixResult.1",
                  {},
                  u"TQODCostMatrixResult",
                  {}}) {
        host::RegisterClasses();
    }

    platform::com::testing::ScopedClassRegistration result;
};

std::vector<uint8_t> Saved(IPersistStream* persist) {
    ComPtr<IStream> stream;
    // FALSE asks Save to leave the dirty flag as it is.
    if (FAILED(platform::stream::CreateStream(stream.GetAddressOf())) ||
        FAILED(persist->Save(stream.Get(), FALSE))) {
        __builtin_trap();
    }
    // Saving leaves the position behind the last byte written, so the stream goes back to its
    // start before the remaining size is taken and the bytes are read.
    LARGE_INTEGER start{};
    uint64_t size = 0;
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    platform::stream::Remaining(stream.Get(), &size);
    std::vector<uint8_t> bytes(size);
    ULONG read = 0;
    if (size > 0) {
        stream->Read(bytes.data(), static_cast<ULONG>(size), &read);
    }
    return bytes;
}

// Returns null when a step fails; the caller decides whether that is an ordinary refusal or a
// trap.
ComPtr<IPersistStream> Loaded(std::span<const uint8_t> bytes) {
    ComPtr<IPersistStream> persist;
    ComPtr<IStream> stream;
    if (FAILED(HxCreateInstance(meridane::CLSID_TQODCostMatrixResult, nullptr, CLSCTX_ALL,
                                IID_PPV_ARGS(persist.GetAddressOf()))) ||
        FAILED(platform::stream::CreateReadOnlyStream(bytes, stream.GetAddressOf())) ||
        FAILED(persist->Load(stream.Get()))) {
        // When only Load failed, the pointer already holds an object, which must not pass for a
        // loaded one.
        persist.Reset();
    }
    return persist;
}

// Every cost and rank of the matrix, so that a key the look-ups cannot resolve shows up.
void Query(IPersistStream* persist) {
    ComPtr<ITQODCostMatrix> matrix;
    persist->QueryInterface(IID_PPV_ARGS(matrix.GetAddressOf()));
    LONG origins = 0;
    LONG destinations = 0;
    matrix->get_OriginCount(&origins);
    matrix->get_DestinationCount(&destinations);
    ComPtr<IStringArray> names;
    LONG attributes = 0;
    // Without names the attribute count stays 0, and both the rank and the cost checks are
    // skipped.
    if (SUCCEEDED(matrix->get_AttributeNames(names.GetAddressOf()))) {
        names->get_Count(&attributes);
    }
    for (LONG o = 0; o < origins; ++o) {
        LONG reachable = 0;
        if (attributes > 0 && FAILED(matrix->GetReachableCount(o, &reachable))) {
            __builtin_trap();
        }
        // Ranks count from 1 and include the last, unlike the indexes: with 3 reachable
        // destinations the ranks asked are 1, 2 and 3. The destination starts at -1, so a success
        // that leaves it unset traps as well.
        for (LONG rank = 1; rank <= reachable; ++rank) {
            LONG destination = -1;
            if (FAILED(matrix->GetRankedDestination(o, rank, &destination)) || destination < 0 ||
                destination >= destinations) {
                __builtin_trap();
            }
        }
        for (LONG d = 0; d < destinations; ++d) {
            for (LONG a = 0; a < attributes; ++a) {
                double cost = 0.0;
                // The cost must be answered for each pair, also for destinations the rank loop did
                // not return.
                if (FAILED(matrix->GetCost(o, d, a, &cost))) {
                    __builtin_trap();
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Registrations registrations;
    ComPtr<IPersistStream> first = Loaded(std::span<const uint8_t>(data, size));
    if (!first) {
        return 0;
    }
    Query(first.Get());
    const std::vector<uint8_t> saved = Saved(first.Get());
    ComPtr<IPersistStream> second = Loaded(saved);
    if (!second) {
        __builtin_trap();
    }
    // A hash row may come back dense, so the bytes settle after one round.
    const std::vector<uint8_t> settled = Saved(second.Get());
    ComPtr<IPersistStream> third = Loaded(settled);
    if (!third || Saved(third.Get()) != settled) {
        __builtin_trap();
    }
    ComPtr<ITQODCostMatrixResult2Impl> edit;
    first->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf()));
    // Two transposes restore the shape, for example 2 by 3 to 3 by 2 and back. They come after the
    // saves, so the compared bytes are not affected.
    if (FAILED(edit->Transpose()) || FAILED(edit->Transpose())) {
        __builtin_trap();
    }
    Query(first.Get());
    return 0;
}
