#include "store/linear_functions.h"

#include "store/sqlite_db.h"

#include <QByteArray>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <sqlite3.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace sql {
namespace {

// Whether every width and precision of a printf() format (a number, or "*" taking the next
// argument) is at most `limit`. Read as SQLite reads it: flags, width, "." precision, "l"s, then
// the conversion, which takes one argument ("%%" and "%n" none).
bool formatWithinLimit(const unsigned char* f, int argc, sqlite3_value** argv, sqlite3_int64 limit) {
    int next = 1; // argv[0] is the format
    const auto fromArgument = [&]() -> sqlite3_int64 {
        if (next >= argc)
            return 0;
        const sqlite3_int64 v = sqlite3_value_int64(argv[next++]);
        return v == std::numeric_limits<sqlite3_int64>::min() ? std::numeric_limits<sqlite3_int64>::max()
                                                              : (v < 0 ? -v : v);
    };
    const auto number = [&](const unsigned char*& at) -> bool {
        if (*at == '*') {
            ++at;
            const sqlite3_int64 v = fromArgument();
            return v <= limit;
        }
        sqlite3_int64 v = 0;
        for (; *at >= '0' && *at <= '9'; ++at) {
            v = v * 10 + (*at - '0');
            if (v > limit)
                return false;
        }
        return true;
    };
    while (*f) {
        if (*f++ != '%')
            continue;
        if (!*f)
            break;
        if (*f == '%') {
            ++f;
            continue;
        }
        while (*f && std::strchr("-+ #!0,", *f))
            ++f;
        if (!number(f))
            return false;
        if (*f == '.') {
            ++f;
            if (!number(f))
                return false;
        }
        while (*f == 'l')
            ++f;
        if (!*f)
            break;
        if (*f++ != 'n')
            ++next;
    }
    return true;
}

// SQLite's own printf(), reached through a private connection of the thread that has no
// replacement for it. Its format gets one character in front, so that its answer is never empty:
// SQLite's own gives null both for an empty text and for one past the length limit.
struct BuiltinPrintf {
    sqlite3* db = nullptr;
    std::map<int, sqlite3_stmt*> byArgumentCount;
    ~BuiltinPrintf() {
        for (const auto& [n, st] : byArgumentCount)
            sqlite3_finalize(st);
        if (db)
            sqlite3_close(db);
    }
    sqlite3_stmt* statement(int argc) {
        if (!db && sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
                       SQLITE_OK)
            return nullptr;
        sqlite3_stmt*& st = byArgumentCount[argc];
        if (!st) {
            QByteArray text = "SELECT printf('>' || ?1";
            for (int i = 2; i <= argc; ++i)
                text += ",?" + QByteArray::number(i);
            text += ')';
            sqlite3_prepare_v2(db, text.constData(), int(text.size()), &st, nullptr);
        }
        return st;
    }
};

// printf() without the detour through a private connection, for the formats that real SQL uses:
// each conversion goes to SQLite's own formatting (sqlite3_str_appendf) with the argument that its
// SQL printf() would take, read the same way (sqlite3_value_int64, _double, _text; 0, 0.0 or ""
// past the last argument). Only conversions of integers (d i u x X o), reals (f e E g G), texts
// (s z q Q w) and "%", with flags, a written width and precision and "l"s; a format with anything
// else (a "*", another conversion, a conversion cut short) is left to SQLite's own. The format is read
// once per statement while it stays the same.
struct PrintfPlan {
    // PlainText and PlainInteger: "%s" and "%d" without flags, width or precision, which need no
    // formatting beyond the value's own text.
    enum class Kind { Literal, Integer, Real, Text, Percent, PlainText, PlainInteger };
    struct Step {
        Kind kind;
        std::string text; // the bytes of a literal, or the conversion as sqlite3_str_appendf takes it
    };
    std::vector<Step> steps;
    bool direct = true;
    int limit = -1;          // the length limit that `withinLimit` was found for
    bool withinLimit = true; // every width and precision at most that limit

    explicit PrintfPlan(const unsigned char* format) {
        for (const unsigned char* f = format; *f;) {
            const unsigned char* run = f;
            while (*f && *f != '%')
                ++f;
            if (f > run)
                steps.push_back({Kind::Literal, std::string(run, f)});
            if (!*f)
                break;
            const unsigned char* start = f++;
            if (!*f) {
                steps.push_back({Kind::Literal, "%"}); // as SQLite's own: a lone "%" at the end
                break;
            }
            while (*f && std::strchr("-+ #!0,", *f))
                ++f;
            while (*f >= '0' && *f <= '9')
                ++f;
            if (*f == '.') {
                ++f;
                while (*f >= '0' && *f <= '9')
                    ++f;
            }
            if (*f == 'l' && *++f == 'l')
                ++f;
            if (!*f || !std::strchr("diuxXofeEgGszqQw%", *f)) {
                direct = false;
                return;
            }
            const unsigned char conversion = *f++;
            std::string text;
            for (const unsigned char* c = start; c < f - 1; ++c)
                if (*c != 'l')
                    text += char(*c);
            Kind kind = Kind::Text;
            if (std::strchr("diuxXo", conversion)) {
                text += "ll";
                kind = Kind::Integer;
            } else if (std::strchr("feEgG", conversion)) {
                kind = Kind::Real;
            } else if (conversion == '%') {
                kind = Kind::Percent;
            }
            text += char(conversion == 'z' ? 's' : conversion);
            if (text == "%s")
                kind = Kind::PlainText;
            else if (text == "%lld")
                kind = Kind::PlainInteger;
            steps.push_back({kind, std::move(text)});
        }
    }

    void run(sqlite3_context* context, int argc, sqlite3_value** argv) const {
        sqlite3_str* out = sqlite3_str_new(sqlite3_context_db_handle(context));
        int next = 1; // argv[0] is the format
        for (const Step& step : steps) {
            if (step.kind == Kind::Literal) {
                sqlite3_str_append(out, step.text.data(), int(step.text.size()));
                continue;
            }
            if (step.kind == Kind::Percent) {
                sqlite3_str_appendf(out, step.text.c_str());
                continue;
            }
            sqlite3_value* arg = next < argc ? argv[next] : nullptr;
            ++next;
            if (step.kind == Kind::PlainText) {
                const auto* text = arg ? reinterpret_cast<const char*>(sqlite3_value_text(arg)) : nullptr;
                if (text)
                    sqlite3_str_appendall(out, text);
            } else if (step.kind == Kind::PlainInteger) {
                char digits[24];
                const auto end = std::to_chars(digits, digits + sizeof(digits),
                                               static_cast<long long>(arg ? sqlite3_value_int64(arg) : 0));
                sqlite3_str_append(out, digits, int(end.ptr - digits));
            } else if (step.kind == Kind::Integer)
                sqlite3_str_appendf(out, step.text.c_str(),
                                    static_cast<long long>(arg ? sqlite3_value_int64(arg) : 0));
            else if (step.kind == Kind::Real)
                sqlite3_str_appendf(out, step.text.c_str(), arg ? sqlite3_value_double(arg) : 0.0);
            else
                sqlite3_str_appendf(out, step.text.c_str(),
                                    arg ? reinterpret_cast<const char*>(sqlite3_value_text(arg)) : nullptr);
        }
        const int error = sqlite3_str_errcode(out);
        const int length = sqlite3_str_length(out);
        char* result = sqlite3_str_finish(out);
        if (error == SQLITE_TOOBIG) {
            sqlite3_free(result);
            sqlite3_result_error_toobig(context);
        } else if (error != SQLITE_OK) {
            sqlite3_free(result);
            sqlite3_result_error_nomem(context);
        } else if (!result) {
            sqlite3_result_text(context, "", 0, SQLITE_STATIC);
        } else {
            sqlite3_result_text64(context, result, sqlite3_uint64(length), sqlite3_free, SQLITE_UTF8);
        }
    }
};

void boundedPrintf(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 1)
        return;
    const auto* format = sqlite3_value_text(argv[0]);
    if (!format)
        return; // null, as SQLite's own gives for a null format
    const int limit = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1);
    const auto refuse = [&] {
        sqlite3_result_error(context, "printf(): a width or precision past the length limit", -1);
        sqlite3_result_error_code(context, SQLITE_TOOBIG);
    };
    auto* plan = static_cast<PrintfPlan*>(sqlite3_get_auxdata(context, 0));
    if (!plan) {
        plan = new (std::nothrow) PrintfPlan(format);
        if (!plan) {
            sqlite3_result_error_nomem(context);
            return;
        }
        // SQLite keeps it while the format stays the same, and frees it otherwise; the plan is
        // used below only when it was kept.
        sqlite3_set_auxdata(context, 0, plan, [](void* p) { delete static_cast<PrintfPlan*>(p); });
        plan = static_cast<PrintfPlan*>(sqlite3_get_auxdata(context, 0));
    }
    if (plan && plan->direct) {
        // A direct format takes no width or precision from its arguments.
        if (plan->limit != limit) {
            plan->limit = limit;
            plan->withinLimit = formatWithinLimit(format, argc, argv, limit);
        }
        if (!plan->withinLimit) {
            refuse();
            return;
        }
        plan->run(context, argc, argv);
        return;
    }
    if (!formatWithinLimit(format, argc, argv, limit)) {
        refuse();
        return;
    }
    if (!plan) {
        const PrintfPlan once(format);
        if (once.direct) {
            once.run(context, argc, argv);
            return;
        }
    }
    thread_local BuiltinPrintf builtin;
    sqlite3_stmt* st = builtin.statement(argc);
    if (!st) {
        sqlite3_result_error_nomem(context);
        return;
    }
    sqlite3_limit(builtin.db, SQLITE_LIMIT_LENGTH,
                  limit < std::numeric_limits<int>::max() ? limit + 1 : limit);
    sqlite3_bind_text(st, 1, reinterpret_cast<const char*>(format), sqlite3_value_bytes(argv[0]),
                      SQLITE_STATIC);
    for (int i = 1; i < argc; ++i)
        sqlite3_bind_value(st, i + 1, argv[i]);
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
        sqlite3_result_error(context, sqlite3_errmsg(builtin.db), -1);
    } else if (sqlite3_column_type(st, 0) == SQLITE_NULL) {
        sqlite3_result_error_toobig(context); // past the length limit
    } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const int bytes = sqlite3_column_bytes(st, 0);
        if (text && bytes > 0)
            sqlite3_result_text(context, text + 1, bytes - 1, SQLITE_TRANSIENT);
        else
            sqlite3_result_error_nomem(context);
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
}

// instr() as SQLite's own, found in linear time: its own compares the needle at every place of the
// text, which for long texts is hours inside one call that cannot be interrupted.
void linearInstr(sqlite3_context* context, int, sqlite3_value** argv) {
    const int haystackType = sqlite3_value_type(argv[0]);
    const int needleType = sqlite3_value_type(argv[1]);
    if (haystackType == SQLITE_NULL || needleType == SQLITE_NULL)
        return;
    const bool text = haystackType != SQLITE_BLOB || needleType != SQLITE_BLOB;
    const auto* haystack = static_cast<const char*>(
        text ? static_cast<const void*>(sqlite3_value_text(argv[0])) : sqlite3_value_blob(argv[0]));
    const int haystackBytes = sqlite3_value_bytes(argv[0]);
    const auto* needle = static_cast<const char*>(text ? static_cast<const void*>(sqlite3_value_text(argv[1]))
                                                       : sqlite3_value_blob(argv[1]));
    const int needleBytes = sqlite3_value_bytes(argv[1]);
    if (needleBytes == 0) {
        sqlite3_result_int(context, 1);
        return;
    }
    if ((!haystack && haystackBytes > 0) || !needle) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const char* end = haystack + haystackBytes;
    const char* from = haystack;
    const char* found = nullptr;
    while (from < end) {
        found = static_cast<const char*>(memmem(from, size_t(end - from), needle, size_t(needleBytes)));
        // A text matches only where a character begins.
        if (!found || !text || (static_cast<unsigned char>(*found) & 0xC0) != 0x80)
            break;
        from = found + 1;
        found = nullptr;
    }
    if (!found) {
        sqlite3_result_int(context, 0);
        return;
    }
    sqlite3_int64 position = 1;
    for (const char* at = haystack; at < found; ++at)
        if (!text || (static_cast<unsigned char>(*at) & 0xC0) != 0x80)
            ++position;
    sqlite3_result_int64(context, position);
}
// replace() as SQLite's own: every occurrence from the left, none overlapping, byte for byte; an
// empty pattern gives the first argument unchanged. The occurrences are found in linear time
// (glibc's memmem) and counted first, so the result is allocated once at its size.
void linearReplace(sqlite3_context* context, int, sqlite3_value** argv) {
    const auto* str = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (!str)
        return;
    const sqlite3_int64 strBytes = sqlite3_value_bytes(argv[0]);
    const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    if (!pattern)
        return;
    if (pattern[0] == 0) {
        sqlite3_result_value(context, argv[0]);
        return;
    }
    const sqlite3_int64 patternBytes = sqlite3_value_bytes(argv[1]);
    const auto* rep = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
    if (!rep)
        return;
    const sqlite3_int64 repBytes = sqlite3_value_bytes(argv[2]);
    const sqlite3_int64 limit = sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1);
    if (strBytes + 1 > limit) {
        sqlite3_result_error_toobig(context);
        return;
    }
    const char* end = str + strBytes;
    const auto next = [&](const char* from) -> const char* {
        if (end - from < patternBytes)
            return nullptr;
        return static_cast<const char*>(memmem(from, size_t(end - from), pattern, size_t(patternBytes)));
    };
    sqlite3_int64 found = 0;
    for (const char* at = next(str); at; at = next(at + patternBytes))
        ++found;
    const sqlite3_int64 outBytes = strBytes + found * (repBytes - patternBytes);
    if (found > 0 && outBytes > limit) {
        sqlite3_result_error_toobig(context);
        return;
    }
    auto* out = static_cast<char*>(sqlite3_malloc64(sqlite3_uint64(outBytes) + 1));
    if (!out) {
        sqlite3_result_error_nomem(context);
        return;
    }
    char* o = out;
    const char* from = str;
    for (const char* at = next(str); at; at = next(from)) {
        std::memcpy(o, from, size_t(at - from));
        o += at - from;
        std::memcpy(o, rep, size_t(repBytes));
        o += repBytes;
        from = at + patternBytes;
    }
    std::memcpy(o, from, size_t(end - from));
    o += end - from;
    *o = 0;
    sqlite3_result_text64(context, out, sqlite3_uint64(o - out), sqlite3_free, SQLITE_UTF8);
}

// The characters of trim()'s set as SQLite splits them (a byte from 0xC0 up with the continuation
// bytes after it, any other byte alone), each with its place in the set: where several match, the
// first in the set is trimmed, as SQLite's own does.
class TrimSet {
public:
    explicit TrimSet(const unsigned char* set) {
        std::fill(std::begin(_single), std::end(_single), INT_MAX);
        _ends.push_back(INT_MAX); // the root
        int index = 0;
        for (const unsigned char* z = set; *z; ++index) {
            const unsigned char* start = z;
            if (*z++ >= 0xC0)
                while ((*z & 0xC0) == 0x80)
                    ++z;
            if (z - start == 1) {
                _single[*start] = std::min(_single[*start], index);
                continue;
            }
            int node = 0;
            for (const unsigned char* b = start; b < z; ++b)
                node = childOrNew(node, *b);
            _ends[size_t(node)] = std::min(_ends[size_t(node)], index);
        }
        _count = index;
    }
    bool empty() const { return _count == 0; }

    // The bytes the first character of the set that begins `in` takes, 0 when none does.
    size_t front(const unsigned char* in, size_t n) const {
        int best = _single[in[0]];
        size_t bestLength = best < INT_MAX ? 1 : 0;
        if (in[0] >= 0xC0) {
            int node = child(0, in[0]);
            for (size_t i = 1; node > 0 && i < n && (in[i] & 0xC0) == 0x80; ++i) {
                node = child(node, in[i]);
                if (node > 0 && _ends[size_t(node)] < best) {
                    best = _ends[size_t(node)];
                    bestLength = i + 1;
                }
            }
        }
        return bestLength;
    }

    // The same at the end of in[start, end): the last byte alone, or the character that a lead
    // byte and all the continuation bytes up to the end make. `walk` keeps the characters of the
    // set along the last lead's continuation bytes, so that trimming those bytes one at a time
    // walks them once.
    struct Walk {
        const unsigned char* lead = nullptr;
        std::vector<std::pair<size_t, int>> ends; // (bytes from the lead, place in the set)
    };
    size_t back(const unsigned char* start, const unsigned char* end, Walk& walk) const {
        int best = _single[end[-1]];
        size_t bestLength = best < INT_MAX ? 1 : 0;
        if (!walk.lead || walk.lead >= end - 1) {
            // The byte before the last run of continuation bytes, walked back to once for the run.
            const unsigned char* lead = end - 1;
            while (lead > start && (*lead & 0xC0) == 0x80)
                --lead;
            walk.lead = lead;
            walk.ends.clear();
            if (lead < end - 1 && *lead >= 0xC0) {
                int node = child(0, *lead);
                for (const unsigned char* b = lead + 1; node > 0 && b < end; ++b) {
                    node = child(node, *b);
                    if (node > 0 && _ends[size_t(node)] < INT_MAX)
                        walk.ends.emplace_back(size_t(b + 1 - lead), _ends[size_t(node)]);
                }
            }
        }
        if (walk.lead < end - 1 && *walk.lead >= 0xC0) {
            const size_t length = size_t(end - walk.lead);
            while (!walk.ends.empty() && walk.ends.back().first > length)
                walk.ends.pop_back();
            if (!walk.ends.empty() && walk.ends.back().first == length && walk.ends.back().second < best) {
                best = walk.ends.back().second;
                bestLength = length;
            }
        }
        return bestLength;
    }

private:
    int child(int node, unsigned char byte) const {
        const auto it = _children.find((std::uint64_t(unsigned(node)) << 8) | byte);
        return it == _children.end() ? -1 : it->second;
    }
    int childOrNew(int node, unsigned char byte) {
        const std::uint64_t key = (std::uint64_t(unsigned(node)) << 8) | byte;
        const auto it = _children.find(key);
        if (it != _children.end())
            return it->second;
        const int made = int(_ends.size());
        _ends.push_back(INT_MAX);
        _children.emplace(key, made);
        return made;
    }
    int _single[256];
    std::vector<int> _ends;
    std::unordered_map<std::uint64_t, int> _children;
    int _count = 0;
};

// trim(X, Y), ltrim(X, Y), rtrim(X, Y) as SQLite's own (user data: 1 left, 2 right, 3 both).
void linearTrim(sqlite3_context* context, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL)
        return;
    const unsigned char* in = sqlite3_value_text(argv[0]);
    if (!in)
        return;
    size_t n = size_t(sqlite3_value_bytes(argv[0]));
    const unsigned char* set = sqlite3_value_text(argv[1]);
    if (!set)
        return;
    const TrimSet chars(set);
    if (!chars.empty()) {
        const auto sides = int(reinterpret_cast<std::intptr_t>(sqlite3_user_data(context)));
        if (sides & 1) {
            while (n > 0) {
                const size_t length = chars.front(in, n);
                if (length == 0)
                    break;
                in += length;
                n -= length;
            }
        }
        if (sides & 2) {
            TrimSet::Walk walk;
            while (n > 0) {
                const size_t length = chars.back(in, in + n, walk);
                if (length == 0)
                    break;
                n -= length;
            }
        }
    }
    sqlite3_result_text64(context, reinterpret_cast<const char*>(in), sqlite3_uint64(n), SQLITE_TRANSIENT,
                          SQLITE_UTF8);
}

// --- LIKE and GLOB ---

// SQLite's reading of a character: lenient, any number of continuation bytes, 0xFFFD for what
// cannot be a character.
const unsigned char utf8Trans1[] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

std::uint32_t utf8Read(const unsigned char*& z) {
    std::uint32_t c = *z++;
    if (c >= 0xC0) {
        c = utf8Trans1[c - 0xC0];
        while ((*z & 0xC0) == 0x80)
            c = (c << 6) + (0x3F & *z++);
        if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE)
            c = 0xFFFD;
    }
    return c;
}

int utf8CharCount(const unsigned char* z) {
    int count = 0;
    while (*z) {
        if (*z++ >= 0xC0)
            while ((*z & 0xC0) == 0x80)
                ++z;
        ++count;
    }
    return count;
}

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// One character of a pattern between its wildcards: a character (case-folded for LIKE), any
// character, or a set. As ranges of characters.
struct Token {
    Ranges ranges;
    bool literal = false;
    std::uint32_t c = 0;
    bool matches(std::uint32_t ch) const {
        if (literal)
            return ch == c;
        const auto it = std::upper_bound(ranges.begin(), ranges.end(), ch,
                                         [](std::uint32_t v, const auto& r) { return v < r.first; });
        return it != ranges.begin() && ch <= std::prev(it)->second;
    }
};

Ranges normalised(Ranges ranges, bool invert) {
    std::sort(ranges.begin(), ranges.end());
    Ranges merged;
    for (const auto& r : ranges) {
        if (r.first > r.second)
            continue;
        if (!merged.empty() && std::uint64_t(r.first) <= std::uint64_t(merged.back().second) + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }
    if (!invert)
        return merged;
    Ranges complement;
    std::uint64_t from = 1; // a set never matches the end of the text
    for (const auto& r : merged) {
        if (r.first > from)
            complement.emplace_back(std::uint32_t(from), r.first - 1);
        from = std::max<std::uint64_t>(from, std::uint64_t(r.second) + 1);
    }
    if (from <= 0xFFFFFFFFu)
        complement.emplace_back(std::uint32_t(from), 0xFFFFFFFFu);
    return complement;
}

struct Pattern {
    std::vector<std::vector<Token>> segments{{}}; // between the "%" or "*"
    bool never = false;                           // an escape or a set left open at the end: nothing matches
};

struct PatternKind {
    std::uint32_t matchAll;
    std::uint32_t matchOne;
    std::uint32_t escape; // LIKE's ESCAPE character, '[' for GLOB, 0 for none
    bool glob;
};

std::uint32_t folded(std::uint32_t c, bool glob) {
    return !glob && c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Read as SQLite's patternCompare reads a pattern.
Pattern parse(const unsigned char* z, const PatternKind& kind) {
    Pattern p;
    const auto literal = [&](std::uint32_t c) {
        Token t;
        t.literal = true;
        t.c = folded(c, kind.glob);
        p.segments.back().push_back(std::move(t));
    };
    std::uint32_t c = 0;
    while ((c = utf8Read(z)) != 0) {
        if (c == kind.matchAll) {
            p.segments.emplace_back();
            continue;
        }
        if (c == kind.escape) {
            if (!kind.glob) {
                c = utf8Read(z);
                if (c == 0) {
                    p.never = true;
                    return p;
                }
                literal(c);
                continue;
            }
            Ranges ranges;
            bool invert = false;
            std::uint32_t prior = 0;
            std::uint32_t c2 = utf8Read(z);
            if (c2 == '^') {
                invert = true;
                c2 = utf8Read(z);
            }
            if (c2 == ']') {
                ranges.emplace_back(']', ']');
                c2 = utf8Read(z);
            }
            while (c2 && c2 != ']') {
                if (c2 == '-' && z[0] != ']' && z[0] != 0 && prior > 0) {
                    c2 = utf8Read(z);
                    ranges.emplace_back(prior, c2);
                    prior = 0;
                } else {
                    ranges.emplace_back(c2, c2);
                    prior = c2;
                }
                c2 = utf8Read(z);
            }
            if (c2 == 0) {
                p.never = true;
                return p;
            }
            Token t;
            t.ranges = normalised(std::move(ranges), invert);
            p.segments.back().push_back(std::move(t));
            continue;
        }
        if (c == kind.matchOne) {
            Token t;
            t.ranges = {{1u, 0xFFFFFFFFu}};
            p.segments.back().push_back(std::move(t));
            continue;
        }
        literal(c);
    }
    return p;
}

// The text, read one character at a time up to its first NUL (where SQLite's own stops too).
struct Cursor {
    const unsigned char* z;
    bool glob;
    bool atEnd() const { return *z == 0; }
    std::uint32_t next() { return folded(utf8Read(z), glob); }
};

// One piece of a pattern between its "%" or "*", with what finding it needs, worked out once per
// pattern: for a piece of only characters, its Knuth-Morris-Pratt table; for one with "_", "?" or
// sets, the bits of the places each character matches (shift-and).
struct Piece {
    std::vector<Token> tokens;
    bool onlyLiterals = true;
    std::vector<size_t> fail;
    size_t words = 0;
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> masks;
    size_t ascii[128] = {};

    size_t intervalOf(std::uint64_t c) const {
        return size_t(std::upper_bound(starts.begin(), starts.end(), c) - starts.begin()) - 1;
    }
    const std::uint64_t* maskOf(std::uint32_t c) const {
        return &masks[(c < 128 ? ascii[c] : intervalOf(c)) * words];
    }

    // The first character when it is one ASCII character (in both cases for LIKE), as strpbrk
    // takes it.
    bool firstAscii = false;
    bool firstOther = false;
    char firstBoth[3] = {};

    Piece(std::vector<Token> t, bool glob) : tokens(std::move(t)) {
        const size_t m = tokens.size();
        onlyLiterals = std::all_of(tokens.begin(), tokens.end(), [](const Token& k) { return k.literal; });
        if (m == 0)
            return;
        const Token& first = tokens.front();
        if (first.literal && first.c > 0 && first.c < 128) {
            firstAscii = true;
            firstBoth[0] = char(first.c);
            if (!glob && first.c >= 'a' && first.c <= 'z') {
                firstOther = true;
                firstBoth[1] = char(first.c - ('a' - 'A'));
            }
        }
        if (onlyLiterals) {
            fail.assign(m, 0);
            for (size_t i = 1, k = 0; i < m; ++i) {
                while (k > 0 && tokens[i].c != tokens[k].c)
                    k = fail[k - 1];
                if (tokens[i].c == tokens[k].c)
                    ++k;
                fail[i] = k;
            }
            return;
        }
        words = (m + 63) / 64;
        starts = {0};
        for (const Token& k : tokens) {
            const Ranges own = k.literal ? Ranges{{k.c, k.c}} : k.ranges;
            for (const auto& r : own) {
                starts.push_back(r.first);
                if (r.second < 0xFFFFFFFFu)
                    starts.push_back(std::uint64_t(r.second) + 1);
            }
        }
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        masks.assign(starts.size() * words, 0);
        for (size_t j = 0; j < m; ++j) {
            const Token& k = tokens[j];
            const Ranges own = k.literal ? Ranges{{k.c, k.c}} : k.ranges;
            for (const auto& r : own)
                for (size_t i = intervalOf(r.first), last = intervalOf(r.second); i <= last; ++i)
                    masks[i * words + j / 64] |= std::uint64_t(1) << (j % 64);
        }
        for (std::uint32_t c = 0; c < 128; ++c)
            ascii[c] = intervalOf(c);
    }

    // Whether the piece matches the text at the cursor; the cursor ends after it.
    bool matchHere(Cursor& cursor) const {
        for (const Token& t : tokens)
            if (cursor.atEnd() || !t.matches(cursor.next()))
                return false;
        return true;
    }

    // Where the piece can start: the next place of its first character, when that is one ASCII
    // character (such a byte is never part of another character). False when there is none.
    bool skipToFirst(Cursor& cursor) const {
        if (!firstAscii)
            return true;
        const char* z = reinterpret_cast<const char*>(cursor.z);
        const char* at = firstOther ? std::strpbrk(z, firstBoth) : std::strchr(z, firstBoth[0]);
        if (!at) {
            cursor.z += std::strlen(z);
            return false;
        }
        cursor.z = reinterpret_cast<const unsigned char*>(at);
        return true;
    }

    // Finds the leftmost place, from the cursor on, where the piece matches, in one pass; the
    // cursor ends after it. `state` holds `words` words.
    bool find(Cursor& cursor, std::uint64_t* state) const {
        const size_t m = tokens.size();
        if (onlyLiterals) {
            size_t j = 0;
            while (!cursor.atEnd()) {
                if (j == 0 && !skipToFirst(cursor))
                    return false;
                const std::uint32_t c = cursor.next();
                while (j > 0 && tokens[j].c != c)
                    j = fail[j - 1];
                if (tokens[j].c == c)
                    ++j;
                if (j == m)
                    return true;
            }
            return false;
        }
        std::fill(state, state + words, 0);
        const size_t lastWord = (m - 1) / 64;
        const std::uint64_t lastBit = std::uint64_t(1) << ((m - 1) % 64);
        if (words == 1) {
            std::uint64_t bits = 0;
            while (!cursor.atEnd()) {
                if (bits == 0 && !skipToFirst(cursor))
                    return false;
                bits = ((bits << 1) | 1) & *maskOf(cursor.next());
                if (bits & lastBit)
                    return true;
            }
            return false;
        }
        while (!cursor.atEnd()) {
            const std::uint64_t* mask = maskOf(cursor.next());
            std::uint64_t carry = 1;
            for (size_t w = 0; w < words; ++w) {
                const std::uint64_t shifted = (state[w] << 1) | carry;
                carry = state[w] >> 63;
                state[w] = shifted & mask[w];
            }
            if (state[lastWord] & lastBit)
                return true;
        }
        return false;
    }
};

// A pattern read once, for every row of a statement that gives the same pattern.
struct Compiled {
    std::vector<Piece> pieces;
    bool never = false;
    std::uint32_t escape = 0;
    std::vector<std::uint64_t> state; // the widest piece's words, for find()

    Compiled(const unsigned char* z, const PatternKind& kind) : escape(kind.escape) {
        Pattern p = parse(z, kind);
        never = p.never;
        size_t words = 0;
        for (auto& tokens : p.segments) {
            pieces.emplace_back(std::move(tokens), kind.glob);
            words = std::max(words, pieces.back().words);
        }
        state.assign(words, 0);
    }

    // Whether the whole text matches: the first piece at its start, the last at its end, and each
    // piece between at the leftmost place after the one before (taking the leftmost place never
    // loses a match, since what follows may start anywhere after it).
    bool matches(const unsigned char* text, bool glob) {
        if (never)
            return false;
        Cursor cursor{text, glob};
        if (!pieces.front().matchHere(cursor))
            return false;
        const size_t last = pieces.size() - 1;
        if (last == 0)
            return cursor.atEnd();
        for (size_t i = 1; i < last; ++i)
            if (!pieces[i].tokens.empty() && !pieces[i].find(cursor, state.data()))
                return false;
        const Piece& tail = pieces[last];
        if (tail.tokens.empty())
            return true;
        Cursor probe = cursor;
        size_t remaining = 0;
        while (!probe.atEnd()) {
            probe.next();
            ++remaining;
        }
        if (remaining < tail.tokens.size())
            return false;
        for (size_t i = tail.tokens.size(); i < remaining; ++i)
            cursor.next();
        return tail.matchHere(cursor);
    }
};

const PatternKind likeKind{'%', '_', 0, false};
const PatternKind globKind{'*', '?', '[', true};

// like(pattern, text [, escape]) and glob(pattern, text) as SQLite's own, errors included. The
// pattern is read once per statement while it stays the same (SQLite keeps it with the argument).
void linearLike(sqlite3_context* context, int argc, sqlite3_value** argv) {
    PatternKind kind = *static_cast<const PatternKind*>(sqlite3_user_data(context));
    sqlite3* db = sqlite3_context_db_handle(context);
    // As the library was built: Debian's matches no blob.
    static const bool blobsNeverMatch = sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS") != 0;
    if (blobsNeverMatch &&
        (sqlite3_value_type(argv[0]) == SQLITE_BLOB || sqlite3_value_type(argv[1]) == SQLITE_BLOB)) {
        sqlite3_result_int(context, 0);
        return;
    }
    auto* kept = static_cast<Compiled*>(sqlite3_get_auxdata(context, 0));
    if (kept && argc == 2) {
        // The same pattern as on the row before: judged then already.
        const unsigned char* text = sqlite3_value_text(argv[1]);
        if (text)
            sqlite3_result_int(context, kept->matches(text, kind.glob) ? 1 : 0);
        return;
    }
    if (sqlite3_value_bytes(argv[0]) > sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    if (argc == 3) {
        const unsigned char* escape = sqlite3_value_text(argv[2]);
        if (!escape)
            return;
        if (utf8CharCount(escape) != 1) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
        kind.escape = utf8Read(escape);
        if (kind.escape == kind.matchAll)
            kind.matchAll = 0;
        if (kind.escape == kind.matchOne)
            kind.matchOne = 0;
    }
    const unsigned char* pattern = sqlite3_value_text(argv[0]);
    const unsigned char* text = sqlite3_value_text(argv[1]);
    if (!pattern || !text)
        return;
    if (kept && kept->escape == kind.escape) {
        sqlite3_result_int(context, kept->matches(text, kind.glob) ? 1 : 0);
        return;
    }
    auto* made = new (std::nothrow) Compiled(pattern, kind);
    if (!made) {
        sqlite3_result_error_nomem(context);
        return;
    }
    sqlite3_result_int(context, made->matches(text, kind.glob) ? 1 : 0);
    // SQLite keeps it while the pattern argument stays the same, and frees it otherwise.
    sqlite3_set_auxdata(context, 0, made, [](void* p) { delete static_cast<Compiled*>(p); });
}

} // namespace

namespace {
struct Replacement {
    const char* name;
    int arguments;
    void* data;
    void (*function)(sqlite3_context*, int, sqlite3_value**);
};

template <std::size_t N> void replace(sqlite3* db, const Replacement (&replacements)[N]) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    for (const Replacement& r : replacements) {
        const int rc = sqlite3_create_function_v2(db, r.name, r.arguments, flags, r.data, r.function, nullptr,
                                                  nullptr, nullptr);
        if (rc != SQLITE_OK)
            throw SqlError(
                QStringLiteral("the connection's %1() could not be set up").arg(QLatin1String(r.name)), rc);
    }
}
} // namespace

void registerLinearFunctions(sqlite3* db) {
    const Replacement replacements[] = {
        {"printf", -1, nullptr, boundedPrintf},
        {"format", -1, nullptr, boundedPrintf},
        {"instr", 2, nullptr, linearInstr},
        {"replace", 3, nullptr, linearReplace},
        {"ltrim", 2, reinterpret_cast<void*>(std::intptr_t(1)), linearTrim},
        {"rtrim", 2, reinterpret_cast<void*>(std::intptr_t(2)), linearTrim},
        {"trim", 2, reinterpret_cast<void*>(std::intptr_t(3)), linearTrim},
    };
    replace(db, replacements);
}

void registerLinearPatterns(sqlite3* db) {
    const Replacement replacements[] = {
        {"like", 2, const_cast<PatternKind*>(&likeKind), linearLike},
        {"like", 3, const_cast<PatternKind*>(&likeKind), linearLike},
        {"glob", 2, const_cast<PatternKind*>(&globKind), linearLike},
    };
    replace(db, replacements);
}

} // namespace sql
