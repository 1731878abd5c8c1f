/*
 * Keeps a registry in process memory and serves it through the Win32 Reg functions. They do their
 * work inside Locked, which takes the tree's mutex; most then turn the key handle into a node with
 * Resolve, and the changing ones check WritesDenied before touching the tree. The functions and
 * guards in platform::registry use the same tree and mutex but address keys by root and path,
 * without handles, access rights or the write denial. Removing a key detaches its node and marks
 * it deleted, so handles still open on it report that instead of dangling.
 */
#include "platform/os/registry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/os/registry_internal.h"
#include "platform/text/case.h"
#include "platform/text/utf.h"

namespace {

using platform::registry::Value;

// Handle values 0x80000000 to 0x80000002 stand for the roots with index 0 to 2.
constexpr uintptr_t kFirstRoot = 0x80000000u;
constexpr size_t kRootCount = 3;

// The name keeps the spelling it was first stored with, although lookups ignore case.
struct NamedValue {
    std::u16string name;
    Value value;
};

// A key. Children and values are kept sorted by CompareNoCase of their names. A key removed from the tree is
// marked deleted, since handles may still hold it.
struct Node {
    std::u16string name;
    // Index of the root this key lies under, copied from parent to child so that WritesDenied
    // needs no walk upwards.
    size_t root = 0;
    bool deleted = false;
    // Enumeration indexes are positions in these two vectors, so the sort order is also the order
    // callers see.
    std::vector<std::shared_ptr<Node>> children;
    std::vector<NamedValue> values;
};

using NodePtr = std::shared_ptr<Node>;

// The shared pointer keeps a removed node alive until its last handle is closed. The access rights
// are those asked for at opening and are checked by Resolve on each use.
struct Handle {
    NodePtr node;
    REGSAM access;
};

struct Tree {
    // Guards the whole tree: nodes, handles, the next handle value and the denial counts. It is
    // not recursive.
    std::mutex mutex;
    NodePtr roots[kRootCount];
    // Open handles by their HKEY value. Values start above 32 bits, so they never meet the predefined roots,
    // and are never reused, so a stale handle is refused rather than reaching another key.
    std::map<uintptr_t, Handle> handles;
    uintptr_t nextHandle = uintptr_t{1} << 32;
    // Counts rather than flags, so that several ScopedDenyWrites on one root can overlap.
    int denyWrites[kRootCount] = {};

    Tree() {
        for (size_t i = 0; i < kRootCount; ++i) {
            roots[i] = std::make_shared<Node>();
            roots[i]->root = i;
        }
    }
};

// Never destroyed: handles may be closed and values read while static objects are being destroyed.
Tree& State() {
    // Initialisation of a local static is thread-safe, and if the allocation throws, the next call
    // tries again.
    static Tree* const tree = new Tree;
    return *tree;
}

// The index of a predefined root, or kRootCount.
size_t RootIndex(HKEY key) noexcept {
    const auto value = reinterpret_cast<uintptr_t>(key);
    // A null key is value 0, lies below the range and so is no root.
    return value >= kFirstRoot && value < kFirstRoot + kRootCount ? value - kFirstRoot : kRootCount;
}

bool NameLess(std::u16string_view a, std::u16string_view b) noexcept {
    // Two names are the same when neither is less than the other; the lookups below test equality
    // that way after a binary search.
    return platform::text::CompareNoCase(a, b) < 0;
}

// Splits a key path into its components; false for an empty component or one longer than a key name may be.
// A null or empty path has no components.
bool SplitPath(std::u16string_view path, std::vector<std::u16string_view>& parts) {
    // The parts are views into path, so the text behind path must outlive them.
    parts.clear();
    if (path.empty()) {
        return true;
    }
    size_t start = 0;
    // "Software\App" gives two parts. A leading, trailing or doubled backslash yields an empty
    // part and fails; parts may then hold the components before it.
    while (true) {
        const size_t end = path.find(u'\\', start);
        const std::u16string_view part =
            path.substr(start, end == std::u16string_view::npos ? end : end - start);
        if (part.empty() || part.size() > kMaxRegistryKeyNameLength) {
            return false;
        }
        parts.push_back(part);
        if (end == std::u16string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

std::u16string_view PathOf(LPCWSTR path) noexcept {
    // Also used for value names, where null and an empty string both select the value whose name
    // is empty.
    return path ? std::u16string_view(path) : std::u16string_view();
}

std::vector<NodePtr>::iterator FindChildPosition(Node& node, std::u16string_view name) noexcept {
    // Gives the first child not less than name, which is either the match or the place to insert
    // it. The order must hold at all times or the binary search misses existing keys.
    return std::lower_bound(
        node.children.begin(), node.children.end(), name,
        [](const NodePtr& child, std::u16string_view n) { return NameLess(child->name, n); });
}

NodePtr FindChild(Node& node, std::u16string_view name) noexcept {
    const auto found = FindChildPosition(node, name);
    // With children "Apps" and "Data", a search for "Box" lands on "Data"; "Box" is less than
    // "Data", so there is no match.
    return found != node.children.end() && !NameLess(name, (*found)->name) ? *found : nullptr;
}

NodePtr AddChild(Node& node, std::u16string_view name) {
    // The caller must have found no child of this name, since duplicates are not checked here. The
    // child is complete before it is inserted, so an allocation failure leaves the parent
    // unchanged.
    auto child = std::make_shared<Node>();
    child->name = std::u16string(name);
    child->root = node.root;
    node.children.insert(FindChildPosition(node, name), child);
    return child;
}

NodePtr Walk(NodePtr node, const std::vector<std::u16string_view>& parts) noexcept {
    // With no parts the starting node itself is returned, which is how an empty path means the key
    // behind the handle.
    for (const std::u16string_view part : parts) {
        node = FindChild(*node, part);
        if (!node) {
            return nullptr;
        }
    }
    return node;
}

// Marks a key and everything below it deleted and empties it.
void MarkDeleted(Node& node) noexcept {
    // Descendants are marked before the references to them are dropped. A node without an open
    // handle is freed by the clear below; one with a handle lives on, empty and marked. The caller
    // detaches the top node from its parent.
    for (const NodePtr& child : node.children) {
        MarkDeleted(*child);
    }
    node.children.clear();
    node.values.clear();
    node.deleted = true;
}

std::vector<NamedValue>::iterator FindValuePosition(Node& node, std::u16string_view name) noexcept {
    return std::lower_bound(
        node.values.begin(), node.values.end(), name,
        [](const NamedValue& value, std::u16string_view n) { return NameLess(value.name, n); });
}

NamedValue* FindValue(Node& node, std::u16string_view name) noexcept {
    const auto found = FindValuePosition(node, name);
    // The pointer stays valid only while the lock is held and node.values is not changed.
    return found != node.values.end() && !NameLess(name, found->name) ? &*found : nullptr;
}

// Stores a value; a replaced value keeps the spelling of its first name.
void StoreValue(Node& node, std::u16string_view name, Value value) {
    const auto found = FindValuePosition(node, name);
    if (found != node.values.end() && !NameLess(name, found->name)) {
        found->value = std::move(value);
        return;
    }
    // found is the sorted position, so inserting there keeps the order the binary search needs.
    node.values.insert(found, NamedValue{std::u16string(name), std::move(value)});
}

// The key behind a handle, checked for the rights an operation needs.
LONG Resolve(Tree& tree, HKEY key, REGSAM needed, NodePtr& node) noexcept {
    const size_t root = RootIndex(key);
    // Roots pass with any needed rights: they have no entry in the handle table and no recorded
    // access.
    if (root < kRootCount) {
        node = tree.roots[root];
        return ERROR_SUCCESS;
    }
    const auto found = tree.handles.find(reinterpret_cast<uintptr_t>(key));
    if (found == tree.handles.end()) {
        return ERROR_INVALID_HANDLE;
    }
    // Checked before the rights, so a handle to a removed key reports the deletion whatever access
    // it was opened with.
    if (found->second.node->deleted) {
        return ERROR_KEY_DELETED;
    }
    // All needed bits must be present; a needed value of 0 always passes.
    if ((found->second.access & needed) != needed) {
        return ERROR_ACCESS_DENIED;
    }
    node = found->second.node;
    return ERROR_SUCCESS;
}

bool WritesDenied(const Tree& tree, const Node& node) noexcept {
    return tree.denyWrites[node.root] > 0;
}

HKEY NewHandle(Tree& tree, NodePtr node, REGSAM access) {
    const uintptr_t value = tree.nextHandle;
    // The counter moves on only after the insertion succeeded. If emplace throws, no handle was
    // given out and the same number can be used next time.
    tree.handles.emplace(value, Handle{std::move(node), access});
    ++tree.nextHandle;
    return reinterpret_cast<HKEY>(value);
}

// The stored form of value data, or false for a type or size this registry does not hold.
bool DecodeValue(DWORD type, const BYTE* data, DWORD cbData, Value& value) {
    if (cbData != 0 && !data) {
        return false;
    }
    if (type == REG_DWORD) {
        if (cbData != sizeof(DWORD)) {
            return false;
        }
        DWORD number = 0;
        // memcpy because the caller's bytes need not be aligned for a DWORD.
        std::memcpy(&number, data, sizeof number);
        value = number;
        return true;
    }
    if (type == REG_SZ) {
        // The text ends at its first zero unit or with the data, whether or not cbData counted a terminator.
        std::u16string text(cbData / sizeof(char16_t), u'\0');
        // An odd last byte is dropped by the division: 5 bytes give 2 units. Empty data gives an
        // empty text, and data may then be null.
        if (!text.empty()) {
            std::memcpy(text.data(), data, text.size() * sizeof(char16_t));
        }
        // Text holding "ab", a zero unit and "cd" is stored as "ab".
        text.resize(std::u16string_view(text.c_str()).size());
        value = std::move(text);
        return true;
    }
    return false;
}

DWORD TypeOf(const Value& value) noexcept {
    return std::holds_alternative<DWORD>(value) ? REG_DWORD : REG_SZ;
}

DWORD ByteSizeOf(const Value& value) noexcept {
    if (const auto* number = std::get_if<DWORD>(&value)) {
        return sizeof *number;
    }
    // The size counts the terminator: "ab" takes (2 + 1) * 2 = 6 bytes.
    return static_cast<DWORD>((std::get<std::u16string>(value).size() + 1) * sizeof(char16_t));
}

// Copies value data out as RegQueryValueExW does.
LONG CopyValueOut(const Value& value, LPDWORD type, LPBYTE data, LPDWORD cbData) noexcept {
    if (type) {
        *type = TypeOf(value);
    }
    const DWORD size = ByteSizeOf(value);
    // Without a buffer this is a size query: it succeeds and reports the bytes needed. With a
    // buffer, cbData must not be null, which the callers check beforehand.
    if (!data) {
        if (cbData) {
            *cbData = size;
        }
        return ERROR_SUCCESS;
    }
    // Nothing is copied into a buffer that is too small, but the type and the needed size have
    // been reported, so the caller can retry.
    if (*cbData < size) {
        *cbData = size;
        return ERROR_MORE_DATA;
    }
    if (const auto* number = std::get_if<DWORD>(&value)) {
        std::memcpy(data, number, sizeof *number);
    } else {
        const std::u16string& text = std::get<std::u16string>(value);
        // size includes the terminator, which c_str() provides behind the text.
        std::memcpy(data, text.c_str(), size);
    }
    *cbData = size;
    return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *cch units as the enumerations do.
LONG CopyNameOut(const std::u16string& name, LPWSTR buffer, LPDWORD cch) noexcept {
    // The terminator needs room as well: a name of 5 units needs *cch of at least 6. On failure
    // *cch is left as it was; on success it becomes 5, without the terminator.
    if (*cch <= name.size()) {
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Runs a registry operation under the tree's lock; allocation failure inside becomes ERROR_OUTOFMEMORY.
template <typename Operation>
LONG Locked(Operation operation) noexcept {
    try {
        // Inside the try block, so a failure to allocate the tree on first use is also reported as
        // ERROR_OUTOFMEMORY.
        Tree& tree = State();
        std::lock_guard lock(tree.mutex);
        // Runs with the mutex held, so an operation must not call another function that takes it,
        // such as the Reg functions, or it would deadlock.
        return operation(tree);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

// Walks or creates a path below node; the count of components created goes to *created.
void CreatePath(NodePtr& node, const std::vector<std::u16string_view>& parts, size_t* created) {
    size_t made = 0;
    // node moves down with each step and ends at the last component. If "A" exists and the path is
    // "A\B\C", B and C are created and the count is 2.
    for (const std::u16string_view part : parts) {
        NodePtr child = FindChild(*node, part);
        if (!child) {
            child = AddChild(*node, part);
            ++made;
        }
        node = std::move(child);
    }
    if (created) {
        *created = made;
    }
}

}  // namespace

LONG RegCreateKeyExW(HKEY hKey,
                     LPCWSTR subKey,
                     DWORD,
                     LPWSTR,
                     DWORD,
                     REGSAM desired,
                     const SECURITY_ATTRIBUTES*,
                     PHKEY result,
                     LPDWORD disposition) noexcept {
    if (!result) {
        // Checked first because the next step clears *result, which then stays null on each error
        // path below.
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    return Locked([&](Tree& tree) -> LONG {
        std::vector<std::u16string_view> parts;
        if (!SplitPath(PathOf(subKey), parts)) {
            return ERROR_BAD_PATHNAME;
        }
        NodePtr node;
        // An empty path only opens the same key again, so the right to create subkeys is not
        // needed for it.
        const LONG error = Resolve(tree, hKey, parts.empty() ? 0 : KEY_CREATE_SUB_KEY, node);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        // Refused before the path is looked up, so under a denial this call fails even for a key
        // that already exists.
        if (WritesDenied(tree, *node)) {
            return ERROR_ACCESS_DENIED;
        }
        size_t created = 0;
        CreatePath(node, parts, &created);
        *result = NewHandle(tree, std::move(node), desired);
        // One new component is enough to report a created key: if "A" exists, creating "A\B"
        // reports REG_CREATED_NEW_KEY, and a second call REG_OPENED_EXISTING_KEY.
        if (disposition) {
            *disposition = created > 0 ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        }
        return ERROR_SUCCESS;
    });
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR subKey, DWORD, REGSAM desired, PHKEY result) noexcept {
    if (!result) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    return Locked([&](Tree& tree) -> LONG {
        std::vector<std::u16string_view> parts;
        if (!SplitPath(PathOf(subKey), parts)) {
            return ERROR_BAD_PATHNAME;
        }
        NodePtr node;
        // No right on hKey is required to open a path below it; the new handle carries the desired
        // rights as asked.
        const LONG error = Resolve(tree, hKey, 0, node);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        // An empty path leads back to hKey's own key, which then gets an additional handle that
        // must be closed separately.
        node = Walk(std::move(node), parts);
        if (!node) {
            return ERROR_FILE_NOT_FOUND;
        }
        *result = NewHandle(tree, std::move(node), desired);
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY hKey) noexcept {
    // Predefined roots are not in the handle table, so closing them does nothing and succeeds.
    if (RootIndex(hKey) < kRootCount) {
        return ERROR_SUCCESS;
    }
    return Locked([&](Tree& tree) -> LONG {
        // The table is searched directly rather than through Resolve, so a handle to a deleted key
        // can still be closed. Closing the same handle twice gives ERROR_INVALID_HANDLE.
        return tree.handles.erase(reinterpret_cast<uintptr_t>(hKey)) == 1 ? ERROR_SUCCESS
                                                                          : ERROR_INVALID_HANDLE;
    });
}

LONG RegSetValueExW(
    HKEY hKey, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD cbData) noexcept {
    const std::u16string_view name = PathOf(valueName);
    if (name.size() > kMaxRegistryValueNameLength) {
        return ERROR_INVALID_PARAMETER;
    }
    return Locked([&](Tree& tree) -> LONG {
        NodePtr node;
        const LONG error = Resolve(tree, hKey, KEY_SET_VALUE, node);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        if (WritesDenied(tree, *node)) {
            return ERROR_ACCESS_DENIED;
        }
        Value value;
        // The data is decoded completely before the node is touched, so a refused type or size
        // leaves an existing value as it was.
        if (!DecodeValue(type, data, cbData, value)) {
            return ERROR_INVALID_PARAMETER;
        }
        StoreValue(*node, name, std::move(value));
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExW(
    HKEY hKey, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD cbData) noexcept {
    // CopyValueOut reads *cbData whenever there is a data buffer.
    if (data && !cbData) {
        return ERROR_INVALID_PARAMETER;
    }
    return Locked([&](Tree& tree) -> LONG {
        NodePtr node;
        const LONG error = Resolve(tree, hKey, KEY_QUERY_VALUE, node);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        const NamedValue* value = FindValue(*node, PathOf(valueName));
        if (!value) {
            return ERROR_FILE_NOT_FOUND;
        }
        // value points into the node, so the copy has to finish before the lock is released.
        return CopyValueOut(value->value, type, data, cbData);
    });
}

LONG RegEnumKeyExW(HKEY hKey,
                   DWORD index,
                   LPWSTR name,
                   LPDWORD cchName,
                   LPDWORD,
                   LPWSTR keyClass,
                   LPDWORD cchClass,
                   FILETIME* lastWriteTime) noexcept {
    if (!name || !cchName) {
        return ERROR_INVALID_PARAMETER;
    }
    return Locked([&](Tree& tree) -> LONG {
        NodePtr node;
        const LONG error = Resolve(tree, hKey, KEY_ENUMERATE_SUB_KEYS, node);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        // The index is a position in the sorted children at this moment. Deleting a key shifts the
        // later ones down: after A is removed from A, B, C, index 0 is B, so a loop that deletes
        // while counting upwards skips keys.
        if (index >= node->children.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        const LONG copied = CopyNameOut(node->children[index]->name, name, cchName);
        if (copied != ERROR_SUCCESS) {
            return copied;
        }
        // Keys store no class, so an empty one is reported.
        if (keyClass && cchClass && *cchClass > 0) {
            keyClass[0] = 0;
        }
        if (cchClass) {
            *cchClass = 0;
        }
        // No write times are kept either; the caller gets a zero FILETIME.
        if (lastWriteTime) {
            *lastWriteTime = FILETIME{};
        }
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueW(HKEY hKey,
                   DWORD index,
                   LPWSTR valueName,
                   LPDWORD cchValueName,
                   LPDWORD,
                   LPDWORD type,
                   LPBYTE data,
                   LPDWORD cbData) noexcept {
    if (!valueName || !cchValueName || (data && !cbData)) {
        return ERROR_INVALID_PARAMETER;
    }
    return Locked([&](Tree& tree) -> LONG {
        NodePtr node;
        const LONG error = Resolve(tree, hKey, KEY_QUERY_VALUE, node);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        if (index >= node->values.size()) {
            return ERROR_NO_MORE_ITEMS;
        }
        const NamedValue& value = node->values[index];
        // The name is copied before the data. If the data buffer then proves too small,
        // *cchValueName has already been changed to the name's length: for "Port" it is 4, and a
        // retry must set it back to the buffer size, since 4 leaves no room for the terminator.
        const LONG copied = CopyNameOut(value.name, valueName, cchValueName);
        if (copied != ERROR_SUCCESS) {
            return copied;
        }
        return CopyValueOut(value.value, type, data, cbData);
    });
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR subKey) noexcept {
    // With empty paths refused here, a successful SplitPath gives at least one part, which
    // parts.back() relies on.
    if (!subKey || subKey[0] == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    return Locked([&](Tree& tree) -> LONG {
        std::vector<std::u16string_view> parts;
        if (!SplitPath(subKey, parts)) {
            return ERROR_BAD_PATHNAME;
        }
        NodePtr node;
        const LONG error = Resolve(tree, hKey, 0, node);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        if (WritesDenied(tree, *node)) {
            return ERROR_ACCESS_DENIED;
        }
        const std::u16string_view last = parts.back();
        parts.pop_back();
        // The walk stops one component short because the removal happens in the parent's list.
        const NodePtr parent = Walk(std::move(node), parts);
        const NodePtr target = parent ? FindChild(*parent, last) : nullptr;
        if (!target) {
            return ERROR_FILE_NOT_FOUND;
        }
        // Only a key without subkeys is removed here, though its values go with it; RegDeleteTreeW
        // removes whole branches.
        if (!target->children.empty()) {
            return ERROR_ACCESS_DENIED;
        }
        // target holds its own reference, so the node survives the erase and can still be marked
        // for handles open on it.
        parent->children.erase(FindChildPosition(*parent, last));
        MarkDeleted(*target);
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR valueName) noexcept {
    return Locked([&](Tree& tree) -> LONG {
        NodePtr node;
        const LONG error = Resolve(tree, hKey, KEY_SET_VALUE, node);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        if (WritesDenied(tree, *node)) {
            return ERROR_ACCESS_DENIED;
        }
        const std::u16string_view name = PathOf(valueName);
        const auto found = FindValuePosition(*node, name);
        // The iterator is needed for the erase below, so the match is tested here instead of
        // through FindValue.
        if (found == node->values.end() || NameLess(name, found->name)) {
            return ERROR_FILE_NOT_FOUND;
        }
        node->values.erase(found);
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteTreeW(HKEY hKey, LPCWSTR subKey) noexcept {
    return Locked([&](Tree& tree) -> LONG {
        std::vector<std::u16string_view> parts;
        if (!SplitPath(PathOf(subKey), parts)) {
            return ERROR_BAD_PATHNAME;
        }
        NodePtr node;
        const LONG error = Resolve(tree, hKey, 0, node);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        if (WritesDenied(tree, *node)) {
            return ERROR_ACCESS_DENIED;
        }
        // An empty path empties the key but keeps it. Its children are marked deleted while the
        // key itself is not, so hKey remains usable.
        if (parts.empty()) {
            for (const NodePtr& child : node->children) {
                MarkDeleted(*child);
            }
            node->children.clear();
            node->values.clear();
            return ERROR_SUCCESS;
        }
        // With a path, the named key goes too, together with everything below it.
        const std::u16string_view last = parts.back();
        parts.pop_back();
        const NodePtr parent = Walk(std::move(node), parts);
        const NodePtr target = parent ? FindChild(*parent, last) : nullptr;
        if (!target) {
            return ERROR_FILE_NOT_FOUND;
        }
        parent->children.erase(FindChildPosition(*parent, last));
        MarkDeleted(*target);
        return ERROR_SUCCESS;
    });
}

namespace platform::registry {

size_t OpenHandleCount() noexcept {
    Tree& tree = State();
    std::lock_guard lock(tree.mutex);
    // Handles to deleted keys count until they are closed; predefined roots never count.
    return tree.handles.size();
}

void Clear() noexcept {
    Tree& tree = State();
    std::lock_guard lock(tree.mutex);
    // The roots themselves stay and are not marked. Open handles and write denials stay as well: a
    // handle to a key below a root now gives ERROR_KEY_DELETED, while one opened on a root still
    // works.
    for (const NodePtr& root : tree.roots) {
        for (const NodePtr& child : root->children) {
            MarkDeleted(*child);
        }
        root->children.clear();
        root->values.clear();
    }
}

std::optional<Value> ReadValue(HKEY root, std::u16string_view key, std::u16string_view name) {
    const size_t index = RootIndex(root);
    std::vector<std::u16string_view> parts;
    // Splitting needs only the caller's text, so it is done before the lock is taken.
    if (index == kRootCount || !SplitPath(key, parts)) {
        return std::nullopt;
    }
    Tree& tree = State();
    std::lock_guard lock(tree.mutex);
    const NodePtr node = Walk(tree.roots[index], parts);
    const NamedValue* value = node ? FindValue(*node, name) : nullptr;
    // The value is copied out while the lock is held, so the result does not depend on the node
    // afterwards.
    return value ? std::optional<Value>(value->value) : std::nullopt;
}

bool KeyExists(HKEY root, std::u16string_view key) noexcept {
    try {
        const size_t index = RootIndex(root);
        std::vector<std::u16string_view> parts;
        if (index == kRootCount || !SplitPath(key, parts)) {
            return false;
        }
        Tree& tree = State();
        std::lock_guard lock(tree.mutex);
        return Walk(tree.roots[index], parts) != nullptr;
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as false, the same as a missing key.
        return false;
    }
}

ScopedValue::ScopedValue(HKEY root, std::u16string_view key, std::u16string_view name, int32_t value)
    : root_(root),
      key_(key),
      name_(name) {
    // A negative number is stored as its unsigned 32-bit pattern: -1 becomes 0xFFFFFFFF.
    Set(static_cast<DWORD>(value));
}

ScopedValue::ScopedValue(HKEY root,
                         std::u16string_view key,
                         std::u16string_view name,
                         std::u16string_view text)
    : root_(root),
      key_(key),
      name_(name) {
    Set(std::u16string(text));
}

void ScopedValue::Set(Value value) {
    const size_t index = RootIndex(root_);
    std::vector<std::u16string_view> parts;
    if (index == kRootCount || !SplitPath(key_, parts)) {
        throw std::invalid_argument("ScopedValue needs a predefined root and a valid key path");
    }
    Tree& tree = State();
    std::lock_guard lock(tree.mutex);
    NodePtr node = tree.roots[index];
    // Records how many components at the end of the path are new, which tells the destructor how
    // many keys it may remove.
    CreatePath(node, parts, &createdComponents_);
    // The old value is copied before it is overwritten. If there was none, previous_ stays empty
    // and the destructor erases the value instead of restoring it.
    if (const NamedValue* old = FindValue(*node, name_)) {
        previous_ = old->value;
    }
    StoreValue(*node, name_, std::move(value));
}

ScopedValue::~ScopedValue() {
    try {
        Tree& tree = State();
        std::lock_guard lock(tree.mutex);
        std::vector<std::u16string_view> parts;
        // The result can be ignored because Set accepted the same path; the parts are views into
        // key_.
        SplitPath(key_, parts);
        const NodePtr node = Walk(tree.roots[RootIndex(root_)], parts);
        // The key was removed while the guard lived, so there is nothing to restore.
        if (!node) {
            return;
        }
        // Each guard restores what it found, so guards on the same value must end in reverse order
        // for the first value to return.
        if (previous_) {
            StoreValue(*node, name_, *previous_);
        } else if (const auto found = FindValuePosition(*node, name_);
                   found != node->values.end() && !NameLess(name_, found->name)) {
            node->values.erase(found);
        }
        // The keys this guard created go again, deepest first, while nothing else was put in them.
        for (size_t i = 0; i < createdComponents_; ++i) {
            // For "A\B\C" with two created components, C is removed first and then B, while A
            // stays.
            const std::u16string_view last = parts.back();
            parts.pop_back();
            const NodePtr parent = Walk(tree.roots[RootIndex(root_)], parts);
            const NodePtr child = parent ? FindChild(*parent, last) : nullptr;
            // A key that still holds something stays, and so must its parents, so the loop ends
            // here.
            if (!child || !child->children.empty() || !child->values.empty()) {
                break;
            }
            parent->children.erase(FindChildPosition(*parent, last));
            MarkDeleted(*child);
        }
    } catch (const std::bad_alloc&) {
        // Restoring needs no new key; only a restored text can fail to allocate, and then the value stays.
    }
}

ScopedDenyWrites::ScopedDenyWrites(HKEY root) noexcept : root_(root) {
    const size_t index = RootIndex(root_);
    // A handle that is not a predefined root is ignored here and in the destructor, which keeps
    // the count balanced.
    if (index < kRootCount) {
        Tree& tree = State();
        std::lock_guard lock(tree.mutex);
        // While the count is above 0, the Reg functions that create, set or delete under this root
        // return ERROR_ACCESS_DENIED.
        ++tree.denyWrites[index];
    }
}

ScopedDenyWrites::~ScopedDenyWrites() {
    const size_t index = RootIndex(root_);
    if (index < kRootCount) {
        Tree& tree = State();
        std::lock_guard lock(tree.mutex);
        --tree.denyWrites[index];
    }
}

namespace detail {

namespace {

// One change a seed made, kept so that a load failing part-way can take back what it did: a key created
// under node (created set), or a value stored in node under name, with the value it replaced.
struct SeedChange {
    // Plain pointers are enough because the lock is held from the first change until Undo ends,
    // and going backwards erases a created key only after the changes made inside it.
    Node* node;
    Node* created;
    // A view into the seed's name, so the seeds must outlive the change list.
    std::u16string_view name;
    std::optional<Value> previous;
};

// Takes back the changes, latest first. Erasing and moving a value back allocate nothing.
void Undo(std::vector<SeedChange>& changes) noexcept {
    // Order matters when seeds touch the same value: if 0 was replaced by 1 and then by 2, going
    // backwards restores 1 and then 0.
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        Node& node = *change->node;
        if (change->created) {
            // Searched by address, as no name is logged for a created key.
            const auto found =
                std::find_if(node.children.begin(), node.children.end(),
                             [&](const NodePtr& child) { return child.get() == change->created; });
            if (found != node.children.end()) {
                node.children.erase(found);
            }
            continue;
        }
        const auto found = FindValuePosition(node, change->name);
        // The entry is logged before the value is stored, so when the store itself failed there
        // may be no value to take back.
        if (found == node.values.end() || NameLess(change->name, found->name)) {
            continue;
        }
        if (change->previous) {
            found->value = std::move(*change->previous);
        } else {
            node.values.erase(found);
        }
    }
}

// Stores one seed under the lock, logging each change first; room for every log entry is reserved
// beforehand, so logging itself never fails after a change.
void StoreSeed(NodePtr node,
               const std::vector<std::u16string_view>& path,
               const SeedValue& seed,
               std::vector<SeedChange>& changes) {
    for (const std::u16string_view part : path) {
        NodePtr child = FindChild(*node, part);
        if (!child) {
            child = AddChild(*node, part);
            // AddChild changes nothing when it throws, and this push uses reserved room, so a
            // created key is always logged.
            changes.push_back(SeedChange{node.get(), child.get(), {}, std::nullopt});
        }
        node = std::move(child);
    }
    // A seed without a value only makes sure that its key exists.
    if (!seed.value) {
        return;
    }
    const NamedValue* old = FindValue(*node, seed.name);
    // Copying an old text may throw, but then neither the log nor the value has changed yet.
    changes.push_back(
        SeedChange{node.get(), nullptr, seed.name, old ? std::optional<Value>(old->value) : std::nullopt});
    StoreValue(*node, seed.name, *seed.value);
}

}  // namespace

bool ApplySeed(const std::vector<SeedValue>& seeds, std::string* error) noexcept {
    try {
        std::vector<std::vector<std::u16string_view>> paths(seeds.size());
        size_t changeCount = 0;
        for (size_t i = 0; i < seeds.size(); ++i) {
            // All seeds are checked before the first one is stored, so an invalid seed leaves the
            // registry untouched.
            const SeedValue& seed = seeds[i];
            if (RootIndex(seed.root) == kRootCount || !SplitPath(seed.key, paths[i])) {
                if (error) {
                    *error = "invalid registry key path \"" + platform::text::ToUtf8(seed.key) + "\"";
                }
                return false;
            }
            if (seed.name.size() > kMaxRegistryValueNameLength) {
                if (error) {
                    *error =
                        "registry value name too long under \"" + platform::text::ToUtf8(seed.key) + "\"";
                }
                return false;
            }
            // At most one change per component and one for the value: "A\B\C" reserves 4 entries.
            changeCount += paths[i].size() + 1;
        }
        std::vector<SeedChange> changes;
        changes.reserve(changeCount);
        Tree& tree = State();
        std::lock_guard lock(tree.mutex);
        try {
            for (size_t i = 0; i < seeds.size(); ++i) {
                StoreSeed(tree.roots[RootIndex(seeds[i].root)], paths[i], seeds[i], changes);
            }
        } catch (const std::bad_alloc&) {
            // The lock is still held here, so no other thread sees a half-applied set of seeds.
            // The outer handler then reports the failure.
            Undo(changes);
            throw;
        }
        return true;
    } catch (const std::bad_alloc&) {
        if (error) {
            // An empty message tells running out of memory apart from an invalid seed, and
            // clearing the string allocates nothing.
            error->clear();
        }
        return false;
    }
}

}  // namespace detail

}  // namespace platform::registry
