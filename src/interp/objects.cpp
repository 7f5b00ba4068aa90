#include "interp/objects.h"

#include "foundation/errors.h"

// The root object class and its groups are not part of this build: nothing is created, so
// that a statement that needs a new instance fails instead of assigning an empty reference.
int create_instance_f(res_u*, grctx*) { return err_tvl(4, "create_instance_f"); }
