/*
 * Checks the pending items screen's counts and its guard against double sending, using rows in the
 * database. Each test inserts rows, puts its own coroutine in the static uploads map under a kind
 * such as "geo", then builds the screen and calls syncSpecificType. The Uploads guard shortens the
 * recount delay first and resets both statics at the end.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "screens/shell/pending_items_to_send.h"
#include "store/database_handler.h"
#include "support/test_util.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

namespace {
sql::Database* db() {
    return runTask(DatabaseHandler::database());
}

struct Uploads {
    Uploads() { PendingItemsToSend::recountDelayMs = 10; }
    ~Uploads() {
        PendingItemsToSend::uploads.clear();
        PendingItemsToSend::recountDelayMs = 2000;
    }
};
} // namespace

TEST(PendingItemsToSend, CountsEachKindAndASecondTapWhileSendingStartsNothing) {
    Uploads guard;
    // Two rows count: the third is already being sent and the fourth is not pending.
    db()->exec("INSERT INTO geolocations (pendingToSend, isSending) VALUES (1, 0), (1, 0), (1, 1), (0, 0)");
    db()->exec("INSERT INTO attendance (pendingToSend, isSending) VALUES (1, 0)");
    // One row counts: the second has a subFormFieldId and the third has hasBeenSend set.
    db()->exec("INSERT INTO formInstances (pendingToSend, hasBeenSend, subFormFieldId) VALUES (1, 0, ''), "
               "(1, 0, 'tabla'), (1, 1, '')");
    int sends = 0;
    bool release = false;
    PendingItemsToSend::uploads["geo"] = [&]() -> QCoro::Task<> {
        ++sends;
        // Holds the upload open without blocking the event loop, so the second call arrives
        // mid-send.
        while (!release) {
            QTimer t;
            t.setSingleShot(true);
            t.start(5);
            co_await t;
        }
        auto* database = co_await DatabaseHandler::database();
        database->exec("DELETE FROM geolocations WHERE pendingToSend = 1 AND isSending = 0");
    };

    PendingItemsToSend screen;
    ASSERT_TRUE(waitUntil([&] { return screen.count("geo") == 2; }));
    EXPECT_EQ(screen.count("attendance"), 1);
    EXPECT_EQ(screen.count("forms"), 1);
    EXPECT_EQ(screen.count("visitStatus"), 0);
    EXPECT_EQ(screen.count("visits"), 0);

    auto first = screen.syncSpecificType("geo");
    ASSERT_TRUE(waitUntil([&] { return sends == 1; }));
    EXPECT_TRUE(screen.isSending("geo"));
    // This finishes while release is still false, so the second call does not wait for the running
    // upload.
    runTask(screen.syncSpecificType("geo"));
    EXPECT_EQ(sends, 1);
    release = true;
    ASSERT_TRUE(waitUntil([&] { return !screen.isSending("geo") && screen.count("geo") == 0; }));
    EXPECT_EQ(sends, 1);
}

TEST(PendingItemsToSend, AFailedSendIsLoggedAndRecounted) {
    Uploads guard;
    db()->exec("INSERT INTO attendance (pendingToSend, isSending) VALUES (1, 0)");
    PendingItemsToSend::uploads["attendance"] = []() -> QCoro::Task<> {
        throw PelmoError("sin conexión");
        // Makes the lambda a coroutine, so the throw surfaces when the task is awaited, not at the
        // call.
        co_return;
    };
    LogCapture log;
    PendingItemsToSend screen;
    runTask(screen.syncSpecificType("attendance"));
    EXPECT_TRUE(log.contains("Error syncing attendance: sin conexión"));
    EXPECT_EQ(screen.count("attendance"), 1);
    EXPECT_FALSE(screen.isSending("attendance"));
}
