/*
 * Expands a leading tilde in a typed path the way a shell does. ExpandHomeFolder splits the text
 * at its first slash into a user part and the rest, and finds the home folder of that user, or of
 * the current one when the user part is empty. It then joins the home and the rest; when no home
 * is found, the text comes back unchanged.
 */
#include "mainwindow/search_path.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace orvane {

namespace {

// A user's home folder from the account database; none for an unknown user.
std::optional<std::string> accountHome(const std::string *name)
{
    // sysconf gives -1 when there is no fixed maximum, and 16384 bytes are used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    for (;;) {
        passwd entry {};
        passwd *found = nullptr;
        const int error = name
            ? ::getpwnam_r(name->c_str(), &entry, buffer.data(), buffer.size(), &found)
            : ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit, so the buffer doubles; from 16384 bytes, six
        // doublings reach 1 MiB, and a further ERANGE then ends in no home.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Error 0 with a null result means there is no such user.
        if (error != 0 || !found || !found->pw_dir)
            return std::nullopt;
        return std::string(found->pw_dir);
    }
}

} // namespace

std::string ExpandHomeFolder(std::string_view typed)
{
    if (typed.empty() || typed.front() != '~')
        return std::string(typed);
    // For "~bob/src", slash is 4, so rest is "/src" and user is "bob"; for "~" alone, both are
    // empty.
    const std::size_t slash = typed.find('/');
    const std::string_view rest
        = slash == std::string_view::npos ? std::string_view() : typed.substr(slash);
    const std::string user(
        typed.substr(1, slash == std::string_view::npos ? typed.npos : slash - 1));
    std::optional<std::string> home;
    if (user.empty()) {
        if (const char *variable = std::getenv("HOME"))
            home = variable;
        else
            home = accountHome(nullptr);
    } else {
        home = accountHome(&user);
    }
    if (!home)
        return std::string(typed);
    // "~/" of a home of "/" gives "/", not "//".
    if (!rest.empty() && !home->empty() && home->back() == '/')
        home->pop_back();
    return *home + std::string(rest);
}

} // namespace orvane
