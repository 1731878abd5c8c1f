#include "platform/com/boundary.h"

#include <exception>
#include <new>

namespace platform::com {

// The rethrown exception stays alive while the caller's catch handler runs, so what() and a thrown text
// remain valid for the raiser.
Escaped DescribeCurrentException(HRESULT failure) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return {E_OUTOFMEMORY, true, nullptr};
    } catch (const std::exception& e) {
        return {failure, false, e.what()};
    } catch (const char* text) {
        return {failure, false, text};
    } catch (...) {
        return {failure, false, nullptr};
    }
}

}  // namespace platform::com
