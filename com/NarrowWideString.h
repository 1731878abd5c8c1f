#pragma once

#include "platform/com/types.h"

namespace meridane {

// A text given in narrow (UTF-8) or wide (UTF-16) form whose other form is made on first use and kept until
// the holder ends. The given text is not owned and must outlive the holder; the derived one is owned.
class NarrowWideString {
public:
    explicit NarrowWideString(const char* narrow) noexcept : narrow_(narrow), wideGiven_(false) {}

    explicit NarrowWideString(const OLECHAR* wide) noexcept : wide_(wide), wideGiven_(true) {}

    ~NarrowWideString();
    NarrowWideString(const NarrowWideString&) = delete;
    NarrowWideString& operator=(const NarrowWideString&) = delete;

    // The wide form, or null when the given text is null. The same pointer on every call. A byte sequence
    // that is not UTF-8 ends the conversion: the result holds what converted before it. Throws
    // std::bad_alloc when the derived form cannot be allocated.
    const OLECHAR* wide();

    // The narrow form, or null when the given text is null. A character that cannot be converted ends the
    // conversion: the result holds what converted before it, in a buffer sized as for the user's language.
    // Throws std::bad_alloc when the derived form cannot be allocated.
    const char* narrow();

private:
    const char* narrow_ = nullptr;
    const OLECHAR* wide_ = nullptr;
    // Which form was given; the other one is derived and owned.
    bool wideGiven_;
};

}  // namespace meridane
