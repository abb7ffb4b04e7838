#pragma once

// The names of the files a rewrite makes beside the user's files and in the user's state
// folder, and how a later run recognises them.
//
// Beside the original: ".<name>.orvane-XXXXXXXX.tmp" (new content being prepared) and
// ".<name>.orvane-XXXXXXXX.orig" (safety copy of a file rewritten in place).
// In the state folder ($XDG_STATE_HOME/orvane-replace, by default
// ~/.local/state/orvane-replace), for a file whose own folder the user may not write:
// "<device>-<inode>-<name>.orig". A copy left there by a crash names the file it belongs to
// by device and inode, so a later run refuses to touch that file until it is dealt with.

#include "platform/file_system.h"
#include "platform/unique_fd.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::platform {

// True for a name of the temporary files and safety copies SafeRewrite makes beside a file
// (".<name>.orvane-XXXXXXXX.tmp" / ".orig"): one left behind by a crash must not be edited
// by a later run as if it were the user's file.
bool isRewriteLeftoverName(std::string_view name);
// True for a safety copy's name (".<name>.orvane-XXXXXXXX.orig").
bool isSafetyCopyName(std::string_view name);
// Whether the safety copy named `copy` belongs to the file `name`. A name cut short in the
// copy's name matches every name it begins: such a file is rather left alone once too often.
bool safetyCopyBelongsTo(std::string_view copy, std::string_view name);

// Creates a new side file ".<original>.orvane-XXXXXXXX<kind>" in `folder` (O_EXCL, mode
// 0600, never reusing a name that exists). Not open on failure, with `error` saying why.
UniqueFd createSideFile(const Folder &folder, std::string_view original, std::string_view kind,
                        std::string &name, FsError &error);

// An unnamed file (O_TMPFILE, mode 0600) in the folder `folderFd`, given a name only once its
// content is durable (linkUnnamed), so that no crash leaves a name on a partial file. Not open,
// with errno set, where the file system has no unnamed files.
UniqueFd createUnnamedIn(int folderFd);

// Gives the unnamed file `fd` the name `name` in `folderFd` (never replacing one that exists),
// or, with `kind`, a new side name ".<original>.orvane-XXXXXXXX<kind>" into `name`. False
// with `error` saying why.
bool linkUnnamed(int fd, int folderFd, const std::string &name, FsError &error);
bool linkUnnamedSide(int fd, const Folder &folder, std::string_view original, std::string_view kind,
                     std::string &name, FsError &error);

// The folder that keeps safety copies of files in folders the user may not write:
// $XDG_STATE_HOME/orvane-replace when that variable names a folder the user owns and nobody
// else may write, else .local/state/orvane-replace in $HOME when that is the user's own
// folder, else in the effective user's home from the password database (root run through
// `sudo` with another user's HOME uses root's). Empty when none is known.
std::string stateFolderPath();
// stateFolderPath(), or words saying why there is none, for messages.
std::string stateFolderText();
// Opens the state folder, creating it (mode 0700) and its parents when missing. Only a
// folder the user owns, that nobody else may write, and that is not a symbolic link is
// used; otherwise not open, with `error` saying why (EACCES when it is not the user's own).
UniqueFd openStateFolder(FsError &error);
// A new unnamed file (O_TMPFILE, mode 0600) in the state folder, created when missing: it
// takes content the user's own folder cannot, and goes with its last descriptor. Not open
// on failure, with `error` saying why.
UniqueFd createUnnamedStateFile(FsError &error);
// "<dev>-<ino>-<name>.orig", the name shortened to keep within NAME_MAX.
std::string stateCopyName(std::uint64_t dev, std::uint64_t ino, std::string_view name);
// Records on a safety copy which file it belongs to (device, inode and birth time of
// `original`, an open descriptor of it), so a later run can tell a copy of this very file
// from a stale one whose inode number a newer file took, and never edits the copy itself,
// wherever it was moved.
void markStateCopy(int copy, int original);
// True when the open file `fd` is a safety copy marked by markStateCopy().
bool isMarkedCopy(int fd);
// For a file with several names rewritten in place behind a safety copy beside one of them:
// a note in the state folder, "<dev>-<inode>-<name>.guard", holding the copy's path, so that
// a later run finds the copy by the file's identity whichever name it meets first. Its name
// is made durable; true when made (without a state folder of the user's own, the copy beside
// the name is the only guard).
bool noteGuard(std::uint64_t dev, std::uint64_t ino, std::string_view name,
               const std::string &copyPath);
void dropGuard(std::uint64_t dev, std::uint64_t ino, std::string_view name);
// True when the state folder holds a safety copy of the file (dev, ino), open as `file`, left
// by a run that did not end normally; `copyPath` is then its full path. Only a copy the user
// owns, that nobody else may write, counts; one whose mark (markStateCopy) names another file
// that had the same inode number before is stale and does not.
bool findStateCopy(std::uint64_t dev, std::uint64_t ino, int file, std::string &copyPath);

} // namespace orvane::platform
