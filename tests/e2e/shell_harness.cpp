// A desktop program made of the real window shell, guard and dispatcher, serving a tiny page
// set instead of the web interface. Its pages drive the checks and report each one through a
// harness command; the process prints "CHECK <name> ok|FAIL <detail>" lines, "READY" once the
// main page is up, and ends with the shell's exit code.
//
//   shell_harness bridge        the command bridge, events, the content policy, a second window
//   shell_harness second-start  waits for two second starts, reports what they did, ends
//   shell_harness pet           the pet's states and commands: the main page publishes a pet,
//                               the pet page reports one hit rectangle and starts a mouse drag
//                               on every primary press
//   shell_harness relay         one classroom request through the relay to the test's service
//   shell_harness relaunch      arms the relaunch watcher with the main window hidden, then
//                               shown; run from a copy of the harness beside its updater copy,
//                               which, started as the watcher, writes down its arguments
//   shell_harness updater       the shell's own update check against the update host at
//                               $ORVANE_HARNESS_UPDATE_ORIGIN, and the release's resource
//   shell_harness download      a page saves the same text file twice through a blob: link
//   shell_harness print         the main page opens its print window and looks for the bridge
//   shell_harness tray          the classroom tray turned on, off and on; each answer reported
//   shell_harness petasset      pet images through the petasset scheme, from the update host
//                               at $ORVANE_HARNESS_UPDATE_ORIGIN, in "main", "pet" and a third
//   shell_harness texts         large texts across the bridge in slices, both ways; slice
//                               sequences that lie; a reload in the middle of a transfer
//   shell_harness late ROUNDS   calls answered long after they were made: each round holds a
//                               call through 15 s without other traffic, then sends a second
//                               call, and only then is the first answered (by the second
//                               call's handler, or from a worker thread once it returned)
//   shell_harness page-loss ARGS  the teacher's store at $ORVANE_HARNESS_CLASSROOM_BASE: the
//                               first load of the main page stores a copy, starts a download
//                               and prints "OPERATION-STARTED"; the test then kills the page's
//                               process, and the page loaded after it lists the copies. ARGS:
//                               the request's ids and data as JSON
#include "app/classroom_window.h"
#include "app/desktop_run.h"
#include "app/setup.h"
#include "classroom/native_auth_state.h"
#include "pet/desktop_state.h"
#include "pet/pet_asset_manifest.h"
#include "pet/pet_context.h"
#include "platform/desktop.h"
#include "platform/invocation.h"
#include "platform/linux/gtk_shell.h"
#include "platform/window_shell.h"
#include "support/hash.h"
#include "support/runtime.h"
#include "update/shell_update_check.h"
#include "update/update_service.h"

#include "json/writer.h"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <string>
#include <thread>

namespace {

using namespace orvane;

// Content policy sent with each HTML page whose path does not start with "/petasset" (see
// serve_page): scripts, styles and connections only from the page's own origin, no objects and no
// frames. Because scripts are limited to 'self', the inline script in k_main_page must stay unrun
// and the script main.js adds from another origin must be blocked, which the main page reports as
// two checks.
constexpr char k_policy[] = "default-src 'self'; script-src 'self'; style-src 'self'; "
                            "connect-src 'self'; object-src 'none'; base-uri 'self'; "
                            "frame-src 'none'";

// Main page of the bridge scenario and the fallback for any scenario name main() does not list.
// The inline script would set window.__inlineRan; main.js reports the policy check as passed only
// if that flag is still undefined, so this inline script must stay in the page.
constexpr char k_main_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>harness</title>
<script>window.__inlineRan = true;</script>
<script type="module" src="/main.js"></script></head><body>main</body></html>)";

// Page of the second-start scenario: ready.js makes the harness print READY, and the process then
// stays up until on_second_instance has counted two further starts.
constexpr char k_second_start_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/ready.js"></script></head>
<body>waiting</body></html>)";

// Page that main.js opens in a hidden window labelled "pet". Its checks expect that window to be
// refused program and window commands.
constexpr char k_pet_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/pet.js"></script></head>
<body>pet</body></html>)";

// Page of the "open-courseware" scenario: its script reads the path given as the harness's second
// argument and reports what open_courseware answered for it.
constexpr char k_open_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/open.js"></script></head>
<body>open</body></html>)";

// Opens the path the harness was started with and reports how the command answered.
constexpr char k_open_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
async function run() {
  const path = await ipc.invoke('harness_arg', {});
  const opened = await outcome(ipc.invoke('open_courseware', { path }));
  await report('open-courseware', true, JSON.stringify(opened));
  await ipc.invoke('harness_done', {});
  await ipc.invoke('plugin:window|destroy', {});
}
run().catch((error) => report('open-page', false, String(error)));
)JS";

// Page that main.js opens in a window labelled "reloader". It loads twice: once to subscribe to
// close requests, then again as "?again" to ask the harness to close it.
constexpr char k_reload_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/reload.js"></script></head>
<body>reload</body></html>)";

// Subscribes to close requests, then loads a new page that has no handler for them.
constexpr char k_reload_js[] = R"JS(
import { ipc } from '/common.js';
if (location.search !== '?again') {
  await ipc.invoke('plugin:event|listen', { event: 'orvane://close-requested' });
  location.assign('/reload.html?again');
} else {
  await ipc.invoke('harness_close_window', { label: 'reloader' });
}
)JS";

// Module every page imports. ipc is the bridge object the shell puts on the page. report coerces
// ok to a boolean and detail to a string, so the harness_report handler gets the types it checks
// for. outcome never rejects: it turns a call into {resolved, value}, so a refused call becomes
// data a check can inspect instead of an error that would end the page's run.
constexpr char k_common_js[] = R"JS(
export const ipc = window.__ORVANE_IPC__;
export const report = (name, ok, detail = '') =>
  ipc.invoke('harness_report', { name, ok: Boolean(ok), detail: String(detail) });
export async function outcome(promise) {
  try { return { resolved: true, value: await promise }; }
  catch (error) { return { resolved: false, value: error }; }
}
)JS";

// Only says the page is up: harness_ready makes the process print READY.
constexpr char k_ready_js[] = R"JS(
import { ipc } from '/common.js';
ipc.invoke('harness_ready', {});
)JS";

// Runs the bridge checks in order: argument errors, a keyless post, an unknown command, an event,
// the content policy, navigation, window plugins, the tray, then the pet and reloader windows one
// after another. The violation listener is added before anything runs so it catches the blocked
// foreign script. The main window starts hidden (see main), so is_visible must answer false until
// show_classroom_window runs. Each child window wraps ipc.deliver around the previous one, so its
// done event is waited for before the next window is opened.
constexpr char k_main_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';

const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.blockedURI));

async function run() {
  const kind = await outcome(ipc.invoke('read_update_engine_kind', {}));
  await report('round-trip', kind.resolved && kind.value === 'legacy', JSON.stringify(kind));

  const refused = await outcome(ipc.invoke('set_autostart', { enabled: 'yes' }));
  await report('argument-rejection', !refused.resolved && typeof refused.value === 'string' &&
    refused.value.includes('set_autostart') && refused.value.includes('enabled'), JSON.stringify(refused));

  // One byte of "é" quoted alone would make the answer unreadable for the page.
  const uuid = await outcome(ipc.invoke('pause_courseware_download', { publicationId: 'é' + 'a'.repeat(30) }));
  await report('argument-text-is-utf8', !uuid.resolved && typeof uuid.value === 'string' &&
    uuid.value.includes('`é`') && uuid.value.includes('publicationId'), JSON.stringify(uuid));
  const long = await outcome(ipc.invoke('set_autostart', { enabled: 'x'.repeat(4 << 20) }));
  await report('argument-text-is-short', !long.resolved && typeof long.value === 'string' &&
    long.value.length < 400 && long.value.includes('x'.repeat(64) + '"…'), String(long.value).slice(0, 400));
  // A lone surrogate comes out of JSON.stringify as an escape no strict reader takes.
  const raw = await outcome(ipc.invoke('set_autostart', { enabled: '\ud800' }));
  await report('raw-body-names-command', !raw.resolved &&
    raw.value === 'invalid args `enabled` for command `set_autostart`: the call body is raw bytes, not JSON',
    JSON.stringify(raw));
  // The page's own handler, reached past the bridge: without the run's key nothing runs.
  const keyless = await outcome(window.webkit.messageHandlers.orvane.postMessage({ command: 'harness_report',
    body: JSON.stringify({ name: 'keyless-message-ran', ok: false, detail: 'dispatched' }) }));
  await report('keyless-message-refused', keyless.resolved && JSON.parse(keyless.value).ok === false &&
    JSON.parse(keyless.value).error === 'commands are taken only from the application\'s own pages',
    JSON.stringify(keyless));

  const unknown = await outcome(ipc.invoke('no_such_command', {}));
  await report('unknown-rejection', !unknown.resolved && unknown.value === 'command no_such_command not found',
    JSON.stringify(unknown));

  const got = new Promise((resolve) => {
    ipc.deliver = (event, payload) => { if (event === 'harness-ping') resolve(payload); };
  });
  await ipc.invoke('plugin:event|listen', { event: 'harness-ping' });
  await ipc.invoke('harness_emit', { event: 'harness-ping', payload: { n: 1, text: 'é"</script>\u2028' } });
  const payload = await got;
  await report('event', payload.n === 1 && payload.text === 'é"</script>\u2028', JSON.stringify(payload));

  const foreign = document.createElement('script');
  foreign.src = 'https://127.0.0.1:9/evil.js';
  const settled = new Promise((resolve) => { foreign.onerror = resolve; foreign.onload = resolve; });
  document.head.appendChild(foreign);
  await settled;
  await report('policy-blocks-foreign-script',
    violations.some((uri) => uri.startsWith('https://127.0.0.1:9')) && window.__evil === undefined,
    JSON.stringify(violations));
  await report('policy-blocks-inline-script', window.__inlineRan === undefined, '');

  // Navigation away from the application's own origin is refused: the page stays.
  const here = location.href;
  location.assign('https://127.0.0.1:9/away');
  await new Promise((resolve) => setTimeout(resolve, 500));
  await report('navigation-refused', location.href === here, location.href);

  const visible = await outcome(ipc.invoke('plugin:window|is_visible', {}));
  await report('plugin-admitted', visible.resolved && visible.value === false, JSON.stringify(visible));

  // The tray icon on a display without a system tray host: refused, so that the interface
  // keeps the window; then the classroom window.
  const trayOn = await outcome(ipc.invoke('set_classroom_tray', { enabled: true }));
  await report('tray-without-host', !trayOn.resolved &&
    trayOn.value === 'no system tray on this desktop', JSON.stringify(trayOn));
  const trayOff = await outcome(ipc.invoke('set_classroom_tray', { enabled: false }));
  await report('tray-hidden', trayOff.resolved && trayOff.value === null, JSON.stringify(trayOff));
  const background = await outcome(ipc.invoke('is_background_launch', {}));
  await report('not-a-background-launch', background.resolved && background.value === false,
    JSON.stringify(background));
  const shown = await outcome(ipc.invoke('show_classroom_window', {}));
  const nowVisible = await outcome(ipc.invoke('plugin:window|is_visible', {}));
  await report('classroom-window-shown', shown.resolved && shown.value === null &&
    nowVisible.resolved && nowVisible.value === true, JSON.stringify([shown, nowVisible]));

  const petDone = new Promise((resolve) => {
    const previous = ipc.deliver;
    ipc.deliver = (event, p) => { if (event === 'harness-pet-done') resolve(p); else previous(event, p); };
  });
  await ipc.invoke('plugin:event|listen', { event: 'harness-pet-done' });
  await ipc.invoke('harness_open_window', { label: 'pet', page: 'pet.html' });
  await petDone;

  const reloaderDone = new Promise((resolve) => {
    const previous = ipc.deliver;
    ipc.deliver = (event, p) => { if (event === 'harness-reloader-done') resolve(p); else previous(event, p); };
  });
  await ipc.invoke('plugin:event|listen', { event: 'harness-reloader-done' });
  await ipc.invoke('harness_open_window', { label: 'reloader', page: 'reload.html' });
  await reloaderDone;

  await ipc.invoke('harness_done', {});
  await ipc.invoke('plugin:window|destroy', {});
}
run().catch((error) => report('main-page', false, String(error)));
)JS";

// Runs in the window labelled "pet". harness_allows gives that label only event listen and
// unlisten, so plugin:window|show must be refused. The checks also expect the program's guard to
// answer WINDOW_COMMAND_FORBIDDEN for both a known program command and an unknown one.
// harness_pet_done then makes the harness emit harness-pet-done to "main", which lets main.js go
// on.
constexpr char k_pet_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
async function run() {
  const relay = await outcome(ipc.invoke('classroom_api_request', { request: { method: 'GET', path: '/x' } }));
  await report('guard-refuses-other-window', !relay.resolved && relay.value === 'WINDOW_COMMAND_FORBIDDEN',
    JSON.stringify(relay));
  const unknown = await outcome(ipc.invoke('no_such_command', {}));
  await report('guard-refuses-unknown-from-pet', !unknown.resolved && unknown.value === 'WINDOW_COMMAND_FORBIDDEN',
    JSON.stringify(unknown));
  const show = await outcome(ipc.invoke('plugin:window|show', {}));
  await report('plugin-refused-for-pet', !show.resolved, JSON.stringify(show));
  await ipc.invoke('harness_pet_done', {});
}
run().catch((error) => report('pet-page', false, String(error)));
)JS";

// Page of the download scenario. Its script prints READY only after the three saves, so the test
// reads READY as "all saves were attempted and the page is still here".
constexpr char k_download_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/download.js"></script></head>
<body>download</body></html>)";

// The same steps as the interface's text-file save: a blob with a byte-order mark, a hidden
// link with a download name, a click; then a blob: link without a download name, which must
// be saved too rather than replace the page.
constexpr char k_download_js[] = R"JS(
import { ipc, report } from '/common.js';
function save(name) {
  const address = URL.createObjectURL(new Blob(['\uFEFF', '{"schema":1}'], { type: 'text/plain;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = address;
  if (name) link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  return address;
}
async function run() {
  const address = save('Orvane-UI-Diagnostics.json');
  await report('blob-origin', address.startsWith('blob:orvane://localhost/'), address);
  await new Promise((resolve) => setTimeout(resolve, 500));
  save('Orvane-UI-Diagnostics.json');
  await new Promise((resolve) => setTimeout(resolve, 500));
  save('');
  await new Promise((resolve) => setTimeout(resolve, 500));
  await report('page-stays', document.body.textContent.includes('download'), document.body.textContent);
  ipc.invoke('harness_ready', {});
}
run().catch((error) => report('download-page', false, String(error)));
)JS";

// Page of the print scenario. For this scenario alone, main() lets this view open windows without
// a user gesture.
constexpr char k_print_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/print.js"></script></head>
<body>print</body></html>)";

// Opens the window the join text is printed from, as the interface does, and looks into it for
// the command bridge. WebKit hands such a window the opener's user content, so only the
// bridge's own rule (embedded pages only) keeps it out. The message handler stays there, and
// a command posted through it must run nothing.
constexpr char k_print_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
async function run() {
  const popup = window.open('', '_blank', 'width=700,height=700');
  await report('print-window-opened', popup != null, String(popup));
  const block = popup.document.createElement('pre');
  block.textContent = '<b>一班</b>';
  popup.document.body.replaceChildren(block);
  await report('print-window-text', popup.document.body.textContent === '<b>一班</b>' &&
    popup.document.querySelector('b') === null, popup.document.body.innerHTML);
  await new Promise((resolve) => setTimeout(resolve, 300));
  await report('print-window-without-bridge', popup.__ORVANE_IPC__ === undefined &&
    window.__ORVANE_IPC__ !== undefined, `bridge ${typeof popup.__ORVANE_IPC__}`);
  // WebKit still gives the window the handler; what it posts there must run nothing.
  const handler = popup.webkit?.messageHandlers?.orvane;
  if (handler) {
    const posted = await outcome(handler.postMessage({ command: 'harness_report',
      body: JSON.stringify({ name: 'print-window-command-ran', ok: false, detail: 'dispatched' }) }));
    await report('print-window-command-refused', posted.resolved && JSON.parse(posted.value).ok === false &&
      JSON.parse(posted.value).error === 'commands are taken only from the application\'s own pages',
      JSON.stringify(posted));
  } else {
    await report('print-window-command-refused', true, 'no handler in the print window');
  }
  const foreign = window.open('https://example.invalid/', '_blank');
  await report('print-window-only-blank', foreign == null, String(foreign));
  popup.close();
  await ipc.invoke('harness_done', {});
  await ipc.invoke('plugin:window|destroy', {});
}
run().catch((error) => report('print-page', false, String(error)));
)JS";

// Page of the tray scenario. Each of the three answers is reported as passed together with its
// text, so the test judges the answers from the printed detail.
constexpr char k_tray_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/tray.js"></script></head>
<body>tray</body></html>)";

// The classroom tray on a display whose test has a tray host running or not: turned on, off,
// and on again; each answer reported as it came.
constexpr char k_tray_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
async function run() {
  for (const [name, enabled] of [['tray-on', true], ['tray-off', false], ['tray-on-again', true]]) {
    const answer = await outcome(ipc.invoke('set_classroom_tray', { enabled }));
    await report(name, true, JSON.stringify(answer));
  }
  await ipc.invoke('harness_done', {});
  await ipc.invoke('plugin:window|destroy', {});
}
run().catch((error) => report('tray-page', false, String(error)));
)JS";

// Page of the relay scenario, run against the classroom service at ORVANE_HARNESS_CLASSROOM_BASE.
constexpr char k_relay_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/relay.js"></script></head>
<body>relay</body></html>)";

// The first request uses a lower-case method and an empty idempotency key. It must still reach the
// test's service, return status 200 with the roster body and requestId "rq-1", and carry no "cdt_"
// text anywhere in the reply. The second request's path climbs out of /classroom with "..", and
// the relay must refuse it with NATIVE_API_PATH_INVALID.
constexpr char k_relay_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
async function run() {
  const reply = await outcome(ipc.invoke('classroom_api_request',
    { request: { method: 'get', path: '/classroom/roster?page=1', idempotencyKey: '' } }));
  await report('relay-reaches-service', reply.resolved && reply.value.status === 200 &&
    reply.value.body.students?.[0] === '张三' && reply.value.requestId === 'rq-1' &&
    !JSON.stringify(reply.value).includes('cdt_'), JSON.stringify(reply));
  const refused = await outcome(ipc.invoke('classroom_api_request',
    { request: { method: 'GET', path: '/classroom/../admin' } }));
  await report('relay-refuses-path', !refused.resolved && refused.value === 'NATIVE_API_PATH_INVALID',
    JSON.stringify(refused));
  await ipc.invoke('harness_done', {});
  await ipc.invoke('plugin:window|destroy', {});
}
run().catch((error) => report('relay-page', false, String(error)));
)JS";

// Page of the relaunch scenario, loaded into the hidden main window. Its script shows the window
// between the first two armings.
constexpr char k_relaunch_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/relaunch.js"></script></head>
<body>relaunch</body></html>)";

// since grows strictly from one arming to the next: Math.max(Date.now(), last + 1) turns two
// armings in the same millisecond, say at 5000, into 5000 and 5001. record_watcher_start names its
// file after this value, so each arming leaves its own file. The ARMED line tells the test which
// value belongs to which window state. The third arming targets "1.11.8" and is expected to answer
// false.
constexpr char k_relaunch_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
// Each arming gets a time of its own, by which the test finds the watcher it started.
let last = 0;
async function arm(targetVersion, window) {
  const since = Math.max(Date.now(), last + 1);
  last = since;
  const armed = await outcome(ipc.invoke('arm_update_relaunch', { targetVersion, since }));
  await ipc.invoke('harness_line', { text: 'ARMED ' + window + ' ' + since });
  return armed;
}
async function run() {
  const hidden = await arm('1.12.0', 'hidden');
  await report('armed-hidden', hidden.resolved && hidden.value === true, JSON.stringify(hidden));
  await ipc.invoke('plugin:window|show', {});
  const shown = await arm('1.12.0', 'shown');
  await report('armed-shown', shown.resolved && shown.value === true, JSON.stringify(shown));
  const same = await arm('1.11.8', 'same');
  await report('armed-nothing', same.resolved && same.value === false, JSON.stringify(same));
  await ipc.invoke('harness_done', {});
  await ipc.invoke('plugin:window|destroy', {});
}
run().catch((error) => report('relaunch-page', false, String(error)));
)JS";

// Page of the updater scenario. main() installs the program's own update check for it, pointed at
// ORVANE_HARNESS_UPDATE_ORIGIN.
constexpr char k_updater_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/updater.js"></script></head>
<body>updater</body></html>)";

// The update engine's call: 15 s, no downgrades; the release's resource released afterwards.
constexpr char k_updater_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
async function run() {
  const found = await outcome(ipc.invoke('plugin:updater|check', { timeout: 15000, allowDowngrades: false }));
  await report('update-found', found.resolved && found.value.version === '1.12.0' &&
    found.value.body === '## Orvane 1.12.0' && found.value.date === '2026-12-01T08:00:00.000Z' &&
    Number.isInteger(found.value.rid), JSON.stringify(found));
  const closed = await outcome(ipc.invoke('plugin:resources|close', { rid: found.value.rid }));
  const again = await outcome(ipc.invoke('plugin:resources|close', { rid: found.value.rid }));
  await report('update-released', closed.resolved && closed.value === null && !again.resolved,
    JSON.stringify([closed, again]));
  const bad = await outcome(ipc.invoke('plugin:updater|check', { timeout: '15000' }));
  await report('update-bad-timeout', !bad.resolved && bad.value.includes('timeout'), JSON.stringify(bad));
  await ipc.invoke('harness_done', {});
  await ipc.invoke('plugin:window|destroy', {});
}
run().catch((error) => report('updater-page', false, String(error)));
)JS";

// Images may come from the petasset scheme; the page may also fetch from it (its HEAD check).
constexpr char k_petasset_policy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' petasset:; "
    "connect-src 'self' petasset:; object-src 'none'; base-uri 'self'; frame-src 'none'";

// Served with k_petasset_policy because its path starts with "/petasset". It is the main page of
// the petasset scenario.
constexpr char k_petasset_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/petasset-main.js"></script></head>
<body>images</body></html>)";

// Page that petasset-main.js opens in a window labelled "other", a label that is neither "main"
// nor "pet".
constexpr char k_petasset_other_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/petasset-other.js"></script></head>
<body>other</body></html>)";

// The first image of the embedded manifest is filled in as IMAGE and its size as BYTES.
constexpr char k_petasset_main_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
const url = 'petasset://localhost/IMAGE';
async function loadImage(src) {
  const img = new Image();
  const settled = new Promise((resolve) => { img.onload = () => resolve(true); img.onerror = () => resolve(false); });
  img.src = src;
  document.body.appendChild(img);
  return { loaded: await settled, width: img.naturalWidth };
}
async function run() {
  const head = await outcome(fetch(url, { method: 'HEAD' }).then((r) =>
    ({ status: r.status, length: r.headers.get('content-length'), type: r.headers.get('content-type') })));
  await report('petasset-head', head.resolved && head.value.status === 200 &&
    head.value.length === 'BYTES' && head.value.type === 'image/webp', JSON.stringify(head));
  const shown = await loadImage(url);
  await report('petasset-img', shown.loaded && shown.width > 0, JSON.stringify(shown));
  const get = await outcome(fetch(url + '?retry=1').then(async (r) =>
    ({ status: r.status, size: (await r.arrayBuffer()).byteLength })));
  await report('petasset-get', get.resolved && get.value.status === 200 && get.value.size === BYTES,
    JSON.stringify(get));
  const missing = await outcome(fetch('petasset://localhost/' + 'a'.repeat(64) + '.webp').then((r) => r.status));
  await report('petasset-unlisted', missing.resolved && missing.value === 404, JSON.stringify(missing));
  const other = new Promise((resolve) => {
    ipc.deliver = (event, p) => { if (event === 'harness-other-done') resolve(p); };
  });
  await ipc.invoke('plugin:event|listen', { event: 'harness-other-done' });
  await ipc.invoke('harness_open_window', { label: 'other', page: 'petasset-other.html' });
  await other;
  await ipc.invoke('harness_done', {});
  await ipc.invoke('plugin:window|destroy', {});
}
run().catch((error) => report('petasset-page', false, String(error)));
)JS";

// Fetches the same image from the window labelled "other" and expects status 403.
// harness_other_done then destroys that window and emits harness-other-done to "main", which
// resolves the wait in petasset-main.js.
constexpr char k_petasset_other_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
async function run() {
  const got = await outcome(fetch('petasset://localhost/IMAGE').then((r) => r.status));
  await report('petasset-third-window', got.resolved && got.value === 403, JSON.stringify(got));
  await ipc.invoke('harness_other_done', {});
}
run().catch((error) => report('petasset-other-page', false, String(error)));
)JS";

// Puts the first entry of the embedded pet asset manifest into a page script: every IMAGE mark
// becomes that entry's file name and every BYTES mark its byte count, as a decimal string. If the
// manifest fails its check or lists nothing, the script is returned with the marks still in it.
std::string with_first_image(std::string script) {
    // check_pet_asset_manifest validates the embedded manifest. Its result is tested both for
    // success and for an empty list before front() is read.
    const auto assets = pet::check_pet_asset_manifest(pet::k_embedded_pet_asset_manifest);
    if (!assets || assets->empty()) {
        return script;
    }
    // Two mark and value pairs, handled in turn. For example, a first entry of 1234 bytes turns
    // "size === BYTES" into "size === 1234" and "=== 'BYTES'" into "=== '1234'".
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"IMAGE", assets->front().file},
          {"BYTES", std::to_string(assets->front().bytes)}}) {
        // Searches again from the start after each replacement, until the mark no longer occurs in
        // the script.
        for (auto at = script.find(mark); at != std::string::npos; at = script.find(mark)) {
            script.replace(at, mark.size(), value);
        }
    }
    return script;
}

// Page of the late scenario. Its round count comes from the harness's second argument and defaults
// to 3.
constexpr char k_late_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/late.js"></script></head>
<body>late</body></html>)";

// WebKit drops the script context of its messages after some 10 s without one, and makes a
// fresh one at the next: each round waits past that with a call outstanding.
constexpr char k_late_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
const rounds = Number(await ipc.invoke('harness_arg', {})) || 3;
const ways = ['by-second-call', 'from-worker', 'rejected-from-worker'];
for (let round = 1; round <= rounds; round += 1) {
  const way = ways[(round - 1) % ways.length];
  const held = outcome(ipc.invoke('harness_hold', { round }));
  await new Promise((resolve) => setTimeout(resolve, 15000));
  const released = await outcome(ipc.invoke('harness_release', { round, way }));
  const answer = await held;
  const expected = way === 'rejected-from-worker'
    ? !answer.resolved && answer.value === `held call ${round} refused: "é"`
    : answer.resolved && answer.value.round === round && answer.value.text === 'é\u2028"';
  // The page goes on as a page does: calls of its own in the fresh context.
  const busy = await Promise.all(Array.from({ length: 20 }, (_, n) =>
    outcome(ipc.invoke('harness_measure', { text: `round ${round} call ${n} 课件` }))));
  await report(`late-answer-${round}`, released.resolved && expected && busy.every((b) => b.resolved),
    JSON.stringify([way, answer, released]));
}
await ipc.invoke('harness_done', {});
await ipc.invoke('plugin:window|destroy', {});
)JS";

// Page of the page-loss scenario. harness_page_load tells each load of it whether it is the first.
constexpr char k_page_loss_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/page-loss.js"></script></head>
<body>page-loss</body></html>)";

// Each load of the page asks the harness which one it is: the process of the first is killed
// while its download waits at the service.
constexpr char k_page_loss_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
const load = await ipc.invoke('harness_page_load', {});
const ids = JSON.parse(await ipc.invoke('harness_arg', {}));
const request = (action, versionId, data) => ({ request: { action, accountId: ids.account,
  coursewareId: ids.courseware, versionId, accessToken: ids.token, ...(data ? { data } : {}) } });
if (load === 1) {
  const stored = await outcome(ipc.invoke('teacher_courseware', request('store', ids.kept, ids.data)));
  await report('stored-before-loss', stored.resolved && stored.value.saved === true, JSON.stringify(stored));
  ipc.invoke('teacher_courseware', request('download', ids.pending));
  await ipc.invoke('harness_line', { text: 'OPERATION-STARTED' });
} else {
  const listed = await outcome(ipc.invoke('teacher_courseware', request('list', '')));
  await report('store-free-after-loss', listed.resolved, JSON.stringify(listed));
  const text = JSON.stringify(listed.value);
  await report('copies-as-before', text.includes(ids.kept) && !text.includes(ids.pending), text);
  await ipc.invoke('harness_done', {});
  await ipc.invoke('plugin:window|destroy', {});
}
)JS";

// Main page of the pet scenario. It only publishes a pet and never calls harness_done or destroys
// its window, so the process runs until the test ends it.
constexpr char k_pet_main_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/pet-main.js"></script></head>
<body>main</body></html>)";

// Publishes snapshot sequence 1 for scope 'pet-1' and expects a null answer. The pet desktop page
// uses the same scope in all of its pet commands.
constexpr char k_pet_main_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
const published = await outcome(ipc.invoke('pet_publish',
  { sequence: 1, snapshot: { scope: 'pet-1', options: { size: 'medium' } } }));
await report('pet-published', published.resolved && published.value === null, JSON.stringify(published));
)JS";

// Pet page with no margins and a transparent background, so client coordinates start at the view's
// corner and nothing but the pet's own drawing shows.
constexpr char k_pet_desktop_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>html,body{margin:0;background:transparent}</style>
<script type="module" src="/pet-desktop.js"></script></head><body></body></html>)";

// Reports one hit rectangle for scope 'pet-1', 100 by 80 at (20, 30) in page units, together with
// the view's size. A primary press prints DRAG-STARTED with the press point, waits for pet_drag to
// settle, then prints DRAG-ENDED with its outcome. A middle press runs begin, drag, a move 30
// right and 20 down, then end, and prints all four outcomes on one SESSION line. Other buttons are
// ignored. PET-READY is printed only after the listener is installed, so a press the test makes
// after reading it is handled.
constexpr char k_pet_desktop_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
const regions = { width: innerWidth, height: innerHeight,
  rects: [{ x: 20, y: 30, width: 100, height: 80 }] };
const set = await outcome(ipc.invoke('pet_set_regions', { scope: 'pet-1', regions }));
await report('pet-regions', set.resolved && set.value === null, JSON.stringify([set, innerWidth, innerHeight]));
document.addEventListener('pointerdown', async (event) => {
  if (event.button === 1) {
    // A middle press runs a pointer session as touch would: 30 and 20 page units away.
    const sessionId = crypto.randomUUID();
    const viewport = { viewportWidth: innerWidth, viewportHeight: innerHeight };
    const at = { clientX: event.clientX, clientY: event.clientY };
    const begun = await outcome(ipc.invoke('pet_pointer_begin',
      { request: { sessionId, scope: 'pet-1', ...at, ...viewport } }));
    const mouse = await outcome(ipc.invoke('pet_drag', {}));
    const moved = await outcome(ipc.invoke('pet_pointer_move', { request: { sessionId, scope: 'pet-1',
      sequence: 1, frame: begun.value?.frame ?? 0, clientX: at.clientX + 30, clientY: at.clientY + 20, ...viewport } }));
    const ended = await outcome(ipc.invoke('pet_pointer_end', { request: { sessionId, scope: 'pet-1', sequence: 2 } }));
    await ipc.invoke('harness_line', { text: 'SESSION ' + JSON.stringify([begun, mouse, moved, ended]) });
    return;
  }
  if (event.button !== 0) return;
  await ipc.invoke('harness_line', { text: 'DRAG-STARTED ' + event.clientX + ' ' + event.clientY });
  const drag = await outcome(ipc.invoke('pet_drag', {}));
  await ipc.invoke('harness_line', { text: 'DRAG-ENDED ' + JSON.stringify(drag) });
});
await ipc.invoke('harness_line', { text: 'PET-READY ' + innerWidth + ' ' + innerHeight });
)JS";

// Page of the texts scenario. It is loaded a second time as "?reloaded" to check what a reload
// leaves behind.
constexpr char k_texts_page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/texts.js"></script></head>
<body>texts</body></html>)";

// Large texts through the bridge script's own slicing, then raw slice messages (with the run's
// key, which the harness hands this page alone) that lie, then a reload in the middle of one.
constexpr char k_texts_js[] = R"JS(
import { ipc, report, outcome } from '/common.js';
const mib = 1024 * 1024;
const key = await ipc.invoke('harness_key', {});
const raw = (message) => window.webkit.messageHandlers.orvane.postMessage({ ...message, key })
  .then((reply) => JSON.parse(reply));
const held = () => ipc.invoke('harness_open_texts', {});
async function digest(text) {
  const hash = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join('');
}
function* slicesOf(text, units) {
  for (let at = 0; at < text.length; at += units) yield text.slice(at, at + units);
}
// A text the slices must carry exactly: characters of one, two and three UTF-8 bytes and
// surrogate pairs, none of them cut where an automatic slice ends.
const sample = (units) => ('课件é\u{1F600}ab\u00e9'.repeat(Math.ceil(units / 8))).slice(0, units - 1) + 'z';

if (location.search === '?reloaded') {
  const before = JSON.parse(sessionStorage.getItem('texts-reload'));
  const open = await held();
  const used = await raw({ command: 'harness_measure', body: '{"text":""}',
    texts: JSON.stringify([{ path: ['text'], id: before.id }]) });
  const again = await outcome(ipc.invoke('harness_measure', { text: '' },
    { texts: [{ path: ['text'], length: 8, slices: ['QUJD', 'RUZH'] }] }));
  await report('reload-drops-half-sent', open.open === 0 && open.held === 0 && !used.ok &&
    again.resolved && again.value.bytes === 8, JSON.stringify([before, open, used, again]));
  await ipc.invoke('harness_done', {});
  await ipc.invoke('plugin:window|destroy', {});
} else {
  // A member text of 24 Mi units, sent as the page's own slices.
  const member = sample(24 * mib);
  const sent = await outcome(ipc.invoke('harness_measure', { text: '' },
    { texts: [{ path: ['text'], length: member.length, slices: slicesOf(member, 4 * mib) }] }));
  await report('member-text-in-slices', sent.resolved && sent.value.sha256 === await digest(member),
    JSON.stringify(sent).slice(0, 300));
  // A body over the inline bound, sliced by the bridge script itself.
  const body = sample(9 * mib);
  const whole = await outcome(ipc.invoke('harness_measure', { text: body }));
  await report('long-body-in-slices', whole.resolved && whole.value.sha256 === await digest(body),
    JSON.stringify(whole).slice(0, 300));
  // An answer over the reply bound, read back in slices.
  const answer = await outcome(ipc.invoke('harness_answer', { units: 20 * mib }));
  await report('long-answer-in-slices', answer.resolved && answer.value.text === sample(20 * mib),
    JSON.stringify(answer).slice(0, 300));
  const afterwards = await held();
  await report('nothing-held-after-use', afterwards.open === 0 && afterwards.held === 0, JSON.stringify(afterwards));

  // Lies, each refused and freed; a good transfer works after each.
  const begin = async (length) => (await raw({ text: 'begin', length })).value;
  const append = (id, sequence, slice) => raw({ text: 'append', id, sequence, slice });
  const use = (id) => raw({ command: 'harness_measure', body: '{"text":""}', texts: JSON.stringify([{ path: ['text'], id }]) });
  const lies = [
    ['lie-more-than-declared', async () => { const id = await begin(4); await append(id, 0, 'QUJD'); return [await append(id, 1, 'E'), await use(id)]; }],
    ['lie-out-of-order', async () => { const id = await begin(8); await append(id, 0, 'QUJD'); return [await append(id, 2, 'RUZH'), await use(id)]; }],
    ['lie-never-finished', async () => { const id = await begin(8); await append(id, 0, 'QUJD'); return [await use(id), await use(id)]; }],
    ['lie-slice-too-long', async () => { const id = await begin(9 * mib); return [await append(id, 0, 'x'.repeat(8 * mib + 1)), await use(id)]; }],
    ['lie-too-long', async () => [await raw({ text: 'begin', length: 2 ** 40 })]],
    ['lie-body-inline', async () => [await raw({ command: 'harness_measure', body: JSON.stringify({ text: 'x'.repeat(9 * mib) }) })]],
    ['lie-unknown-text', async () => [await use(987654)]],
  ];
  for (const [name, lie] of lies) {
    const replies = await lie();
    const open = await held();
    const good = await outcome(ipc.invoke('harness_measure', { text: '' },
      { texts: [{ path: ['text'], length: 4, slices: ['QU', 'JD'] }] }));
    await report(name, replies.every((reply) => reply.ok === false && typeof reply.error === 'string') &&
      open.open === 0 && good.resolved && good.value.bytes === 4, JSON.stringify([replies, open, good]));
  }
  const many = [];
  for (let i = 0; i < 5; i += 1) many.push(await raw({ text: 'begin', length: 4 }));
  await report('lie-too-many-open', many.slice(0, 4).every((r) => r.ok) && !many[4].ok, JSON.stringify(many));
  for (const reply of many.filter((r) => r.ok)) await raw({ text: 'drop', id: reply.value });

  // Half a transfer, then the page reloads.
  const id = await begin(8);
  await append(id, 0, 'QUJD');
  const half = await held();
  sessionStorage.setItem('texts-reload', JSON.stringify({ id, half }));
  location.assign('/texts.html?reloaded');
}
)JS";

// Every page and script the harness serves, by exact request path: content type, then body. The
// map is built during static initialization, so with_first_image runs and reads the embedded
// manifest before main starts. A path that is not a key here gets 404 from serve_page.
const std::map<std::string, std::pair<std::string, std::string>> k_pages = {
    {"/texts.html", {"text/html", k_texts_page}},
    {"/texts.js", {"text/javascript", k_texts_js}},
    {"/late.html", {"text/html", k_late_page}},
    {"/late.js", {"text/javascript", k_late_js}},
    {"/page-loss.html", {"text/html", k_page_loss_page}},
    {"/page-loss.js", {"text/javascript", k_page_loss_js}},
    {"/pet-main.html", {"text/html", k_pet_main_page}},
    {"/pet-main.js", {"text/javascript", k_pet_main_js}},
    {"/pet-desktop.html", {"text/html", k_pet_desktop_page}},
    {"/pet-desktop.js", {"text/javascript", k_pet_desktop_js}},
    {"/petasset.html", {"text/html", k_petasset_page}},
    {"/petasset-other.html", {"text/html", k_petasset_other_page}},
    {"/petasset-main.js", {"text/javascript", with_first_image(k_petasset_main_js)}},
    {"/petasset-other.js", {"text/javascript", with_first_image(k_petasset_other_js)}},
    {"/index.html", {"text/html", k_main_page}},
    {"/relay.html", {"text/html", k_relay_page}},
    {"/print.html", {"text/html", k_print_page}},
    {"/tray.html", {"text/html", k_tray_page}},
    {"/tray.js", {"text/javascript", k_tray_js}},
    {"/print.js", {"text/javascript", k_print_js}},
    {"/download.html", {"text/html", k_download_page}},
    {"/download.js", {"text/javascript", k_download_js}},
    {"/relay.js", {"text/javascript", k_relay_js}},
    {"/updater.html", {"text/html", k_updater_page}},
    {"/relaunch.html", {"text/html", k_relaunch_page}},
    {"/relaunch.js", {"text/javascript", k_relaunch_js}},
    {"/updater.js", {"text/javascript", k_updater_js}},
    {"/second-start.html", {"text/html", k_second_start_page}},
    {"/pet.html", {"text/html", k_pet_page}},
    {"/open.html", {"text/html", k_open_page}},
    {"/open.js", {"text/javascript", k_open_js}},
    {"/common.js", {"text/javascript", k_common_js}},
    {"/main.js", {"text/javascript", k_main_js}},
    {"/pet.js", {"text/javascript", k_pet_js}},
    {"/ready.js", {"text/javascript", k_ready_js}},
    {"/reload.html", {"text/html", k_reload_page}},
    {"/reload.js", {"text/javascript", k_reload_js}},
};

// The capabilities the program's configuration grants, as the shell sees them.
bool harness_allows(std::string_view label, std::string_view permission) {
    // The main window gets the event and window defaults, show, hide and destroy, the updater
    // check and the resources default. These cover the plugin calls the pages make from "main":
    // is_visible, show, destroy, updater check and resources close.
    if (label == "main") {
        return permission == "core:event:default" || permission == "core:window:default" ||
               permission == "core:window:allow-show" || permission == "core:window:allow-hide" ||
               permission == "core:window:allow-destroy" || permission == "updater:allow-check" ||
               permission == "core:resources:default";
    }
    // "pet" and "reloader" may only listen to and unlisten from events. Any plugin window call
    // from them, such as pet.js's show, is therefore expected to be refused.
    if (label == "pet" || label == "reloader") {
        return permission == "core:event:allow-listen" || permission == "core:event:allow-unlisten";
    }
    // Every other label, including "other", is granted nothing.
    return false;
}

// Writes one line to stdout and flushes it. When stdout is a pipe the C library buffers it in
// blocks, so without the flush the test could wait on a CHECK or READY line that has already been
// written.
void line(const std::string& text) {
    std::fprintf(stdout, "%s\n", text.c_str());
    std::fflush(stdout);
}

// Returns the string member `key` of a call's arguments, or an empty string when it is absent or
// not a string. A report with no name still prints, for example "CHECK  ok ".
std::string text_of(const json::Value& args, std::string_view key) {
    const json::Value* value = args.find(key);
    return value != nullptr && value->is_string() ? *value->if_string() : std::string();
}

// Returns the member as an int only when it is an unsigned JSON number, and -1 otherwise. A
// missing or negative round therefore looks up key -1 in held_calls.
int int_of(const json::Value& args, std::string_view key) {
    const json::Value* value = args.find(key);
    return value != nullptr && value->is_number() && value->if_number()->is_unsigned()
               ? static_cast<int>(value->if_number()->as_unsigned())
               : -1;
}

// The calls the "late" scenario holds, by round. Main thread only.
std::map<int, platform::Responder>& held_calls() {
    // Function-local static, created on first use. Each entry owns the responder of a harness_hold
    // call that has not been answered yet.
    static std::map<int, platform::Responder> calls;
    return calls;
}

// Harness commands first, everything else through the program's own guard and dispatcher.
// `argument`: the scenario's argument (the open-courseware scenario's path).
bool handle(platform::Invocation& call, const platform::CommandHandler& program,
            const std::string& argument) {
    // Every handler below reaches the shell through the call. Only some of them cast it to the GTK
    // shell.
    platform::Shell& shell = *call.shell;
    // Prints "CHECK <name> ok <detail>" only when "ok" is a JSON true. A missing "ok", false, or
    // the string "true" all print FAIL. For example, name "event" with detail "{}" prints "CHECK
    // event ok {}".
    if (call.command == "harness_report") {
        const json::Value* ok = call.arguments.find("ok");
        const bool passed = ok != nullptr && ok->if_bool() != nullptr && *ok->if_bool();
        line("CHECK " + text_of(call.arguments, "name") + (passed ? " ok " : " FAIL ") +
             text_of(call.arguments, "detail"));
        call.responder.resolve_null();
        return true;
    }
    if (call.command == "harness_emit") {
        // Emits to "main" only, whichever window asked, and the emit's result is discarded. A
        // missing payload is sent as the compact form of a default json::Value.
        const json::Value* payload = call.arguments.find("payload");
        (void)shell.emit_to("main", text_of(call.arguments, "event"),
                            json::to_compact(payload != nullptr ? *payload : json::Value()));
        call.responder.resolve_null();
        return true;
    }
    if (call.command == "harness_open_window") {
        // Harness child windows are 200 by 200 and start hidden. Label and page come from the
        // call, and a creation error goes back to the page as the rejection text.
        platform::WindowOptions options;
        options.label = text_of(call.arguments, "label");
        options.page = text_of(call.arguments, "page");
        options.width = 200;
        options.height = 200;
        options.visible = false;
        auto created = shell.create_window(std::move(options));
        if (created) {
            call.responder.resolve_null();
        } else {
            call.responder.reject(created.error().text);
        }
        return true;
    }
    // Destroys the "other" window before telling "main", so by the time petasset-main.js goes on
    // that window is gone.
    if (call.command == "harness_other_done") {
        (void)shell.destroy("other");
        (void)shell.emit_to("main", "harness-other-done", "null");
        call.responder.resolve_null();
        return true;
    }
    if (call.command == "harness_close_window") {
        // What GTK does with the close button's delete event: the handlers decide, and a
        // window that none of them keeps is destroyed. A page that no longer listens keeps
        // nothing.
        call.responder.resolve_null();
        // This handler and several below cast to GtkShell: the harness reaches the GTK records,
        // windows and views directly.
        auto& gtk = static_cast<platform::GtkShell&>(shell);
        const std::string label = text_of(call.arguments, "label");
        if (auto* record = gtk.find(label)) {
            // A synthetic GDK delete event is emitted on the window's "delete-event" signal. kept
            // receives the handlers' answer, where TRUE means some handler kept the window.
            GdkEvent* event = gdk_event_new(GDK_DELETE);
            gboolean kept = FALSE;
            g_signal_emit_by_name(record->window, "delete-event", event, &kept);
            gdk_event_free(event);
            if (!kept) {
                gtk_widget_destroy(GTK_WIDGET(record->window));
            }
        }
        // The check passes only if the window is gone. It fails if the close-request subscription
        // made by the first load of reload.html still kept the window after the page reloaded.
        const bool closed = gtk.find(label) == nullptr;
        line(std::string("CHECK reload-clears-subscriptions ") +
             (closed ? "ok" : "FAIL still open"));
        // A window that was kept is destroyed anyway, so a failed check does not leave it open.
        // "main" is then told, which resolves reloaderDone in main.js.
        if (auto* record = gtk.find(label)) {
            gtk_widget_destroy(GTK_WIDGET(record->window));
        }
        (void)shell.emit_to("main", "harness-reloader-done", "null");
        return true;
    }
    if (call.command == "harness_pet_done") {
        (void)shell.emit_to("main", "harness-pet-done", "null");
        call.responder.resolve_null();
        return true;
    }
    // Sends the shell's bridge key back to the page as a JSON string. texts.js uses it to post raw
    // slice messages straight to the WebKit handler.
    if (call.command == "harness_key") {
        std::string quoted;
        json::append_quoted(quoted, static_cast<platform::GtkShell&>(shell).bridge_key());
        call.responder.resolve_json(std::move(quoted));
        return true;
    }
    // Reports how many text transfers the calling window has open and how many units they hold, or
    // 0 and 0 when the caller's record is not found. texts.js expects both to be 0 after every
    // finished or refused transfer.
    if (call.command == "harness_open_texts") {
        auto* record = static_cast<platform::GtkShell&>(shell).find(call.window_label);
        call.responder.resolve_json(fmt::format(
            R"({{"open":{},"held":{}}})", record != nullptr ? record->texts.open_count() : 0,
            record != nullptr ? record->texts.held_units() : 0));
        return true;
    }
    if (call.command == "harness_measure") {
        // The text as the command receives it: its UTF-8 length and digest.
        const std::string text = text_of(call.arguments, "text");
        // bytes is the UTF-8 length of the received text and sha256 its hex digest, which texts.js
        // compares with a SHA-256 it computes in the page. An empty or missing text gives bytes 0.
        // Two four-character slices declared as length 8 are expected to arrive as 8 bytes.
        call.responder.resolve_json(fmt::format(R"({{"bytes":{},"sha256":"{}"}})", text.size(),
                                                sha256_hex(as_bytes(text))));
        return true;
    }
    if (call.command == "harness_answer") {
        // The page's sample text of the asked length, as the bridge script's page builds it.
        const json::Value* units = call.arguments.find("units");
        // A missing or non-numeric units value gives 0, and the answer is then the empty text.
        const std::size_t wanted =
            units != nullptr && units->is_number() ? units->if_number()->as_unsigned() : 0;
        // Whole patterns of eight units; the last unit (a two-byte é) becomes "z".
        const std::string pattern = "课件é\xF0\x9F\x98\x80"
                                    "ab\xC3\xA9";
        // Worked case for units 16: the pattern is 8 UTF-16 units and 16 bytes (3+3+2+4+1+1+2), so
        // two copies give 32 bytes. Dropping the final two-byte é and appending "z" leaves 31
        // bytes and 16 units, the same as the page's sample(16).
        std::string text;
        text.reserve(wanted / 8 * pattern.size());
        for (std::size_t at = 0; at < wanted / 8; ++at) {
            text += pattern;
        }
        // Fewer than 8 units gives no whole pattern, so there is no é to cut and the text stays
        // empty.
        if (!text.empty()) {
            text.resize(text.size() - 2);
            text += 'z';
        }
        // The text is quoted through json::append_quoted, so its multi-byte characters reach the
        // page as the same text.
        std::string answer = R"({"text":)";
        json::append_quoted(answer, text);
        answer += "}";
        call.responder.resolve_json(std::move(answer));
        return true;
    }
    // The responder is moved into held_calls and no answer is sent, so the page's promise for this
    // round stays pending until a later harness_release.
    if (call.command == "harness_hold") {
        // Held here until the page's next call says how to answer it.
        held_calls().emplace(int_of(call.arguments, "round"), std::move(call.responder));
        return true;
    }
    if (call.command == "harness_release") {
        // A release for a round that holds nothing is refused, and the held map is left as it was.
        const auto found = held_calls().find(int_of(call.arguments, "round"));
        if (found == held_calls().end()) {
            call.responder.reject("no call held for that round");
            return true;
        }
        const int round = found->first;
        // The responder is moved out and its entry erased before any answer is sent, so a second
        // release for the same round finds nothing.
        platform::Responder held = std::move(found->second);
        held_calls().erase(found);
        const std::string way = text_of(call.arguments, "way");
        // JSON with escapes. The page decodes "text" as é, U+2028 and a double quote, which is
        // what late.js compares against.
        const std::string answer = fmt::format(R"({{"round":{},"text":"\u00e9\u2028\""}})", round);
        // "by-second-call": the held call is resolved inside this handler, before the releasing
        // call gets its own null answer.
        if (way == "by-second-call") {
            held.resolve_json(answer);
            call.responder.resolve_null();
            return true;
        }
        // Answered on another thread after the second call's own answer has gone.
        call.responder.resolve_null();
        // The lambda is mutable so it can call resolve or reject on its own copy of the responder.
        // Its stop token is not used.
        runtime::spawn([held = std::move(held), answer, round,
                        reject = way == "rejected-from-worker"](std::stop_token) mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (reject) {
                held.reject(fmt::format("held call {} refused: \"\u00e9\"", round));
            } else {
                held.resolve_json(answer);
            }
        });
        return true;
    }
    if (call.command == "harness_page_load") {
        // Counts loads of the page across the whole process. The counter lives in this process,
        // not in the page's, so the load that follows the killed page process gets 2 and takes the
        // listing branch of page-loss.js.
        static int loads = 0; // main thread only
        call.responder.resolve_json(std::to_string(++loads));
        return true;
    }
    if (call.command == "harness_arg") {
        std::string quoted;
        // The scenario argument, argv[2] or empty, sent back as a JSON string. In the late
        // scenario an empty argument gives Number('') = 0 in the page, so it falls back to 3
        // rounds.
        json::append_quoted(quoted, argument);
        call.responder.resolve_json(std::move(quoted));
        return true;
    }
    if (call.command == "harness_line") {
        // Prints the page's text as its own line, unchanged. The test reads lines such as ARMED,
        // SESSION and OPERATION-STARTED this way.
        line(text_of(call.arguments, "text"));
        call.responder.resolve_null();
        return true;
    }
    if (call.command == "harness_ready" || call.command == "harness_done") {
        // READY tells the test the page is up; DONE tells it the page finished its checks.
        line(call.command == "harness_ready" ? "READY" : "DONE");
        call.responder.resolve_null();
        return true;
    }
    // Any command not handled above goes to the program's own handler, which was captured before
    // main() replaced it with this function.
    return program(call);
}

// Started as the relaunch watcher by an arming of the "relaunch" scenario: writes its working
// folder and arguments to "<itself>.<since>", and ends.
int record_watcher_start(int argc, char** argv) {
    // The record is one "cwd=" line, then one "arg=" line for each argument after the program
    // name, in order.
    std::string record = "cwd=" + std::filesystem::current_path().string() + "\n";
    for (int i = 1; i < argc; ++i) {
        record += std::string("arg=") + argv[i] + "\n";
    }
    // since is argv[3], the value the arming page passed. With fewer than four arguments it is
    // empty and the file name ends in a bare dot.
    const std::string since = argc > 3 ? argv[3] : "";
    // /proc/self/exe is the running binary on Linux, so the record is written beside this copy of
    // the harness, named "<binary>.<since>".
    const std::string path = std::filesystem::read_symlink("/proc/self/exe").string() + "." + since;
    // Written to a ".part" file and then renamed. A test polling for the final name only ever sees
    // a complete record, because a rename within one directory replaces the name in one step on
    // POSIX.
    std::FILE* file = std::fopen((path + ".part").c_str(), "w");
    if (file == nullptr) {
        // Exit code 3 means the record file could not be opened, so no record was written.
        return 3;
    }
    std::fwrite(record.data(), 1, record.size(), file);
    std::fclose(file);
    std::filesystem::rename(path + ".part", path);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Watcher mode is checked before any shell is set up, so the copy started as the relaunch
    // watcher only writes its record and exits.
    if (argc > 1 && std::string_view(argv[1]) == "--orvane-relaunch-after-update") {
        return record_watcher_start(argc, argv);
    }
    // No argument means the bridge scenario. Any name the chain below does not match also gets
    // index.html.
    const std::string scenario = argc > 1 ? argv[1] : "bridge";
    platform::ShellConfig config;
    config.identifier = "app.orvane.quorvel.harness";
    config.main_window.label = "main";
    config.main_window.title = "harness";
    config.main_window.width = 400;
    config.main_window.height = 300;
    // The main window starts hidden. main.js expects is_visible to answer false, and relaunch.js
    // arms once before showing it.
    config.main_window.visible = false;
    // Maps each scenario to the first page of its main window. "pet" starts on pet-main.html, not
    // pet.html, and "bridge" has no entry of its own, so it falls through to index.html.
    config.main_window.page = scenario == "second-start"      ? "second-start.html"
                              : scenario == "petasset"        ? "petasset.html"
                              : scenario == "relay"           ? "relay.html"
                              : scenario == "updater"         ? "updater.html"
                              : scenario == "relaunch"        ? "relaunch.html"
                              : scenario == "download"        ? "download.html"
                              : scenario == "print"           ? "print.html"
                              : scenario == "tray"            ? "tray.html"
                              : scenario == "open-courseware" ? "open.html"
                              : scenario == "pet"             ? "pet-main.html"
                              : scenario == "texts"           ? "texts.html"
                              : scenario == "page-loss"       ? "page-loss.html"
                              : scenario == "late"            ? "late.html"
                                                              : "index.html";
    // The second argument is kept whole and handed to pages through harness_arg: a path, a round
    // count, or JSON, depending on the scenario.
    const std::string argument = argc > 2 ? argv[2] : "";
    // Serves the k_pages entries with status 200 and their content type, and anything else with
    // 404. Only HTML responses get a Content-Security-Policy header, since the policy applies to
    // the document that loads the scripts.
    config.serve_page = [](std::string_view path) {
        const auto found = k_pages.find(std::string(path));
        if (found == k_pages.end()) {
            return platform::SchemeResponse{.status = 404};
        }
        platform::SchemeResponse response{.status = 200,
                                          .headers = {{"Content-Type", found->second.first}},
                                          .body = found->second.second};
        if (found->second.first == "text/html") {
            // Pages under "/petasset" get the policy that also admits petasset: for images and
            // fetches; every other page gets k_policy.
            response.headers.emplace_back("Content-Security-Policy", path.starts_with("/petasset")
                                                                         ? k_petasset_policy
                                                                         : k_policy);
        }
        return response;
    };
    // The shell asks harness_allows, which stands for the program configuration's capabilities,
    // for every window label and permission.
    config.allows = harness_allows;
    if (scenario == "updater") {
        // The program's own check, pointed at the test's update host.
        const char* origin = std::getenv("ORVANE_HARNESS_UPDATE_ORIGIN");
        // The current version is given as "1.11.8", and the manifest address is the origin
        // followed by "/windows/latest.json". With the variable unset the origin part is empty.
        config.check_update = update::make_shell_update_check(
            std::string(origin != nullptr ? origin : "") + "/windows/latest.json", "1.11.8");
    }
    // A default window icon, so the tray icon can be built.
    config.icon_rgba.assign(std::size_t{32} * 32 * 4, 0x80);
    config.icon_width = 32;
    config.icon_height = 32;

    // Starts from the program's desktop hooks, so the program's command handler and second-start
    // behavior are kept and wrapped below, while setup is cleared and chosen per scenario.
    platform::ShellHooks hooks = app::desktop_hooks(update::configured_update_settings());
    // The program's states are not what this harness checks, but the pet's.
    hooks.setup = nullptr;
    // The pet scenario registers a fresh DesktopState and a PetEnvironment that uses the system
    // desktop and the program's own show_classroom_window.
    if (scenario == "pet") {
        hooks.setup = [](platform::Shell& shell) -> Result<void> {
            shell.manage(std::make_shared<pet::DesktopState>());
            auto environment = std::make_shared<pet::PetEnvironment>();
            environment->desktop = platform::make_system_desktop();
            environment->show_classroom_window = app::show_classroom_window_impl;
            shell.manage(std::move(environment));
            return {};
        };
    }
    // Registers only the update settings, which arm_update_relaunch needs.
    if (scenario == "relaunch") {
        // Arming takes the update settings that the program's own setup registers.
        hooks.setup = [](platform::Shell& shell) -> Result<void> {
            shell.manage(
                std::make_shared<update::UpdateSettings>(update::configured_update_settings()));
            return {};
        };
    }
    if (scenario == "print") {
        // The interface opens the window from a click; the harness page has no user gesture
        // to give, so WebKit's rule against unasked pop-ups is lifted for its view alone.
        hooks.setup = [](platform::Shell& shell) -> Result<void> {
            // Looks up the main window's GTK record and turns on automatic window opening in that
            // one view's WebKit settings.
            auto* main = static_cast<platform::GtkShell&>(shell).find("main");
            webkit_settings_set_javascript_can_open_windows_automatically(
                webkit_web_view_get_settings(main->view), TRUE);
            return {};
        };
    }
    // The origin is copied into the lambda, so the setup does not depend on the environment string
    // later. An unset variable gives an empty origin.
    if (scenario == "petasset") {
        // The program's own setup, with the pet images served by the test's update host.
        const char* origin = std::getenv("ORVANE_HARNESS_UPDATE_ORIGIN");
        hooks.setup = [origin = std::string(origin != nullptr ? origin : "")](
                          platform::Shell& shell) -> Result<void> {
            return app::setup_app(shell, app::SetupSettings{.update_origin = origin});
        };
    }
    if (scenario == "relay" || scenario == "page-loss") {
        // The program's own setup, its request road pointed at the test's classroom service
        // (registered first, so the setup's own state for this build's service is not used).
        const char* base = std::getenv("ORVANE_HARNESS_CLASSROOM_BASE");
        hooks.setup = [base = std::string(base != nullptr ? base : "")](
                          platform::Shell& shell) -> Result<void> {
            // An error building the API client fails the setup with that error. Otherwise the
            // client is handed to the shell before setup_app runs.
            auto auth = classroom::build_api_client(base);
            if (!auth) {
                return std::unexpected(auth.error());
            }
            shell.manage(std::move(*auth));
            // update_origin is a name under the reserved .invalid domain, so this setup's update
            // requests cannot reach a real host.
            return app::setup_app(shell,
                                  app::SetupSettings{.update_origin = "https://updates.invalid"});
        };
    }
    // The program's handler is copied into the lambda before hooks.command_handler is overwritten.
    // argument is copied in as well, so handle can answer harness_arg.
    hooks.command_handler = [program = hooks.command_handler,
                             argument](platform::Invocation& call) {
        return handle(call, program, argument);
    };
    // Lives in main's frame, which outlasts run_window_shell, so the reference captured by the
    // hook below stays valid while the shell runs.
    int second_starts = 0;
    // Runs the program's own second-start behavior first, then prints whether "main" is visible
    // after it, with the new start's arguments minus args[0]. A main window whose visibility
    // cannot be read prints visible=0. The second such start ends the shell with code 0.
    hooks.on_second_instance = [&second_starts](platform::Shell& shell,
                                                std::vector<std::string> args, std::string cwd) {
        app::on_second_instance(shell, args, cwd);
        const auto visible = shell.is_visible("main");
        std::string joined;
        for (std::size_t i = 1; i < args.size(); ++i) {
            joined += " " + args[i];
        }
        line("SECOND-START visible=" + std::string(visible && *visible ? "1" : "0") +
             " args=" + joined);
        if (++second_starts == 2) {
            shell.exit(0);
        }
    };
    // Prints DESTROYED with the label for each destroyed window, so the test can see windows
    // close, for example "pet" or "other".
    hooks.window_listeners.push_back([](platform::Shell&, const platform::WindowEvent& event) {
        if (event.kind == platform::WindowEventKind::Destroyed) {
            line("DESTROYED " + event.label);
        }
    });
    // The full command line is passed on, including argv[0] and the scenario name.
    auto code = platform::run_window_shell(std::move(config), std::move(hooks),
                                           std::vector<std::string>(argv, argv + argc));
    // A shell that could not start prints its error to stderr and exits with 101, which the test
    // can tell apart from any code the shell itself returns.
    if (!code) {
        std::fprintf(stderr, "harness failed to start: %s\n", code.error().text.c_str());
        return 101;
    }
    // EXIT is printed with the shell's code. The process then ends through
    // runtime::end_process_after_tasks with that code.
    line("EXIT " + std::to_string(*code));
    return runtime::end_process_after_tasks(*code);
}
