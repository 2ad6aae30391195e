#pragma once

#include <string>

#include "core/result.h"

namespace zunavo::platform {

// The program's file as execvp would find it: a name with a slash as it is, otherwise the first
// executable file of that name along PATH. Fails with "No such file or directory (os error 2)"
// when there is no such file (or with the access error when the only files found cannot be
// run).
Result<std::string> find_program(const std::string& name);

}  // namespace zunavo::platform
