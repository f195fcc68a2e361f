/*
 * Checks what a desktop share does with a file: it copies it to the path a chooser returns and
 * reports true, or reports false when the chooser returns an empty path or none is set. The first
 * test plugs in its own choosers and reads the copy back. The second runs the real save dialog,
 * rejecting it from a timer once its folder and suggested name are noted. The chooser is static
 * state that outlives each share object, so both tests end by resetting it.
 */
#include <gtest/gtest.h>

#include "platform/share.h"
#include "screens/forms/show_form_opener.h"
#include "support/qstring_printer.h"
#include "support/test_util.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

// The desktop has no share sheet: the file is saved where the user chooses, or nowhere.
TEST(DesktopShareSaves, ACopyWhereTheUserChoosesAndNothingWhenCancelled) {
    QTemporaryDir dir;
    const QString source = dir.filePath("screenshot-1.png");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("png-bytes");
    f.close();
    const QString target = dir.filePath("elegido.png");
    QString asked;
    // The chooser holds references to this test's locals, so it must be replaced before they go
    // out of scope.
    DesktopShare::setChooseDestination([&](QString name, QString text) -> QCoro::Task<QString> {
        asked = name + "|" + text;
        co_return target;
    });
    DesktopShare share;
    EXPECT_TRUE(runTask(share.shareFile(source, "Pedido")));
    EXPECT_EQ(asked, "screenshot-1.png|Pedido");
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "png-bytes");

    DesktopShare::setChooseDestination([](QString, QString) -> QCoro::Task<QString> { co_return QString(); });
    EXPECT_FALSE(runTask(share.shareFile(source, "Pedido")));
    DesktopShare::setChooseDestination({});
    EXPECT_FALSE(runTask(share.shareFile(source, "Pedido")));
}

// "Si" after sending asks where to save: the dialog starts in the pictures folder, or in the home
// folder when there is none, never in the directory the program was started from.
TEST(DesktopShareSaves, TheSaveDialogStartsInThePicturesFolderElseAtHome) {
    ShowFormOpener::install();
    QTemporaryDir dir;
    const QString source = dir.filePath("screenshot-2.png");
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("png-bytes");
    f.close();
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_FALSE(pictures.isEmpty());
    // If both were the same folder, a dialog opened in the working directory would pass the check
    // below.
    ASSERT_NE(QDir(pictures).canonicalPath(), QDir::current().canonicalPath());
    QDir(pictures).removeRecursively();

    // The round without the folder runs first, relying on the removal above; the second round
    // creates it.
    for (const bool withPictures : {false, true}) {
        SCOPED_TRACE(withPictures ? "with a pictures folder" : "without one");
        if (withPictures) {
            ASSERT_TRUE(QDir().mkpath(pictures));
        }
        QString shownFolder;
        QString shownName;
        // The share call does not return until the dialog is answered, so a 10 ms timer looks for
        // it meanwhile.
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                if (!dialog || !dialog->isVisible())
                    continue;
                answer.stop();
                shownFolder = dialog->directory().canonicalPath();
                // With nothing selected, value(0) gives an empty string, and the name check fails
                // instead of reading out of range.
                shownName = QFileInfo(dialog->selectedFiles().value(0)).fileName();
                dialog->reject();
            }
        });
        answer.start();
        EXPECT_FALSE(runTask(Share::instance().shareFile(source, "Pedido")));
        EXPECT_EQ(shownFolder, QDir(withPictures ? pictures : QDir::homePath()).canonicalPath());
        EXPECT_EQ(shownName, "screenshot-2.png");
    }
    QDir(pictures).removeRecursively();
    DesktopShare::setChooseDestination({});
}
