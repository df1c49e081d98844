// The executables that run on this machine, by file name: what the updater asks before it
// replaces the program or starts a setup package.
#pragma once

#include <string>
#include <vector>

namespace orvane::platform {

struct ProcessNames {
    // The file name (without folders) of each process's executable; a binary replaced on disk
    // while it runs still counts under its name (" (deleted)" is not part of it). Where the
    // executable cannot be read (another user's process), the name of its first argument.
    std::vector<std::string> names;
    // "/proc" could not be opened at all.
    bool unavailable = false;
    // The listing of "/proc" ended with an error: the names are incomplete.
    bool incomplete = false;
};

// One snapshot of the processes; processes that end while it is taken are left out. With
// `leave_out_starters`, so are the calling process and those that started it (its parent,
// theirs, and so on).
ProcessNames list_process_names(bool leave_out_starters = false);

} // namespace orvane::platform
