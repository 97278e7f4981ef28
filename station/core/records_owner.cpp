#include "station/records_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace station {

std::string become_records_owner(const std::string& database, const std::string& command) {
    if (geteuid() != 0) return "";
    const std::string folder = std::filesystem::absolute(database).parent_path().string();
    struct stat st {};
    // A folder that is missing is said by the opening of the records.
    if (stat(folder.c_str(), &st) != 0 || st.st_uid == 0) return "";
    const passwd* pw = getpwuid(st.st_uid);
    const std::string instead = "; run it as the records' owner instead";
    if (!pw) return folder + " belongs to uid " + std::to_string(st.st_uid) + ", which has no user" + instead;
    const std::string user = pw->pw_name;
    const gid_t gid = pw->pw_gid;
    const std::string as_owner = "; run it as that user instead: sudo -u " + user + " acceptance-station " + command;
    if (initgroups(user.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(st.st_uid) != 0) {
        return std::string("cannot become ") + user + ", the owner of " + folder + ": " + std::strerror(errno) +
               as_owner;
    }
    // Never back: a program the run starts is not root either.
    if (setuid(0) == 0 || geteuid() != st.st_uid) return "cannot leave root for " + user + as_owner;
    // The files it makes as the service's unit makes them: for the owner
    // and its group, never for others (the unit's UMask=0027).
    const mode_t mask = umask(0);
    umask(mask | 027);
    return "";
}

}  // namespace station
