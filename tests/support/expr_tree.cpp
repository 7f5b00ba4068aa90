/*
 * Walks the expression cells of a compiled program and writes them as nested text. The kind
 * character decides how the outermost chain is read; below it, link, chain and cell call each
 * other along the index fields of the cells. Small helpers turn indexes into the program's other
 * pools into names, numbers and texts, so that the output does not depend on where a constant
 * happens to be stored. Index 0 stands for an absent part, and bounds taken from the cell pool
 * stop a walk that runs in a loop.
 */
#include "support/expr_tree.h"

#include <cstdint>

#include "foundation/encodings.h"
#include "store/build.h"
#include "store/grctx.h"
#include "values/dcb.h"

namespace tvltest {

namespace {

// Keeps a pointer to the program, not a copy, so the program must outlive the renderer.
class tree_renderer {
public:
    tree_renderer(const grctx* p, char kind) : p_(p), kind_(kind) {}

    // The kind affects the outermost chain only: the parts of an assignment are rendered through
    // link as ordinary cells, whatever the kind.
    std::string entry(int index) {
        if (kind_ == '<') return chain(index, &tree_renderer::key_part);
        if (kind_ == '%') return chain(index, &tree_renderer::class_element);
        if (kind_ == '@' || kind_ == '*' || kind_ == '#' || kind_ == '>' || kind_ == '!')
            return link(index);
        return chain(index, &tree_renderer::assignment);
    }

private:
    using item = std::string (tree_renderer::*)(int);
    // Neither code has a case of its own in cell. Both reach the default branch, where they decide
    // whether header or tail holds a class.
    static constexpr int NEW_INSTANCE = 113;
    static constexpr int CLASS_COMPARISON = 203;

    // Cells count from 1 and gc_cmx is itself a valid index, as in the integer pools. For names
    // and texts the last valid position lies below gc_cmx.
    bool valid(int i) const { return i > 0 && i <= static_cast<int>(p_->gr_exp.gc_cmx); }
    const s_exp& at(int i) const { return *gt_exp(p_, i); }

    std::string name(int position) const {
        if (position <= 0 || position >= static_cast<int>(p_->gr_ide.gc_cmx)) return "?";
        return gt_cide(p_, position);
    }
    std::string class_text(int cls) const {
        // Starts empty, so a class for which clanom writes nothing comes out as "0".
        char text[600] = "";
        clanom(p_, text, cls);
        return text[0] != 0 ? text : "0";
    }
    std::string text_at(int position) const {
        if (position <= 0 || position >= static_cast<int>(p_->gr_stu.gc_cmx)) return "\"\"";
        // The position counts char16_t units, not bytes, hence the cast before the addition.
        return "\"" + char16tostring(reinterpret_cast<const char16_t*>(p_->gr_stu.gc_data) + position) + "\"";
    }
    std::string integer(int index) const {
        if (index <= 0 || index > static_cast<int>(p_->gr_int.gc_cmx)) return "?";
        return std::to_string(gt_int(p_, index));
    }

    std::string large(int index) const {
        if (index <= 0 || index > static_cast<int>(p_->gr_i64.gc_cmx)) return "?";
        return std::to_string(reinterpret_cast<const int64_t*>(p_->gr_i64.gc_data)[index]);
    }

    // A single cell, or its chain as a list; 0 for none.
    std::string link(int i) { return chain(i, &tree_renderer::cell); }
    // The one walk behind all renderings; render says how each cell is written. A cell without a
    // successor has no brackets, two linked cells give "[a b]". The step count ends the loop when
    // next leads back into the chain: with gc_cmx 3, at most four cells are written.
    std::string chain(int i, item render) {
        if (!valid(i)) return "0";
        if (at(i).next == 0) return (this->*render)(i);
        std::string out = "[";
        for (int steps = 0; valid(i) && steps <= static_cast<int>(p_->gr_exp.gc_cmx); ++steps) {
            out += (out.size() > 1 ? " " : "") + (this->*render)(i);
            i = at(i).next;
        }
        return out + "]";
    }
    std::string key_part(int i) {
        const s_exp& e = at(i);
        return "(key " + name(e.code) + " " + static_cast<char>(e.type) + " " +
               (e.objectId != 0 ? integer(e.objectId) : "0") + " " + integer_or_0(e.header) + " " +
               integer_or_0(e.tail) + ")";
    }
    // Here 0 means that the part is absent and gives "0"; integer alone would show it as "?", its
    // mark for an index out of range.
    std::string integer_or_0(int index) const { return index != 0 ? integer(index) : "0"; }
    std::string class_element(int i) { return "(class " + class_text(at(i).code) + ")"; }
    // Code and header are printed as the plain numbers they hold, while objectId and tail are
    // followed as links.
    std::string assignment(int i) {
        const s_exp& e = at(i);
        return "(" + std::to_string(e.code) + " " + std::to_string(e.header) + " " + link(e.objectId) +
               " " + link(e.tail) + ")";
    }
    std::string cell(int i) {
        // Nesting deeper than the number of cells means that some cell contains itself, so the
        // text is cut off there.
        if (++depth_ > static_cast<int>(p_->gr_exp.gc_cmx)) return "...";
        const s_exp& e = at(i);
        const std::string code = "(" + std::to_string(e.code);
        std::string out;
        // The code decides what each field means: a link to a cell, an index into another pool, a
        // class or a plain number. A new code needs a case unless its fields fit the default
        // branch.
        switch (e.code) {
            case 0:
                // A placeholder, or a carrier of up to three parts.
                out = e.objectId == 0 && e.header == 0 && e.tail == 0
                          ? code + ")"
                          : code + " " + link(e.objectId) + " " + link(e.header) + " " + link(e.tail) + ")";
                break;
            case 385: out = code + ")"; break;
            case 256: case 257: case 332: out = code + " " + link(e.header) + ")"; break;
            case 258: case 259: case 260: case 261: case 262: case 264: case 265: case 266:
            case 267: case 268: case 269: case 270: case 271: case 272:
                out = code + " " + link(e.header) + " " + link(e.tail) + ")";
                break;
            // The number is in the cell itself here, whereas the next case uses objectId as an
            // index into the integer pool.
            case 299: case 355: out = code + " " + std::to_string(e.objectId) + ")"; break;
            case 302: case 307: out = code + " " + integer(e.objectId) + ")"; break;
            case 384: out = code + " " + large(e.objectId) + ")"; break;
            case 303: {
                char text[48];
                // The cast comes before the addition, so objectId counts s_dcb records.
                dcbstr(reinterpret_cast<const s_dcb*>(p_->gr_dcb.gc_data) + e.objectId, text, 40);
                out = code + " " + text + ")";
                break;
            }
            case 306: case 353: out = code + " " + text_at(e.objectId) + ")"; break;
            case 309: {
                const s_cid* id = gt_cid(p_, e.objectId);
                out = code + " " + (id->ci_class != 0 ? class_text(id->ci_class) : "") + name(id->ci_iden);
                // Both lists are written as soon as one is present, so their places stay distinct:
                // a header alone gives "[...] 0".
                if (e.header != 0 || e.tail != 0) out += " " + list(e.header) + " " + list(e.tail);
                out += ")";
                break;
            }
            case 310: out = code + " " + std::to_string(e.objectId) + " " + std::to_string(e.type) + ")"; break;
            case 311: {
                const s_cid* id = gt_cid(p_, e.objectId);
                // Either half may be absent. A zero ci_iden is left out here because name would
                // turn it into "?".
                out = code + " " + (id->ci_class != 0 ? class_text(id->ci_class) : "") +
                      (id->ci_iden != 0 ? name(id->ci_iden) : "") + ")";
                break;
            }
            case 312: case 330: out = code + " " + link(e.objectId) + ")"; break;
            case 315: out = code + " " + link(e.objectId) + " " + class_text(e.header) + ")"; break;
            case 313: case 354: out = code + " " + name(e.objectId) + ")"; break;
            case 322: out = code + " " + class_text(e.objectId) + ")"; break;
            case 329: out = code + " " + list(e.objectId) + ")"; break;
            // The second name is optional; a tail of 0 adds nothing rather than a "?".
            case 352: out = code + " " + name(e.header) + (e.tail != 0 ? " " + name(e.tail) : "") + ")"; break;
            case 358: out = code + " " + class_text(e.objectId) + " " + link(e.header) + " " + link(e.tail) + ")"; break;
            default: {
                // A built-in function or object creation: argument count, parts, type. A class
                // stands in the header of a type-314 call and of a class comparison, in the tail
                // of a class comparison and of an object creation of type 0.
                const bool class_header = e.type == 314 || e.code == CLASS_COMPARISON;
                const bool class_tail = e.code == CLASS_COMPARISON || (e.code == NEW_INSTANCE && e.type == 0);
                out = code + " " + std::to_string(e.objectId) + " " +
                      (class_header ? class_text(e.header) : link(e.header)) + " " +
                      (class_tail && e.tail != 0 ? class_text(e.tail) : link(e.tail)) + " " +
                      std::to_string(e.type) + ")";
            }
        }
        --depth_;
        return out;
    }
    // A chain always shown as a list, even of one cell.
    std::string list(int i) {
        // link already puts brackets round a chain of two or more, so only a single cell gets them
        // here. An absent list stays "0".
        const std::string l = link(i);
        return valid(i) && at(i).next == 0 ? "[" + l + "]" : l;
    }

    const grctx* p_;
    char kind_;
    int depth_ = 0;
};

}  // namespace

std::string render_tree(const grctx* program, char kind, int entry) {
    return tree_renderer(program, kind).entry(entry);
}

}  // namespace tvltest
