#include <gtest/gtest.h>

#include "platform/share.h"
#include "support/test_util.h"

#include <QFile>
#include <QTemporaryDir>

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
