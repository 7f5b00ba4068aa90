/*
 * Installs tables of function pointers, statement codes and function codes through which the rest
 * of the engine reaches the interchange code. register_engine_layers runs the registrations from
 * the server layer upward and ends with register_interchange_services. Both operation tables are
 * handed over by address, so they are constants that last as long as the program.
 */
#include "interchange/register.h"

#include "codegen/class_generator.h"
#include "eval/calc.h"
#include "eval/register.h"
#include "foundation/errors.h"
#include "interchange/callws.h"
#include "interchange/convxml.h"
#include "interchange/execws.h"
#include "interchange/httpreply.h"
#include "interchange/inexui.h"
#include "interchange/jsondoc.h"
#include "interchange/ldap.h"
#include "interchange/sax.h"
#include "interchange/xmldoc.h"
#include "interchange/xmlvalue.h"
#include "interp/execute.h"
#include "interp/progctx.h"
#include "interp/xchservices.h"
#include "server/register.h"
#include "tables/zqsm.h"
#include "ui/register.h"
#include "ui/wsops.h"

namespace {

// The entries are matched to the members of interchange_services_ops by position alone. Two
// entries of the same signature that change places still compile, so keep the order of the
// struct's declaration.
const interchange_services_ops Interchange_services = {
    io_sax, wr_stdtrt_err, ini_ldap,
    parse_instance_f, json_free_parser, json_select_f, json_isvalid_f, json_contains_f,
    json_get_f, json_add_f, json_remove_f, json_replace_f,
    xml_tra_open, xml_tra_close, xml_tra_erx, xml_put_value, get_xerr,
    do_remote_dialog, setvlu};

// A call that a data entry hands over: the rest of the client's answer holds its head.
int serve_call(int code, char* request) {
    return execws_head(code, reinterpret_cast<const unsigned char*>(request), WS_HEAD_MAX);
}
const ui_webservice_ops Webservice = {serve_call};

}  // namespace

void register_interchange_services() {
    set_interchange_services(&Interchange_services);
    register_http_statements();
    register_xml_documents();
    reg_instr(203, saxparse_i);
    reg_instr(234, convxml_i);
    register_ldap_statements();
    reg_instr(CALLWS_CODE, callws_i);
    set_webservice_ops(&Webservice);
    reg_instr(195, execws_i);
    bind_calculator(228, wsvarinit_f);
    reg_instr(CALLIU_CODE, callui_i);
    bind_calculator(FUNCIU_CODE, fuciu_f);
}

// The order matters: each call builds on the layers registered before it, so a new layer goes
// after those it uses.
void register_engine_layers() {
    register_server_operations();
    register_evaluator_services();
    register_interpreter_services();
    register_session_manager();
    grammar::register_class_compiler();
    register_ui_services();
    register_interchange_services();
}
