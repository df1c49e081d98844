#include "json/value.h"

#include <algorithm>

namespace orvane::json {
namespace {

bool key_less(const Object::Member& member, std::string_view key) {
    return std::string_view(member.first) < key;
}

} // namespace

Object::Object(std::initializer_list<Member> members)
    : Object(from_members(std::vector<Member>(members))) {}

const Value* Object::find(std::string_view key) const {
    const auto it = std::lower_bound(m_members.begin(), m_members.end(), key, key_less);
    if (it == m_members.end() || it->first != key) {
        return nullptr;
    }
    return &it->second;
}

Value* Object::find(std::string_view key) {
    return const_cast<Value*>(std::as_const(*this).find(key));
}

Value& Object::insert_or_assign(std::string key, Value value) {
    const auto it = std::lower_bound(m_members.begin(), m_members.end(), key, key_less);
    if (it != m_members.end() && it->first == key) {
        it->second = std::move(value);
        return it->second;
    }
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
            return !(a.first < b.first);
        }) == members.end();
    if (!strictly_sorted) {
        std::stable_sort(members.begin(), members.end(),
                         [](const Member& a, const Member& b) { return a.first < b.first; });
        // Of equal keys, the stable sort keeps reading order: keep the last of each run.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members[i + 1].first == members[i].first) {
                continue;
            }
            if (kept != i) {
                members[kept] = std::move(members[i]);
            }
            ++kept;
        }
        members.resize(kept);
    }
    object.m_members = std::move(members);
    return object;
}

bool operator==(const Object& a, const Object& b) {
    return a.m_members == b.m_members;
}

} // namespace orvane::json
