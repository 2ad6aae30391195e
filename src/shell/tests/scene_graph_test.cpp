/*
 * Checks that is_software_opengl sorts renderers by their name alone, and that choose_scene_graph
 * changes nothing when the environment has already named a backend.
 */
#include "shell/scene_graph.h"

#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

#include "qt_app.h"

namespace zunavo::shell {
namespace {

TEST(SceneGraph, TellsRasterizersOnTheCpuFromGpus) {
    struct Case {
        const char* renderer;
        bool software;
    };
    // "LLVM" occurs in the AMD name as well as in the llvmpipe one, so those letters alone must
    // not mean software. An empty name counts as not software.
    for (const Case& c : {
             Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
             Case{"softpipe", true},
             Case{"Software Rasterizer", true},
             Case{"Mesa X11 swrast", true},
             Case{"Google SwiftShader", true},
             Case{"Microsoft Basic Render Driver", true},
             Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
             Case{"AMD Radeon RX 6600 (navi23, LLVM 15.0.7, DRM 3.49, 6.1.0-18-amd64)", false},
             Case{"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
             Case{"virgl (Intel(R) UHD Graphics 620)", false},
             Case{"", false},
         })
        EXPECT_EQ(is_software_opengl(c.renderer), c.software) << c.renderer;
}

TEST(SceneGraph, LeavesTheChoiceToTheEnvironmentWhenItMakesOne) {
    testing::qt_app();
    const QSGRendererInterface::GraphicsApi before = QQuickWindow::graphicsApi();
    qputenv("QT_QUICK_BACKEND", "opengl");
    EXPECT_FALSE(choose_scene_graph());
    // A failed EXPECT does not end the test, so the variable is removed either way and later tests
    // in this process do not inherit it.
    qunsetenv("QT_QUICK_BACKEND");
    EXPECT_EQ(QQuickWindow::graphicsApi(), before);
}

}  // namespace
}  // namespace zunavo::shell
