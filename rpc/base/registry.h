#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>

#include "rpc/base/never_destroyed.h"

namespace rpc {

enum class role { proxy = 0, implementation = 1 };

/// Names one of the process's endpoints. Each role counts its endpoints on its own.
struct endpoint_key {
    role side;
    std::uint64_t id;

    auto operator<=>(const endpoint_key&) const = default;  // NOLINT(modernize-use-nullptr)
};

struct object_key {
    std::uint64_t object_id;
    endpoint_key endpoint;
};

/// One `Entries` container for each endpoint that has filed something. Closing an endpoint thus
/// frees all that it ever used, and costs the others nothing.
template <class Entries>
class endpoint_table {
public:
    /// Destroys the endpoint's entries. Allocates nothing.
    void purge(endpoint_key endpoint) noexcept {
        // Out of the table first: the destructor of an entry may come back to it.
        const auto removed = endpoints_.extract(endpoint);
    }

protected:
    Entries& entries_of(endpoint_key endpoint) { return endpoints_[endpoint]; }

    Entries* find_entries(endpoint_key endpoint) noexcept {
        const auto found = endpoints_.find(endpoint);
        return found == endpoints_.end() ? nullptr : &found->second;
    }

private:
    std::map<endpoint_key, Entries> endpoints_;
};

/// Values filed by object and endpoint.
template <class Value>
class registry : public endpoint_table<std::unordered_map<std::uint64_t, Value>> {
public:
    Value* find(const object_key& key) noexcept {
        auto* entries = this->find_entries(key.endpoint);
        if (!entries) return nullptr;
        const auto found = entries->find(key.object_id);
        return found == entries->end() ? nullptr : &found->second;
    }

    /// Returns the entry under `key`. One that is there already stays.
    Value& emplace(const object_key& key, Value value = {}) {
        auto& entries = this->entries_of(key.endpoint);
        return entries.try_emplace(key.object_id, std::move(value)).first->second;
    }

    void erase(const object_key& key) noexcept {
        if (auto* entries = this->find_entries(key.endpoint)) {
            const auto removed = entries->extract(key.object_id);
        }
    }
};

/// The process's one `Table` for the given tag types. These tables have no lock: calls into
/// endpoints, even different ones, must not overlap.
template <class Table, class... Tags>
Table& process_wide() {
    static never_destroyed<Table> table;
    return table.value;
}

}  // namespace rpc
