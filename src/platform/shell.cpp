#include "platform/shell.h"

#include <fmt/format.h>

namespace orvane::platform {

std::string unknown_command_text(std::string_view command) {
    return fmt::format("command {} not found", command);
}

std::string no_window_text(std::string_view label) {
    return fmt::format("window \"{}\" not found", label);
}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        // The answer this responder still owed is not lost by overwriting it.
        answer(Answer{Answer::Kind::Rejected, k_unanswered_text});
        m_sink = std::move(other.m_sink);
        other.m_sink = nullptr;
    }
    return *this;
}

Responder::~Responder() {
    answer(Answer{Answer::Kind::Rejected, k_unanswered_text});
}

bool Responder::resolve_json(std::string json_text) {
    return answer(Answer{Answer::Kind::Resolved, std::move(json_text)});
}

bool Responder::reject(std::string text) {
    return answer(Answer{Answer::Kind::Rejected, std::move(text)});
}

bool Responder::answer(Answer answer) {
    if (!m_sink) {
        return false;
    }
    // Moved out before the call, so a sink that drops the last reference to this responder
    // (or answers again) cannot deliver twice.
    Sink sink = std::move(m_sink);
    m_sink = nullptr;
    sink(std::move(answer));
    return true;
}

SchemeResponder& SchemeResponder::operator=(SchemeResponder&& other) noexcept {
    if (this != &other) {
        respond(SchemeResponse{.status = 500});
        m_sink = std::move(other.m_sink);
        other.m_sink = nullptr;
    }
    return *this;
}

SchemeResponder::~SchemeResponder() {
    respond(SchemeResponse{.status = 500});
}

bool SchemeResponder::respond(SchemeResponse response) {
    if (!m_sink) {
        return false;
    }
    Sink sink = std::move(m_sink);
    m_sink = nullptr;
    sink(std::move(response));
    return true;
}

} // namespace orvane::platform
