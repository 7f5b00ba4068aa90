// The SMTP dialogue and the MIME writer of the mail tool.
#include "smtp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "comm/hostslot.h"
#include "comm/socket.h"
#include "foundation/encodings.h"
#include "foundation/errors.h"
#include "foundation/strings.h"
#include "input/melin.h"
#include "store/grctx.h"

namespace tvlpost {
namespace {

bool Debug = false;
std::string Local;        // this host's name in HELO and Content-ID
std::string Bidfmt_head;  // Content-ID: head, the part counter, tail
std::string Bidfmt_tail;
int Contid = 0;
const char* const Smtpmm[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr int QP_LINE = 71;        // an encoded line is broken before it passes this
// 54 is a multiple of 3, so full lines need no padding: 18 groups of 3 bytes become 18 groups of 4
// characters, and only the last line of a file may end in "=".
constexpr size_t B64_GROUPS = 54;  // bytes per base64 line of 72 characters
constexpr size_t LINE_AREA = 1024;
constexpr size_t TYPE_LINE = 256;
constexpr int REPLY_LINES = 1000;  // continuation lines accepted in one reply
constexpr int TIMEOUT_S = 300;     // for each read and write on the connection

int system_error(int sys_errno, const std::string& text) {
    const int st = set_vstat1(sys_errno);
    return err_tvl(static_cast<int16_t>(-st), "%s", text.c_str());
}

// --- The message tree ----------------------------------------------------------------------

const s_ins* ins(int n) {
    // Cells are numbered from 1 and 0 means none, so 0, a negative number and one past the last
    // cell all give null, which callers must test.
    if (n < 1 || Melgct->gr_ins.gc_data == nullptr ||
        static_cast<uint32_t>(n) > Melgct->gr_ins.gc_cmx)
        return nullptr;
    return gt_ins(Melgct, n);
}

int code_of(int n) {
    const s_ins* cell = ins(n);
    return cell != nullptr ? cell->code : 0;
}

// Nodes of a chain, at most as many as the tree holds.
template <typename Visit>
int each_in_chain(int first, Visit visit) {
    const auto limit = static_cast<int>(Melgct->gr_ins.gc_cmx);
    int steps = 0;
    for (int n = first; n != 0; n = ins(n)->next) {
        // This test also protects the loop's step, which reads `ins(n)->next` without a check of
        // its own. A chain that loops back runs past the cell count and ends in error 26.
        if (ins(n) == nullptr || ++steps > limit) return err_tvl(26, "Entete");
        const int st = visit(n, ins(n));
        if (st < 0) return st;
    }
    return 0;
}

const char* name_text(int position) {
    // Position 0 stands for no text; like a position past the pool, it reads as an empty string,
    // so callers can print the result without a test.
    if (position < 1 || static_cast<uint32_t>(position) > Melgct->gr_ide.gc_cmx) return "";
    return gt_cide(Melgct, position);
}

const char16_t* string_units(int position) {
    if (position < 1 || static_cast<uint32_t>(position) > Melgct->gr_stu.gc_cmx) return u"";
    return reinterpret_cast<const char16_t*>(Melgct->gr_stu.gc_data) + position;
}

// The text of a known-token node or a text node.
std::string evtoken(int n) {
    const s_ins* cell = ins(n);
    if (cell == nullptr) return "";
    if (cell->code == N_KNOWN) return give_tok(K_MIME, cell->elt1);
    if (cell->code == N_TEXT) return name_text(cell->elt1);
    return "";
}

// A string-pool text as 8-bit text: the low byte of each unit.
std::string low_bytes(const char16_t* units) {
    std::string text;
    for (; *units != 0; ++units) text += static_cast<char>(*units & 0xFF);
    return text;
}

std::string hex(unsigned value) {
    // Room for "=", two digits and the final zero. The mask holds the number to two digits: 233
    // gives =E9.
    char text[4];
    std::snprintf(text, sizeof text, "=%02X", value & 0xFF);
    return text;
}

// --- Lines and replies ---------------------------------------------------------------------

// Writes one line; with `data`, a leading "." is doubled.
int lig_smtp(s_mtp* c, const std::string& line, bool data) {
    // A line holding a single "." ends the message for the server, so text starting with a dot
    // gets a second one: ".profile" goes out as "..profile". melfer sends the real end mark with
    // `data` false.
    const bool stuffed = data && !line.empty() && line[0] == '.';
    if (stuffed) std::fputc('.', c->out);
    std::fwrite(line.data(), 1, line.size(), c->out);
    std::fputs("\r\n", c->out);
    // The output is buffered and the server answers only what it has received; without the flush a
    // read of the reply would wait in vain.
    std::fflush(c->out);
    if (Debug) std::printf("%s%s\n", stuffed ? "." : "", line.c_str());
    if (std::ferror(c->out) || std::ferror(c->in)) return system_error(errno, "Reponse SMTP");
    return 0;
}

// Reads one reply line: 1, 0 at the end of the input, or the error.
int rel_smtp(s_mtp* c, s_rpy* r) {
    char line[LINE_AREA + 1];
    if (std::fgets(line, sizeof line, c->in) == nullptr) {
        if (std::ferror(c->in)) return system_error(errno, "Reponse SMTP");
        return 0;
    }
    size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') {
        line[--length] = 0;
    } else {
        // The rest of a longer line is dropped.
        for (int ch = std::fgetc(c->in); ch != EOF && ch != '\n'; ch = std::fgetc(c->in)) {
        }
    }
    if (length > 0 && line[length - 1] == '\r') line[--length] = 0;
    // For "250-mail ready" the code is 250, the hyphen sets `more` and the text is "mail ready";
    // with a space in place of the hyphen this is the last line.
    const char* p = line;
    while (*p != 0 && (*p < '0' || *p > '9')) ++p;
    r->code = 0;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p)
        if (++digits <= 6) r->code = r->code * 10 + (*p - '0');
    r->more = *p == '-';
    if (r->more) ++p;
    while (*p == ' ' || *p == '\t') ++p;
    std::snprintf(r->text, sizeof r->text, "%s", p);
    r->length = static_cast<int>(std::strlen(r->text));
    return 1;
}

// Reads a reply to its last line; its code, or the error (a code other than `expected`, when
// that is not 0, with the reply's text).
int reply(s_mtp* c, int expected, int* code = nullptr) {
    s_rpy r;
    int lines = 0;
    do {
        const int st = rel_smtp(c, &r);
        if (st < 0) return st;
        if (st == 0 || ++lines > REPLY_LINES) return err_tvl(25, "smtp");
    } while (r.more);
    if (Debug) std::printf("%d : %s\n", r.code, r.text);
    // Stored before the comparison, so that melfer can print the server's code even when the reply
    // is not the expected one.
    if (code != nullptr) *code = r.code;
    // Only the last line's code is compared. 0 accepts any code, as for QUIT.
    if (expected != 0 && r.code != expected) {
        const int st = set_vstat1(r.code);
        return err_tvl(static_cast<int16_t>(-st), "%s", r.text);
    }
    return r.code;
}

int command(s_mtp* c, const std::string& line, int expected) {
    const int st = lig_smtp(c, line, false);
    return st < 0 ? st : reply(c, expected);
}

// --- Dialogue ------------------------------------------------------------------------------

int ini_smtp(const char* server, const std::string& local, s_mtp* c) {
    const servent* service = getservbyname("smtp", "tcp");
    if (service == nullptr) return err_tvl(25, "getservbyname");
    int sock = -1;
    int st = openSocket(server, ntohs(static_cast<uint16_t>(service->s_port)), &sock);
    if (st < 0) return st;
    const timeval limit{TIMEOUT_S, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Reading and writing use separate streams, and fclose closes the descriptor beneath; a second
    // descriptor lets each stream be closed on its own.
    const int second = fcntl(sock, F_DUPFD_CLOEXEC, 0);
    c->in = second < 0 ? nullptr : fdopen(sock, "r");
    c->out = c->in == nullptr ? nullptr : fdopen(second, "w");
    if (c->out == nullptr) {
        // Saved first, because the closing calls below may change errno. Once the first fdopen has
        // succeeded its stream owns `sock`, which is then released through fclose, otherwise
        // through close.
        const int e = errno;
        if (c->in != nullptr) {
            std::fclose(c->in);
            c->in = nullptr;
        } else {
            close(sock);
        }
        if (second >= 0) close(second);
        return system_error(e, "fdopen");
    }
    // The server speaks first: its 220 greeting must be read before HELO. From here on a failure
    // leaves both streams open in `c` for meline to close.
    st = reply(c, 220);
    return st < 0 ? st : command(c, "HELO " + local, 250);
}

int melouv(s_mtp* c, const char* sender, const std::string& local, const char* server) {
    const int st = ini_smtp(server, local, c);
    return st < 0 ? st : command(c, std::string("MAIL FROM:<") + sender + ">", 250);
}

// Any code but 250 is an error that passes up through des_mctn to meline, so one refused recipient
// ends the run before DATA.
int meldes(s_mtp* c, const char* address) {
    return command(c, std::string("RCPT TO:<") + address + ">", 250);
}

// The addresses of a To, Cc or Bcc list.
template <typename Visit>
int each_address(int first, Visit visit) {
    const auto limit = static_cast<int>(Melgct->gr_exp.gc_cmx);
    int steps = 0;
    for (int n = first; n != 0; n = gt_exp(Melgct, n)->next) {
        if (n < 0 || n > limit || ++steps > limit) return err_tvl(26, "Entete");
        const int st = visit(name_text(gt_exp(Melgct, n)->objectId));
        if (st < 0) return st;
    }
    return 0;
}

int header_code(const s_ins* field) {
    const s_ins* name = ins(field->elt1);
    return name != nullptr && name->code == N_FIELD_NAME ? name->elt1 : 0;
}

bool has_addresses(int header) { return header == H_TO || header == H_CC || header == H_BCC; }

// The envelope takes its recipients from To, Cc and Bcc alike; ent_mctn later leaves Bcc out of
// the headers, so this is the only place where those addresses reach the server.
int des_mctn(s_mtp* c, int first_field) {
    return each_in_chain(first_field, [c](int, const s_ins* field) {
        if (field->code != N_FIELD) return err_tvl(26, "Entete");
        if (!has_addresses(header_code(field))) return 0;
        return each_address(field->elt2, [c](const char* address) { return meldes(c, address); });
    });
}

int meldat(s_mtp* c) { return command(c, "DATA", 354); }

// "Subject:" and the value as one UTF-8 encoded word, a blank written "_".
int subject_line(const char* value, std::string* line) {
    *line = "Subject:=?utf-8?Q?";
    for (const char* p = value; *p != 0;) {
        const auto lead = static_cast<unsigned char>(*p);
        if (lead == ' ') {
            *line += '_';
            ++p;
            continue;
        }
        char piece[16];
        // Two characters are held back for the closing "?=". With only the 18-character opening in
        // `line`, room is 1024 - 18 - 2 = 1004 and the 16 bytes of `piece` are the limit.
        const int room = static_cast<int>(LINE_AREA - line->size()) - 2;
        const int n = utf2qp(piece, p, std::min(room, static_cast<int>(sizeof piece)));
        if (n < 0) return n;
        if (n == 0) return err_tvl(50, "%s", p);
        if (room < n) return err_tvl(26, "UTF8 to Quoted printable overflow");
        line->append(piece, static_cast<size_t>(n));
        // Moves past the character just encoded, going by its first byte: 1 below 80 hex, 2 for C0
        // to DF, else 3.
        p += lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : 3;
    }
    *line += "?=";
    return 0;
}

int ent_mctn(s_mtp* c, int first_field) {
    return each_in_chain(first_field, [c](int, const s_ins* field) {
        if (field->code != N_FIELD) return err_tvl(26, "Entete");
        const int header = header_code(field);
        std::string line;
        // Writing this field would show the hidden recipients to all the others.
        if (header == H_BCC) return 0;
        if (header == H_SUBJECT) {
            const int st = subject_line(name_text(field->elt2), &line);
            if (st < 0) return st;
        } else if (header == H_FROM) {
            line = std::string(give_tok(K_HEADER, header)) + ": " + name_text(field->elt2);
        } else {
            // Addresses joined by ", ": in a header ";" would end an address group.
            line = std::string(give_tok(K_HEADER, header)) + ": ";
            bool first = true;
            const int st = each_address(field->elt2, [&line, &first](const char* address) {
                line += (first ? "" : ", ") + std::string(address);
                first = false;
                return 0;
            });
            if (st < 0) return st;
        }
        return lig_smtp(c, line, true);
    });
}

// A parameter value of kind 2 as an ISO 8859-1 encoded word.
std::string latin1_word(const char16_t* units) {
    std::string text = "=?iso-8859-1?Q?";
    for (; *units != 0; ++units) {
        const char16_t u = *units;
        if ((u >= 32 && u <= 60) || (u >= 62 && u <= 126))
            text += static_cast<char>(u);
        else
            text += hex(u == 0x20AC ? 128 : u);
    }
    return text + "?=";
}

int typ_mctn(s_mtp* c, const s_ins* type) {
    // For a whole message this builds `Content-Type: multipart/mixed; boundary="-----
    // =_aaaaaaaaaa0"`; the quotes are needed there because the value holds a space.
    std::string line = "Content-Type: " + evtoken(type->elt1) + "/" + evtoken(type->elt2);
    const int st = each_in_chain(type->elt3, [&line](int, const s_ins* parameter) {
        if (parameter->code != N_PARAMETER) return err_tvl(26, "Type de Contenu");
        std::string value;
        if (parameter->flag == V_WORD)
            value = name_text(parameter->elt2);
        else if (parameter->flag == V_STRING8)
            value = latin1_word(string_units(parameter->elt2));
        else
            value = low_bytes(string_units(parameter->elt2));
        line += "; " + evtoken(parameter->elt1) + "=\"" + value + "\"";
        return 0;
    });
    if (st < 0) return st;
    // A cut line would leave a parameter unquoted.
    if (line.size() > TYPE_LINE) return err_tvl(26, "Type de Contenu");
    return lig_smtp(c, line, true);
}

std::string boundary_of(const s_ins* type) {
    std::string boundary;
    // Reads the same parameter that typ_mctn writes, so the separator lines match the header. If
    // there are several the last one wins; none gives an empty string, which out_mctn refuses.
    each_in_chain(type->elt3, [&boundary](int, const s_ins* parameter) {
        const s_ins* attribute = ins(parameter->elt1);
        if (attribute != nullptr && attribute->code == N_KNOWN && attribute->elt1 == M_BOUNDARY)
            boundary = low_bytes(string_units(parameter->elt2));
        return 0;
    });
    return boundary;
}

// Soft line breaks: `piece` goes on the current line unless that would pass 71 characters.
int qp_append(s_mtp* c, std::string* line, const std::string& piece) {
    // A piece is never split, so an escape stays whole: with 70 characters on the line, "=E9"
    // would make 73, so the line goes out with a final "=" and the piece starts the next one.
    if (line->size() + piece.size() > QP_LINE) {
        const int st = lig_smtp(c, *line + "=", true);
        if (st < 0) return st;
        line->clear();
    }
    *line += piece;
    return 0;
}

int text_lines(s_mtp* c, int first_line, bool quoted_printable) {
    return each_in_chain(first_line, [c, quoted_printable](int, const s_ins* node) {
        const char16_t* units = node->elt1 != 0 ? string_units(node->elt1) : u"";
        if (!quoted_printable) return lig_smtp(c, low_bytes(units), true);
        std::string line;
        for (; *units != 0; ++units) {
            const char16_t u = *units;
            std::string piece;
            if (u == '=' || u < 32) {
                piece = hex(u);
            } else if (u > 126) {
                // Three bytes are enough for the UTF-8 form of one 16-bit unit. U+00E9 gives C3
                // A9, hence the piece =C3=A9, which qp_append keeps on one line.
                char bytes[3];
                const int n = ucs2utf(bytes, sizeof bytes, u);
                for (int k = 0; k < n; ++k) piece += hex(static_cast<unsigned char>(bytes[k]));
            } else {
                piece = std::string(1, static_cast<char>(u));
            }
            const int st = qp_append(c, &line, piece);
            if (st < 0) return st;
        }
        return lig_smtp(c, line, true);
    });
}

struct file_closer {
    void operator()(FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Opens a regular file for reading (a FIFO or device must not hold the dialogue).
int open_file(const std::string& path, file_ptr* file) {
    // O_NONBLOCK matters before the type is known: opening a FIFO that nobody writes to would
    // otherwise wait. The check is made with fstat on the open descriptor, so it concerns the very
    // file that is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return system_error(errno, path);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // `st` starts zeroed, so a failed fstat takes the EINVAL branch like a device; only a
        // directory gets EISDIR.
        const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return system_error(e, path);
    }
    file->reset(fdopen(fd, "rb"));
    if (*file == nullptr) {
        const int e = errno;
        close(fd);
        return system_error(e, path);
    }
    return 0;
}

int file_base64(s_mtp* c, FILE* f, const std::string& path) {
    unsigned char bytes[B64_GROUPS];
    size_t n;
    while ((n = std::fread(bytes, 1, sizeof bytes, f)) > 0) {
        char text[2 * B64_GROUPS];
        const int st = encode64(text, sizeof text, bytes, static_cast<int>(n));
        if (st < 0) return st;
        const int written = lig_smtp(c, text, true);
        if (written < 0) return written;
    }
    return std::ferror(f) ? system_error(errno, path) : 0;
}

int file_quoted_printable(s_mtp* c, FILE* f, const std::string& path) {
    std::string line;
    for (int ch; (ch = std::fgetc(f)) != EOF;) {
        if (ch == '\n') {
            const int st = lig_smtp(c, line, true);
            if (st < 0) return st;
            line.clear();
            continue;
        }
        char sequence[4] = {static_cast<char>(ch), 0, 0, 0};
        // Length of the character as its first byte announces it: C3 gives 2, E2 gives 3. Any
        // other byte of 80 hex or more is passed alone for utf2qp to judge.
        const int length = ch < 0x80 ? 1 : (ch & 0xE0) == 0xC0 ? 2 : (ch & 0xF0) == 0xE0 ? 3 : 1;
        for (int k = 1; k < length; ++k) {
            const int next = std::fgetc(f);
            // The file ends, or a zero byte would cut `sequence` short, in the middle of a
            // character: the content is not valid text, so the sending stops.
            if (next == EOF || next == 0) return err_tvl(50, "%s", path.c_str());
            sequence[k] = static_cast<char>(next);
        }
        char piece[16];
        const int n = utf2qp(piece, sequence, sizeof piece);
        if (n < 0) return n;
        if (n == 0) return err_tvl(50, "%s", path.c_str());
        const int st = qp_append(c, &line, std::string(piece, static_cast<size_t>(n)));
        if (st < 0) return st;
    }
    if (std::ferror(f)) return system_error(errno, path);
    // A last line without a line end is still sent; after a final line end nothing is left, and no
    // extra empty line appears.
    return line.empty() ? 0 : lig_smtp(c, line, true);
}

std::string date_line() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    // UTC, to agree with the "UT" written below. tm_mon runs from 0, as Smtpmm does, and tm_year
    // counts from 1900, so 100 becomes 2000.
    gmtime_r(&now, &t);
    char text[64];
    std::snprintf(text, sizeof text, "Date: %02d %s %04d %02d:%02d:%02d UT", t.tm_mday,
                  Smtpmm[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// Writes one entity, headers then body, and calls itself for the parts of a multipart one. `level`
// is 0 for the whole message, which alone carries MIME-Version.
int out_mctn(s_mtp* c, int n, int level) {
    const s_ins* node = ins(n);
    if (node == nullptr ||
        (node->code != N_MESSAGE && node->code != N_ATTACHED && node->code != N_INLINE))
        return err_tvl(26, "Type de Contenu");
    // Built on the first call and then kept; Local must be set by then, which meline does before
    // it connects.
    if (Bidfmt_head.empty()) {
        Bidfmt_head = "<" + std::to_string(getpid()) + "." + std::to_string(std::time(nullptr)) + ".";
        Bidfmt_tail = "@" + Local + ">";
    }
    const std::string content_id = Bidfmt_head + std::to_string(Contid++) + Bidfmt_tail;
    int st = 0;
    // Only the top message has header fields; a text part is also a message node, but text_part
    // gives it 0 as first field.
    if (node->code == N_MESSAGE && node->elt1 != 0 && (st = ent_mctn(c, node->elt1)) < 0)
        return st;
    if ((st = lig_smtp(c, date_line(), true)) < 0) return st;
    if (level == 0 && (st = lig_smtp(c, "MIME-Version: 1.0", true)) < 0) return st;
    const s_ins* type = ins(node->elt3);
    if (type == nullptr || type->code != N_CONTENT_TYPE) return err_tvl(26, "Type de Contenu");
    if ((st = typ_mctn(c, type)) < 0) return st;
    const s_ins* major = ins(type->elt1);
    if (major == nullptr || major->code != N_KNOWN) return err_tvl(26, "Type de Contenu");

    if ((st = lig_smtp(c, "Content-ID: " + content_id, true)) < 0) return st;
    // `flag` is the name-pool position of the description, which serves here as the file name, for
    // inline parts as well.
    if (node->flag != 0) {
        st = lig_smtp(c, std::string("Content-Disposition: attachment; filename=\"") +
                             name_text(node->flag) + "\"",
                      true);
    } else if (node->code == N_INLINE) {
        st = lig_smtp(c, "Content-Disposition: inline", true);
    }
    if (st < 0) return st;

    if (major->elt1 == M_MULTIPART) {
        // Only a message holds parts: a part's second field names its file.
        const std::string boundary = boundary_of(type);
        if (node->code != N_MESSAGE || boundary.empty()) return err_tvl(26, "Type de Contenu");
        // The empty line before the first separator also ends the headers just written; each part
        // then goes through out_mctn one level down.
        st = each_in_chain(node->elt2, [c, &boundary, level](int part, const s_ins*) {
            int written = lig_smtp(c, "", true);
            if (written >= 0) written = lig_smtp(c, "--" + boundary, true);
            return written < 0 ? written : out_mctn(c, part, level + 1);
        });
        if (st >= 0) st = lig_smtp(c, "", true);
        return st < 0 ? st : lig_smtp(c, "--" + boundary + "--", true);
    }
    if (major->elt1 < M_APPLICATION || major->elt1 > M_VIDEO) return 0;

    // Base64 for attached files and described parts; quoted-printable for 8-bit text and for
    // inline files without a description (a binary one is refused rather than sent garbled).
    const bool base64 = node->code == N_ATTACHED || node->flag != 0;
    // The order of the tests matters: elt2 is a line node only in a message node; for a file part
    // it is a string-pool position, so code_of must not be reached.
    const bool quoted_printable =
        !base64 && (node->code == N_INLINE || code_of(node->elt2) == N_TEXT8);
    if (base64) st = lig_smtp(c, "Content-Transfer-Encoding: base64", true);
    if (quoted_printable) st = lig_smtp(c, "Content-Transfer-Encoding: quoted-printable", true);
    // Without this empty line the body would be read as more headers.
    if (st < 0 || (st = lig_smtp(c, "", true)) < 0) return st;
    if (node->code == N_MESSAGE) return text_lines(c, node->elt2, quoted_printable);

    const std::string path = char16tostring(string_units(node->elt2));
    file_ptr file;
    if ((st = open_file(path, &file)) < 0) return st;
    return base64 ? file_base64(c, file.get(), path)
                  : file_quoted_printable(c, file.get(), path);
}

// Ends the data and quits; a failure here ends the process with status 1.
int melfer(s_mtp* c) {
    int code = 0;
    int st = lig_smtp(c, ".", false);
    if (st >= 0) st = reply(c, 250, &code);
    if (st < 0) {
        // The server's code is printed when it answered the end mark with something other than
        // 250; if no reply was read, `code` is still 0 and the error number is printed.
        std::printf("Message : Erreur %d\n", code != 0 && code != 250 ? code : -st);
        std::exit(1);
    }
    // The message is accepted by now, so any reply code to QUIT will do.
    st = command(c, "QUIT", 0);
    if (st < 0) {
        std::printf("Quit : Erreur %d\n", -st);
        std::exit(1);
    }
    std::fclose(c->in);
    std::fclose(c->out);
    // meline's closer runs after this and closes what is not null, so clearing both prevents a
    // second fclose.
    c->in = c->out = nullptr;
    return 0;
}

// The name of a host: its official name, or `fallback` when it cannot be resolved.
std::string official_name(const char* host, const std::string& fallback) {
    char name[255] = "";
    if (gethent(host, name, sizeof name, nullptr, 0) < 0) {
        raz_err();
        return fallback;
    }
    return name;
}

}  // namespace

void dbgmtp(bool on) { Debug = on; }

int meline(const char* server, const char* sender, int root) {
    char host[255] = "";
    // The last byte stays zero even if the name is cut to fit, so `host` is still a terminated
    // string.
    gethostname(host, sizeof host - 1);
    Local = official_name(host, host);
    // The default server is this host through its loopback name. A server given by name that
    // cannot be resolved is an error: the mail must not go to another server.
    std::string target;
    if (server[0] == '\0') {
        target = official_name("localhost", Local);
    } else {
        char name[255] = "";
        const int st = gethent(server, name, sizeof name, nullptr, 0);
        if (st < 0) return st;
        target = name;
    }
    const std::string from =
        sender[0] != '\0' ? std::string(sender) : std::string(getUserName()) + "@" + Local;

    s_mtp c;
    // Closes the streams left open when a step fails. It tests both pointers, so they must be null
    // until ini_smtp sets them.
    struct closer {
        s_mtp* c;
        ~closer() {
            if (c->in != nullptr) std::fclose(c->in);
            if (c->out != nullptr) std::fclose(c->out);
        }
    } streams{&c};
    // Each step runs only if the ones before it succeeded, in the order SMTP requires: sender,
    // recipients, DATA, message, end. A root that is no cell gives field 0, thus no recipients.
    int st = melouv(&c, from.c_str(), Local, target.c_str());
    if (st >= 0) st = des_mctn(&c, ins(root) != nullptr ? ins(root)->elt1 : 0);
    if (st >= 0) st = meldat(&c);
    if (st >= 0) st = out_mctn(&c, root, 0);
    if (st >= 0) st = melfer(&c);
    return st < 0 ? st : 0;
}

}  // namespace tvlpost
