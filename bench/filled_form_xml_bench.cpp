// The filled-form XML of a form with a table of 200 rows and 10 fields a row (2,000 row fields
// plus a few main-form fields): the whole toFilledFormXml (writers, parse of their texts, layout,
// the form instance read), and our printer alone, each against serialising the same element tree
// with QXmlStreamWriter (auto-formatting, two-blank indent). Goal: within 2x of QXmlStreamWriter.
#include "bench_support.h"
#include "forms/base_field.h"
#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "forms/fields/pelmo_checkbox_field.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_number_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/form_model.h"
#include "forms/xml_element.h"
#include "records/form_instance.h"
#include "records/point_of_sale.h"
#include "records/visit.h"
#include "records/visit_category.h"
#include "store/database_handler.h"
#include "support/test_util.h"

#include <QCoreApplication>
#include <QXmlStreamWriter>
#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 200;

// The model and the instance's local id feed the full rendering; the tree is that rendering parsed
// back, the common input of the two printers.
struct Fixture {
    FormModel model;
    qint64 instanceId = 0;
    XmlElement tree;
};
Fixture* fixture = nullptr;

// Identity of a field. The form ids (7 and 12) match those of the instance stored by build, and
// the id doubles as the label until a live label is set. Main-form fields pass row "-1" and parent
// "null"; table cells pass their row number and the table's id.
BaseField::Args args(const QString& id, const QString& type, const QString& row, const QString& parent) {
    BaseField::Args a;
    a.actionGuid = QStringLiteral("g");
    a.formInstanceId = 1;
    a.formLinkId = 7;
    a.originalFormId = 12;
    a.visitId = 99;
    a.rowNumber = row;
    a.parentField = parent;
    a.parentFieldId = parent;
    a.type = type;
    a.properties = PropertyMap::of({{QStringLiteral("id"), id}, {QStringLiteral("label"), id}});
    return a;
}

// Live values go straight into calculatedProperties after creation; no initializeField runs here,
// so the document is made from exactly the texts given.
template <class T>
std::shared_ptr<T> field(const QString& id, const QString& row, const QString& parent,
                         std::initializer_list<std::pair<QString, QString>> live) {
    auto f = BaseField::create<T>(args(id, T::typeCode, row, parent));
    for (const auto& [k, v] : live)
        f->calculatedProperties.set(k, v);
    return f;
}

void build() {
    fixture = new Fixture;
    FormInstance inst;
    inst.originalFormId = 12;
    inst.formLinkId = 7;
    inst.uniqueId = QStringLiteral("0b8f6a52-3c1e-4d7a-9f20-5e2b8c41d7aa");
    inst.latitude = 4.65;
    inst.longitude = -74.05;
    inst.filledDate = QStringLiteral("03/14/2025 09:10");
    FormInstanceDatabaseHandler handler;
    // The rendering is given this local id, so the instance has to be in the database before the
    // first toFilledFormXml call.
    fixture->instanceId = runTask(handler.add(inst)).localId;

    FormModel& m = fixture->model;
    m.formName = QStringLiteral("Pedido");
    m.formVersion = 2;
    // The ampersand and angle brackets make the writers escape text.
    m.fields << field<PelmoTextField>("cliente", "-1", "null",
                                      {{"label", "Cliente"}, {"value", "Tienda & Cía <Centro>"}});
    m.fields << field<PelmoCheckboxField>("entregado", "-1", "null",
                                          {{"label", "Entregado"}, {"value", "1"}});
    auto table = field<PelmoTableField>("productos", "-1", "null", {{"group1", "12345.5"}});
    table->internalName = QStringLiteral("productosTableField");
    m.fields << table;
    // The pointers returned for the cells are dropped and never join model.fields, which holds
    // three entries; a cell names its table only through its parent and row arguments.
    for (int r = 1; r <= kRows; ++r) {
        const QString row = QString::number(r);
        const QString p = QStringLiteral("productos");
        field<PelmoDropdownField>("producto", row, p,
                                  {{"type", "1"},
                                   {"label", "Producto"},
                                   {"value", QString::number(5000 + r)},
                                   {"productCode", "P-" + row},
                                   {"productTax", "19"},
                                   {"productCategory", "Granos"},
                                   {"productName", "Arroz blanco de 500 g número " + row}});
        // Quantities run from 1 to 17 and start over: row 16 gives 17, row 17 gives 1.
        field<PelmoNumberField>("cantidad", row, p,
                                {{"label", "Cantidad"}, {"value", QString::number(r % 17 + 1)}});
        field<PelmoNumberField>("precio", row, p, {{"label", "Precio"}, {"value", "2350.75"}});
        // One calculated value stands in apostrophes and the next one does not, so both forms
        // occur in each row. The amounts are fixed: 4701.5 is 2 x 2350.75, and 893.285 is 19% of
        // it, whatever the row's quantity.
        field<PelmoCalculatedField>("subtotal", row, p, {{"label", "Subtotal"}, {"value", "'4701.5'"}});
        field<PelmoCalculatedField>("iva", row, p, {{"label", "IVA"}, {"value", "893.285"}});
        // Double blanks, a line break and an ampersand inside a value exercise the handling of
        // whitespace and escapes.
        field<PelmoTextField>("nota", row, p,
                              {{"label", "Nota"}, {"value", "Entregar  en la\nbodega & revisar"}});
        field<PelmoCheckboxField>("bonifica", row, p, {{"label", "Bonifica"}, {"value", r % 2 ? "1" : "0"}});
        field<PelmoDatasourceField>("lote", row, p,
                                    {{"label", "Lote"}, {"value", "L-77"}, {"text", "Lote 77"}});
        field<PelmoCalendarField>("vence", row, p,
                                  {{"label", "Vence"}, {"calendarType", "1"}, {"value", "05/03/2026"}});
        field<PelmoDropdownField>("unidad", row, p,
                                  {{"type", "0"}, {"label", "Unidad"}, {"value", "2"}, {"text", "Caja"}});
    }
    const QString document =
        runTask(m.toFilledFormXml(std::nullopt, std::nullopt, std::nullopt, fixture->instanceId));
    // Stops the program, since an empty document would leave the printers nothing to measure.
    if (document.isEmpty())
        qFatal("no document");
    fixture->tree = XmlElement::parse(document);
}

// Walks the tree depth first, keeping text and child elements in their stored order. It writes
// names, texts and children; writeCharacters does the escaping.
void writeWithStreamWriter(QXmlStreamWriter& w, const XmlElement& e) {
    w.writeStartElement(e.name);
    for (const auto& child : e.children) {
        if (child.isText)
            w.writeCharacters(child.text);
        else
            writeWithStreamWriter(w, child.element);
    }
    w.writeEndElement();
}

void BM_ToFilledFormXml(benchmark::State& state) {
    qsizetype size = 0;
    for (auto _ : state) {
        const QString xml = runTask(
            fixture->model.toFilledFormXml(std::nullopt, std::nullopt, std::nullopt, fixture->instanceId));
        // Kept outside the loop so that the last document's length, in QString characters and not
        // bytes, can be reported.
        size = xml.size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["chars"] = double(size);
}

// Leaves out the field writers, the parse and the instance read, which BM_ToFilledFormXml
// includes.
void BM_PrinterOnly(benchmark::State& state) {
    for (auto _ : state) {
        const QString xml = fixture->tree.toDocument();
        benchmark::DoNotOptimize(xml.size());
    }
}

void BM_QXmlStreamWriterSameTree(benchmark::State& state) {
    for (auto _ : state) {
        QString xml;
        // A small start for a large document: the string grows while it is written, and that cost
        // belongs to the measured time.
        xml.reserve(4096);
        QXmlStreamWriter w(&xml);
        w.setAutoFormatting(true);
        w.setAutoFormattingIndent(2);
        w.writeStartDocument();
        writeWithStreamWriter(w, fixture->tree);
        w.writeEndDocument();
        benchmark::DoNotOptimize(xml.size());
    }
}

} // namespace

// Wall-clock time, so that any waiting inside runTask counts as well.
BENCHMARK(BM_ToFilledFormXml)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PrinterOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QXmlStreamWriterSameTree)->Unit(benchmark::kMillisecond)->UseRealTime();

int benchMain(int argc, char** argv) {
    return BenchSupport::run(argc, argv, [] {
        DebugLog::setSink([](const QString&) {}); // the database logs its opening
        // Opened ahead of build, which stores its form instance there.
        runTask(DatabaseHandler::database());
        build();
    });
}
