#pragma once

// An open descriptor with one owner: closed when the owner goes, handed on by moving. The
// file layer and the engine hold descriptors in these instead of raw ints, so no path can
// leak one or close it twice.

#include "platform/sys_call.h"

#include <utility>

namespace orvane::platform {

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return m_fd; }
    bool valid() const noexcept { return m_fd >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it (to a closer thread, or a C API that owns it).
    [[nodiscard]] int release() noexcept { return std::exchange(m_fd, -1); }

    // Closes what is held (quietly: for descriptors only read from, or whose data is already
    // synced) and takes `fd`.
    void reset(int fd = -1) noexcept
    {
        int old = std::exchange(m_fd, fd);
        if (old >= 0)
            closeFd(old);
    }

    // Closes now and reports close's result (0, or -1 with errno set), for a descriptor whose
    // last writes close may still report.
    int close() noexcept
    {
        int old = std::exchange(m_fd, -1);
        return old >= 0 ? closeFd(old) : 0;
    }

private:
    int m_fd = -1;
};

} // namespace orvane::platform
