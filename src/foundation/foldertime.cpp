#include "foundation/foldertime.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include "foundation/designation.h"
#include "foundation/fileops.h"
#include "foundation/fsqproto.h"
#include "foundation/log.h"
#include "foundation/tvf.h"

namespace {

void local_time_text(time_t seconds, char* out, size_t size) {
    struct tm parts {};
    if (localtime_r(&seconds, &parts) == nullptr || std::strftime(out, size, "%c", &parts) == 0)
        out[0] = 0;
}

}  // namespace

uint64_t getFileTimestamp(const s_chf* chf) {
    if (Hstapl[0][0] != 0) {
        const int64_t seconds = tvf_info(chf, INFO_MTIME, 0);
        if (seconds < 0) {
            tvl::log::trace(tvl::log::GENERAL, "getFileTimestamp tvf_info(%s) failed with %lld",
                            chf->canonical, static_cast<long long>(seconds));
            return 0;
        }
        const uint64_t timestamp = static_cast<uint64_t>(seconds) << 32;
        tvl::log::trace(tvl::log::GENERAL, "getFileTimestamp of %s=%llu", chf->canonical,
                        static_cast<unsigned long long>(timestamp));
        return timestamp;
    }
    char path[256] = "";
    if (tvf_path(chf, path) < 0) return 0;
    tvl::log::trace(tvl::log::GENERAL, "getFileTimestamp(canonical:%s => path:%s)",
                    chf->canonical, path);
    struct stat info {};
    if (::stat(path, &info) != 0) {
        tvl::log::trace(tvl::log::GENERAL, "getFileTimestamp stat(%s) failed with %lld", path,
                        static_cast<long long>(-errno));
        return 0;
    }
    char text[64];
    local_time_text(info.st_mtim.tv_sec, text, sizeof text);
    tvl::log::trace(tvl::log::GENERAL, "getFileTimestamp of %s=%s (%i sec + %i ns)", path, text,
                    static_cast<int>(info.st_mtim.tv_sec), static_cast<int>(info.st_mtim.tv_nsec));
    return (static_cast<uint64_t>(info.st_mtim.tv_sec) << 32) |
           static_cast<uint32_t>(info.st_mtim.tv_nsec);
}
