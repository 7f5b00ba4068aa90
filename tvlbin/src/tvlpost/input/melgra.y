/* The mail tool's input grammar: header fields, an empty line, then a body of text lines and
   part descriptions. Semantic values are node indexes or pool positions of the message tree
   (melin.h). */

%code requires {
#include "melin.h"
}

%code {
int melgralex();
void melgraerror(const char* message);
static int parameter_node(int attribute, int value, int kind);

// A builder that failed has said why: the parse ends.
#define BUILT(value)       \
    do {                   \
        if ((value) < 0) { \
            YYABORT;       \
        }                  \
    } while (0)
}

%define api.prefix {melgra}
%define parse.error simple
%expect 0

%token ENTTOK ENTTOK2 CTYTOK TOKEN STRING STRNG8 MYCOCO TXT8 CRLF ENDFLD PRTDEB DESCRIPT

%%

message:
    field_list ENDFLD body {
        const int root = tvlpost::message($1, $3);
        BUILT(root);
        tvlpost::Melgct->gr_entry = root;
    }
    ;

field_list:
    field
    | field_list CRLF field { BUILT(tvlpost::chain($1, $3)); $$ = $1; }
    ;

field:
    ENTTOK ':' single_value {
        const int name = tvlpost::node(tvlpost::N_FIELD_NAME, $1, 0, 0, 0);
        BUILT(name);
        BUILT($$ = tvlpost::node(tvlpost::N_FIELD, name, $3, 0, 0));
    }
    | ENTTOK2 ':' address_list {
        const int name = tvlpost::node(tvlpost::N_FIELD_NAME, $1, 0, 0, 0);
        BUILT(name);
        BUILT($$ = tvlpost::node(tvlpost::N_FIELD, name, $3, 0, 0));
    }
    ;

single_value:
    %empty { $$ = 0; }
    | MYCOCO
    ;

address_list:
    %empty { $$ = 0; }
    | addresses
    ;

addresses:
    MYCOCO { BUILT($$ = tvlpost::address($1)); }
    | addresses ';' MYCOCO {
        const int added = tvlpost::address($3);
        BUILT(added);
        BUILT(tvlpost::chain_address($1, added));
        $$ = $1;
    }
    ;

body:
    implicit_part
    | part_list
    | part_list implicit_part { BUILT(tvlpost::chain($1, $2)); $$ = $1; }
    ;

part_list:
    part
    | part_list part { BUILT(tvlpost::chain($1, $2)); $$ = $1; }
    ;

part:
    part_description
    | implicit_part part_description { BUILT(tvlpost::chain($1, $2)); $$ = $1; }
    ;

part_description:
    PRTDEB inline content_type description file_name CRLF {
        BUILT($$ = tvlpost::node($2 ? tvlpost::N_INLINE : tvlpost::N_ATTACHED, 0, $5, $3, $4));
    }
    ;

inline:
    %empty { $$ = 0; }
    | '<' { $$ = 1; }
    ;

description:
    %empty { $$ = 0; }
    | DESCRIPT
    ;

file_name:
    TOKEN { BUILT($$ = tvlpost::file_name_of_word($1)); }
    | CTYTOK { BUILT($$ = tvlpost::file_name_of_known($1)); }
    | STRING
    | STRNG8
    ;

implicit_part:
    lines { BUILT($$ = tvlpost::text_part($1)); }
    ;

lines:
    line
    | lines line { BUILT(tvlpost::chain($1, $2)); $$ = $1; }
    ;

line:
    CRLF { BUILT($$ = tvlpost::node(tvlpost::N_TEXT, 0, 0, 0, 0)); }
    | MYCOCO CRLF { BUILT($$ = tvlpost::node(tvlpost::N_TEXT, $1, 0, 0, 0)); }
    | TXT8 CRLF { BUILT($$ = tvlpost::node(tvlpost::N_TEXT8, $1, 0, 0, 0)); }
    ;

content_type:
    type_word '/' type_word parameters {
        BUILT($$ = tvlpost::node(tvlpost::N_CONTENT_TYPE, $1, $3, $4, 0));
    }
    ;

type_word:
    CTYTOK { BUILT($$ = tvlpost::known($1)); }
    | TOKEN { BUILT($$ = tvlpost::node(tvlpost::N_TEXT, $1, 0, 0, 0)); }
    ;

parameters:
    %empty { $$ = 0; }
    | parameter_list
    ;

parameter_list:
    parameter
    | parameter_list parameter { BUILT(tvlpost::chain($1, $2)); $$ = $1; }
    ;

parameter:
    ';' TOKEN '=' TOKEN { $$ = parameter_node($2, $4, tvlpost::V_WORD); BUILT($$); }
    | ';' TOKEN '=' STRING { $$ = parameter_node($2, $4, tvlpost::V_STRING); BUILT($$); }
    | ';' TOKEN '=' STRNG8 { $$ = parameter_node($2, $4, tvlpost::V_STRING8); BUILT($$); }
    ;

%%

// A parameter: its attribute word as a text node, its value and the kind of value.
static int parameter_node(int attribute, int value, int kind) {
    const int name = tvlpost::node(tvlpost::N_TEXT, attribute, 0, 0, 0);
    if (name < 0) return name;
    return tvlpost::node(tvlpost::N_PARAMETER, name, value, 0, kind);
}
