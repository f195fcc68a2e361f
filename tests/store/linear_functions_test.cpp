/*
 * Runs the same SQL on two in-memory connections, one with the program's text functions and one
 * opened straight through SQLite's C API, and compares the type, bytes and error text that come
 * back. Almost no expected answer is written down: the second connection supplies it, for
 * hand-picked edge cases, for seeded random ones and for whole tables. evaluate() is the common
 * path, from binding the arguments to copying the result into an Outcome. The last two tests use
 * fixed answers instead, one for calls on very long texts and one for how a query uses its index.
 */
#include <gtest/gtest.h>

#include "store/linear_functions.h"
#include "store/sqlite_db.h"

#include <random>
#include <sqlite3.h>

// The program's own like(), glob(), replace() and trim() give what SQLite's own give, on the same
// arguments, errors included; they only take linear time where SQLite's take the product of their
// arguments' lengths.
namespace {

// A result as SQLite hands it out: its type and bytes, or the error's text.
struct Outcome {
    // Stays 0 when the call fails. SQLite's type codes run from 1 to 5, so a failure can't compare
    // equal to a result, not even to NULL.
    int type = 0;
    QByteArray bytes;
    QString error;
    // A null and an empty QByteArray compare equal, so only the type tells SQL NULL from an empty
    // text.
    bool operator==(const Outcome& o) const { return type == o.type && bytes == o.bytes && error == o.error; }
};

// GoogleTest prints both sides of a failed EXPECT_EQ through this. The bytes go out as hex because
// they may hold NULs or broken UTF-8.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "type " << o.type << " bytes " << o.bytes.toHex().toStdString() << " error "
               << o.error.toStdString();
}

// Chooses the SQL type from the QVariant's type. Whatever is not invalid, a QByteArray or a 64-bit
// integer goes in as UTF-8 text, a double included: -0.5 arrives as the text "-0.5". Integers in
// the cases are therefore written with LL, since a plain int would be bound as text too.
void bind(sqlite3_stmt* st, int i, const QVariant& v) {
    if (!v.isValid())
        sqlite3_bind_null(st, i);
    else if (v.typeId() == QMetaType::QByteArray)
        sqlite3_bind_blob(st, i, v.toByteArray().constData(), int(v.toByteArray().size()), SQLITE_TRANSIENT);
    else if (v.typeId() == QMetaType::LongLong)
        sqlite3_bind_int64(st, i, v.toLongLong());
    else {
        // constData() is not null even for an empty array, so "" is bound as an empty text; a null
        // pointer would bind NULL. SQLITE_TRANSIENT has SQLite copy the bytes at once, as t is
        // gone before the statement is stepped.
        const QByteArray t = v.toString().toUtf8();
        sqlite3_bind_text(st, i, t.constData(), int(t.size()), SQLITE_TRANSIENT);
    }
}

// Text arguments given as raw bytes (possibly not UTF-8) are bound as texts of those bytes.
struct RawText {
    QByteArray bytes;
};

// Puts "SELECT " before the call, binds args[0] to ?1, args[1] to ?2 and so on, and keeps the
// first column of the first row. The call may carry a FROM clause, which the table test uses, and
// args may then be empty.
Outcome evaluate(sqlite3* db, const char* call, const QList<std::variant<QVariant, RawText>>& args) {
    sqlite3_stmt* st = nullptr;
    Outcome o;
    // A failed prepare leaves st null, so this early return has nothing to finalize.
    if (sqlite3_prepare_v2(db, (QByteArray("SELECT ") + call).constData(), -1, &st, nullptr) != SQLITE_OK) {
        o.error = QString::fromUtf8(sqlite3_errmsg(db));
        return o;
    }
    for (int i = 0; i < args.size(); ++i) {
        if (const auto* raw = std::get_if<RawText>(&args[i]))
            sqlite3_bind_text(st, i + 1, raw->bytes.constData(), int(raw->bytes.size()), SQLITE_TRANSIENT);
        else
            bind(st, i + 1, std::get<QVariant>(args[i]));
    }
    if (sqlite3_step(st) == SQLITE_ROW) {
        // The type has to be read before the blob: asking for the bytes of an integer converts it
        // to text, and SQLite leaves the reported type undefined after a conversion. The integer 1
        // gives SQLITE_INTEGER with the byte "1".
        o.type = sqlite3_column_type(st, 0);
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, 0));
        // The pointer belongs to the statement and ends with sqlite3_finalize(), so the bytes are
        // copied here. For an empty value it may be null, which with a length of 0 makes an empty
        // array.
        o.bytes = QByteArray(p, sqlite3_column_bytes(st, 0));
    } else {
        // Read before the statement is finalized, as the message belongs to the connection and
        // later calls on it can replace it.
        o.error = QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(st);
    return o;
}

// SQLite's own functions: a connection opened without the program's set-up.
struct Builtin {
    sqlite3* db = nullptr;
    Builtin() { sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr); }
    // sqlite3_close() refuses to close while a statement is still open, so each statement prepared
    // on db must be finalized first, as evaluate() does.
    ~Builtin() { sqlite3_close(db); }
};

// Joins 0 to maxLength entries of the alphabet. The limit counts entries, not bytes: 7 times "€"
// is 21 bytes. An entry listed twice is drawn twice as often. The sequence of mt19937 is fixed by
// the C++ standard and no library distribution is used, so the same generator state gives the same
// text everywhere.
QByteArray randomText(std::mt19937& rng, const std::vector<QByteArray>& alphabet, int maxLength) {
    QByteArray out;
    const int n = int(rng() % unsigned(maxLength + 1));
    for (int i = 0; i < n; ++i)
        out += alphabet[rng() % alphabet.size()];
    return out;
}
} // namespace

TEST(LinearFunctions, GiveWhatSqlitesOwnGive) {
    sql::Database ours(QStringLiteral(":memory:"));
    // A Database keeps SQLite's LIKE and GLOB until this call; without it, those cases would
    // compare SQLite with itself.
    sql::registerLinearPatterns(ours.handle());
    Builtin theirs;
    using Args = QList<std::variant<QVariant, RawText>>;
    // The length is given because the bytes start with a NUL: without it the array would end
    // before its first byte. It holds NUL, "a", the two bytes of "é" and NUL.
    const QByteArray blob("\x00\x61\xc3\xa9\x00", 5);
    // For like() and glob() the pattern comes first and the text second, the reverse of the
    // operators: like('a%', 'ABC') is 'ABC' LIKE 'a%'. Some cases turn on one rule each: with "\"
    // as escape, "10\%" stands for the literal "10%" and so does not match "100"; replacing "aa"
    // in "aaaa" finds two matches that don't overlap and gives "bb". A new case needs only its
    // call and arguments, as its answer comes from the other connection.
    const QList<std::pair<const char*, Args>> cases{
        {"like(?1, ?2)", {QVariant("a%"), QVariant("ABC")}},
        {"like(?1, ?2)", {QVariant("%é%"), QVariant("cafÉ café")}},
        {"like(?1, ?2)", {QVariant("%É%"), QVariant("café")}}, // no folding past ASCII
        {"like(?1, ?2)", {QVariant("_b_"), QVariant("ébé")}},
        {"like(?1, ?2)", {QVariant("%"), QVariant("")}},
        {"like(?1, ?2)", {QVariant(""), QVariant("")}},
        {"like(?1, ?2)", {QVariant(), QVariant("a")}},
        {"like(?1, ?2)", {QVariant("a"), QVariant()}},
        {"like(?1, ?2)", {QVariant(12LL), QVariant(123LL)}},
        {"like(?1, ?2)", {QVariant("1%"), QVariant(123LL)}},
        {"like(?1, ?2)", {QVariant(QByteArray("a%")), QVariant(QByteArray("abc"))}},
        {"like(?1, ?2)", {QVariant("a%"), QVariant(blob)}},
        {"like(?1, ?2, ?3)", {QVariant("10\\%%"), QVariant("10% off"), QVariant("\\")}},
        {"like(?1, ?2, ?3)", {QVariant("10\\%"), QVariant("100"), QVariant("\\")}},
        {"like(?1, ?2, ?3)", {QVariant("a\\"), QVariant("a"), QVariant("\\")}},
        {"like(?1, ?2, ?3)", {QVariant("%\\"), QVariant("a"), QVariant("\\")}},
        {"like(?1, ?2, ?3)", {QVariant("a%%b"), QVariant("a%b"), QVariant("%")}},
        {"like(?1, ?2, ?3)", {QVariant("a__"), QVariant("a_"), QVariant("_")}},
        {"like(?1, ?2, ?3)", {QVariant("a%"), QVariant("ab"), QVariant("ab")}},
        {"like(?1, ?2, ?3)", {QVariant("a%"), QVariant("ab"), QVariant("")}},
        {"like(?1, ?2, ?3)", {QVariant("a%"), QVariant("ab"), QVariant()}},
        {"like(?1, ?2, ?3)", {QVariant("%é_"), QVariant("xéy"), QVariant("é")}},
        {"glob(?1, ?2)", {QVariant("*[a-c]?"), QVariant("xxbz")}},
        {"glob(?1, ?2)", {QVariant("[^a-c]*"), QVariant("b")}},
        {"glob(?1, ?2)", {QVariant("[]]"), QVariant("]")}},
        {"glob(?1, ?2)", {QVariant("[]-a]"), QVariant("-")}},
        {"glob(?1, ?2)", {QVariant("[a-]"), QVariant("-")}},
        {"glob(?1, ?2)", {QVariant("[z-a]"), QVariant("m")}},
        {"glob(?1, ?2)", {QVariant("*[ab"), QVariant("a")}},
        {"glob(?1, ?2)", {QVariant("[é-ë]*"), QVariant("êx")}},
        {"glob(?1, ?2)", {QVariant("A*"), QVariant("abc")}},
        {"glob(?1, ?2)", {QVariant("*?"), QVariant("")}},
        {"glob(?1, ?2)", {QVariant("a*b*c"), QVariant("aXbYbZc")}},
        {"glob(?1, ?2)", {RawText{"\xc3*"}, RawText{"\xc3\x28"}}},
        {"glob(?1, ?2)", {RawText{"*\xff"}, RawText{"ab\xff"}}},
        {"like(?1, ?2)", {QVariant("%b"), QVariant(QByteArray("a\0b", 3))}}, // the text ends at a NUL
        {"like(?1, ?2)", {QVariant(QByteArray("%\0b", 3)), QVariant("ab")}},
        {"replace(?1, ?2, ?3)", {QVariant("abcabc"), QVariant("bc"), QVariant("X")}},
        {"replace(?1, ?2, ?3)", {QVariant("aaaa"), QVariant("aa"), QVariant("b")}},
        {"replace(?1, ?2, ?3)", {QVariant("abc"), QVariant(""), QVariant("X")}},
        {"replace(?1, ?2, ?3)", {QVariant(123LL), QVariant(""), QVariant("X")}},
        {"replace(?1, ?2, ?3)", {QVariant(12321LL), QVariant(2LL), QVariant(9LL)}},
        {"replace(?1, ?2, ?3)", {QVariant(blob), QVariant(QByteArray("\x00", 1)), QVariant("z")}},
        {"replace(?1, ?2, ?3)", {QVariant(blob), QVariant("é"), QVariant(QByteArray("\x00\x01", 2))}},
        {"replace(?1, ?2, ?3)", {QVariant(), QVariant("a"), QVariant("b")}},
        {"replace(?1, ?2, ?3)", {QVariant("a"), QVariant(), QVariant("b")}},
        {"replace(?1, ?2, ?3)", {QVariant("a"), QVariant("a"), QVariant()}},
        {"trim(?1, ?2)", {QVariant("xxhixx"), QVariant("x")}},
        {"ltrim(?1, ?2)", {QVariant("éaéhi"), QVariant("aé")}},
        {"rtrim(?1, ?2)", {QVariant("hiéé"), QVariant("é")}},
        {"trim(?1, ?2)", {QVariant("abc"), QVariant("")}},
        {"trim(?1, ?2)", {QVariant(1200LL), QVariant(0LL)}},
        {"trim(?1, ?2)", {QVariant(), QVariant("a")}},
        {"trim(?1, ?2)", {QVariant("a"), QVariant()}},
        {"trim(?1, ?2)", {QVariant(blob), QVariant(QByteArray("\x00", 1))}},
        {"rtrim(?1, ?2)", {RawText{"ab\xc3\xa9\xa9"}, RawText{"\xa9"}}},
        {"rtrim(?1, ?2)", {RawText{"ab\xc3\xa9\xa9"}, RawText{"a\xc3\xa9\xa9"}}},
        {"rtrim(?1, ?2)", {RawText{"ab\xc3\xa9\xa9"}, RawText{"\xc3\xa9\xa9z\xa9"}}},
        {"ltrim(?1, ?2)", {RawText{"\xc3\xa9\xa9x"}, RawText{"\xc3z\xc3\xa9"}}},
        {"ltrim(?1, ?2)", {RawText{"\xc3\xa9\xa9x"}, RawText{"\xc3\xa9z\xc3"}}},
    };
    // Counts from 0 in the order of the list above, so that a failure can be found among calls
    // with the same text.
    int index = 0;
    for (const auto& [call, args] : cases) {
        SCOPED_TRACE(QString("%1 on case %2").arg(call).arg(index++).toStdString());
        EXPECT_EQ(evaluate(ours.handle(), call, args), evaluate(theirs.db, call, args));
    }

    // Many more, drawn from small alphabets that hold every special character, UTF-8 of one to
    // three bytes and bytes that are no UTF-8.
    std::mt19937 rng(20240611);
    // "\xc3" and "\xa9" are the two bytes of "é". Drawn side by side they make a valid character,
    // apart they are a lead byte without its tail and a stray tail byte, so the borders between
    // characters get tested as well.
    const std::vector<QByteArray> textChars{"a", "b", "A",  "B", "%", "_", "*",    "?",    "[",   "]",
                                            "-", "^", "\\", "é", "É", "€", "\xc3", "\xa9", "\xff"};
    // "%" stands twice to double its share, which gives more patterns with several wildcards to
    // try against each other.
    const std::vector<QByteArray> likeChars{"a", "b", "A", "%", "%", "_", "\\", "é", "€", "\xa9"};
    const std::vector<QByteArray> globChars{"a", "b", "A", "*", "*", "?",   "[",
                                            "]", "-", "^", "é", "€", "\xc3"};
    // Each round makes seven comparisons, 140000 in all. The elements of a braced list are
    // evaluated from left to right, so the random draws below keep their order.
    for (int i = 0; i < 20000; ++i) {
        const Args like{RawText{randomText(rng, likeChars, 7)}, RawText{randomText(rng, textChars, 9)}};
        // The escape comes from the pattern's own alphabet, so it often occurs in the pattern and
        // can itself be "%" or "_". It is one entry long, and "é" and "€" make it an escape of
        // several bytes.
        const Args escaped{RawText{randomText(rng, likeChars, 7)}, RawText{randomText(rng, textChars, 9)},
                           RawText{likeChars[rng() % likeChars.size()]}};
        const Args glob{RawText{randomText(rng, globChars, 8)}, RawText{randomText(rng, textChars, 9)}};
        // The text to find has at most two entries, so that it often occurs in a text of up to
        // nine; it can also be empty.
        const Args replace{RawText{randomText(rng, textChars, 9)}, RawText{randomText(rng, textChars, 2)},
                           RawText{randomText(rng, textChars, 2)}};
        const Args trim{RawText{randomText(rng, textChars, 9)}, RawText{randomText(rng, textChars, 4)}};
        for (const auto& [call, args] : QList<std::pair<const char*, Args>>{{"like(?1, ?2)", like},
                                                                            {"like(?1, ?2, ?3)", escaped},
                                                                            {"glob(?1, ?2)", glob},
                                                                            {"replace(?1, ?2, ?3)", replace},
                                                                            {"trim(?1, ?2)", trim},
                                                                            {"ltrim(?1, ?2)", trim},
                                                                            {"rtrim(?1, ?2)", trim}}) {
            const Outcome mine = evaluate(ours.handle(), call, args);
            const Outcome builtin = evaluate(theirs.db, call, args);
            // Compared by hand instead of with EXPECT_EQ, so that the first difference ends the
            // test and one mistake does not print thousands of failures.
            if (!(mine == builtin)) {
                // The arguments are shown as hex. std::get throws on a QVariant, so the random
                // argument lists have to stay all RawText.
                QStringList shown;
                for (const auto& a : args)
                    shown << std::get<RawText>(a).bytes.toHex();
                ADD_FAILURE() << call << " on " << shown.join(", ").toStdString() << ": " << mine
                              << " where SQLite gives " << builtin;
                return;
            }
        }
    }
}

// Over a table, the pattern is read once for all the rows that give the same one: the answers of
// every row stay SQLite's, whether the pattern and escape are the same on every row or change.
TEST(LinearFunctions, APatternReadOnceGivesWhatSqlitesOwnGiveOnEveryRow) {
    sql::Database ours(QStringLiteral(":memory:"));
    sql::registerLinearPatterns(ours.handle());
    Builtin theirs;
    std::mt19937 rng(20251216);
    const std::vector<QByteArray> textChars{"a", "b", "A", "%", "_", "*", "?", "[", "]", "\\", "é", "\xc3"};
    const std::vector<QByteArray> patternChars{"a", "b", "A", "%", "%", "_", "*", "?", "[", "]", "\\", "é"};
    const char* create = "CREATE TABLE r (p TEXT, v TEXT, e TEXT)";
    // The same table is made on both connections and filled row by row with the same bytes in the
    // same order. group_concat() joins the answers in the order the rows come, so a different
    // order would look like a wrong answer.
    sqlite3_exec(ours.handle(), create, nullptr, nullptr, nullptr);
    sqlite3_exec(theirs.db, create, nullptr, nullptr, nullptr);
    for (int i = 0; i < 3000; ++i) {
        // The escape is one of the first four entries, "a", "b", "A" and "%", each a single
        // character as ESCAPE requires. Moving entries in patternChars changes which escapes are
        // tested.
        const QList<std::variant<QVariant, RawText>> row{RawText{randomText(rng, patternChars, 6)},
                                                         RawText{randomText(rng, textChars, 12)},
                                                         RawText{patternChars[rng() % 4]}};
        for (sqlite3* db : {ours.handle(), theirs.db}) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO r VALUES (?1, ?2, ?3)", -1, &st, nullptr);
            for (int c = 0; c < 3; ++c) {
                const QByteArray& bytes = std::get<RawText>(row[c]).bytes;
                // Bound as raw text because the value may hold a lone "\xc3", which would not
                // survive a conversion through QString.
                sqlite3_bind_text(st, c + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            }
            sqlite3_step(st);
            sqlite3_finalize(st);
        }
    }
    // The list goes from patterns constant for the whole statement, to a constant pattern whose
    // escape changes with each row, to patterns taken from the row itself. The last sorts by p, so
    // that rows with equal patterns follow each other while their escapes still differ.
    for (const char* call :
         {"group_concat(v LIKE '%a_b%', '') FROM r", "group_concat(v LIKE 'a%', '') FROM r",
          "group_concat(v LIKE '%%', '') FROM r", "group_concat(v GLOB '*[a-b]?*', '') FROM r",
          "group_concat(v GLOB '*é*', '') FROM r", "group_concat(v LIKE '%\\%%' ESCAPE '\\', '') FROM r",
          "group_concat(like('%a%b', v, e), '') FROM r", "group_concat(like(p, v), '') FROM r",
          "group_concat(glob(p, v), '') FROM r", "group_concat(like(p, v, e), '') FROM r",
          "group_concat(like(p, v, e), '') FROM (SELECT * FROM r ORDER BY p)"}) {
        SCOPED_TRACE(call);
        const Outcome mine = evaluate(ours.handle(), call, {});
        EXPECT_EQ(mine, evaluate(theirs.db, call, {}));
        // Each row adds one digit, 0 or 1, so 3000 rows give at least 3000 bytes. Without this
        // check, two empty tables or the same error on both connections would pass as equal.
        EXPECT_GE(mine.bytes.size(), 3000);
    }
}

// printf() gives SQLite's own answer for formats of every kind: flags, widths, precisions, "l"s,
// every conversion, arguments of every type and too few of them. Where SQLite's own gives null for
// an empty text, the program's gives the empty text.
TEST(LinearFunctions, PrintfGivesWhatSqlitesOwnGives) {
    // registerLinearPatterns() is not called here: printf() is tested as a plain Database gives
    // it.
    sql::Database ours(QStringLiteral(":memory:"));
    Builtin theirs;
    std::mt19937 rng(1216);
    // Empty entries are repeated in this and the next lists so that plain conversions such as "%d"
    // stay common among the decorated ones.
    const std::vector<QByteArray> flags{"", "", "-", "+", " ", "#", "!", "0", ",", "-0", "+ ", "#0"};
    // "*" takes the width from the next argument, as ".*" below does for the precision. One
    // conversion can thus use up three arguments.
    const std::vector<QByteArray> widths{"", "", "1", "5", "12", "*"};
    const std::vector<QByteArray> precisions{"", "", ".", ".0", ".2", ".7", ".*"};
    const std::vector<QByteArray> lengths{"", "", "", "l", "ll"};
    const QByteArray conversions = "diuxXofeEgGszqQwcpnrT%S";
    const std::vector<QByteArray> literals{"", "a", "é", " ", "|", "x%", "\xc3"};
    const QList<QVariant> values{QVariant(),
                                 QVariant(0LL),
                                 QVariant(-7LL),
                                 QVariant(1234567LL),
                                 QVariant(-9223372036854775807LL),
                                 QVariant(3.14159),
                                 QVariant(-0.5),
                                 QVariant(1e300),
                                 QVariant("texto"),
                                 QVariant("it's \"q\""),
                                 QVariant("é€x"),
                                 QVariant("12abc"),
                                 QVariant(""),
                                 QVariant(QByteArray("b\x00z", 3))};
    for (int i = 0; i < 20000; ++i) {
        QByteArray format;
        // From 0 to 3 conversions, each after a literal, with one more literal at the end. The
        // literal "x%" puts a percent sign right before the next conversion's own, so the two read
        // as "%%" and the rest becomes plain text.
        const int specs = int(rng() % 4);
        for (int k = 0; k < specs; ++k) {
            format += literals[rng() % literals.size()];
            format += '%' + flags[rng() % flags.size()] + widths[rng() % widths.size()] +
                      precisions[rng() % precisions.size()] + lengths[rng() % lengths.size()] +
                      conversions[rng() % unsigned(conversions.size())];
        }
        format += literals[rng() % literals.size()];
        if (rng() % 20 == 0)
            format += '%'; // a format that ends in the middle of a conversion
        QList<std::variant<QVariant, RawText>> args{RawText{format}};
        QByteArray call = "printf(?1";
        // From 0 to 4 values, drawn without regard to the format: too few, too many and values of
        // the wrong type all occur.
        const int given = int(rng() % 5);
        for (int a = 0; a < given; ++a) {
            args << values[rng() % values.size()];
            // ?1 is the format, so value number a, counted from 0, goes to ?(a + 2): two values
            // give "printf(?1, ?2, ?3)".
            call += ", ?" + QByteArray::number(a + 2);
        }
        call += ')';
        const Outcome mine = evaluate(ours.handle(), call.constData(), args);
        if (mine.error.contains("past the length limit"))
            continue; // a "*" given a huge number: refused, where SQLite's own pads for seconds
        // Run only after the check above, so a huge width that the program's own refuses does not
        // reach SQLite's.
        Outcome builtin = evaluate(theirs.db, call.constData(), args);
        // Only the type is changed. The bytes are empty on both sides, so a NULL standing for
        // anything but an empty text still shows as a difference.
        if (builtin.type == SQLITE_NULL && builtin.error.isEmpty())
            builtin.type = SQLITE_TEXT;
        if (!(mine == builtin)) {
            ADD_FAILURE() << call.constData() << " with format " << format.toStdString() << ": " << mine
                          << " where SQLite gives " << builtin;
            return;
        }
    }
}

// The calls that kept SQLite's own busy for a minute inside one call, which nothing can interrupt,
// end at once and give the same answer as SQLite's own would.
TEST(LinearFunctions, EndSoonWhereSqlitesOwnTakeTheProductOfTheirLengths) {
    sql::Database db(QStringLiteral(":memory:"));
    sql::registerLinearPatterns(db.handle());
    struct Case {
        QString call;
        QVariant expected;
    };
    // printf('%.*c', N, 'a') gives N times "a". The first pattern is 1 + 49998 + 1 = 50000 bytes,
    // SQLite's default limit for a pattern; trying it at each of a million places would take some
    // 5 * 10^10 steps. The answers follow from the texts: there is no "b" to find, so 0; trimming
    // "y" from "x" removes nothing, so 120000; two million "a" fit twice into four million, so
    // "cc" and 2.
    const QList<Case> cases{
        {"printf('%.*c',1000000,'a') LIKE '%'||printf('%.*c',49998,'a')||'b'", 0LL},
        {"printf('%.*c',1000000,'a') LIKE '%'||printf('%.*c',49998,'a')", 1LL},
        {"printf('%.*c',1000000,'a') GLOB '*'||printf('%.*c',49998,'a')||'b'", 0LL},
        {"printf('%.*c',1000000,'a') LIKE '%'||printf('%.*c',999,'_')||'b'", 0LL},
        {"printf('%.*c',1000000,'a') GLOB '*'||printf('%.*c',299,'[a]')||'b*'", 0LL},
        {"printf('%.*c',1000000,'a') GLOB printf('%.*c',200,'*')||printf('%.*c',100,'?')||'a'", 1LL},
        {"length(trim(printf('%.*c',120000,'x'), printf('%.*c',120000,'y')))", 120000LL},
        {"length(rtrim(printf('%.*c',120000,'x'), printf('%.*c',120000,'y')||'x'))", 0LL},
        {"length(replace(printf('%.*c',2000000,'a'), printf('%.*c',1000000,'a')||'b', 'c'))", 2000000LL},
        {"length(replace(printf('%.*c',4000000,'a'), printf('%.*c',2000000,'a'), 'c'))", 2LL},
    };
    for (const Case& c : cases) {
        // || binds tighter than LIKE and GLOB, so the whole chain on the right is the pattern.
        SCOPED_TRACE(c.call.toStdString());
        // SQLite's own took from 6 s to over 90 s for each of these; how long ours take against it
        // is bench/text_functions_bench.cpp's figure.
        EXPECT_EQ(db.query("SELECT " + c.call).first().at(0), c.expected);
    }
}

// The program's own connections keep SQLite's LIKE and GLOB, and with them its use of an index for a
// prefix pattern; the connections where SQL from outside runs have the linear ones (which SQLite
// cannot look up in an index) and give the same rows.
TEST(LinearFunctions, OnlyConnectionsForSqlFromOutsideGiveUpAnIndexForAPrefix) {
    // Joins the steps of the query plan. Column 3 is the step's description, which begins with
    // SEARCH for a lookup through an index and with SCAN for a walk over all rows.
    const auto plan = [](sql::Database& db, const QString& query) {
        QString steps;
        for (const sql::Row& row : db.query(QStringLiteral("EXPLAIN QUERY PLAN ") + query))
            steps += row.at(3).toString() + QLatin1Char(';');
        return steps;
    };
    const auto fill = [](sql::Database& db) {
        // The two columns differ in collation because SQLite uses an index for LIKE, which ignores
        // case, only where the index is NOCASE, and for GLOB, which does not, only where it is
        // BINARY, the default that w has.
        db.exec(QStringLiteral("CREATE TABLE t (v TEXT COLLATE NOCASE, w TEXT)"));
        db.exec(QStringLiteral("CREATE INDEX t_v ON t (v)"));
        db.exec(QStringLiteral("CREATE INDEX t_w ON t (w)"));
        db.transaction([&] {
            for (int i = 0; i < 300; ++i)
                db.execute(QStringLiteral("INSERT INTO t VALUES (?1, ?1)"),
                           {QStringLiteral("item-%1").arg(i)});
        });
    };
    sql::Database own(QStringLiteral(":memory:"));
    fill(own);
    sql::Database outside(QStringLiteral(":memory:"));
    sql::registerLinearPatterns(outside.handle());
    fill(outside);
    // Both count 111 of the names item-0 to item-299. For the prefix "item-1" these are item-1,
    // item-10 to item-19 and item-100 to item-199, so 1 + 10 + 100; "item-2" gives the same count.
    // The capitals in ITEM also need LIKE to ignore case.
    const QString queries[] = {
        QStringLiteral("SELECT count(*) FROM t WHERE v LIKE 'ITEM-1%'"),
        QStringLiteral("SELECT count(*) FROM t WHERE w GLOB 'item-2*'"),
    };
    for (const QString& query : queries) {
        SCOPED_TRACE(query.toStdString());
        EXPECT_TRUE(plan(own, query).contains(QStringLiteral("SEARCH"))) << plan(own, query).toStdString();
        EXPECT_FALSE(plan(outside, query).contains(QStringLiteral("SEARCH")))
            << plan(outside, query).toStdString();
        EXPECT_EQ(own.query(query).first().at(0).toLongLong(), 111);
        EXPECT_EQ(outside.query(query).first().at(0).toLongLong(), 111);
    }
}
