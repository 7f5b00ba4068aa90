// The system variables the engine adds at its start-up, after the system class exists.
#pragma once

// Creates them in the system class; trace record "initTovrelSysVar" on channel 256. 0 or the
// first creation's error.
int initTovrelSysVar();
