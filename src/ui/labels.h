// Label sets: numbered lists of short texts, each with a one-character code, from which radio
// groups, combo boxes and list formats take their items. A set is loaded into one of ten slots
// (numbers -2 to 7) from a caller's record or from a chapter of messages; its selection says
// which items are offered and in which order.
#pragma once

#include <string>
#include <vector>

inline constexpr int LABEL_SET_FIRST = -2;
inline constexpr int LABEL_SET_LAST = 7;
inline constexpr int LABEL_TEXT = 256;   // units of one text, terminator included

// A label set: the item count, one code per item, and count + 1 texts: text 0 is the set's
// header, texts 1 to count the items. Missing codes and texts count as 0 and empty.
struct libel {
    int count = 0;
    std::u16string codes;
    std::vector<std::u16string> texts;
};

// Loads a set into its slot: error 26 "lib_load" for a number outside -2 to 7 or no record.
int lib_load(int number, const char* selection, const libel* record);
// The loader behind lib_load: replaces the slot's set. Texts are cut at 255 units; texts that
// together pass (count + 1) x 64 units, terminators included, are refused with 26 "lib_load".
// An empty or missing selection offers the items 1 to count in order.
int tl_ouv(int number, const char* selection, const libel* record);
// Builds a set from a chapter of messages: its message 0 is the header and its characters the
// codes; from the application messages when `application` is set, else from the catalogue.
int lib_mess(bool application, int chapter, libel* out);
// The text of an item of a set into out (LABEL_TEXT units): the item number when the item is
// offered, else 0 and an empty text. Item -1 is the header, item 0 the codes of the offered
// items in selection order (both answer 0).
int lb_fnu(int number, int item, char16_t* out);
// Opens the label set a list option names ("S" or "A" and a chapter number: a set built from
// messages into slot 0; digits: the set of that number as it is loaded); its number, or 0.
int charli(const char* option);
