// Data-entry events and client requests: Tovrel code run around a field value (zone events, key
// actions, special keys), one input request carried out with the UI client until an
// acknowledgement code comes back that the caller must handle (statements use it without an
// input state, through gt_inp), a zone's input form, and the transfers between mask pages.
#pragma once

#include <exception>

#include "foundation/errors.h"
#include "foundation/log.h"
#include "interp/uiservices.h"

struct res_u;
struct stpg;
struct mkpg;
struct varan;

// Runs a data-entry routine, turning what it throws into its status: out of memory and the
// definition errors give minus the error status, any other exception is traced under the
// routine's name first.
template <typename Body>
int catch_data_entry(const char* function, Body&& body) {
    try {
        return body();
    } catch (const PLUMEMException&) {
        return -Vstat1;
    } catch (const ERDEFException&) {
        return -Vstat1;
    } catch (const std::exception& e) {
        tvl::log::trace(tvl::log::GENERAL, "Exception '%s' raised in function %s (line %d)",
                        e.what(), function, 329);
        return -Vstat1;
    }
}

// Runs Tovrel code for a code: (event table, code) → status; the key action runner, a special-key
// handler or an event runner.
using action_runner = int (*)(const char* table, int code);

// Runs the runner around the value (made the current field value for the code to read and change,
// read-only when the state's field is passed over by map 2) inside a saved program context; with a
// state the data-entry system variables are set and the current table's line, column, action line
// and line-entered flag kept. 1 when the code changed the value, 0 when not or without a value, a
// negative error code when the run failed.
int clientExecuteActionDataEntry(stpg* state, res_u* value, action_runner runner, int code,
                                 const char* table);
// Runs a zone event around the value: 1 when its code changed the value; 0 when it did not, when
// no code is defined, with the no-action flag, or when the code failed (the failure is shown and
// cleared). mkstat is cleared first.
int clientExecuteAction(stpg* state, res_u* value, int event, const char* table);
// One input request with the client: key actions and special keys run on the way, with a state
// from its event table and its page's box. The acknowledgement code the caller must handle (0 or
// more), or a negative error code.
int clientExecuteRequest(stpg* state, const unsigned char* request, int length, res_u* value,
                         s_mis* field, unsigned char* answer, int size);

// The input request with the client, without an input state (request bytes, length 0 only reads
// the answer): the acknowledgement code the caller must handle (0 or more), or a negative error
// code. The field identity names the field on the way in and where input stopped on the way out;
// the answer receives the value text as a u16 length and its bytes.
int gt_inp(const unsigned char* request, int length, res_u* value, s_mis* field,
           unsigned char* answer, int size);

struct mkzn;
// The zone's input form: its format text evaluated again (a zone copied from a coded column keeps
// its text), kept as the zone's text, then split into options and format (both FORMAT_TEXT
// bytes); a text that starts with '-', "+-" or "/-" is all format, with no options. 1 when the
// evaluated text changed the zone's text, else 0; a format that fails to evaluate is shown,
// cleared and taken as empty.
int con_for(stpg* state, mkzn* zone, char* format, char* options);

// Copies the values of the source page's zones into the same-named variables of the target page
// (elements reset on the source, map 1, stay); nothing when either page is not loaded. 0.
int mastrans(int target, int source);
// Copies element e of the source variable into the target page's variable of that number,
// converted to its type; a failure is cleared and ends the copy of that element.
void travam(mkpg* target, int variable, varan* source, int element);
// For a mask variable (accessor io_mask): clears the element's bits in flag maps 1 and 3. 0 for
// any other variable; error 26 with the name when no page holds its class.
int flmvmk(varan* var, int element);
