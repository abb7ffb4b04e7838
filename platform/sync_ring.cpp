#include "platform/sync_ring.h"

#include "platform/sys_call.h"

#include <cerrno>
#include <cstdlib>
#include <liburing.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvane::platform {

namespace {

// liburing's calls return -errno rather than set errno.
template<class Call> int retryUring(Call &&call)
{
    int result;
    do {
        result = call();
    } while (result == -EINTR);
    return result;
}

// The tag of the eventfd read; syncs are tagged by their caller with anything else.
constexpr std::uint64_t kWakeTag = ~std::uint64_t(0);

} // namespace

struct SyncRing::Ring
{
    io_uring ring {};
};

SyncRing::SyncRing() = default;

SyncRing::~SyncRing()
{
    if (m_ring)
        io_uring_queue_exit(&m_ring->ring); // waits for whatever is still under way
}

bool SyncRing::open(unsigned depth, FsError &error)
{
    if (std::getenv("ORVANE_SYNC_THREADS")) {
        error.refuse("io_uring", "turned off by ORVANE_SYNC_THREADS");
        return false;
    }
    m_wakeFd.reset(retryOnSignal([] { return ::eventfd(0, EFD_CLOEXEC); }));
    if (!m_wakeFd) {
        error.set(errno, "eventfd");
        return false;
    }
    auto ring = std::make_unique<Ring>();
    // One entry more for the eventfd's read.
    const int result = io_uring_queue_init(depth + 1, &ring->ring, 0);
    if (result < 0) {
        error.set(-result, "io_uring");
        return false;
    }
    m_ring = std::move(ring);
    return true;
}

bool SyncRing::startSync(int fd, std::uint64_t tag, FsError &error)
{
    io_uring_sqe *sqe = io_uring_get_sqe(&m_ring->ring);
    if (!sqe) {
        error.set(EBUSY, "io_uring");
        return false;
    }
    // fsync, not fdatasync: the owner, mode and attributes copied onto a file must be as
    // durable as its bytes.
    io_uring_prep_fsync(sqe, fd, 0);
    io_uring_sqe_set_data64(sqe, tag);
    const int submitted = retryUring([&] { return io_uring_submit(&m_ring->ring); });
    if (submitted < 0) {
        error.set(-submitted, "io_uring");
        return false;
    }
    return true;
}

bool SyncRing::armWake(FsError &error)
{
    if (m_wakeArmed)
        return true;
    io_uring_sqe *sqe = io_uring_get_sqe(&m_ring->ring);
    if (!sqe) {
        error.set(EBUSY, "io_uring");
        return false;
    }
    io_uring_prep_read(sqe, m_wakeFd.get(), &m_wakeCount, sizeof m_wakeCount, 0);
    io_uring_sqe_set_data64(sqe, kWakeTag);
    m_wakeArmed = true;
    return true;
}

bool SyncRing::reap(std::vector<Done> &out, FsError &error)
{
    if (!armWake(error))
        return false;
    io_uring_cqe *cqe = nullptr;
    const int waited = retryUring([&] { return io_uring_submit_and_wait(&m_ring->ring, 1); });
    if (waited < 0) {
        error.set(-waited, "io_uring");
        return false;
    }
    unsigned head = 0;
    unsigned seen = 0;
    io_uring_for_each_cqe(&m_ring->ring, head, cqe)
    {
        ++seen;
        const std::uint64_t tag = io_uring_cqe_get_data64(cqe);
        if (tag == kWakeTag)
            m_wakeArmed = false; // read: armed again by the next reap
        else
            out.push_back({ tag, cqe->res < 0 ? -cqe->res : 0 });
    }
    io_uring_cq_advance(&m_ring->ring, seen);
    return true;
}

void SyncRing::wake()
{
    const std::uint64_t one = 1;
    retryOnSignal([&] { return ::write(m_wakeFd.get(), &one, sizeof one); });
}

} // namespace orvane::platform
