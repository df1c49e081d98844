// The command bridge of each web view: the document-start script that defines
// window.__ORVANE_IPC__, the script message handler that turns a message into an Invocation
// (the calling window is the view that received it, never anything the page wrote), the
// shell's own "plugin:…" operations with their per-window permissions, events evaluated into
// the views, navigation decisions and the native message boxes.
#include "platform/invocation.h"
#include "platform/linux/gtk_shell.h"
#include "support/runtime.h"
#include "support/text.h"

#include "json/reader.h"
#include "json/writer.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <openssl/crypto.h>

namespace orvane::platform {
namespace {

constexpr char k_handler_name[] = "orvane";
constexpr std::string_view k_plugin_prefix = "plugin:";
constexpr char k_malformed_message[] = "malformed command message";
constexpr char k_foreign_origin[] = "commands are taken only from the application's own pages";
constexpr char k_bad_timeout[] =
    "plugin:updater|check needs `timeout` as a whole number of milliseconds";
constexpr char k_bad_rid[] = "plugin:resources|close needs the resource id in `rid`";
constexpr char k_unknown_rid[] = "plugin:resources|close: no resource with that id";
// A longer time-out than a day is taken as a day: the transfer's own clock counts in
// milliseconds of a signed long.
constexpr std::chrono::milliseconds k_longest_update_check = std::chrono::hours(24);

// Runs before any script of the page. Answers come back as the reply to each message, or, for a
// call answered after its message was handled, evaluated into the page under the number the
// reply gave (the only state kept here: the calls waiting so), in an envelope that keeps a
// rejection's text exactly as sent. Every
// message carries the run's key, held only in this closure: WebKit hands the window a page
// opens (the print window) this view's message handler, and the key is what tells the page's
// own messages from that window's. The key follows as the call's argument.
//
// Large texts never travel as one message: a body longer than the inline bound, and each text
// the caller hands over as {path, length, slices} (slices: an iterable, possibly async, of
// texts making `length` UTF-16 units in all), go ahead of the command in slices, and the
// command message names them by the path of the argument member they fill (the empty path is
// the whole body). An answer too large for one reply is read back in slices.
constexpr char k_bridge_script[] = R"JS(((key, inlineUnits, sliceUnits, inFlight) => {
  'use strict';
  if (window.__ORVANE_IPC__ !== undefined) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.orvane;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  // A call the shell answers after its message was handled is replied to with {later: n}; its
  // answer then comes through settle(n, text), normally after that reply, but kept a while if
  // it comes first.
  const waiting = new Map();
  const early = new Map();
  const settle = (n, text) => {
    const resolve = waiting.get(n);
    if (resolve) {
      waiting.delete(n);
      resolve(text);
      return;
    }
    early.set(n, text);
    if (early.size > 64) early.delete(early.keys().next().value);
  };
  const answerOf = (reply) => {
    const answer = JSON.parse(reply);
    if (answer.later === undefined) return answer;
    if (early.has(answer.later)) {
      const text = early.get(answer.later);
      early.delete(answer.later);
      return JSON.parse(text);
    }
    return new Promise((resolve) => waiting.set(answer.later, resolve)).then((text) => JSON.parse(text));
  };
  const unwrap = (answer) => {
    if (answer.ok) return answer;
    throw answer.error;
  };
  const call = (message) => post(Object.assign(message, { key })).then(answerOf).then((answer) => unwrap(answer).value);
  function* slicesOf(text) {
    for (let at = 0; at < text.length;) {
      let end = Math.min(text.length, at + sliceUnits);
      // A surrogate pair stays in one slice: a lone half would arrive as U+FFFD.
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      yield text.slice(at, end);
      at = end;
    }
  }
  async function sendText(length, slices) {
    const id = await call({ text: 'begin', length });
    try {
      // Slices travel while the next is made: a round trip costs more than making a slice, so
      // a few are under way at once, and no more than that are held here at a time.
      let sequence = 0;
      const travelling = [];
      for await (const slice of slices) {
        const sent = call({ text: 'append', id, sequence, slice: String(slice) });
        sent.catch(() => {});
        travelling.push(sent);
        if (travelling.length >= inFlight) await travelling.shift();
        sequence += 1;
      }
      for (const sent of travelling) await sent;
    } catch (error) {
      post({ text: 'drop', id, key }).catch(() => {});
      throw error;
    }
    return id;
  }
  async function readAnswer(held) {
    const parts = [];
    for (let offset = 0; offset < held.length;) {
      const { next, slice } = await call({ text: 'read', id: held.id, offset });
      if (!(next > offset)) throw 'bridge text: the answer ended early';
      parts.push(slice);
      offset = next;
    }
    return parts.join('');
  }
  async function invokeLarge(command, body, texts) {
    const named = [];
    try {
      if (body.length > inlineUnits) {
        named.push({ path: [], id: await sendText(body.length, slicesOf(body)) });
        body = '';
      }
      for (const text of texts) {
        named.push({ path: text.path.map(String), id: await sendText(Number(text.length), text.slices) });
      }
    } catch (error) {
      for (const { id } of named) post({ text: 'drop', id, key }).catch(() => {});
      throw error;
    }
    const message = { command: String(command), body, key };
    if (named.length > 0) message.texts = JSON.stringify(named);
    const answer = unwrap(await answerOf(await post(message)));
    return answer.text ? JSON.parse(await readAnswer(answer.text)) : answer.value;
  }
  const ipc = {
    invoke(command, args, options) {
      let body;
      try {
        body = JSON.stringify(args === undefined ? {} : args);
      } catch (error) {
        return Promise.reject(String(error));
      }
      if (body === undefined) body = 'null';
      const texts = options && Array.isArray(options.texts) ? options.texts : [];
      return invokeLarge(command, body, texts);
    },
    textSliceUnits: sliceUnits,
  };
  Object.defineProperty(ipc, 'settle', { value: settle, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__ORVANE_IPC__', { value: ipc, enumerable: false, configurable: false, writable: false });
}))JS";

// Bodies longer than this (in a page's UTF-16 units) come in slices; a message that carries a
// longer one inline is refused before its text is copied out of the page's value.
constexpr std::uint64_t k_inline_body_units = 8'388'608;
constexpr std::uint64_t k_page_slice_units = 4'194'304;
// Slices a page has under way at once, and so the most it holds: a round trip of one costs
// more than making the next.
constexpr int k_page_slices_in_flight = 4;
constexpr char k_body_too_long[] = "command body too long for one message";
constexpr char k_bad_texts[] = "malformed bridge texts";
constexpr char k_bad_text_message[] = "malformed bridge text message";

// The way back to the page for one message. While WebKit runs the message's signal, its
// reply and the script context of its values are good, and an answer given then goes back as
// the reply. Neither is kept past the signal: WebKit drops that context after some seconds
// without messages and makes a fresh one at the next, and a context kept alive here would
// later be destroyed by this program while the fresh one lives, which JavaScriptCore does not
// survive. A call still unanswered when the signal ends is replied to with the number its
// answer will come under, and the answer reaches the page later the way events do, evaluated
// into the view. Main thread only.
struct ReturnPath {
    WebKitScriptMessageReply* reply = nullptr; // borrowed from the signal, until it ends
    JSCContext* context = nullptr;             // likewise
    WebKitWebView* view = nullptr;
    std::uint64_t call = 0; // the number a later answer is known by in the page
    bool answered = false;
};
using SharedReturnPath = std::shared_ptr<ReturnPath>;

std::string envelope(const Answer& answer) {
    if (answer.kind == Answer::Kind::Resolved) {
        return R"({"ok":true,"value":)" + answer.payload + "}";
    }
    std::string out = R"({"ok":false,"error":)";
    json::append_quoted(out, answer.payload);
    out += "}";
    return out;
}

void return_through_reply(ReturnPath& path, const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(path.context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(path.reply, value);
    g_object_unref(value);
    path.reply = nullptr;
    path.context = nullptr;
}

void deliver_reply(GtkShell& shell, ReturnPath& path, const std::string& envelope_text) {
    if (path.answered) {
        return;
    }
    path.answered = true;
    // A text built from a caller's bytes may have been cut inside a character; the page must
    // still get an answer it can parse, never a SyntaxError in place of the text.
    const std::string text = utf8_lossy(envelope_text);
    if (path.reply != nullptr) {
        return_through_reply(path, text);
        return;
    }
    GtkShell::WindowRecord* record = shell.find(path.view);
    if (record == nullptr) {
        return; // the window is gone, and with it the page that waited
    }
    // The envelope travels as a string literal that the page parses, so an answer's text can
    // never become script. A page loaded since knows no such number and keeps nothing.
    std::string script = "(() => { const ipc = window.__ORVANE_IPC__; if (ipc && ipc.settle) "
                         "ipc.settle(";
    script += std::to_string(path.call);
    script += ", ";
    json::append_quoted(script, text);
    script += "); })();";
    webkit_web_view_evaluate_javascript(record->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Whether a resolved answer may be held for the page to read back in slices: not the answers
// of the slice messages themselves, which are bounded already.
enum class LargeAnswers { Held, Inline };

// A resolved answer too large for one reply stays with the window of the view that asked; the
// reply tells the page where to read it. Main thread.
void deliver_answer(GtkShell& shell, ReturnPath& path, Answer answer) {
    GtkShell::WindowRecord* record = shell.find(path.view);
    if (record == nullptr) {
        // The window is gone; so is the page that would have read the answer.
        deliver_reply(shell, path, envelope(Answer{Answer::Kind::Rejected, k_unanswered_text}));
        return;
    }
    const std::size_t length = answer.payload.size();
    auto held = record->texts.hold_answer(std::move(answer.payload), BridgeTexts::Clock::now());
    if (!held) {
        deliver_reply(shell, path, envelope(Answer{Answer::Kind::Rejected, held.error().text}));
        return;
    }
    deliver_reply(shell, path,
                  fmt::format(R"({{"ok":true,"text":{{"id":{},"length":{}}}}})", *held, length));
}

// Opened when a message arrives; closing it at the end of the message's signal replies to a
// call still unanswered with the number its answer will come under.
class MessageReturn {
public:
    MessageReturn(GtkShell::WindowRecord& record, WebKitScriptMessageReply* reply,
                  JSCContext* context)
        : m_path(
              std::make_shared<ReturnPath>(ReturnPath{.reply = reply,
                                                      .context = context,
                                                      .view = record.view,
                                                      .call = record.shell->next_call_number()})) {}
    MessageReturn(const MessageReturn&) = delete;
    MessageReturn& operator=(const MessageReturn&) = delete;
    ~MessageReturn() {
        if (m_path->reply != nullptr) {
            return_through_reply(*m_path, fmt::format(R"({{"later":{}}})", m_path->call));
        }
    }

    const SharedReturnPath& path() const { return m_path; }

private:
    SharedReturnPath m_path;
};

Responder make_responder(GtkShell& shell, const MessageReturn& message,
                         LargeAnswers large = LargeAnswers::Held) {
    return Responder([&shell, path = message.path(), large](Answer answer) {
        const bool hold = large == LargeAnswers::Held && answer.kind == Answer::Kind::Resolved &&
                          answer.payload.size() > BridgeTextLimits{}.max_inline_answer_bytes;
        if (hold) {
            // Moved, never copied: a courseware file's base64 is most of it.
            if (shell.is_main_thread()) {
                deliver_answer(shell, *path, std::move(answer));
                return;
            }
            (void)shell.post_to_main([&shell, path, answer = std::move(answer)]() mutable {
                deliver_answer(shell, *path, std::move(answer));
            });
            return;
        }
        std::string text = envelope(answer);
        if (shell.is_main_thread()) {
            deliver_reply(shell, *path, text);
            return;
        }
        // WebKit objects live on the main thread; the answer travels there.
        (void)shell.post_to_main(
            [&shell, path, text = std::move(text)] { deliver_reply(shell, *path, text); });
    });
}

// A string property's UTF-8 bytes as JavaScriptCore hands them over, held without a further
// copy: a command body can carry a whole file as text.
class PropertyText {
public:
    PropertyText() = default;
    explicit PropertyText(GBytes* bytes) : m_bytes(bytes) {}
    PropertyText(const PropertyText&) = delete;
    PropertyText& operator=(const PropertyText&) = delete;
    ~PropertyText() {
        if (m_bytes != nullptr) {
            g_bytes_unref(m_bytes);
        }
    }

    explicit operator bool() const { return m_bytes != nullptr; }
    std::string_view view() const {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(m_bytes, &size));
        return {data, size};
    }

private:
    GBytes* m_bytes = nullptr;
};

PropertyText string_property(JSCValue* object, const char* name) {
    JSCValue* property = jsc_value_object_get_property(object, name);
    GBytes* bytes = nullptr;
    if (property != nullptr && jsc_value_is_string(property)) {
        bytes = jsc_value_to_string_as_bytes(property);
    }
    if (property != nullptr) {
        g_object_unref(property);
    }
    return PropertyText(bytes);
}

// Compared in constant time: a page that may post as often as it likes learns nothing of the
// key from how long a refusal takes.
bool carries_key(JSCValue* message, const std::string& key) {
    const PropertyText given = string_property(message, "key");
    return given && given.view().size() == key.size() &&
           CRYPTO_memcmp(given.view().data(), key.data(), key.size()) == 0;
}

bool on_embedded_origin(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    const std::string origin = std::string(k_embedded_origin) + "/";
    return uri != nullptr && std::string_view(uri).starts_with(origin);
}

// --- the shell's own operations ---

struct Plugin {
    std::string_view command;
    // Any one of these admits the call.
    std::initializer_list<std::string_view> permissions;
    void (*run)(GtkShell&, GtkShell::WindowRecord&, const json::Value&, Responder);
};

std::uint64_t next_listen_id() {
    static std::uint64_t id = 0; // main thread only
    return ++id;
}

void event_listen(GtkShell&, GtkShell::WindowRecord& window, const json::Value& args,
                  Responder responder) {
    const json::Value* event = args.find("event");
    if (event == nullptr || !event->is_string()) {
        responder.reject("plugin:event|listen needs the event name in `event`");
        return;
    }
    const std::uint64_t id = next_listen_id();
    window.listens[*event->if_string()].insert(id);
    responder.resolve_json(std::to_string(id));
}

void event_unlisten(GtkShell&, GtkShell::WindowRecord& window, const json::Value& args,
                    Responder responder) {
    const json::Value* event = args.find("event");
    const json::Value* id = args.find("id");
    if (event == nullptr || !event->is_string() || id == nullptr || !id->is_number() ||
        !id->if_number()->is_unsigned()) {
        responder.reject("plugin:event|unlisten needs `event` and `id`");
        return;
    }
    const auto found = window.listens.find(*event->if_string());
    if (found != window.listens.end()) {
        found->second.erase(id->if_number()->as_unsigned());
        if (found->second.empty()) {
            window.listens.erase(found);
        }
    }
    responder.resolve_null();
}

void window_show(GtkShell&, GtkShell::WindowRecord& window, const json::Value&,
                 Responder responder) {
    gtk_widget_show(GTK_WIDGET(window.window));
    responder.resolve_null();
}

void window_hide(GtkShell&, GtkShell::WindowRecord& window, const json::Value&,
                 Responder responder) {
    gtk_widget_hide(GTK_WIDGET(window.window));
    responder.resolve_null();
}

void window_destroy(GtkShell&, GtkShell::WindowRecord& window, const json::Value&,
                    Responder responder) {
    // Answered first: the view that asked is gone afterwards.
    responder.resolve_null();
    gtk_widget_destroy(GTK_WIDGET(window.window));
}

void window_is_visible(GtkShell&, GtkShell::WindowRecord& window, const json::Value&,
                       Responder responder) {
    responder.resolve_json(gtk_widget_get_visible(GTK_WIDGET(window.window)) ? "true" : "false");
}

std::string text_argument(const json::Value& args, std::string_view key) {
    const json::Value* value = args.find(key);
    return value != nullptr && value->is_string() ? *value->if_string() : std::string();
}

bool bool_argument(const json::Value& args, std::string_view key) {
    const json::Value* value = args.find(key);
    return value != nullptr && value->if_bool() != nullptr && *value->if_bool();
}

struct FileDialog {
    Responder responder;
    bool multiple = false;
};

void dialog_open(GtkShell&, GtkShell::WindowRecord& window, const json::Value& args,
                 Responder responder) {
    const bool directory = bool_argument(args, "directory");
    const std::string title = text_argument(args, "title");
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), window.window,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    auto* state = new FileDialog{std::move(responder), bool_argument(args, "multiple")};
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), state->multiple);
    if (const std::string start = text_argument(args, "defaultPath"); !start.empty()) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    }
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* state = static_cast<FileDialog*>(data);
            std::string answer = "null";
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                std::string list;
                json::Writer writer(list);
                writer.begin_array();
                for (GSList* item = files; item != nullptr; item = item->next) {
                    writer.write_string(static_cast<const char*>(item->data));
                }
                writer.end_array();
                if (state->multiple) {
                    answer = list;
                } else if (files != nullptr) {
                    answer.clear();
                    json::append_quoted(answer, static_cast<const char*>(files->data));
                }
                g_slist_free_full(files, g_free);
            }
            state->responder.resolve_json(answer);
            delete state;
            g_object_unref(dialog);
        }),
        state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void dialog_message(GtkShell&, GtkShell::WindowRecord& window, const json::Value& args,
                    Responder responder) {
    const std::string title = text_argument(args, "title");
    const std::string message = text_argument(args, "message");
    GtkWidget* box = gtk_message_dialog_new(window.window, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                            GTK_BUTTONS_OK, "%s", message.c_str());
    if (!title.empty()) {
        gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    }
    auto* state = new Responder(std::move(responder));
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer data) {
                         auto* pending = static_cast<Responder*>(data);
                         pending->resolve_null();
                         delete pending;
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                     }),
                     state);
    gtk_widget_show(box);
}

json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

// {rid, version, body, date}: the release, and the id under which the shell holds it.
std::string release_answer(std::uint64_t rid, const ShellUpdate& update) {
    return json::to_compact(json::Value(json::Object{{"body", text_or_null(update.body)},
                                                     {"date", text_or_null(update.date)},
                                                     {"rid", json::Value(rid)},
                                                     {"version", json::Value(update.version)}}));
}

void updater_check(GtkShell& shell, GtkShell::WindowRecord&, const json::Value& args,
                   Responder responder) {
    std::optional<std::chrono::milliseconds> timeout;
    if (const json::Value* given = args.find("timeout"); given != nullptr && !given->is_null()) {
        const json::Number* number = given->if_number();
        if (number == nullptr || !number->is_unsigned()) {
            responder.reject(k_bad_timeout);
            return;
        }
        timeout = std::chrono::milliseconds(std::min<std::uint64_t>(
            number->as_unsigned(), static_cast<std::uint64_t>(k_longest_update_check.count())));
    }
    ShellUpdateCheck check = shell.config().check_update;
    if (!check) {
        responder.resolve_null();
        return;
    }
    // The exchange blocks; the release is registered on the main thread, which owns the
    // resources, and the answer follows from there.
    runtime::spawn([&shell, check = std::move(check), timeout,
                    responder = std::move(responder)](std::stop_token) mutable {
        auto found = check(timeout);
        if (!found) {
            responder.reject(found.error().text);
            return;
        }
        if (!*found) {
            responder.resolve_null();
            return;
        }
        // A loop that has ended drops the job, and with it the responder, which then answers
        // that no answer came.
        (void)shell.post_to_main(
            [&shell, update = std::move(**found), responder = std::move(responder)]() mutable {
                const std::uint64_t rid = shell.add_resource(update);
                responder.resolve_json(release_answer(rid, update));
            });
    });
}

void resources_close(GtkShell& shell, GtkShell::WindowRecord&, const json::Value& args,
                     Responder responder) {
    const json::Value* rid = args.find("rid");
    if (rid == nullptr || !rid->is_number() || !rid->if_number()->is_unsigned()) {
        responder.reject(k_bad_rid);
        return;
    }
    if (!shell.close_resource(rid->if_number()->as_unsigned())) {
        responder.reject(k_unknown_rid);
        return;
    }
    responder.resolve_null();
}

const Plugin k_plugins[] = {
    {"plugin:event|listen", {"core:event:default", "core:event:allow-listen"}, event_listen},
    {"plugin:event|unlisten", {"core:event:default", "core:event:allow-unlisten"}, event_unlisten},
    {"plugin:window|show", {"core:window:allow-show"}, window_show},
    {"plugin:window|hide", {"core:window:allow-hide"}, window_hide},
    {"plugin:window|destroy", {"core:window:allow-destroy"}, window_destroy},
    {"plugin:window|is_visible",
     {"core:window:default", "core:window:allow-is-visible"},
     window_is_visible},
    {"plugin:dialog|open", {"dialog:default", "dialog:allow-open"}, dialog_open},
    {"plugin:dialog|message", {"dialog:default", "dialog:allow-message"}, dialog_message},
    {"plugin:updater|check", {"updater:default", "updater:allow-check"}, updater_check},
    {"plugin:resources|close",
     {"core:resources:default", "core:resources:allow-close"},
     resources_close},
};

void run_plugin(GtkShell& shell, GtkShell::WindowRecord& window, const std::string& command,
                const json::Value& args, Responder responder) {
    const Plugin* plugin = nullptr;
    for (const Plugin& candidate : k_plugins) {
        if (candidate.command == command) {
            plugin = &candidate;
        }
    }
    if (plugin == nullptr) {
        responder.reject(unknown_command_text(command));
        return;
    }
    bool allowed = false;
    for (std::string_view permission : plugin->permissions) {
        allowed =
            allowed || (shell.config().allows && shell.config().allows(window.label, permission));
    }
    if (!allowed) {
        responder.reject(fmt::format("{} not allowed on window \"{}\"", command, window.label));
        return;
    }
    plugin->run(shell, window, args, std::move(responder));
}

// A whole, non-negative number property (a count or an id), or nothing.
std::optional<std::uint64_t> count_property(JSCValue* object, const char* name) {
    JSCValue* property = jsc_value_object_get_property(object, name);
    std::optional<std::uint64_t> count;
    if (property != nullptr && jsc_value_is_number(property)) {
        const double value = jsc_value_to_double(property);
        if (value >= 0 && value <= 9'007'199'254'740'991.0 && value == std::floor(value)) {
            count = static_cast<std::uint64_t>(value);
        }
    }
    if (property != nullptr) {
        g_object_unref(property);
    }
    return count;
}

// The length of a string property as the page counts it, read without copying the text out
// of the page's value; nothing when the property is not a string.
std::optional<std::uint64_t> string_length(JSCValue* object, const char* name) {
    JSCValue* property = jsc_value_object_get_property(object, name);
    std::optional<std::uint64_t> length;
    if (property != nullptr && jsc_value_is_string(property)) {
        length = count_property(property, "length");
    }
    if (property != nullptr) {
        g_object_unref(property);
    }
    return length;
}

// One slice message: "begin" {length} → id; "append" {id, sequence, slice} → null; "drop"
// {id} → null; "read" {id, offset} → {next, slice}. A slice is measured in the page before a
// byte of it is copied out.
void run_text_message(GtkShell::WindowRecord& record, JSCValue* message, std::string_view kind,
                      Responder responder) {
    BridgeTexts& texts = record.texts;
    const auto now = BridgeTexts::Clock::now();
    const std::optional<std::uint64_t> id = count_property(message, "id");
    if (kind == "begin") {
        const std::optional<std::uint64_t> length = count_property(message, "length");
        if (!length) {
            responder.reject(k_bad_text_message);
            return;
        }
        auto begun = texts.begin(*length, now);
        if (!begun) {
            responder.reject(begun.error().text);
            return;
        }
        responder.resolve_json(std::to_string(*begun));
        return;
    }
    if (kind == "append") {
        const std::optional<std::uint64_t> sequence = count_property(message, "sequence");
        const std::optional<std::uint64_t> units = string_length(message, "slice");
        if (!id || !sequence || !units || *units > texts.limits().max_slice_units) {
            // Whatever it claimed to continue is not to be trusted either.
            if (id) {
                texts.drop(*id);
            }
            responder.reject(units && *units > texts.limits().max_slice_units
                                 ? k_text_slice_too_long
                                 : k_bad_text_message);
            return;
        }
        const PropertyText slice = string_property(message, "slice");
        auto appended = texts.append(*id, *sequence, slice.view(), now);
        if (!appended) {
            responder.reject(appended.error().text);
            return;
        }
        responder.resolve_null();
        return;
    }
    if (kind == "drop" && id) {
        texts.drop(*id);
        responder.resolve_null();
        return;
    }
    const std::optional<std::uint64_t> offset = count_property(message, "offset");
    if (kind == "read" && id && offset) {
        auto slice = texts.read_answer(*id, *offset, now);
        if (!slice) {
            responder.reject(slice.error().text);
            return;
        }
        std::string answer = fmt::format(R"({{"next":{},"slice":)", *offset + slice->size());
        json::append_quoted(answer, *slice);
        answer += "}";
        responder.resolve_json(std::move(answer));
        return;
    }
    responder.reject(k_bad_text_message);
}

struct NamedText {
    std::vector<std::string> path; // empty: the whole body
    std::uint64_t id = 0;
};

// The message's list of texts sent ahead: [{path: [member, …], id}, …].
Result<std::vector<NamedText>> read_named_texts(std::string_view text_names, std::size_t most) {
    auto parsed = json::parse_json_value_from_text(text_names);
    const json::Array* list = parsed ? parsed->if_array() : nullptr;
    if (list == nullptr || list->size() > most) {
        return fail(k_bad_texts);
    }
    std::vector<NamedText> named;
    for (const json::Value& item : *list) {
        const json::Value* path = item.find("path");
        const json::Value* id = item.find("id");
        const json::Array* members = path != nullptr ? path->if_array() : nullptr;
        if (members == nullptr || members->size() > 8 || id == nullptr || !id->is_number() ||
            !id->if_number()->is_unsigned()) {
            return fail(k_bad_texts);
        }
        NamedText text{.id = id->if_number()->as_unsigned()};
        for (const json::Value& member : *members) {
            if (!member.is_string()) {
                return fail(k_bad_texts);
            }
            text.path.push_back(*member.if_string());
        }
        named.push_back(std::move(text));
    }
    return named;
}

// The call's arguments with the texts sent ahead in place: the whole body first, then each
// member, which the body must already have. Every named text leaves the registry whatever
// happens, so a refused call keeps none of them.
Result<json::ReadResult<json::Value>> arguments_with_texts(BridgeTexts& texts,
                                                           std::string_view text_names,
                                                           std::string_view inline_body) {
    auto named = read_named_texts(text_names, texts.limits().max_open);
    if (!named) {
        return std::unexpected(named.error());
    }
    std::vector<std::pair<std::vector<std::string>, Result<std::string>>> taken;
    for (NamedText& text : *named) {
        taken.emplace_back(std::move(text.path), texts.take(text.id));
    }
    std::optional<json::ReadResult<json::Value>> arguments;
    for (auto& [path, text] : taken) {
        if (!text) {
            return std::unexpected(text.error());
        }
        if (path.empty()) {
            if (arguments || !inline_body.empty()) {
                return fail(k_bad_texts);
            }
            arguments = json::parse_json_value_from_text(*text);
            text->clear();
            text->shrink_to_fit();
        }
    }
    if (!arguments) {
        arguments = json::parse_json_value_from_text(inline_body);
    }
    for (auto& [path, text] : taken) {
        if (path.empty()) {
            continue;
        }
        json::Value* at = *arguments ? &**arguments : nullptr;
        for (const std::string& member : path) {
            at = at != nullptr
                     ? at->if_object() != nullptr ? at->if_object()->find(member) : nullptr
                     : nullptr;
        }
        if (at == nullptr) {
            return fail(k_bad_texts);
        }
        *at = json::Value(std::move(*text));
    }
    return std::move(*arguments);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* record = static_cast<GtkShell::WindowRecord*>(data);
    GtkShell& shell = *record->shell;
    // Declared before everything that may hold a responder: whatever those answer while they
    // go still leaves through the reply.
    MessageReturn returned(*record, reply, jsc_value_get_context(message));
    try {
        // The view is the one whose handler this is, not necessarily the sender's (see the
        // bridge script): the key vouches for the sender, the view's address for the page.
        const bool object = jsc_value_is_object(message);
        if (!object || !carries_key(message, shell.bridge_key()) ||
            !on_embedded_origin(record->view)) {
            make_responder(shell, returned).reject(k_foreign_origin);
            return TRUE;
        }
        const std::optional<std::uint64_t> kind_units = string_length(message, "text");
        const PropertyText text_kind =
            kind_units && *kind_units <= 16 ? string_property(message, "text") : PropertyText();
        Responder responder =
            make_responder(shell, returned, kind_units ? LargeAnswers::Inline : LargeAnswers::Held);
        // What the page began and then forgot goes on its next message.
        record->texts.expire(BridgeTexts::Clock::now());
        if (kind_units) {
            run_text_message(*record, message, text_kind ? text_kind.view() : std::string_view(),
                             std::move(responder));
            return TRUE;
        }
        const PropertyText command_text = string_property(message, "command");
        const std::optional<std::uint64_t> body_units = string_length(message, "body");
        if (body_units && *body_units > k_inline_body_units) {
            responder.reject(k_body_too_long);
            return TRUE;
        }
        const PropertyText text_names = string_property(message, "texts");
        std::optional<json::ReadResult<json::Value>> arguments;
        {
            // The body's bytes go as soon as the arguments are parsed from them.
            const PropertyText body = string_property(message, "body");
            if (body && text_names) {
                auto filled = arguments_with_texts(record->texts, text_names.view(), body.view());
                if (!filled) {
                    responder.reject(filled.error().text);
                    return TRUE;
                }
                arguments = std::move(*filled);
            } else if (body) {
                arguments = json::parse_json_value_from_text(body.view());
            }
        }
        if (!command_text || !arguments) {
            responder.reject(k_malformed_message);
            return TRUE;
        }
        const std::string command(command_text.view());
        if (command.starts_with(k_plugin_prefix)) {
            if (!*arguments) {
                responder.reject(k_malformed_message);
                return TRUE;
            }
            run_plugin(shell, *record, command, **arguments, std::move(responder));
            return TRUE;
        }
        // A body that is not JSON still reaches its command, whose first argument then
        // answers with the text naming the command and the key.
        Invocation invocation{
            .window_label = record->label,
            .command = command,
            .arguments = *arguments ? std::move(**arguments) : json::Value(),
            .page_stop = record->page_life.get_token(),
            .responder = std::move(responder),
            .shell = &shell,
            .raw_body = !*arguments,
        };
        const bool handled =
            shell.hooks().command_handler && shell.hooks().command_handler(invocation);
        if (!handled) {
            invocation.responder.reject(unknown_command_text(invocation.command));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "command message failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "command message failed\n");
    }
    // Whatever happened, the responder answers when it goes (the unanswered text at worst).
    return TRUE;
}

bool opens_outside(std::string_view uri) {
    for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
        if (uri.size() >= scheme.size() &&
            g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) {
            return true;
        }
    }
    return false;
}

bool in_embedded_origin(std::string_view uri) {
    const std::string origin = std::string(k_embedded_origin);
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                       uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

} // namespace

void install_bridge(GtkShell::WindowRecord& record) {
    // Only into the embedded pages: WebKit gives a window a page opens (the print window) the
    // opener's scripts, and that blank window must not get the bridge.
    const std::string pages = std::string(k_embedded_origin) + "/*";
    const gchar* const allowed[] = {pages.c_str(), nullptr};
    std::string source = k_bridge_script;
    source += "(";
    json::append_quoted(source, record.shell->bridge_key());
    source += fmt::format(", {}, {}, {});", k_inline_body_units, k_page_slice_units,
                          k_page_slices_in_flight);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(record.content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(record.content,
                                                                           k_handler_name, nullptr);
    g_signal_connect(record.content, "script-message-with-reply-received::orvane",
                     G_CALLBACK(on_message), &record);
}

std::uint64_t GtkShell::add_resource(ShellUpdate update) {
    m_resources.emplace(++m_last_resource, std::move(update));
    return m_last_resource;
}

bool GtkShell::close_resource(std::uint64_t rid) {
    return m_resources.erase(rid) == 1;
}

void GtkShell::deliver_event(WindowRecord& window, std::string_view event,
                             const std::string& payload) {
    // Only to pages that listen: the listen operation is what a window's permissions admit.
    if (!window.listens.contains(event)) {
        return;
    }
    // The payload travels as a string literal and is parsed by the page, so even a payload
    // that is not JSON cannot become script.
    std::string script = "(() => { const ipc = window.__ORVANE_IPC__; if (ipc && ipc.deliver) "
                         "ipc.deliver(";
    json::append_quoted(script, event);
    script += ", JSON.parse(";
    json::append_quoted(script, payload);
    script += ")); })();";
    webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

gboolean decide_navigation(WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A page's own blob: content is always saved, never shown in place of the page.
        WebKitURIResponse* response =
            webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
        const char* response_uri =
            response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
        if (response_uri != nullptr && is_embedded_blob(response_uri)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* record = static_cast<GtkShell::WindowRecord*>(data);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view uri = raw_uri != nullptr ? raw_uri : "";
    const bool link_click = webkit_navigation_action_get_navigation_type(action) ==
                                WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                            webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_PRIMARY;
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                            (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    if (link_click && new_window && opens_outside(uri)) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, &error)) {
            std::fprintf(stderr, "the link cannot be opened: %s\n", error->message);
            g_error_free(error);
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // A file the page saves: a click on a link to the page's own blob: address (the page
    // gives it a download name; the response decision above turns it into a download).
    const bool saved_file = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                            webkit_navigation_action_get_navigation_type(action) ==
                                WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                            is_embedded_blob(uri);
    // The blank window the page opens to print from; the shell's `create` answer decides
    // whether this window may have one.
    const bool print_window =
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && is_blank_page(uri);
    const bool allowed = saved_file || print_window ||
                         (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                          (record->options.allow_navigation ? record->options.allow_navigation(uri)
                                                            : in_embedded_origin(uri)));
    if (allowed) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean show_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) {
        return FALSE; // prompts and leave-page questions keep WebKit's own dialog
    }
    auto* record = static_cast<GtkShell::WindowRecord*>(data);
    GtkWidget* box = gtk_message_dialog_new(
        record->window, GTK_DIALOG_MODAL,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
        webkit_script_dialog_get_message(dialog));
    webkit_script_dialog_ref(dialog);
    g_signal_connect(
        box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
            auto* pending = static_cast<WebKitScriptDialog*>(data);
            if (webkit_script_dialog_get_dialog_type(pending) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                webkit_script_dialog_confirm_set_confirmed(pending, response == GTK_RESPONSE_OK);
            }
            webkit_script_dialog_close(pending);
            webkit_script_dialog_unref(pending);
            gtk_widget_destroy(GTK_WIDGET(box));
        }),
        dialog);
    gtk_widget_show(box);
    return TRUE;
}

} // namespace orvane::platform
