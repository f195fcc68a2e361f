/*
 * Checks how the platform services answer on a machine without phone features, and how the battery
 * reader interprets a power supply directory. The battery cases build a small directory tree and
 * point SystemBattery at it, while the other services are asked directly. The channel test takes
 * one process-wide handler table through the desktop handlers, a replacement and no handler. It
 * restores the desktop handlers at the end, because tests that run later in the same process share
 * that table.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/battery.h"
#include "platform/geocoder.h"
#include "platform/location_provider.h"
#include "platform/native_channel.h"
#include "platform/url_launcher.h"
#include "support/test_util.h"

namespace {
// The parent folder is made first because the supply folders do not exist yet. ASSERT_TRUE needs a
// function returning void, and a failure leaves this helper but not the calling test.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}
} // namespace

#ifdef Q_OS_LINUX
TEST(SystemBattery, ReadsTheMachinesBatteryAndSkipsOtherSupplies) {
    struct Case {
        const char* name;
        QList<std::pair<QString, QByteArray>> files;
        std::optional<int> level;
    };
    // The AC entry is passed over to reach BAT1 and its 100, and a battery whose scope is Device
    // does not count. A slot with present 0 gives no level rather than a level of 0, and so does a
    // capacity that is not a number.
    const QList<Case> cases = {
        {"battery", {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "85\n"}}, 85},
        {"mains first, battery after",
         {{"AC/type", "Mains\n"},
          {"AC/online", "1\n"},
          {"BAT1/type", "Battery\n"},
          {"BAT1/capacity", "100\n"}},
         100},
        {"peripheral battery only",
         {{"hidpp_battery_0/type", "Battery\n"},
          {"hidpp_battery_0/scope", "Device\n"},
          {"hidpp_battery_0/capacity", "40\n"}},
         std::nullopt},
        {"battery slot empty",
         {{"BAT0/type", "Battery\n"}, {"BAT0/present", "0\n"}, {"BAT0/capacity", "0\n"}},
         std::nullopt},
        {"unreadable capacity", {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "n/a\n"}}, std::nullopt},
        {"no power supply at all", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        for (const auto& [path, content] : c.files)
            writeFile(dir.filePath(path), content);
        SystemBattery battery(dir.path());
        EXPECT_EQ(runTask(battery.batteryLevel()), c.level) << c.name;
    }
    EXPECT_EQ(SystemBattery(QStringLiteral("/nonexistent-power-supply")).readLevel(), std::nullopt);
}
#endif

TEST(DesktopServices, AnswerAsAMachineWithoutLocationDiallerOrMessaging) {
    auto& location = LocationProvider::instance();
    EXPECT_FALSE(runTask(location.isLocationServiceEnabled()));
    EXPECT_EQ(runTask(location.checkPermission()), LocationPermission::denied);
    try {
        runTask(location.getCurrentPosition(std::chrono::seconds(5)));
        ADD_FAILURE() << "a position on the desktop";
    } catch (const PelmoError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Geolocation is not supported on Windows."));
    }
    EXPECT_TRUE(
        runTask(Geocoder::instance().locationFromAddress(QStringLiteral("Calle 1 # 2-3, Bogotá"))).isEmpty());

    DesktopUrlLauncher launcher;
    // tel and sms pass isAllowedScheme further down and are still refused here, so an allowed
    // scheme alone is not enough for a launch.
    EXPECT_FALSE(runTask(launcher.canLaunchUrl(QUrl(QStringLiteral("tel:+573001234567")))));
    EXPECT_FALSE(runTask(launcher.canLaunchUrl(QUrl(QStringLiteral("sms:+573001234567?body=hola")))));
    EXPECT_FALSE(
        runTask(launcher.launchUrl(QUrl(QStringLiteral("tel:123")), LaunchMode::externalApplication)));
    EXPECT_TRUE(runTask(launcher.canLaunchUrl(QUrl(QStringLiteral("mailto:a@b.co?subject=x")))));
    EXPECT_TRUE(runTask(launcher.canLaunchUrl(QUrl(QStringLiteral("https://informes.empresa.co/r")))));
    // Local files and other schemes are never opened, whoever asks.
    for (const char* link :
         {"file:///etc/passwd", "javascript:alert(1)", "ftp://host/x", "smb://host/share"}) {
        EXPECT_FALSE(runTask(launcher.canLaunchUrl(QUrl(QString::fromLatin1(link))))) << link;
        EXPECT_FALSE(
            runTask(launcher.launchUrl(QUrl(QString::fromLatin1(link)), LaunchMode::externalApplication)))
            << link;
    }
    // HTTPS in capitals shows that the comparison ignores case.
    for (const char* scheme : {"tel", "sms", "mailto", "http", "HTTPS"})
        EXPECT_TRUE(UrlLauncher::isAllowedScheme(QString::fromLatin1(scheme))) << scheme;
    EXPECT_FALSE(UrlLauncher::isAllowedScheme("file"));
}

TEST(NativeChannel, DesktopAnswersFalseAndUnknownCallsHaveNoHandler) {
    const QList<std::pair<QString, QString>> calls = {
        {NativeChannel::backgroundMailer, "sendBackgroundMail"},
        {NativeChannel::directEmail, "sendEmail"},
        {NativeChannel::directSms, "sendDirectSms"},
    };
    for (const auto& [channel, method] : calls) {
        const QVariant reply = runTask(NativeChannel(channel).invokeMethod(method, {{"to", "a@b.co"}}));
        // The type is checked too, because an invalid QVariant would also convert to false.
        EXPECT_EQ(reply.metaType().id(), QMetaType::Bool) << channel.toStdString();
        EXPECT_FALSE(reply.toBool());
    }
    // Gives true only for an error of kind missingHandler; a normal reply or an error of another
    // kind gives false.
    auto missing = [](const QString& channel, const QString& method) {
        try {
            runTask(NativeChannel(channel).invokeMethod(method, {}));
        } catch (const NativeChannelError& e) {
            return e.kind() == NativeChannelError::Kind::missingHandler;
        }
        return false;
    };
    // sendEmail is answered on directEmail but not here, so a method is looked up within its own
    // channel.
    EXPECT_TRUE(missing(NativeChannel::directSms, "sendEmail"));
    EXPECT_TRUE(missing("com.pelmoapp/camera", "open"));

    ChannelArguments received;
    // The lambda holds received by reference, so it must not stay registered after this test
    // returns. The arguments are expected in the order in which the caller gave them.
    NativeChannel::setHandler(NativeChannel::directSms,
                              [&](const QString&, const ChannelArguments& args) -> QCoro::Task<QVariant> {
                                  received = args;
                                  co_return QVariant(true);
                              });
    EXPECT_TRUE(runTask(NativeChannel(NativeChannel::directSms)
                            .invokeMethod("sendDirectSms", {{"phoneNumber", "1"}, {"message", "m"}}))
                    .toBool());
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received[0].first, "phoneNumber");
    EXPECT_EQ(received[1].first, "message");
    // An empty handler unregisters the channel, so even its own method now counts as missing until
    // the desktop handlers are back.
    NativeChannel::setHandler(NativeChannel::directSms, {});
    EXPECT_TRUE(missing(NativeChannel::directSms, "sendDirectSms"));
    NativeChannel::restoreDesktopHandlers();
    EXPECT_FALSE(missing(NativeChannel::directSms, "sendDirectSms"));
}
