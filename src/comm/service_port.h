// The listener's service name or port (Tvlsrv), without the socket layer's platform headers.
#pragma once

// Sets Tvlsrv (truncated to 255 bytes; null empties it). Returns 0.
int setasr(const char* text);
// The listener's service port in host byte order, 0 when Tvlsrv is empty or "0...", or the error
// (an unknown service name, or error 26 for a number above 65535).
int getasr();
