/*
 * Starts a program detached from its caller through posix_spawn. prepare fills a SpawnSetup with
 * an empty signal mask, an optional new session, /dev/null on descriptors 0 to 2 and the request's
 * working folder. spawn_detached then builds the argument vector and spawns. Any error code
 * becomes a failed Result through os_error_text, and success yields the child's pid.
 */
#include "platform/spawn.h"

#include "support/os_error.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace orvane::platform {
namespace {

// posix_spawn's attribute and action objects, destroyed however the start ends.
struct SpawnSetup {
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    bool has_attributes = false;
    bool has_actions = false;

    // Destroys only the objects whose flag is set, so a failure partway through prepare never
    // destroys an uninitialised object.
    ~SpawnSetup() {
        if (has_actions) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (has_attributes) {
            posix_spawnattr_destroy(&attributes);
        }
    }
};

// Returns the first nonzero error code and stops there; zero means every step succeeded.
int prepare(SpawnSetup& setup, const SpawnRequest& request) {
    if (int error = posix_spawnattr_init(&setup.attributes); error != 0) {
        return error;
    }
    setup.has_attributes = true;
    sigset_t none;
    sigemptyset(&none);
    // With the empty set installed below, the child starts with no signals blocked, whatever the
    // caller had blocked.
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (request.session == SpawnSession::own) {
        flags |= POSIX_SPAWN_SETSID;
    }
    if (int error = posix_spawnattr_setsigmask(&setup.attributes, &none); error != 0) {
        return error;
    }
    if (int error = posix_spawnattr_setflags(&setup.attributes, flags); error != 0) {
        return error;
    }
    if (int error = posix_spawn_file_actions_init(&setup.actions); error != 0) {
        return error;
    }
    setup.has_actions = true;
    // Indexed by descriptor: stdin is opened for reading, stdout and stderr for writing.
    const int modes[] = {O_RDONLY, O_WRONLY, O_WRONLY};
    for (int fd = 0; fd < 3; ++fd) {
        if (int error =
                posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", modes[fd], 0);
            error != 0) {
            return error;
        }
    }
    return posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_folder.c_str());
}

} // namespace

Result<pid_t> spawn_detached(const SpawnRequest& request) {
    SpawnSetup setup;
    if (int error = prepare(setup, request); error != 0) {
        return fail(os_error_text(error));
    }
    std::vector<char*> argv;
    // argv[0] is the program path itself, and these pointers are valid only while request lives.
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const std::string& arg : request.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // glibc reports a failed chdir or exec in the child as the return value, after the child
    // has ended and been reaped, so a failure leaves no process behind.
    if (int error = posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attributes,
                                argv.data(), environ);
        error != 0) {
        return fail(os_error_text(error));
    }
    return pid;
}

} // namespace orvane::platform
