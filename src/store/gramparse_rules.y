
%%

texte: '@' expr { Pgct->gr_entry = $2.value; }
     | '*' chp_ord_list { Pgct->gr_entry = $2.value; }
     | '<' key_def_list { Pgct->gr_entry = $2.value; }
     | '%' class_list_opt { Pgct->gr_entry = $2.value; }
     | '#' coldef_list { Pgct->gr_entry = $2.value; }
     | '>' qtext_exp { Pgct->gr_entry = $2.value; }
     | '!' pilltb_exp { Pgct->gr_entry = $2.value; }
     | rc_assig_list { Pgct->gr_entry = $1.value; }
     | error { gram_mark($1, yychar); Pgct->gr_entry = 0; YYABORT; } ;

rc_assig_list: rc_assig_list sep_instr rc_assig { $$ = gram_chain($1, $3.value); }
             | rc_assig ;
rc_assig: varsys '=' expr { $$ = gram_cell(1, $1, $3.value, $1.value); }
        | varsys '(' index pafe '=' expr { $$ = gram_cell(1, $1, $6.value, $1.value, $3.value); }
        | %empty { $$ = gram_cell(1, gram_value{0, 0, 0, 0}); } ;

key_def_list: key_def_list sign key_def { up_type(Pgct, &$3, $2.value); $$ = gram_chain($1, $3.value); }
            | sign key_def { up_type(Pgct, &$2, $1.value); $$ = $2; }
            | key_def { up_type(Pgct, &$1, '+'); } ;
key_def: identif { $$ = gram_cell($1.value, $1); }
       | identif '(' integer ')' { $$ = gram_cell($1.value, $1, $3.value); }
       | identif '(' integer ')' '(' key_bor seplist key_bor ')' { $$ = gram_cell($1.value, $1, $3.value, $6.value, $8.value); }
       | identif '(' key_bor seplist key_bor ')' { $$ = gram_cell($1.value, $1, 0, $3.value, $5.value); } ;
key_bor: integer | '-' { $$ = gram_at(0, $1); } ;

qtext_exp: '{' string '}' { $$ = gram_cell(353, $1, $2.value); }
         | '$' identif { $$ = gram_cell(354, $1, $2.value); }
         | end_word { $$ = gram_cell(355, $1, $1.value); } ;
pilltb_exp: desigmask desigtbl { $$ = gram_cell(358, $1.line != 0 ? $1 : $2, $1.value, $2.value); }
          | desigmask desigtbl paou expr pafe { $$ = gram_cell(358, $1.line != 0 ? $1 : $2, $1.value, $2.value, $4.value); } ;
