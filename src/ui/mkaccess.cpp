/*
 * Keeps the values behind a mask page's variables and the page's flag maps in step. One accessor
 * reads, stores or resets an element, and a second routine shifts a run of elements as a block.
 * Both get the page from the variable's class and the map record from that page, change the value,
 * then update maps 1 and 3. The accessor turns exceptions raised below it into negative codes.
 */
#include "ui/mkaccess.h"

#include <cstring>
#include <exception>

#include "comm/accessor.h"
#include "comm/varaccess.h"
#include "foundation/errors.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "ui/mkges.h"
#include "ui/mklook.h"
#include "ui/mkmaps.h"
#include "values/layout.h"
#include "values/varan.h"

namespace {

using tvl::log::UI;

constexpr int MAP_RESET = 1;  // an initialisation is due
constexpr int MAP_SENT = 3;   // the value was sent to the client

int storage_status() { return Vstat1 != 0 ? -Vstat1 : -26; }

int access(varan* v, int16_t* ind, int n, res_u* value, res_u* mode) {
    if (n > 1) return err_tvl(8, "io_mask bad dimension for %s (nbdim:%i)", v->name, n);
    // With no dimension, or no index array, the access falls on element 0.
    const int16_t index = n == 1 && ind != nullptr ? ind[0] : 0;
    const char m = get_io_mode(value, mode);
    uint64_t holder = 0;
    unsigned char* at = recup_var(v, &index, 1, m, &holder);
    if (at == nullptr) {
        raz_err();
        return err_tvl(8, "io_mask bad dimension for %s", v->name);
    }
    const int page = rcl_mk(v->class_index);
    // The page number is checked before it is used to look up the record, since a class outside
    // the mask pages can reach this point.
    if (page < 1 || page > MASK_PAGES) return err_tvl(8, "io_mask nmk:%i", page);
    s_mkv* mkv = gt_mkv(page, v);
    if (mkv == nullptr) return err_tvl(8, "io_mask mkv=0");
    const int flags = Class[v->class_index]->storage_flags;
    if (m == 'r') {
        tvl::log::trace(UI, "io_mask get (name:%s, nbdim:%d, index:%d)", v->name, n, index);
        return vad2rs(value, at, holder, v->type, v->length, flags);
    }
    if (m == 'z') {
        tvl::log::trace(UI, "io_mask raz (name:%s, nbdim:%d, index:%d)", v->name, n, index);
        // Without a dimension the whole variable is reset, and every element's bits with it.
        const int16_t sizes[] = {static_cast<int16_t>(n == 1 ? 1 : v->dim)};
        // Without a dimension the address is that of element 0, so a size of dim elements covers
        // the variable from its start.
        const int size = nboct(v->type, v->length, sizes, 1);
        if (size < 0) return size;
        std::memset(at, 0, static_cast<size_t>(size));
        const int element = n == 1 ? index : -1;
        chav(MAP_RESET, mkv, element, 1);
        chav(MAP_SENT, mkv, element, 0);
        return 0;
    }
    tvl::log::trace(UI, "io_mask store (name:%s, nbdim:%d, index:%d)", v->name, n, index);
    const int st = rs2vad(at, holder, v->type, v->length, value, flags);
    // A failed store leaves both maps as they were.
    if (st < 0) return st;
    chav(MAP_RESET, mkv, index, 0);
    chav(MAP_SENT, mkv, index, 0);
    return st;
}

}  // namespace

int io_mask(varan* var, int16_t* indexes, int n, res_u* value, res_u* mode) {
    try {
        return access(var, indexes, n, value, mode);
    } catch (const PLUMEMException&) {
        return storage_status();
    } catch (const PAFICException&) {
        return -20;
    } catch (const ERINTException&) {
        return -26;
    } catch (const ERDEFException&) {
        return Errtvl != 0 ? -Errtvl : -26;
    } catch (const std::exception& e) {
        tvl::log::trace(tvl::log::GENERAL, "Exception '%s' raised in function %s (line %d)",
                        e.what(), "io_mask", __LINE__);
        return err_tvl(26, "io_mask: %.200s", e.what());
    }
}

int shift_mask_elements(varan* var, int first, int shift, int last) {
    // A zero shift also goes to shvtab, so the code below can rely on a real direction.
    if (var == nullptr || var->accessor != io_mask || shift == 0) return shvtab(var, first, shift, last);
    unsigned char* block = element_block(var, first, last);
    const int page = rcl_mk(var->class_index);
    s_mkv* mkv = block != nullptr && page >= 1 && page <= MASK_PAGES ? gt_mkv(page, var) : nullptr;
    if (mkv == nullptr) return shvtab(var, first, shift, last);
    tvl::log::trace(UI, "io_mask shift (name:%s, from:%d, by:%d, to:%d)", var->name, first, shift,
                    last);
    // For elements 1 to 5 shifted by 2, with 3 moved, freed is 2: elements 1 and 2 are reset and 3
    // to 5 written. Shifted by -2, elements 1 to 3 are written and 4 and 5 reset.
    const int moved = shift_block(block, noct(var->type, var->length), first, shift, last);
    const int freed = last - first + 1 - moved;
    // The elements written and those reset, in element numbers.
    const int reset_from = shift < 0 ? first + moved : first;
    const int reset_to = reset_from + freed - 1;
    const int written_from = shift < 0 ? first : first + freed;
    chav_range(MAP_RESET, mkv, written_from, written_from + moved - 1, 0);
    chav_range(MAP_RESET, mkv, reset_from, reset_to, 1);
    // Moved and reset elements alike differ from what the client shows, so map 3 is cleared over
    // the whole range.
    chav_range(MAP_SENT, mkv, first, last, 0);
    return 0;
}
