// One call of a program command as the window shell hands it to the command handler.
#pragma once

#include "platform/shell.h"

#include "json/value.h"
#include <stop_token>
#include <string>

namespace orvane::platform {

struct Invocation {
    // The label of the web view that sent the message, as the shell knows it from the view
    // that received it; never anything the page wrote into the message.
    std::string window_label;
    std::string command;
    // The call's body, already parsed by the shell: normally an object of named arguments.
    json::Value arguments;
    // Stopped once the page that made the call is gone (its process ended): whatever the call
    // still does for nobody should end, and free what it holds for the next page.
    std::stop_token page_stop;
    Responder responder;
    // The application handle: windows, events, managed states. Outlives every call.
    Shell* shell = nullptr;
    // The body reached the shell as bytes that are not JSON; `arguments` is null then.
    bool raw_body = false;
};

} // namespace orvane::platform
