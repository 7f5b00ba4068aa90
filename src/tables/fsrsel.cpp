// Column selections of a handle's link contexts, the sub-records they give, and the update
// assignments applied to a handle's record.
#include <algorithm>
#include <cstring>
#include <vector>

#include "eval/calc.h"
#include "foundation/cbu.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "store/build.h"
#include "tables/fsrack.h"
#include "tables/fsrcell.h"
#include "tables/fsrdisp.h"
#include "tables/fsreval.h"
#include "tables/fsrhandle.h"
#include "values/layout.h"

namespace {

constexpr const char* SOURCE = "src/fsrtfs";
// A whole-table cell of a selection: the table number alone.
constexpr int WHOLE_TABLE = 322;
constexpr int ASSIGNMENT = 255;
constexpr uint64_t WHOLE_RECORD = ~uint64_t{0};

int fault(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", SOURCE, line, function);
}

// The cells of the chain from `first`; a link outside the program or a chain longer than the
// program (a loop) is error 26 naming the function.
int walk(const grctx* program, int first, std::vector<int>* cells, const char* function) {
    // A null program allows no cells, so only first = 0 succeeds with it, giving an empty list.
    const uint32_t most = program != nullptr ? program->gr_exp.gc_cmx : 0;
    for (int e = first; e != 0;) {
        const s_exp* c = fsr_cell(program, e);
        if (c == nullptr || cells->size() >= most) return fault(26, __LINE__, function);
        cells->push_back(e);
        e = c->next;
    }
    return 0;
}

void drop_program(grctx*& program) {
    // The pointer is taken by reference so that the caller's copy becomes null and cannot be
    // released twice.
    fsr_reply::release_block(program);
    program = nullptr;
}

// The bytes of a field cell in the record of the handle it names, with their size; null when the
// handle or the field is not there.
unsigned char* field_bytes(const s_exp* c, int* size) {
    // The cell's offset and size are tested against the current length of the named record, so the
    // pointer is for use at once, not for keeping.
    const s_fsr* h = fsr_handle(c->objectId & Nutmsk);
    if (h == nullptr || h->record == 0) return nullptr;
    *size = fsr_field_size(c->type, c->tail, c->header, cbu_len(h->record));
    if (*size == 0) return nullptr;
    return cbu_bu(h->record) + c->header;
}

}  // namespace

// Copies the field and whole-table cells of a chain into a new program owned by the link. The old
// selection goes first, so after a later error the link has no selection program rather than the
// previous one.
int fsrcsel(s_fsr* handle, grctx* program, int first, int flags, int link, const int* joined,
            bool compute_length) {
    if (link < 0 || link >= FSR_LINKS) return fault(26, __LINE__, "fsrcsel");
    fsrdsel(handle, link);
    fsr_link& d = handle->links[link];
    std::vector<int> cells;
    int st = walk(program, first, &cells, "fsrcsel");
    if (st < 0) return st;
    grctx* selection = nullptr;
    if ((st = Grammar_new(&selection, nullptr, handle->group)) < 0) return st;
    int head = 0;
    int32_t length = 0;
    for (int e : cells) {
        const s_exp* c = gt_exp(program, e);
        if (c->code != FSR_FIELD && c->code != WHOLE_TABLE) continue;
        const int table = c->objectId & Nutmsk;
        if (c->code == WHOLE_TABLE) {
            int position = 0;
            for (int j = 0; link > 0 && j < 12; ++j)
                if (joined != nullptr && joined[j] == table) position = j + 1;
            // Position 0 stands for link 0 or a table not found in `joined`; otherwise it is the
            // index plus one, so a table at joined[2] sets mark 3.
            d.joined[position] = 1;
        }
        // stulex updates head as cells are added. Only a positive result counts towards the length
        // below, and whole-table cells add nothing to it.
        const int added = stulex(selection, &head, c->code, table, c->header, c->tail, c->type);
        if (added < 0) {
            drop_program(selection);
            return added;
        }
        if (added > 0 && c->code == FSR_FIELD)
            length += std::clamp(noct(static_cast<unsigned>(c->type), c->tail & 0xFFFF), 0, 0xFFFF);
    }
    d.program = selection;
    // With nothing selected head stays 0, and reads through this link then carry no sub-records.
    d.head = static_cast<int16_t>(head);
    // This option makes a read return sub-records even when its mode lacks bit 0x10.
    d.option = (flags & 0x80) != 0 ? 1 : 0;
    if (compute_length) d.selected_length = length;
    return 0;
}

// A link out of range is accepted silently here, while fsrcsel refuses it before calling.
// Assigning a fresh fsr_link also clears the joined marks, the option and the length.
int fsrdsel(s_fsr* handle, int link) {
    if (link < 0 || link >= FSR_LINKS) return 0;
    fsr_link& d = handle->links[link];
    drop_program(d.program);
    d = fsr_link{};
    return 0;
}

// Sets the handle's sub-record from `length`: 0 gives none, a negative value marks the whole
// record, and a positive one builds a buffer of that size from the chain's fields of `table`.
int rb2sb(int table, s_fsr* handle, grctx* program, int first, int length) {
    // WHOLE_RECORD is a marker and not a buffer id, so it must never reach cbu_free.
    if (handle->subrecord != 0 && handle->subrecord != WHOLE_RECORD) cbu_free(handle->subrecord);
    handle->subrecord = 0;
    if (length == 0) return 0;
    if (length < 0) {
        handle->subrecord = WHOLE_RECORD;
        return 0;
    }
    std::vector<int> cells;
    int st = walk(program, first, &cells, "rb2sb");
    if (st < 0) return st;
    uint64_t sub = 0;
    if ((st = cbu_new(1, handle->group, static_cast<uint32_t>(length), &sub, "Sous enreg")) < 0)
        return err_tvl(static_cast<int16_t>(-st), "%s:%d.%s", SOURCE, __LINE__, "rb2sb");
    if (handle->record != 0 && cbu_is_noextent(handle->record) > 0) cbu_set_noextent(sub, 1);
    unsigned char* out = cbu_bu(sub);
    int end = length;
    // Filling runs from the last field to the first, downwards from the end, which keeps the
    // fields in chain order. With length 10 and fields of 4 and 6 bytes, the second takes bytes 4
    // to 9 and the first 0 to 3. If the fields are shorter than the length, the gap is at the
    // front.
    for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
        const s_exp* c = gt_exp(program, *it);
        // A chain may hold fields of several tables; each call takes only those of its own.
        if (c->code != FSR_FIELD || (c->objectId & Nutmsk) != table) continue;
        int size = 0;
        const unsigned char* field = field_bytes(c, &size);
        if (field == nullptr || size > end) {
            cbu_free(sub);
            return fault(26, __LINE__, "rb2sb");
        }
        end -= size;
        std::memcpy(out + end, field, static_cast<size_t>(size));
    }
    // From here the handle owns the buffer. The reply to a read or cursor frees it once sent, or
    // the next rb2sb call does.
    handle->subrecord = sub;
    return 0;
}

// Applies a chain of assignments to a copy of the record and writes it back only when all have
// succeeded, so an error leaves the record's bytes as they were.
int fsrexe(int number, grctx* program, int first) {
    s_fsr* h = fsr_handle(number);
    if (h == nullptr || h->record == 0) return fault(20, __LINE__, "fsrexe");
    std::vector<int> cells;
    int st = walk(program, first, &cells, "fsrexe");
    if (st < 0) return st;
    const int length = cbu_len(h->record);
    if (length < 0) return length;
    std::vector<unsigned char> copy(cbu_bu(h->record), cbu_bu(h->record) + length);
    for (int e : cells) {
        const s_exp* c = gt_exp(program, e);
        // In an assignment cell objectId leads to the target field, header to the value's
        // expression, and type holds the operator character, or 0 for a plain store.
        const s_exp* target = c->code == ASSIGNMENT ? fsr_cell(program, c->objectId) : nullptr;
        if (target == nullptr || target->code != FSR_FIELD) return fault(4, __LINE__, "fsrexe");
        if ((target->objectId & Nutmsk) != number) return fault(26, __LINE__, "fsrexe");
        // This bounds test is what keeps the write into the copy within its length.
        if (fsr_field_size(target->type, target->tail, target->header, length) == 0)
            return fault(26, __LINE__, "fsrexe");
        int (*combine)(res_u*, res_u*) = nullptr;
        switch (c->type) {
            case 0: break;
            case '*': combine = mul_exp; break;
            case '+': combine = add_exp; break;
            case '-': combine = sub_exp; break;
            case '/': combine = div_exp; break;
            default: return fault(26, __LINE__, "fsrexe");
        }
        FsrValue value;
        // The value is computed while the record buffer still has its old bytes; results of
        // earlier assignments are only in the copy.
        if ((st = evafsr(&value, program, c->header)) < 0) return st;
        unsigned char* field = copy.data() + target->header;
        const auto type = static_cast<unsigned>(target->type);
        if (combine != nullptr) {
            FsrValue current;
            // The current value comes from the copy, so repeated updates add up: a field of 5 with
            // two cells adding 1 goes to 6 and then 7.
            if ((st = vad2rs(&current, field, h->record, type, target->tail, 0)) < 0) return st;
            // The field is the left operand and receives the result, which matters for '-' and
            // '/': 10 with '-' and 3 leaves 7.
            if ((st = combine(&current, &value)) < 0) return st;
            st = rs2vad(field, h->record, type, target->tail, &current, 0);
        } else {
            st = rs2vad(field, h->record, type, target->tail, &value, 0);
        }
        if (st < 0) return st;
    }
    std::memcpy(cbu_bu(h->record), copy.data(), copy.size());
    return 0;
}
