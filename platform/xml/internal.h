#pragma once

// Helpers shared by the DOM and the serialisers; private to platform/xml (it brings in pugixml).

#include <string>
#include <string_view>
#include <utility>

#include <pugixml.hpp>

#include "platform/com/boundary.h"
#include "platform/com/hresult.h"

namespace platform::xml::detail {

// Runs body, turning an exhausted heap into E_OUTOFMEMORY and any other exception into E_FAIL; the XML
// objects raise no error information.
template <typename Body>
HRESULT Guarded(Body&& body) noexcept {
    return platform::com::CallAtBoundary(std::forward<Body>(body));
}

// pugixml keeps texts NUL-terminated, so a text holding U+0000 cannot be stored whole.
inline bool HasNul(std::u16string_view text) noexcept {
    return text.find(u'\0') != std::u16string_view::npos;
}

// Collects printed text; a failed append stops collecting and is reported afterwards.
class StringWriter final : public pugi::xml_writer {
public:
    explicit StringWriter(std::string* out) noexcept : out_(out) {}

    void write(const void* data, size_t size) override {
        if (failed_) {
            return;
        }
        try {
            out_->append(static_cast<const char*>(data), size);
        } catch (...) {
            failed_ = true;
        }
    }

    bool Failed() const noexcept { return failed_; }

private:
    std::string* out_;
    bool failed_ = false;
};

}  // namespace platform::xml::detail
