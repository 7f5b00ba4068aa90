// Transactions of the interpreter. Transactions are not part of this build: no transaction is
// ever open, so the final rollback has nothing to do.
#pragma once

// Rolls an open transaction back at the end of a failing run (the rollback message shown only
// at the outermost run, top set); 0.
int rlb_trans_final(int top);
