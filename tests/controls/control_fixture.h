#pragma once
// Controls on a real "Pelmo.db" with live fields, shown in a window of the offscreen platform.
#include "forms/form_fixture.h"

#include "controls/field_control.h"
#include "controls/formula_flags.h"
#include "store/user.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

class ControlFixture : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        FormulaFlags::setAll(false);
        window = std::make_unique<QWidget>();
        window->resize(480, 640);
        layout = new QVBoxLayout(window.get());
    }
    void TearDown() override {
        window.reset();
        runTask(User::setShowFormulasInForms(false));
        FormulaFlags::setAll(false);
        FormFixture::TearDown();
    }

    // The user's preference on: controls that start read it into their flags.
    static void showFormulas() {
        runTask(User::setShowFormulasInForms(true));
        FormulaFlags::setAll(true);
    }

    // A field whose set-up has ended: isLoading "0" in both maps, then these live values.
    template <class T>
    std::shared_ptr<T> loaded(const QString& id, PropertyMap definition = {},
                              std::initializer_list<std::pair<QString, QString>> liveValues = {}) {
        auto f = make<T>(id, std::move(definition));
        f->properties.set(QStringLiteral("isLoading"), QStringLiteral("0"));
        f->calculatedProperties.set(QStringLiteral("isLoading"), QStringLiteral("0"));
        for (const auto& [k, v] : liveValues)
            f->calculatedProperties.set(k, v);
        return f;
    }

    // Puts the control into the shown window.
    template <class W> W* show(W* control) {
        layout->addWidget(control);
        window->show();
        QApplication::processEvents();
        return control;
    }

    // Waits until the control's queued writes have run.
    static void settle(FieldControl* control) {
        ASSERT_TRUE(waitUntil([control] { return !control->writesPending(); }));
        QApplication::processEvents();
    }

    std::unique_ptr<QWidget> window;
    QVBoxLayout* layout = nullptr;
};
