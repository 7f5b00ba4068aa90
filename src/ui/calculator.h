// The calculator: a Tovrel script the client's calculator key runs inside the engine. Its script
// and label are the system variables tvlkpg and tvlksp, which programs may change.
#pragma once

// The calculator's script and label, each a Char of 255 with its terminator.
inline constexpr int CALCULATOR_NAME_LENGTH = 255;
extern char Vtvlkpg[CALCULATOR_NAME_LENGTH + 1];
extern char Vtvlksp[CALCULATOR_NAME_LENGTH + 1];

// Creates tvlkpg (22) and tvlksp (23) over the two buffers; the second creation's status.
int ini_ca();
// The calculator key (a special-key handler): loads the script through the script cache, runs
// the label in it with a fresh result and releases the script. A load error, the run's status
// when negative, else 0.
int calculette(const char* table, int code);
