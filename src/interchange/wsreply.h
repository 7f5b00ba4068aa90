// The result blocks of a web-service reply, after the reply head (headrq): the return value,
// the arguments the called subprogram may have changed, and from protocol 67 the timing block.
// Unless said otherwise a function returns 0 on success and minus an engine error code on
// failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "comm/wsmsg.h"
#include "values/dcb.h"

struct res_u;
struct varan;

// The objects of one call: the class codes and the objects met so far (positions from 1 on the
// wire, 0 for absent). An object is matched by the low 16 bits of its id.
struct ws_objects {
    std::vector<uint32_t> classes;
    std::vector<uint64_t> objects;
    std::vector<uint64_t> path;  // the objects whose members are being written, outermost first
};

// Flag byte of an object instance, at its class's used size: "changed" and the "sent" mark.
inline constexpr unsigned char WS_OBJECT_CHANGED = 1;
inline constexpr unsigned char WS_OBJECT_SENT = 2;

// Appends the elements of a variable to out, each as its element head (argument or member
// number and element index; from protocol 68 the nesting level first) and its value. Elements
// counted: a dynamic array up to its highest written index, another variable all its declared
// elements. flags (null when absent) holds a leading byte and one byte per element the caller
// sent (`sent` of them); an element is sent when there are no flags, the variable holds object
// references, its flag byte is set, or it lies at or past `sent` in a dynamic array. In an
// object class an unchanged element goes as its head and three zero bytes. A Shortint goes as
// 2D 00 and its two bytes, a Blbfile or Clbfile as its blob record, any other value as its typed
// value record. References go by their class's and object's positions in `lists`; an object met
// the first time is appended to the list and followed by its members. Each element sent counts
// one in *counter. 0, or the error that ended the variable (the elements before it stay).
int serialize_back_variable(varan* var, int sent, int number, std::string& out, int protocol,
                            const std::string_view* flags, ws_objects& lists, int level,
                            int* counter);
// Appends every member of the object (its class `cls`) at level + 1, then sets the object's
// "sent" mark. 0 or the first error; an object met again among its own members (a cycle of
// references, whose members would follow without end) is error 135.
int serialize_back_object(uint64_t object, int cls, std::string& out, int protocol,
                          ws_objects& lists, int level, int* counter);

// Result blocks of a call that ran: the return value (absent when null), the elements of every
// argument given as a changeable variable (mode 102) whose flag text starts with a non-zero
// byte or which holds object references, from protocol 67 the timing block, then the end of the
// request. flags holds one text per argument (empty when absent); elapsed and runtime (null when
// absent) are the call's and the label's times. Every block is sent; the result is the first
// error met, or the failed write's.
int wsretu(int ids, const s_aws* aws, const std::vector<std::string>& flags, res_u* value,
           const s_dcb* elapsed, const s_dcb* runtime, const s_arg_def* descriptors,
           ws_objects& lists);

// Result blocks of a call that failed: no return value, no argument elements, from protocol 67
// the timing block (log flags, the elapsed time), then the end of the request.
int wserro(int ids, uint32_t log_flags, const s_dcb* elapsed);
