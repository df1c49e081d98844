/*
 * Implements the sorted-vector object. find, insert_or_assign and erase each locate a key by
 * binary search with key_less over m_members, so m_members must stay strictly ascending by key for
 * any of them to be right. from_members builds that order from members in reading order, and the
 * initializer-list constructor goes through it, so repeated keys there also keep their last value.
 */
#include "json/value.h"

#include <algorithm>

namespace orvane::json {
namespace {

// Compares a stored key with a string_view, so lookups need no std::string.
bool key_less(const Object::Member& member, std::string_view key) {
    return std::string_view(member.first) < key;
}

} // namespace

Object::Object(std::initializer_list<Member> members)
    : Object(from_members(std::vector<Member>(members))) {}

const Value* Object::find(std::string_view key) const {
    const auto it = std::lower_bound(m_members.begin(), m_members.end(), key, key_less);
    // lower_bound gives the first key not less than key; if that key differs, the key is absent.
    if (it == m_members.end() || it->first != key) {
        return nullptr;
    }
    return &it->second;
}

Value* Object::find(std::string_view key) {
    // Reuses the const lookup; the const_cast only gives back the mutability this non-const call
    // already had.
    return const_cast<Value*>(std::as_const(*this).find(key));
}

Value& Object::insert_or_assign(std::string key, Value value) {
    const auto it = std::lower_bound(m_members.begin(), m_members.end(), key, key_less);
    if (it != m_members.end() && it->first == key) {
        it->second = std::move(value);
        return it->second;
    }
    // Inserting at the lower_bound position keeps the order: with keys a, c, inserting b lands
    // before c, moving the later members up.
    return m_members.emplace(it, std::move(key), std::move(value))->second;
}

bool Object::erase(std::string_view key) {
    const auto it = std::lower_bound(m_members.begin(), m_members.end(), key, key_less);
    if (it == m_members.end() || it->first != key) {
        return false;
    }
    m_members.erase(it);
    return true;
}

Object Object::from_members(std::vector<Member> members) {
    Object object;
    // Documents written by this program are already sorted without repeats: keep them as read.
    const bool strictly_sorted =
        std::adjacent_find(members.begin(), members.end(), [](const Member& a, const Member& b) {
            // Flags any pair that is not strictly ascending, so a repeated key also takes the
            // sorting path.
            return !(a.first < b.first);
        }) == members.end();
    if (!strictly_sorted) {
        // Sort positions by key, ties by reading order, and keep the last of each run of equal
        // keys. (Sorting positions rather than members keeps the moves of members to one.)
        std::vector<std::size_t> order(members.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            const int compared = members[a].first.compare(members[b].first);
            // std::sort is not stable; breaking ties by index makes equal keys end up in reading
            // order.
            return compared < 0 || (compared == 0 && a < b);
        });
        std::vector<Member> sorted;
        sorted.reserve(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            // Only the last of a run of equal keys survives: keys b, a, b at positions 0, 1, 2
            // sort to 1, 0, 2, keeping a and the b from position 2.
            if (i + 1 < order.size() && members[order[i + 1]].first == members[order[i]].first) {
                continue;
            }
            sorted.push_back(std::move(members[order[i]]));
        }
        members = std::move(sorted);
    }
    object.m_members = std::move(members);
    return object;
}

bool operator==(const Object& a, const Object& b) {
    return a.m_members == b.m_members;
}

} // namespace orvane::json
