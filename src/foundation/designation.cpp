// File designations, canonical paths, the volume table and the paths of temporary files.
#include "foundation/designation.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/fsqops.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"

// Last value read from TVLDIR; it keeps its content when the variable is not set.
char Vtvldir[255];
// Volume letters, parallel to the root paths in Vvolume. Entries 1 to 15 form the table and entry
// 0 is the volume chosen by selvol.
char Vlvol[16];
char Vvolume[16][255];
// Folder names, paired by index with the hosts in Hstapl. Row 0 is the folder chosen by selvol,
// and the first empty name ends the folder search in getFileCanonicalPath.
char Vnomap[10][13];
char Hstapl[10][255];
// Two directory names, each with an optional replacement set by setrob; an empty alias means no
// replacement.
s_reptvl Reptvl[2] = {{"ECR", ""}, {"MEN", ""}};

namespace {

using part = std::optional<std::string>;

// Keeps null and empty apart: a missing part may be filled from a default, while an empty one was
// given and has its own meaning.
part text_of(const char* p) { return p != nullptr ? part(p) : std::nullopt; }

// Re-points a part of `from` that lies in its text area at the same place in `to`'s area.
const char* rebase(const char* p, const s_chf& from, s_chf& to) {
    // Pointers outside the text area, such as a host that points into Hstapl, stay valid for the
    // copy and are returned unchanged.
    if (p >= from.text && p < from.text + sizeof from.text) return to.text + (p - from.text);
    return p;
}

const char* stored(s_chf* chf, const part& p) {
    return p ? chfbuf(chf, p->c_str(), static_cast<int>(sizeof chf->text)) : nullptr;
}

}  // namespace

s_chf::s_chf(const s_chf& other) { *this = other; }

s_chf& s_chf::operator=(const s_chf& other) {
    if (this == &other) return *this;
    used = other.used;
    std::memcpy(text, other.text, sizeof text);
    std::memcpy(canonical, other.canonical, sizeof canonical);
    // After a plain copy the parts would still point into other.text; a name at offset 5 there has
    // to become offset 5 here.
    host = rebase(other.host, other, *this);
    volume = rebase(other.volume, other, *this);
    folder = rebase(other.folder, other, *this);
    directory = rebase(other.directory, other, *this);
    name = rebase(other.name, other, *this);
    suffix = rebase(other.suffix, other, *this);
    return *this;
}

bool is_path_form(const char* text) {
    if (text == nullptr || text[0] == '\0') return false;
    // Accepts "/a", "c:a", ".", "..", "./a" and "../a" but not ".users", whose dot is followed by
    // neither the end nor a slash. text[1] can be read because text[0] is not the terminator.
    if (text[0] == '/' || text[1] == ':') return true;
    if (text[0] != '.') return false;
    const char* after = text[1] == '.' ? text + 2 : text + 1;
    return *after == '\0' || *after == '/';
}

// Appends a part to the record's shared text area and returns its place there. The limit n counts
// the terminator, so n = 5 keeps at most 4 characters.
const char* chfbuf(s_chf* chf, const char* text, int n) {
    size_t room = sizeof chf->text - chf->used;
    if (room == 0) return "";
    size_t length = std::strlen(text);
    if (n > 0 && length > static_cast<size_t>(n - 1)) length = static_cast<size_t>(n - 1);
    if (n <= 0) length = 0;
    // A part that no longer fits whole is stored empty.
    if (length + 1 > room) length = 0;
    char* copy = chf->text + chf->used;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    chf->used = static_cast<unsigned char>(chf->used + length + 1);
    return copy;
}

// Cuts the parts off from left to right, so each search sees only what is left: "h@v%f.dir/n$s"
// gives host h, volume v, folder f, directory dir, name n and suffix s. The canonical field stays
// empty and is left to the caller.
int dcpcan(s_chf* chf, const char* designation) {
    *chf = s_chf();
    std::string rest = designation != nullptr ? designation : "";
    for (char& c : rest)
        if (c == '\\') c = '/';

    part host, volume, folder, directory, name, suffix;
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        host = rest.substr(0, at);
        rest.erase(0, at + 1);
    }
    size_t percent = rest.find('%');
    if (percent != std::string::npos && !is_path_form(rest.c_str())) {
        volume = rest.substr(0, percent);
        rest.erase(0, percent + 1);
    }
    // The search starts at the second character, so the leading dot of a name such as ".users"
    // does not end a folder.
    size_t dot = rest.size() > 1 ? rest.find('.', 1) : std::string::npos;
    if (dot != std::string::npos && !is_path_form(rest.c_str())) {
        folder = rest.substr(0, dot);
        rest.erase(0, dot + 1);
    }
    size_t slash = rest.rfind('/');
    bool drive = rest.size() >= 2 && rest[1] == ':';
    // Splits at the last slash: "c:/a/x" gives "c:/a", "c:/x" gives "c:/", and "/x" gives an empty
    // directory, which getFileCanonicalPath reads as the root.
    if (slash != std::string::npos) {
        if (rest == "/")
            directory = "/";
        else if (drive && slash == 2)
            directory = rest.substr(0, 2) + "/";
        else
            directory = rest.substr(0, slash);
        rest.erase(0, slash + 1);
    } else if (drive) {
        // A drive without a slash is taken as its root: "c:x" gives directory "c:/" and name "x".
        directory = rest.substr(0, 2) + "/";
        rest.erase(0, 2);
    }
    size_t dollar = rest.find('$');
    if (dollar != std::string::npos) {
        suffix = rest.substr(dollar + 1);
        rest.erase(dollar);
    }
    // Unlike the other parts the name is always present, if need be as an empty text.
    name = rest;

    chf->host = stored(chf, host);
    chf->volume = stored(chf, volume);
    chf->folder = stored(chf, folder);
    chf->directory = stored(chf, directory);
    chf->name = stored(chf, name);
    chf->suffix = stored(chf, suffix);
    return 0;
}

// Parts written in the name win over the arguments. The result is 2 when no folder search was
// needed, 1 when the search found the file, 0 when it did not, and negative when tvf_path fails.
int getFileCanonicalPath(s_chf* chf, const char* directory, const char* name, const char* suffix,
                         const char* folder, const char* volume, const char* host) {
    std::string dir_arg = directory;
    std::string name_arg = name;
    std::string folder_arg = folder;
    if (!dir_arg.empty() && dir_arg[0] == '!') {
        dir_arg.erase(0, 1);
        folder_arg = "!";
    }
    // Tested after the directory, so a "!" on the name wins with folder "sys". Either prefix
    // replaces the whole folder argument, including a host or volume written in it.
    if (!name_arg.empty() && name_arg[0] == '!') {
        name_arg.erase(0, 1);
        folder_arg = "sys";
    }

    s_chf given;
    dcpcan(&given, name_arg.c_str());
    part p_host = text_of(given.host), p_volume = text_of(given.volume),
         p_folder = text_of(given.folder), p_dir = text_of(given.directory),
         p_name = text_of(given.name), p_suffix = text_of(given.suffix);
    // Set when the host is an entry of the host map, so the record points at it.
    const char* mapped_host = nullptr;

    if (!p_dir && !dir_arg.empty()) p_dir = dir_arg;
    // An absolute directory takes neither a default volume nor a default folder; an empty one
    // counts as absolute because it stands for the root.
    bool absolute = p_dir && (p_dir->empty() || is_path_form(p_dir->c_str()));

    if (!p_host) {
        // The folder argument may have the form "host@volume%folder"; each prefix is cut off so
        // that the following steps see only the remainder.
        size_t at = folder_arg.find('@');
        if (at != std::string::npos) {
            p_host = folder_arg.substr(0, at);
            folder_arg.erase(0, at + 1);
        } else if (host != nullptr) {
            p_host = host;
        }
    }
    if (!p_volume && !absolute) {
        size_t percent = folder_arg.find('%');
        if (percent != std::string::npos) {
            p_volume = folder_arg.substr(0, percent);
            folder_arg.erase(0, percent + 1);
        } else if (volume[0] != '\0') {
            // Only the first character of the volume argument is used, whereas a volume in front
            // of "%" is taken whole.
            p_volume = std::string(1, volume[0]);
        }
    }
    // Twelve characters are what a row of Vnomap can hold. A folder that ends up present but empty
    // asks for the search further down.
    if (!p_folder && !absolute) p_folder = folder_arg.substr(0, 12);
    if (!p_suffix && suffix[0] != '\0') p_suffix = suffix;

    // A named folder without a host gets its host from the map: rows 0 to 8 by name, and row 9,
    // when filled, for all other folders.
    if (p_folder && !p_folder->empty() && !p_host && Vnomap[0][0] != '\0') {
        for (int i = 0; i < 9 && !mapped_host; ++i)
            if (*p_folder == Vnomap[i]) mapped_host = Hstapl[i];
        if (!mapped_host && Vnomap[9][0] != '\0') mapped_host = Hstapl[9];
        if (mapped_host) p_host = mapped_host;
    }

    std::string path_part;
    if (p_dir) {
        for (int row = 0; row < 2; ++row)
            if (*p_dir == Reptvl[row].directory && Reptvl[row].alias[0] != '\0')
                p_dir = Reptvl[row].alias;
        path_part = p_dir->empty() ? "/" : *p_dir;
        if (path_part.back() != '/') path_part += '/';
    }
    if (p_name) path_part += *p_name;
    if (p_suffix && !p_suffix->empty()) path_part += "$" + *p_suffix;

    int result = 2;
    // An empty folder is searched for by trying the mapped folders in order until tvf_path answers
    // 1. A host that was given limits the search to its own rows.
    if (p_folder && p_folder->empty() && Vnomap[0][0] != '\0') {
        int chosen = -1;
        for (int i = 0; i < 10 && Vnomap[i][0] != '\0'; ++i) {
            if (p_host && *p_host != Hstapl[i]) continue;
            std::string candidate = std::string(Hstapl[i]) + "@";
            if (p_volume) candidate += *p_volume + "%";
            candidate += std::string(Vnomap[i]) + "." + path_part;
            s_chf probe;
            dcpcan(&probe, candidate.c_str());
            // dcpcan leaves the canonical field empty, so the probe gets it here before tvf_path
            // is called.
            tvlcop(probe.canonical, candidate.c_str(), sizeof probe.canonical);
            char physical[256];
            int found = tvf_path(&probe, physical);
            if (found < 0) return found;
            if (found == 1) {
                chosen = i;
                break;
            }
        }
        // A hit in the third row gives chosen = 2 and result 1; without a hit row 0 is used and
        // the result is 0.
        result = chosen >= 0 ? 1 : 0;
        if (chosen < 0) chosen = 0;
        p_folder = Vnomap[chosen];
        if (!p_host) {
            mapped_host = Hstapl[chosen];
            p_host = mapped_host;
        }
    }
    if (!p_host) {
        mapped_host = Hstapl[0];
        p_host = mapped_host;
    }

    std::string canonical = *p_host + "@";
    if (p_volume) canonical += *p_volume + "%";
    if (p_folder && !p_folder->empty()) canonical += *p_folder + ".";
    canonical += path_part;

    *chf = s_chf();
    // A mapped host is not copied: the record points into Hstapl, which saves text room but
    // follows later changes to that row, for example by selvol.
    chf->host = mapped_host != nullptr ? mapped_host : stored(chf, p_host);
    chf->volume = stored(chf, p_volume);
    chf->folder = stored(chf, p_folder);
    chf->directory = stored(chf, p_dir);
    chf->name = stored(chf, p_name);
    chf->suffix = stored(chf, p_suffix);
    tvlcop(chf->canonical, canonical.c_str(), sizeof chf->canonical);
    return result;
}

void copchf(s_chf* to, const s_chf* from) {
    // Unlike the assignment operator, this copies every part into the new text area, so a host no
    // longer depends on Hstapl. Building a local copy first allows to and from to be the same
    // record.
    s_chf copy;
    const char* const* parts[] = {&from->host, &from->volume, &from->folder,
                                  &from->directory, &from->name, &from->suffix};
    const char** targets[] = {&copy.host, &copy.volume, &copy.folder,
                              &copy.directory, &copy.name, &copy.suffix};
    for (int i = 0; i < 6; ++i)
        *targets[i] = *parts[i] != nullptr
                          ? chfbuf(&copy, *parts[i], static_cast<int>(sizeof copy.text))
                          : nullptr;
    tvlcop(copy.canonical, from->canonical, sizeof copy.canonical);
    *to = copy;
}

void chfbas(const s_chf* chf, char* out, int n) {
    if (n <= 0) return;
    const char* dollar = std::strchr(chf->canonical, '$');
    int length = dollar != nullptr ? static_cast<int>(dollar - chf->canonical)
                                   : static_cast<int>(std::strlen(chf->canonical));
    if (length > n - 1) length = n - 1;
    std::memcpy(out, chf->canonical, static_cast<size_t>(length));
    out[length] = '\0';
}

int putnmf(char* out, const s_chf* chf) {
    std::string text;
    // The folder is left out when it is the current one in row 0. Directory and suffix do not
    // appear, and out needs room for 256 characters.
    if (chf->folder != nullptr && chf->folder[0] != '\0' && std::strcmp(chf->folder, Vnomap[0]) != 0)
        text = std::string(chf->folder) + ".";
    if (chf->name != nullptr) text += chf->name;
    tvlcop(out, text.c_str(), 256);
    return 0;
}

int getrob(int row, char* out) {
    // A row other than 0 or 1 returns 0 as well and leaves out unwritten.
    if (row < 0 || row > 1) return 0;
    const s_reptvl& r = Reptvl[row];
    tvlcop(out, r.alias[0] != '\0' ? r.alias : r.directory, 256);
    return 0;
}

int setrob(int row, const char* text) {
    if (row < 0 || row > 1) return 0;
    tvlcop(Reptvl[row].alias, text, sizeof Reptvl[row].alias);
    return 0;
}

namespace {

// Reads TVLDIR into Vtvldir when set and copies Vtvldir to out.
void read_tvldir(char* out) {
    const char* root = std::getenv("TVLDIR");
    if (root != nullptr) tvlcop(Vtvldir, root, sizeof Vtvldir);
    if (out != nullptr) tvlcop(out, Vtvldir, 255);
}

}  // namespace

int selad(char* out) {
    read_tvldir(out);
    // Replaces the whole table by a single volume '0' rooted at Vtvldir. Entry 0 is emptied too,
    // so the selection made by selvol is lost.
    std::memset(Vlvol, 0, sizeof Vlvol);
    std::memset(Vvolume, 0, sizeof Vvolume);
    Vlvol[1] = '0';
    tvlcop(Vvolume[1], Vtvldir, sizeof Vvolume[1]);
    return 0;
}

int secured_selad(char* out) {
    tvl::log::trace(tvl::log::GENERAL, "secured_selad");
    read_tvldir(out);
    // The volumes are loaded only while entry 1 is empty, so a table already filled is kept.
    // Sandbox volume 0 goes to entry 1, and loading ends at the first null path or after entry 15.
    if (Vlvol[1] == '\0' && Vvolume[1][0] == '\0') {
        int entry = 1;
        char volume = 0;
        for (int n = 0; entry <= 15; ++n) {
            const char* path = file_server::sandbox_volume(n, &volume);
            if (path == nullptr) break;
            Vlvol[entry] = volume;
            tvlcop(Vvolume[entry], path, sizeof Vvolume[entry]);
            ++entry;
        }
    }
    return 0;
}

// Selects a folder through its ".users" file, which must be accessible, and returns the index of
// the volume that holds it, or a negative error.
int selvol(const char* folder, const char* host) {
    s_chf users;
    int rc = getFileCanonicalPath(&users, "", ".users", "", folder, "",
                                  host != nullptr && host[0] != '\0' ? host : nullptr);
    if (rc < 0) return rc;
    if (tvf_perm(&users) <= 0) return err_tvl(73, "%s", folder);

    // Row 0 is written before tvf_conap and tvf_path run, so a failure of either leaves the new
    // host and folder in place.
    tvlcop(Hstapl[0], users.host != nullptr ? users.host : "", sizeof Hstapl[0]);
    tvlcop(Vnomap[0], users.folder != nullptr ? users.folder : "", sizeof Vnomap[0]);
    rc = tvf_conap(Hstapl[0], Vnomap[0]);
    if (rc < 0) return rc;

    char physical[256] = "";
    rc = tvf_path(&users, physical);
    if (rc < 0) return rc;
    for (int v = 1; v <= 15; ++v) {
        const char* root = Vvolume[v];
        // A root may carry a host prefix, which the physical path lacks: "h@/data" is compared as
        // "/data". The first matching entry in table order is taken.
        if (const char* at = std::strchr(root, '@')) root = at + 1;
        if (std::strncmp(physical, root, std::strlen(root)) == 0) {
            // Entry 0 receives a copy of the letter and the root, so the selection can be read
            // without knowing its index.
            Vlvol[0] = Vlvol[v];
            tvlcop(Vvolume[0], Vvolume[v], sizeof Vvolume[0]);
            return v;
        }
    }
    return 1;
}

int getTempPath(const char* name, int size, char* out) {
    if (size <= 0) return 0;
    // The environment is read at each call rather than taken from Vtvldir. With TVLDIR set to
    // "/opt/t" the name "a" gives "/opt/t/tmp/a", and "/tmp/a" when it is unset.
    const char* root = std::getenv("TVLDIR");
    std::string path = root != nullptr ? std::string(root) + "/tmp" : std::string("/tmp");
    path += '/';
    path += name;
    tvlcop(out, path.c_str(), size);
    return 0;
}
