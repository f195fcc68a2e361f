// Texts from the server reach the window as the characters the server sent: markup in them is
// never read, so an image tag loads nothing (a FIFO would freeze the window, /dev/zero would
// exhaust memory, a local picture would be drawn at any size).
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>

#include "records/visit_change_status.h"
#include "support/fifo_trap.h"
#include "support/notice_cards.h"
#include "support/visit_fixture.h"
#include "sync/socket_communication.h"
#include "sync/socket_io_client.h"
#include "ui/main_window.h"
#include "ui/message_bar.h"
#include "ui/overlay_notices.h"

namespace {

// The requested height of 4000 is what gives a drawn picture away: it would push a label far past
// the limit of 1000 in expectPlainLabels.
QString image(const QString& path) {
    return QStringLiteral("<img src=\"%1\" width=4000 height=4000>").arg(path);
}

// Every label of a notice shows plain text, and none grew to the size of a picture.
void expectPlainLabels(QWidget* notice, const char* name) {
    for (QLabel* label : notice->findChildren<QLabel*>()) {
        // An empty label shows nothing, so its text format does not matter.
        if (label->text().isEmpty())
            continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name << ": " << label->objectName().toStdString();
        EXPECT_LT(label->sizeHint().height(), 1000) << name << ": " << label->objectName().toStdString();
    }
}

class ServerText : public VisitServerFixture {
protected:
    void SetUp() override {
        VisitServerFixture::SetUp();
        ASSERT_TRUE(fifo.made());
        // The picture has to be a valid file: a broken one would not be drawn even if the tag were
        // read, and the picture cases would prove nothing.
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        picturePath = pictures.filePath(QStringLiteral("logo.png"));
        ASSERT_TRUE(picture.save(picturePath));
        SocketIoClient::timing().reconnectDelayMs = 200;
        User::companyId = QStringLiteral("DEMO-0042");
        User::userEmail = QStringLiteral("demo@pelmo.co");
        // The window is up before the connection is made, so it is there for whatever the server
        // pushes.
        window.resize(900, 700);
        window.show();
        runTask(SocketCommunication::connectToServerAsync());
        ASSERT_TRUE(waitUntil([] { return SocketCommunication::isConnected(); }));
    }
    // Runs before the fixture's members are destroyed, so the window still exists while the
    // connection is reset.
    void TearDown() override { SocketCommunication::resetForTesting(); }

    // The client still answers the server: its window thread is not stuck.
    bool answersWhenAsked(const QString& token) {
        // The token comes back in a phoneIsOnline upload. Each call needs its own token, because
        // an earlier answer with the same one would already satisfy the search.
        server.pushMessage(QStringLiteral("REPLY_IF_ONLINE!~]") + token + QStringLiteral("!~]"), ++lastId);
        return waitUntil([&] { return server.uploads(QStringLiteral("phoneIsOnline")).contains(token); },
                         5000);
    }

    // Waits for a notice whose noticeText property equals the text exactly, markup included. Gives
    // null when none appears in time, so callers must check before using it. If several match, the
    // last in the list is returned.
    QWidget* noticeShowing(const QString& text) {
        QWidget* found = nullptr;
        waitUntil([&] {
            for (QWidget* w : window.notices()->visibleNotices())
                if (w->property("noticeText").toString() == text)
                    found = w;
            return found != nullptr;
        });
        return found;
    }

    FifoTrap fifo;
    QTemporaryDir pictures;
    QString picturePath;
    MainWindow window;
    // Raised before each push, so the first message has id 901 and no two pushes of a test share
    // an id.
    qint64 lastId = 900;
};

} // namespace

TEST_F(ServerText, NoticesAndCardsShowWhatTheServerSentAndTheClientKeepsAnswering) {
    // Category 3: N1 -> N2, for the status upload.
    addNode(3, "N1", "Abierta");
    addNode(3, "N2", "En curso");
    addLink(3, "L-go", "N1", "N2");

    // The three routes by which server text becomes a notice here: a pushed urgent message, the
    // name of a downloaded data source, and the details of a refused upload.
    enum class Channel { Urgent, DataSource, StatusDetails };
    struct Case {
        const char* name;
        Channel channel;
        QString path;
    };
    const Case cases[] = {
        {"urgent, picture", Channel::Urgent, picturePath},
        {"urgent, FIFO", Channel::Urgent, fifo.path()},
        {"urgent, /dev/zero", Channel::Urgent, QStringLiteral("/dev/zero")},
        {"data source, FIFO", Channel::DataSource, fifo.path()},
        {"data source, /dev/zero", Channel::DataSource, QStringLiteral("/dev/zero")},
        {"status details, picture", Channel::StatusDetails, picturePath},
        {"status details, FIFO", Channel::StatusDetails, fifo.path()},
        {"status details, /dev/zero", Channel::StatusDetails, QStringLiteral("/dev/zero")},
    };
    // Makes the texts, ids and tokens of each case unique, so a notice left from an earlier case
    // cannot be taken for the new one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString markup = image(c.path);
        QWidget* notice = nullptr;
        switch (c.channel) {
        case Channel::Urgent: {
            const QString title = QStringLiteral("Cierre <b>%1</b> ").arg(n) + markup;
            // Besides the image tag, the body has an ampersand, a line break and an italic tag,
            // all of which would look different if read as markup.
            const QString body = QStringLiteral("Hoy & mañana ") + markup + QStringLiteral("\n<i>fin</i>");
            server.pushMessage(QStringLiteral("URGENT_MESSAGE!~]%1!~]%2!~]").arg(title, body), ++lastId);
            notice = noticeShowing(body);
            ASSERT_NE(notice, nullptr);
            // The card adds a colon to the title, and nothing else may change.
            EXPECT_EQ(cardLabelText(notice, "noticeCardTitle"), title + QStringLiteral(":"));
            EXPECT_EQ(cardLabelText(notice, "noticeCardText"), body);
            break;
        }
        case Channel::DataSource: {
            const QString name = QStringLiteral("Rutas %1 ").arg(n) + markup;
            // The fixture must be in place before the push, which only names the id; the name with
            // the markup comes from the download. The fourth case, for example, uses id 44 and
            // table rutas4.
            server.setFixtureJson(QStringLiteral("datasources"),
                                  QJsonArray{QJsonObject{{"id", 40 + n},
                                                         {"name", name},
                                                         {"tableName", QStringLiteral("rutas%1").arg(n)},
                                                         {"referencesPelmoTable", 0},
                                                         {"columnNames", "codigo,nombre"},
                                                         {"rows", QJsonArray{QJsonArray{"R1", "Norte"}}}}});
            server.pushMessage(QStringLiteral("DOWNLOAD_DATA_ORIGIN!~]%1!~]").arg(40 + n), ++lastId);
            // The client puts the name inside a sentence of its own, so the whole sentence is
            // expected, with the markup unchanged in the middle.
            notice = noticeShowing(QStringLiteral("El origen de datos \"%1\" ha sido actualizado").arg(name));
            ASSERT_NE(notice, nullptr);
            break;
        }
        case Channel::StatusDetails: {
            const QString details = QStringLiteral("Visita %1 cerrada ").arg(n) + markup;
            Visit v = serverVisit(9000 + n, "05/13/2024 08:00");
            // The visit already stands at N2, where the link L-go leads, and the change added
            // below is what waits to be uploaded.
            v.nodeGUID = QStringLiteral("N2");
            store(v);
            addChange(9000 + n, QStringLiteral("L-go"));
            // The upload gets an answer, but a refusal, and its details carry the markup to the
            // notice.
            server.misbehave(
                QStringLiteral("UploadEntityCompressed:changeVisitStatusStateMachineV4"), "reply",
                {{"times", 1}, {"reply", QJsonObject{{"success", false}, {"details", details}}}});
            runTask(VisitChangeStatus::sendPendingToServer());
            notice = noticeShowing(details);
            ASSERT_NE(notice, nullptr);
            break;
        }
        }
        expectPlainLabels(notice, c.name);
        // Asked after every case, so that a window stuck on reading a path is blamed on the case
        // that caused it.
        EXPECT_TRUE(answersWhenAsked(QStringLiteral("ping-%1").arg(n)));
    }
    // One trap serves all the FIFO cases, so a single check at the end covers them.
    EXPECT_FALSE(fifo.wasOpened());
}

// Needs no server: the text goes straight to the bar, with the same FIFO tag in front of ordinary
// words.
TEST(ServerTextBar, TheMessageBarShowsItsTextAsText) {
    FifoTrap fifo;
    ASSERT_TRUE(fifo.made());
    MainWindow window;
    window.show();
    const QString text = image(fifo.path()) + QStringLiteral(" Servicio no disponible");
    window.messageBar()->show(text, QColor::fromRgba(MessageBar::defaultBackground), 5000);
    EXPECT_EQ(window.messageBar()->currentText(), text);
    auto* bar = window.findChild<QWidget*>(QStringLiteral("messageBar"));
    ASSERT_NE(bar, nullptr);
    // The bar is looked up as a widget by name because the check goes through its child labels.
    expectPlainLabels(bar, "message bar");
    // Painting happens inside this call, without waiting for the event loop, so a picture loaded
    // only when drawn would have opened the FIFO before the check.
    bar->grab(); // drawn once
    EXPECT_FALSE(fifo.wasOpened());
}
