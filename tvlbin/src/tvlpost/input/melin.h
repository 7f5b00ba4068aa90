// The mail tool's input: the description of one message read from a stream (a few header
// lines, an empty line, then text lines and descriptions of parts that name files to attach),
// turned by a scanner and a generated LALR grammar into a message tree. The tree is made of
// instruction cells of one compiled-program record, Melgct, chained through `next`; its texts
// live in the record's name pool (8-bit: header values, addresses, words, descriptions) and
// string pool (UTF-16: text lines, quoted strings, file names).
//
//   node                      elt1                  elt2                       elt3          flag
//   2 header field            field-name node       From, Subject: value       -             -
//                                                   (name pool, 0 if none);
//                                                   To, Cc, Bcc: first address
//                                                   (expression cells, code 0,
//                                                   objectId the name position)
//   3 text                    name or string pool   -                          -             -
//                             position, 0 empty
//   4 attached part           0                     file name (string pool)    content type  description
//   12 inline part            as 4                                                           (name pool) or 0
//   5 message or text part    first header field    first part, or first line  content type  -
//   6 content type            type node             subtype node               first parameter
//   7 parameter               attribute node        value: name pool (kind 0), -             value kind
//                                                   string pool (kinds 1, 2)
//   8 field name              header code           -                          -             -
//   9 known token             token code            -                          -             -
//   10 8-bit text line        string pool position  -                          -             -
#pragma once

#include <cstdio>

#include "store/grctx.h"

namespace tvlpost {

inline constexpr int N_FIELD = 2;
inline constexpr int N_TEXT = 3;
inline constexpr int N_ATTACHED = 4;
inline constexpr int N_MESSAGE = 5;
inline constexpr int N_CONTENT_TYPE = 6;
inline constexpr int N_PARAMETER = 7;
inline constexpr int N_FIELD_NAME = 8;
inline constexpr int N_KNOWN = 9;
inline constexpr int N_TEXT8 = 10;
inline constexpr int N_INLINE = 12;

// Header codes (kind 8) and MIME words (kind 9).
inline constexpr int K_HEADER = 8;
inline constexpr int K_MIME = 9;
inline constexpr int H_TO = 101, H_CC = 102, H_FROM = 103, H_BCC = 104, H_SUBJECT = 105;
inline constexpr int M_MULTIPART = 201, M_APPLICATION = 202, M_VIDEO = 206, M_MIXED = 301,
                     M_PLAIN = 302, M_BOUNDARY = 401, M_CHARSET = 402;
inline constexpr int M_TEXT = 205;

// Kinds of parameter value.
inline constexpr int V_WORD = 0;
inline constexpr int V_STRING = 1;
inline constexpr int V_STRING8 = 2;

// The boundary of the message's parts.
inline constexpr const char* BOUNDARY = "----- =_aaaaaaaaaa0";

// The message being built; its entry node is the message node.
extern grctx* Melgct;

// One row of the tool's token table.
struct toktab_row {
    const char* name;
    const char* uname;
    int kind;   // 8 header field, 9 MIME word
    int code;
    int token;  // grammar token
};
extern const toktab_row Toktab[15];

// Looks a word up in any letter case: 1 with its code and grammar token, 0 when absent.
int find_tok(const char* word, int* code, int* token);
// The word of a header code (kind 8) or MIME code (kind 9); empty for anything else.
const char* give_tok(int kind, int code);

// Starts the scanner on `input` in header-name mode; stores the empty string first in the
// string pool, so that no real text has position 0. 0 or minus an error code.
int ini_lex(FILE* input);

// Tree builders of the grammar's actions. Each returns the node or position, or a negative
// error code after printing what failed.
int node(int code, int elt1, int elt2, int elt3, int flag);
int known(int code);
int chain(int first, int added);          // links `added` after the chain from `first`
int address(int position);                // one address of a To, Cc or Bcc list
int chain_address(int first, int added);
int file_name_of_word(int position);      // a file name written as a word, into the string pool
int file_name_of_known(int code);         // a file name that is a MIME word
int text_part(int first_line);            // the implicit text part of a chain of lines
int message(int first_field, int first_body);

}  // namespace tvlpost

// The generated parser: 0 when the whole input is a message, non-zero after a syntax error
// ("syntax error" on standard error) or a failure reported by the scanner or a builder.
int melgraparse();
