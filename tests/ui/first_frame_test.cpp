#include <gtest/gtest.h>

#include "support/test_util.h"
#include "ui/first_frame.h"

#include <QApplication>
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
    // The start-up's wait ends there too.
    runTask(FirstFrame::drawn());
}
