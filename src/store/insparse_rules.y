
%%

trt: instr_list { Pgct->gr_entry = $1.value; } ;

instr_list: instr
          | instr_list sep_instr instr { $$ = ins_chain($1, $3); } ;
instr: instruction | instr_sap | instr_fil ;
