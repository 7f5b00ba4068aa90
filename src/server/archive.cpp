// Archive folder list, per-row archive indexes over AVL trees, and the debugger-attach signal.
#include "server/archive.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/fileops.h"
#include "foundation/log.h"
#include "foundation/memgroup.h"
#include "foundation/strings.h"
#include "server/fsq.h"

s_archfold* pArchiveFolders = nullptr;
s_atxrow Atx[ATX_ROWS];

namespace {

using tvl::log::GENERAL;

// Every block of the index and of the folder list lives in this group.
constexpr uint32_t ATX_GROUP = 0;
// Name offset of a key element that stands for the row's search key.
constexpr int SEARCH_KEY = -1;

char_avl* element(avl* node) { return reinterpret_cast<char_avl*>(node); }

template <int Row>
int compare_key(avl* node, avl* key) {
    const s_atxrow& r = Atx[Row];
    auto text = [&r](const char_avl* e) {
        return e->name == SEARCH_KEY ? r.Subname : r.Subcurs + e->name;
    };
    return std::strcmp(text(element(node)), text(element(key)));
}

template <size_t... Row>
constexpr std::array<avl_compare, sizeof...(Row)> make_comparisons(std::index_sequence<Row...>) {
    return {&compare_key<static_cast<int>(Row)>...};
}

// The key-text comparison of each row.
constexpr auto Comparisons = make_comparisons(std::make_index_sequence<ATX_ROWS>());

// The row, with its comparison installed; null (error 26 recorded) for a row out of range.
s_atxrow* atx_row(int row) {
    if (row < 0 || row >= ATX_ROWS) {
        err_tvl(26, "Invalid archive index row %d", row);
        return nullptr;
    }
    s_atxrow& r = Atx[row];
    r.Atx_avl.compar = Comparisons[row];
    return &r;
}

// Searches the row for the key (cut to 31 characters): 1 with the element, -1 when absent.
int search(s_atxrow* r, const char* key, char_avl** found) {
    tvlcop(r->Subname, key, sizeof r->Subname);
    char_avl probe{};
    probe.name = SEARCH_KEY;
    return avl_get_elmnt2(&r->Atx_avl, &probe.node, found);
}

// Grows a group-0 block to size bytes (allocating it when null); null with the error recorded.
template <typename T>
T* grow_block(T* block, size_t size) {
    void* grown =
        block == nullptr ? tvg_malloc(ATX_GROUP, size) : tvg_realloc(ATX_GROUP, block, size);
    return static_cast<T*>(grown);
}

// Adds key (cut to 30 characters) with its value and the flag set.
int add_key(s_atxrow* r, const char* key, int32_t value) {
    const int length = static_cast<int>(std::min<size_t>(std::strlen(key), ATX_KEY_MAX));
    if (r->Subcurp + length + 1 > r->Subsize) {
        char* names = grow_block(r->Subcurs, static_cast<size_t>(r->Subsize) + ATX_NAMES_STEP);
        if (names == nullptr) return -Vstat1;
        r->Subcurs = names;
        r->Subsize += ATX_NAMES_STEP;
    }
    const int offset = r->Subcurp;
    std::memcpy(r->Subcurs + offset, key, static_cast<size_t>(length));
    r->Subcurs[offset + length] = '\0';
    r->Subcurp += length + 1;

    const bool grown = r->Subtrsz - r->Subtrnb <= 1;
    if (grown) {
        const size_t count = static_cast<size_t>(r->Subtrsz) + ATX_NODES_STEP;
        char_avl* nodes = grow_block(r->Subtree, count * sizeof(char_avl));
        if (nodes == nullptr) return -Vstat1;
        r->Subtree = nodes;
        r->Subtrsz = static_cast<int>(count);
    }
    char_avl& node = r->Subtree[r->Subtrnb++];
    node.name = offset;
    node.value = value;
    node.flag = 1;
    if (!grown) {
        avl_insert(&r->Atx_avl, &node.node);
        return 0;
    }
    // The array may have moved: the tree is built again from every node, in order.
    r->Atx_avl.root = nullptr;
    for (int i = 0; i < r->Subtrnb; ++i) avl_insert(&r->Atx_avl, &r->Subtree[i].node);
    return 0;
}

}  // namespace

s_archfold* allocArchiveFolder(int indice, const char* folderName) {
    auto* node = static_cast<s_archfold*>(tvg_malloc(ATX_GROUP, sizeof(s_archfold)));
    if (node == nullptr) return nullptr;
    node->indice = indice;
    tvlcop(node->folderName, folderName, sizeof node->folderName);
    node->next = nullptr;
    tvl::log::trace(GENERAL, "allocArchiveFolder(indice:%i,folderName:%s)", indice, folderName);
    return node;
}

int obsolete_atx_ini(int, char* text, char* folder) {
    s_archfold* last = nullptr;
    for (s_archfold* node = pArchiveFolders; node != nullptr; node = node->next) {
        if (std::strcmp(node->folderName, folder) == 0) {
            tvl::log::trace(GENERAL, "obsolete_atx_ini(%s,%s)=%i", text, folder, node->indice);
            return node->indice;
        }
        last = node;
    }
    s_archfold* node = allocArchiveFolder(last != nullptr ? last->indice + 1 : 1, folder);
    if (node == nullptr) return -26;
    if (last != nullptr)
        last->next = node;
    else
        pArchiveFolders = node;
    tvl::log::trace(GENERAL, "obsolete_atx_ini(%s,%s)=%i", text, folder, node->indice);
    return node->indice;
}

int obsolete_avl_indfind(int indice, char* fileName) {
    if (pArchiveFolders == nullptr) return -20;
    if (indice == 0) {
        for (s_archfold* node = pArchiveFolders->next; node != nullptr; node = node->next)
            node->indice = 0;
        return -20;
    }
    pArchiveFolders->indice = indice;
    tvl::log::trace(GENERAL, "obsolete_avl_indfind(indice:%i,folder:%s,fileName:%s)", indice,
                    pArchiveFolders->folderName, fileName);
    s_chf chf;
    int st = getFileCanonicalPath(&chf, "TRT", fileName, "tvl", pArchiveFolders->folderName, "",
                                  nullptr);
    if (st >= 0) {
        const int64_t size = tvf_info(&chf, INFO_SIZE, 1);
        st = size < 0 ? static_cast<int>(size) : 1;
    }
    tvl::log::trace(GENERAL, "obsolete_avl_indfind(indice:%i,fileName:%s) st:%i", indice, fileName,
                    st);
    return st;
}

int obsolete_ini_avlatx(int) { return 0; }

int avl_updtree(int row, char* key, int32_t value, int32_t kind) {
    s_atxrow* r = atx_row(row);
    if (r == nullptr) return -Vstat1;
    if (kind == 1) return add_key(r, key, value);
    if (kind != 2 && kind != 3) return err_tvl(26, "Invalid avl tree modification");
    char_avl* found = nullptr;
    const int st = search(r, key, &found);
    if (st != 1) return 0;
    found->flag = kind == 2 ? 0 : 1;
    return st;
}

int avl_indfind(int row, const char* key) {
    s_atxrow* r = atx_row(row);
    if (r == nullptr) return -Vstat1;
    char_avl* found = nullptr;
    const int st = search(r, key, &found);
    if (st != 1) return st;
    return found->flag != 0 ? 1 : 2;
}

int avl_get_stctyp(int row, char* key, int32_t* value) {
    s_atxrow* r = atx_row(row);
    if (r == nullptr) return -Vstat1;
    char searched[ATX_SEARCH_MAX + 1] = "_";
    tvlcop(searched + 1, key, sizeof searched - 1);
    char_avl* found = nullptr;
    if (search(r, searched, &found) != 1) return err_tvl(107, "%s", key);
    *value = found->flag != 0 ? found->value : 0;
    return 1;
}

int avl_grpfree(int) {
    for (s_atxrow& r : Atx) {
        if (r.Subcurs != nullptr) tvg_memfree(ATX_GROUP, r.Subcurs);
        if (r.Subtree != nullptr) tvg_memfree(ATX_GROUP, r.Subtree);
        r = s_atxrow{};
    }
    while (pArchiveFolders != nullptr) {
        s_archfold* next = pArchiveFolders->next;
        tvg_memfree(ATX_GROUP, pArchiveFolders);
        pArchiveFolders = next;
    }
    return 0;
}

int dbg_attach(int32_t pid) {
    tvl::log::trace(GENERAL, "dbg attach request on pid %d received ", pid);
    // The process is the peer's choice: it gets the signal only where a signal request may reach
    // (SIGUSR1 ends a process that does not catch it).
    const int allowed = peer_may_signal(pid);
    if (allowed < 0) return allowed;
    tvl::log::trace(GENERAL, "Send signal SIGUSR1...");
    kill(pid, SIGUSR1);
    return 0;
}
