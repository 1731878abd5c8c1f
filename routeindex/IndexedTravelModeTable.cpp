#include "routeindex/IndexedTravelModeTable.h"

#include <stdexcept>

#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "routeindex/Memory_mapped_array.h"
#include "routeindex/route_index_files.h"

namespace meridane {

namespace {

constexpr size_t kHeaderLength = 24;
// The class context of objects the library creates.
constexpr DWORD kClassContext = 23;
constexpr uint64_t kVersionMask = 0xFFFFFFFFFFFF0000ull;
constexpr uint64_t kVersionFamily = 0x30000;
// The text length is a signed 32-bit count.
constexpr uint64_t kMaxTextLength = uint64_t{1} << 31;

uint64_t ReadWord(std::u16string_view path, uint64_t offset) {
    Memory_mapped_array<uint64_t> word;
    word.map(path, offset, 1);
    return word.at(0);
}

// Appends count words at offset to list.
void ReadWords(std::u16string_view path, uint64_t offset, uint64_t count, std::vector<uint64_t>& list) {
    Memory_mapped_array<uint64_t> words;
    words.map(path, offset, count);
    for (uint64_t i = 0; i < count; ++i) {
        list.push_back(words.at(i));
    }
}

// The travel-mode object of a record's text; empty when it cannot be created.
ComPtr<ITravelMode> MakeTravelMode(std::u16string_view path, uint64_t offset, uint64_t length) {
    std::string text;
    if (length != 0) {
        Memory_mapped_array<char> bytes;
        bytes.map(path, offset, length);
        text.resize(length);
        for (uint64_t i = 0; i < length; ++i) {
            text[i] = bytes.at(i);
        }
    }
    ComPtr<ITravelMode> mode;
    if (FAILED(platform::com::CreateRunning(CLSID_TravelMode, &mode, kClassContext))) {
        return {};
    }
    HxCore::BString json;
    if (FAILED(json.Assign(platform::text::FromUtf8(text)))) {
        throw std::bad_alloc();
    }
    // The load's result is not examined: a text the host cannot read leaves the mode at its defaults.
    (void)mode->LoadFromJSON(json);
    return mode;
}

}  // namespace

bool ReadIndexedTravelModes(IndexedTravelModeTable& table, std::u16string_view path) {
    uint64_t count = 0;
    {
        const detail::RouteIndexHeader header(path, kHeaderLength);
        table.build_time = header.u64(16);
        if ((header.u64(0) & kVersionMask) != kVersionFamily) {
            throw std::runtime_error(IndexedTravelModeTable::kUnsupportedVersion);
        }
        count = header.u64(8);
    }
    // Every record takes at least 16 bytes, so a count the file cannot hold sizes nothing.
    const uint64_t length = detail::RouteIndexFileLength(path);
    if (count > (length - kHeaderLength) / 16) {
        throw std::runtime_error(Memory_mapped_file::kCannotMapView);
    }
    table.modes.clear();
    table.modes.resize(count);
    detail::RouteIndexOffset offset(kHeaderLength);
    for (IndexedTravelMode& record : table.modes) {
        const uint64_t textLength = ReadWord(path, offset.take(1, 8));
        if (textLength >= kMaxTextLength) {
            throw std::runtime_error(Memory_mapped_file::kCannotMapView);
        }
        const uint64_t textOffset = offset.take(textLength, 1);
        record.travel_mode = MakeTravelMode(path, textOffset, textLength);
        const uint64_t weightCount = ReadWord(path, offset.take(1, 8));
        if (weightCount > (length - std::min(length, offset.value())) / 16) {
            throw std::runtime_error(Memory_mapped_file::kCannotMapView);
        }
        ReadWords(path, offset.take(weightCount, 8), weightCount, record.first_weights);
        ReadWords(path, offset.take(weightCount, 8), weightCount, record.second_weights);
    }
    return true;
}

}  // namespace meridane
