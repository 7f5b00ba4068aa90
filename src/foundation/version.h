// The runtime's version: one version number for the whole system, read by the version text, the
// VER$ function, the listener's version line and the coverage client's user agent.
#pragma once

// Version number: a release letter and three groups of three, three and five digits.
inline constexpr const char* TVL_VERSION_NUMBER = "R096.004.00200";

// Writes into area (size bytes, always terminated when size > 0): selector 0 the version text
// "Version <number> - SHA=<revision id>", 1 to 3 the first one to three '.'-separated groups of
// the version number, 9 the revision id; any other selector writes nothing. Returns area.
char* version(char* area, int size, int selector);

// Writes the version text as one record on the general trace channel when it is enabled.
void log_version();
