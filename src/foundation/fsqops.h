// The file server as the file layer reaches it. Its operations live above this layer: those run
// in this process (the "_fsq" family) and those sent to a host's file server over a channel (the
// "hf_" family, with the channel's upkeep). The server layer registers them at start-up
// (register_server_operations); until then every call records error 26 naming the operation, so
// a program that forgot the registration fails clearly instead of crashing.
//
// The functions of namespace file_server carry the names and arguments of the operations they
// forward to, so the file layer's code reads as calls of the operations themselves.
#pragma once

#include <cstdint>

#include "foundation/environment.h"
#include "foundation/fsqproto.h"

struct file_server_ops {
    // ---- in this process; the files the file layer opens are this process's own, numbered
    // apart from the files a file server's peer opens
    int (*of_fsq)(const char* canonical, const char* mode, int check, lock_flag_e lock);
    int (*od_fsq)(const char* name, int fd, const char* mode);
    int (*op_fsq)(const char* command, const char* mode);
    int (*cl_fsq)(int file);
    int (*lb_fsq)(int file, int count, char* buffer);
    // One byte as lb_fsq, then up to count - 1 of those the stream already holds.
    int (*la_fsq)(int file, int count, char* buffer);
    int (*eb_fsq)(int file, const char* buffer, int count);
    int (*dp_fsq)(int file, int whence, int offset);
    int (*ps_fsq)(int file, int* position);
    int (*vd_fsq)(int file);
    int (*lk_fsq)(int file, int command, int offset, int length);
    void (*unlockFile)(int file);
    int (*pt_fsq)(const char* canonical, char* out);
    int (*ph_fsq)(const char* canonical, char* out);
    int (*nr_fsq)(const char* canonical, char* out);
    int (*ck_fsq)(const char* canonical, const char* mode);
    int (*cko_fsq)(const char* command);
    // Checks a command line and, allowed, hands `run` the text to run in its place: the refusal
    // (error 27) or what `run` answers.
    int (*run_checked_command)(const char* command, const command_runner& run);
    int (*ef_fsq)(const char* canonical);
    int (*rn_fsq)(const char* from, const char* to);
    int (*cp_fsq)(const char* from, const char* to);
    int (*mv_fsq)(const char* from, const char* to);
    int (*pr_fsq)(int item, const char* canonical, int64_t* value, int check);
    int (*ev_fsq)(const char* name, char* out);
    int (*in_fsq)(const char* folder);
    int (*getFilename)(const char* path, char* buffer, int size);
    // The session's origin user and user (16-bit texts) as the file server keeps them.
    const char16_t* (*get_origin_usr)();
    const char16_t* (*get_usr)();
    // The n-th (from 0) volume the sandbox configuration defines while the sandbox is on: its
    // letter into *volume and its path; null past the last one or while the sandbox is off.
    const char* (*sandbox_volume)(int n, char* volume);

    // ---- a host's file server
    // The file-server channel of a host, opened or reused: 0 or the connection error.
    int (*connect)(const char* host, int* cid);
    // The live file-server channel of a host already reached; 0 when there is none.
    int (*existing_connection)(const char* host);
    // Ends the conversation on a channel and frees the channel with its record and group.
    int (*release_connection)(int cid);
    int (*com_use)(int16_t cid, char how);
    int (*get_isinit)(int cid);
    int (*getProtocolVersion)(int cid);
    int (*setProtocolVersion)(int cid, int version);
    int (*hf_ini)(int cid, const char* volume);
    int (*hf_ouf)(int cid, const char* path, const char* mode, int check, int lock_flag);
    int (*hf_oup)(int cid, const char* command, const char* mode);
    int (*hf_prm)(int cid, int item, const char* path, int64_t* value, int check);
    int (*hf_pat)(int cid, const char* name, char* out);
    int (*hf_eff)(int cid, const char* path);
    int (*hf_tim)(int cid, char* out);
    int (*hf_ren)(int cid, const char* from, const char* to);
    int (*hf_env)(int cid, const char* name, char* out);
    int (*hf_version)(int cid, int* version);
    int (*hf_norm)(int cid, const char* path, char* out);
    int (*hf_chk)(int cid, const char* path, const char* mode);
    int (*hf_cko)(int cid, const char* command);
    int (*hf_usr)(int cid, const char* origin, const char* user);
    int (*hf_cop)(int cid, const char* from, const char* to);
    int (*hf_mov)(int cid, const char* from, const char* to);
    int (*hf_fer)(int cid, int file);
    int (*hf_vid)(int cid, int file);
    int (*hf_pos)(int cid, int file, int* position);
    int (*hf_lbf)(int cid, int file, int count, char* buffer);
    int (*hf_ebf)(int cid, int file, const char* data, int length);
    int (*hf_dpl)(int cid, int file, int origin, int32_t offset);
    int (*hf_lck)(int cid, int file, int command, int32_t offset, int32_t length);
};

// Installs the operations (kept by address: the table must outlive its use); null uninstalls.
void set_file_server(const file_server_ops* ops);

namespace file_server {

int of_fsq(const char* canonical, const char* mode, int check, lock_flag_e lock);
int od_fsq(const char* name, int fd, const char* mode);
int op_fsq(const char* command, const char* mode);
int cl_fsq(int file);
int lb_fsq(int file, int count, char* buffer);
int la_fsq(int file, int count, char* buffer);
int eb_fsq(int file, const char* buffer, int count);
int dp_fsq(int file, int whence, int offset);
int ps_fsq(int file, int* position);
int vd_fsq(int file);
int lk_fsq(int file, int command, int offset, int length);
void unlockFile(int file);
int pt_fsq(const char* canonical, char* out);
int ph_fsq(const char* canonical, char* out);
int nr_fsq(const char* canonical, char* out);
int ck_fsq(const char* canonical, const char* mode);
int cko_fsq(const char* command);
int run_checked_command(const char* command, const command_runner& run);
int ef_fsq(const char* canonical);
int rn_fsq(const char* from, const char* to);
int cp_fsq(const char* from, const char* to);
int mv_fsq(const char* from, const char* to);
int pr_fsq(int item, const char* canonical, int64_t* value, int check);
int ev_fsq(const char* name, char* out);
int in_fsq(const char* folder);
int getFilename(const char* path, char* buffer, int size);
// Empty texts while nothing is registered.
const char16_t* get_origin_usr();
const char16_t* get_usr();
const char* sandbox_volume(int n, char* volume);

int connect(const char* host, int* cid);
int existing_connection(const char* host);
int release_connection(int cid);
int com_use(int16_t cid, char how);
int get_isinit(int cid);
int getProtocolVersion(int cid);
int setProtocolVersion(int cid, int version);
int hf_ini(int cid, const char* volume);
int hf_ouf(int cid, const char* path, const char* mode, int check, int lock_flag);
int hf_oup(int cid, const char* command, const char* mode);
int hf_prm(int cid, int item, const char* path, int64_t* value, int check);
int hf_pat(int cid, const char* name, char* out);
int hf_eff(int cid, const char* path);
int hf_tim(int cid, char* out);
int hf_ren(int cid, const char* from, const char* to);
int hf_env(int cid, const char* name, char* out);
int hf_version(int cid, int* version);
int hf_norm(int cid, const char* path, char* out);
int hf_chk(int cid, const char* path, const char* mode);
int hf_cko(int cid, const char* command);
int hf_usr(int cid, const char* origin, const char* user);
int hf_cop(int cid, const char* from, const char* to);
int hf_mov(int cid, const char* from, const char* to);
int hf_fer(int cid, int file);
int hf_vid(int cid, int file);
int hf_pos(int cid, int file, int* position);
int hf_lbf(int cid, int file, int count, char* buffer);
int hf_ebf(int cid, int file, const char* data, int length);
int hf_dpl(int cid, int file, int origin, int32_t offset);
int hf_lck(int cid, int file, int command, int32_t offset, int32_t length);

}  // namespace file_server
