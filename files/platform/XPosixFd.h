// Internal header: a descriptor closed when its scope ends, for the file layer's walks by descriptors.
#pragma once

#include <unistd.h>

#include <utility>

namespace vela {

class StFd {
public:
    explicit StFd(int fd = -1) noexcept : fFd(fd) {}
    ~StFd() {
        if (fFd >= 0) ::close(fFd);
    }
    StFd(const StFd&) = delete;
    StFd& operator=(const StFd&) = delete;

    int Get() const noexcept { return fFd; }
    // Closes the descriptor held and holds fd instead.
    void Reset(int fd) noexcept {
        if (fFd >= 0) ::close(fFd);
        fFd = fd;
    }
    // Hands the descriptor to the caller, who closes it.
    int Release() noexcept { return std::exchange(fFd, -1); }

private:
    int fFd;
};

} // namespace vela
