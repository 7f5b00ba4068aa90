// Installs the server layer's operations where lower layers reach them: the file server (in this
// process and on other hosts) for the file layer, and the process registry for the connection
// layer. Every program calls it first thing, before any file or channel is used.
#pragma once

void register_server_operations();
