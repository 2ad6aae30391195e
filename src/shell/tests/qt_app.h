#pragma once

#include <QApplication>

namespace zunavo::shell::testing {

// The one QApplication of the test program (offscreen platform, set by CTest).
inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "shell_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

}  // namespace zunavo::shell::testing
