/*
 * Turns host texts into slot numbers and keeps the name, port and credentials of each slot in
 * process-wide tables. getHostSlot first looks for the exact text among the aliases; on a miss it
 * separates the port, resolves the name, picks or fills a slot and records a new alias.
 * setConnectionParameters takes that path and then overwrites the slot's credentials, while
 * clearSlot empties a slot and its aliases for reuse. New slots copy their credentials from slot
 * 2, so setcinf affects only slots created after it.
 */
#include "comm/hostslot.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "comm/records.h"
#include "comm/socket.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "foundation/tvf.h"

char Cmhost[HOST_SLOTS][HOST_NAME_SIZE];
int32_t Cmhsrv[HOST_SLOTS];
char Cmhusr[HOST_SLOTS][HOST_CRED_SIZE];
char Cmhpwd[HOST_SLOTS][HOST_CRED_SIZE];
char Alhost[HOST_SLOTS][HOST_NAME_SIZE];
int32_t Alnhst[HOST_SLOTS];
int IamTovrel = 0;

namespace {

using tvl::log::GENERAL;

constexpr int FIRST_OTHER = 2;  // first slot (and alias entry) of another host
constexpr int NONE = HOST_SLOTS;

char usr[255];  // cache of the process's user name

// Both tests are needed: the tables start as zeros, so an entry never used has number 0, not -1,
// and is recognised by its empty name.
bool alias_free(int i) { return Alnhst[i] == -1 || Alhost[i][0] == '\0'; }
bool slot_free(int i) { return Cmhsrv[i] == -1 || Cmhost[i][0] == '\0'; }

// Copies at most HOST_CRED_SIZE - 1 characters (null counts as empty).
void set_credential(char (&to)[HOST_CRED_SIZE], const char* from) {
    tvlcop(to, from != nullptr ? from : "", HOST_CRED_SIZE);
}

// Passes its argument through, so error codes are traced like slots.
int found(int slot) {
    tvl::log::trace(GENERAL, "getHostSlot returns srvId=%i", slot);
    return slot;
}

}  // namespace

int getHostSlot(const char* host) {
    tvl::log::trace(GENERAL, "getHostSlot(%s)", host != nullptr ? host : "(null)");
    if (host == nullptr) return found(2);
    if (host[0] == '\0') return found(1);
    if (strcmp(host, "#") == 0) return found(0);

    int free_alias = NONE;
    for (int i = FIRST_OTHER; i < HOST_SLOTS; ++i) {
        if (alias_free(i)) {
            if (free_alias == NONE) free_alias = i;
        } else if (strncmp(Alhost[i], host, HOST_NAME_SIZE) == 0) {
            // A known text returns here without a name lookup. The comparison is exact, so "box"
            // and "box:5000" take separate alias entries.
            return found(Alnhst[i]);
        }
    }
    // Tested before the lookup because a new text needs an alias entry even when its host already
    // has a slot.
    if (free_alias == NONE) return found(err_tvl(85, "%s", host));

    char name[HOST_NAME_SIZE];
    tvlcop(name, host, HOST_NAME_SIZE);
    int port;
    // "box:5000" gives the name "box" and port 5000; without a colon the port comes from getasr.
    if (char* colon = strchr(name, ':'); colon != nullptr) {
        port = atoi(colon + 1);
        *colon = '\0';
    } else {
        port = getasr();
        // A failed service lookup must not become the port of a slot (-1 would even mark it
        // cleared); its error is returned.
        if (port < 0) return found(port);
    }

    char official[HOST_NAME_SIZE] = "";
    if (gethent(name, official, HOST_NAME_SIZE, nullptr, 0) < 0)
        return found(err_tvl(166, "%s", host));

    int free_slot = NONE;
    int match = NONE;
    for (int i = FIRST_OTHER; i < HOST_SLOTS; ++i) {
        if (slot_free(i)) {
            if (free_slot == NONE) free_slot = i;
        } else if (Cmhsrv[i] == port && strncmp(Cmhost[i], host, HOST_NAME_SIZE) == 0) {
            match = i;  // the last matching slot wins
        }
    }
    if (match == NONE) {
        if (free_slot == NONE) return found(err_tvl(85, "%s", host));
        match = free_slot;
        tvlcop(Cmhost[match], official, HOST_NAME_SIZE);
        // Slot 2 is skipped because it is the source: credentials stored there earlier stay, and
        // memcpy must not copy a region onto itself.
        if (match != 2) {
            memcpy(Cmhusr[match], Cmhusr[2], HOST_CRED_SIZE);
            memcpy(Cmhpwd[match], Cmhpwd[2], HOST_CRED_SIZE);
        }
        Cmhsrv[match] = port;
    }
    // Written last, so the error returns above leave no alias without a slot. The key is the
    // caller's whole text, port included, which is what the first loop compares.
    tvlcop(Alhost[free_alias], host, HOST_NAME_SIZE);
    Alnhst[free_alias] = match;
    return found(match);
}

int clearSlot(int slot) {
    tvl::log::trace(GENERAL, "clearSlot(%i)", slot);
    if (slot < 0 || slot >= HOST_SLOTS) return 0;
    Cmhsrv[slot] = -1;
    Cmhost[slot][0] = '\0';
    Cmhusr[slot][0] = '\0';
    Cmhpwd[slot][0] = '\0';
    // Every alias of the slot goes: one left behind would later name whatever host reuses it.
    for (int i = FIRST_OTHER; i < HOST_SLOTS; ++i) {
        // For slot 0 this also matches unused entries whose number is still zero; they become -1
        // and remain free.
        if (Alnhst[i] != slot) continue;
        Alhost[i][0] = '\0';
        Alnhst[i] = -1;
        tvl::log::trace(GENERAL, "clearSlot(%i) slot:%i", slot, i);
    }
    return 0;
}

int setConnectionParameters(const char* host, const char* user, const char* password) {
    const int slot = getHostSlot(host);
    tvl::log::trace(GENERAL, "setConnectionParameters host:%s user:%s password:%s nuh:%i",
                    host != nullptr ? host : "(null)", user != nullptr ? user : "", "******",
                    slot);
    // A negative value is an error code and must not reach the table indexes below.
    if (slot < 0) return slot;
    // Replaces whatever the slot held, including defaults copied from slot 2; a null user or
    // password is stored as empty.
    set_credential(Cmhusr[slot], user);
    set_credential(Cmhpwd[slot], password);
    return slot;
}

void getcinf(char* out, int size, int which) {
    if (out == nullptr || size <= 0) return;
    if (which == 0) tvlcop(out, Cmhusr[2], size);
    if (which == 1) tvlcop(out, Cmhpwd[2], size);
}

void setcinf(const char* text, int which) {
    if (which == 0) set_credential(Cmhusr[2], text);
    if (which == 1) set_credential(Cmhpwd[2], text);
}

// The result is measured on the stored name, not on the copy, so a null out can be used to ask for
// the size needed, terminator included.
int gethstnm(int slot, char* out, int size) {
    if (slot < 0 || slot >= HOST_SLOTS) return 0;
    if (out != nullptr && size > 0) tvlcop(out, Cmhost[slot], size);
    return static_cast<int>(strlen(Cmhost[slot])) + 1;
}

int gtnbhost0() {
    for (int i = FIRST_OTHER; i < HOST_SLOTS; ++i)
        if (Alhost[i][0] == '\0') return i;
    return NONE;
}

int gtnbhost1() {
    for (int i = FIRST_OTHER; i < HOST_SLOTS; ++i)
        if (Cmhost[i][0] == '\0') return i;
    return NONE;
}

const char* getUserName() {
    if (usr[0] == '\0') {
        if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr)
            tvlcop(usr, pw->pw_name, sizeof usr);
    }
    return usr;
}

std::string getRootFolder(bool from_folder_list, const char* folder, const char* application) {
    if (from_folder_list) {
        std::string root;
        // Stops at the first empty entry: with "A", "B", "" the result is "B", and names after the
        // gap are not reached. An empty entry 0 gives an empty root.
        for (int i = 0; i <= 8 && Vnomap[i][0] != '\0'; ++i)
            root.assign(Vnomap[i], strnlen(Vnomap[i], sizeof Vnomap[i]));
        return root;
    }
    char reference[13] = "";
    const int st = process_records::get_apl_ref(folder, application, reference);
    if (st < 0)
        tvl::log::trace(GENERAL, "getRootFolder - get_apl_ref failed with error %i", st);
    return std::string(reference, strnlen(reference, sizeof reference));
}

int zqsm_is_present() {
    const std::string root = getRootFolder(true, nullptr, nullptr);
    s_chf chf;
    // Absence has two forms, a path that cannot be built and a handle of zero or less; both fall
    // through to the trace and the answer 0.
    if (getFileCanonicalPath(&chf, "FIL", "ASYSSMDBASSO", "fde", root.c_str(), "", nullptr) >= 0) {
        const int handle = tvf_open(tvl_group(), &chf, "r", 0, NO_LOCK);
        if (handle > 0) {
            tvf_close(handle);
            return 1;
        }
    }
    tvl::log::trace(GENERAL, " zqsm_is_present - ASYSSMDBASSO.fde not found on %s folder in %s",
                    root.c_str(), "FIL");
    raz_err();
    return 0;
}

void zqsm_set_i_am_tovrel() { IamTovrel = 1; }

int zqsm_am_i_tovrel() { return IamTovrel; }
