// Web-service calls served: a peer asks this engine to run a label of a script with typed
// arguments and gets back the changed arguments and the return value. The call arrives on the
// client channel (Tcomid), as the answer that ends the Execws statement's wait or in the middle of
// a data entry. The wire pieces (request head, descriptors, reply head, results, timing record)
// are in comm/wsmsg.h, interchange/wsreply.h and interchange/wslog.h.
//
// Unless said otherwise a function returns 0 on success and minus an engine error code on
// failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comm/wsmsg.h"
#include "values/result.h"
#include "values/varan.h"

struct grctx;
struct s_exp;

// Call codes: a call without, and with, a return value.
inline constexpr int WS_CALL = 53;
inline constexpr int WS_FUNCTION = 54;
// The type code every object reference travels as.
inline constexpr uint16_t WS_REFERENCE = TYP_INSTANCE;

// Presence flags of one argument: the count of elements passed, then one bit per element.
struct presence_bitmap {
    uint32_t count = 0;
    std::vector<unsigned char> bits;
    bool present(uint32_t i) const { return i < count && (bits[i / 8] >> (i % 8) & 1) != 0; }
    void mark(uint32_t i) {
        if (i < count) bits[i / 8] |= static_cast<unsigned char>(1 << (i % 8));
    }
};

// The changed-element flags of the call being served (one text per argument: byte 0 set when any
// element changed, byte k + 1 when element k did) and its presence flags; null outside a call.
extern std::vector<std::string>* Flgvlu;
extern std::vector<presence_bitmap>* Flgvli;

// The typed values of one call and where the reading stands in them.
struct ws_stream {
    const unsigned char* values = nullptr;  // the value block
    int length = 0;
    int position = 0;
};

// One entry of the class table (from protocol 68): the class name in 255 zero-padded bytes, then
// its 16-byte version signature.
inline constexpr int WS_CLASS_NAME = 255;
inline constexpr int WS_CLASS_ENTRY = WS_CLASS_NAME + 16;
// Instance marks of a reference record: a null reference, and an instance sent for the first time.
// Any other mark is the 1-based number of an instance sent before in the same call.
inline constexpr uint32_t WS_NULL_INSTANCE = 0;
inline constexpr uint32_t WS_NEW_INSTANCE = 0xFFFF;
// Deepest nesting of instances within instances that a call may carry.
inline constexpr int WS_DEPTH_MAX = 256;
// Most storage the argument variables of one call may declare (their dimensions and sizes, which
// the values received need not back); long texts and blobs overflow beyond it into extents.
inline constexpr int64_t WS_STORAGE_MAX = int64_t{64} << 20;
// Error of a class whose signature differs from the caller's.
inline constexpr int WS_VERSION_CONTROL = 136;

// The object references of one call: the class table and the structure block as received, the
// instances made so far (numbered from 1 in order of first appearance), and where the reading of
// the structure block and the nesting stand. A reference record is the type byte of
// WS_REFERENCE, a parameter byte, then a u32 class-table entry (1-based) and a u32 instance mark.
struct ws_references {
    const unsigned char* classes = nullptr;
    int classes_length = 0;
    const unsigned char* structures = nullptr;
    int structures_length = 0;
    int structure_position = 0;
    int depth = 0;
    int owner = 0;               // class whose instance group holds the instances made
    struct instance {
        uint64_t id;
        uint32_t type;
        int cls;
    };
    std::vector<instance> instances;
    std::vector<uint32_t> class_types;  // object type of each class-table entry met, 0 when none
};

// The argument variables of one call, made in a class of their own.
struct ws_arguments {
    int cls = 0;
    std::vector<std::string> changed;
    std::vector<presence_bitmap> present;
    ws_references references;
};

// Reads a call (steps before its label): the head's service text and log mask into aws, the
// messages into m (their blocks in group), then the argument class in group with the argument
// variables and their flags in call, aws->args pointing at them. unread (when given) is set when
// the request itself could not be read. The caller frees call->cls (which frees the group) or,
// when no class was made, the group.
int ws_read_arguments(int ids, uint32_t group, const unsigned char* head, int size, s_aws* aws,
                      ws_messages* m, ws_arguments* call, bool* unread = nullptr);

// Bytes of the longest request head: its two words, a 255-byte service text and the log mask.
inline constexpr int WS_HEAD_MAX = 4 + 255 + 4;

// Serves one call (WS_CALL or WS_FUNCTION) whose request head (u16 unread, u16 L, the service
// text, from protocol 67 the u32 log mask) is in the size bytes at head: reads the descriptors
// and values from Tcomid, runs the label and sends the reply. The label's status, or the negative
// status of a failure before the label ran.
// The data entry reaches it through execws (ui/wsops.h) with the rest of the client's answer,
// a buffer of at least WS_HEAD_MAX bytes. unread (when given) is set when the request could not
// be read.
int execws_head(int code, const unsigned char* head, int size, bool* unread = nullptr);

// Reads count elements into the indexes base, base + 1, … of var (named name in errors) from the
// value stream, setting their presence bits.
int populate_variable(const char* name, varan* var, int count, int base, ws_stream& in,
                      presence_bitmap* present);
// Reads count reference elements into the indexes base, base + 1, … of var (named name, of class
// cls) from the value stream, each non-null one followed by its instance's members. With create
// set the variable (an argument) is first bound to the class of the instance it receives.
int populate_reference(int cls, const char* name, varan* var, int count, int base, ws_stream& in,
                       ws_references& refs, presence_bitmap* present, bool create);
// Reads the members of the instance (of class cls), each bound to it while it is read, with its
// element count from the structure block.
int populate_struct(uint64_t instance, int cls, ws_stream& in, ws_references& refs);
// Creates and fills the argument variables of the descriptors in class cls as a served call does,
// without running a label: the variables "_WSGUMENT0", … with their argument numbers, the
// changed-flag and presence arrays in out, and the call-parameter records args[i] pointing back
// to them.
int crewsp(int protocol, int cls, const s_arg_def* descriptors, int count, ws_stream& in,
           ws_arguments* out, param* args);

// Accessor of argument variables: reads and writes their storage and keeps the changed flags.
int wsflag(varan* var, int16_t* indexes, int n, res_u* value, res_u* mode);
// Marks element index of an argument variable as changed; any other variable is left alone.
int setvlu(varan* var, int index);
// wsvarinit (228): Integer 1 when the element designated was passed by the caller, else 0.
int wsvarinit_f(res_u* value, grctx* program, s_exp* cell);
// Appends one 8-byte argument descriptor to out; any reference type goes as WS_REFERENCE.
void datadescr2binaryflow(std::string& out, int dimension, int count, int size, int type);

// Execws (195): asks the client for a call and serves the calls that follow, each with the code
// of the first answer (an answer that is no call is error 4), until a request cannot be read.
int execws_i(res_u* result, grctx* program, int node);
