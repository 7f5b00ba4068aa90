#include "interchange/register.h"

#include "foundation/errors.h"
#include "interchange/callws.h"
#include "interchange/convxml.h"
#include "interchange/httpreply.h"
#include "interchange/jsondoc.h"
#include "interchange/ldap.h"
#include "interchange/sax.h"
#include "interchange/xmldoc.h"
#include "interchange/xmlvalue.h"
#include "interp/execute.h"
#include "interp/xchservices.h"

namespace {

// The dialogue a remote engine drives belongs to the interchange services still to come.
int do_remote_dialog_absent(const char*, int) { return err_tvl(4, "do_remote_dialog"); }

// Provisional body: this build has no web-service parameter blocks yet (the web-service call
// that creates them is still to come), so there is no element to mark and every variable is
// left alone.
int setvlu_provisional(varan*, int) { return 0; }

const interchange_services_ops Interchange_services = {
    io_sax, wr_stdtrt_err, ini_ldap,
    parse_instance_f, json_free_parser, json_select_f, json_isvalid_f, json_contains_f,
    json_get_f, json_add_f, json_remove_f, json_replace_f,
    xml_tra_open, xml_tra_close, xml_tra_erx, xml_put_value, get_xerr,
    do_remote_dialog_absent, setvlu_provisional};

}  // namespace

void register_interchange_services() {
    set_interchange_services(&Interchange_services);
    register_http_statements();
    register_xml_documents();
    reg_instr(203, saxparse_i);
    reg_instr(234, convxml_i);
    register_ldap_statements();
    reg_instr(CALLWS_CODE, callws_i);
}
