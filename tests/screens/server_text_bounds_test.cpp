// Whatever a company server sends, nested or long, the window lays it out at once and keeps
// answering: a visit's extra information from the day list, an urgent message over the push link.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <utility>

#include "core/record_text.h"
#include "core/text_clip.h"
#include "records/point_of_sale.h"
#include "screens/agenda/action_list.h"
#include "screens/agenda/customer_detail.h"
#include "screens/forms/search_catalogue.h"
#include "screens/shell/configuration_form.h"
#include "screens/shell/terms_dialog.h"
#include "screens/visit_screens_fixture.h"
#include "support/notice_cards.h"
#include "support/server_text_places.h"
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

// ---- Every place that shows a server's text, given one of 10 MB, one long word or one letter
// carrying thousands of marks (how long the window pauses there: bench/server_text_places_bench) ----

namespace {

// Whether a label is given no more than it lays out at once: what TextClip::displayCut leaves.
bool withinALabelsBounds(const QString& text) {
    qsizetype visible = 0;
    qsizetype lines = 0;
    qsizetype run = 0;
    qsizetype marks = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == TextClip::runBreak) {
            run = 0;
            continue;
        }
        ++visible;
        if (c == QLatin1Char('\n'))
            ++lines;
        char32_t point = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            point = QChar::surrogateToUcs4(c, text[i + 1]);
        marks = TextClip::isMark(point) ? marks + 1 : 0;
        if (marks > TextClip::displayMarks)
            return false;
        if (TextClip::breaksRun(c))
            run = 0;
        else if (++run > TextClip::displayRun + TextClip::displayCluster)
            return false;
    }
    return visible <= TextClip::displayHead + 1 && lines < TextClip::displayLines;
}

// Every text the window and its dialogs show, each within a label's bounds.
void expectEveryTextWithinBounds(const std::string& place) {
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
        for (QAbstractItemView* view : top->findChildren<QAbstractItemView*>()) {
            QAbstractItemModel* model = view->model();
            for (int r = 0; model && r < qMin(model->rowCount(), 20); ++r)
                for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole)})
                    EXPECT_TRUE(withinALabelsBounds(model->index(r, 0).data(role).toString()))
                        << place << ": row " << r << " of " << view->objectName().toStdString();
        }
    }
}

class ServerTextPlaces : public VisitScreens, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        VisitScreens::SetUp();
        ensurePerson();
        scene = std::make_unique<ServerTextScene>(*server, *window);
    }
    void TearDown() override {
        scene.reset();
        VisitScreens::TearDown();
    }
    std::unique_ptr<ServerTextScene> scene;
};

} // namespace

// One test for each place, so that each keeps its own time limit.
TEST_P(ServerTextPlaces, ShowsTheCutOfEachTextAndListsReadAndSearchWhatTheyShow) {
    const QList<ServerTextPlace> places = scene->places();
    ASSERT_EQ(places.size(), ServerTextScene::placeCount);
    {
        const ServerTextPlace& place = places.at(GetParam());
        for (const ServerText& t : ServerTextScene::texts()) {
            SCOPED_TRACE(place.name + ", " + t.name);
            place.give(t.text);
            const std::function<QString()> shown = place.open();
            ASSERT_TRUE(waitUntil([&] { return !shown().isEmpty(); }, 30000));
            window->grab(); // laid out and drawn
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != window.get() && top->isVisible())
                    top->grab();
            // The server speaks UTF-8: a lone surrogate reaches the client as U+FFFD.
            EXPECT_TRUE(place.right(shown(), t.text) ||
                        place.right(shown(), QString::fromUtf8(t.text.toUtf8())));
            expectEveryTextWithinBounds(place.name);
            SearchCatalogue* lookup = scene->topLookup();
            if (lookup)
                // A lookup reads its rows cut.
                for (int r = 0; r < lookup->rowCount(); ++r)
                    for (const LookupLine& line : lookup->rowLines(r))
                        EXPECT_LE(line.text.size(), TextClip::rowHead + 16) << "row " << r;
            QLineEdit* search = place.searchBox ? place.searchBox() : lookup ? lookup->searchBox() : nullptr;
            const std::function<int()> rows =
                place.rowCount ? place.rowCount : [&] { return lookup->rowCount(); };
            if (search) {
                // A list finds in its rows what they show, no more.
                EXPECT_EQ(rows(), ServerTextScene::lookupRows);
                const QString shownText = LookupText::shown(shown());
                search->setText(shownText.left(2));
                QApplication::processEvents();
                EXPECT_EQ(rows(), ServerTextScene::lookupRows);
                search->setText(QStringLiteral("§"));
                QApplication::processEvents();
                EXPECT_EQ(rows(), 0);
                search->clear();
            }
            scene->closeAll();
            clearTables();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPlace, ServerTextPlaces, ::testing::Range(0, ServerTextScene::placeCount));
