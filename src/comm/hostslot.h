// Host slots: the machines this process reaches, numbered 0 to 40, each with its official name,
// listener port and the user and password of the service handshake; and the aliases (host texts
// exactly as callers gave them) that map to those slots. Also a few process-level facts used
// with the host data: the process's user name, the root folder and the session-manager presence.
//
// Slot 0 is the process's own identity (its user and password are the local defaults of the
// user list), slot 1 this machine, slots 2 to 40 other hosts. Slot 2's user and password are the
// defaults that every newly created slot copies.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int HOST_SLOTS = 41;     // slots 0 to 40
inline constexpr int HOST_NAME_SIZE = 255;
inline constexpr int HOST_CRED_SIZE = 65;  // user or password: at most 64 characters

// Host table (process-global, zero at start).
extern char Cmhost[HOST_SLOTS][HOST_NAME_SIZE];   // official host name of the slot
extern int32_t Cmhsrv[HOST_SLOTS];                // listener port; -1 marks a cleared slot
extern char Cmhusr[HOST_SLOTS][HOST_CRED_SIZE];   // user of the service handshake
extern char Cmhpwd[HOST_SLOTS][HOST_CRED_SIZE];   // password of the service handshake
extern char Alhost[HOST_SLOTS][HOST_NAME_SIZE];   // alias: a host text as a caller gave it
extern int32_t Alnhst[HOST_SLOTS];                // host slot of the alias; -1 when cleared

// Set in the engine process itself (0 in every program of this system).
extern int IamTovrel;

// The host slot of a host text: null gives 2, "" gives 1, "#" gives 0; other texts are found
// through their alias or resolved and given a slot. Errors 85 (no free alias or slot) and 166
// (unknown host), both with the text.
int getHostSlot(const char* host);
// Forgets the slot and the alias that maps to it. Returns 0.
int clearSlot(int slot);
// Finds or creates the slot of the host text and stores the user and the password in it (at most
// 64 characters each). The slot, or the error of getHostSlot. The password is never traced.
int setConnectionParameters(const char* host, const char* user, const char* password);
// which 0: slot 2's user, which 1: its password, copied into out (size bytes, terminated).
void getcinf(char* out, int size, int which);
// which 0: sets slot 2's user, which 1: its password (at most 64 characters).
void setcinf(const char* text, int which);
// Copies the host name of slot 0..40 into out (size bytes, terminated) and returns its length + 1;
// 0 and nothing copied for another slot.
int gethstnm(int slot, char* out, int size);
// The first alias entry from 2 to 40 with an empty name; 41 when none.
int gtnbhost0();
// The first host slot from 2 to 40 with an empty name; 41 when none.
int gtnbhost1();

// The operating-system user name of the real user id, read once and cached; "" when unknown
// (then it is looked up again at the next call).
const char* getUserName();
// The root folder: with from_folder_list, the last non-empty name among entries 0 to 8 of the
// folder map; otherwise the reference folder of the folder and application (get_apl_ref), or
// whatever that left when it failed.
std::string getRootFolder(bool from_folder_list, const char* folder, const char* application);
// 1 when the session-manager tables exist (the description of "ASYSSMDBASSO" opens), else 0.
int zqsm_is_present();
// Marks this process as the engine process.
void zqsm_set_i_am_tovrel();
int zqsm_am_i_tovrel();
