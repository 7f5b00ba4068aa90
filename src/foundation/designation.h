// File designations: splitting a designation into its parts, completing it into a canonical path,
// the installation root, the volume table, the folder and host maps, the directory aliases, and
// the path of temporary files.
//
// Designation syntax: [host "@"] [volume "%"] [folder "."] [directory "/"] name ["$" suffix].
#pragma once

// A split designation. The parts point into the record's own text area (or, for the host, possibly
// into the host map); a null part is absent, an empty one present but empty. A default-constructed
// record is an empty designation. Copies re-point the parts at the copy's own text area.
struct s_chf {
    const char* host = nullptr;       // null: absent; "": this machine
    const char* volume = nullptr;
    const char* folder = nullptr;     // "!": the installation root itself
    const char* directory = nullptr;
    const char* name = nullptr;
    const char* suffix = nullptr;
    unsigned char used = 0;           // bytes taken in the text area
    char text[255] = {};
    char canonical[256] = {};

    s_chf() = default;
    s_chf(const s_chf& other);
    s_chf& operator=(const s_chf& other);
};

// Installation root, from TVLDIR (at most 254 characters).
extern char Vtvldir[255];

// Volume table: entry 0 is the current application's volume (set by selvol), entries 1 to 15 the
// volumes known to the process. Letters are looked up among entries 1 to 15 only.
extern char Vlvol[16];
extern char Vvolume[16][255];

// Folder map (entry 0 the current application folder, then the folders searched after it; an
// empty name ends the list) and the host of each folder ("" is this machine).
extern char Vnomap[10][13];
extern char Hstapl[10][255];

// Directory aliases: row 0 "ECR", row 1 "MEN"; an empty alias means none.
struct s_reptvl {
    char directory[9];
    char alias[13];
};
extern s_reptvl Reptvl[2];

// True when the text begins like a path: "/", a second character ":", or "." / ".." alone or
// followed by "/".
bool is_path_form(const char* text);

// Splits a designation into a record it first clears. Returns 0.
int dcpcan(s_chf* chf, const char* designation);

// Completes a designation from a name and defaults and builds its canonical path. All texts but
// the host are required ("" means none); a null host means the current application's host.
// Returns 2, or 1 / 0 after a folder search (found / not found), or the search's error.
int getFileCanonicalPath(s_chf* chf, const char* directory, const char* name, const char* suffix,
                         const char* folder, const char* volume, const char* host);

// Stores at most n - 1 characters of text in the record's text area (cut to what is left, empty
// when nothing is) and returns the stored copy.
const char* chfbuf(s_chf* chf, const char* text, int n);

// Clears `to` and copies every part and the canonical path of `from`.
void copchf(s_chf* to, const s_chf* from);

// Copies the canonical path up to its first "$" (at most n - 1 characters).
void chfbas(const s_chf* chf, char* out, int n);

// Writes folder "." name when the designation names a folder other than the current one, else the
// name alone; out holds 256 bytes. Returns 0.
int putnmf(char* out, const s_chf* chf);

// Alias of row 0 ("ECR") or 1 ("MEN"); the directory name itself when no alias is set. out holds
// 256 bytes. Other rows are ignored. Returns 0.
int getrob(int row, char* out);
// Sets the alias of a row (at most 12 characters). Returns 0.
int setrob(int row, const char* text);

// Reads TVLDIR into Vtvldir, copies it to out (when not null, at most 254 characters) and resets
// the volume table to the single volume "0" rooted at Vtvldir. Returns 0.
int selad(char* out);
// As selad without resetting the table; then, with the sandbox whitelist enabled and volume entry
// 1 still empty, fills the volume table from the sandbox directory rules that carry a letter.
int secured_selad(char* out);

// Selects the current application folder; returns the index of its volume, or an error
// (73 "Non-existent application" when the folder's ".users" file gives no access right).
int selvol(const char* folder, const char* host);

// Path of a temporary file: $TVLDIR/tmp/<name>, or /tmp/<name> without TVLDIR; cut to fit
// size bytes (terminator included). Returns 0.
int getTempPath(const char* name, int size, char* out);
