/*
 * Reads configuration packages made of config, option and list statements into linked lists of
 * sections and options, lets a context change them in memory, and writes them back on commit.
 * Loading passes a file's text to a tokenizer that yields one statement's words at a time, and
 * exporting walks the same lists back into quoted text. A change is applied to the in-memory
 * package at once and also logged as a delta under the package's name. Commit locks the file and
 * compares it with the text last read: if they match, the in-memory view is written, otherwise the
 * file is parsed anew and the deltas are replayed on it. A package must be loaded before it can be
 * changed, and a load, an unload or a successful commit clears its log.
 */
#include "device/platform/uci.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "device/platform/devroot.h"

// A package's sections by name, so finding one, and naming an unnamed one,
// costs the same in a package of ten sections or of thirty thousand.
struct uci_package_index {
    // The pointers are not owned. Adding, renaming and freeing a section must keep this map in
    // step with the package's section list, because lookups by name read the map alone.
    std::unordered_map<std::string, uci_section*> byName;
    // Grows with each name tried and is not turned back when a section is freed, so a freed handle
    // does not come back from this counter.
    uint64_t nextUnnamed = 0;
};

namespace {

// A package file larger than this is refused: the store holds small text.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;

// One change made through a context, replayed on the file at commit.
struct Delta {
    // An empty option makes the change one of the whole section: Set then gives the section its
    // type, creating it if needed, and Delete removes it with its options.
    enum Kind { Set, Delete, AddSection } kind;
    // The section's name in this context's view when the change was made. For an unnamed section
    // that is a generated handle, which may belong to a different section once the file is parsed
    // again.
    std::string section;
    std::string option;
    std::string value;  // Set: the value; AddSection: the type
};

// The context's private state, created with the context and deleted with it. The maps are keyed by
// package name, so two loaded packages must not share one.
struct Internal {
    // A deque, because adding at the back and dropping from the front leaves the other strings
    // where they are, and callers hold pointers into them.
    std::deque<std::string> strings;  // the names a lookup points ptr at
    std::map<std::string, std::vector<Delta>> deltas;  // per package name
    // Commit compares this with the file to learn whether another writer has been there, so it
    // must be the exact text and not a new export of it.
    std::map<std::string, std::string> loadedText;  // per package: the file as last read
    // Per package: the unnamed sections this context changed, by handle,
    // with their type and contents as read (what survives a re-read), and
    // the handles of the sections it added itself.
    std::map<std::string, std::map<std::string, std::string>> unnamedSeen;
    // These sections are not in the file yet, so there is no earlier text to find them by;
    // replaying their AddSection delta makes them again.
    std::map<std::string, std::set<std::string>> added;

    // Drops what was logged for the package once it is committed, unloaded or freshly loaded. The
    // loaded text is left alone: load and commit overwrite it and unload erases it.
    void forget(const std::string& package)
    {
        deltas.erase(package);
        unnamedSeen.erase(package);
        added.erase(package);
    }
};

Internal& internal(uci_context* ctx)
{
    return *static_cast<Internal*>(ctx->internal);
}

// Strings held by elements come from malloc and go back through std::free, while the structs
// around them use new and delete. The two must not be mixed.
char* dupString(const std::string& s)
{
    char* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out)
        std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// Lists are circular: an empty head, or an element outside a list, points at itself in both
// directions.
void listInit(uci_list* l)
{
    l->next = l->prev = l;
}

void listAppend(uci_list* head, uci_list* item)
{
    // The old tail is reached through head->prev, so that link has to be overwritten last.
    item->prev = head->prev;
    item->next = head;
    head->prev->next = item;
    head->prev = item;
}

void listRemove(uci_list* item)
{
    item->prev->next = item->next;
    item->next->prev = item->prev;
    // Pointing the element at itself makes a second removal do nothing instead of writing through
    // stale neighbours.
    listInit(item);
}

bool listEmpty(const uci_list* l)
{
    return l->next == l;
}

// The hyphen is for package names alone: "my-app" passes as a package and fails as a section or
// option. Dots, slashes, "=" and "@" are refused in both cases, which keeps names apart from the
// lookup syntax and from paths. The unsigned char keeps isalnum defined for bytes above 127.
bool validName(const std::string& s, bool package)
{
    if (s.empty())
        return false;
    for (unsigned char c : s) {
        if (!(std::isalnum(c) || c == '_' || (package && c == '-')))
            return false;
    }
    return true;
}

// Records the error for uci_perror and hands it back, so callers can return it in one step. A null
// context is accepted because the entry points report their own null arguments through here.
int fail(uci_context* ctx, int err)
{
    if (ctx)
        ctx->err = err;
    return err;
}

// ---- elements ----

void freeOptionValue(uci_option* o)
{
    // The stored type decides how the value is released, so this must run before a caller gives
    // the option a new type.
    if (o->type == UCI_TYPE_STRING) {
        std::free(o->v.string);
        o->v.string = nullptr;
        return;
    }
    while (!listEmpty(&o->v.list)) {
        uci_element* item = uci_list_to_element(o->v.list.next);
        listRemove(&item->list);
        std::free(item->name);
        delete item;
    }
}

void freeOption(uci_option* o)
{
    listRemove(&o->e.list);
    freeOptionValue(o);
    std::free(o->e.name);
    delete o;
}

void freeSection(uci_section* s)
{
    // The index is reached through the owning package and searched by the section's name, so this
    // has to happen while both still exist.
    auto& byName = s->package->index->byName;
    auto found = byName.find(s->e.name);
    // The entry is erased only if it still leads to this section; the name may have been taken
    // over by another one.
    if (found != byName.end() && found->second == s)
        byName.erase(found);
    listRemove(&s->e.list);
    while (!listEmpty(&s->options))
        freeOption(uci_to_option(s->options.next));
    std::free(s->e.name);
    std::free(s->type);
    delete s;
}

// The package is not linked into the context here. A load does that once parsing has succeeded,
// while the temporary package of a commit stays outside the list and is freed by itself.
uci_package* newPackage(uci_context* ctx, const std::string& name, const std::string& path)
{
    auto* p = new uci_package{};
    listInit(&p->e.list);
    p->e.type = UCI_TYPE_PACKAGE;
    p->e.name = dupString(name);
    listInit(&p->sections);
    p->ctx = ctx;
    p->path = dupString(path);
    p->index = new uci_package_index;
    return p;
}

uci_section* findSection(uci_package* p, const std::string& name)
{
    auto found = p->index->byName.find(name);
    return found == p->index->byName.end() ? nullptr : found->second;
}

// A plain walk in file order, which is enough for the few options a section usually has; the
// parser builds a table for long ones.
uci_option* findOption(uci_section* s, const std::string& name)
{
    uci_element* e;
    uci_foreach_element(&s->options, e)
    {
        if (name == e->name)
            return uci_to_option(e);
    }
    return nullptr;
}

// A counter, stepped past names that named sections hold: each name a
// package ever skips is skipped once, so naming stays linear overall.
std::string anonymousName(uci_package* p)
{
    for (;;) {
        char name[32];
        // With a counter of 0 the first try is "cfg000000"; if a section already holds that name,
        // the next turn tries "cfg000001".
        std::snprintf(name, sizeof name, "cfg%06llx", static_cast<unsigned long long>(p->index->nextUnnamed++));
        if (!findSection(p, name))
            return name;
    }
}

// Appends at the end, so the order of the file is kept. For an anonymous section the name argument
// is ignored. The index entry for a given name is overwritten, so callers with a name look it up
// first.
uci_section* addSection(uci_package* p, const std::string& type, const std::string& name, bool anonymous)
{
    auto* s = new uci_section{};
    listInit(&s->e.list);
    s->e.type = UCI_TYPE_SECTION;
    s->e.name = dupString(anonymous ? anonymousName(p) : name);
    listInit(&s->options);
    s->package = p;
    s->anonymous = anonymous;
    s->type = dupString(type);
    listAppend(&p->sections, &s->e.list);
    // The key is the stored name and not the argument, since the name may just have been
    // generated.
    p->index->byName[s->e.name] = s;
    return s;
}

void renameSection(uci_section* s, const std::string& name)
{
    auto& byName = s->package->index->byName;
    // The old entry has to go while the old name can still be read. The new name must be free,
    // which the caller checks. The anonymous flag is left as it is, so the section is still
    // exported without a name.
    byName.erase(s->e.name);
    std::free(s->e.name);
    s->e.name = dupString(name);
    byName[name] = s;
}

void setOption(uci_section* s, const std::string& name, const std::string& value, bool search = true)
{
    // The parser passes search as false after its own lookup has found nothing. Doing so for a
    // name that exists would append a second option of that name.
    uci_option* o = search ? findOption(s, name) : nullptr;
    if (o) {
        // The option element stays in place and keeps its position; only its value is replaced,
        // whether that was a string or a list.
        freeOptionValue(o);
    } else {
        o = new uci_option{};
        listInit(&o->e.list);
        o->e.type = UCI_TYPE_OPTION;
        o->e.name = dupString(name);
        o->section = s;
        listAppend(&s->options, &o->e.list);
    }
    o->type = UCI_TYPE_STRING;
    o->v.string = dupString(value);
}

// The caller passes the option it found, or null to have one created. For example, option dns 'a'
// followed by list dns 'b' leaves one list holding a and b.
void addListItem(uci_section* s, uci_option* o, const std::string& name, const std::string& value)
{
    if (!o) {
        o = new uci_option{};
        listInit(&o->e.list);
        o->e.type = UCI_TYPE_OPTION;
        o->e.name = dupString(name);
        o->section = s;
        o->type = UCI_TYPE_LIST;
        listInit(&o->v.list);
        listAppend(&s->options, &o->e.list);
    } else if (o->type == UCI_TYPE_STRING) {
        // A list after a plain option of the same name keeps the old value first.
        std::string old = o->v.string ? o->v.string : "";
        std::free(o->v.string);
        o->type = UCI_TYPE_LIST;
        listInit(&o->v.list);
        auto* first = new uci_element{};
        listInit(&first->list);
        first->type = UCI_TYPE_ITEM;
        first->name = dupString(old);
        listAppend(&o->v.list, &first->list);
    }
    auto* item = new uci_element{};
    listInit(&item->list);
    item->type = UCI_TYPE_ITEM;
    item->name = dupString(value);
    listAppend(&o->v.list, &item->list);
}

// ---- text ----

class Tokenizer {
public:
    // Keeps a reference and not a copy, so the text must outlive the tokenizer.
    explicit Tokenizer(const std::string& text) : m_text(text) {}
    // The next statement's words; false at the end. Sets error on a quote
    // left open.
    bool statement(std::vector<std::string>& words, int& line, bool& error)
    {
        words.clear();
        error = false;
        for (;;) {
            skipBlanks();
            // A last statement without a newline after it is still returned; the next call then
            // finds no words and reports the end.
            if (m_pos >= m_text.size())
                return !words.empty();
            char c = m_text[m_pos];
            if (c == '\n' || c == ';') {
                ++m_pos;
                if (c == '\n')
                    ++m_line;
                // Blank lines, comment lines and repeated semicolons end a statement that has no
                // words, and those are passed over.
                if (!words.empty())
                    return true;
                continue;
            }
            if (c == '#') {
                // The newline is left for the next turn of the loop, which ends the statement and
                // counts the line.
                while (m_pos < m_text.size() && m_text[m_pos] != '\n')
                    ++m_pos;
                continue;
            }
            // The statement is reported at the line of its first word, even when a quoted value or
            // a joined line carries it further down.
            if (words.empty())
                line = m_line;
            std::string word;
            int wordLine = m_line;
            if (!readWord(word)) {
                // Name the line where the open quote began, not the end.
                error = true;
                line = wordLine;
                return true;
            }
            // A word may be empty: option a '' has three words, the last one of no length.
            words.push_back(std::move(word));
        }
    }

private:
    void skipBlanks()
    {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++m_pos;
            } else if (c == '\\' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '\n') {
                m_pos += 2;
                ++m_line;
            } else {
                break;
            }
        }
    }
    // Pieces with no blank between them form one word, so "a"'b'c reads as abc. False means that
    // the text ended inside a quote or right after a backslash. A "#" outside quotes ends the word
    // and starts a comment, so a value holding one needs quotes.
    bool readWord(std::string& word)
    {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == '#')
                return true;
            if (c == '\'') {
                // Between single quotes nothing is an escape: backslashes and newlines are taken
                // as they stand, and the newlines are counted.
                size_t end = m_text.find('\'', m_pos + 1);
                if (end == std::string::npos)
                    return false;
                std::string part = m_text.substr(m_pos + 1, end - m_pos - 1);
                for (char ch : part)
                    m_line += ch == '\n';
                word += part;
                m_pos = end + 1;
            } else if (c == '"') {
                ++m_pos;
                for (;;) {
                    if (m_pos >= m_text.size())
                        return false;
                    char d = m_text[m_pos++];
                    if (d == '"')
                        break;
                    // The backslash is dropped and the next character kept as it is, so "a\nb"
                    // reads as anb and not as two lines. A backslash before a real newline removes
                    // both.
                    if (d == '\\' && m_pos < m_text.size()) {
                        char next = m_text[m_pos++];
                        if (next == '\n')
                            ++m_line;
                        else
                            word += next;
                        continue;
                    }
                    m_line += d == '\n';
                    word += d;
                }
            } else if (c == '\\') {
                if (m_pos + 1 >= m_text.size())
                    return false;
                if (m_text[m_pos + 1] == '\n')
                    ++m_line;
                else
                    word += m_text[m_pos + 1];
                m_pos += 2;
            } else {
                word += c;
                ++m_pos;
            }
        }
        return true;
    }

    const std::string& m_text;
    size_t m_pos = 0;
    int m_line = 1;
};

// Stops at the first bad statement and records its line. Sections read up to then stay in the
// package, so the caller has to free it on failure.
int parseInto(uci_context* ctx, uci_package* p, const std::string& text)
{
    Tokenizer tokens(text);
    std::vector<std::string> words;
    int line = 0;
    bool error = false;
    uci_section* current = nullptr;
    // Sections a package holds, counted roughly, so its index is made once.
    size_t sections = 0;
    // The word may also occur inside values or names, so the count is no more than a hint for the
    // reserve below.
    for (size_t at = text.find("config"); at != std::string::npos; at = text.find("config", at + 6))
        ++sections;
    p->index->byName.reserve(p->index->byName.size() + sections);
    // Options by name for this parse only, kept for sections with many: a
    // section of thousands of options is read in one pass, not one search
    // per line, and the usual few cost no table at all.
    constexpr size_t kFewOptions = 8;
    // Holding raw pointers is sound here because parsing frees no section or option: a repeated
    // option has its value replaced, not its element.
    std::unordered_map<uci_section*, std::unordered_map<std::string, uci_option*>> manyOptions;
    auto optionOf = [&](uci_section* s, const std::string& name) -> uci_option* {
        auto many = manyOptions.find(s);
        if (many != manyOptions.end()) {
            auto found = many->second.find(name);
            return found == many->second.end() ? nullptr : found->second;
        }
        return findOption(s, name);
    };
    // Must be called after each new option is linked, or a section that already has a table would
    // miss it and the next line of that name would add a second option.
    auto added = [&](uci_section* s, uci_option* o) {
        auto many = manyOptions.find(s);
        if (many != manyOptions.end()) {
            many->second[o->e.name] = o;
            return;
        }
        size_t count = 0;
        uci_element* e;
        uci_foreach_element(&s->options, e)
        {
            // Stops at nine, which is enough to know. The ninth option of a section builds the
            // table from all nine, and later ones are entered one by one above.
            if (++count > kFewOptions)
                break;
        }
        if (count <= kFewOptions)
            return;
        auto& table = manyOptions[s];
        uci_foreach_element(&s->options, e) table[e->name] = uci_to_option(e);
    };
    while (tokens.statement(words, line, error)) {
        // A quote left open on the first word leaves no keyword at all.
        static const std::string none;
        const std::string& keyword = words.empty() ? none : words[0];
        bool ok = !error && !words.empty();
        if (ok && keyword == "package") {
            // The statement is checked for its word count and otherwise ignored; the package keeps
            // the name its caller gave.
            ok = words.size() == 2;
        } else if (ok && keyword == "config") {
            // The type may be any text that is not empty, since export quotes it when needed,
            // while the optional name must be a valid one.
            ok = (words.size() == 2 || words.size() == 3) && !words[1].empty();
            if (ok && words.size() == 3)
                ok = validName(words[2], false);
            if (ok) {
                // A name seen before continues that section, as in the store
                // the file came from.
                uci_section* found = words.size() == 3 ? findSection(p, words[2]) : nullptr;
                if (found) {
                    // The later type wins, and options that follow are added to those read earlier
                    // or replace them.
                    std::free(found->type);
                    found->type = dupString(words[1]);
                    current = found;
                } else {
                    current = addSection(p, words[1], words.size() == 3 ? words[2] : "", words.size() == 2);
                }
            }
        } else if (ok && (keyword == "option" || keyword == "list")) {
            // An option before the first config has no section to go to and is refused. A value
            // with blanks must be quoted, or it counts as more than one word.
            ok = current && words.size() == 3 && validName(words[1], false);
            if (ok) {
                uci_option* found = optionOf(current, words[1]);
                // The last option of a name wins, and it also replaces a list read under that
                // name.
                if (keyword == "option" && found) {
                    freeOptionValue(found);
                    found->type = UCI_TYPE_STRING;
                    found->v.string = dupString(words[2]);
                } else if (keyword == "option") {
                    setOption(current, words[1], words[2], false);
                    // setOption has just appended, so the new option is the last one in the list.
                    added(current, uci_to_option(current->options.prev));
                } else {
                    addListItem(current, found, words[1], words[2]);
                    if (!found)
                        added(current, uci_to_option(current->options.prev));
                }
            }
        } else {
            ok = false;
        }
        if (!ok) {
            if (ctx)
                ctx->err_line = line;
            return UCI_ERR_PARSE;
        }
    }
    return UCI_OK;
}

// Tells whether the tokenizer would read the text back unchanged without quotes. An empty string
// fails, as it would vanish from the line.
bool bareWord(const std::string& s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s) {
        if (!(std::isalnum(c) || c == '_' || c == '-'))
            return false;
    }
    return true;
}

// Opens a package file only when it is a regular file: a FIFO or a device
// put at a package's path must not hang or feed the store. -1 with errno
// (EINVAL for anything but a regular file).
int openRegular(const std::string& path, int flags, mode_t mode = 0)
{
    // Without O_NONBLOCK, opening a FIFO to read would wait for a writer before its kind could be
    // checked.
    int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st{};
    // The check is made on the open descriptor and not on the path, so it describes the very file
    // that will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    // The flag was needed for the open alone, so it is taken off again for the reads that follow.
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

bool readWhole(int fd, std::string& out)
{
    out.clear();
    // Starts from the beginning wherever the descriptor's offset stands.
    if (lseek(fd, 0, SEEK_SET) < 0)
        return false;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, static_cast<size_t>(n));
        // Checked after each chunk, so at most one buffer beyond the limit is held. A file of
        // exactly 16 MiB still passes.
        if (out.size() > kMaxFileSize) {
            errno = EFBIG;
            return false;
        }
    }
}

std::string folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes text beside path and renames it into place; the file keeps mode.
bool replaceFile(const std::string& path, const std::string& text, mode_t mode)
{
    // The temporary file is put in the same folder because a rename replaces a file in one step
    // only within one file system. For "/etc/config/net" the pattern is
    // "/etc/config/.net.uci-XXXXXX", and mkostemp fills in the last six characters. The dots also
    // keep it from being a valid package name.
    std::string temp = folderOf(path) + "/." + baseOf(path) + ".uci-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        // write may take less than it was given, so the loop goes on from what was done.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // mkostemp creates the file for its owner alone, so the wanted mode is set here. The contents
    // are synced before the rename, so that after a crash the path does not lead to a file whose
    // data was not yet stored.
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // close stands on the left so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    // Up to the rename the file at the path is untouched, so on failure it is enough to remove the
    // temporary one.
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    int dir = open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced does not fail the call, as the new file is already
    // in place.
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

// "@type[index]" -> the section; null when there is none.
uci_section* findByType(uci_package* p, const std::string& selector)
{
    size_t open = selector.find('[');
    if (selector.size() < 2 || selector[0] != '@' || open == std::string::npos || selector.back() != ']')
        return nullptr;
    // For "@rule[0]" the bracket is at 5, so the type is the 4 characters from 1 and the index the
    // 8 - 5 - 2 = 1 character from 6.
    std::string type = selector.substr(1, open - 1);
    std::string indexText = selector.substr(open + 1, selector.size() - open - 2);
    // At most nine characters, so the number fits in a long without overflow.
    if (type.empty() || indexText.empty() || indexText.size() > 9)
        return nullptr;
    char* end = nullptr;
    long index = std::strtol(indexText.c_str(), &end, 10);
    if (*end)
        return nullptr;
    std::vector<uci_section*> matches;
    uci_element* e;
    uci_foreach_element(&p->sections, e)
    {
        // Sections with a name count too; the index goes by type and file order.
        if (type == uci_to_section(e)->type)
            matches.push_back(uci_to_section(e));
    }
    // Negative indexes count from the end: with three matches, -1 becomes 2, the last one, while 3
    // and -4 are out of range.
    if (index < 0)
        index += static_cast<long>(matches.size());
    if (index < 0 || index >= static_cast<long>(matches.size()))
        return nullptr;
    return matches[static_cast<size_t>(index)];
}

// Replays one change on a freshly parsed package. renamed maps this context's handles to names in
// that package; it arrives filled for sections read from the file and grows here for added ones.
void applyDelta(uci_package* p, const Delta& d, std::map<std::string, std::string>& renamed)
{
    auto name = [&](const std::string& n) {
        auto it = renamed.find(n);
        return it == renamed.end() ? n : it->second;
    };
    switch (d.kind) {
    case Delta::AddSection: {
        // An anonymous name is only this context's handle: keep it when it
        // is free in the file, else map it to a fresh one.
        uci_section* s = addSection(p, d.value, "", true);
        // Say the handle is cfg000002. If the file has no section of that name, the new one takes
        // it. If it has, the new one keeps its generated name, perhaps cfg000005, and later deltas
        // for cfg000002 are led there.
        if (d.section != s->e.name) {
            if (!findSection(p, d.section))
                renameSection(s, d.section);
            else
                renamed[d.section] = s->e.name;
        }
        break;
    }
    case Delta::Set: {
        uci_section* s = findSection(p, name(d.section));
        if (d.option.empty()) {
            if (s) {
                std::free(s->type);
                s->type = dupString(d.value);
            } else {
                // A section set by this context but absent from the file is created, even if
                // another writer had removed it.
                addSection(p, d.value, d.section, false);
            }
        } else if (s) {
            setOption(s, d.option, d.value);
        }
        // An option whose section another writer removed is dropped.
        break;
    }
    case Delta::Delete: {
        uci_section* s = findSection(p, name(d.section));
        // A section or option that is already gone needs no further work, so deleting it again is
        // not an error.
        if (!s)
            break;
        if (d.option.empty()) {
            freeSection(s);
        } else if (uci_option* o = findOption(s, d.option)) {
            freeOption(o);
        }
        break;
    }
    }
}

// Gives the target the other package's contents while the target's own address stays the same. Its
// former sections and options are freed, so pointers to them end here and callers must look them
// up again.
void moveSections(uci_package* from, uci_package* to)
{
    while (!listEmpty(&to->sections))
        freeSection(uci_to_section(to->sections.next));
    while (!listEmpty(&from->sections)) {
        uci_section* s = uci_to_section(from->sections.next);
        listRemove(&s->e.list);
        // freeSection finds the index through this link, so it must follow the section to its new
        // owner.
        s->package = to;
        listAppend(&to->sections, &s->e.list);
    }
    // The old sections had to be freed before this, since they erase themselves from the target's
    // index. The name counter moves along with the map.
    std::swap(*to->index, *from->index);
}

// What of an unnamed section survives another writer: its type and its
// options, as the store writes them.
std::string sectionText(const uci_section* s);

// The section an unnamed handle of this context stands for in `fresh`, the
// file as read again; UCI_OK with renamed filled, or the commit's failure.
int resolveUnnamed(const std::map<std::string, std::string>& seen, uci_package* fresh,
                   std::map<std::string, std::string>& renamed)
{
    // Handles depend on the order of the file, so after another writer they cannot be trusted to
    // mean the same section. Each is found again by the text it had before this context changed
    // it.
    if (seen.empty())
        return UCI_OK;
    std::unordered_map<std::string, std::vector<uci_section*>> byText;
    uci_element* e;
    uci_foreach_element(&fresh->sections, e)
    {
        uci_section* s = uci_to_section(e);
        // Named sections are left out: their names still identify them.
        if (s->anonymous)
            byText[sectionText(s)].push_back(s);
    }
    for (const auto& [handle, text] : seen) {
        // No match means that the section was changed or removed by another writer. More than one
        // match means that identical sections cannot be told apart. Both refuse the commit.
        auto found = byText.find(text);
        if (found == byText.end())
            return UCI_ERR_NOTFOUND;
        if (found->second.size() > 1)
            return UCI_ERR_DUPLICATE;
        renamed[handle] = found->second.front()->e.name;
    }
    return UCI_OK;
}

// Before this context first changes an unnamed section it read, what it
// looked like.
void rememberUnnamed(uci_context* ctx, uci_section* s)
{
    // Has to be called before the change is made, since the text must be the one the file holds.
    if (!s->anonymous)
        return;
    Internal& in = internal(ctx);
    const std::string package = s->package->e.name;
    if (in.added[package].count(s->e.name))
        return;
    auto& seen = in.unnamedSeen[package];
    // The first text is kept. After a second change the in-memory section no longer looks like the
    // one in the file.
    if (!seen.count(s->e.name))
        seen[s->e.name] = sectionText(s);
}

// The returned pointer stays valid through 4096 later calls. A lookup makes at most four, so it
// outlasts at least 1024 further lookups.
const char* keep(uci_context* ctx, const std::string& s)
{
    auto& pool = internal(ctx).strings;
    // Bounded: a long-lived context doing many lookups must not grow.
    if (pool.size() > 4096)
        pool.pop_front();
    pool.push_back(s);
    return pool.back().c_str();
}

// Does not load anything: a package named in ptr but not loaded gives null, which set and delete
// report as an invalid argument.
uci_package* resolvePackage(uci_context* ctx, uci_ptr* ptr)
{
    if (ptr->p)
        return ptr->p;
    return ptr->package ? uci_lookup_package(ctx, ptr->package) : nullptr;
}

uci_section* resolveSection(uci_package* p, const char* name, bool extended)
{
    if (!name)
        return nullptr;
    // "@" cannot begin a valid name, so a selector is not mistaken for one.
    if (extended && name[0] == '@')
        return findByType(p, name);
    return findSection(p, name);
}

// A single quote cannot stand inside single quotes, so the text is closed, an escaped quote added,
// and the text opened again: it's becomes 'it'\''s'. The tokenizer joins the three pieces back
// into one word.
void appendQuoted(std::string& out, const char* value)
{
    out += '\'';
    for (const char* c = value; *c; ++c) {
        if (*c == '\'')
            out += "'\\''";
        else
            out += *c;
    }
    out += '\'';
}

// The output must depend on the section's contents alone, because it also serves to recognise
// unnamed sections in a file that was read again.
void appendSection(std::string& out, const uci_section* s)
{
    out += "\nconfig ";
    if (bareWord(s->type))
        out += s->type;
    else
        appendQuoted(out, s->type);
    // The handle of an unnamed section is not written, so it gets a new one at the next parse.
    if (!s->anonymous) {
        out += ' ';
        appendQuoted(out, s->e.name);
    }
    out += '\n';
    uci_element* oe;
    uci_foreach_element(&s->options, oe)
    {
        const uci_option* o = uci_to_option(oe);
        if (o->type == UCI_TYPE_STRING) {
            out += "\toption ";
            out += oe->name;
            out += ' ';
            appendQuoted(out, o->v.string);
            out += '\n';
            continue;
        }
        uci_element* item;
        // One line per item, in order; a list without items writes nothing.
        uci_foreach_element(&o->v.list, item)
        {
            out += "\tlist ";
            out += oe->name;
            out += ' ';
            appendQuoted(out, item->name);
            out += '\n';
        }
    }
}

std::string sectionText(const uci_section* s)
{
    std::string out;
    appendSection(out, s);
    return out;
}

}  // namespace

extern "C" {

const char* uci_strerror(int err)
{
    // The order must follow the error codes, which index this table directly.
    static const char* const texts[] = {"Success",         "Out of memory", "Invalid argument",
                                        "Entry not found", "I/O error",     "Parse error",
                                        "Duplicate entry", "Unknown error"};
    return err >= 0 && err < UCI_ERR_LAST ? texts[err] : "Unknown error";
}

uci_context* uci_alloc_context(void)
{
    auto* ctx = new (std::nothrow) uci_context{};
    if (!ctx)
        return nullptr;
    listInit(&ctx->root);
    ctx->confdir = dupString(devroot_path("/etc/config"));
    ctx->internal = new Internal;
    return ctx;
}

void uci_free_context(uci_context* ctx)
{
    if (!ctx)
        return;
    // Packages still loaded are freed with the context, including changes not yet committed.
    // Strings handed out by lookups end with it too.
    while (!listEmpty(&ctx->root)) {
        uci_package* p = uci_to_package(ctx->root.next);
        listRemove(&p->e.list);
        device::uci_free_package(p);
    }
    std::free(ctx->confdir);
    delete static_cast<Internal*>(ctx->internal);
    delete ctx;
}

int uci_set_confdir(uci_context* ctx, const char* dir)
{
    if (!ctx || !dir || !*dir)
        return fail(ctx, UCI_ERR_INVAL);
    // Affects later loads only; a loaded package has stored its own path and is committed there.
    std::free(ctx->confdir);
    ctx->confdir = dupString(dir);
    return UCI_OK;
}

uci_package* uci_lookup_package(uci_context* ctx, const char* name)
{
    if (!ctx || !name)
        return nullptr;
    uci_element* e;
    uci_foreach_element(&ctx->root, e)
    {
        if (std::strcmp(e->name, name) == 0)
            return uci_to_package(e);
    }
    return nullptr;
}

int uci_load(uci_context* ctx, const char* name, uci_package** package)
{
    if (!ctx || !name || !*name)
        return fail(ctx, UCI_ERR_INVAL);
    // A name with a slash is taken as a path, and its last part becomes the package's name:
    // "/tmp/net" loads as "net".
    std::string path = std::strchr(name, '/') ? std::string(name) : std::string(ctx->confdir) + "/" + name;
    std::string pkgName = baseOf(path);
    if (!validName(pkgName, true))
        return fail(ctx, UCI_ERR_INVAL);
    // Packages are found by name, so a second one with the same last path part is refused even if
    // it comes from another folder.
    if (uci_lookup_package(ctx, pkgName.c_str()))
        return fail(ctx, UCI_ERR_DUPLICATE);
    int fd = openRegular(path, O_RDONLY);
    if (fd < 0)
        return fail(ctx, errno == ENOENT ? UCI_ERR_NOTFOUND : UCI_ERR_IO);
    std::string text;
    bool ok = readWhole(fd, text);
    close(fd);
    if (!ok)
        return fail(ctx, UCI_ERR_IO);
    uci_package* p = nullptr;
    int rc = device::uci_parse_text(ctx, pkgName, text, &p);
    if (rc != UCI_OK)
        return fail(ctx, rc);
    std::free(p->path);
    p->path = dupString(path);
    // Linked only after parsing has succeeded, so a failed load leaves the context's packages as
    // they were.
    listAppend(&ctx->root, &p->e.list);
    internal(ctx).forget(pkgName);
    internal(ctx).loadedText[pkgName] = std::move(text);
    if (package)
        *package = p;
    return UCI_OK;
}

int uci_unload(uci_context* ctx, uci_package* p)
{
    if (!ctx || !p)
        return fail(ctx, UCI_ERR_INVAL);
    // The name is the key for both steps, so they come before the package is freed. Uncommitted
    // changes are dropped without being written.
    internal(ctx).forget(p->e.name);
    internal(ctx).loadedText.erase(p->e.name);
    listRemove(&p->e.list);
    device::uci_free_package(p);
    return UCI_OK;
}

uci_section* uci_lookup_section(uci_context*, uci_package* p, const char* name)
{
    return p && name ? findSection(p, name) : nullptr;
}

uci_option* uci_lookup_option(uci_context*, uci_section* s, const char* name)
{
    return s && name ? findOption(s, name) : nullptr;
}

const char* uci_lookup_option_string(uci_context* ctx, uci_section* s, const char* name)
{
    uci_option* o = uci_lookup_option(ctx, s, name);
    // A list gives null as well, the same answer as for a missing option.
    return o && o->type == UCI_TYPE_STRING ? o->v.string : nullptr;
}

// With str the fields of ptr are filled from the text; without it, those the caller has set are
// used. Both then go through the same checks, and the package is loaded if it is not yet there.
int uci_lookup_ptr(uci_context* ctx, uci_ptr* ptr, const char* str, bool extended)
{
    if (!ctx || !ptr)
        return fail(ctx, UCI_ERR_INVAL);
    if (str) {
        std::string text = str;
        *ptr = uci_ptr{};
        // The value is cut off first, so its dots do not split: "network.lan.ip=1.2" gives
        // network, lan, ip and the value 1.2.
        size_t eq = text.find('=');
        if (eq != std::string::npos) {
            ptr->value = keep(ctx, text.substr(eq + 1));
            text.resize(eq);
        }
        std::vector<std::string> parts;
        size_t start = 0;
        for (;;) {
            size_t dot = text.find('.', start);
            parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        if (parts.size() > 3)
            return fail(ctx, UCI_ERR_INVAL);
        for (auto& part : parts) {
            if (part.empty())
                return fail(ctx, UCI_ERR_INVAL);
        }
        ptr->package = keep(ctx, parts[0]);
        if (parts.size() > 1)
            ptr->section = keep(ctx, parts[1]);
        if (parts.size() > 2)
            ptr->option = keep(ctx, parts[2]);
    }
    if (!ptr->package || !validName(ptr->package, true))
        return fail(ctx, UCI_ERR_INVAL);
    bool typedSection = ptr->section && extended && ptr->section[0] == '@';
    if (ptr->section && !typedSection && !validName(ptr->section, false))
        return fail(ctx, UCI_ERR_INVAL);
    if (ptr->option && !validName(ptr->option, false))
        return fail(ctx, UCI_ERR_INVAL);
    if (ptr->option && !ptr->section)
        return fail(ctx, UCI_ERR_INVAL);

    ptr->flags = extended ? UCI_LOOKUP_EXTENDED : 0;
    ptr->p = uci_lookup_package(ctx, ptr->package);
    if (!ptr->p) {
        int rc = uci_load(ctx, ptr->package, &ptr->p);
        if (rc != UCI_OK)
            return rc;
    }
    ptr->s = nullptr;
    ptr->o = nullptr;
    // Follows the deepest element found so far, so after a partial match it tells how far the path
    // led.
    ptr->last = &ptr->p->e;
    ptr->target = ptr->option ? UCI_TYPE_OPTION : (ptr->section ? UCI_TYPE_SECTION : UCI_TYPE_PACKAGE);
    ptr->flags |= UCI_LOOKUP_DONE;
    if (!ptr->section) {
        ptr->flags |= UCI_LOOKUP_COMPLETE;
        return UCI_OK;
    }
    ptr->s = resolveSection(ptr->p, ptr->section, extended);
    if (typedSection && !ptr->s)
        return fail(ctx, UCI_ERR_NOTFOUND);
    // A missing plain section is not an error: the result lacks the COMPLETE flag, and uci_set can
    // create it. A missing "@type[index]" failed above, since it offers no name to create.
    if (!ptr->s)
        return UCI_OK;
    // The selector gives way to the section's own name, because an index may mean another section
    // after a change.
    if (typedSection)
        ptr->section = ptr->s->e.name;
    ptr->last = &ptr->s->e;
    if (!ptr->option) {
        ptr->flags |= UCI_LOOKUP_COMPLETE;
        return UCI_OK;
    }
    ptr->o = findOption(ptr->s, ptr->option);
    if (ptr->o) {
        ptr->last = &ptr->o->e;
        ptr->flags |= UCI_LOOKUP_COMPLETE;
    }
    return UCI_OK;
}

int uci_delete(uci_context* ctx, uci_ptr* ptr)
{
    if (!ctx || !ptr)
        return fail(ctx, UCI_ERR_INVAL);
    uci_package* p = resolvePackage(ctx, ptr);
    if (!p || !ptr->section)
        return fail(ctx, UCI_ERR_INVAL);
    uci_section* s = resolveSection(p, ptr->section, true);
    if (!s)
        return fail(ctx, UCI_ERR_NOTFOUND);
    // Built before anything is freed, as it copies the section's name. It holds that name and not
    // the selector, so the replay does not depend on positions.
    Delta d{Delta::Delete, s->e.name, ptr->option ? ptr->option : "", ""};
    if (ptr->option) {
        uci_option* o = findOption(s, ptr->option);
        if (!o)
            return fail(ctx, UCI_ERR_NOTFOUND);
        rememberUnnamed(ctx, s);
        freeOption(o);
        ptr->o = nullptr;
        ptr->last = &s->e;
    } else {
        rememberUnnamed(ctx, s);
        freeSection(s);
        ptr->s = nullptr;
        ptr->o = nullptr;
        // The lookup result steps back to the parent, so it no longer points at what was freed.
        ptr->last = &p->e;
    }
    ptr->flags &= ~UCI_LOOKUP_COMPLETE;
    internal(ctx).deltas[p->e.name].push_back(std::move(d));
    return UCI_OK;
}

int uci_set(uci_context* ctx, uci_ptr* ptr)
{
    if (!ctx || !ptr || !ptr->value)
        return fail(ctx, UCI_ERR_INVAL);
    uci_package* p = resolvePackage(ctx, ptr);
    if (!p || !ptr->section)
        return fail(ctx, UCI_ERR_INVAL);
    if (!ptr->value[0]) {
        // An empty value removes the entry; one already gone is no error.
        uci_section* s = resolveSection(p, ptr->section, true);
        if (!s || (ptr->option && !findOption(s, ptr->option)))
            return UCI_OK;
        return uci_delete(ctx, ptr);
    }
    uci_section* s = resolveSection(p, ptr->section, true);
    // Copied first, since ptr->value may point into the very string that is about to be replaced.
    std::string value = ptr->value;
    if (ptr->option) {
        // Setting an option does not create its section; that has to be done first, with a set
        // that has no option.
        if (!s || !validName(ptr->option, false))
            return fail(ctx, UCI_ERR_INVAL);
        rememberUnnamed(ctx, s);
        setOption(s, ptr->option, value);
        ptr->o = findOption(s, ptr->option);
        ptr->last = &ptr->o->e;
    } else {
        if (s) {
            rememberUnnamed(ctx, s);
            std::free(s->type);
            s->type = dupString(value);
        } else {
            // This also stops a selector that matched nothing from becoming a section name.
            if (!validName(ptr->section, false))
                return fail(ctx, UCI_ERR_INVAL);
            s = addSection(p, value, ptr->section, false);
        }
        ptr->o = nullptr;
        ptr->last = &s->e;
    }
    ptr->p = p;
    ptr->s = s;
    ptr->flags |= UCI_LOOKUP_COMPLETE;
    internal(ctx).deltas[p->e.name].push_back({Delta::Set, s->e.name, ptr->option ? ptr->option : "", value});
    return UCI_OK;
}

int uci_add_section(uci_context* ctx, uci_package* p, const char* type, uci_section** res)
{
    if (!ctx || !p || !type || !*type)
        return fail(ctx, UCI_ERR_INVAL);
    uci_section* s = addSection(p, type, "", true);
    // Marks the handle as this context's own, so later changes to the section are not looked for
    // in the file. Nothing is written until commit.
    internal(ctx).added[p->e.name].insert(s->e.name);
    internal(ctx).deltas[p->e.name].push_back({Delta::AddSection, s->e.name, "", type});
    if (res)
        *res = s;
    return UCI_OK;
}

int uci_commit(uci_context* ctx, uci_package** pp, bool overwrite)
{
    if (!ctx || !pp || !*pp || !(*pp)->path)
        return fail(ctx, UCI_ERR_INVAL);
    uci_package* p = *pp;
    std::string path = p->path;
    int fd = -1;
    struct stat held{};
    // Lock the file that is at the path: a writer that renamed a new file
    // in while this one waited leaves the old inode locked to nobody.
    for (int attempt = 0;; ++attempt) {
        // A missing file is created empty, so that there is something to lock.
        fd = openRegular(path, O_RDWR | O_CREAT, 0644);
        if (fd < 0)
            return fail(ctx, UCI_ERR_IO);
        int rc;
        do {
            // flock holds back only those who also take the lock, so writers of the file must go
            // through it.
            rc = flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        struct stat now{};
        // Suppose this call waits on inode 10 while another writer renames inode 11 into place.
        // The lock then arrives for 10 but the path leads to 11, so the file is closed and the
        // loop starts over.
        if (rc == 0 && fstat(fd, &held) == 0 && stat(path.c_str(), &now) == 0 && now.st_ino == held.st_ino &&
            now.st_dev == held.st_dev)
            break;
        close(fd);
        if (rc != 0 || attempt > 1000)
            return fail(ctx, UCI_ERR_IO);
    }
    std::string old;
    if (!readWhole(fd, old)) {
        close(fd);
        return fail(ctx, UCI_ERR_IO);
    }
    std::string text;
    uci_package* fresh = nullptr;
    auto loaded = internal(ctx).loadedText.find(p->e.name);
    // With overwrite set, the in-memory view is written whatever the file holds, and changes by
    // other writers are lost.
    if (overwrite || (loaded != internal(ctx).loadedText.end() && loaded->second == old)) {
        // Nobody wrote since this context read the file: its own view is
        // the file plus its changes already.
        text = device::uci_export_text(p);
    } else {
        int rc = device::uci_parse_text(ctx, p->e.name, old, &fresh);
        if (rc != UCI_OK) {
            // Never write over a file that could not be read: its contents
            // would be lost.
            close(fd);
            return fail(ctx, rc);
        }
        std::map<std::string, std::string> renamed;
        rc = resolveUnnamed(internal(ctx).unnamedSeen[p->e.name], fresh, renamed);
        if (rc != UCI_OK) {
            // Never guess: a change put on another section is worse than
            // one refused.
            device::uci_free_package(fresh);
            close(fd);
            return fail(ctx, rc);
        }
        // The order matters: an option may be set on a section that an earlier delta adds.
        for (const Delta& d : internal(ctx).deltas[p->e.name])
            applyDelta(fresh, d, renamed);
        text = device::uci_export_text(fresh);
    }
    // Equal text needs no write and keeps the same inode. Otherwise the lock is held until the
    // rename is done, so a waiting writer wakes to a changed inode and tries again.
    bool ok = text == old || replaceFile(path, text, held.st_mode & 07777);
    close(fd);
    if (!ok) {
        // fresh may be null here, which is accepted. The deltas are kept, so the commit can be
        // tried again.
        device::uci_free_package(fresh);
        return fail(ctx, UCI_ERR_IO);
    }
    if (fresh) {
        // Memory now matches what was written, with the other writer's changes included.
        moveSections(fresh, p);
        device::uci_free_package(fresh);
    }
    internal(ctx).forget(p->e.name);
    // The text just written becomes the one the next commit compares with.
    internal(ctx).loadedText[p->e.name] = std::move(text);
    return UCI_OK;
}

void uci_perror(uci_context* ctx, const char* prefix)
{
    int err = ctx ? ctx->err : UCI_ERR_INVAL;
    // The line number is shown for parse errors alone, since only those set it.
    if (err == UCI_ERR_PARSE && ctx)
        std::fprintf(stderr, "%s: %s (line %d)\n", prefix ? prefix : "uci", uci_strerror(err), ctx->err_line);
    else
        std::fprintf(stderr, "%s: %s\n", prefix ? prefix : "uci", uci_strerror(err));
}

}  // extern "C"

namespace device {

std::string uci_export_text(const uci_package* p)
{
    std::string out;
    if (!p)
        return out;
    uci_element* e;
    // Each section begins with an empty line, and a package without sections gives empty text.
    // Comments and spacing from the file are not kept in the package, so a rewrite drops them.
    uci_foreach_element(&p->sections, e) appendSection(out, uci_to_section(e));
    if (!out.empty())
        out += '\n';
    return out;
}

int uci_parse_text(uci_context* ctx, const std::string& name, const std::string& text, uci_package** out)
{
    if (text.size() > kMaxFileSize)
        return UCI_ERR_PARSE;
    // Names and values are C strings: a NUL in the text would cut one short
    // and change what is written back.
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        if (ctx)
            ctx->err_line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(nul), '\n'));
        return UCI_ERR_PARSE;
    }
    // The path stays empty until a load sets it. The out pointer is written on success only.
    uci_package* p = newPackage(ctx, name, "");
    int rc = parseInto(ctx, p, text);
    if (rc != UCI_OK) {
        uci_free_package(p);
        return rc;
    }
    *out = p;
    return UCI_OK;
}

void uci_free_package(uci_package* p)
{
    if (!p)
        return;
    // Sections go before the index, which freeSection still uses. A package linked into a context
    // must be taken off its list first, as that is not done here.
    while (!listEmpty(&p->sections))
        freeSection(uci_to_section(p->sections.next));
    std::free(p->e.name);
    std::free(p->path);
    delete p->index;
    delete p;
}

}  // namespace device
