#pragma once

// Copying file content block by block, keeping holes: what a rewrite writes into its
// temporary file and what an in-place rewrite copies to and from its safety copy.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace orvane::platform {

// Holes are kept block by block: a block of zeros is left unwritten (a new file) or punched
// (a file overwritten in place).
enum class Holes : std::uint8_t {
    Fill, // write every byte
    Skip, // leave zero blocks unwritten: the target is new and is truncated to size after
    Punch, // punch zero blocks out of a target that holds old data
};

// Writes `size` bytes at `offset`, keeping holes as `holes` says. False with errno set.
bool writeAt(int to, const char *data, std::size_t size, off_t offset, Holes holes);
// Copies `size` bytes from the start of `from` to the start of `to` through `buffer`; a
// source shorter than `size` fails with EIO. False with errno set.
bool copyContent(int from, int to, std::size_t size, char *buffer, std::size_t bufferSize,
                 Holes holes);

} // namespace orvane::platform
