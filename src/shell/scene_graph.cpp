/*
 * Decides whether Qt Quick draws with its default graphics API or on the CPU. An override in the
 * environment ends the decision first; otherwise a short-lived context is asked for its renderer's
 * name, which is matched against known software rasterizers.
 */
#include "shell/scene_graph.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>

namespace zunavo::shell {

namespace {

// The renderer of a default OpenGL context; none when no context can be made current.
std::optional<std::string> opengl_renderer() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface)) return std::nullopt;
    // glGetString needs the context to be current, and the text it returns is not ours, so it is
    // copied before doneCurrent().
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::string renderer = text != nullptr ? text : "";
    context.doneCurrent();
    return renderer;
}

}  // namespace

bool is_software_opengl(std::string_view renderer) {
    const QString name =
        QString::fromUtf8(renderer.data(), static_cast<qsizetype>(renderer.size()));
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "SwiftShader",
                                 "Software Rasterizer", "Microsoft Basic Render"}) {
        if (name.contains(QLatin1String(software), Qt::CaseInsensitive)) return true;
    }
    return false;
}

bool choose_scene_graph() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
        qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return false;
    const auto renderer = opengl_renderer();
    // No context at all counts like a CPU renderer: nullopt falls through to Software, while a
    // GPU's name returns here with Qt's default untouched.
    if (renderer && !is_software_opengl(*renderer)) return false;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}

}  // namespace zunavo::shell
