#pragma once

#include <string_view>

namespace zunavo::shell {

// Whether an OpenGL renderer string (GL_RENDERER) names a rasterizer that runs on the CPU:
// Mesa's llvmpipe, softpipe and swrast, Chromium's SwiftShader, Microsoft's basic renderer.
bool is_software_opengl(std::string_view renderer);

// Where OpenGL only renders on the CPU (no GPU, as under Xvfb or in many virtual machines),
// draws the windows' scene with Qt Quick's software renderer: the web engine paints in software
// there anyway, and passing each of its frames through a CPU-emulated OpenGL costs many times
// more than copying the changed pixels. Leaves the choice alone when the environment makes it
// (QT_QUICK_BACKEND, QSG_RHI_BACKEND). Call after the application object exists and before
// any window is made. Answers whether the software renderer was chosen.
bool choose_scene_graph();

}  // namespace zunavo::shell
