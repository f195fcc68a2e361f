#include "form_fixture.h"

#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "records/form_engine_hooks.h"
#include "records/form_field.h"
#include "screens/shell/login_page.h"
#include "store/user.h"

using EngineSession = FormFixture;

TEST_F(EngineSession, AfterSignOutNothingOfThePreviousPersonIsReachable) {
    User::personId = 77;
    db->execute("INSERT INTO people (serverId, name) VALUES (77, 'Ana'), (88, 'Beto')");
    auto secret = make<PelmoTextField>("a");
    runTask(secret->setProperty("value", "ana-secret"));
    auto c = make<PelmoCalculatedField>("c", PropertyMap::of({{"formula", "[a.value] || [_person.name]"}}));
    runTask(c->initializeField());
    EXPECT_EQ(c->calculatedProperties.value("value"), "ana-secretAna");

    // Changes still waiting for the disk when the person signs out.
    const auto typeThenSignOut = [&]() -> QCoro::Task<> {
        for (int i = 0; i < 50; ++i)
            co_await secret->setProperty("value", QStringLiteral("ana-secret-%1").arg(i));
        co_await LoginPage::forgetSession();
        co_await DatabaseHandler::deleteDatabaseFromDevice();
    };
    runTask(typeThenSignOut());
    EXPECT_TRUE(BaseField::formFields.isEmpty());
    EXPECT_EQ(FormEngine::liveFieldCount(), 0);
    EXPECT_TRUE(secret->isDetached());

    // The states handed over before the sign-out were written before the wipe, not after it.
    db = runTask(DatabaseHandler::database());
    waitForStoreWrites();
    EXPECT_EQ(db->query("SELECT COUNT(*) FROM formFields").first().at(0).toInt(), 0);

    // The next person signs in and opens a form of the same context.
    db->execute("INSERT INTO people (serverId, name) VALUES (88, 'Beto')");
    User::personId = 88;
    runTask(FormEngine::loadAllFormFields());
    EXPECT_TRUE(BaseField::formFields.isEmpty());
    auto next =
        make<PelmoCalculatedField>("c", PropertyMap::of({{"formula", "[a.value] || [_person.name]"}}));
    runTask(next->initializeField());
    EXPECT_EQ(next->calculatedProperties.value("value"), "Beto");
    // The detached field of the first person writes nothing any more.
    runTask(secret->setProperty("value", "late"));
    for (const auto& [key, json] : storedRows())
        EXPECT_FALSE(json.contains("ana-secret") || json.contains("\"late\"")) << key.toStdString();
}

TEST_F(EngineSession, SignInRestoresStoredFieldsWithTheirDependencies) {
    User::personId = 77;
    db->execute("INSERT INTO people (serverId, name) VALUES (77, 'Ana')");
    {
        auto a = make<PelmoTextField>("a");
        runTask(a->setProperty("value", "4"));
        auto c = make<PelmoCalculatedField>("c", PropertyMap::of({{"formula", "[a.value] + 1"}}));
        runTask(c->initializeField());
        runTask(c->setProperty("errorMessage", "stale"));
    }
    FormEngine::signOut(); // as after a restart: nothing live
    runTask(FormEngine::loadAllFormFields());
    auto a = BaseField::formFields.value(FieldKey{"a", 12, 3, "null", "-1", 7, "g", 99});
    auto c = std::dynamic_pointer_cast<PelmoCalculatedField>(
        BaseField::formFields.value(FieldKey{"c", 12, 3, "null", "-1", 7, "g", 99}));
    ASSERT_TRUE(a);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->calculatedProperties.value("errorMessage"), "");
    EXPECT_EQ(c->calculatedProperties.value("value"), "5");
    runTask(a->setProperty("value", "9"));
    EXPECT_EQ(c->calculatedProperties.value("value"), "10");

    // Deleting the form instance takes its live fields away through the store's hook.
    FormEngine::connectHooks();
    FormEngineHooks::deleteFieldsByFormInstanceId(3);
    EXPECT_TRUE(BaseField::formFields.isEmpty());
    EXPECT_TRUE(c->isDetached());
}
