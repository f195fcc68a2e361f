#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "core/errors.h"
#include "core/text_clip.h"

#include "screens/shell/terms_dialog.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {
QString fixtureTerms() {
    QFile f(QStringLiteral(PELMO_STANDIN_DIR) + "/fixtures/terms.txt");
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}
} // namespace

TEST(TermsOfUse, ComesFromTheChosenServerInTheDeclaredCharacterSet) {
    StandinServer server;
    runTask(server.useForClient());
    EXPECT_EQ(runTask(TermsOfUse::fetch()), fixtureTerms());
    ASSERT_EQ(server.requests("terms").size(), 1);

    // The same words travel as different bytes: "í" is the single byte ED in Latin-1 but C3 AD in
    // UTF-8. Decoding with the wrong set therefore changes the text and fails the comparison. The
    // first case declares no charset and must be read as Latin-1; the last one puts the name in
    // quotes, which have to be stripped.
    struct Case {
        const char* contentType;
        QByteArray bytes;
        QString expected;
    };
    const QString text = QStringLiteral("Política de compañía");
    for (const Case& c : {Case{"text/plain", text.toLatin1(), text},
                          Case{"text/plain; charset=ISO-8859-1", text.toLatin1(), text},
                          Case{"text/plain; charset=\"utf-8\"", text.toUtf8(), text}}) {
        SCOPED_TRACE(c.contentType);
        server.misbehave("terms", "body",
                         {{"bodyBase64", QString::fromLatin1(c.bytes.toBase64())},
                          {"contentType", c.contentType},
                          {"times", 1}});
        EXPECT_EQ(runTask(TermsOfUse::fetch()), c.expected);
    }
}

TEST(TermsDialog, ShowsTheTextOrTheErrorText) {
    StandinServer server;
    runTask(server.useForClient());
    {
        TermsDialog dialog;
        // Construction alone starts the fetch, and the reply can't be handled before the event
        // loop runs in the wait below.
        EXPECT_TRUE(dialog.isFetching());
        ASSERT_TRUE(waitUntil([&] { return !dialog.isFetching(); }));
        EXPECT_EQ(dialog.shownText(), fixtureTerms());
    }
    for (const char* mode : {"status", "close"}) {
        SCOPED_TRACE(mode);
        // Qt tries a dropped GET once more by itself: let every try of this fetch fail.
        server.misbehave("terms", mode, {{"status", 404}, {"times", 3}});
        try {
            runTask(TermsOfUse::fetch());
            // FAIL() returns from the test instead of throwing, so the handler below can't swallow
            // it.
            FAIL() << "fetched";
        } catch (const PelmoError& e) {
            EXPECT_EQ(e.message(), "Failed to load terms of use");
        }
        // Faults the first fetch left unused are dropped and three new ones armed, so the dialog's
        // own fetch fails whatever number of tries came before.
        server.clearMisbehaviour("terms");
        server.misbehave("terms", mode, {{"status", 404}, {"times", 3}});
        TermsDialog dialog;
        ASSERT_TRUE(waitUntil([&] { return !dialog.isFetching(); }));
        EXPECT_EQ(dialog.shownText(), "Error cargando terminos y condiciones");
        server.clearMisbehaviour("terms");
    }
}

TEST(TermsDialog, TermsOfAnySizeOpenAtOnceAndReadOnAPieceAtATime) {
    StandinServer server;
    runTask(server.useForClient());
    QString clauses;
    // Each line carries the length of the text before it (0, then 60, and so on), so no two lines
    // are equal and a skipped or repeated piece breaks the prefix checks below.
    while (clauses.size() < 10'000'000)
        clauses += QStringLiteral("Cláusula %1: el vendedor acepta el tratamiento de sus datos.\n")
                       .arg(clauses.size());
    struct Case {
        const char* name;
        QString terms;
    };
    // The second text has no space or newline, so pieces can't depend on finding a line or word
    // end.
    const Case cases[] = {
        {"10 MB of lines", clauses},
        {"10 MB as one word", QString(10'000'000, QLatin1Char('x'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.misbehave("terms", "body",
                         {{"bodyBase64", QString::fromLatin1(c.terms.toUtf8().toBase64())},
                          {"contentType", "text/plain; charset=utf-8"},
                          {"times", 1}});
        TermsDialog dialog;
        dialog.show();
        ASSERT_TRUE(waitUntil([&] { return !dialog.isFetching(); }, 30000));
        QCoreApplication::processEvents();
        // Joins the piece labels in child order, taking out the run breaks so that the result
        // compares with the raw terms. Each label must also hold exactly what displayCut makes of
        // its characters. The comparisons use EXPECT_TRUE on ==, which keeps long texts out of a
        // failure message.
        auto shownPieces = [&] {
            QString all;
            for (QLabel* piece : dialog.findChildren<QLabel*>()) {
                if (piece->objectName() != "termsText" && piece->objectName() != "termsMore")
                    continue;
                const QString characters = QString(piece->text()).remove(TextClip::runBreak);
                EXPECT_TRUE(piece->text() == TextClip::displayCut(characters));
                all += characters;
            }
            return all;
        };
        // The start of the terms, a piece at a time, each within what a label lays out at once,
        // until the view is filled; the labels hold exactly those characters.
        auto* first = dialog.findChild<QLabel*>("termsText");
        ASSERT_NE(first, nullptr);
        EXPECT_LE(QString(first->text()).remove(TextClip::runBreak).size(), TextClip::displayHead);
        const QString shown = dialog.shownText();
        // For ten million characters the limit is 100,000: opening the dialog must not lay out the
        // whole text.
        EXPECT_LT(shown.size(), c.terms.size() / 100);
        EXPECT_TRUE(c.terms.startsWith(shown));
        EXPECT_TRUE(shownPieces() == shown);
        // Scrolling to the end shows the next piece, and the one after.
        auto* bar = dialog.findChild<QScrollArea*>("termsScroll")->verticalScrollBar();
        for (int i = 0; i < 2; ++i) {
            const qsizetype before = dialog.shownText().size();
            // The maximum is read afresh on every poll, since it moves as labels are added and
            // laid out. The length taken before the wait makes each round prove growth of its own.
            ASSERT_TRUE(waitUntil([&] {
                bar->setValue(bar->maximum());
                return dialog.shownText().size() > before;
            }));
        }
        EXPECT_TRUE(c.terms.startsWith(dialog.shownText()));
        EXPECT_TRUE(shownPieces() == dialog.shownText());
    }
}
