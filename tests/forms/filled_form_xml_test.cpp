/*
 * Checks the XML document a filled form is sent as, from single field elements up to the whole
 * text. FormModel::toFilledFormXml reads the stored form instance by its local id, writes the
 * header, an event if there is a visit, and the elements of the fields, then stores the result
 * with the instance unless one is stored already. Table fields collect their row fields from the
 * registry, and pictures and attachments are read from disk and embedded in base64. The fixture
 * pins the clock, the company and the instance so that whole documents can be compared as text;
 * single fields are compared through a one-line summary.
 */
#include "form_fixture.h"

#include "core/clock.h"
#include "core/directory_path.h"
#include "forms/capture_paths.h"
#include "forms/fields/pelmo_attachment_field.h"
#include "forms/fields/pelmo_barcode_field.h"
#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "forms/fields/pelmo_checkbox_field.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_label_field.h"
#include "forms/fields/pelmo_line_field.h"
#include "forms/fields/pelmo_locate_field.h"
#include "forms/fields/pelmo_nfc_field.h"
#include "forms/fields/pelmo_number_field.h"
#include "forms/fields/pelmo_picture_field.h"
#include "forms/fields/pelmo_signature_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/fields/pelmo_title_field.h"
#include "forms/fields/pelmo_validation_field.h"
#include "forms/form_model.h"
#include "forms/xml_element.h"
#include "records/form_instance.h"
#include "records/point_of_sale.h"
#include "records/visit.h"
#include "records/visit_category.h"
#include "store/database_handler.h"
#include "store/user.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QXmlStreamReader>

namespace {

// A field's element as one line: name=text, name= (start and end tag), name/ (self-closing),
// name{...} (children).
QString summary(const XmlElement& e) {
    QStringList parts;
    for (const auto& child : e.children) {
        // Text lying directly between sibling elements, such as indentation, is left out of the
        // summary.
        if (child.isText)
            continue;
        const XmlElement& c = child.element;
        bool nested = false;
        QString text;
        for (const auto& g : c.children) {
            // One child element is enough to make this element nested; text beside it is then not
            // shown.
            nested = nested || !g.isText;
            if (g.isText)
                text += g.text;
        }
        // The nested case has to come first, as it recurses. For childless elements the two
        // spellings stay apart: <c/> gives "c/" while <d></d> gives "d=", because the document's
        // exact form matters to these tests.
        if (nested)
            parts << c.name + u'{' + summary(c) + u'}';
        else if (!c.hasChildren())
            parts << c.name + (c.selfClosing ? QStringLiteral("/") : QStringLiteral("="));
        else
            parts << c.name + u'=' + XmlElement::normalised(text);
    }
    return parts.join(u' ');
}

// toFilledFieldXml returns a run of sibling elements without a root, which is not a document the
// parser accepts, hence the <field> wrapper. A field that writes nothing is told apart by its
// empty text before any parsing.
QString writerSummary(BaseField& field) {
    const QString text = runTask(field.toFilledFieldXml());
    if (text.isEmpty())
        return QStringLiteral("(left out)");
    return summary(XmlElement::parse(QStringLiteral("<field>") + text + QStringLiteral("</field>")));
}

} // namespace

// Sets up one stored form instance and the values around it that a document depends on. Tests
// build a model from fields, pass instance.localId to toFilledFormXml and compare the returned
// text or the stored one. A test that changes instance has to send it through the handler's
// update, since the document is written from the stored row.
class FilledFormXml : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        // This is the time of sending: it appears as sentDate 09:40, half an hour after the
        // instance's filledDate of 09:10.
        Clock::setNow(QDateTime(QDate(2025, 3, 14), QTime(9, 40)));
        User::setCompanyId(QStringLiteral("DEMO-0042"));
        FormInstance inst;
        inst.originalFormId = 12;
        inst.formLinkId = 7;
        inst.uniqueId = QStringLiteral("0b8f6a52-3c1e-4d7a-9f20-5e2b8c41d7aa");
        inst.latitude = 4.65;
        inst.longitude = -74.05;
        inst.filledDate = QStringLiteral("03/14/2025 09:10");
        FormInstanceDatabaseHandler handler;
        // The instance that add returns is kept because its localId is what the later calls look
        // it up by.
        instance = runTask(handler.add(inst));
    }
    void TearDown() override {
        // The clock, the company id and the remembered picks live outside the fixture object, so
        // without these lines they would carry over into the next test.
        Clock::setNow(QDateTime());
        User::setCompanyId(std::nullopt);
        CapturePaths::forgetPicked();
        FormFixture::TearDown();
    }

    // The link id, unique id, coordinates and fill date are not set here; the document takes them
    // from the stored instance. The person's fixed phone and number stay unset, which the header
    // shows as an empty element for each, in two different spellings.
    FormModel model(QList<std::shared_ptr<BaseField>> fields) const {
        FormModel m;
        m.formName = QStringLiteral("Pedido");
        m.formVersion = 2;
        m.fields = std::move(fields);
        Person p;
        p.name = QStringLiteral("Laura Gómez");
        p.email = QStringLiteral("demo@pelmo.co");
        p.cellPhone = QStringLiteral("3001234567");
        m.person = p;
        return m;
    }

    static Visit visit() {
        Visit v;
        v.serverId = 555;
        v.categoryId = 3;
        v.posId = 1001;
        v.passInfo = QStringLiteral("Pasar por bodega");
        // Ninety minutes before the instance's fill date of 09:10, which gives the delay of 90 in
        // the event.
        v.startScheduled = QStringLiteral("03/14/2025 07:40 AM");
        return v;
    }
    static VisitCategory category() {
        VisitCategory c;
        // Matches the visit's categoryId, just as the point of sale below matches its posId of
        // 1001.
        c.serverId = 3;
        c.name = QStringLiteral("Preventa");
        return c;
    }
    static PointOfSale pointOfSale() {
        PointOfSale p;
        p.serverId = 1001;
        p.PointOfSalesCode = QStringLiteral("PDV-1001");
        p.PointOfSalesName = QStringLiteral("Tienda Centro");
        return p;
    }

    std::shared_ptr<PelmoTextField> textField() {
        auto t = make<PelmoTextField>("t1");
        t->calculatedProperties.set("label", "Nombre");
        // Covers a leading blank, a double blank, a line break and markup characters in one value.
        // It is written as "a b c &amp; &lt;d>": blanks collapse to one and are trimmed at the
        // ends, and the lone > stays as it is.
        t->calculatedProperties.set("value", " a  b\nc & <d>");
        return t;
    }

    QString storedXml() const { return runTask(FormInstanceDatabaseHandler::readXml(instance.localId)); }

    // A file under the program's data directory.
    // A file the seller picked (outside the program's folder).
    QString pickedFile(const QString& name, const QByteArray& bytes) {
        QFile f(picks.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes may still sit in the file's buffer after this call; they reach the disk when f
        // is destroyed on return, before the caller can use the path.
        f.write(bytes);
        CapturePaths::rememberPicked(f.fileName());
        return f.fileName();
    }
    // The directory and its files are removed when the fixture is destroyed, so picked files last
    // for one test.
    QTemporaryDir picks;

    FormInstance instance;
};

// The part of the document that comes before the event or the fields. It is compared character for
// character, so indentation, order, the repeated filledDate and the spelling of empty elements all
// count.
const QString header = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<form>
  <formName>Pedido</formName>
  <formVersion>2</formVersion>
  <formLinkId>7</formLinkId>
  <uniqueId>0b8f6a52-3c1e-4d7a-9f20-5e2b8c41d7aa</uniqueId>
  <coords>(4.65, -74.05)</coords>
  <latitude>4.65</latitude>
  <longitude>-74.05</longitude>
  <filledDate>03/14/2025 09:10</filledDate>
  <app>v2</app>
  <sentDate>03/14/2025 09:40</sentDate>
  <filledDate>03/14/2025 09:10</filledDate>
  <personWhoFilledForm>
    <personName>Laura Gómez</personName>
    <personEmail>demo@pelmo.co</personEmail>
    <personCellPhone>3001234567</personCellPhone>
    <companyId>DEMO-0042</companyId>
    <personFixedPhone/>
    <personNumber></personNumber>
  </personWhoFilledForm>
)");

// Closes the document as well, so header followed by this block is a complete text, and an event
// can be put between the two.
const QString textFieldBlock = QStringLiteral(R"(  <fields>
    <field>
      <type>text</type>
      <rowNumber>-1</rowNumber>
      <id>t1</id>
      <label>Nombre</label>
      <value>a b c &amp; &lt;d></value>
      <visible>true</visible>
      <mustPrint>1</mustPrint>
      <parent>null</parent>
    </field>
  </fields>
</form>)");

TEST_F(FilledFormXml, WithoutVisitTheDocumentIsExactAndStoredOnce) {
    const QString xml = runTask(
        model({textField()}).toFilledFormXml(std::nullopt, std::nullopt, std::nullopt, instance.localId));
    EXPECT_EQ(xml, header + textFieldBlock);
    EXPECT_EQ(storedXml(), xml);

    // The value reads back as the user's text, blanks normalised.
    QXmlStreamReader reader(xml);
    QString value;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("value"))
            value = reader.readElementText();
    }
    // atEnd() is also true after a parse error, so the loop alone would not show that the document
    // is well formed.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(value, "a b c & <d>");

    // A second document is returned but the first stays stored.
    Clock::setNow(QDateTime(QDate(2025, 3, 14), QTime(10, 5)));
    // The clock was moved on so that this document differs from the first in its sentDate. Had it
    // replaced the stored one, the last comparison would fail.
    const QString again = runTask(
        model({textField()}).toFilledFormXml(std::nullopt, std::nullopt, std::nullopt, instance.localId));
    EXPECT_TRUE(again.contains("<sentDate>03/14/2025 10:05</sentDate>"));
    EXPECT_EQ(storedXml(), xml);
}

TEST_F(FilledFormXml, VisitGivesEventWithDelayInMinutes) {
    const QString xml =
        runTask(model({textField()}).toFilledFormXml(visit(), category(), pointOfSale(), instance.localId));
    // The event sits between the person and the fields. The delay is the fill date minus the
    // scheduled start, 09:10 minus 07:40, in minutes. The visit has no end, which leaves eventEnd
    // empty.
    EXPECT_EQ(xml, header + QStringLiteral(R"(  <event>
    <eventId>555</eventId>
    <eventActivityId>3</eventActivityId>
    <eventActivityName>Preventa</eventActivityName>
    <eventCustomerId>1001</eventCustomerId>
    <eventCustomerCode>PDV-1001</eventCustomerCode>
    <eventCustomerName>Tienda Centro</eventCustomerName>
    <eventPassInfo>Pasar por bodega</eventPassInfo>
    <eventStart>03/14/2025 07:40 AM</eventStart>
    <eventEnd></eventEnd>
    <delay>90</delay>
  </event>
)") + textFieldBlock);
}

TEST_F(FilledFormXml, EventIsCutShortWhereTheVisitLacksData) {
    auto eventOf = [&](std::optional<VisitCategory> c, std::optional<PointOfSale> p, Visit v) {
        const QString xml = runTask(model({}).toFilledFormXml(v, c, p, instance.localId));
        const qsizetype start = xml.indexOf("<event>");
        const qsizetype end = xml.indexOf("</event>");
        // The 8 is the length of "</event>", so the cut includes the closing tag. Removing pairs
        // of blanks takes the indentation away, and normalising turns each line break into a
        // single blank.
        return XmlElement::normalised(xml.mid(start, end - start + 8).remove(QStringLiteral("  ")));
    };
    // Without a category the event stops after the activity id, even though a point of sale was
    // given.
    EXPECT_EQ(eventOf(std::nullopt, pointOfSale(), visit()),
              "<event> <eventId>555</eventId> <eventActivityId>3</eventActivityId> </event>");
    // Without a point of sale the customer's id still comes from the visit; the code, the name and
    // all that follows are left out.
    EXPECT_EQ(
        eventOf(category(), std::nullopt, visit()),
        "<event> <eventId>555</eventId> <eventActivityId>3</eventActivityId> "
        "<eventActivityName>Preventa</eventActivityName> <eventCustomerId>1001</eventCustomerId> </event>");
    Visit early = visit();
    early.startScheduled = QStringLiteral("03/14/2025 09:11"); // one minute after the fill date
    // A fill date before the scheduled start gives a negative delay: 09:10 minus 09:11 is -1. The
    // start here also lacks AM or PM and is still read.
    EXPECT_TRUE(eventOf(category(), pointOfSale(), early).endsWith("<delay>-1</delay> </event>"));
    Visit unscheduled = visit();
    // With no scheduled start there is nothing to subtract from, so the delay element is missing
    // altogether instead of being 0. The missing server id gives a self-closing eventId.
    unscheduled.startScheduled.reset();
    unscheduled.serverId.reset();
    EXPECT_TRUE(eventOf(category(), pointOfSale(), unscheduled)
                    .endsWith("<eventStart></eventStart> <eventEnd></eventEnd> </event>"));
    EXPECT_TRUE(eventOf(category(), pointOfSale(), unscheduled).startsWith("<event> <eventId/>"));
}

TEST_F(FilledFormXml, ZeroCoordinateNoFieldsAndMissingInstance) {
    FormInstanceDatabaseHandler handler;
    // One zero is enough for the position to count as unknown: the instance keeps its latitude of
    // 4.65, yet both coordinates are written as 0.0.
    instance.longitude = 0;
    runTask(handler.update(instance));
    auto pseudoOnly = make<PelmoDropdownField>("dd"); // no dropdown type: writes nothing
    const QString xml = runTask(
        model({pseudoOnly}).toFilledFormXml(std::nullopt, std::nullopt, std::nullopt, instance.localId));
    EXPECT_TRUE(xml.contains(
        "<coords>(0.0, 0.0)</coords>\n  <latitude>0.0</latitude>\n  <longitude>0.0</longitude>"));
    EXPECT_TRUE(xml.endsWith("</personWhoFilledForm>\n  <fields/>\n</form>"));

    // No instance has the id 999. The caller gets an empty text and the reason goes to the log;
    // nothing is thrown.
    EXPECT_EQ(runTask(model({textField()}).toFilledFormXml(std::nullopt, std::nullopt, std::nullopt, 999)),
              "");
    EXPECT_TRUE(logged("Error generating form XML: Bad state: form instance 999 not found"));
}

namespace {
// A text field during whose writing the form's visit, made on the device, takes its server id.
class FieldWhileTheVisitMoves : public PelmoTextField {
public:
    using PelmoTextField::PelmoTextField;
    // The update is awaited before the field's own text is produced, so the instance row changes
    // in the middle of writing the document, after the model was handed a visit that still carries
    // -41.
    QCoro::Task<QString> toFilledFieldXml() override {
        FormInstanceDatabaseHandler instances;
        co_await instances.updateVisitId(-41, 9051);
        co_return co_await PelmoTextField::toFilledFieldXml();
    }
};
} // namespace

TEST_F(FilledFormXml, AVisitThatTakesItsServerIdWhileTheFormIsWrittenKeepsIt) {
    FormInstanceDatabaseHandler handler;
    instance.visitId = -41;
    runTask(handler.update(instance));
    Visit placeholder = visit();
    // The same temporary id as in the stored instance; updateVisitId looks for it there.
    placeholder.serverId = -41;
    auto field = make<FieldWhileTheVisitMoves>("t1");
    field->calculatedProperties.set("value", "12");
    const QString xml =
        runTask(model({field}).toFilledFormXml(placeholder, category(), pointOfSale(), instance.localId));
    // The returned text still names the id the visit had when it was passed in; the new one shows
    // up in the stored copy.
    EXPECT_TRUE(xml.contains("<eventId>-41</eventId>"));

    // The instance stays with the visit's server id, and its stored XML names it.
    const auto stored = runTask(handler.getById(instance.localId));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->visitId, 9051);
    EXPECT_EQ(stored->formXML, FormInstance::withEventId(xml, -41, 9051));
    // Shows that the replacement had something to replace. If withEventId returned its input
    // unchanged, the comparison above could pass with the old id still stored.
    EXPECT_NE(stored->formXML, xml);
}

TEST_F(FilledFormXml, TableWritesItsRowsAndTotals) {
    auto table = make<PelmoTableField>("tabla", PropertyMap::of({{"label", "Productos"}, {"visible", "1"}}));
    // The number at the end of the internal name becomes parentTable in each row: tableField12
    // gives 12.
    table->internalName = "tableField12";
    // A table's label is taken from its properties, so this live value must not appear in the
    // document.
    table->calculatedProperties.set("label", "no es este");
    table->calculatedProperties.set("group1", "30");
    for (const char* row : {"1", "2"}) {
        // The row fields are not handed to the model. Creating them registers them under parent
        // tabla and their row number, and the table finds them there; two distinct row numbers
        // make numberOfRows 2.
        auto qty = make<PelmoNumberField>("cant", {}, row, "tabla");
        qty->calculatedProperties.set("label", "Cantidad");
        // row is a char pointer, so it is compared through a QString; comparing it with the bare
        // literal would compare addresses.
        qty->calculatedProperties.set("value", row == QString("1") ? "10" : "20");
    }
    const QString xml =
        runTask(model({table}).toFilledFormXml(std::nullopt, std::nullopt, std::nullopt, instance.localId));
    const QString expected = QStringLiteral(R"(  <fields>
    <field>
      <type>table</type>
      <rowNumber>-1</rowNumber>
      <id>tabla</id>
      <label>Productos</label>
      <group1>30</group1>
      <group2>0</group2>
      <group3>0</group3>
      <group4>0</group4>
      <group5>0</group5>
      <numberOfRows>2</numberOfRows>
      <rows>
        <row>
          <parentTable>12</parentTable>
          <rowNumber>1</rowNumber>
          <rowName>1</rowName>
          <fields>
            <field>
              <type>number</type>
              <rowNumber>1</rowNumber>
              <id>cant</id>
              <label>Cantidad</label>
              <value>10</value>
              <visible>true</visible>
              <mustPrint>1</mustPrint>
              <parent>tabla</parent>
            </field>
          </fields>
        </row>
        <row>
          <parentTable>12</parentTable>
          <rowNumber>2</rowNumber>
          <rowName>2</rowName>
          <fields>
            <field>
              <type>number</type>
              <rowNumber>2</rowNumber>
              <id>cant</id>
              <label>Cantidad</label>
              <value>20</value>
              <visible>true</visible>
              <mustPrint>1</mustPrint>
              <parent>tabla</parent>
            </field>
          </fields>
        </row>
      </rows>
      <visible>true</visible>
      <parent></parent>
    </field>
  </fields>
</form>)");
    // The first match is the outer fields element. Those inside the rows also contain this text,
    // as they are indented further, but they come later.
    EXPECT_EQ(xml.mid(xml.indexOf("  <fields>")), expected);
}

TEST_F(FilledFormXml, TableEdgeCases) {
    // The quotes matter: visible set to 1 in quotes is written as false, while the plain 1 of the
    // table in the test above is written as true.
    auto empty = make<PelmoTableField>("vacia", PropertyMap::of({{"visible", "'1'"}}));
    EXPECT_EQ(writerSummary(*empty),
              "type=table rowNumber=-1 id=vacia label=null group1=0 group2=0 group3=0 group4=0 "
              "group5=0 numberOfRows=0 rows= visible=false parent=");

    // A row field that writes nothing leaves an empty element; one that fails fails the table.
    auto table = make<PelmoTableField>("t");
    // At the top level a field that writes nothing is left out; within a row its field element
    // stays, but empty.
    make<PelmoDropdownField>("nada", {}, "1", "t");
    EXPECT_TRUE(writerSummary(*table).contains("fields{field=}"));
    auto photo = make<PelmoPictureField>("foto", {}, "1", "t");
    photo->calculatedProperties.set("images", "not json");
    // The picture's error passes through the table's writer, so a table is not sent with a row
    // field missing.
    EXPECT_THROW(runTask(table->toFilledFieldXml()), PelmoError);
}

TEST_F(FilledFormXml, ElementsOfEveryTypeInOrder) {
    // Sets live values after creation and hands the same field back, so a case can be written as
    // one expression.
    auto with = [](std::shared_ptr<BaseField> f, std::initializer_list<std::pair<QString, QString>> live) {
        for (const auto& [k, v] : live)
            f->calculatedProperties.set(k, v);
        return f;
    };
    // Some results are not plain copies. A checkbox derives its two texts from the value: 1 gives
    // Si and Verdadero, no value gives No and Falso. The locate field writes accuracy and heading
    // under other element names. A calculated value loses a pair of surrounding quotes, so 'abc'
    // gives abc, but a lone quote stays, and userModifiedText wins over the value. A validator
    // shows its message when validation is empty and an empty label when it is 1. For a dropdown
    // the type selects the set of elements, and type 10 writes nothing.
    const QList<std::pair<QString, std::shared_ptr<BaseField>>> cases = {
        {"type=text rowNumber=-1 id=a label=null value=null visible=true mustPrint=1 parent=null",
         make<PelmoTextField>("a")},
        {"type=number rowNumber=-1 id=n label=L value=5 visible=false mustPrint=0 parent=null",
         with(make<PelmoNumberField>("n"),
              {{"label", "L"}, {"value", "5"}, {"visible", "'0'"}, {"mustPrint", "0"}})},
        {"type=checkbox rowNumber=-1 id=c label=null value=1 textValue=Si booleanValue=Verdadero "
         "visible=true mustPrint=1 parent=null",
         with(make<PelmoCheckboxField>("c"), {{"value", "1"}})},
        {"type=checkbox rowNumber=-1 id=c0 label=null value=null textValue=No booleanValue=Falso "
         "visible=true mustPrint=1 parent=null",
         make<PelmoCheckboxField>("c0")},
        {"type=barcode rowNumber=-1 id=b label=null value=77 format= numCedula/ primerApellido/ "
         "segundoApellido/ "
         "primerNombre/ segundoNombre/ sexo/ fechaNacimiento/ grupoSanguineo/ visible=true mustPrint=1 "
         "parent=null",
         with(make<PelmoBarcodeField>("b"), {{"value", "77"}})},
        {"type=locate rowNumber=-1 id=l label=null latitude=4.6 longitude=null acuracy=5 altitud=null "
         "bearing=90 "
         "speed=null address= visible=true mustPrint=1 parent=null",
         with(make<PelmoLocateField>("l"), {{"latitude", "4.6"}, {"accuracy", "5"}, {"heading", "90"}})},
        {"type=signature rowNumber=-1 id=s label=null value=iVBO visible=true mustPrint=1 parent=null",
         with(make<PelmoSignatureField>("s"), {{"signatureData", "iVBO"}})},
        {"type=nfc rowNumber=-1 id=f label=null value=04A1 format=null visible=true mustPrint=1 parent=null",
         with(make<PelmoNFCField>("f"), {{"nfcValue", "04A1"}})},
        {"type=datasource rowNumber=-1 id=d label=null value= text=Bogotá visible=true mustPrint=1 "
         "parent=null",
         with(make<PelmoDatasourceField>("d"), {{"text", "Bogotá"}})},
        {"type=title rowNumber=-1 id=ti label=Encabezado visible=true mustPrint=1 parent=null",
         with(make<PelmoTitleField>("ti"), {{"label", "no"}, {"titleText", "Encabezado"}})},
        {"type=labelField rowNumber=-1 id=lb label{b=Hola} visible=true mustPrint=1 parent=null",
         with(make<PelmoLabelField>("lb"), {{"label", "<b>Hola</b>"}})},
        {"type=lineField rowNumber=-1 id=li visible=true mustPrint=1 parent=null",
         make<PelmoLineField>("li")},
        {"type=validatorField rowNumber=-1 id=v1 label=Falta mustPrint=1 parent=null",
         with(make<PelmoValidationField>("v1"), {{"validation", ""}, {"message", "Falta"}})},
        {"type=validatorField rowNumber=-1 id=v2 label= mustPrint=1 parent=null",
         with(make<PelmoValidationField>("v2"), {{"validation", "1"}, {"message", "Falta"}})},
        {"type=text rowNumber=-1 id=k1 label= value=abc visible=true mustPrint=1 parent=null",
         with(make<PelmoCalculatedField>("k1"), {{"value", "'abc'"}})},
        {"type=text rowNumber=-1 id=k2 label= value=' visible=true mustPrint=1 parent=null",
         with(make<PelmoCalculatedField>("k2"), {{"value", "'"}})},
        {"type=text rowNumber=-1 id=k3 label= value=mine visible=true mustPrint=1 parent=null",
         with(make<PelmoCalculatedField>("k3"), {{"value", "'12'"}, {"userModifiedText", "mine"}})},
        {"type=dropdown rowNumber=-1 id=d0 label=null value=2 text=Dos visible=true mustPrint=1 parent=null",
         with(make<PelmoDropdownField>("d0"), {{"type", "0"}, {"value", "2"}, {"text", "Dos"}})},
        {"type=dropdown product rowNumber=-1 id=d1 label= value=5001 productCode=P1 productTax= "
         "productCategory= "
         "productName=Arroz visible=true mustPrint=1 parent=null",
         with(make<PelmoDropdownField>("d1"),
              {{"type", "1"}, {"value", "5001"}, {"productCode", "P1"}, {"productName", "Arroz"}})},
        {"type=dropdown person rowNumber=-1 id=d3 label= value= personName= personEmail= personCellPhone= "
         "personFixedPhone= personNumber= jobTitle= visible=true mustPrint=1 parent=null",
         with(make<PelmoDropdownField>("d3"), {{"type", "3"}})},
        {"type=dropdown bank rowNumber=-1 id=d9 label= value= bankName=Banco visible=true mustPrint=1 "
         "parent=null",
         with(make<PelmoDropdownField>("d9"), {{"type", "9"}, {"bankName", "Banco"}})},
        {"(left out)", with(make<PelmoDropdownField>("dx"), {{"type", "10"}})},
        {"type=text rowNumber=2 id=r label=null value=x visible=true mustPrint=1 parent=tab",
         with(make<PelmoTextField>("r", {}, "2", "tab"), {{"value", "x"}})},
    };
    // All the fields already exist and are registered together by now, so each case needs an id of
    // its own; with equal keys a later field would take an earlier one's place.
    for (const auto& [expected, field] : cases)
        EXPECT_EQ(writerSummary(*field), expected) << field->realId.toStdString();
}

TEST_F(FilledFormXml, CalendarValuesAndFormats) {
    struct Case {
        QString calendarType; // empty: absent
        QString value;        // "<absent>" for none
        QString format;
        QString initialValue;
        QString expected;     // type value formattedValue
        QString refusal = {}; // what the send is refused with; empty: it goes
    };
    const QString notADate = PelmoCalendarField::notADateText;
    // Slashed dates are read day first: 5/3/2024 becomes 05/03/2024. The calendar type decides
    // what is written, 1 a date, 2 a time, and 0 or no type at all both. A custom format affects
    // formattedValue only, so DD-MM-YYYY drops the time there while value keeps it. In the refused
    // cases just the type remains in the expected text, because both value elements are empty.
    const QList<Case> cases = {
        {"1", "5/3/2024", "", "", "date 05/03/2024 05/03/2024"},
        {"0", "14/03/2025 09:05", "DD-MM-YYYY", "", "datetime 14/03/2025 09:05 14-03-2025"},
        // ISO is read for the value, and formatted from the same reading
        {"0", "2025-03-14 17:30", "", "", "datetime 14/03/2025 17:30 14/03/2025 17:30"},
        {"1", "14/03/2025", "EEEE d MMMM y", "", "date 14/03/2025 Friday 14 March 2025"},
        {"1", "14/03/2025", "d MMM yy", "", "date 14/03/2025 14 Mar 25"},
        {"2", "9:05", "h:mm a", "", "time 09:05 9:05 am"},
        {"1", "14/03/2025", "!!", "", "date 14/03/2025 14/03/2025"}, // no date letter: default pattern
        {"1", "14/03/2025", "MM", "", "date 14/03/2025 14/03/2025"}, // shorter than five: default pattern
        {"", "14/03/2025 08:00", "", "", "datetime 14/03/2025 08:00 14/03/2025 08:00"},
        // Unreadable: never sent empty in its place, nor as now; the send is refused.
        {"2", "xx", "", "", "time", PelmoCalendarField::notATimeText},
        {"1", QString(50000, QLatin1Char('7')), "", "", "date", notADate},
        {"0", "mañana", "", "14/03/2025 08:00", "datetime", notADate},
        {"0", "", "", "", "datetime"},                  // never set: empty, not now
        {"1", "", "", "01/02/2024", "date 01/02/2024"}, // empty live value: initial value
        {"1", "<absent>", "", "01/02/2024", "date 01/02/2024 01/02/2024"},
    };
    for (const Case& c : cases) {
        auto field = make<PelmoCalendarField>("cal", PropertyMap::of({{"initialValue", c.initialValue}}));
        // An empty calendarType means that the property is not set at all, which is a different
        // case from setting it to empty text.
        if (!c.calendarType.isEmpty())
            field->calculatedProperties.set("calendarType", c.calendarType);
        // Empty and absent differ in the result too: with the initial value 01/02/2024 an empty
        // live value fills value alone, while an absent one fills formattedValue as well.
        if (c.value != "<absent>")
            field->calculatedProperties.set("value", c.value);
        if (!c.format.isEmpty())
            field->calculatedProperties.set("format", c.format);
        const XmlElement e = XmlElement::parse("<field>" + runTask(field->toFilledFieldXml()) + "</field>");
        QStringList got;
        // Elements without content are skipped, so an empty value or formattedValue shows as a
        // shorter text. The names follow the order of the document.
        for (const auto& child : e.children)
            if (QStringList{"type", "value", "formattedValue"}.contains(child.element.name) &&
                child.element.hasChildren())
                got << child.element.children.front().text;
        EXPECT_EQ(got.join(' '), c.expected)
            << c.value.left(40).toStdString() << " / " << c.format.toStdString();
        // The same field is asked for its verdict as well: what could not be read must refuse the
        // send with the text in refusal, while a date never set is accepted.
        const ValidationResult verdict = runTask(field->validateField());
        EXPECT_EQ(verdict.isValid ? QString() : verdict.message, c.refusal) << c.value.left(40).toStdString();
        // Hidden, it is not asked for.
        field->calculatedProperties.set("visible", "0");
        EXPECT_TRUE(runTask(field->validateField()).isValid);
        // Each round uses the id cal again, so the field is taken out of the registry before the
        // next one is made.
        BaseField::formFields.remove(field->fieldKey);
    }
}

TEST_F(FilledFormXml, PicturesAndAttachmentsTravelInBase64) {
    // Starts with the bytes of a JPEG file, because a picture field refuses content that is not a
    // picture. The escape ends before the J, which is not a hexadecimal digit.
    const QByteArray jpeg("\xFF\xD8\xFF\xE0JPEGDATA");
    const QString photoPath = pickedFile("IMG_1.jpg_compressed.jpg", jpeg);
    const QString docPath = pickedFile("acta.pdf", "%PDF-1");
    auto photo = make<PelmoPictureField>("foto");
    photo->calculatedProperties.set(
        "images",
        QStringLiteral(R"([{"imageFilePath":"%1","latitude":4.0,"longitude":null}])").arg(photoPath));
    // The document names the file without the compression suffix, IMG_1.jpg, although the bytes
    // come from the compressed file at photoPath.
    const QString photoName = QString(photoPath).replace(".jpg_compressed.jpg", ".jpg");
    // The latitude keeps its decimal and is written as 4.0, while a null longitude becomes an
    // empty element.
    EXPECT_EQ(writerSummary(*photo),
              "type=picture rowNumber=-1 id=foto label=null visible=true mustPrint=1 numPictures=1 "
              "fileInfo{fileName=" +
                  photoName +
                  " contentType=.jpg comments= fileTypeId= fileTypeName= fileLatitude=4.0 fileLongitude= "
                  "fileCategoryId= serverFileName=IMG_1.jpg value=" +
                  QString::fromLatin1(jpeg.toBase64()) + "}");
    // Empty text counts as no pictures and is accepted, unlike the missing entry tried next.
    photo->calculatedProperties.set("images", "");
    EXPECT_TRUE(writerSummary(*photo).endsWith("numPictures=0"));
    photo->calculatedProperties.remove("images"); // reads as the text null: not a list
    EXPECT_THROW(runTask(photo->toFilledFieldXml()), PelmoError);

    auto doc = make<PelmoAttachmentField>("adjunto");
    doc->calculatedProperties.set("filePath", docPath);
    // The quotes around the 1 are dropped on writing, so the element reads required=1.
    doc->calculatedProperties.set("required", "'1'");
    EXPECT_EQ(writerSummary(*doc),
              "type=attachment rowNumber=-1 id=adjunto label=null required=1 fileName=" + docPath +
                  " uriString= value=" + QString::fromLatin1(QByteArray("%PDF-1").toBase64()) +
                  " visible=true mustPrint=1 parent=null");
    QFile::remove(docPath); // deleted since: the path stays, the content goes
    EXPECT_TRUE(writerSummary(*doc).contains("fileName=" + docPath + " uriString= value= visible"));

    // A file outside the data directory that no picker returned is not read.
    QTemporaryFile outside;
    ASSERT_TRUE(outside.open());
    outside.write("secret");
    // The file stays open here, so its buffered bytes have to be pushed to disk before the field
    // can read them by path.
    outside.flush();
    doc->calculatedProperties.set("filePath", outside.fileName());
    // An attachment that may not be read does not throw: its value stays empty, the rest is still
    // written, and the reason is logged.
    EXPECT_TRUE(writerSummary(*doc).contains("uriString= value= visible"));
    EXPECT_TRUE(logged("Error reading attachment file: Not read for upload: not captured by the program nor "
                       "chosen by the user: " +
                       outside.fileName()));
    // The file and the field are unchanged; remembering the path as a pick is all that makes the
    // content appear.
    CapturePaths::rememberPicked(outside.fileName());
    EXPECT_TRUE(
        writerSummary(*doc).contains("value=" + QString::fromLatin1(QByteArray("secret").toBase64())));
}

TEST_F(FilledFormXml, AMissingPictureFailsTheDocumentAndNothingIsStored) {
    auto photo = make<PelmoPictureField>("foto");
    // The path lies in the program's own documents folder, so the failure comes from the missing
    // file and not from where it is.
    photo->calculatedProperties.set(
        "images", QStringLiteral(R"([{"imageFilePath":"%1/gone.jpg","latitude":null,"longitude":null}])")
                      .arg(DirectoryPath::getApplicationDocumentsDirectoryPath()));
    try {
        // The text field comes first and can be written, which shows that one failing field
        // discards the whole document, including parts already finished.
        runTask(model({textField(), photo})
                    .toFilledFormXml(std::nullopt, std::nullopt, std::nullopt, instance.localId));
        FAIL() << "the document was written without the picture";
    } catch (const FilledFormFieldError& e) {
        EXPECT_EQ(e.fieldId, "foto");
        // The message names the field for the user and then gives the cause; the log line below
        // carries the same cause with its path.
        EXPECT_TRUE(e.message().startsWith("No se pudo escribir el campo foto: Cannot open file"))
            << e.message().toStdString();
    }
    EXPECT_TRUE(logged("Error processing field foto: Cannot open file, path = '" +
                       DirectoryPath::getApplicationDocumentsDirectoryPath() +
                       "/gone.jpg' (No such file or directory)"));
    const auto stored = runTask(FormInstanceDatabaseHandler::getByIdStrictly(instance.localId));
    ASSERT_TRUE(stored);
    // No partial text is left behind, and the instance is not marked for sending.
    EXPECT_EQ(stored->formXML, "");
    EXPECT_EQ(stored->pendingToSend, 0);
}

TEST(XmlElementLayout, ParsesAndPrintsByTheLayoutRules) {
    // One input covers the rules together: runs of blanks collapse, an element holding just a
    // blank prints as an open and close pair, CDATA turns into escaped text, and the comment
    // vanishes. Where text and elements are mixed, as in g, each piece gets a line of its own. The
    // > after ]] stays escaped, as XML does not allow that sequence in plain text, while the one
    // after k is printed bare.
    const XmlElement e =
        XmlElement::parse(QStringLiteral("<a><b>  x \t y\r\n</b><c/><d></d><e> </e><f>1 &amp;&lt; ]]&gt; "
                                         "<![CDATA[<k>]]></f><!-- n --><g h=\"1&quot;\">t<i/>u</g></a>"));
    QString out;
    e.print(out, 0);
    EXPECT_EQ(out, QStringLiteral(
                       "<a>\n  <b>x y</b>\n  <c/>\n  <d></d>\n  <e></e>\n  <f>1 &amp;&lt; ]]&gt; &lt;k></f>\n"
                       "  <g h=\"1&quot;\">\n    t\n    <i/>\n    u\n  </g>\n</a>"));
    // In order: an element never closed, a wrong closing tag, an entity that XML does not define,
    // an attribute without quotes, two roots, and text without any element.
    for (const char* bad : {"<a>", "<a></b>", "<a>&nbsp;</a>", "<a x=1/>", "<a/><b/>", "text"})
        EXPECT_THROW(XmlElement::parse(QString::fromLatin1(bad)), PelmoError) << bad;
    // The no-break space and the em space count as blanks too, both at the ends and in the middle.
    EXPECT_EQ(XmlElement::normalised(QStringLiteral("\u00a0 a \u2003 b\n")), "a b");
}

// The store, its journal, a descriptor of /proc naming it, and a file that is not a picture are
// never read into an upload, picked or not.
TEST_F(FilledFormXml, TheStoreAndSystemFilesAreNeverUploadedAsACapture) {
    // Opening the database first makes sure that the store exists before its path is used.
    runTask(DatabaseHandler::database());
    const QString store = DatabaseHandler::databasePath();
    // The file is kept open to the end of the test, since the path under /proc/self/fd is valid
    // only as long as the descriptor is. That path leads to the store without containing its name.
    QFile open(store);
    ASSERT_TRUE(open.open(QIODevice::ReadOnly));
    const QString descriptor = QStringLiteral("/proc/self/fd/%1").arg(open.handle());
    const QString notAPicture = pickedFile("notes.jpg", "not a picture at all");
    CapturePaths::rememberPicked(store); // even a pick cannot make the store a capture
    // The first 40 base64 characters stand for exactly the first 30 bytes, so they would also
    // begin the encoding of the whole file. The end of this shorter encoding would not match, as
    // 64 is no multiple of 3 and its last group is padded.
    const QByteArray storeHead = open.read(64).toBase64().left(40);

    struct Case {
        QString path;
        bool picture;
    };
    // The store and its descriptor are tried both ways because the two field types refuse
    // differently: a picture throws, an attachment leaves its value empty. The text file is tried
    // as a picture, where the content is what rules it out, even though it was picked.
    for (const Case& c : {Case{store, true}, Case{store, false}, Case{descriptor, true},
                          Case{descriptor, false}, Case{store + "-wal", false}, Case{notAPicture, true}}) {
        SCOPED_TRACE(c.path.toStdString() + (c.picture ? " as a picture" : " as an attachment"));
        if (c.picture) {
            auto photo = make<PelmoPictureField>("foto");
            photo->calculatedProperties.set(
                "images",
                QStringLiteral(R"([{"imageFilePath":"%1","latitude":null,"longitude":null}])").arg(c.path));
            EXPECT_THROW(runTask(photo->toFilledFieldXml()), PelmoError);
            BaseField::formFields.remove(photo->fieldKey);
        } else {
            auto doc = make<PelmoAttachmentField>("adjunto");
            doc->calculatedProperties.set("filePath", c.path);
            const QString xml = runTask(doc->toFilledFieldXml());
            EXPECT_TRUE(xml.contains("<value></value>")) << xml.left(300).toStdString();
            // Looks for the store's content anywhere in the element, not just in value.
            EXPECT_FALSE(xml.contains(QString::fromLatin1(storeHead)));
            BaseField::formFields.remove(doc->fieldKey);
        }
    }
}
