/*
 * Tests the User session from the server's item list to static fields, from there to the settings
 * store, and back. loadPreferencesfromList fills the fields in memory only;
 * savePropertiesToUserPreferences writes them out and restarts or stops the background task;
 * loadPropertiesFromUserPreferences reads them back. The fields are static and shared by the
 * tests, as is the hook record, so a test that counts hook calls empties the record first.
 * snapshot() and expectedFrom() turn fields and list into the same tagged texts, so that a whole
 * session is compared in one step.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/background_task_hook.h"
#include "store/database_handler.h"
#include "store/database_preferences.h"
#include "store/user.h"
#include "support/test_util.h"

namespace {
// A full list of 73 distinct items as the server sends them (int items as numbers, the rest texts).
QStringList fullList() {
    // These positions must agree with the t() entries of snapshot(), plus the three emergency
    // texts at 70 to 72. Each other item except 69 gets i * 7 - 100, which differs for every
    // position and is never 0: item 2 is -86 and item 35 is 145. Two swapped fields, or one left
    // at 0, therefore show up in a comparison.
    const QSet<int> textItems = {0, 1, 49, 52, 54, 57, 61, 70, 71, 72};
    QStringList items;
    for (int i = 0; i < 73; ++i) {
        if (i == 69)
            items << "True";
        else if (textItems.contains(i))
            items << QStringLiteral("texto %1 ñandú").arg(i);
        else
            items << QString::number(i * 7 - 100);
    }
    return items;
}

// Every field of the session as text, in list order, for comparisons.
QStringList snapshot() {
    // The prefix keeps apart values that would otherwise read alike: an unset field gives "null",
    // an empty text "s:", and the number 5 "i:5" where the text 5 gives "s:5".
    auto t = [](const std::optional<QString>& v) { return v ? "s:" + *v : QStringLiteral("null"); };
    auto n = [](const std::optional<qint64>& v) {
        return v ? "i:" + QString::number(*v) : QStringLiteral("null");
    };
    // The position in this list is the item's index in the server's list, since expectedFrom()
    // compares by position. A new field has to go in at its own index, or every entry after it is
    // compared with the wrong item.
    return {t(User::ownerNameAndCompany),
            t(User::color),
            n(User::locationFrequency),
            n(User::hideSocialGroupInOrders),
            n(User::defaultSocialGroupInOrders),
            n(User::hidePaymentTerms),
            n(User::hideMoneyUnit),
            n(User::allowBonifications),
            n(User::hideDiscount1),
            n(User::hideDiscount2),
            n(User::hideDiscountInProduct),
            n(User::maxDiscount1),
            n(User::maxDiscount2),
            n(User::maxDiscountInProduct),
            n(User::allowAgenda),
            n(User::allowQuality),
            n(User::allowPhoneCall),
            n(User::allowOrder),
            n(User::allowVisibility),
            n(User::allowRecaudo),
            n(User::allowPriceList),
            n(User::allowCorporateDirectory),
            n(User::allowCallPerson),
            n(User::allowSMSPerson),
            n(User::allowEmailPerson),
            n(User::allowPrivateMessage),
            n(User::allowTask),
            n(User::allowAward),
            n(User::allowLocatePerson),
            n(User::allowSocialNetwork),
            n(User::sendPendingInfoToServerServiceFrequency),
            n(User::usarRetencionesFacturas),
            n(User::suggestReceiptNumber),
            n(User::nextNumberMobileDevice),
            n(User::allowLegalizarPlanilla),
            n(User::personId),
            n(User::allowAttendance),
            n(User::allowPOSGeoReference),
            n(User::logErrors),
            n(User::logNullError),
            n(User::allowFindCustomers),
            n(User::requestLocationServicesToBeTurnedOn),
            n(User::appHomePage),
            n(User::canViewReports),
            n(User::canLoginToOtherCompanies),
            n(User::askToGeoreferenceCustomer),
            n(User::canAttendCustomersLongDistance),
            n(User::maxDistanceToManageCustomer),
            n(User::canSync),
            t(User::serverURL),
            n(User::canSyncFromXML),
            n(User::deviceWillNotResetAvailabilityStatus),
            t(User::customReport),
            n(User::canOpenSeveralSimultaneousVisits),
            t(User::companyId),
            n(User::visitStartsByOpeningIt),
            n(User::ordersMustStartAfterActions),
            t(User::defaultWarehouse),
            n(User::mustCheckInventory),
            n(User::pricesIncludeTaxes),
            n(User::showWarehouse),
            t(User::decimalPlaces),
            n(User::limitDiscount),
            n(User::canSeeCalendarButton),
            n(User::canSeeAddVisitsButton),
            n(User::bonificacionesSumanIVA),
            n(User::canAddPastExtraroute),
            n(User::canChangeStatusOfVisitsFromThePast),
            n(User::canChangeStatusOfVisitsFromTheFuture),
            User::showEmergencyButton ? "b:true" : "b:false",
            "s:" + User::emergencySmsNumber,
            "s:" + User::emergencyCallNumber,
            "s:" + User::emergencyEmail};
}

// What the list should read as, with the same encoding as snapshot().
QStringList expectedFrom(const QStringList& items) {
    QStringList out;
    for (int i = 0; i < 73; ++i) {
        bool isInt = false;
        // The tag is worked out from the item itself, so a text item that happened to be a whole
        // number would be expected as "i:" and fail against a text field. The letters in
        // fullList()'s texts rule that out.
        items[i].toLongLong(&isInt);
        if (i == 69)
            out << (items[i] == "True" ? "b:true" : "b:false");
        else
            out << (isInt ? "i:" : "s:") + items[i];
    }
    return out;
}

// What the background task was told to do: the interval in milliseconds of each restart, in order,
// and the number of stops.
struct HookRecord {
    QList<qint64> restarts;
    int stops = 0;
};
HookRecord& hooked() {
    // Static because the connected callbacks outlive the test that called hooked(). Connecting
    // again on a later call still points them at this same record, and its contents carry over
    // from test to test until someone assigns {}.
    static HookRecord r;
    BackgroundTaskHook::connect([](qint64 ms) { r.restarts << ms; }, [] { ++r.stops; });
    return r;
}

DatabasePreferences* prefs() {
    // Asked for anew on each call, so that a use after resetForTesting() gets the current instance
    // and not one kept from before.
    return runTask(DatabasePreferences::getInstance());
}
QString storedType(const QString& key) {
    auto* db = runTask(DatabaseHandler::database());
    // A table name cannot be a bound parameter, so tableOf() supplies it as text while the key is
    // bound. A key with no row gives a null string, which matches none of the type names the tests
    // expect.
    const auto rows =
        db->query(QString("SELECT type FROM %1 WHERE key = ?").arg(SettingsDbHandler::tableOf(key)), {key});
    return rows.isEmpty() ? QString() : rows[0].at(0).toString();
}
} // namespace

TEST(User, FullListIsSavedAndLoadedBackEqual) {
    hooked();
    const QStringList items = fullList();
    User::loadPreferencesfromList(items);
    const QStringList loaded = snapshot();
    ASSERT_EQ(loaded.size(), 73);
    EXPECT_EQ(loaded, expectedFrom(items));

    // The whole session is one commit: one sync on the window's thread, not one for each row.
    int commits = 0;
    sqlite3* handle = runTask(DatabaseHandler::database())->handle();
    // SQLite calls this hook just before each commit on this connection. It must return 0, as any
    // other value turns the commit into a rollback and the session would not be saved.
    sqlite3_commit_hook(
        handle,
        [](void* count) {
            ++*static_cast<int*>(count);
            return 0;
        },
        &commits);
    runTask(User::savePropertiesToUserPreferences());
    // The hook holds the address of a local variable, so it has to come off before the test ends
    // and other commits follow.
    sqlite3_commit_hook(handle, nullptr, nullptr);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(storedType("ownerNameAndCompany"), "string");
    EXPECT_EQ(storedType("personId"), "int");
    EXPECT_EQ(storedType("showEmergencyButton"), "bool");
    EXPECT_EQ(storedType("emergencyEmail"), "string");
    EXPECT_EQ(prefs()->getInt("statusInOut"), 0);

    // Forget the session in memory and in the cache, then read it back from the file.
    runTask(User::clearUserVariables());
    // Without this check the last comparison could pass on values that had simply stayed in
    // memory.
    ASSERT_NE(snapshot(), loaded);
    DatabaseHandler::closeForTesting();
    DatabasePreferences::resetForTesting();
    runTask(User::loadPropertiesFromUserPreferences());
    EXPECT_EQ(snapshot(), loaded);
}

TEST(User, OwnerPreferencesKeep64BitIntegersEndToEnd) {
    hooked();
    QStringList items = fullList();
    // Both values lie outside the 32-bit range of -2147483648 to 2147483647. Cut to 32 bits
    // anywhere on the way, 3000000000 would come back as -1294967296, and -3000000000 as
    // 1294967296.
    items[33] = "3000000000";  // nextNumberMobileDevice
    items[11] = "-3000000000"; // maxDiscount1
    User::loadPreferencesfromList(items);
    EXPECT_EQ(User::nextNumberMobileDevice, 3000000000LL);
    runTask(User::savePropertiesToUserPreferences());
    EXPECT_EQ(prefs()->getInt("nextNumberMobileDevice"), 3000000000LL);

    runTask(User::clearUserVariables());
    DatabaseHandler::closeForTesting();
    DatabasePreferences::resetForTesting();
    runTask(User::loadPropertiesFromUserPreferences());
    EXPECT_EQ(User::nextNumberMobileDevice, 3000000000LL);
    EXPECT_EQ(User::maxDiscount1, -3000000000LL);
    EXPECT_EQ(prefs()->getInt("maxDiscount1"), -3000000000LL);
}

TEST(User, ListLengthsAndItemParsing) {
    struct Case {
        const char* name;
        int size;
        QList<std::pair<int, QString>> overrides;
        bool throws;
        std::function<void()> check;
    };
    // A list needs at least 69 items, indexes 0 to 68. The four emergency items, 69 to 72, count
    // only when all of them are there, so the "True" at 69 in the list of 72 is not read. The
    // refused list shows that loading assigns as it goes: item 0 is already in its field when the
    // exception is thrown.
    const std::vector<Case> cases = {
        {"68 items are refused after the items before the gap",
         68,
         {{0, "Nuevo dueño"}},
         true,
         [] { EXPECT_EQ(User::ownerNameAndCompany, "Nuevo dueño"); }},
        {"69 items give the emergency defaults",
         69,
         {},
         false,
         [] {
             EXPECT_FALSE(User::showEmergencyButton);
             EXPECT_EQ(User::emergencySmsNumber, "");
             EXPECT_EQ(User::emergencyEmail, "");
         }},
        {"72 items still give the emergency defaults",
         72,
         {{69, "True"}},
         false,
         [] {
             EXPECT_FALSE(User::showEmergencyButton);
             EXPECT_EQ(User::emergencyCallNumber, "");
         }},
        {"73 items read them",
         73,
         {{69, "True"}, {70, "+573001234567"}},
         false,
         [] {
             EXPECT_TRUE(User::showEmergencyButton);
             EXPECT_EQ(User::emergencySmsNumber, "+573001234567");
         }},
        {"a 74th item is ignored",
         74,
         {{69, "True"}, {73, ""}},
         false,
         [] { EXPECT_TRUE(User::showEmergencyButton); }},
        {"the flag is case-sensitive",
         73,
         {{69, "true"}},
         false,
         [] { EXPECT_FALSE(User::showEmergencyButton); }},
        {"non-integers take their fallback",
         73,
         {{2, "abc"}, {4, ""}, {35, ""}, {30, "1.5"}},
         false,
         [] {
             // Each field has its own fallback, used for an empty text and for "1.5" as well as
             // for plain words, since only whole numbers parse.
             EXPECT_EQ(User::locationFrequency, 900);
             EXPECT_EQ(User::defaultSocialGroupInOrders, -1);
             EXPECT_EQ(User::personId, -1);
             EXPECT_EQ(User::sendPendingInfoToServerServiceFrequency, 60);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runTask(User::clearUserVariables());
        // Set after the clearing, so that a false flag or an empty number found by a check was
        // written by the load and is not left over from clearUserVariables().
        User::showEmergencyButton = true;
        User::emergencySmsNumber = "stale";
        QStringList items = fullList();
        while (items.size() < c.size)
            items << "extra";
        // Lists are padded or cut to size before the overrides go in, because an override may sit
        // at an index that exists only after padding, such as 73 in the list of 74.
        items = items.mid(0, c.size);
        for (const auto& [i, v] : c.overrides)
            items[i] = v;
        if (c.throws)
            EXPECT_THROW(User::loadPreferencesfromList(items), PelmoError);
        else
            EXPECT_NO_THROW(User::loadPreferencesfromList(items));
        c.check();
    }
    // Nothing of a refused list reached the store.
    EXPECT_EQ(prefs()->getString("ownerNameAndCompany"), std::nullopt);
}

TEST(User, SaveRestartsOrStopsTheBackgroundTaskAfterTheStoredFrequency) {
    auto& hook = hooked();
    struct Case {
        QString item;
        std::optional<qint64> restartMs; // none: stopped
    };
    // A negative frequency counts seconds and a positive one minutes: -30 gives 30 * 1000 = 30000
    // ms, and 15 gives 15 * 60000 = 900000 ms. "abc" falls back to 900 minutes, hence 54000000 ms.
    // Zero stops the task.
    const std::vector<Case> cases = {{"-30", 30000}, {"15", 900000}, {"abc", 54000000}, {"0", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.toStdString());
        // Assigns through the reference, so the callbacks go on writing to the record that is
        // emptied here.
        hook = {};
        QStringList items = fullList();
        items[2] = c.item;
        User::loadPreferencesfromList(items);
        runTask(User::savePropertiesToUserPreferences());
        if (c.restartMs) {
            // Comparing the whole list also proves that one save restarts the task exactly once.
            EXPECT_EQ(hook.restarts, QList<qint64>({*c.restartMs}));
            EXPECT_EQ(hook.stops, 0);
        } else {
            EXPECT_TRUE(hook.restarts.isEmpty());
            EXPECT_EQ(hook.stops, 1);
        }
    }
}

TEST(User, AbsentFrequencyStopsTheBackgroundTask) {
    auto& hook = hooked();
    hook = {};
    // Needs the static fields still unset. Clearing them first would not be the same, as
    // clearUserVariables() leaves values such as personId 0, which are then stored.
    runTask(User::savePropertiesToUserPreferences()); // nothing loaded: locationFrequency is not stored
    EXPECT_EQ(prefs()->getInt("locationFrequency"), std::nullopt);
    EXPECT_EQ(hook.stops, 1);
}

TEST(User, LogoutStoresAClearedSessionWithoutVisitDatePermissions) {
    hooked();
    auto* p = prefs();
    ASSERT_TRUE(runTask(p->setString("userEmail", "ana@example.com")));
    ASSERT_TRUE(runTask(p->setString("companyLogin", "ACME")));
    ASSERT_TRUE(runTask(p->setString("device_id", "5d2c9d1e-0000-4000-8000-000000000001")));
    QStringList items = fullList();
    // The three visit-date permissions start granted, so the zeros found later come from the
    // logout and not from the list.
    items[66] = items[67] = items[68] = "1";
    User::loadPreferencesfromList(items);
    runTask(User::savePropertiesToUserPreferences());
    runTask(User::setStatusInOut(4));

    runTask(User::clearUserVariables());
    // Read before the next save: clearUserVariables() itself replaces the stored 4 with 0.
    EXPECT_EQ(p->getInt("statusInOut"), 0);
    EXPECT_EQ(User::personId, 0);
    EXPECT_EQ(User::canAddPastExtraroute, 0);
    EXPECT_EQ(User::companyId, "");
    EXPECT_EQ(User::deviceId, "");
    // Logout takes both calls, in this order. Clearing empties the session fields in memory but
    // leaves the stored session as it was, which is why the first test can load it back after a
    // clear; this save puts the empty values over it.
    runTask(User::savePropertiesToUserPreferences());

    EXPECT_EQ(p->getInt("personId"), 0);
    EXPECT_EQ(p->getInt("canAddPastExtraroute"), 0);
    EXPECT_EQ(p->getInt("canChangeStatusOfVisitsFromThePast"), 0);
    EXPECT_EQ(p->getInt("canChangeStatusOfVisitsFromTheFuture"), 0);
    EXPECT_EQ(p->getBool("showEmergencyButton"), false);
    EXPECT_EQ(p->getString("ownerNameAndCompany"), "");
    // The login keys keep their stored values across logout.
    EXPECT_EQ(p->getString("userEmail"), "ana@example.com");
    EXPECT_EQ(p->getString("companyLogin"), "ACME");
    EXPECT_EQ(p->getString("device_id"), "5d2c9d1e-0000-4000-8000-000000000001");
}

TEST(User, AttendanceKeysAndFormulaPreference) {
    // Needs a store where these keys were never written: an absent status id reads as nullopt,
    // while the absent formula preference reads as false.
    EXPECT_EQ(runTask(User::getStatusInOutId()), std::nullopt);
    EXPECT_FALSE(runTask(User::getShowFormulasInForms()));
    runTask(User::setStatusInOutId(12));
    runTask(User::setStatusInOutName("En oficina"));
    // The date and time are kept as plain text and come back character for character.
    runTask(User::setStatusInOutDateTime("03/14/2025 09:05"));
    runTask(User::setAvailableStatusInOut(1));
    runTask(User::setShowFormulasInForms(true));
    EXPECT_EQ(runTask(User::getStatusInOutId()), 12);
    EXPECT_EQ(runTask(User::getStatusInOutName()), "En oficina");
    EXPECT_EQ(runTask(User::getStatusInOutDateTime()), "03/14/2025 09:05");
    EXPECT_EQ(runTask(User::getAvailableStatusInOut()), 1);
    EXPECT_TRUE(runTask(User::getShowFormulasInForms()));
}
