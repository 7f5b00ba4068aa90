
%%

static int gramlex() {
    const int token = gra_lex();
    gramlval = gra_lval;
    return token;
}

void gramerror(const char* message) { gra_error(message); }

static_assert(int{TK_ADDITM} == int{tok::ADDITM} && int{TK_CLBEXECUTE} == int{tok::CLBEXECUTE} &&
                  int{TK_boolean} == int{tok::boolean} && int{TK_wn} == int{tok::wn},
              "the grammar's tokens are the scanner's");
