/*
 * Passes calls from the file layer down to a table of function pointers that a higher layer
 * supplies, so this layer needs no link-time dependency on the code that does the work.
 * set_file_server stores the table's address in one file-local pointer, and the wrappers read that
 * pointer afresh on each call. Wrappers returning int go through forward, which picks the table
 * member at compile time and turns a missing entry into a recorded error. The four with a void or
 * pointer result test the table themselves and fall back quietly, recording nothing.
 */
#include "foundation/fsqops.h"

#include "foundation/errors.h"

namespace {

// Borrowed, not owned: nothing here copies or frees the table. The constant initialiser is in
// place before dynamic initialisation runs, so a call made from another unit's static constructor
// finds null and takes the unregistered path.
const file_server_ops* Ops = nullptr;

// What err_tvl returns becomes the result of the wrapper. With no table, cl_fsq(3) records
// "cl_fsq: the file server's operations are not registered".
int unregistered(const char* operation) {
    return err_tvl(26, "%s: the file server's operations are not registered", operation);
}

// Calls the registered operation, or records that none is registered.
template <auto Member, typename... A>
int forward(const char* operation, A... args) {
    // The table is tested before the member because reading a member through a null table would
    // crash. The second test lets a table be filled in part: an entry left null reports error 26
    // for that operation alone.
    if (Ops == nullptr || Ops->*Member == nullptr) return unregistered(operation);
    // The parentheses are required, since a call binds tighter than ->*. The arguments were taken
    // by value, so pointers are copied but the buffers they point to are still the caller's.
    return (Ops->*Member)(args...);
}

}  // namespace

// A new table takes effect from the next call.
void set_file_server(const file_server_ops* ops) { Ops = ops; }

namespace file_server {

int of_fsq(const char* canonical, const char* mode, int check, lock_flag_e lock) {
    return forward<&file_server_ops::of_fsq>("of_fsq", canonical, mode, check, lock);
}

int od_fsq(const char* name, int fd, const char* mode) {
    return forward<&file_server_ops::od_fsq>("od_fsq", name, fd, mode);
}

int op_fsq(const char* command, const char* mode) {
    return forward<&file_server_ops::op_fsq>("op_fsq", command, mode);
}

int cl_fsq(int file) {
    return forward<&file_server_ops::cl_fsq>("cl_fsq", file);
}

int lb_fsq(int file, int count, char* buffer) {
    return forward<&file_server_ops::lb_fsq>("lb_fsq", file, count, buffer);
}

int la_fsq(int file, int count, char* buffer) {
    return forward<&file_server_ops::la_fsq>("la_fsq", file, count, buffer);
}

int eb_fsq(int file, const char* buffer, int count) {
    return forward<&file_server_ops::eb_fsq>("eb_fsq", file, buffer, count);
}

// Here whence comes before offset, the reverse of fseek. Both are int, so swapped arguments
// compile without complaint.
int dp_fsq(int file, int whence, int offset) {
    return forward<&file_server_ops::dp_fsq>("dp_fsq", file, whence, offset);
}

int ps_fsq(int file, int* position) {
    return forward<&file_server_ops::ps_fsq>("ps_fsq", file, position);
}

int vd_fsq(int file) {
    return forward<&file_server_ops::vd_fsq>("vd_fsq", file);
}

int lk_fsq(int file, int command, int offset, int length) {
    return forward<&file_server_ops::lk_fsq>("lk_fsq", file, command, offset, length);
}

// Cannot use forward, which returns an int. With no entry the call does nothing, and the void
// result tells the caller nothing about it.
void unlockFile(int file) {
    if (Ops != nullptr && Ops->unlockFile != nullptr) Ops->unlockFile(file);
}

// No buffer size is passed along with out, so the caller must provide room for whatever the
// operation writes; getFilename, by contrast, takes a size.
int pt_fsq(const char* canonical, char* out) {
    return forward<&file_server_ops::pt_fsq>("pt_fsq", canonical, out);
}

int ph_fsq(const char* canonical, char* out) {
    return forward<&file_server_ops::ph_fsq>("ph_fsq", canonical, out);
}

int nr_fsq(const char* canonical, char* out) {
    return forward<&file_server_ops::nr_fsq>("nr_fsq", canonical, out);
}

int ck_fsq(const char* canonical, const char* mode) {
    return forward<&file_server_ops::ck_fsq>("ck_fsq", canonical, mode);
}

int cko_fsq(const char* command) {
    return forward<&file_server_ops::cko_fsq>("cko_fsq", command);
}

// std::cref is needed because forward takes its arguments by value: a plain run would be deduced
// as command_runner and copied. The wrapper converts back to a const reference at the call, so the
// operation sees the caller's own object.
int run_checked_command(const char* command, const command_runner& run) {
    return forward<&file_server_ops::run_checked_command>("run_checked_command", command, std::cref(run));
}

int ef_fsq(const char* canonical) {
    return forward<&file_server_ops::ef_fsq>("ef_fsq", canonical);
}

int rn_fsq(const char* from, const char* to) {
    return forward<&file_server_ops::rn_fsq>("rn_fsq", from, to);
}

int cp_fsq(const char* from, const char* to) {
    return forward<&file_server_ops::cp_fsq>("cp_fsq", from, to);
}

int mv_fsq(const char* from, const char* to) {
    return forward<&file_server_ops::mv_fsq>("mv_fsq", from, to);
}

// item takes the file_info_e values: 8 (INFO_SIZE) asks for the size. When the operation is not
// registered, *value is left untouched, so check the result before reading it.
int pr_fsq(int item, const char* canonical, int64_t* value, int check) {
    return forward<&file_server_ops::pr_fsq>("pr_fsq", item, canonical, value, check);
}

int ev_fsq(const char* name, char* out) {
    return forward<&file_server_ops::ev_fsq>("ev_fsq", name, out);
}

int in_fsq(const char* folder) {
    return forward<&file_server_ops::in_fsq>("in_fsq", folder);
}

int getFilename(const char* path, char* buffer, int size) {
    return forward<&file_server_ops::getFilename>("getFilename", path, buffer, size);
}

// The fallback literal has static storage, so the pointer stays valid, and no error is recorded.
const char16_t* get_origin_usr() {
    return Ops != nullptr && Ops->get_origin_usr != nullptr ? Ops->get_origin_usr() : u"";
}

const char16_t* get_usr() {
    return Ops != nullptr && Ops->get_usr != nullptr ? Ops->get_usr() : u"";
}

// Null is also the end-of-list answer, so a loop counting n up from 0 simply finds no volumes when
// nothing is registered; *volume is then not written.
const char* sandbox_volume(int n, char* volume) {
    return Ops != nullptr && Ops->sandbox_volume != nullptr ? Ops->sandbox_volume(n, volume) : nullptr;
}

// Without a registered operation *cid keeps its old content, so it is meaningful only after a
// result of 0.
int connect(const char* host, int* cid) {
    return forward<&file_server_ops::connect>("connect", host, cid);
}

int existing_connection(const char* host) {
    return forward<&file_server_ops::existing_connection>("existing_connection", host);
}

int release_connection(int cid) {
    return forward<&file_server_ops::release_connection>("release_connection", cid);
}

// cid is 16 bits wide here and int in the other channel calls, so a channel number must fit in
// int16_t, at most 32767.
int com_use(int16_t cid, char how) {
    return forward<&file_server_ops::com_use>("com_use", cid, how);
}

int get_isinit(int cid) {
    return forward<&file_server_ops::get_isinit>("get_isinit", cid);
}

int getProtocolVersion(int cid) {
    return forward<&file_server_ops::getProtocolVersion>("getProtocolVersion", cid);
}

int setProtocolVersion(int cid, int version) {
    return forward<&file_server_ops::setProtocolVersion>("setProtocolVersion", cid, version);
}

int hf_ini(int cid, const char* volume) {
    return forward<&file_server_ops::hf_ini>("hf_ini", cid, volume);
}

// The lock is a plain int here, where of_fsq takes the enum. A lock_flag_e converts by itself,
// READ_LOCK arriving as 2; going the other way needs a cast.
int hf_ouf(int cid, const char* path, const char* mode, int check, int lock_flag) {
    return forward<&file_server_ops::hf_ouf>("hf_ouf", cid, path, mode, check, lock_flag);
}

int hf_oup(int cid, const char* command, const char* mode) {
    return forward<&file_server_ops::hf_oup>("hf_oup", cid, command, mode);
}

int hf_prm(int cid, int item, const char* path, int64_t* value, int check) {
    return forward<&file_server_ops::hf_prm>("hf_prm", cid, item, path, value, check);
}

int hf_pat(int cid, const char* name, char* out) {
    return forward<&file_server_ops::hf_pat>("hf_pat", cid, name, out);
}

int hf_eff(int cid, const char* path) {
    return forward<&file_server_ops::hf_eff>("hf_eff", cid, path);
}

int hf_tim(int cid, char* out) {
    return forward<&file_server_ops::hf_tim>("hf_tim", cid, out);
}

int hf_ren(int cid, const char* from, const char* to) {
    return forward<&file_server_ops::hf_ren>("hf_ren", cid, from, to);
}

int hf_env(int cid, const char* name, char* out) {
    return forward<&file_server_ops::hf_env>("hf_env", cid, name, out);
}

int hf_version(int cid, int* version) {
    return forward<&file_server_ops::hf_version>("hf_version", cid, version);
}

int hf_norm(int cid, const char* path, char* out) {
    return forward<&file_server_ops::hf_norm>("hf_norm", cid, path, out);
}

int hf_chk(int cid, const char* path, const char* mode) {
    return forward<&file_server_ops::hf_chk>("hf_chk", cid, path, mode);
}

int hf_cko(int cid, const char* command) {
    return forward<&file_server_ops::hf_cko>("hf_cko", cid, command);
}

// Takes char texts, while get_origin_usr and get_usr return char16_t ones, so those results need
// converting before they can be passed here.
int hf_usr(int cid, const char* origin, const char* user) {
    return forward<&file_server_ops::hf_usr>("hf_usr", cid, origin, user);
}

int hf_cop(int cid, const char* from, const char* to) {
    return forward<&file_server_ops::hf_cop>("hf_cop", cid, from, to);
}

int hf_mov(int cid, const char* from, const char* to) {
    return forward<&file_server_ops::hf_mov>("hf_mov", cid, from, to);
}

int hf_fer(int cid, int file) {
    return forward<&file_server_ops::hf_fer>("hf_fer", cid, file);
}

int hf_vid(int cid, int file) {
    return forward<&file_server_ops::hf_vid>("hf_vid", cid, file);
}

int hf_pos(int cid, int file, int* position) {
    return forward<&file_server_ops::hf_pos>("hf_pos", cid, file, position);
}

int hf_lbf(int cid, int file, int count, char* buffer) {
    return forward<&file_server_ops::hf_lbf>("hf_lbf", cid, file, count, buffer);
}

int hf_ebf(int cid, int file, const char* data, int length) {
    return forward<&file_server_ops::hf_ebf>("hf_ebf", cid, file, data, length);
}

int hf_dpl(int cid, int file, int origin, int32_t offset) {
    return forward<&file_server_ops::hf_dpl>("hf_dpl", cid, file, origin, offset);
}

// All five arguments are integers, so the compiler cannot catch a wrong order: the channel comes
// first, then the arguments in the order lk_fsq takes them.
int hf_lck(int cid, int file, int command, int32_t offset, int32_t length) {
    return forward<&file_server_ops::hf_lck>("hf_lck", cid, file, command, offset, length);
}

}  // namespace file_server
