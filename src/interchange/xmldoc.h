// XML documents open for Tovrel code: the document table (slots 1 to 254), the node-view class
// of each open document, the XML statements that open, walk and close documents, and the two
// look-ups through which variable resolution reaches a document's node-view class.
#pragma once

#include <cstdint>

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "store/grctx.h"
#include "values/result.h"

inline constexpr int XML_SLOTS = 255;  // slot 0 is never used
inline constexpr int XML_ABV_SIZE = 9;
// The definition kind of the node-view classes: [X:ABV]NAME reads a variable of the document
// open under ABV.
inline constexpr int XML_KIND = 10;

// One open document.
struct s_xdoc {
    uint32_t group = 0;  // holds the node-view class
    int cls = 0;         // the node-view class
    char abbreviation[XML_ABV_SIZE] = {};
    xmlDocPtr document = nullptr;
    xmlNodePtr current = nullptr;
    xmlNodeSetPtr selection = nullptr;     // of the last selection
    xmlXPathContextPtr context = nullptr;  // of the last selection
    xmlXPathObjectPtr result = nullptr;    // of the last selection
    int count = 0;                         // nodes of the last selection
    int index = -1;                        // position of the current node in it
};

extern char AbvXml[XML_SLOTS][XML_ABV_SIZE];  // "" for a free slot
extern int32_t FilRcl[XML_SLOTS];             // node-view class, -1 for a free slot
extern s_xdoc* FilPxml[XML_SLOTS];            // null for a free slot

// The slot whose abbreviation is the first 8 characters of the text, 0 when none.
int xml_abv(const char* abbreviation);
// The node-view class of a slot (-1 when free or out of range).
int xml_rcl(int slot);
// The slot of the document designated by class cell designation; minus error 7 (a two-name
// designation) or 118 (no open document has it).
int gt_xml_slt(grctx* program, int designation);
// Empties the node-view class cls and fills it for node; 0 or minus the first failing
// assignment's error (121 for a node with more than 30 attributes).
int set_value(int cls, xmlNodePtr node);

// The statements, at codes 216 to 228.
int Xml_i(res_u* result, grctx* program, int node);
int GetFirstChild_i(res_u* result, grctx* program, int node);
int GetNextChild_i(res_u* result, grctx* program, int node);
int GetLastChild_i(res_u* result, grctx* program, int node);
int GetFirstChildByName_i(res_u* result, grctx* program, int node);
int GetNextChildByName_i(res_u* result, grctx* program, int node);
int GetLastChildByName_i(res_u* result, grctx* program, int node);
int GetNbChild_i(res_u* result, grctx* program, int node);
int GetChildByName_i(res_u* result, grctx* program, int node);
int GetChildByType_i(res_u* result, grctx* program, int node);
int GetRootElement_i(res_u* result, grctx* program, int node);
int GetParent_i(res_u* result, grctx* program, int node);
int CloseXml_i(res_u* result, grctx* program, int node);

// Stores the statements' handlers; called at start-up by register_interchange_services.
void register_xml_documents();
// Binds the abbreviations of kind XML_KIND to the open documents, so that variable resolution
// reaches their node-view classes; an engine host calls it once its evaluator has started.
void bind_xml_definitions();

// The work of the statements without a program, as they and the fuzz harness call it.
// Opens text (UTF-8 when forced, else as its declaration says) under the abbreviation: the slot,
// or minus 119, 120, 116 or the error of making the node-view class.
int xml_open(const char* abbreviation, const char* text, int size, bool forced_utf8);
// Moves of the current node.
enum class xml_move {
    first_child,
    next_child,
    last_child,
    parent,
    root,
    first_by_name,
    next_by_name,
    last_by_name
};
// 1 when the move found a node (the class refilled), 0 when none; minus 144 for a move the
// document cannot make (see the statements for which close it), or the refill's error.
int xml_step(int slot, xml_move move);
// Selects "//" + step over the whole document: 1 with the current node the first selected, or
// minus 125 or 144; a failure closes the document.
int xml_select(int slot, const char* step);
// Frees the document and empties the slot; 0, or minus 116 when the slot has no record.
int xml_close(int slot);
