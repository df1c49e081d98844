#include "app/entry_modes.h"

int main(int argc, char** argv) {
    return orvane::app::dispatch_entry_modes(argc, argv);
}
