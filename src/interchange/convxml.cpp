/*
 * Turns the objects held by a variable into an XML document and rebuilds objects from one, the
 * statement handler choosing the direction by the type of the source variable. Writing runs from a
 * stack: an object's element holds its plain values and numbered references, and an object
 * referred to is queued to get an element of its own directly under the document root. Reading
 * walks the parsed tree in document order, so the current object, the table from number to object
 * and the element names by depth must be set by earlier nodes before later ones use them. Fields
 * are reached by binding the class's shared variable descriptor to an instance for the length of a
 * scope.
 */
#include "interchange/convxml.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "comm/accessor.h"
#include "comm/classes.h"
#include "comm/instvar.h"
#include "comm/objreg.h"
#include "comm/varaccess.h"
#include "eval/calc.h"
#include "eval/evalvar.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "foundation/uuid.h"
#include "foundation/xmllib.h"
#include "interchange/xmlvalue.h"
#include "interp/allocgroup.h"
#include "interp/cells.h"
#include "interp/dbgxml.h"
#include "interp/objects.h"
#include "interp/systemstmt.h"
#include "interp/target.h"
#include "interp/value.h"
#include "values/convert.h"
#include "values/date.h"

namespace {

constexpr const char* XLINK = "http://www.w3.org/1999/xlink";
// Local numbers are 16-bit: a document names at most this many objects.
constexpr int MAX_NUMBER = 65535;

// A field read or written through an object: the descriptor bound to the instance for the
// access, with its accessor (when given) in place of its own; both put back after.
class through {
  public:
    // Instance 0 leaves the descriptor's own binding in place, which is how a root variable and an
    // object's field go through the same code. The saved values are taken before the change, so
    // nested bindings unwind in order.
    through(varan* var, uint64_t instance, var_accessor accessor)
        : var_(var), instance_(var->instance), accessor_(var->accessor) {
        if (instance != 0) var->instance = instance;
        if (accessor != nullptr) var->accessor = accessor;
    }
    // Runs on early returns too. Without it the class's descriptor would stay bound to this
    // instance and a later access would reach the wrong object.
    ~through() {
        var_->instance = instance_;
        var_->accessor = accessor_;
    }
    // A copy would put the saved binding back a second time, possibly over a newer one.
    through(const through&) = delete;
    through& operator=(const through&) = delete;

  private:
    varan* var_;
    uint64_t instance_;
    var_accessor accessor_;
};

// The buffer starts empty, so a type for which the lookup writes no name gives an empty string.
std::string class_name_of(unsigned type) {
    char name[256] = "";
    int cls = 0;
    obj_get_info(static_cast<int>(type), &cls, nullptr, name);
    return name;
}

bool is_reference(const varan* v) { return isClassType(static_cast<uint16_t>(v->type)); }

// The element positions of a variable (first dimension fastest) and whether it is an array.
struct extent {
    // Room for four dimensions: extent_of fills ndim entries, so a variable must not have more
    // than that.
    int16_t sizes[4] = {}, lows[4] = {};
    int ndim = 0;
    bool array = false;
    int count() const {
        int total = 1;
        // A dimension of size zero or less makes the total 0, and the loops over positions then do
        // nothing. Without dimensions the product stays 1.
        for (int d = 0; d < ndim; ++d) total *= sizes[d] > 0 ? sizes[d] : 0;
        return total;
    }
    // Splits the running number k like digits in a mixed base. With sizes {2, 3} and lows {1, 1},
    // k = 3 gives 1 + 3 % 2 = 2, then k becomes 1 and gives 1 + 1 % 3 = 2, so the position is (2,
    // 2).
    void at(int k, int16_t* indexes) const {
        for (int d = 0; d < ndim; ++d) {
            // Size 1 stands in for an empty dimension to keep the division below from dividing by
            // zero.
            const int size = sizes[d] > 0 ? sizes[d] : 1;
            indexes[d] = static_cast<int16_t>(lows[d] + k % size);
            k /= size;
        }
    }
};

// For a field, the caller must bind the descriptor to the object first, since the bounds of a
// dynamic array belong to the instance.
int extent_of(varan* v, extent* e) {
    e->ndim = v->ndim;
    if (e->ndim == 0) return 0;
    const int rc = give_vrange(v, e->sizes, e->lows, e->ndim, 1);
    if (rc < 0) return rc;
    // A fixed variable with a single value does not count as an array, so it gets neither a
    // wrapper element nor an "IND".
    e->array = dynamic_or_static(v) != 0 || nbvalvar(v) > 1;
    return 0;
}

// Types whose values have a text form in the document.
bool has_text_form(unsigned type) {
    switch (type) {
    case TYP_LIBELLE:
    case TYP_SHORTINT:
    case TYP_INTEGER:
    case TYP_DECIMAL:
    case TYP_DATE:
    case TYP_CHAR:
    case TYP_CHARZ:
    case TYP_CHARU:
    case TYP_CLBFILE:
    case TYP_BLBFILE:
    case TYP_UUIDENT:
    case TYP_DATETIME: return true;
    default: return false;
    }
}

// True when the value's text form is empty: an empty text, date or blob, whose element is then
// written empty.
bool empty_text(const res_u* v) {
    switch (v->type) {
    case TYP_CLBFILE: return v->vsu == nullptr || v->vsu->length == 0;
    case TYP_DATE: {
        int y = 0, m = 0, d = 0;
        // Three cases count as empty: a zero date, one that does not convert to year, month and
        // day, and one whose year is 0.
        return v->date_val == 0 || datetol(v->date_val, &y, &m, &d) < 0 || y == 0;
    }
    case TYP_BLBFILE:
        // The first four bytes are the length of the blob; their OR is zero exactly when the
        // length is zero.
        return v->blob == nullptr || (v->blob[0] | v->blob[1] | v->blob[2] | v->blob[3]) == 0;
    default: return false;
    }
}

// --- Writing ------------------------------------------------------------------------------

struct pending {
    // The reference is kept as a variable and a position, not as an object id; reference_of reads
    // the id again when the entry is taken off the stack.
    varan* var;
    uint64_t holder;  // the object holding the field; 0 for the source variable
    int16_t at[4];
    int n;
    bool root;
    int ind;  // "IND" of a root, -1 when not written
};

// Serialises one set of roots per instance: the numbers and the sets of objects already met last
// as long as the writer, so a second run would take earlier objects for known ones. The explicit
// stack replaces recursion, so long chains of objects do not deepen the call stack.
class writer {
  public:
    explicit writer(int filter) : filter_(filter) {}

    // Writes count roots at consecutive values of the first index. Four entries are copied from
    // first whatever n is, so it must point to at least four. The output string is set only on
    // success.
    int run(varan* var, const int16_t* first, int n, int count, std::string* out) {
        if (!xml_.ok()) return recorded();
        const tvl::xmllib::functions* f = tvl::xmllib::library();
        if (f->start_document(xml_.writer(), nullptr, "UTF-8", nullptr) < 0) return dbg_xml_error();
        xml_tra("Creation noeud racine");
        if (!xml_.start("OBJECT") || !xml_.attribute("xmlns:xlink", XLINK)) return dbg_xml_error();
        extent e;
        int rc = extent_of(var, &e);
        if (rc < 0) return rc;
        const bool indexed = e.array;
        // The first element is taken first.
        for (int k = count - 1; k >= 0; --k) {
            pending p{var, 0, {}, n, true, -1};
            std::memcpy(p.at, first, sizeof p.at);
            // With first[0] = 3 and count = 3 the positions 5, 4 and 3 are pushed in that order,
            // so 3 comes off first.
            if (n > 0) p.at[0] = static_cast<int16_t>(first[0] + k);
            if (indexed) p.ind = n > 0 ? p.at[0] : 0;
            stack_.push_back(p);
        }
        // Objects referred to by a root are pushed above the remaining roots, so they are written
        // before the next root is looked at. A later root may therefore already be in the document
        // when its turn comes.
        while (!stack_.empty() && rc >= 0) {
            const pending p = stack_.back();
            stack_.pop_back();
            rc = object(p);
        }
        if (rc < 0) return rc;
        xml_tra("Noeud de cloture de l XML");
        if (!xml_.end() || f->end_document(xml_.writer()) < 0) return dbg_xml_error();
        *out = xml_.text();
        return 0;
    }

  private:
    // Yields the object reference at the pending position. A field needs the object-field accessor
    // along with its holder, while a source variable (holder 0) is read through its own.
    int reference_of(const pending& p, res_u* r) {
        through bound(p.var, p.holder, p.holder != 0 ? io_chpstc_read : nullptr);
        return get_value(p.var, p.at, p.n, r);
    }

    // An object gets its number when it is first mentioned, whether by a reference or by its own
    // element. If root A is 1 and its field refers to B, the field carries 2, and B's element
    // later finds 2 in the table and writes it as "ID".
    int number_of(uint64_t id, bool* fresh) {
        auto it = numbers_.find(id);
        *fresh = it == numbers_.end();
        if (!*fresh) return it->second;
        if (numbers_.size() >= MAX_NUMBER) {
            xml_tra("Erreur dans l allocation des indexs");
            return err_tvl(139, "XML Error code 6 on more than %d objects", MAX_NUMBER);
        }
        // Numbering starts at 1, because the reader uses 0 for "no number".
        const int n = static_cast<int>(numbers_.size()) + 1;
        numbers_[id] = n;
        return n;
    }

    bool reference_attributes(int number) {
        return xml_.attribute("xlink:type", "simple") &&
               xml_.attribute("xlink:href", "#xpointer(id('" + std::to_string(number) + "'))");
    }

    // Writes the element of one pending object. A null reference produces no element and is not an
    // error, so a null root in an array shows as a gap in the "IND" values.
    int object(const pending& p) {
        owned_value r;
        int rc = reference_of(p, r.get());
        if (rc < 0) return rc;
        const uint64_t id = r.get()->obj_ref;
        if (r.get()->type != TYP_STRUCT || id == 0) {
            xml_tra("Objet null a l indice: " + std::to_string(p.n > 0 ? p.at[0] : 0));
            return 0;
        }
        const std::string name = class_name_of(p.var->type);
        xml_tra("Nouvel objet : " + name);
        if (!xml_.start(name.c_str()) || !xml_.attribute("ROOT", p.root ? "1" : "0"))
            return dbg_xml_error();
        if (p.ind >= 0 && !xml_.attribute("IND", p.ind)) return dbg_xml_error();
        bool fresh = false;
        const int number = number_of(id, &fresh);
        if (number < 0) return number;
        xml_tra("Reference de l objet : " + std::to_string(number));
        xml_tra(fresh ? "Objet non indexe" : "Objet indexe");
        xml_tra((fresh ? "Nouvelle Reference locale : " : "Reference locale : ") +
                std::to_string(number));
        // A root met again, or a root an earlier object referred to and wrote: the reference
        // form, which the reader takes for a root already known.
        if (p.root && !fresh && (roots_.count(id) != 0 || written_.count(id) != 0)) {
            xml_tra("Objet root deja serialise");
            // This form carries no "ID" and no content. The reader requires the element of an
            // already known root to be empty and assigns the existing object to the position.
            if (!reference_attributes(number) || !xml_.end()) return dbg_xml_error();
            roots_.insert(id);
            return 0;
        }
        if (p.root) {
            xml_tra("Objet root a serialise");
            roots_.insert(id);
        }
        if (!p.root && written_.count(id) != 0) return xml_.end() ? 0 : dbg_xml_error();
        // Marked before the fields are written: an object that refers to itself, directly or
        // through others, must be found here or it would be queued again.
        written_.insert(id);
        if (!xml_.attribute("ID", number)) return dbg_xml_error();
        rc = fields(id, name);
        if (rc < 0) return rc;
        xml_tra("Noeud de fin d objet");
        return xml_.end() ? 0 : dbg_xml_error();
    }

    // Goes through the variables of the instance's class in their declared order, leaving out
    // names that start with '~'. An instance whose class is not loaded is error 133.
    int fields(uint64_t id, const std::string& name) {
        const int cls = class_of_instance(id);
        s_cls* c = cls > 0 ? Class[cls] : nullptr;
        if (c == nullptr) return err_tvl(133, "%s", name.c_str());
        xml_tra("Serialisation des champs");
        for (int i = 0; i < c->var_count; ++i) {
            varan* v = c->vars + i;
            if (v->name[0] == '~') continue;
            const int rc = field(v, id, name);
            if (rc < 0) return rc;
        }
        return 0;
    }

    // Writes one element per position of the field. An array is enclosed in an element named
    // class_field, so a field Lines of class Order gives Order_Lines around its Lines elements.
    int field(varan* v, uint64_t id, const std::string& class_name) {
        xml_tra(std::string("Traitement du champs ") + v->name);
        extent e;
        int rc = 0;
        {
            // The binding ends with this block; the element functions below bind the descriptor
            // again for their own reads.
            through bound(v, id, io_chpstc_read);
            rc = extent_of(v, &e);
        }
        if (rc < 0) return rc;
        const int count = e.ndim == 0 ? 1 : e.count();
        xml_tra("Borne sup " + std::to_string(count));
        const std::string wrapper = class_name + "_" + v->name;
        // An array without elements still gets its wrapper. The reader finds no field of that name
        // and passes over it.
        if (e.array && !xml_.start(wrapper.c_str())) return dbg_xml_error();
        for (int k = 0; k < count && rc >= 0; ++k) {
            int16_t at[4] = {};
            e.at(k, at);
            rc = is_reference(v) ? reference_field(v, id, at, e) : value_field(v, id, at, e);
        }
        if (rc < 0) return rc;
        if (e.array && !xml_.end()) return dbg_xml_error();
        return 0;
    }

    // Writes a link to the object, not its content. A null reference gets no element, so on
    // reading the position is left as it is in the new object.
    int reference_field(varan* v, uint64_t holder, const int16_t* at, const extent& e) {
        xml_tra("Cas structure");
        const pending p{v, holder, {at[0], at[1], at[2], at[3]}, e.ndim, false, -1};
        owned_value r;
        int rc = reference_of(p, r.get());
        if (rc < 0) return rc;
        const uint64_t id = r.get()->obj_ref;
        if (r.get()->type != TYP_STRUCT || id == 0) {
            xml_tra("Sa valeur en " + std::to_string(at[0]) + " est nulle");
            return 0;
        }
        bool fresh = false;
        const int number = number_of(id, &fresh);
        if (number < 0) return number;
        xml_tra(fresh ? "Sa valeur n est pas indexee" : "Sa valeur est indexee");
        xml_tra("Se valeur relative est " + std::to_string(number));
        // Written after the current object; once only.
        if (written_.count(id) == 0 && pushed_.insert(id).second) stack_.push_back(p);
        xml_tra("Ecriture du noeud");
        if (!xml_.start(v->name) || !reference_attributes(number)) return dbg_xml_error();
        if (e.array && !xml_.attribute("IND", at[0])) return dbg_xml_error();
        return xml_.end() ? 0 : dbg_xml_error();
    }

    // Writes a plain value, or nothing when a filter rejects it. A rejected position has no
    // element, so the reader does not touch it.
    int value_field(varan* v, uint64_t holder, const int16_t* at, const extent& e) {
        xml_tra("Cas d un champ classique");
        owned_value value;
        int rc = 0;
        // Stays 1 when the unset filter is off, as the flag is then not read.
        int initialised = 1;
        {
            // The value and its initialised flag are read under the same binding, so both describe
            // the same instance.
            through bound(v, holder, io_chpstc_read);
            rc = get_value(v, at, e.ndim, value.get());
            if (rc >= 0 && (filter_ & FILTER_UNSET) != 0) rc = getvbit(v, e.ndim, at, &initialised);
        }
        if (rc < 0) return rc;
        if ((filter_ & FILTER_NULL) != 0) {
            const int null = is_null(value.get());
            // A type without a null test is never null.
            if (null < 0) raz_err();
            if (null > 0) {
                xml_tra("Il est filtre par nullite");
                return 0;
            }
        }
        if ((filter_ & FILTER_UNSET) != 0 && initialised == 0) {
            xml_tra("Il est filtre par varinit=0");
            return 0;
        }
        if (!xml_.start(v->name)) return dbg_xml_error();
        if (e.array && !xml_.attribute("IND", at[0])) return dbg_xml_error();
        xml_tra("Ecriture de la valeur");
        // The element is already open at this point: a type without a text form, or an empty
        // value, leaves it empty, and the reader answers an empty value element by resetting the
        // field.
        if (has_text_form(v->type) && !empty_text(value.get()) &&
            (rc = xml_put_value(xml_.writer(), value.get())) < 0)
            return rc;
        return xml_.end() ? 0 : dbg_xml_error();
    }

    int filter_;
    dbg_xml xml_;
    // Last in, first out; run pushes the roots in reverse for that reason.
    std::vector<pending> stack_;
    // From object id to document number, filled by number_of alone.
    std::map<uint64_t, int> numbers_;
    // roots_ has the objects met as roots, written_ those whose full element has been started, and
    // pushed_ those a field has queued. An object can be in several of them.
    std::set<uint64_t> roots_, written_, pushed_;
};

// --- Reading ------------------------------------------------------------------------------

struct known {
    uint64_t id;
    unsigned type;
};

// "IND": decimal, hexadecimal after 0x, octal after a leading zero.
bool read_integer(const std::string& text, long long* out) {
    // strtoll reports no error for an empty text, so it is refused here.
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 selects the base from the prefix: "0x1F" gives 31 and "017" gives 15. The end pointer
    // must reach the terminator, so "12a" is refused, and errno catches a value beyond 64 bits.
    const long long n = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0') return false;
    *out = n;
    return true;
}

// The number of "#xpointer(id('N'))", 0 when the text has another form.
int href_number(const std::string& text) {
    int n = 0;
    char close = 0;
    // Two conversions are required: the number and the character after the closing quote.
    // "#xpointer(id('12'))" gives 12 with ')' in close, while a text that stops after the quote
    // converts just one and gives 0.
    if (std::sscanf(text.c_str(), "#xpointer(id('%d'%c", &n, &close) != 2 || close != ')') return 0;
    return n;
}

// Rebuilds the objects of one document. Elements at depth 1 choose the current object, deeper ones
// name its fields, and text nodes supply the values. Numbers seen in links and in "ID" attributes
// lead to the same object through numbers_.
class reader {
  public:
    // Both pointers are kept, not copied, and must outlive the reader.
    reader(varan* destination, const char* group) : destination_(destination), group_(group) {}

    // The whole document is parsed before the first object is created, so a text the parser
    // rejects changes nothing. An error found later, during the walk, ends it without undoing the
    // assignments already made.
    int run(const std::string& xml) {
        const tvl::xmllib::functions* f = tvl::xmllib::library();
        if (f == nullptr) return err_tvl(26, "%s", tvl::xmllib::failure().c_str());
        // Clears an older message so that get_xerr reports the failure of this parse.
        f->reset_last_error();
        xmlDocPtr doc = f->read_memory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                       tvl::xmllib::PARSE_OPTIONS);
        if (doc == nullptr) {
            char text[256];
            get_xerr(text, sizeof text);
            xml_tra_erx(text);
            return err_tvl(116, "%s", text);
        }
        xmlTextReaderPtr walker = f->reader_walker(doc);
        int rc = walker != nullptr ? 0 : library_error();
        if (rc >= 0) {
            const int slot = getAllocGroupByName(group_, &instances_);
            if (slot < 0) rc = slot;
        }
        while (rc >= 0) {
            const int step = f->reader_read(walker);
            // 0 marks the end of the document, a negative step a failure of the walk.
            if (step == 0) break;
            if (step < 0) {
                rc = library_error();
                break;
            }
            // The empty flag is passed on because an element such as <a/> is followed by neither a
            // text nor an end event; it has to be dealt with when it is met.
            rc = visit(f->reader_node_type(walker), f->reader_depth(walker),
                       f->reader_current(walker), f->reader_is_empty(walker) == 1);
        }
        // The walker goes first, as it works on the document's tree.
        if (walker != nullptr) f->free_reader(walker);
        f->free_doc(doc);
        return rc < 0 ? rc : 0;
    }

  private:
    struct element {
        std::string name;
        long long ind = 0;
        int root = 0, id = 0, href = 0;
        int number = 0;  // ID, else the href's number; 0 when neither
    };

    int library_error() {
        char text[256];
        get_xerr(text, sizeof text);
        return err_tvl(26, "%s", text);
    }

    // Reports error 139 with the element last read, so read_element must have run. Codes: 1 the
    // destination position already holds an object, 2 a non-root object not announced by a link, 3
    // a known root that is not empty, 4 a missing link, 5 an index or number out of range.
    int fail(int code) {
        char detail[256];
        std::snprintf(detail, sizeof detail,
                      "XML Error code %d on Name:%.64s, Indice:%lld, Root:%i, Id:%i, Href:%i", code,
                      current_.name.c_str(), current_.ind, current_.root, current_.id,
                      current_.href);
        xml_tra_erx(detail);
        return err_tvl(139, "%s", detail);
    }

    static std::string attribute(const xmlNode* n, const char* name, bool xlink) {
        for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
            if (std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
            const bool in_xlink =
                a->ns != nullptr && a->ns->href != nullptr &&
                std::strcmp(reinterpret_cast<const char*>(a->ns->href), XLINK) == 0;
            // Both the local name and the namespace must agree: a plain href is not taken for the
            // xlink one, whatever prefix the document uses.
            if (xlink != in_xlink) continue;
            std::string value;
            // The parser may split a value into several text nodes, so they are joined. A missing
            // attribute and an empty one both give an empty string.
            for (const xmlNode* c = a->children; c != nullptr; c = c->next)
                if (c->type == XML_TEXT_NODE && c->content != nullptr)
                    value += reinterpret_cast<const char*>(c->content);
            return value;
        }
        return "";
    }

    // The element's attributes; an index or a number outside the tables is code 5.
    int read_element(const xmlNode* n, element* e) {
        e->name = reinterpret_cast<const char*>(n->name);
        long long v = 0;
        e->ind = read_integer(attribute(n, "IND", false), &v) ? v : 0;
        e->root = read_integer(attribute(n, "ROOT", false), &v) && v == 1 ? 1 : 0;
        const std::string id = attribute(n, "ID", false), href = attribute(n, "href", true);
        // An "ID" that is unreadable or too large becomes 0, and the range test below then rejects
        // it because the attribute's text is not empty.
        e->id = read_integer(id, &v) && v >= INT32_MIN && v <= INT32_MAX ? static_cast<int>(v) : 0;
        e->href = href_number(href);
        // Set before the checks, so that a failure describes this element and not the previous
        // one.
        current_ = *e;
        xml_tra("NOEUD: nom=" + e->name + ", ind=" + std::to_string(e->ind) +
                ", root=" + std::to_string(e->root) + ", id=" + std::to_string(e->id) +
                ", href=" + std::to_string(e->href));
        if (e->ind < 0 || e->ind > INT16_MAX) return fail(5);
        if (!id.empty() || !href.empty()) {
            // "ID" takes precedence over the link when an element has both.
            e->number = !id.empty() ? e->id : e->href;
            if (e->number < 1 || e->number > MAX_NUMBER) return fail(5);
        }
        return 0;
    }

    // Creates an object of the class, counted in the group.
    int create(const std::string& name, known* made) {
        xml_tra("Creation de l objet");
        owned_value r;
        const int cls = new_object_by_name(instances_, name.c_str(), r.get());
        if (cls < 0) return cls;
        made->id = r.get()->obj_ref;
        made->type = r.get()->obj_type;
        return use_object(group_, cls);
    }

    // Assigns the object to element ind of v (read through holder when not 0).
    static int put_reference(varan* v, uint64_t holder, long long ind, const known& k) {
        owned_value r;
        r.get()->type = TYP_STRUCT;
        r.get()->obj_ref = k.id;
        r.get()->obj_type = k.type;
        // Holder 0 leaves the destination variable bound as the caller had it; otherwise the field
        // descriptor is turned to the holder for this one assignment.
        through bound(v, holder, nullptr);
        const int16_t at[1] = {static_cast<int16_t>(ind)};
        return assign(v, at, v->ndim > 0 ? 1 : 0, r.get());
    }

    // Handles an element directly under the document root and makes its object the current one. A
    // non-root must already be known by number, since the writer puts a link to it before its
    // element; a root is created here unless an earlier link did so.
    int object_element(const xmlNode* n, bool empty) {
        element e;
        int rc = read_element(n, &e);
        if (rc < 0) return rc;
        xml_tra("Deep=1");
        const auto found = e.number != 0 ? numbers_.find(e.number) : numbers_.end();
        if (e.root == 0) {
            xml_tra("Objet non root");
            if (found == numbers_.end()) return fail(2);
            object_ = found->second;
            return 0;
        }
        xml_tra("objet root -> assignation");
        owned_value held;
        const int16_t at[1] = {static_cast<int16_t>(e.ind)};
        rc = get_value(destination_, at, destination_->ndim > 0 ? 1 : 0, held.get());
        if (rc < 0) return rc;
        // Tested before anything is created: an occupied position is refused, not overwritten.
        if (held.get()->type == TYP_STRUCT && held.get()->obj_ref != 0) return fail(1);
        if (found != numbers_.end()) {
            xml_tra("indexation trouvee");
            if (!empty) return fail(3);
            object_ = found->second;
        } else {
            xml_tra("Pas d indexation trouvee");
            if ((rc = create(e.name, &object_)) < 0) return rc;
            if (e.number != 0) {
                xml_tra("stockage dans l indexe");
                // Registered before the fields are read, so a field that links back to this object
                // finds it.
                numbers_[e.number] = object_;
            }
        }
        xml_tra("Assignation de la reference");
        return put_reference(destination_, 0, e.ind, object_);
    }

    // The field of the current object named name, null when it has none.
    varan* field_of(const std::string& name) {
        const int cls = object_.id != 0 ? class_of_instance(object_.id) : 0;
        varan* v = nullptr;
        // A name the class does not have is no error here; the callers decide whether to skip the
        // element.
        if (cls <= 0 || test_var(cls, name.c_str(), &v) != 1) {
            xml_tra("La variable n est pas trouvee");
            return nullptr;
        }
        xml_tra("La variable est trouvee");
        return v;
    }

    int empty_value(varan* v, long long ind) {
        through bound(v, object_.id, nullptr);
        const int16_t at[1] = {static_cast<int16_t>(ind)};
        return raz_var(v, at, v->ndim > 0 ? 1 : 0);
    }

    // Records the element under its depth, then settles it at once if it is empty. A non-empty one
    // is an array wrapper or a value whose text follows as a separate node.
    int field_element(const xmlNode* n, bool empty, int depth) {
        element e;
        int rc = read_element(n, &e);
        if (rc < 0) return rc;
        xml_tra("Deep > 1");
        if (names_.size() <= static_cast<size_t>(depth))
            names_.resize(static_cast<size_t>(depth) + 1);
        names_[static_cast<size_t>(depth)] = e;
        if (!empty) {
            xml_tra("Noeud tab");
            return 0;
        }
        varan* v = field_of(e.name);
        if (n->properties == nullptr || (v != nullptr && !is_reference(v))) {
            // An empty value element (with or without "IND"): the field's empty value.
            xml_tra("Noeud vide non reference");
            if (v == nullptr) return 0;
            // Without attributes nothing tells which position is meant, so the array is left
            // alone.
            if (v->ndim > 0 && n->properties == nullptr) {
                xml_tra("La variable est un tableau, on ignore et on passe");
                return 0;
            }
            return empty_value(v, e.ind);
        }
        // What remains has attributes and is either a reference field or a name unknown to the
        // class. The link is required in both cases, before the unknown name is passed over.
        if (e.href == 0) return fail(4);
        if (v == nullptr) {
            xml_tra("La variable reference n est pas trouvee");
            return 0;
        }
        xml_tra("La variable reference est trouvee");
        auto found = numbers_.find(e.href);
        known k{};
        if (found != numbers_.end()) {
            xml_tra("Elle est indexee");
            k = found->second;
        } else {
            xml_tra("Elle n est pas indexee");
            // A link may come before the object's own element. The object is created now from the
            // field's declared class and stays unfilled; when the element with the same "ID"
            // arrives, object_element finds it by number and its fields are read into it.
            if ((rc = create(class_name_of(v->type), &k)) < 0) return rc;
            numbers_[e.href] = k;
        }
        xml_tra("Et la variable reference est assignee");
        return put_reference(v, object_.id, e.ind, k);
    }

    // The text of the field named by its element, converted by the field's type.
    int text(const xmlNode* n, int depth) {
        // The root is depth 0, an object 1 and its field 2, so a field's text is at depth 3, or 4
        // inside an array wrapper. The naming element is one level up, at depth - 1. Text directly
        // inside an object is ignored.
        if (depth < 3 || names_.size() < static_cast<size_t>(depth)) return 0;
        const element& e = names_[static_cast<size_t>(depth) - 1];
        varan* v = field_of(e.name);
        // Text inside an array wrapper also ends here, because the wrapper's name is not a field.
        if (v == nullptr || is_reference(v)) return 0;
        const std::string content =
            n->content != nullptr ? reinterpret_cast<const char*>(n->content) : "";
        owned_value value;
        // Holds the bytes a blob value points to, so it has to last until assign has returned.
        std::vector<unsigned char> storage;
        int rc = typed_value(v, content, value.get(), &storage);
        // 0 means the type has no text form: the field is left as it is and the reading goes on.
        if (rc <= 0) return rc;
        through bound(v, object_.id, nullptr);
        const int16_t at[1] = {static_cast<int16_t>(e.ind)};
        rc = assign(v, at, v->ndim > 0 ? 1 : 0, value.get());
        // The blob's bytes belong to storage, not to the value's group.
        if (value.get()->type == TYP_BLBFILE) value.get()->blob = nullptr;
        if (rc >= 0) xml_tra("La variable est assignee");
        return rc;
    }

    // The value of the text for the field's type: 1 when there is one, 0 for a type the
    // document has no text form for, minus error 10 naming the field for a text that does not
    // read as its type.
    static int typed_value(const varan* v, const std::string& text, res_u* out,
                           std::vector<unsigned char>* storage) {
        const auto refused = [v] { return err_tvl(10, "%.64s", v->name); };
        switch (v->type) {
        case TYP_LIBELLE:
        case TYP_SHORTINT:
        case TYP_INTEGER: {
            long long n = 0;
            // Just the 32-bit range is checked here, the same for the three integer types.
            if (!read_integer(text, &n) || n < INT32_MIN || n > INT32_MAX) return refused();
            out->type = TYP_INTEGER;
            out->int_val = n;
            return 1;
        }
        case TYP_DATE: {
            int y = 0, m = 0, d = 0, date = 0;
            char rest = 0;
            // The fourth conversion detects trailing characters: "2024-05-01" converts three
            // items, "2024-05-01x" four and is refused.
            if (std::sscanf(text.c_str(), "%d-%d-%d%c", &y, &m, &d, &rest) != 3 ||
                ltodate(&date, y, m, d, 0) < 0)
                return refused();
            out->type = TYP_DATE;
            out->date_val = date;
            return 1;
        }
        case TYP_UUIDENT:
            if (tvlstr2uuid(out->uuid_val, text.c_str()) < 0) return refused();
            out->type = TYP_UUIDENT;
            return 1;
        case TYP_CHAR:
        case TYP_CHARZ:
        case TYP_CHARU:
        case TYP_CLBFILE:
            return clob_result(out, text, "conv_to_struct", true) < 0 ? recorded() : 1;
        case TYP_BLBFILE: {
            // Base64 gives at most three bytes for four characters; the count comes first.
            storage->assign(text.size() / 4 * 3 + 8, 0);
            const int n =
                decode64(storage->data() + 4, text.c_str(), static_cast<int>(storage->size() - 4));
            if (n < 0) return refused();
            // The length goes in front, high byte first, the layout empty_text tests; 300 bytes
            // give 00 00 01 2C.
            const auto count = static_cast<uint32_t>(n);
            (*storage)[0] = static_cast<unsigned char>(count >> 24);
            (*storage)[1] = static_cast<unsigned char>(count >> 16);
            (*storage)[2] = static_cast<unsigned char>(count >> 8);
            (*storage)[3] = static_cast<unsigned char>(count);
            out->type = TYP_BLBFILE;
            out->blob = storage->data();
            return 1;
        }
        case TYP_DECIMAL:
        case TYP_DATETIME: {
            int rc = clob_result(out, text, "conv_to_struct", true);
            // The text is first made into a text value and then converted in place to the field's
            // own type.
            if (rc >= 0) rc = rsconv(out, v->type);
            return rc < 0 ? rc : 1;
        }
        default: return 0;
        }
    }

    // Sends a node to its handler by kind and depth. The document element itself is passed over
    // whatever its name, and end tags need no work because names_ is indexed by depth and
    // overwritten by the next element there.
    int visit(int type, int depth, xmlNodePtr n, bool empty) {
        if (n == nullptr) return 0;
        switch (type) {
        case XML_READER_TYPE_ELEMENT:
            if (depth == 0) return 0;
            return depth == 1 ? object_element(n, empty) : field_element(n, empty, depth);
        case XML_READER_TYPE_TEXT: return text(n, depth);
        case XML_READER_TYPE_END_ELEMENT: xml_tra("Noeud de terminaison"); return 0;
        default: xml_tra("Noeud autre"); return 0;
        }
    }

    varan* destination_;
    const char* group_;
    // Filled from the group's name by run before the walk starts; create needs it.
    uint32_t instances_ = 0;
    element current_;
    // The object that deeper elements and texts apply to, until the next element at depth 1
    // replaces it. Its id is 0 before the first one, and field_of then finds nothing.
    known object_{};
    std::map<int, known> numbers_;
    std::vector<element> names_;
};

// The allocation group named by class cell abv (the default group without one).
int group_of(grctx* program, int abv, char* out) {
    if (abv == 0) {
        std::snprintf(out, ALL_NAME_MAX + 1, "%s", DEFAULT_GROUP);
        return 0;
    }
    int kind = 0;
    const char* name = nullptr;
    const int rc = cla_dec(program, abv, &kind, &name);
    if (rc < 0) return rc;
    if (kind != 0 || name == nullptr) return err_tvl(7, "%s", name != nullptr ? name : "");
    std::snprintf(out, ALL_NAME_MAX + 1, "%s", name);
    return 0;
}

}  // namespace

int stc_to_xml(varan* var, const int16_t* first, int n, int count, int filter, std::string* xml) {
    xml_tra_open(2);
    writer w(filter);
    int rc = w.run(var, first, n, count, xml);
    // A text writer failure: the library's text.
    if (rc == -26) xml_tra_erx(Errmes);
    // The finished document goes to the trace as well, and a failure there becomes the result of
    // the call.
    if (rc >= 0) rc = xml_tra_clob(xml->c_str());
    xml_tra_close();
    return rc;
}

int xml_to_stc(const std::string& xml, varan* var, const char* group) {
    xml_tra_open(1);
    // Traced before it is parsed, so a document that is refused still appears in the trace.
    xml_tra_clob(xml.c_str());
    reader r(var, group);
    const int rc = r.run(xml);
    xml_tra_close();
    return rc;
}

// An object variable as source gives a document in a clob; a clob as source is read into an object
// variable. Other pairs are error 70. Both operands, the group and the filter are evaluated before
// the direction is known, so an error in one of them stops either conversion.
int convxml_i(res_u*, grctx* program, int node) {
    const s_ins* ins = ins_at(program, node, "convxml_i");
    if (ins == nullptr) return recorded();
    target source;
    int count = 0;
    int rc = gsvini(program, ins->elt1, &source, &count, 0);
    if (rc < 0) return rc;
    target destination;
    int destination_count = 0;
    if ((rc = gsvini(program, ins->elt2, &destination, &destination_count, 0)) < 0) return rc;
    char group[ALL_NAME_MAX + 1];
    if ((rc = group_of(program, ins->elt3, group)) < 0) return rc;
    int filter = 0;
    // The field holds the cell of the filter expression; 0 means none was given and nothing is
    // filtered.
    if (ins->flag != 0) {
        owned_value f;
        if ((rc = evalue(f.get(), program, ins->flag)) < 0) return rc;
        if (f.get()->type != TYP_INTEGER) return err_tvl(10, "Filter");
        filter = static_cast<int>(f.get()->int_val);
    }
    if (is_reference(source.var)) {
        // Checked before the conversion, so no document is built for a destination that cannot
        // take it.
        if (destination.var->type != TYP_CLBFILE)
            return err_tvl(70, "%.64s", destination.var->name);
        std::string xml;
        rc = stc_to_xml(source.var, source.indexes, source.count, count, filter, &xml);
        owned_value text;
        if (rc >= 0) rc = clob_result(text.get(), xml, "convxml_i", true);
        if (rc >= 0)
            rc = assign(destination.var, destination.indexes, destination.count, text.get());
        return rc < 0 ? rc : ins->next;
    }
    if (source.var->type != TYP_CLBFILE) return err_tvl(70, "convxml_i");
    if (!is_reference(destination.var)) return err_tvl(70, "%.64s", destination.var->name);
    owned_value text;
    if ((rc = get_value(source.var, source.indexes, source.count, text.get())) < 0) return rc;
    if (text.get()->type != TYP_CLBFILE) return err_tvl(26, "conv_to_struct");
    std::string xml;
    // The reader hands the text to the parser as UTF-8, whatever encoding the value is in.
    if ((rc = resultToUtf8(text.get(), &xml)) < 0) return rc;
    // The variable alone is passed on, not the destination's indexes: the position of each root
    // comes from its "IND".
    rc = xml_to_stc(xml, destination.var, group);
    return rc < 0 ? rc : ins->next;
}
