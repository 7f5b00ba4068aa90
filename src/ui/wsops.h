// The web-service server side that a data entry hands a client's call to. It lives in the
// interchange layer, above this one, which installs it at start-up; until then a call is refused
// with error 4 and nothing is served.
#pragma once

struct ui_webservice_ops {
    // Serves one call (code 53 call, 54 function) whose request text is `request`: the label's
    // status or a negative status.
    int (*execws)(int code, char* request);
};

// Installs the operations (kept by address); null puts back the refusal.
void set_webservice_ops(const ui_webservice_ops* ops);
int execws(int code, char* request);
