// One application object and the Qt dispatcher for every window test.
#include "engine/Dispatcher.h"
#include "ui/Application.h"
#include "ui/QtDispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests happens without the test environment too.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    zarn::TApplication app(argc, argv);
    zarn::TQtDispatcher dispatcher;
    zarn::SetMainThreadDispatcher(&dispatcher);
    int rc = RUN_ALL_TESTS();
    dispatcher.Shutdown();
    zarn::SetMainThreadDispatcher(nullptr);
    return rc;
}
