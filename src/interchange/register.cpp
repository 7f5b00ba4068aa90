#include "interchange/register.h"

#include "foundation/errors.h"
#include "foundation/log.h"
#include "interchange/convxml.h"
#include "interchange/sax.h"
#include "interchange/xmldoc.h"
#include "interchange/xmlvalue.h"
#include "interp/execute.h"
#include "interp/xchservices.h"

namespace {

// The web front-end's error reply is not part of this build: error 4 naming the operation.
int wr_stdtrt_err_absent(int, const char*, int) { return err_tvl(4, "wr_stdtrt_err"); }

// No LDAP connection can be opened in this build, so there is no slot to clear.
int ini_ldap_absent() {
    tvl::log::trace(tvl::log::GENERAL, "ini_ldap: no LDAP slot");
    return 0;
}

// Parsing JSON into object instances is not part of this build.
int parse_instance_f_absent(res_u*, grctx*, varan*, uint64_t) {
    return err_tvl(4, "parse_instance_f");
}

// No JSON document is ever attached to an instance in this build: nothing to release.
int json_free_parser_absent(uint64_t instance, int) {
    tvl::log::trace(tvl::log::GENERAL, "json_free_parser(%llx): no parsed document",
                    static_cast<unsigned long long>(instance));
    return 0;
}

// The JSON documents of objects are not part of this build: error 4 naming the operation.
template <const char* Name>
int json_absent(res_u*, grctx*, s_exp*, uint64_t, int) {
    return err_tvl(4, "%s", Name);
}
constexpr char SELECT[] = "json_select_f", ISVALID[] = "json_isvalid_f",
               CONTAINS[] = "json_contains_f", GET[] = "json_get_f", ADD[] = "json_add_f",
               REMOVE[] = "json_remove_f", REPLACE[] = "json_replace_f";

// The dialogue a remote engine drives belongs to the interchange services still to come.
int do_remote_dialog_absent(const char*, int) { return err_tvl(4, "do_remote_dialog"); }

// Provisional body: this build has no web-service parameter blocks yet (the web-service call
// that creates them is still to come), so there is no element to mark and every variable is
// left alone.
int setvlu_provisional(varan*, int) { return 0; }

const interchange_services_ops Interchange_services = {
    io_sax, wr_stdtrt_err_absent, ini_ldap_absent, parse_instance_f_absent,
    json_free_parser_absent, json_absent<SELECT>, json_absent<ISVALID>, json_absent<CONTAINS>,
    json_absent<GET>, json_absent<ADD>, json_absent<REMOVE>, json_absent<REPLACE>,
    xml_tra_open, xml_tra_close, xml_tra_erx, xml_put_value, get_xerr,
    do_remote_dialog_absent, setvlu_provisional};

}  // namespace

void register_interchange_services() {
    set_interchange_services(&Interchange_services);
    register_xml_documents();
    reg_instr(203, saxparse_i);
    reg_instr(234, convxml_i);
}
