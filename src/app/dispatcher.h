// The command dispatcher: selects one of the program's forty-nine commands by its exact name
// and runs it. Synchronous commands are decoded, run and answered on the calling (main)
// thread; asynchronous ones move the whole call into a detached task of the process's task
// pool, which decodes, runs and answers once. A body that throws is answered with a failure;
// nothing is ever left unanswered. The dispatcher keeps no state between calls.
#pragma once

#include "platform/invocation.h"
#include "records/command_arguments.h"
#include "support/result.h"

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::app {

// A body that threw instead of answering (the shell's own text).
inline constexpr char k_command_crashed_text[] = "the command failed unexpectedly";

enum class CommandKind { Synchronous, Asynchronous };

// What a command body sees of its call.
class Call {
public:
    explicit Call(platform::Invocation& invocation) : m_invocation(invocation) {}

    platform::Shell& shell() const { return *m_invocation.shell; }
    const std::string& window() const { return m_invocation.window_label; }
    const std::string& command() const { return m_invocation.command; }
    // Stopped once the page that made the call is gone: long work for it ends there.
    std::stop_token page_stop() const { return m_invocation.page_stop; }
    // The call's arguments; for a body that was not JSON, the stand-in on which every
    // argument decodes to the text naming the command and the key.
    const json::Value& arguments() const {
        return m_invocation.raw_body ? records::raw_body_arguments() : m_invocation.arguments;
    }

    // The managed state of that type, or the shell's text naming the state and the command.
    template <class T>
    [[nodiscard]] Result<std::shared_ptr<T>> state(std::string_view name) const {
        auto found = shell().template state<T>();
        if (!found) {
            return fail(records::unmanaged_state_text(command(), name));
        }
        return found;
    }

    // The argument `key` decoded as a T, or the shell's argument text.
    template <class T>
    [[nodiscard]] Result<T> arg(std::string_view key) const {
        return records::decode_argument<T>(arguments(), command(), key);
    }

    // Moves the text `member` of the object argument `key` out of the call, leaving an empty
    // text in its place (so a decode after it still sees a text): a file's worth of text is
    // then not copied. Nothing when there is no such text.
    [[nodiscard]] std::optional<std::string> take_text(std::string_view key,
                                                       std::string_view member) {
        if (m_invocation.raw_body) {
            return std::nullopt;
        }
        json::Object* arguments = m_invocation.arguments.if_object();
        json::Value* request = arguments != nullptr ? arguments->find(key) : nullptr;
        json::Object* object = request != nullptr ? request->if_object() : nullptr;
        json::Value* value = object != nullptr ? object->find(member) : nullptr;
        std::string* text = value != nullptr ? value->if_string() : nullptr;
        if (text == nullptr) {
            return std::nullopt;
        }
        return std::exchange(*text, std::string());
    }

private:
    platform::Invocation& m_invocation;
};

// A command's handler: decodes its arguments in table order and runs the body. Answers the
// JSON text of the success value ("null" for none) or the failure text, unchanged.
using CommandRun = Result<std::string> (*)(Call&);

struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    CommandRun run;
};

// The answer of a body that succeeds with nothing: "null", or its failure text unchanged.
Result<std::string> answer_null(const Result<void>& done);

// The forty-nine commands.
std::span<const CommandEntry> command_table();

// Runs one call against a table: false (the invocation untouched) when no entry has exactly
// that name; true once the call is answered or handed to its task.
bool dispatch_with(std::span<const CommandEntry> table, platform::Invocation& invocation);

// dispatch_with on command_table(): the dispatcher behind the per-window guard.
bool invoke_dispatch(platform::Invocation& invocation);

} // namespace orvane::app
