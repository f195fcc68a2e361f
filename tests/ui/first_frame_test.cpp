#include <gtest/gtest.h>

#include "support/test_util.h"
#include "ui/first_frame.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>

TEST(FirstFrame, WorkWaitsForTheFirstDrawnFrameAndIsDroppedWithItsContext) {
    LogCapture log;
    // No window shown: nothing to wait for.
    bool early = false;
    FirstFrame::after(qApp, [&] { early = true; });
    ASSERT_TRUE(waitUntil([&] { return early; }));
    EXPECT_FALSE(FirstFrame::isDrawn());

    QWidget window;
    window.resize(200, 100);
    window.show();
    bool ran = false;
    bool drawnWhenRun = false;
    FirstFrame::after(&window, [&] {
        ran = true;
        drawnWhenRun = FirstFrame::isDrawn();
    });
    auto* gone = new QObject;
    bool dropped = true;
    FirstFrame::after(gone, [&] { dropped = false; });
    delete gone;
    EXPECT_FALSE(ran);
    ASSERT_TRUE(waitUntil([&] { return ran; }));
    EXPECT_TRUE(drawnWhenRun);
    EXPECT_TRUE(log.contains("First frame drawn"));
    EXPECT_TRUE(dropped);

    // Once drawn, work runs on the next pass of the event loop.
    bool later = false;
    FirstFrame::after(&window, [&] { later = true; });
    EXPECT_FALSE(later);
    EXPECT_TRUE(waitUntil([&] { return later; }));
}

// A window wholly covered by an opaque page never paints itself: the page's paint is the frame.
TEST(FirstFrame, AWindowCoveredByItsPageCountsItsFirstFrame) {
    LogCapture log;
    FirstFrame::watch();
    QWidget window;
    auto* page = new QWidget(&window);
    page->setAutoFillBackground(true);
    page->setAttribute(Qt::WA_OpaquePaintEvent);
    window.resize(200, 100);
    page->setGeometry(0, 0, 200, 100);
    window.show();
    // Only a paint marks the frame drawn: the wait that gives up on a window never exposed does not.
    ASSERT_TRUE(waitUntil([&] { return FirstFrame::isDrawn(); }, 5000));
    EXPECT_TRUE(log.contains("First frame drawn"));
}

// The usable screen is the one offered as such, once it has drawn: a loading view before it does
// not count, and only the first such screen of the run is said.
TEST(FirstFrame, TheUsableScreenIsSaidOnceWhenItHasDrawn) {
    LogCapture log;
    QWidget window;
    window.resize(300, 200);
    auto* loading = new QWidget(&window);
    auto* form = new QWidget(&window);
    auto* field = new QWidget(form);
    field->setGeometry(10, 10, 50, 20);
    for (QWidget* page : {loading, form})
        page->setGeometry(0, 0, 300, 200);
    form->hide();
    FirstFrame::usable(form);
    window.show();
    // Background work waits for the usable screen, not for the loading view.
    bool ran = false;
    bool usableWhenRun = false;
    FirstFrame::afterUsable(&window, [&] {
        ran = true;
        usableWhenRun = FirstFrame::isUsableDrawn();
    });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(FirstFrame::isUsableDrawn());
    EXPECT_FALSE(log.contains("Usable screen drawn"));
    EXPECT_FALSE(ran);

    loading->hide();
    form->show();
    ASSERT_TRUE(waitUntil([&] { return FirstFrame::isUsableDrawn(); }, 5000));
    EXPECT_EQ(log.lines.count("Usable screen drawn"), 1);
    ASSERT_TRUE(waitUntil([&] { return ran; }));
    EXPECT_TRUE(usableWhenRun);

    // A later screen (home after the login) says nothing more.
    auto* later = new QWidget(&window);
    later->setGeometry(0, 0, 300, 200);
    FirstFrame::usable(later);
    later->show();
    later->update();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(log.lines.count("Usable screen drawn"), 1);
}

// What waited for the usable screen runs in the order it was given, each piece in a turn of the
// event loop of its own (what a piece posts runs before the next piece), so that it does not all
// land in one long turn after that frame; a piece given meanwhile waits behind those still waiting,
// and one whose context went is dropped without holding the others.
TEST(FirstFrame, WorkAfterTheUsableScreenRunsInOrderEachInATurnOfItsOwn) {
    QWidget window;
    window.resize(300, 200);
    auto* form = new QWidget(&window);
    form->setGeometry(0, 0, 300, 200);
    FirstFrame::usable(form);
    QStringList order;
    auto piece = [&](const QString& name) {
        return [&order, name] {
            order << name;
            QTimer::singleShot(0, qApp, [&order, name] { order << name + "'s next turn"; });
        };
    };
    // Shown first, as the program does: a piece given with no window shown runs without waiting.
    window.show();
    auto* gone = new QObject;
    FirstFrame::afterUsable(&window, piece("push link"));
    FirstFrame::afterUsable(gone, piece("dropped"));
    FirstFrame::afterUsable(&window, [&] {
        piece("version report")();
        FirstFrame::afterUsable(&window, piece("given meanwhile"));
    });
    FirstFrame::afterUsable(&window, piece("pending count"));
    delete gone;
    ASSERT_TRUE(waitUntil([&] { return order.size() == 8; }, 5000)) << order.join(" | ").toStdString();
    EXPECT_EQ(order, QStringList({"push link", "push link's next turn", "version report",
                                  "version report's next turn", "pending count", "pending count's next turn",
                                  "given meanwhile", "given meanwhile's next turn"}));
    // Once the screen is out, a piece still waits its turn instead of running inside the caller's.
    bool ran = false;
    FirstFrame::afterUsable(&window, [&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(waitUntil([&] { return ran; }));
}
