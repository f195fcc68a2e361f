/*
 * Puts a message with an action button on the window's bar and a plain one behind it, then clicks
 * the button: the action must run and the queue must move on.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "support/test_util.h"
#include "ui/main_window.h"
#include "ui/message_bar.h"

TEST(MessageBarAction, TheActionButtonRunsItsActionOnce) {
    MainWindow window;
    window.show();
    auto* bar = window.messageBar();
    int runs = 0;
    bar->showWithAction(
        "Falta un permiso", "SETTINGS", [&] { ++runs; }, 5000);
    // Queued behind the first, so the bar must keep the first text and label.
    bar->show("siguiente", QColor::fromRgba(MessageBar::defaultBackground), 100);
    EXPECT_EQ(bar->currentText(), "Falta un permiso");
    EXPECT_EQ(bar->currentActionLabel(), "SETTINGS");
    auto* button = window.findChild<QPushButton*>("messageBarAction");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), "SETTINGS");
    button->click();
    EXPECT_EQ(runs, 1);
    // The message ends with its action and the next one follows.
    EXPECT_EQ(bar->currentText(), "siguiente");
    EXPECT_EQ(bar->currentActionLabel(), "");
}
