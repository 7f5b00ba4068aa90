
%%

str: strelt_list '%' '%' instr_list {
         Pgct->gr_entry = $1.value;
         ins_chain($1, ins_cell(13, $1));
         ins_chain($1, $4);
     } ;

strelt_list: strelt
           | strelt_list sep_instr strelt { $$ = ins_chain($1, $3); } ;
/* A member block's statements are reached through the labels registered in it: they are
   chained neither to the declaration nor to the member list. */
strelt: %empty { $$ = ins_cell(0, gram_value{0, 0, 0, 0}); }
      | member
      | member '{' { Nbdir = member_position($1); } instr_list '}' { Nbdir = 0; $$ = $1; } ;
member: dcl_var { $$ = decl_cell($1, 0, 0); } | instr_decl_obj ;

instr_list: instr
          | instr_list sep_instr instr { $$ = ins_chain($1, $3); } ;
instr: instruction ;
