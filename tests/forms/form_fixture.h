/*
 * Gives form tests a common starting state and short ways to build fields and read back what was
 * stored. SetUp fetches the database handle, signs the form engine out and collects debug lines in
 * the fixture; TearDown detaches that collector and resets the busy flag. The builders chain:
 * form() feeds args(), and args() feeds make(). storedRows() and storedFor() go through db, so
 * they work only after SetUp has run.
 */
#pragma once
// A real "Pelmo.db", a clean registry and caches, and builders for fields of one form context.
#include <gtest/gtest.h>

#include "core/debug_log.h"
#include "forms/base_field.h"
#include "forms/form_engine.h"
#include "forms/form_screen_busy.h"
#include "store/database_handler.h"
#include "support/qstring_printer.h"
#include "support/test_util.h"

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override {
        db = runTask(DatabaseHandler::database());
        FormEngine::signOut();
        // The lambda holds a pointer to this fixture, so TearDown has to replace the sink before
        // the fixture is destroyed.
        DebugLog::setSink([this](const QString& line) { log << line; });
    }
    void TearDown() override {
        DebugLog::setSink({});
        FormScreenBusy::set(false);
        FormEngine::signOut();
    }

    static Form form() {
        Form f;
        f._id = 1;
        f.serverId = 40;
        f.formVersion = 2;
        f.formName = QStringLiteral("Pedido");
        f.formXML = QStringLiteral("<form><fields/></form>");
        f.originalFormId = 12;
        return f;
    }

    // The main form (row "-1", parent "null") of instance 3, link 7, form 12, action "g", visit 99.
    static BaseField::Args args(const QString& id, PropertyMap props,
                                const QString& row = QStringLiteral("-1"),
                                const QString& parent = QStringLiteral("null")) {
        BaseField::Args a;
        a.actionGuid = QStringLiteral("g");
        a.formInstanceId = 3;
        a.formLinkId = 7;
        a.originalFormId = 12;
        a.visitId = 99;
        a.rowNumber = row;
        a.parentField = parent;
        a.parentFieldId = parent;
        a.parentForm = form();
        // An "id" already in props wins over the id argument, and a null id adds none.
        if (!id.isNull() && !props.contains(QStringLiteral("id")))
            props.set(QStringLiteral("id"), id);
        a.properties = std::move(props);
        return a;
    }

    template <class T>
    static std::shared_ptr<T> make(const QString& id, PropertyMap props = {},
                                   const QString& row = QStringLiteral("-1"),
                                   const QString& parent = QStringLiteral("null")) {
        auto a = args(id, std::move(props), row, parent);
        a.type = T::typeCode;
        return BaseField::create<T>(std::move(a));
    }

    // The stored rows of formFields: key -> json.
    QList<std::pair<QString, QString>> storedRows() const {
        QList<std::pair<QString, QString>> out;
        // Queued writes must land first, or the query could miss rows a test has just caused.
        waitForStoreWrites();
        for (const auto& r : db->query(QStringLiteral("SELECT key, json FROM formFields ORDER BY _id")))
            out.append({r.at(0).toString(), r.at(1).toString()});
        return out;
    }

    // The stored state of one field ("" when none).
    QString storedFor(const QString& id) const {
        // Matches the id with its closing quote, so "qty" does not match "qty2"; of several
        // matching rows, the one with the lowest _id is returned.
        for (const auto& [key, json] : storedRows())
            if (key.contains(QString("\"fieldId\":\"%1\"").arg(id)))
                return json;
        return {};
    }

    // The whole line must match; a substring is not enough.
    bool logged(const QString& line) const { return log.contains(line); }

    sql::Database* db = nullptr;
    QStringList log;
};
