// The input state of a mask page: one per running page input, held by its caller and zeroed
// when the input starts. Field data entry, grids, boxes and the field requests read and set it.
#pragma once

#include <cstdint>

#include "interp/uiservices.h"
#include "ui/mkges.h"

struct stpg {
    mkzn p_cel;        // the pseudo-zone grid entry fills for the current grid cell
    mkpg* p_mkp;       // the page being entered
    mkzn* p_mkz;       // the current zone
    mktbl* p_tbl;      // the current table when the current zone belongs to one, else null
    char* p_zso;       // name of the variable of the last zone left
    char* p_evt;       // the event table of the page input, or null
    unsigned char* p_amp;  // action map: one bit per element, laid out like a flag map
    uint32_t p_cst;    // current status: an acknowledgement code
    int32_t p_stl;     // target line when the target field is a table cell
    int32_t p_stz;     // target (stop) zone number, 0 when none
    int32_t p_nuz;     // number of the current zone in the page's zone order
    int32_t p_stc;     // target column when the target field is a table cell
    uint32_t p_cat;    // category status of p_cst
    uint32_t p_clr;    // colour code: the header code of the current field's value requests
    int32_t p_faf;     // display flag: no value is asked from the client
    int32_t p_fby;     // set once a client request has been run for this input
    int32_t p_fef;     // erase flag: every field is reset to its empty value and shown
    int32_t p_fkl;     // no-action flag: table cells are named in the grid form
    int32_t p_frl;     // initialisation block
    int32_t p_fvs;     // pass-through flag
    int32_t p_imk;     // class number of a mask to copy input from, 0 when none
    int32_t p_stm;     // stop mark
    char p_pfx[14];    // page prefix of field identities, at most 12 characters
    s_mis p_mis;       // where the client's last acknowledgement happened, or the target
};
