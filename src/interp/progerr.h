// Program errors: the error and interruption labels (Onerrgo, Onintgo, Resume), the error step of
// the executor, the program error text and its display, the interruption question, and the
// built-in functions that name the error's program and message.
#pragma once

#include "store/grctx.h"
#include "values/result.h"

// Shows the message of the error code and then, when a program error text is pending, that text
// followed by a newline and extra (length bytes; the text alone without extra) in one message;
// clears the program error text. 0.
int imp_erpr(int code, const char* extra, int length);
