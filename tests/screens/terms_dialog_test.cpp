#include <gtest/gtest.h>

#include <QFile>
#include <QJsonObject>

#include "core/errors.h"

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
            FAIL() << "fetched";
        } catch (const PelmoError& e) {
            EXPECT_EQ(e.message(), "Failed to load terms of use");
        }
        server.clearMisbehaviour("terms");
        server.misbehave("terms", mode, {{"status", 404}, {"times", 3}});
        TermsDialog dialog;
        ASSERT_TRUE(waitUntil([&] { return !dialog.isFetching(); }));
        EXPECT_EQ(dialog.shownText(), "Error cargando terminos y condiciones");
        server.clearMisbehaviour("terms");
    }
}
