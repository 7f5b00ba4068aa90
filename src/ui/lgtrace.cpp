/*
 * Turns the numeric codes of the input loop into readable names for the trace, and dumps a field's
 * target as byte values. The lookups by code find their entry in constant tables indexed by code,
 * directly or through logSapMessage, and pass it to kept, which formats it into one shared buffer.
 * Their result therefore holds only until the next lookup, and two of them cannot be used in the
 * same call. Unknown codes and gaps in the tables both end in the text NOT_AVAILABLE, so those
 * lookups do not return null.
 */
#include "ui/lgtrace.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/log.h"

namespace {

// The shared result buffer of the lookups.
char Text[255];

// snprintf cuts a text to 254 characters and always terminates it. The argument must not be Text
// itself, since source and target may not overlap.
const char* kept(const char* text) {
    std::snprintf(Text, sizeof Text, "%s", text);
    return Text;
}

// Joins name and description as "ACK_VALP - Validation de la Page", the form in which the other
// tables store their texts ready made.
const char* kept(const char* name, const char* description) {
    std::snprintf(Text, sizeof Text, "%s - %s", name, description);
    return Text;
}

struct named {
    const char* name;
    const char* description;
};

// Acknowledgement codes 0 to 99; a null name has no text.
constexpr named ACK_MAIN[100] = {
    {"ACK_HGUP", "Deconnexion Application"}, {"ACK_ZSV1", "next field (1)"},
    {"ACK_CHXL", "Demande de Selection"}, {"ACK_ZSV2", "next field (2)"},
    {"ACK_VALP", "Validation de la Page"}, {"ACK_ZPCD", "Zone Precedente"},
    {"ACK_FIN1", "Abandon de la Page (1)"}, {"ACK_FIN2", "Abandon de la Page (2)"},
    {"ACK_KFLG", "Touche Fleche a Gauche"}, {"ACK_KFLD", "Touche Fleche a Droite"},
    {"ACK_KDEL", "Touche Delete"}, {"ACK_PFNC", "Programmation Touches"},
    {"ACK_AIDE", "Aide de l'Application"}, {"ACK_KCAN", "Touche Cancel"},
    {"ACK_KINS", "Touche Insertion"}, {"ACK_HCPY", "Hardcopy"},
    {"ACK_DBGR", "Debugger"}, {"ACK_CALC", "Calculatrice"},
    {"ACK_KESP", "Touche Espace"}, {"ACK_KTAB", "Touche Tabulation"},
    {"ACK_CLIC", "Passage a une Zone Donnee"}, {"ACK_NAVI", "Passage en Mode Navigation"},
    {"ACK_LSUI", "Passage Ligne Suivante"}, {"ACK_VALL", "Validation de la Ligne"},
    {"ACK_LPCD", "Passage Ligne Precedente"}, {"ACK_FINL", "Abandon de la Ligne"},
    {"ACK_MODC", "Modification Cellule"}, {"ACK_CLST", "Changement de Ligne Liste"},
    {"ACK_SLST", "Selection d'un Ligne Liste"}, {"ACK_GONG", "Entree dans l'Onglet"},
    {"ACK_LDLB", "Chargement Combo Box"}, {"ACK_ZPC2", "previous field"},
    {"ACK_MLST", "Modification de Ligne Liste"}, {"ACK_FLST", "Fin de Modif Ligne Liste"},
    {"ACK_GRIS", "L'Instance est Descativee"}, {"ACK_CLIV", "Clic qui Valide"},
    {"ACK_CABR", "Chgment de Ligne d'Arbre"}, {"ACK_SABR", "Selection Ligne d'Arbre"},
    {"ACK_DABR", "Developpement Ligne d'Arbre"}, {"ACK_MABR", "Modification de Ligne Arbre"},
    {"ACK_FABR", "Fin de Modif Ligne Arbre"}, {"ACK_UABR", "Deselection Ligne d'Arbre"},
    {"ACK_PICK", "Action de Picking"}, {"ACK_ULST", "Deselection Ligne de Liste"},
    {"ACK_FPCK", "Fermeture Fenetre Picking"}, {"ACK_SLRP", "Selection Rapide de Liste"},
    {"ACK_CTRL", "Controle Formule"}, {"ACK_TELT", "Selection Rapide de Liste"},
    {"ACK_REWD", "Revenir en Arriere"}, {"ACK_FRWD", "Avancer"},
    {"ACK_LDMS", "Chargement Menu Surgissant"}, {"ACK_TERM", "Sortie de l'Application"},
    {"ACK_MENU", "Choix d'un Menu"}, {"ACK_CALL", "Execution call"},
    {"ACK_FUNC", "Execution func"}, {"ACK_LOUT", "Sortie de Liste"},
    {}, {}, {}, {}, {}, {}, {}, {}, {},  // 56 to 64
    {"ACK_SULI", "A : Cancel Line"}, {"ACK_CPBF", "B : Bufferisation Lignes"},
    {"ACK_RCBF", "C : Coller du Buffer"}, {"ACK_SUBK", "D : Cancel a Group of Line"},
    {}, {},  // 69, 70
    {"ACK_NAV2", "G : Navigation"}, {},
    {"ACK_INLI", "I : Insert Line"}, {},
    {"ACK_MOD1", "K : Modif d'une Ligne"}, {},
    {"ACK_MODI", "M : Modif des Lignes"}, {}, {}, {}, {},  // 78 to 81
    {"ACK_REPR", "R : Resume"}, {"ACK_DLBF", "S : Suppression"},
    {}, {}, {}, {},  // 84 to 87
    {"ACK_EXEC", "X : Execution Traitement"}, {}, {},  // 89, 90
    {"ACK_NOUV", "Option Nouveau"}, {"ACK_ENRG", "Option Enregistrer"},
    {"ACK_CREA", "Option Creation"}, {"ACK_EFFA", "Option Effacement"},
    {"ACK_REQU", "Option Requete"}, {"ACK_FDEB", "Option Premier"},
    {"ACK_FFIN", "Option Dernier"}, {"ACK_FSUI", "Option Suivant"},
    {"ACK_FPCD", "Option Precedent"},
};

// The range tables: names whose description repeats the name, each ended by the fallback.
constexpr const char* FUNCTION_KEYS[] = {
    "ACK_KF01", "ACK_KF02", "ACK_KF03", "ACK_KF04", "ACK_KF05", "ACK_KF06", "ACK_KF07",
    "ACK_KF08", "ACK_KF09", "ACK_KF10", "ACK_KF11", "ACK_KF12", "ACK_KF13", "ACK_KF14",
    "ACK_KF15", "ACK_KF16", "ACK_KF17", "ACK_KF18", "ACK_KF19", "ACK_KF20", NOT_AVAILABLE};
// Entry 0 is code 199 and entry 6 is code 205. The null at code 200 is a gap: it holds the place
// so that the later names keep their codes.
constexpr const char* DEBUGGER_STEPS[] = {
    "ACK_BCL2 - On Recommence", nullptr, "ACK_STIN", "ACK_STOV", "ACK_CONT", "ACK_STEPOUT",
    "ACK_STEPOVERGOSUB", NOT_AVAILABLE};
// Serves the codes above 205, of which only 255 has a name; the others take the fallback.
constexpr const char* LOOP[] = {"ACK_BCLE", NOT_AVAILABLE};

// Code 130 in the function keys gives entry 1 and the text "ACK_KF02 - ACK_KF02". Code 110 lies
// before the first key, so logSapMessage answers the fallback in entry 20.
const char* ranged(const char* const* table, int code, int first, int last) {
    const char* name = logSapMessage(table, code, first, last);
    // The fallback is recognised by its address, not by its characters, so a range table must end
    // with NOT_AVAILABLE itself. Without this test it could be joined to itself like a plain name.
    if (name == nullptr || name == NOT_AVAILABLE) return kept(NOT_AVAILABLE);
    // ACK_BCL2 carries its own description; the others repeat their name.
    if (std::strchr(name, ' ') != nullptr) return kept(name);
    return kept(name, name);
}

// Indexed by the item number without an offset, so a null must stay where a number has no text;
// removing one would shift the names after it.
constexpr const char* MASK_ITEMS[14] = {
    nullptr,
    "MSKDRG - Dernier Rang",
    "MSKPRG - Premier Rang",
    "MSKBID - Bloc ID",
    nullptr,
    "MSKLCK - Niveau de Localite",
    "MSKNBZ - Nombre de Zones",
    "MSKRCL - Num de Classe de Variables",
    "MSKNOM - Nom du Masque",
    "MSKABR - Abreviation du Masque",
    nullptr,
    "MSKGCT - Pointeur sur Grammaire",
    "MSKNUF - Numero de la Boite Mere",
    "MSKLCA - Lng chaine d'activation",
};

// Event numbers start at 1; the null in entry 0 keeps each number equal to its index.
constexpr const char* EVENTS[10] = {
    nullptr,
    "AZ_EVT - Evenement Avant Zone",
    "IZ_EVT - event init fied",
    "AI_EVT - Evenement Avant Saisie",
    "CZ_EVT - event control field",
    "PZ_EVT - Evenement Apres Zone",
    "MD_EVT - event after modification",
    "AL_EVT - Evenement Avant Ligne",
    "PL_EVT - event after line",
    "OM_EVT - Evenement Choix Menu",
};

// Object kinds 1 to 43 and 71 to 99, each table ended by the fallback.
constexpr const char* KINDS_LOW[] = {
    "OU_SER - Init du Serveur",
    "OU_FEN - Ouverture Fenetre Standard",
    "OU_HLP - Ouverture Fenetre d'Aide",
    "OU_FN2 - Ouverture Ecrans Standard",
    "OU_MSB - Ouv. Fenetre Ss Boutons",
    "OU_BDG - Ouverture Boite de Dialogue",
    "OU_FDG - Ouv. Fenetre de Dialogue",
    "OU_B00 - OU_B00",
    nullptr,
    "OU_BER - Boite d'Erreur",
    "OU_BAV - Boite d'Avertissement",
    "OU_BQU - Boite de Question",
    "OU_BSE - Boite de Selection",
    "OU_BIF - Boite d'Information",
    "OU_BEN - Boite d'Erreur Critique",
    nullptr, nullptr, nullptr, nullptr,  // 16 to 19
    "OU_BUT - Ouverture de Boutons",
    "OU_TBL - Tableaux",
    "OU_CTB - Ouv. Colonne de Tableau",
    "OU_GRD - Groupe de Boutons Radio",
    "OU_BRD - Bouton Radio",
    "OU_CMB - Combo",
    "OU_FRM - Ouverture Frame",
    "OU_BOG - Ouverture Boite a Onglets",
    "OU_ONG - Ouverture Onglets",
    "OU_CSX - Case a Cocher",
    "OU_CRX - Creusement des Zones",
    "OU_BPG - Ouverture Barre Progress.",
    "OU_IMG - Ouverture Image",
    "OU_LST - Ouverture Liste",
    "OU_CLS - Ouv. Colonne de Liste",
    "OU_LLS - Ouv. Ligne de Liste",
    "OU_JLB - Ouv. Jeu de Libelle",
    "OU_PFN - Ouverture Partie de Fenetre",
    nullptr,  // 38
    "OU_FML - Ouverture Texte d'Aide",
    "OU_FLD - Ouverture Texte d'Aide",
    "OU_ARB - Ouverture Arbre",
    "OU_CAR - Ouv. Colonne d'Arbre",
    "OU_LAR - Ouv. Ligne d'Arbre",
    NOT_AVAILABLE,
};
// Entry 0 is kind 71, so kind 94 is entry 23, OU_OMC. The runs of nulls must keep their exact
// length for the names behind them to stay on their kinds.
constexpr const char* KINDS_HIGH[] = {
    "OU_ASR - Ajout Texte de Service",  // 71
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 72-80
    "OU_FND - Fonds d'Ecran",  // 81
    nullptr, nullptr, nullptr, nullptr, nullptr,  // 82-86
    "OU_WIN - Ouverture Fenetre",  // 87
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 88-93
    "OU_OMC - Ouverture Option Context.",
    "OU_MNC - Ouverture Menu Contextuel",
    "OU_OMA - Ouverture Option Menu Appli",
    "OU_OMN - Ouverture Option de Menu",
    "OU_MNA - Ouverture Menu Applicatif",
    "OU_MEN - Ouverture de Menu",
    NOT_AVAILABLE,
};
// The sizes are the kinds plus one fallback: 43 + 1 and 29 + 1. An entry added or dropped stops
// the build here, before the fallback could be read from a wrong place or past the end.
static_assert(std::size(KINDS_LOW) == 44 && std::size(KINDS_HIGH) == 30);

// Maps the gaps of a table to the fallback text. Table texts are copied too, so these results
// follow the same rule of the shared buffer as the joined ones.
const char* listed(const char* text) { return kept(text != nullptr ? text : NOT_AVAILABLE); }

}  // namespace

// Returns the table's own pointer, not the shared buffer, and null for a gap, so the caller has to
// handle null.
const char* logSapMessage(const char* const* table, int code, int first, int last) {
    // The table must hold last - first + 2 entries, the last one being the fallback. For 199 to
    // 205 that is eight entries, and a code outside answers entry 7.
    if (code < first || code > last) return table[last - first + 1];
    return table[code - first];
}

// Codes 0 to 99 have their own descriptions; above that the code picks one of three sparse range
// tables.
const char* lgGetTxtFromAckCode(int code) {
    if (code < 0) return kept(NOT_AVAILABLE);
    if (code > 99) {
        // The tests only choose a table, and its range decides the rest: 100 to 128 go to the
        // function keys and 149 to 198 to the debugger steps, and both runs end in the fallback.
        if (code < 149) return ranged(FUNCTION_KEYS, code, 129, 148);
        if (code > 205) return ranged(LOOP, code, 255, 255);
        return ranged(DEBUGGER_STEPS, code, 199, 205);
    }
    // The index is within 0 to 99 here, as the tests above have returned for other codes. Unnamed
    // entries such as 56 have a null name.
    const named& n = ACK_MAIN[code];
    return n.name != nullptr ? kept(n.name, n.description) : kept(NOT_AVAILABLE);
}

// The bounds are tested here because this table carries no fallback entry of its own; the null
// passed instead becomes NOT_AVAILABLE in listed.
const char* lgGetTxtFromMskInf(int item) {
    return listed(item >= 0 && item < 14 ? MASK_ITEMS[item] : nullptr);
}

const char* lgGetTxtFromEvt(int event) {
    return listed(event >= 0 && event < 10 ? EVENTS[event] : nullptr);
}

const char* lgGetTxtFromOuvFlag(int kind) {
    // Kinds 44 to 70 belong to neither table; they go to the upper one, lie before its first kind
    // 71 and so take its fallback. Zero and negative kinds get the fallback of the lower one.
    if (kind > 43) return listed(logSapMessage(KINDS_HIGH, kind, 71, 99));
    return listed(logSapMessage(KINDS_LOW, kind, 1, 43));
}

// Writes the bytes in decimal up to the first zero byte: label "Cible:" with the text "AB" gives
// "Cible: 65 66". Null bytes leave the label alone, and a null label counts as empty.
void lgDumpStrToOctet(const char* label, const char* bytes) {
    std::string record = label != nullptr ? label : "";
    for (const char* p = bytes; p != nullptr && *p != 0; ++p)
        record += " " + std::to_string(static_cast<unsigned char>(*p));
    // The record goes through "%s", so a percent sign in the label is not read as a format.
    tvl::log::trace(tvl::log::UI, "%s", record.c_str());
}

// Traces a field's target as bytes, then its line and column, between an opening and a closing
// marker.
void lgDump_s_mis(const s_mis* field) {
    using namespace tvl::log;
    // Asked first, so that a disabled UI trace costs no copying and leaves no lone markers in the
    // general trace.
    if (!enabled(UI) || field == nullptr) return;
    trace(GENERAL, "<Dump_s_mis>");
    // One byte longer than the field's text and zeroed, because the text may fill its array
    // without a terminator and lgDumpStrToOctet reads up to a zero.
    char text[sizeof field->text + 1] = {};
    std::memcpy(text, field->text, sizeof field->text);
    lgDumpStrToOctet("Cible:", text);
    // A line or column of 0 is traced as "ptr nul", so the record shows which of the two was not
    // set.
    if (field->line != 0 && field->column != 0) trace(UI, "Ligne colonne %u", field->line);
    else if (field->line != 0) trace(UI, "Ligne colonne ptr nul");
    else if (field->column != 0) trace(UI, "Ligne ptr nul - colonne %u", field->column);
    else trace(UI, "Ligne ptr nul - colonne ptr nul");
    trace(GENERAL, "</Dump_s_mis>");
}
