/* Operators, loosest first, all binary ones left-associative. The rule "expr between expr"
   takes the lowest precedence, so its right operand runs to the end of the text or of the
   enclosing parentheses; the tokens between and in stand between "and" and the comparisons, so
   their left operand is the whole comparison before them. A prefix not or sign binds tightest. */
%precedence BETWEEN_RULE
%left dor
%left dand
%precedence between in
%left eq ne lt le gt ge like
%left '+' '-'
%left mul divide mod
%precedence PREFIX

%expect 0

%%

start_rule: '@' expr { Pgct->gr_entry = $2.value; } ;

erreur: error { gram_mark($1, yychar); $$ = $1; } ;
pafe: ')' | erreur { YDA_REFUSE(21, 42, nullptr); } ;
paou: '(' | erreur { YDA_REFUSE(13, 2, nullptr); } ;
seplist: ',' ;

expr_list: expr | expr_list seplist expr { $$ = gram_chain($1, $3.value); } ;
index_list: idx | index_list seplist idx { $$ = gram_chain($1, $3.value); } ;
idx: expr ;

class: '[' identif ':' identif ']' {
           if (yda_long_class_name($4)) YYABORT;
           $$ = stgcla(Pgct, &$2, &$4);
       }
     | '[' identif ']' {
           if (yda_long_class_name($2)) YYABORT;
           $$ = stgcla(Pgct, &$2, nullptr);
       }
     | '[' erreur { YDA_REFUSE(21, 49, nullptr); }
     | '[' identif erreur { YDA_REFUSE(21, 49, nullptr); }
     | '[' identif ':' erreur { YDA_REFUSE(21, 49, nullptr); }
     | '[' identif ':' identif erreur { YDA_REFUSE(21, 49, nullptr); } ;

clid: identif {
          $$ = yda_field($1);
          if ($$.value < 0) YYABORT;
      }
    | class identif { $$ = stgcid(Pgct, &$1, &$2); $$.line = $2.line; $$.column = $2.column; } ;
var_id: clid { $$ = gram_cell(309, $1, $1.value); } ;
element: var_id
       | var_id '(' ')'
       | var_id '(' index_list pafe { up_pthe(Pgct, &$1, &$3); }
       | var_id '(' index_list pafe '(' index_list pafe { up_pthe(Pgct, &$1, &$3); } ;
element_list: element | element_list '.' element { $$ = gram_chain($1, $3.value); } ;
variable: element_list {
              if (gt_elen(Pgct, $1.value, 0) > 1) $$ = gram_cell(329, $1, $1.value);
          } ;

litteral: integer { $$ = gram_cell(302, $1, $1.value); }
        | string { $$ = gram_cell(306, $1, $1.value); }
        | number { $$ = gram_cell(303, $1, $1.value); }
        | '@' integer '-' integer '-' integer '@' {
              const int day = stgdte(Pgct, &$2, &$4, &$6);
              if (day == 0) YDA_REFUSE(13, 56, &$1);
              $$ = gram_cell(307, $1, day);
          }
        | datetime { $$ = gram_cell(384, $1, $1.value); }
        | boolean { $$ = gram_cell(302, $1, yda_integer($1.value == YDATA_TRUE ? 2 : 1)); }
        | nulldate { $$ = gram_cell(384, $1, yda_null_datetime()); } ;

expr: '(' expr pafe { $$ = $2; }
    | expr mod expr { $$ = gram_cell(32, $2, 0, $1.value, $3.value); }
    | expr mul expr { $$ = gram_cell(260, $2, 0, $1.value, $3.value); }
    | expr divide expr { $$ = gram_cell(261, $2, 0, $1.value, $3.value); }
    | expr '+' expr { $$ = gram_cell(258, $2, 0, $1.value, $3.value); }
    | expr '-' expr { $$ = gram_cell(259, $2, 0, $1.value, $3.value); }
    | expr dor expr { $$ = gram_cell(264, $2, 0, $1.value, $3.value); }
    | expr dand expr { $$ = gram_cell(266, $2, 0, $1.value, $3.value); }
    | expr like expr {
          gram_chain($1, $3.value);
          $$ = gram_cell(190, $2, 0, $1.value);
      }
    | expr in paou expr_list pafe {
          gram_chain($1, $4.value);
          const gram_value find = gram_cell(98, $2, 0, $1.value);
          const gram_value zero = gram_cell(302, $2, yda_integer(0));
          $$ = gram_cell(272, $2, 0, find.value, zero.value);
      }
    | expr between expr %prec BETWEEN_RULE { $$ = gram_cell(191, $2, 0, $1.value, $3.value); }
    | expr eq expr { $$ = gram_cell(271, $2, 0, $1.value, $3.value); }
    | expr lt expr { $$ = gram_cell(269, $2, 0, $1.value, $3.value); }
    | expr gt expr { $$ = gram_cell(267, $2, 0, $1.value, $3.value); }
    | expr le expr { $$ = gram_cell(270, $2, 0, $1.value, $3.value); }
    | expr ge expr { $$ = gram_cell(268, $2, 0, $1.value, $3.value); }
    | expr ne expr { $$ = gram_cell(272, $2, 0, $1.value, $3.value); }
    | tnot expr %prec PREFIX { $$ = gram_cell(257, $1, 0, $2.value); }
    /* A sign directly after the same sign (a - -b, @--b) is refused at the first one. */
    | '+' expr %prec PREFIX {
          if ($0.value == '+') YDA_REFUSE(21, 30, &$0);
          $$ = $2;
      }
    | '-' expr %prec PREFIX {
          if ($0.value == '-') YDA_REFUSE(21, 30, &$0);
          $$ = gram_cell(256, $1, 0, $2.value);
      }
    | primary
    | erreur { YDA_REFUSE(21, 18, nullptr); } ;

primary: variable
       | litteral
       | wn paou expr_list pafe {
             const int count = chk_fnc(Pgct, &$1, &$3);
             if (count < 0) {
                 Verrl = $1.line;
                 NumCol = $1.column;
                 YYABORT;
             }
             $$ = gram_cell($1.value, $1, count, $3.value);
         }
       | f_spec ;

f_spec: w1_fn paou class pafe { $$ = gram_cell($1.value, $1, 1, $3.value); up_type(Pgct, &$$, 314); }
      | w1_fn paou expr pafe { $$ = gram_cell($1.value, $1, 1, $3.value); up_type(Pgct, &$$, 312); }
      | w2_fn paou class seplist expr pafe {
            $$ = gram_cell(262, $1, 1, $3.value, $5.value);
            up_type(Pgct, &$$, 314);
        }
      | w2_fn paou expr seplist expr pafe { $$ = gram_cell(262, $1, 0, $3.value, $5.value); } ;

%%

static int ydatalex() {
    const int token = yda_lex();
    ydatalval = yda_lval;
    return token;
}

void ydataerror(const char* message) { yda_error(message); }

static_assert(int{TK_eq} == int{ydata_tok::eq} && int{TK_datetime} == int{ydata_tok::datetime} &&
                  int{TK_nulldate} == int{ydata_tok::nulldate} && int{TK_wn} == int{ydata_tok::wn},
              "the grammar's tokens are the scanner's");
