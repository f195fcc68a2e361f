// A big form's controls are built a group at a time: the column must look and behave as one
// column (order, spacing, tab order), and a screen closed halfway through its build must stop it.
#include "form_screen_fixture.h"

#include <QLabel>
#include <QLineEdit>

using FormBodyLayout = ShowFormFixture;

namespace {
constexpr int kFields = 250; // more than two groups

QString textFields(int n) {
    QString xml;
    for (int i = 0; i < n; ++i)
        xml += QStringLiteral("<field type=\"textField\" internalName=\"t%1\"><id>t%1</id>"
                              "<label>Campo %1</label></field>")
                   .arg(i);
    return xml;
}

// The vertical gap between each shown control and the next shown one, keyed by the upper's index.
QMap<int, int> gaps(ShowForm* screen) {
    QMap<int, int> out;
    const QList<QWidget*> controls = screen->fieldControls();
    int above = -1;
    for (int i = 0; i < controls.size(); ++i) {
        if (controls.at(i)->isHidden())
            continue;
        if (above >= 0) {
            const QWidget* a = controls.at(above);
            const int bottom = a->mapTo(screen->formBody(), QPoint(0, a->height())).y();
            out.insert(above, controls.at(i)->mapTo(screen->formBody(), QPoint()).y() - bottom);
        }
        above = i;
    }
    return out;
}

bool allGapsAre(const QMap<int, int>& g, int px) {
    return !g.isEmpty() && std::all_of(g.cbegin(), g.cend(), [px](int v) { return v == px; });
}

QWidget* nextTabStop(QWidget* from) {
    for (QWidget* w = from->nextInFocusChain(); w && w != from; w = w->nextInFocusChain())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            return w;
    return nullptr;
}
} // namespace

TEST_F(FormBodyLayout, ControlsOfAllGroupsFormOneEvenlySpacedColumnInDefinitionOrder) {
    ShowForm* screen = open(argsFor(formOf(textFields(kFields)), newInstance()));
    ASSERT_TRUE(screen);
    const QList<QWidget*> controls = screen->fieldControls();
    ASSERT_EQ(controls.size(), kFields);
    for (int i = 0; i < kFields; ++i)
        ASSERT_EQ(controls.at(i)->findChild<QLabel*>("caption")->text(), QStringLiteral("Campo %1").arg(i));

    // The same 4-pixel spacing inside a group and across the boundaries of groups (99|100, 199|200).
    waitUntil([&] { return allGapsAre(gaps(screen), 4); }, 3000);
    const QMap<int, int> shown = gaps(screen);
    EXPECT_EQ(shown.size(), kFields - 1);
    for (auto it = shown.cbegin(); it != shown.cend(); ++it)
        EXPECT_EQ(it.value(), 4) << "below control " << it.key();

    // Tab goes from the last input of a group to the first of the next one.
    for (int i : {98, 99, 199}) {
        QWidget* editor = controls.at(i)->findChild<QLineEdit*>("editor");
        ASSERT_TRUE(editor);
        EXPECT_EQ(nextTabStop(editor), controls.at(i + 1)->findChild<QLineEdit*>("editor")) << i;
    }

    // A group whose controls are all hidden adds no spacing of its own, as in one column.
    for (int i = 100; i < 200; ++i)
        controls.at(i)->hide();
    waitUntil([&] { return allGapsAre(gaps(screen), 4); }, 3000);
    const QMap<int, int> without = gaps(screen);
    EXPECT_EQ(without.value(99, -1), 4);
    EXPECT_EQ(without.size(), kFields - 100 - 1);
}

TEST_F(FormBodyLayout, ScreenClosedWhileItsControlsAreBuiltStopsTheBuildAndLowersTheBusyFlag) {
    // Enough groups that the build is still under way when the screen is deleted.
    constexpr int big = 450;
    const qint64 id = newInstance();
    Guarded::start(FormScreenOpener::instance()->openForm(home, argsFor(formOf(textFields(big)), id)),
                   QStringLiteral("open form"));
    QPointer<ShowForm> screen = top();
    ASSERT_TRUE(screen);
    // Closed as soon as its second group appears, in the middle of the build.
    struct CloseOnSecondGroup : QObject {
        std::function<void()> close;
        int groups = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::ChildAdded && ++groups == 2 && close)
                std::exchange(close, nullptr)();
            return false;
        }
    } closer;
    // What the screen held is read as it closes: its deletion may already have run when the wait ends.
    qsizetype builtAtClose = -1;
    bool loadedAtClose = true;
    closer.close = [&] {
        builtAtClose = screen->fieldControls().size();
        loadedAtClose = screen->hasLoaded();
        window->pages()->close(screen);
    };
    QPointer<QWidget> body = screen->formBody();
    body->installEventFilter(&closer);
    ASSERT_TRUE(waitUntil([&] { return closer.groups >= 2; }));
    if (body)
        body->removeEventFilter(&closer);
    EXPECT_GE(builtAtClose, 0);
    EXPECT_LT(builtAtClose, big);
    EXPECT_FALSE(loadedAtClose);
    waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !screen;
    });
    ASSERT_FALSE(screen);
    // The suspended build resumes after the deletion, stops, and the load lowers its busy flag.
    EXPECT_TRUE(waitUntil([] { return !FormScreenBusy::formScreenBusy(); }));
    EXPECT_EQ(window->pages()->top(), home);
}
