/*
 * Keeps parsed XML documents open in numbered slots, each found by an abbreviation, and lets
 * program statements walk them. A statement resolves its operand to a slot, xml_step or xml_select
 * moves that record's current node, and set_value copies the node into the variables of the slot's
 * class for the program to read. Three arrays indexed by slot hold the abbreviation, the class and
 * the record, and must change together: xml_open fills them and empty_slot clears them. Xml_i has
 * to open a document before the other statements can name it, and several failed moves or
 * selections close it again.
 */
#include "interchange/xmldoc.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "comm/classes.h"
#include "comm/sysvar.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/deflist.h"
#include "eval/evalvar.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/fsqproto.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "foundation/xmllib.h"
#include "interchange/xmlvalue.h"
#include "interp/cells.h"
#include "interp/execute.h"
#include "interp/value.h"

// A first byte of 0 marks the slot as free; xml_open looks at nothing else when it searches for
// room. Slot 0 is never handed out, so xml_abv can return 0 for "not open".
char AbvXml[XML_SLOTS][XML_ABV_SIZE] = {};
// Class of each slot, -1 when free. Static storage starts at 0, so Slots_free below has to write
// the -1.
int32_t FilRcl[XML_SLOTS];
s_xdoc* FilPxml[XML_SLOTS] = {};

namespace {

constexpr int MAX_ATTRIBUTES = 30;
constexpr int XPATH_TEXT = 254;
// Bytes of an XML file read whole: what one parse from memory takes.
constexpr int64_t MAX_FILE = 1 << 30;

// An internal failure: its code with the place that raised it.
int located(int code, int line, const char* function) {
    return err_tvl(static_cast<int16_t>(code), "%s:%d.%s", "xmldoc.cpp", line, function);
}

// A library failure: its code with the library's last error.
int library_error(int code) {
    char text[256];
    get_xerr(text, sizeof text);
    return err_tvl(static_cast<int16_t>(code), "%s", text);
}

// Every slot starts free.
const bool Slots_free = [] {
    for (int32_t& c : FilRcl) c = -1;
    return true;
}();

// Only forgets the slot: the record is not freed here, so a caller that still has one must pass it
// to free_record first or lose it.
void empty_slot(int slot) {
    AbvXml[slot][0] = 0;
    FilRcl[slot] = -1;
    FilPxml[slot] = nullptr;
}

// The selection is part of the XPath result and goes with it, so it is only set to null. Nulling
// all three pointers lets free_record call this on a record that never had a selection.
void free_selection(s_xdoc* d) {
    const tvl::xmllib::functions* xml = tvl::xmllib::library();
    if (xml != nullptr && d->result != nullptr) xml->free_xpath_object(d->result);
    if (xml != nullptr && d->context != nullptr) xml->free_xpath_context(d->context);
    d->result = nullptr;
    d->context = nullptr;
    d->selection = nullptr;
}

// Also used by xml_open on a half-built record, hence the tests on each part. The selection goes
// before the document because its nodes point into the document's tree.
void free_record(s_xdoc* d) {
    free_selection(d);
    const tvl::xmllib::functions* xml = tvl::xmllib::library();
    if (xml != nullptr && d->document != nullptr) xml->free_doc(d->document);
    if (d->cls > 0) free_class(d->cls);
    delete d;
}

// Namespace nodes of a selection are not tree nodes (their record has another shape): they are
// leaves with no neighbours.
bool tree_node(xmlNodePtr n) { return n != nullptr && n->type != XML_NAMESPACE_DECL; }
// These accessors accept null and namespace nodes and answer null, so xml_step can follow a link
// without testing the node first.
xmlNodePtr children_of(xmlNodePtr n) { return tree_node(n) ? n->children : nullptr; }
xmlNodePtr last_of(xmlNodePtr n) { return tree_node(n) ? n->last : nullptr; }
xmlNodePtr parent_of(xmlNodePtr n) { return tree_node(n) ? n->parent : nullptr; }
xmlNodePtr next_of(xmlNodePtr n) { return tree_node(n) ? n->next : nullptr; }

// Indexed by libxml2's node type number, so the order is fixed: element is 1, text is 3, namespace
// declaration is 18. The unused entry 0 keeps number and index equal.
const char* const TYPE_NAMES[] = {"",
                                  "ELEMENT_NODE",
                                  "ATTRIBUTE_NODE",
                                  "TEXT_NODE",
                                  "CDATA_SECTION_NODE",
                                  "ENTITY_REF_NODE",
                                  "ENTITY_NODE",
                                  "PI_NODE",
                                  "COMMENT_NODE",
                                  "DOCUMENT_NODE",
                                  "DOCUMENT_TYPE_NODE",
                                  "DOCUMENT_FRAG_NODE",
                                  "NOTATION_NODE",
                                  "HTML_DOCUMENT_NODE",
                                  "DTD_NODE",
                                  "ELEMENT_DECL",
                                  "ATTRIBUTE_DECL",
                                  "ENTITY_DECL",
                                  "NAMESPACE_DECL",
                                  "XINCLUDE_START",
                                  "XINCLUDE_END",
                                  "DOCB_DOCUMENT_NODE"};

// The bound 21 is the last index of TYPE_NAMES and has to follow the table if it grows.
const char* type_name(int type) { return type >= 1 && type <= 21 ? TYPE_NAMES[type] : ""; }

std::string text_of(const xmlChar* text) {
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// The text of an attribute: its text children, entity references replaced by their content.
std::string attribute_value(const xmlAttr* a) {
    // For x&e;y, where e is declared as 1 and the reference was kept in the tree, the children are
    // text, reference, text and the result is x1y. A reference without a declaration adds nothing.
    std::string value;
    for (const xmlNode* c = a->children; c != nullptr; c = c->next) {
        if (c->type == XML_TEXT_NODE) {
            value += text_of(c->content);
        } else if (c->type == XML_ENTITY_REF_NODE && c->children != nullptr &&
                   c->children->type == XML_ENTITY_DECL) {
            value += text_of(reinterpret_cast<const xmlEntity*>(c->children)->content);
        }
    }
    return value;
}

// One row of XMLATTRIB, collected before anything is written to the table; set_value fixes the
// column order as name, value, prefix, URI.
struct attribute {
    std::string name, value, prefix, uri;
};

// Assigns UTF-8 text to an element of var; 0 or the assignment's error.
int put(varan* var, const int16_t* indexes, int n, const std::string& text) {
    // owned_value holds the intermediate value for the length of the call; a failed conversion
    // returns before the variable is touched.
    owned_value v;
    const int rc = clob_result(v.get(), text, "set_value", true);
    return rc < 0 ? rc : assign(var, indexes, n, v.get());
}

// Variant for a variable without indexes, looked up by name in the class. The names passed by
// set_value must therefore match those created in make_view.
int put(int cls, const char* name, const std::string& text) {
    varan* var = cher_var(cls, name);
    return var == nullptr ? recorded() : put(var, nullptr, 0, text);
}

// The node-view class in group; the class or minus the error.
int make_view(uint32_t group) {
    // A result of 0 is turned into error 26, so the caller sees either a positive class or a
    // negative error and can decide on the sign alone.
    const int cls = gen_class(group, "X", 10, 2046, 7, 1, 0);
    if (cls <= 0) return cls < 0 ? cls : located(26, __LINE__, "make_view");
    // XMLATTRIB has one row per attribute and four columns. Its row count is the same constant
    // that set_value checks, so a row index cannot pass the declared size.
    const int16_t one = 1, rows[2] = {MAX_ATTRIBUTES, 4};
    int rc = cre_var(cls, "XMLNSALIAS", TYP_CHARU, 255, &one, nullptr, 1, nullptr, 0, 0);
    if (rc >= 0) rc = cre_var(cls, "XMLNS", TYP_CHARU, 255, &one, nullptr, 1, nullptr, 0, 0);
    if (rc >= 0) rc = cre_var(cls, "XMLNAME", TYP_CHARU, 255, &one, nullptr, 1, nullptr, 0, 0);
    if (rc >= 0) rc = cre_var(cls, "XMLVALUE", TYP_CLBFILE, 2, &one, nullptr, 1, nullptr, 0, 0);
    if (rc >= 0) rc = cre_var(cls, "XMLTYPE", TYP_CHARU, 255, &one, nullptr, 1, nullptr, 0, 0);
    if (rc >= 0) rc = cre_var(cls, "XMLNBATTRIB", TYP_CHARU, 255, &one, nullptr, 1, nullptr, 0, 0);
    if (rc >= 0) rc = cre_var(cls, "XMLATTRIB", TYP_CHARU, 255, rows, nullptr, 2, nullptr, 0, 0);
    // A class whose variables could not all be created is not freed here; xml_open frees the group
    // it was made in.
    return rc < 0 ? rc : cls;
}

// Null stands both for a number outside 1 to XML_SLOTS - 1 and for a slot without a document.
s_xdoc* record_of(int slot) { return slot >= 1 && slot < XML_SLOTS ? FilPxml[slot] : nullptr; }

// The record of an open slot; a slot without one is emptied and error 144.
s_xdoc* open_record(int slot) {
    s_xdoc* d = record_of(slot);
    if (d == nullptr && slot >= 1 && slot < XML_SLOTS) {
        empty_slot(slot);
        located(144, __LINE__, "open_record");
    }
    return d;
}

// The slot number must already be checked: empty_slot indexes the arrays without a range test. Any
// s_xdoc pointer the caller holds for this slot is dead afterwards.
void close_slot(int slot) {
    if (s_xdoc* d = record_of(slot)) free_record(d);
    empty_slot(slot);
}

}  // namespace

// Cuts the abbreviation to the same length as xml_open does when it stores it, so a name too long
// for the array still matches its stored form.
int xml_abv(const char* abbreviation) {
    if (abbreviation == nullptr) return 0;
    char wanted[XML_ABV_SIZE];
    std::snprintf(wanted, sizeof wanted, "%s", abbreviation);
    for (int slot = 1; slot < XML_SLOTS; ++slot)
        if (AbvXml[slot][0] != 0 && std::strcmp(AbvXml[slot], wanted) == 0) return slot;
    return 0;
}

// Answers -1 for a free slot as well as for a number out of range.
int xml_rcl(int slot) { return slot >= 1 && slot < XML_SLOTS ? FilRcl[slot] : -1; }

namespace {

// The abbreviation of a plain class designation; a designation with a kind is error 7.
int designated(grctx* program, int designation, const char** name) {
    // Returns 0 with *name set, or minus the error. A designation that yields no name is refused
    // with error 7 just like one that has a kind.
    int kind = 0;
    const int rc = cla_dec(program, designation, &kind, name);
    if (rc < 0) return rc;
    if (kind == 0 && *name != nullptr) return 0;
    char text[260];
    clanid(kind, *name, text);
    return err_tvl(7, "%s", text);
}

}  // namespace

// Always gives a usable slot number of 1 or more, or a negative error; an abbreviation with no
// open document is error 118.
int gt_xml_slt(grctx* program, int designation) {
    const char* name = nullptr;
    const int rc = designated(program, designation, &name);
    if (rc < 0) return rc;
    const int slot = xml_abv(name);
    return slot > 0 ? slot : err_tvl(118, "%.8s", name);
}

int set_value(int cls, xmlNodePtr node) {
    // Namespace fields and unused attribute rows are not written below when the node has none, so
    // they depend on this reset. With a null node the reset is all that happens.
    int rc = raz_class(cls);
    if (rc < 0) return rc;
    if (node == nullptr) return 0;
    const bool leaf = !tree_node(node);
    // Meaningful only when leaf is true; for a tree node the same memory holds other fields, so
    // each use of ns is guarded by leaf.
    const auto* ns = reinterpret_cast<const xmlNs*>(node);
    // A namespace node carries its prefix as its name and its URI as its value.
    rc = put(cls, "XMLNAME", text_of(leaf ? ns->prefix : node->name));
    // Only a text node in first place counts as the value: <a>x<b/>y</a> gives x, and <a><b/>y</a>
    // gives an empty value.
    const xmlNodePtr first = children_of(node);
    const std::string value = leaf ? text_of(ns->href)
                              : first != nullptr && first->type == XML_TEXT_NODE
                                  ? text_of(first->content)
                                  : "";
    if (rc >= 0) rc = put(cls, "XMLVALUE", value);
    // Reading the type through xmlNode works for a namespace node too, since libxml2 keeps the
    // type at the same place in both records.
    if (rc >= 0) rc = put(cls, "XMLTYPE", type_name(node->type));
    if (rc < 0) return rc;
    std::vector<attribute> attributes;
    // The attribute list exists only in element nodes; in other node kinds that field must not be
    // read.
    if (node->type == XML_ELEMENT_NODE) {
        for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
            // The 31st attribute ends the refill with error 121, after name, value and type have
            // been written but before any attribute row. For a root element this makes xml_open
            // fail.
            if (attributes.size() == MAX_ATTRIBUTES)
                return err_tvl(121, "%s", text_of(node->name).c_str());
            attribute kept{text_of(a->name), attribute_value(a), "", ""};
            if (a->ns != nullptr) {
                // An attribute's prefix keeps its first 8 bytes, so namespace1 is stored as
                // namespac; the node's own prefix in XMLNSALIAS is passed on whole.
                kept.prefix = text_of(a->ns->prefix).substr(0, 8);
                kept.uri = text_of(a->ns->href);
            }
            attributes.push_back(std::move(kept));
        }
    }
    // The type test comes first because a document node, for instance, has no namespace field at
    // this place.
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) &&
        node->ns != nullptr) {
        rc = put(cls, "XMLNSALIAS", text_of(node->ns->prefix));
        if (rc >= 0) rc = put(cls, "XMLNS", text_of(node->ns->href));
        if (rc < 0) return rc;
    }
    varan* table = cher_var(cls, "XMLATTRIB");
    if (table == nullptr) return recorded();
    for (size_t row = 0; row < attributes.size(); ++row) {
        const attribute& a = attributes[row];
        const std::string* columns[] = {&a.name, &a.value, &a.prefix, &a.uri};
        for (int16_t column = 0; column < 4; ++column) {
            // Rows and columns count from 0 here: the second attribute's value goes to row 1,
            // column 1.
            const int16_t at[2] = {static_cast<int16_t>(row), column};
            if ((rc = put(table, at, 2, *columns[column])) < 0) return rc;
        }
    }
    return put(cls, "XMLNBATTRIB", std::to_string(attributes.size()));
}

// Returns the slot, or a negative error with the slot free again. The text is size bytes long and
// need not end in a zero byte.
int xml_open(const char* abbreviation, const char* text, int size, bool forced_utf8) {
    char wanted[XML_ABV_SIZE];
    std::snprintf(wanted, sizeof wanted, "%s", abbreviation);
    int slot = 0;
    for (int s = 1; s < XML_SLOTS && slot == 0; ++s) {
        if (AbvXml[s][0] == 0) {
            slot = s;
        } else if (std::strcmp(AbvXml[s], wanted) == 0) {
            return err_tvl(119, "%s", wanted);
        }
    }
    // No free slot was found: error 120.
    if (slot == 0) return err_tvl(120, "%s", wanted);
    const tvl::xmllib::functions* xml = tvl::xmllib::library();
    if (xml == nullptr) return err_tvl(26, "%s", tvl::xmllib::failure().c_str());
    // The slot is taken from here on, so each failure below has to empty it.
    std::memcpy(AbvXml[slot], wanted, sizeof wanted);
    // Clears the library's last error so that library_error reports this parse and not an earlier
    // failure.
    xml->reset_last_error();
    // Naming UTF-8 overrides the encoding declared in the XML itself. Without it the parser goes
    // by the document's own mark or declaration.
    xmlDocPtr document = xml->read_memory(text, size, nullptr, forced_utf8 ? "UTF-8" : nullptr,
                                          tvl::xmllib::PARSE_OPTIONS);
    if (document == nullptr) {
        empty_slot(slot);
        return library_error(116);
    }
    auto* d = new s_xdoc;
    d->document = document;
    std::memcpy(d->abbreviation, wanted, sizeof wanted);
    d->group = tvg_get(nullptr, nullptr, tvg::VARIABLES, "xml_ini");
    int rc = d->group != 0 ? make_view(d->group)
                           : (Errtvl != 0 ? -Errtvl : located(31, __LINE__, "xml_open"));
    if (rc > 0) {
        d->cls = rc;
    } else if (d->group != 0) {
        // Without a class nothing in the record leads free_record to the group, so it is freed
        // here.
        tvg_free(d->group);
    }
    if (rc > 0) {
        d->current = xml->root_element(document);
        // Record and class are entered before the first fill; if set_value fails, the block below
        // frees the record and clears these entries.
        FilPxml[slot] = d;
        FilRcl[slot] = d->cls;
        rc = set_value(d->cls, d->current);
    }
    if (rc < 0) {
        free_record(d);
        empty_slot(slot);
        return rc;
    }
    return slot;
}

int xml_close(int slot) {
    s_xdoc* d = record_of(slot);
    // A number in range is still emptied, so all three arrays agree that the slot is free even
    // though the close reports error 116.
    if (d == nullptr) {
        if (slot >= 1 && slot < XML_SLOTS) empty_slot(slot);
        return located(116, __LINE__, "xml_close");
    }
    close_slot(slot);
    return 0;
}

// Returns 1 when the current node moved, 0 when there is no such node and the current one stays,
// or a negative error. Tree moves start from the current node; by-name moves walk the result of
// the last xml_select.
int xml_step(int slot, xml_move move) {
    s_xdoc* d = open_record(slot);
    if (d == nullptr) return recorded();
    const bool child = move == xml_move::first_child || move == xml_move::next_child ||
                       move == xml_move::last_child;
    const bool by_name = move == xml_move::first_by_name || move == xml_move::next_by_name ||
                         move == xml_move::last_by_name;
    // By-name moves need no current node, only a selection. For the others its absence is error
    // 144, and a child move closes the document as well.
    if (d->current == nullptr && !by_name) {
        if (child) close_slot(slot);
        return located(144, __LINE__, "xml_step");
    }
    // Without a selection, next and last by name close the document, while first by name only
    // reports the error.
    if (by_name && d->selection == nullptr) {
        if (move != xml_move::first_by_name) close_slot(slot);
        return located(144, __LINE__, "xml_step");
    }
    xmlNodePtr to = nullptr;
    switch (move) {
    case xml_move::first_child:
        // A leading text node counts as no child: on <a>x<b/></a> the move answers 0 and stays on
        // a. Last child has no such filter.
        to = children_of(d->current);
        if (to != nullptr && to->type == XML_TEXT_NODE) to = nullptr;
        break;
    // Goes to the next sibling of the current node, so it is meant to follow a first_child move.
    case xml_move::next_child: to = next_of(d->current); break;
    case xml_move::last_child: to = last_of(d->current); break;
    case xml_move::parent: to = parent_of(d->current); break;
    case xml_move::root:
        to = tvl::xmllib::library()->root_element(d->document);
        // Ends the walk by name: the selection stays allocated, but with a count of 0 the by-name
        // moves answer 0 instead of error 144.
        d->count = 0;
        break;
    case xml_move::first_by_name:
        if (d->count > 0) d->index = 0;
        if (d->count > 0) to = d->selection->nodeTab[0];
        break;
    case xml_move::next_by_name:
        // With 3 nodes the index goes 0, 1, 2; then 2 + 1 < 3 fails, the answer is 0 and the index
        // stays on the last node.
        if (d->index + 1 < d->count) to = d->selection->nodeTab[++d->index];
        break;
    case xml_move::last_by_name:
        if (d->count > 0) d->index = d->count - 1;
        if (d->count > 0) to = d->selection->nodeTab[d->index];
        break;
    }
    if (to == nullptr) return 0;
    // The position changes before the refill, so after a failed refill the record already stands
    // on the new node.
    d->current = to;
    const int rc = set_value(d->cls, to);
    // Only the child moves fail on a refill; the others keep its error and complete.
    return rc < 0 && child ? rc : 1;
}

// Searches the whole document, not the part below the current node: the step item[2] is evaluated
// as //item[2]. Returns 1 with the first match as current node. Any failure of the search,
// including no match, closes the document.
int xml_select(int slot, const char* step) {
    s_xdoc* d = open_record(slot);
    if (d == nullptr) return recorded();
    const tvl::xmllib::functions* xml = tvl::xmllib::library();
    std::string text = step;
    cut_utf8(&text, XPATH_TEXT);
    const std::string expression = "//" + text;
    xml->reset_last_error();
    xmlXPathContextPtr context = xml->xpath_context(d->document);
    if (context == nullptr) {
        close_slot(slot);
        return library_error(144);
    }
    xmlXPathObjectPtr result =
        xml->xpath_eval(reinterpret_cast<const xmlChar*>(expression.c_str()), context);
    if (result == nullptr) {
        xml->free_xpath_context(context);
        close_slot(slot);
        return library_error(125);
    }
    // A step such as a = 1 makes the expression a boolean rather than a node set; that and an
    // empty set are both error 125.
    if (result->type != XPATH_NODESET || result->nodesetval == nullptr ||
        result->nodesetval->nodeNr <= 0) {
        xml->free_xpath_object(result);
        xml->free_xpath_context(context);
        close_slot(slot);
        return located(125, __LINE__, "xml_select");
    }
    // The old selection is dropped only once the new one is known to be good. The current node may
    // belong to the old one, as namespace nodes do, so it must be reassigned before anything reads
    // it.
    free_selection(d);
    d->context = context;
    d->result = result;
    d->selection = result->nodesetval;
    d->count = d->selection->nodeNr;
    d->index = 0;
    d->current = d->selection->nodeTab[0];
    // The result is not tested: the selection stands and the function returns 1 even when the
    // refill fails.
    set_value(d->cls, d->current);
    return 1;
}

namespace {

// The work group of a statement, freed on every way out.
struct work_group {
    uint32_t id;
    // A failed allocation leaves id at 0, which the user of the object has to test.
    explicit work_group(const char* name)
        : id(tvg_get(nullptr, nullptr, tvg::STACK_BUFFERS, name)) {}
    ~work_group() {
        if (id != 0) tvg_free(id);
    }
    // A copy would free the same group a second time.
    work_group(const work_group&) = delete;
    work_group& operator=(const work_group&) = delete;
};

// The whole file named by name, read with the path check on; 0 or minus the error.
int read_file(uint32_t group, const std::string& name, std::string* out) {
    char given[256];
    copy_utf8(name, given, sizeof given);
    s_chf file;
    int rc = getFileCanonicalPath(&file, "", given, "", "", "", "");
    if (rc < 0) return rc;
    const int64_t size = tvf_info(&file, INFO_SIZE, 1);
    if (size < 0) return static_cast<int>(size);
    // The limit also keeps the size within an int, which the read length and the parser's size
    // argument need.
    if (size > MAX_FILE) return err_tvl(66, "%s", given);
    const int handle = tvf_open(group, &file, "r", 1, NO_LOCK);
    if (handle < 0) {
        // Drops the error left by the open so that error 66 with the file name is the one
        // reported.
        raz_err();
        return err_tvl(66, "%s", given);
    }
    out->assign(static_cast<size_t>(size), '\0');
    int got = 0;
    // A read may return fewer bytes than asked, so it repeats until the size is reached or the
    // file ends. If the file ends early, the buffer is cut to what was read.
    while (got < size) {
        const int n = tvf_fread(handle, out->data() + got, static_cast<int>(size - got));
        if (n < 0) {
            tvf_close(handle);
            return n;
        }
        if (n == 0) break;
        got += n;
    }
    out->resize(static_cast<size_t>(got));
    tvf_close(handle);
    return 0;
}

// The slot of a navigation statement's abbreviation operand.
int operand_slot(grctx* program, const s_ins* ins) {
    if (ins->elt1 == 0) return located(123, __LINE__, "operand_slot");
    return gt_xml_slt(program, ins->elt1);
}

// Shared body of the move statements: returns the next statement's node, or a negative error that
// leaves Vfstat as it was.
int move_i(grctx* program, int node, xml_move move, const char* function) {
    const s_ins* ins = ins_at(program, node, function);
    if (ins == nullptr) return recorded();
    const int slot = operand_slot(program, ins);
    if (slot < 0) return slot;
    const int found = xml_step(slot, move);
    if (found < 0) return found;
    // Vfstat becomes 1 when the node moved and 0 when there was none. The root move leaves it
    // unchanged.
    if (move != xml_move::root) Vfstat = static_cast<uint8_t>(found);
    return ins->next;
}

int select_i(grctx* program, int node, const char* function) {
    const s_ins* ins = ins_at(program, node, function);
    if (ins == nullptr) return recorded();
    const int slot = operand_slot(program, ins);
    if (slot < 0) return slot;
    // The step is required: error 124 when the statement has no third operand.
    if (ins->elt3 == 0) return located(124, __LINE__, function);
    std::string step;
    const int rc = text_of(program, ins->elt3, function, &step);
    if (rc < 0) return rc;
    const int found = xml_select(slot, step.c_str());
    if (found < 0) return found;
    Vfstat = 1;
    return ins->next;
}

}  // namespace

int Xml_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "Xml_i");
    if (ins == nullptr) return recorded();
    work_group work("Xml_i");
    if (work.id == 0) return recorded();
    if (ins->elt1 == 0) return located(122, __LINE__, "Xml_i");
    std::string source;
    int rc = text_of(program, ins->elt1, "Xml_i", &source);
    if (rc < 0) return rc;
    // With the flag set the first operand is the XML text itself; otherwise it names the file to
    // read.
    const bool text = ins->flag != 0;
    std::string content;
    if (!text && (rc = read_file(work.id, source, &content)) < 0) return rc;
    if (ins->elt2 == 0) return located(123, __LINE__, "Xml_i");
    const char* name = nullptr;
    if ((rc = designated(program, ins->elt2, &name)) < 0) return rc;
    const std::string& parsed = text ? source : content;
    // read_file has already limited a file; this test covers XML given as text, so that the cast
    // to int below cannot overflow.
    if (parsed.size() > static_cast<size_t>(MAX_FILE)) return err_tvl(66, "%.255s", source.c_str());
    // Text from the program is parsed as UTF-8 whatever it declares, while a file keeps its own
    // encoding.
    rc = xml_open(name, parsed.data(), static_cast<int>(parsed.size()), text);
    return rc < 0 ? rc : ins->next;
}

int GetFirstChild_i(res_u*, grctx* program, int node) {
    return move_i(program, node, xml_move::first_child, "GetFirstChild_i");
}
int GetNextChild_i(res_u*, grctx* program, int node) {
    return move_i(program, node, xml_move::next_child, "GetNextChild_i");
}
int GetLastChild_i(res_u*, grctx* program, int node) {
    return move_i(program, node, xml_move::last_child, "GetLastChild_i");
}
int GetFirstChildByName_i(res_u*, grctx* program, int node) {
    return move_i(program, node, xml_move::first_by_name, "GetFirstChildByName_i");
}
int GetNextChildByName_i(res_u*, grctx* program, int node) {
    return move_i(program, node, xml_move::next_by_name, "GetNextChildByName_i");
}
int GetLastChildByName_i(res_u*, grctx* program, int node) {
    return move_i(program, node, xml_move::last_by_name, "GetLastChildByName_i");
}
int GetRootElement_i(res_u*, grctx* program, int node) {
    return move_i(program, node, xml_move::root, "GetRootElement_i");
}
int GetParent_i(res_u*, grctx* program, int node) {
    return move_i(program, node, xml_move::parent, "GetParent_i");
}
// Does the same as GetChildByType_i; only the name used in errors differs. The operand alone
// decides what is sought, for example item or text().
int GetChildByName_i(res_u*, grctx* program, int node) {
    return select_i(program, node, "GetChildByName_i");
}
int GetChildByType_i(res_u*, grctx* program, int node) {
    return select_i(program, node, "GetChildByType_i");
}

int GetNbChild_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "GetNbChild_i");
    if (ins == nullptr) return recorded();
    const int slot = operand_slot(program, ins);
    if (slot < 0) return slot;
    s_xdoc* d = open_record(slot);
    if (d == nullptr) return recorded();
    // Gives the number of nodes in the last selection, not the children of the current node.
    // Vfstat takes one byte, so 300 nodes give 44.
    Vfstat = static_cast<uint8_t>(d->count % 256);
    return ins->next;
}

int CloseXml_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "CloseXml_i");
    if (ins == nullptr) return recorded();
    const int slot = operand_slot(program, ins);
    if (slot < 0) return slot;
    const int rc = xml_close(slot);
    return rc < 0 ? rc : ins->next;
}

// Ties each statement code to its handler. The handlers share one signature and return the next
// node or a negative error.
void register_xml_documents() {
    static constexpr struct {
        int code;
        instr_fn handler;
    } statements[] = {{216, Xml_i},
                      {217, GetFirstChild_i},
                      {218, GetNextChild_i},
                      {219, GetLastChild_i},
                      {220, GetFirstChildByName_i},
                      {221, GetNextChildByName_i},
                      {222, GetLastChildByName_i},
                      {223, GetNbChild_i},
                      {224, GetChildByName_i},
                      {225, GetChildByType_i},
                      {226, GetRootElement_i},
                      {227, GetParent_i},
                      {228, CloseXml_i}};
    for (const auto& s : statements) reg_instr(s.code, s.handler);
}

// Hands over the two lookups for this kind of class: abbreviation to slot, then slot to class
// number.
void bind_xml_definitions() { ini_fcl(XML_KIND, xml_abv, xml_rcl); }
