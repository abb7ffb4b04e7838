#pragma once

// A stat result in the file layer's own terms; shared by the files of platform/ only.

#include "platform/file_system.h"

#include <sys/stat.h>

namespace orvane::platform {

inline void fillStat(const struct stat &st, FileStat &out)
{
    out.dev = st.st_dev;
    out.ino = st.st_ino;
    out.size = st.st_size;
    out.mtimeSec = st.st_mtim.tv_sec;
    out.mtimeNsec = st.st_mtim.tv_nsec;
    out.ctimeSec = st.st_ctim.tv_sec;
    out.ctimeNsec = st.st_ctim.tv_nsec;
    out.blocks = st.st_blocks;
    out.nlink = st.st_nlink;
    out.mode = st.st_mode;
    out.uid = st.st_uid;
    out.gid = st.st_gid;
}

} // namespace orvane::platform
