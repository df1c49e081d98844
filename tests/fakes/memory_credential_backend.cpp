/*
 * Keeps credentials in a map keyed by "<user>.<service>", guarded by one mutex that every public
 * method takes. Each of read, write and remove first asks take_fault whether a scripted fault
 * applies, so a test can make the call fail or throw before the map is touched. Only writes and
 * removes that get past the fault list and change the map are logged. The put, text and contains
 * helpers work on user names rather than targets, and skip both the fault list and the log, so a
 * test can seed or inspect the store without side effects.
 */
#include "fakes/memory_credential_backend.h"

#include <fmt/format.h>
#include <stdexcept>

namespace orvane::testing {

using platform::CredentialError;
using platform::CredentialFault;

// With user "alice" and service "svc" the target is "alice.svc".
std::string MemoryCredentialBackend::target_of(std::string_view user_name) const {
    return fmt::format("{}.{}", user_name, m_service);
}

// Callers already hold m_mutex. Faults are tried in the order they were scripted, and only the
// first that matches both operation and target is used. A counted fault loses one use per match
// and is erased when its count reaches zero; an uncounted one stays until clear_faults. The kind
// is copied first because the iterator is gone after the erase. A Throw fault raises while the
// caller's lock_guard is alive, so the mutex is released as the exception leaves.
bool MemoryCredentialBackend::take_fault(CredentialOp op, const std::string& target) {
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->op != op || it->target != target) {
            continue;
        }
        const FaultKind kind = it->kind;
        if (it->remaining && --*it->remaining <= 0) {
            m_faults.erase(it);
        }
        if (kind == FaultKind::Throw) {
            throw std::runtime_error("scripted credential store exception");
        }
        return true;
    }
    return false;
}

platform::CredentialResult<Bytes> MemoryCredentialBackend::read(const std::string& target_name) {
    std::lock_guard lock(m_mutex);
    if (take_fault(CredentialOp::Read, target_name)) {
        return std::unexpected(CredentialError{CredentialFault::Failed, "scripted read failure"});
    }
    const auto found = m_secrets.find(target_name);
    if (found == m_secrets.end()) {
        return std::unexpected(CredentialError{CredentialFault::NotFound, "no credential"});
    }
    return found->second;
}

platform::CredentialResult<void> MemoryCredentialBackend::write(const std::string& target_name,
                                                                const std::string& user_name,
                                                                ByteView secret) {
    std::lock_guard lock(m_mutex);
    if (take_fault(CredentialOp::Write, target_name)) {
        return std::unexpected(CredentialError{CredentialFault::Failed, "scripted write failure"});
    }
    // Overwrites any earlier secret for the same target.
    m_secrets[target_name] = Bytes(secret.begin(), secret.end());
    m_changes.push_back("write " + user_name);
    return {};
}

platform::CredentialResult<void> MemoryCredentialBackend::remove(const std::string& target_name) {
    std::lock_guard lock(m_mutex);
    if (take_fault(CredentialOp::Remove, target_name)) {
        return std::unexpected(CredentialError{CredentialFault::Failed, "scripted delete failure"});
    }
    if (m_secrets.erase(target_name) == 0) {
        return std::unexpected(CredentialError{CredentialFault::NotFound, "no credential"});
    }
    // The log names the user, so the ".<service>" suffix is cut off: "alice.svc" becomes "alice".
    const std::string suffix = "." + m_service;
    m_changes.push_back("remove " + target_name.substr(0, target_name.size() - suffix.size()));
    return {};
}

void MemoryCredentialBackend::script_fault(CredentialOp op, std::string_view user_name,
                                           std::optional<int> times, FaultKind kind) {
    std::lock_guard lock(m_mutex);
    m_faults.push_back(Fault{op, target_of(user_name), times, kind});
}

void MemoryCredentialBackend::clear_faults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

void MemoryCredentialBackend::put_text(std::string_view user_name, std::string_view text) {
    // Secrets are stored as UTF-16LE, so "ab" is kept as the four bytes 61 00 62 00.
    auto secret = platform::utf8_to_utf16le(text);
    if (!secret) {
        throw std::invalid_argument("put_text takes UTF-8 text");
    }
    put_raw(user_name, std::move(*secret));
}

// Goes straight to the map: no scripted fault applies and nothing is added to the change log.
void MemoryCredentialBackend::put_raw(std::string_view user_name, Bytes secret) {
    std::lock_guard lock(m_mutex);
    m_secrets[target_of(user_name)] = std::move(secret);
}

std::optional<std::string> MemoryCredentialBackend::text(std::string_view user_name) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_secrets.find(target_of(user_name));
    if (found == m_secrets.end()) {
        return std::nullopt;
    }
    return platform::utf16le_to_utf8(found->second);
}

bool MemoryCredentialBackend::contains(std::string_view user_name) const {
    std::lock_guard lock(m_mutex);
    return m_secrets.contains(target_of(user_name));
}

std::size_t MemoryCredentialBackend::size() const {
    std::lock_guard lock(m_mutex);
    return m_secrets.size();
}

std::vector<std::string> MemoryCredentialBackend::changes() const {
    std::lock_guard lock(m_mutex);
    return m_changes;
}

} // namespace orvane::testing
