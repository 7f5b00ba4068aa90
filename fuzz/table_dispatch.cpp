// The table-server dispatch: the input is what a client sends on the server's channel (request
// frames and the blocks, entries and SQL text some requests read after their frame). Each frame
// runs through the table server's node, transition and driver tables and its decoders; every row
// holds a recording driver in place of the real ones, so no command runs and no table opens;
// table 1 is an open handle whose reads answer its record, so that the table requests that
// address a handle run their whole path. The first byte is the channel's protocol version.
#include "comm/request.h"
#include "foundation/cbu.h"
#include "foundation/memgroup.h"
#include "support.h"
#include "tables/fsrack.h"
#include "tables/fsrdisp.h"
#include "tables/fsrhandle.h"

namespace {

int opened(s_opf* open) {
    tvg_free(open->group);
    return 1;
}
int described(char*, char*, grctx*, int, int, int, int, char*, int) { return 0; }
int sql_rows(uint32_t, const char16_t*, int32_t* rows) {
    *rows = 1;
    return 0;
}
int sql_list(uint32_t group, const char16_t*, uint16_t** list) {
    *list = static_cast<uint16_t*>(tvg_malloc(group, 4));
    if (*list == nullptr) return 0;
    (*list)[0] = 1;
    (*list)[1] = 2;
    return 2;
}
int settings(int, int, int32_t, char*) { return 0; }
int two_texts(int, char*, char*) { return 0; }
int idents(char*, char* text1, char* text2) {
    text1[0] = 'a';
    text2[0] = 'b';
    return 0;
}
int last_query(int, int32_t, const char** text, int32_t* length) {
    *text = "select";
    *length = 6;
    return 0;
}

s_fsr table;

int answer(int32_t* list, int32_t* lengths) {
    list[0] = 1;
    lengths[0] = 16;
    return 0;
}
int read_op(int, int, int, int, int, unsigned char*, int32_t* list, int, uint32_t, int32_t* lengths, char*) {
    return answer(list, lengths);
}
int cursor_op(int, int, int, int, unsigned char*, unsigned char*, int, int, int32_t* list, uint32_t,
              int32_t* lengths, char*) {
    return answer(list, lengths);
}
int write_op(int, int) { return 0; }
// The programs handed over to the driver are released at once.
int key_op(int, grctx* program, unsigned char*, int n, int, unsigned char* entries) {
    for (int i = 0; i < n; ++i) entries[i] = 1;
    return fsr_reply::release_block(program);
}
int condition_op(int, grctx* program, int, int) { return fsr_reply::release_block(program); }
int links_op(int, grctx* program, int, uint16_t*, unsigned char*, unsigned char*) {
    return fsr_reply::release_block(program);
}

void open_table() {
    op_tfs(&table);
    table.group = tvg_get(nullptr, nullptr, 3, "fuzz table");
    tvg_keep(table.group);
    cbu_new(1, table.group, 16, &table.record, "Buffer principale de table");
    cbu_set_noextent(table.record, 1);
    table.links[1].head = 1;
}

void register_drivers() {
    afd_fn row[FSR_SLOTS] = {};
    row[1] = afd_handler(settings);
    row[2] = afd_handler(opened);
    row[9] = row[49] = afd_handler(described);
    row[35] = afd_handler(sql_rows);
    row[41] = afd_handler(two_texts);
    row[45] = afd_handler(sql_list);
    row[59] = afd_handler(last_query);
    row[61] = afd_handler(idents);
    row[13] = afd_handler(read_op);
    row[31] = afd_handler(cursor_op);
    row[14] = row[55] = afd_handler(write_op);
    row[24] = afd_handler(key_op);
    row[25] = afd_handler(condition_op);
    row[27] = afd_handler(links_op);
    for (int t = 0; t < FSR_TYPES; ++t) fsr_in(t, row);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static tvlfuzz::memory_channel channel(1);
    static const bool registered = (tvlfuzz::start(), cbu_ini(64), open_table(), register_drivers(), true);
    (void)registered;
    if (size < 1) return 0;
    tvlfuzz::next_input();
    channel.load(data + 1, size - 1, data[0]);
    Icomfs = channel.id();
    Nutmsk = data[0] > 10 ? 1023 : 255;
    while (rf_exe() == 0) {
    }
    return 0;
}
