/*
 * Keeps each descriptor with a single owner: a move empties its source through release(), and the
 * -1 left there is not closed.
 */
#include "platform/unique_fd.h"

#include <unistd.h>

#include <utility>

namespace zunavo::platform {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // A self-move would otherwise close the descriptor it should keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::release() {
    return std::exchange(fd_, -1);
}

}  // namespace zunavo::platform
