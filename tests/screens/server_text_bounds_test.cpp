// Whatever a company server sends, nested or long, the window lays it out at once and keeps
// answering: a visit's extra information from the day list, an urgent message over the push link.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <utility>

#include "core/record_text.h"
#include "core/text_clip.h"
#include "records/point_of_sale.h"
#include "screens/agenda/action_list.h"
#include "screens/agenda/customer_detail.h"
#include "screens/shell/configuration_form.h"
#include "screens/shell/terms_dialog.h"
#include "screens/visit_screens_fixture.h"
#include "support/notice_cards.h"
#include "support/test_util.h"
#include "support/visit_fixture.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"
#include "ui/main_window.h"
#include "ui/page_stack.h"

namespace {

QString nested(int depth, const QString& open, const QString& close, const QString& inner) {
    QString out;
    out.reserve(depth * (open.size() + close.size()) + inner.size());
    for (int i = 0; i < depth; ++i)
        out += open;
    out += inner;
    for (int i = 0; i < depth; ++i)
        out += close;
    return out;
}

// About `bytes` characters of words, as a careless server would paste a document.
QString words(qsizetype bytes) {
    const QString word = QStringLiteral("inventario ");
    QString out;
    out.reserve(bytes + word.size());
    while (out.size() < bytes)
        out += word;
    return out;
}

class ServerTextBounds : public VisitServerFixture {
protected:
    void SetUp() override {
        VisitServerFixture::SetUp();
        SocketIoClient::timing().reconnectDelayMs = 200;
        User::companyId = QStringLiteral("DEMO-0042");
        User::userEmail = QStringLiteral("demo@pelmo.co");
        PointOfSale p;
        p._id = 12;
        p.serverId = 12;
        p.PointOfSalesCode = QStringLiteral("PV-12");
        p.PointOfSalesName = QStringLiteral("Tienda La Esquina");
        p.Latitude = QStringLiteral("4.5");
        p.Longitude = QStringLiteral("-74");
        p.PriceListHeaderId = -1;
        db->insert(QStringLiteral("pointsOfSales"), p.toMap());
        window.resize(480, 800);
        window.show();
        runTask(SocketCommunication::connectToServerAsync());
        ASSERT_TRUE(waitUntil([] { return SocketCommunication::isConnected(); }));
    }
    void TearDown() override { SocketCommunication::resetForTesting(); }

    // The window thread is free: a timer due now fires, and the client answers the server.
    bool answers(const QString& token) {
        bool fired = false;
        QTimer::singleShot(0, &window, [&] { fired = true; });
        if (!waitUntil([&] { return fired; }, 5000))
            return false;
        server.pushMessage(QStringLiteral("REPLY_IF_ONLINE!~]") + token + QStringLiteral("!~]"), ++lastId);
        return waitUntil([&] { return server.uploads(QStringLiteral("phoneIsOnline")).contains(token); },
                         10000);
    }

    MainWindow window;
    qint64 lastId = 700;
};

} // namespace

TEST_F(ServerTextBounds, NestedOrLongServerTextsLeaveTheWindowAnswering) {
    struct Case {
        const char* name;
        QString extraInformation; // a visit of the day list carries it
        QString urgentTitle;      // or an urgent message over the push link
        QString urgentBody;
    };
    const Case cases[] = {
        {"tables 20 deep", nested(20, "<table><tr><td>", "</td></tr></table>", "x"), {}, {}},
        {"<b> 100,000 deep", nested(100000, "<b>", "</b>", "negrita"), {}, {}},
        {"<blockquote> 10,000 deep", nested(10000, "<blockquote>", "</blockquote>", "cita"), {}, {}},
        {"urgent body of 10 MB", {}, QStringLiteral("Inventario"), words(10'000'000)},
        {"urgent title of 10 MB", {}, words(10'000'000), QStringLiteral("Cierre de tienda")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        if (!c.extraInformation.isEmpty()) {
            const qint64 id = 9100 + n;
            server.setFixtureRecords(
                QStringLiteral("visits-12-14-2026"),
                {{QString::number(id), "12/14/2026 08:00 AM", "12/14/2026 09:00 AM", "3", "Visita", "12",
                  "N1", "Abierta", c.extraInformation, "", "", "1", "", "1"}});
            runTask(Visit::refresh(QDateTime(QDate(2026, 12, 14), QTime(0, 0))));
            auto* page = new CustomerDetail(12, id, {});
            window.pages()->open(page);
            ASSERT_TRUE(waitUntil([&] { return page->shownPage() == QLatin1String("visit"); }));
            const std::optional<Visit> stored = runTask(VisitDatabaseHandler().getById(id));
            ASSERT_TRUE(stored && stored->showInfo.value_or(QString()) == c.extraInformation); // stored whole
            auto* info = page->findChild<QLabel*>(QStringLiteral("extraInformation"));
            ASSERT_NE(info, nullptr);
            // Past the bounds the server's text is shown as text, cut for display.
            EXPECT_EQ(info->textFormat(), Qt::PlainText);
            EXPECT_TRUE(info->text() == TextClip::displayCut(c.extraInformation));
            page->grab();
            EXPECT_TRUE(answers(QStringLiteral("visit-%1").arg(n)));
            window.pages()->close(page);
        } else {
            server.pushMessage(QStringLiteral("URGENT_MESSAGE!~]%1!~]%2!~]").arg(c.urgentTitle, c.urgentBody),
                               ++lastId);
            QWidget* card = nullptr;
            ASSERT_TRUE(waitUntil(
                [&] {
                    for (QWidget* w : noticeCards(window))
                        if (w->property("noticeText").toString() == c.urgentBody)
                            card = w;
                    return card != nullptr;
                },
                20000));
            // The card keeps the whole body; its labels show the first few thousand characters.
            EXPECT_TRUE(cardLabelText(card, "noticeCardTitle") ==
                        TextClip::displayCut(c.urgentTitle + QStringLiteral(":")));
            EXPECT_TRUE(cardLabelText(card, "noticeCardText") == TextClip::displayCut(c.urgentBody));
            card->grab();
            EXPECT_TRUE(answers(QStringLiteral("urgent-%1").arg(n)));
        }
    }
}

// ---- Every place that shows a server's text, given one of 10 MB or one long word ----

namespace {

// Whether a label is given no more than it lays out at once: what TextClip::displayCut leaves.
bool withinALabelsBounds(const QString& text) {
    qsizetype visible = 0;
    qsizetype lines = 0;
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == TextClip::runBreak) {
            run = 0;
            continue;
        }
        ++visible;
        if (c == QLatin1Char('\n'))
            ++lines;
        if (TextClip::breaksRun(c))
            run = 0;
        else if (++run > TextClip::displayRun)
            return false;
    }
    return visible <= TextClip::displayHead + 1 && lines < TextClip::displayLines;
}

// Every text the window and its dialogs show, each within a label's bounds.
void expectEveryTextWithinBounds(const char* place) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        EXPECT_TRUE(withinALabelsBounds(top->windowTitle())) << place;
        for (QLabel* label : top->findChildren<QLabel*>())
            EXPECT_TRUE(withinALabelsBounds(label->text()))
                << place << ": " << label->objectName().toStdString();
        for (QAbstractButton* button : top->findChildren<QAbstractButton*>())
            EXPECT_TRUE(withinALabelsBounds(button->text()) && withinALabelsBounds(button->toolTip()))
                << place << ": " << button->objectName().toStdString();
    }
}

class ServerTextPlaces : public VisitScreens {
protected:
    void SetUp() override {
        VisitScreens::SetUp();
        ensurePerson();
        // The owner list comes from the stand-in before the screen opens (ownerIs), not again meanwhile.
        ConfigurationForm::refreshOwnerPreferences = []() -> QCoro::Task<> { co_return; };
    }
    void TearDown() override {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(top))
                dialog->close();
        ConfigurationForm::refreshOwnerPreferences = nullptr;
        VisitScreens::TearDown();
    }
    // The device belongs to the demo account, whose owner list has `owner` as its item 0.
    void ownerIs(const QString& owner) {
        User::deviceId = QStringLiteral("device-1");
        QJsonObject account{{"email", "demo@pelmo.co"},   {"password", "demo1234"},
                            {"company", "DEMO"},          {"personId", 101},
                            {"owner", "RetrieveOwnerV3"}, {"devices", QJsonArray{"device-1"}}};
        server->setFixtureJson("accounts", QJsonArray{account});
        QStringList items = StandinServer::fixtureText("RetrieveOwnerV3").split(RecordText::separator);
        items[0] = owner;
        server->setFixture("RetrieveOwnerV3", items.join(RecordText::separator));
        runTask(User::getPreferencesFromServer());
        runTask(User::loadPropertiesFromUserPreferences());
    }
    TurnWatch watch;
};

} // namespace

TEST_F(ServerTextPlaces, EveryPlaceShowsItsTextAtOnceAndTheWindowKeepsTurning) {
    const QString N1 = QStringLiteral("node-en-el-punto");
    struct Place {
        const char* name;
        // Puts the server's text where the place reads it (not watched).
        std::function<void(const QString&)> give;
        // Opens the place; the text it shows once it shows it ("" before).
        std::function<std::function<QString()>()> open;
        // Whether what is shown is what the place should show of `sent`.
        std::function<bool(const QString& shown, const QString& sent)> right;
    };
    auto cut = [](const QString& shown, const QString& sent) { return shown == TextClip::displayCut(sent); };
    qint64 visitId = 8000;
    const Place places[] = {
        {"owner name on the configuration screen", [&](const QString& text) { ownerIs(text); },
         [&] {
             auto* form = new ConfigurationForm(nullptr, false);
             pages()->open(form);
             QPointer<ConfigurationForm> shown(form);
             return std::function<QString()>([shown] {
                 auto* owner = shown ? shown->findChild<QLabel*>("ownerValue") : nullptr;
                 return owner ? owner->text() : QString();
             });
         },
         cut},
        {"terms of use",
         [&](const QString& text) {
             server->misbehave("terms", "body",
                               {{"bodyBase64", QString::fromLatin1(text.toUtf8().toBase64())},
                                {"contentType", "text/plain; charset=utf-8"},
                                {"times", 1}});
         },
         [&] {
             QPointer<TermsDialog> dialog = TermsDialog::open(window.get());
             return std::function<QString()>([dialog] {
                 auto* first = dialog ? dialog->findChild<QLabel*>("termsText") : nullptr;
                 return first ? first->text() : QString();
             });
         },
         [](const QString& shown, const QString& sent) {
             return withinALabelsBounds(shown) &&
                    shown == TextClip::displayCut(sent.left(TextClip::pieceEnd(sent, 0)));
         }},
        {"action name in the visit's actions",
         [&](const QString& text) {
             addNode(1, N1, QStringLiteral("En el punto"));
             addLink({.type = "SelfLink", .name = text, .guid = "L-long", .nodeGUID = N1});
             addVisit(++visitId, N1, QStringLiteral("En el punto"));
         },
         [&] {
             auto* page = new SearchActions(
                 *storedVisit(visitId), []() -> QCoro::Task<> { co_return; }, [] {});
             pages()->open(page);
             QPointer<SearchActions> shown(page);
             return std::function<QString()>([shown] {
                 if (!shown || shown->isLoading() || shown->actionRows().isEmpty())
                     return QString();
                 return shown->actionRows().first()->text();
             });
         },
         cut},
        {"point of sale's name and visit's extra information on the visit page",
         [&](const QString& text) {
             db->exec("DELETE FROM pointsOfSales");
             PointOfSale p;
             p._id = 1001;
             p.serverId = 1001;
             p.PointOfSalesCode = QStringLiteral("PV-1001");
             p.PointOfSalesName = text;
             p.Latitude = QStringLiteral("4.5");
             p.Longitude = QStringLiteral("-74");
             p.PriceListHeaderId = -1;
             db->insert(QStringLiteral("pointsOfSales"), p.toMap());
             addNode(1, N1, QStringLiteral("En el punto"));
             addVisit(++visitId, N1, QStringLiteral("En el punto"));
             db->query("UPDATE visits SET showInfo = ? WHERE serverId = ?", {text, qlonglong(visitId)});
         },
         [&] {
             auto* page = new CustomerDetail(1001, visitId, {});
             pages()->open(page);
             QPointer<CustomerDetail> shown(page);
             return std::function<QString()>([shown] {
                 if (!shown || shown->shownPage() != QLatin1String("visit"))
                     return QString();
                 auto* info = shown->findChild<QLabel*>("extraInformation");
                 return info ? info->text() : QString();
             });
         },
         cut},
    };
    const struct {
        const char* name;
        QString text;
    } texts[] = {
        {"short", QStringLiteral("Tienda La Esquina")},
        {"10 MB", words(10'000'000)},
        {"a word of 4,000 characters", QStringLiteral("Distribuidora").repeated(308).left(4000)},
    };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool timed = false; // a sanitizer's slowdown is no measure of the window's
#else
    const bool timed = true;
#endif
    for (const Place& place : places) {
        for (const auto& t : texts) {
            SCOPED_TRACE(std::string(place.name) + ", " + t.name);
            place.give(t.text);
            waitUntil([] { return false; }, 300); // what giving it left to do is done
            watch.start();
            const std::function<QString()> shown = place.open();
            ASSERT_TRUE(waitUntil([&] { return !shown().isEmpty(); }, 30000));
            window->grab(); // laid out and drawn
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != window.get() && top->isVisible())
                    top->grab();
            QApplication::processEvents();
            const qint64 longest = watch.stop();
            if (timed)
                EXPECT_LE(longest, 100);
            EXPECT_TRUE(place.right(shown(), t.text));
            expectEveryTextWithinBounds(place.name);
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(top))
                    dialog->close();
            while (pages()->depth() > 0)
                pages()->close(pages()->top());
            QApplication::processEvents();
            clearTables();
        }
    }
}
