/*
 * Keeps one shared pointer to the platform's table, null until installed.
 */
#include "server/fsq_platform.h"

namespace {
const fsq_platform_ops* Installed = nullptr;
}  // namespace

void set_fsq_platform_ops(const fsq_platform_ops* ops) { Installed = ops; }

const fsq_platform_ops* fsq_platform() { return Installed; }
