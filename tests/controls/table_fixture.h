#pragma once
// A form with a table field read from a real definition, the table control over it, and a fake
// form-screen opener that records what it is asked to open.
#include "control_fixture.h"

#include "controls/form_screen_opener.h"
#include "controls/table_widget.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/form_model.h"

class RecordingOpener : public FormScreenOpener {
public:
    QCoro::Task<> openForm(QWidget* host, ShowFormArgs args) override {
        hosts << host;
        calls << std::move(args);
        co_return;
    }
    QList<QWidget*> hosts;
    QList<ShowFormArgs> calls;
};

class TableFixture : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        auto fake = std::make_unique<RecordingOpener>();
        opener = fake.get();
        FormScreenOpener::setInstance(std::move(fake));
    }
    void TearDown() override {
        FormScreenOpener::setInstance(nullptr);
        ControlFixture::TearDown();
    }

    // The fields of each row of the table.
    static QString rowFields() {
        return QStringLiteral(
            "<fields>"
            "<field type=\"textField\" internalName=\"name\"><id>name</id><label>Producto</label></field>"
            "<field type=\"numberField\" internalName=\"qty\"><id>qty</id><label>Cantidad</label></field>"
            "<field type=\"checkboxField\" internalName=\"ok\"><id>ok</id><label>Entregado</label></field>"
            "</fields>");
    }

    // A form of one table "lines" (extra definition elements, then the row fields), initialised.
    std::shared_ptr<PelmoTableField> loadTable(const QString& tableElements = {},
                                               const QString& fields = rowFields()) {
        Form f = form();
        f.formXML =
            QStringLiteral("<form><fields><field type=\"tableField\" internalName=\"lines\"><id>lines</id>"
                           "<label>Detalle del pedido</label>%1%2</field></fields></form>")
                .arg(tableElements, fields);
        const FormModel model = runTask(FormModel::loadFromXml(f, "g", 3, 7, 12, "-1", 99, std::nullopt));
        for (const auto& field : model.fields)
            runTask(field->initializeField());
        return std::dynamic_pointer_cast<PelmoTableField>(model.fields.last());
    }

    // The live field of a row of the table, read from the registry.
    static std::shared_ptr<BaseField> rowField(const std::shared_ptr<PelmoTableField>& t, const QString& id,
                                               int row) {
        for (const auto& f :
             PelmoTableField::getFieldsOfRow("g", 3, 7, 12, t->realId, QString::number(row), 99))
            if (f->realId == id)
                return f;
        return nullptr;
    }

    // Shows the control and waits for its first gathering of the grid data.
    TableWidget* showTable(const std::shared_ptr<PelmoTableField>& table) {
        auto* w = show(new TableWidget(table));
        EXPECT_TRUE(waitUntil([&] { return w->gatheringsDone() > 0 && !w->gathering(); }));
        QApplication::processEvents();
        return w;
    }

    RecordingOpener* opener = nullptr;
};
