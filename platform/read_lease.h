#pragma once

// A read lease (F_SETLEASE, F_RDLCK) on the original from the moment its rewrite begins until
// it is installed or abandoned. The kernel grants it only while no process has the file open
// for writing, and breaks it as soon as one opens it for writing or truncates it: so it tells
// both "a logger holds it open O_APPEND" and "an editor opened it meanwhile", which no stamp
// can (bytes written after the rename would go to the replaced, nameless file).
//
// A break signals the process. The signal is one of our own (F_SETSIG), handled by releasing
// the lease at once, so the writer is not kept waiting; the rewrite then finds its lease gone
// and leaves the file alone. Taken only by the file's owner or with CAP_LEASE, and not on
// every file system: elsewhere the stamp check stands alone.

namespace orvane::platform {

enum class Lease : unsigned char {
    Held,
    InUse, // another process has the file open for writing
    Unavailable, // not the owner, or a file system without leases
};

// Takes a read lease on `fd` (opened read-only).
Lease takeReadLease(int fd);
// True while the lease taken on `fd` stands, with no break pending.
bool leaseHeld(int fd);
void releaseLease(int fd);

// A write lease (F_WRLCK) on `fd`, opened for writing: granted only while no other descriptor
// has the file open, and held through a break. A program that opens the file meanwhile waits
// in open() until the lease is released (or /proc/sys/fs/lease-break-time passes), so an
// in-place overwrite finishes before its bytes can be touched.
Lease takeWriteLease(int fd);
// True while the write lease on `fd` stands with no break pending (nobody asked to open it).
bool writeLeaseUnbroken(int fd);
// How long the kernel lets a lease holder keep a program waiting, in seconds.
int leaseBreakSeconds();

} // namespace orvane::platform
