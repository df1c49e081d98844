// The main of every test program: the tests, then the end of the process as the program ends
// its own, so that a task a test left running (a realtime session, a download) is asked to
// stop and waited for before the exit handlers tear down what it may still be using.
#include "support/runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    return orvane::runtime::end_process_after_tasks(RUN_ALL_TESTS());
}
