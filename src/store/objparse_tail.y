
%%

static int objlex() {
    const int token = gra_lex();
    objlval = gra_lval;
    return token;
}

void objerror(const char* message) { gra_error(unclosed_or(message).c_str()); }

static_assert(int{TK_ADDITM} == int{tok::ADDITM} && int{TK_wn} == int{tok::wn} &&
                  int{TK_end_of_file} == int{tok::end_of_file},
              "the grammar's tokens are the scanner's");

int object_grammar() {
    const gram_stack_guard guard;
    ins_parse_start();
    return objparse();
}
