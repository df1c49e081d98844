// One call of a program command as the window shell hands it to the command handler.
#pragma once

#include "platform/shell.h"

#include "json/value.h"
#include <string>

namespace orvane::platform {

struct Invocation {
    // The label of the web view that sent the message, as the shell knows it from the view
    // that received it; never anything the page wrote into the message.
    std::string window_label;
    std::string command;
    // The call's body, already parsed by the shell: normally an object of named arguments.
    json::Value arguments;
    Responder responder;
    // The application handle: windows, events, managed states. Outlives every call.
    Shell* shell = nullptr;
    // The body reached the shell as bytes that are not JSON; `arguments` is null then.
    bool raw_body = false;
};

} // namespace orvane::platform
