
%%

static int inslex() {
    const int token = gra_lex();
    inslval = gra_lval;
    return token;
}

void inserror(const char* message) { gra_error(unclosed_or(message).c_str()); }

static_assert(int{TK_ADDITM} == int{tok::ADDITM} && int{TK_wn} == int{tok::wn} &&
                  int{TK_end_of_file} == int{tok::end_of_file},
              "the grammar's tokens are the scanner's");

int script_grammar() {
    const gram_stack_guard guard;
    ins_parse_start();
    const int result = insparse();
    return result == 0 && !ins_any_statement() ? GRAMMAR_NO_STATEMENT : result;
}
